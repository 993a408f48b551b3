"""Runs one client command and measures it: wall seconds, the child's user and system CPU
seconds and its peak resident memory (from os.wait4), and the CPU the servers used meanwhile
(from /proc/<pid>/stat of every process in the servers' sessions).

Also a command-line wrapper: `transfer_measure.py -- CMD ARGS...` prints one JSON line.
"""
import json
import os
import signal
import subprocess
import sys
import threading
import time

TICK = os.sysconf("SC_CLK_TCK")


def _stat(pid):
    """(session id, utime + stime ticks) of a process, or None when it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            text = f.read()
    except OSError:
        return None
    fields = text[text.rindex(")") + 2:].split()
    # After the name: state ppid pgrp session ... utime(12) stime(13) counted from state = 0.
    return int(fields[3]), int(fields[11]) + int(fields[12])


def server_ticks(sessions):
    """{pid: cpu ticks} of every process whose session leader is one of `sessions`."""
    out = {}
    sessions = set(sessions)
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        st = _stat(int(name))
        if st and st[0] in sessions:
            out[int(name)] = st[1]
    return out


def run(argv, env=None, cwd=None, timeout=600, sessions=(), stdout_path=None, user=None):
    """Runs argv to its end; returns a dict with rc, wall, user, sys, maxrss_kib, server_cpu,
    server_peak (the busiest server process's share of one core) and the output's tail.
    `user`: keyword arguments of Popen that switch the child's user before it starts the
    program (no wrapper program in the timed command)."""
    before = server_ticks(sessions)
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                            start_new_session=True, **(user or {}))
    timed_out = threading.Event()

    def stop():
        timed_out.set()
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    # A blocking wait ends the wall time when the child ends (a polling loop would add up to
    # its interval); the timer stops a child that runs too long.
    timer = threading.Timer(timeout, stop)
    timer.start()
    try:
        _, status, ru = os.wait4(proc.pid, 0)
    finally:
        timer.cancel()
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if stdout_path:
        out.close()
    after = server_ticks(sessions)
    deltas = [(after[p] - before.get(p, 0)) / TICK for p in after]
    tail = ""
    if stdout_path:
        with open(stdout_path, "rb") as f:
            f.seek(0, 2)
            f.seek(max(0, f.tell() - 2000))
            tail = f.read().decode("utf-8", "replace")
    return {
        "rc": -1 if timed_out.is_set() else proc.returncode,
        "timed_out": timed_out.is_set(),
        "wall": wall,
        "user": ru.ru_utime,
        "sys": ru.ru_stime,
        "maxrss_kib": ru.ru_maxrss,
        "server_cpu": sum(deltas),
        "server_peak": (max(deltas) / wall) if deltas and wall > 0 else 0.0,
        "tail": tail,
    }


if __name__ == "__main__":
    args = sys.argv[1:]
    if args[:1] == ["--"]:
        args = args[1:]
    if not args:
        sys.exit("usage: transfer_measure.py -- CMD ARGS...")
    r = run(args)
    r.pop("tail")
    print(json.dumps(r))
