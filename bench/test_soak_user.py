"""bench/soak as an ordinary user runs it (test.sh runs the soak after the tests): a short soak of
the given program as a user id other than root. Run by root, it switches to such an id (one
without a record, whose only way is a user namespace) and runs a copy of what the soak reads,
which that id can reach wherever the checkout lies; run by anyone else, it runs the soak as
that user.

Usage: test_soak_user.py PROGRAM. Ends with the soak's status: 0 when it passed, 77 (skipped)
when the soak skipped, saying why, or when the program is not built for the local account
stand-in or that stand-in's port is taken.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SKIPPED = 77
# An id of its own beside the soak's program id (transfer_lumiraq.BENCH_UID).
USER_ID = 43229


def account_port(tree):
    """The port of the program's built-in account address when it is the local stand-in's."""
    with open(os.path.join(tree, "generated", "lumiraq", "build_config.h")) as f:
        text = f.read()
    m = re.search(r'kPublicAccountUrl = "http://127\.0\.0\.1:(\d+)";', text)
    return int(m.group(1)) if m else None


def port_busy(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def readable_copy(exe, tree, into):
    """The soak's scripts, the stand-ins and the program with its build settings, under `into`
    (a tree of the same shape: bench/, tests/servers/, build/soak/), readable by anyone."""
    shutil.copytree(os.path.join(ROOT, "bench"), os.path.join(into, "bench"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copytree(os.path.join(ROOT, "tests", "servers"), os.path.join(into, "tests", "servers"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    build = os.path.join(into, "build", "soak")
    os.makedirs(os.path.join(build, "generated", "lumiraq"))
    shutil.copy2(os.path.join(tree, "generated", "lumiraq", "build_config.h"),
                 os.path.join(build, "generated", "lumiraq"))
    shutil.copy2(exe, os.path.join(build, "lumiraq"))
    for d, _, names in os.walk(into):
        os.chmod(d, 0o755)
        for n in names:
            p = os.path.join(d, n)
            os.chmod(p, 0o755 if os.access(p, os.X_OK) else 0o644)
    return os.path.join(into, "bench", "soak"), os.path.join(build, "lumiraq")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: test_soak_user.py PROGRAM")
    exe = os.path.abspath(sys.argv[1])
    tree = os.path.dirname(exe)
    port = account_port(tree)
    if port is None:
        print("skipped: %s is not built for the local account stand-in (http://127.0.0.1:PORT)" % exe)
        return SKIPPED
    if port_busy(port):
        print("skipped: port %d, the program's account address, is taken by another program" % port)
        return SKIPPED
    work = tempfile.mkdtemp(prefix="lumiraq-soak-user-")
    try:
        os.chmod(work, 0o755)
        soak, program = readable_copy(exe, tree, os.path.join(work, "tree"))
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, LUMIRAQ_BENCH_EXE=program, HOME=home, TMPDIR=work)
        # Above the default big-file threshold (50 MB), so that both directions go in parts.
        argv = [soak, "--runs", "1", "--size", "60", "--time-limit", "120"]
        if os.geteuid() == 0:
            os.chown(home, USER_ID, USER_ID)
            os.chown(work, USER_ID, USER_ID)
            argv = ["setpriv", "--reuid=%d" % USER_ID, "--regid=%d" % USER_ID, "--clear-groups"] + argv
        print("$ " + " ".join(argv), flush=True)
        r = subprocess.run(argv, env=env, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=280)
        out = r.stdout.decode("utf-8", "replace")
        print(out, end="", flush=True)
        if r.returncode == SKIPPED:
            return SKIPPED
        if r.returncode != 0:
            print("the soak ended with %d" % r.returncode)
            return 1
        # It ran as the id it says, and soaked both directions.
        for want in ("in a user namespace of its own", "corrupt targets: 0", "failed resumes: 0", "leftovers: 0"):
            if want not in out:
                print("missing from the soak's output: %r" % want)
                return 1
        if "upload " not in out or "download " not in out:
            print("the soak did not run both directions")
            return 1
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
