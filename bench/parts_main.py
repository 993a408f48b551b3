"""The cost of a part: one object of many small parts uploaded, downloaded and copied by lumiraq
against the storage stand-in and against Swift, at several part counts, round by round, medians
of the runs. Parts this small leave the network little to do, so the time and CPU are the
program's own: what a part costs the program (making it, booking it and saving its checkpoint).

Two sets of cases by default: parts of 1 KiB with -p=16 (1,000, 5,000 and 10,000 parts; the
download also 50,000) against both servers, and parts of 65 KiB with -p=8 (500 and 4,000 parts,
upload and download) against the stand-in. Printed per case and part count: the program's wall
time and CPU (user + system) per part from runs of their own, and from one more run under
strace what it wrote into files of its checkpoint folder and how often it synced there, per
part and against the data moved; then the largest count's figures per part against the
smallest's, which should stay flat.
"""
import argparse
import hashlib
import http.client
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak_main  # noqa: E402
import transfer_lumiraq  # noqa: E402
import transfer_measure  # noqa: E402
import transfer_s3  # noqa: E402
import transfer_servers  # noqa: E402

BUCKET = "parts"
BASE = "u/1001/"
AK, SK, STS = "parts-ak", "parts-sk", "parts-sts-token"
SWIFT_AK, SWIFT_SK = "test:tester", "testing"
SWIFT_WORKERS = 4
CASES = ("upload", "download", "copy")
SERVERS = ("standin", "swift")
COPY_MAX_PARALLEL = 10  # cp refuses more parts at once for a copy
UPLOAD_MAX_PARTS = 10000  # an upload or copy has at most this many parts
# The largest count's figure per part against the smallest's: time, CPU, checkpoint bytes.
TARGETS = {"time": 1.25, "cpu": 1.20, "bytes": 1.25}
SYNCS_PER_PART = 1.0  # at most one sync per finished part
BYTES_PER_DATA = 0.10  # the checkpoint's bytes against the data moved, for parts of 65 KiB

# The system calls the traced run counts: what writes, syncs, makes, renames, removes and lists.
WRITE_CALLS = ("write", "pwrite64", "writev", "pwritev", "pwritev2")
SYNC_CALLS = ("fsync", "fdatasync", "sync_file_range", "msync")
TRACED = WRITE_CALLS + SYNC_CALLS + ("open", "openat", "creat", "rename", "renameat", "renameat2", "unlink",
                                     "unlinkat", "getdents64", "ftruncate")

# One system call of a strace -y line: name, arguments, return value.
CALL_LINE = re.compile(r"^(\w+)\((.*)\)\s+= (-?\d+|\?)(.*)$")
FD_ARG = re.compile(r"^(-?\d+|AT_FDCWD)<((?:[^>\\]|\\.)*)>")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
RESULT_PATH = re.compile(r"^<((?:[^>\\]|\\.)*)>")


def md5_bytes(data):
    return hashlib.md5(data).hexdigest()


def md5_file(path):
    with open(path, "rb") as f:
        return md5_bytes(f.read())


class Standin:
    """The storage stand-in (signatures and token checked) as the server of a run."""

    name = "standin"
    label = "the storage stand-in"

    def __init__(self, work):
        self.work = work
        self.fyr = transfer_servers.Fyr(work, AK, SK, STS)
        self.fyr.admin("POST", "buckets", {"name": BUCKET})
        self.sessions = [self.fyr.proc.pid]
        self.account = {"endpoint": self.fyr.url, "access_key": AK, "secret_key": SK, "sts_token": STS}

    def put(self, key, data):
        self.fyr.admin("PUT", "object", {"bucket": BUCKET, "key": BASE + key}, body=data)

    def holds(self, key, path, part):
        """True when the object holds the file's bytes."""
        url = self.fyr.url + "/_fyr_admin/object?" + urllib.parse.urlencode({"bucket": BUCKET, "key": BASE + key})
        try:
            with urllib.request.urlopen(url, timeout=600) as r:
                return md5_bytes(r.read()) == md5_file(path)
        except urllib.error.HTTPError as e:
            if e.code == 404:
                return False
            raise

    def delete(self, key):
        self.fyr.admin("DELETE", "object", {"bucket": BUCKET, "key": BASE + key})

    def after_run(self):
        # The stand-in logs every request; a run's log is not needed afterwards.
        self.fyr.admin("DELETE", "log")

    def log_tail(self):
        return _tail(os.path.join(self.work, "fyr_standin.log"))

    def stop(self):
        self.fyr.stop()


class Swift:
    """A Swift node (data in memory when /dev/shm is there) that takes parts of 1 byte and
    10,000 of them in one object, as the service does."""

    name = "swift"
    label = "Swift"

    def __init__(self, work, workers):
        base = "/dev/shm" if os.path.isdir("/dev/shm") else work
        self.dir = tempfile.mkdtemp(prefix="lumiraq-bench-parts-swift-", dir=base)
        os.environ["LUMIRAQ_SWIFT_MIN_SEGMENT_SIZE"] = "1"
        os.environ["LUMIRAQ_SWIFT_MAX_MANIFEST_SEGMENTS"] = str(UPLOAD_MAX_PARTS)
        self.node = transfer_servers.Swift(self.dir, workers)
        self.label = "Swift (%d workers per server, data in %s)" % (workers, base)
        self.sessions = self.node.sessions
        self.s3 = transfer_s3.S3(self.node.endpoint, SWIFT_AK, SWIFT_SK)
        self.s3.create_bucket(BUCKET)
        # Swift takes any security token.
        self.account = {"endpoint": self.node.endpoint, "access_key": SWIFT_AK, "secret_key": SWIFT_SK,
                        "sts_token": STS}

    def _path(self, key):
        return "/%s/%s" % (BUCKET, transfer_s3.quote_key(BASE + key))

    def put(self, key, data):
        st, body = self.s3.request("PUT", self._path(key), body=data, headers={"Content-Length": str(len(data))})
        if st != 200:
            raise RuntimeError("put %s on Swift: %d %s" % (key, st, body[:200]))

    def holds(self, key, path, part):
        """True when the object's ETag is that of the file's bytes in parts of `part` bytes (the
        MD5 of the parts' MD5s, and their count): a GET of an object of thousands of parts is
        held to a segment a second by Swift, and the ETag of each part is the MD5 Swift took of
        what it received."""
        date = transfer_s3.http_date()
        resource = self._path(key)
        sig = transfer_s3.sign_v2(SWIFT_SK, "HEAD", resource, date)
        conn = http.client.HTTPConnection(self.s3.host, self.s3.port, timeout=60)
        try:
            conn.request("HEAD", resource, headers={"Date": date, "Authorization": "AWS %s:%s" % (SWIFT_AK, sig)})
            r = conn.getresponse()
            r.read()
            if r.status != 200:
                return False
            etag = (r.getheader("ETag") or "").strip('"')
        finally:
            conn.close()
        with open(path, "rb") as f:
            data = f.read()
        parts = [data[i:i + part] for i in range(0, len(data), part)]
        whole = hashlib.md5(b"".join(hashlib.md5(p).digest() for p in parts)).hexdigest()
        return etag in ("%s-%d" % (whole, len(parts)), md5_bytes(data))

    def delete(self, key):
        # An object made of parts goes with its segments.
        self.s3.request("DELETE", self._path(key))

    def after_run(self):
        # A failed upload's parts would stay in the segments' container.
        self.s3.abort_uploads(BUCKET, BASE)

    def log_tail(self):
        logs = os.path.join(self.dir, "log")
        if not os.path.isdir(logs):
            return "(no logs in %s)" % logs
        return "\n".join("%s:\n%s" % (n, _tail(os.path.join(logs, n))) for n in sorted(os.listdir(logs)))

    def stop(self):
        self.node.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


def _tail(path, lines=15):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError as e:
        return "(%s)" % e


def copy_parallel(case, parallel):
    """The -p of a case: a copy takes at most COPY_MAX_PARALLEL."""
    return min(parallel, COPY_MAX_PARALLEL) if case == "copy" else parallel


def in_folder(path, folder):
    return path == folder or path.startswith(folder + "/")


def count_trace(files, folder):
    """What the traced program did in `folder` (its checkpoint folder), from strace -ff -y files:
    bytes written into files there, the writes, the syncs of them (and of any file: syncs_all),
    the files made, renamed into it (saves), removed, and the listings of a folder there."""
    c = {"bytes": 0, "writes": 0, "syncs": 0, "syncs_all": 0, "made": 0, "renames": 0, "removed": 0, "listings": 0}
    for path in files:
        with open(path, errors="replace") as f:
            for line in f:
                m = CALL_LINE.match(line)
                if not m:
                    continue
                name, args, ret = m.group(1), m.group(2), m.group(3)
                ok = ret != "?" and not ret.startswith("-")
                fd = FD_ARG.match(args)
                fd_path = fd.group(2) if fd else ""
                if name in WRITE_CALLS and ok and in_folder(fd_path, folder):
                    c["bytes"] += int(ret)
                    c["writes"] += 1
                elif name in SYNC_CALLS:
                    c["syncs_all"] += 1
                    # msync names no file: every one counts.
                    if name == "msync" or in_folder(fd_path, folder):
                        c["syncs"] += 1
                elif name in ("open", "openat", "creat") and ok:
                    made = RESULT_PATH.match(m.group(4))
                    if made and in_folder(made.group(1), folder):
                        if "O_DIRECTORY" in args:
                            c["listings"] += 1
                        elif "O_CREAT" in args or name == "creat":
                            c["made"] += 1
                elif name in ("rename", "renameat", "renameat2", "unlink", "unlinkat") and ok:
                    target = _last_path(args)
                    if target and in_folder(target, folder):
                        c["renames" if name.startswith("rename") else "removed"] += 1
    return c


def _last_path(args):
    """The last path a call names, made whole with the folder of the descriptor before it."""
    names = QUOTED.findall(args)
    if not names:
        return ""
    last = names[-1]
    if last.startswith("/"):
        return last
    dirs = re.findall(r"(?:-?\d+|AT_FDCWD)<((?:[^>\\]|\\.)*)>", args)
    return os.path.join(dirs[-1], last) if dirs else last


class Bench:
    """The builds, the servers and the source objects of one run of the tool."""

    def __init__(self, args, work, builds, account, servers):
        self.args, self.work, self.builds, self.account, self.servers = args, work, builds, account, servers
        self.sources = {}  # (part_kib, parts) -> (file, key, md5)

    def source(self, part_kib, parts, server, case):
        """The file of `parts` parts of part_kib KiB, and (but for an upload) the same bytes as
        a source object on server."""
        k = (part_kib, parts)
        if k not in self.sources:
            data = os.urandom(parts * part_kib * 1024)
            src_dir = os.path.join(self.work, "src")
            os.makedirs(src_dir, exist_ok=True)
            os.chmod(src_dir, 0o755)
            path = os.path.join(src_dir, "%dk-%d.zip" % (part_kib, parts))
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o644)
            self.sources[k] = (path, "src/%dk-%d.zip" % (part_kib, parts), md5_bytes(data), set())
        path, key, want, on = self.sources[k]
        if case != "upload" and server.name not in on:
            with open(path, "rb") as f:
                server.put(key, f.read())
            on.add(server.name)
        return path, key, want

    def use(self, server, part_kib):
        """Points the account stand-in at server and every build at parts of part_kib KiB."""
        self.account.set(**server.account)
        for build in self.builds.values():
            part = part_kib * 1024
            build.set_config(defaultBigfileThreshold=part, defaultPartSize=part)

    def one_run(self, case, build, server, spec, parts, tag, trace_dir=None):
        """One transfer of the object of `parts` parts by build; its measure (rc, wall, user, sys,
        server_cpu...) with "good" (the target holds the source's bytes) and, under strace (in
        trace_dir), what it did in its checkpoint folder ("trace")."""
        src_file, src_key, want = self.source(spec["part_kib"], parts, server, case)
        dest_dir = os.path.join(self.work, "dest")
        shutil.rmtree(dest_dir, ignore_errors=True)
        os.makedirs(dest_dir)
        build.own(dest_dir)
        shutil.rmtree(build.checkpoint_dir(), ignore_errors=True)
        target_key = "%s/%s/%dk-%d.zip" % (case, tag, spec["part_kib"], parts)
        target_file = os.path.join(dest_dir, "%d.zip" % parts)
        if case == "upload":
            args = ("cp", src_file, "oss://" + target_key)
        elif case == "download":
            args = ("cp", "oss://" + src_key, target_file)
        else:
            args = ("cp", "oss://" + src_key, "oss://" + target_key)
        args += ("-p=%d" % copy_parallel(case, spec["parallel"]),)
        log = os.path.join(self.work, "client.log")
        if trace_dir:
            shutil.rmtree(trace_dir, ignore_errors=True)
            os.makedirs(trace_dir)
            # Only the traced calls stop the program (seccomp-bpf); one file per thread, so no
            # call is split across lines.
            argv = ["strace", "-f", "-ff", "--seccomp-bpf", "-qq", "-y", "-s", "0", "-e",
                    "trace=" + ",".join(TRACED), "-o", os.path.join(trace_dir, "t")] + build.argv(*args)
            r = transfer_measure.run(argv, env=build.env(), cwd=build.home, timeout=self.args.timeout * 3,
                                     sessions=server.sessions, stdout_path=log)
        else:
            plan = build.command(*args)
            r = transfer_measure.run(plan["argv"], env=plan["env"], cwd=plan["cwd"], timeout=self.args.timeout,
                                     sessions=server.sessions, stdout_path=log, user=plan["user"])
        if case == "download":
            r["good"] = r["rc"] == 0 and os.path.isfile(target_file) and md5_file(target_file) == want
        else:
            r["good"] = r["rc"] == 0 and server.holds(target_key, src_file, spec["part_kib"] * 1024)
            server.delete(target_key)
        server.after_run()
        if trace_dir:
            files = [os.path.join(trace_dir, n) for n in os.listdir(trace_dir)]
            r["trace"] = count_trace(files, build.checkpoint_dir())
            shutil.rmtree(trace_dir, ignore_errors=True)
        return r


def summarise(runs, traces, parts, part_kib):
    row = {"runs": len(runs), "parts": parts, "part_kib": part_kib}
    if runs:
        walls = [r["wall"] for r in runs]
        cpus = [r["user"] + r["sys"] for r in runs]
        row.update({
            "wall_s": statistics.median(walls), "cpu_s": statistics.median(cpus),
            "wall_ms_per_part": statistics.median(walls) * 1000.0 / parts,
            "cpu_ms_per_part": statistics.median(cpus) * 1000.0 / parts,
            "server_cores": statistics.median(r["server_cpu"] / r["wall"] for r in runs if r["wall"] > 0),
        })
    if traces:
        data = parts * part_kib * 1024
        t = {k: statistics.median(x[k] for x in traces) for k in traces[0]}
        row.update({"traced": len(traces), "trace": t, "trace_max": {k: max(x[k] for x in traces) for k in t},
                    "ckpt_bytes_per_part": t["bytes"] / parts, "syncs_per_part": t["syncs"] / parts,
                    "saves_per_part": t["renames"] / parts, "ckpt_bytes_per_data": t["bytes"] / data})
    return row


def fmt_bytes(n):
    for unit, size in (("GB", 1e9), ("MB", 1e6), ("KB", 1e3)):
        if n >= size:
            return "%.1f %s" % (n / size, unit)
    return "%d B" % n


def ratios_of(rows):
    """{(server, case, build, part_kib): {"time", "cpu", "bytes", "syncs": largest count's figure per
    part against the smallest's}} of every case with both counts measured."""
    out = {}
    groups = {}
    for r in rows:
        groups.setdefault((r["server"], r["case"], r["build"], r["part_kib"]), []).append(r)
    for k, rs in groups.items():
        rs = sorted(rs, key=lambda r: r["parts"])
        lo, hi = rs[0], rs[-1]
        if lo is hi:
            continue
        ratio = {}
        for name, field in (("time", "wall_ms_per_part"), ("cpu", "cpu_ms_per_part"),
                            ("bytes", "ckpt_bytes_per_part"), ("syncs", "syncs_per_part")):
            if lo.get(field) and hi.get(field) is not None:
                ratio[name] = hi[field] / lo[field]
        out[k] = (lo["parts"], hi["parts"], ratio)
    return out


def verdicts(rows, ratios):
    """The lines that say which figures are over their targets (empty when none is)."""
    over = []
    for (server, case, build, kib), (lo, hi, ratio) in sorted(ratios.items()):
        for name, target in TARGETS.items():
            if ratio.get(name, 0) > target:
                over.append("%s %s %s %d KiB: %s per part x%.2f from %d to %d parts (target %.2f)" % (
                    server, case, build, kib, name, ratio[name], lo, hi, target))
    for r in rows:
        if r.get("syncs_per_part", 0) > SYNCS_PER_PART:
            over.append("%s %s %s %d KiB %d parts: %.2f syncs per part (target at most %.0f)" % (
                r["server"], r["case"], r["build"], r["part_kib"], r["parts"], r["syncs_per_part"], SYNCS_PER_PART))
        if r["part_kib"] >= 64 and r.get("ckpt_bytes_per_data", 0) > BYTES_PER_DATA:
            over.append("%s %s %s %d KiB %d parts: checkpoint bytes %.2f of the data (target at most %.2f)" % (
                r["server"], r["case"], r["build"], r["part_kib"], r["parts"], r["ckpt_bytes_per_data"],
                BYTES_PER_DATA))
    return over


def print_table(rows, meta):
    print("\n== The cost of a part (%s, %s, %d cores, load %s at start, %s at the end; medians of n runs)" % (
        meta["date"], meta["cpu"], meta["cores"], "/".join(str(x) for x in meta["load_at_start"]),
        "/".join(str(x) for x in meta["load_at_end"])))
    if meta.get("baseline"):
        print("lumiraq: commit %s; baseline: %s, commit %s" % (meta["commit"], meta["baseline"],
                                                              meta.get("baseline_commit") or "?"))
    else:
        print("lumiraq: commit %s" % meta["commit"])
    print("checkpoint folder: %s" % meta["checkpoint_fs"])
    for server, label in meta["servers"].items():
        for spec in meta["sets"]:
            mine = [r for r in rows if r["server"] == server and r["part_kib"] == spec["part_kib"]]
            if not mine:
                continue
            print("\n-- %s, parts of %d KiB, -p=%d (a copy -p=%d at most)" % (
                label, spec["part_kib"], spec["parallel"], COPY_MAX_PARALLEL))
            head = "%-8s %-8s %6s %2s %8s %7s %7s %7s %6s | %9s %9s %6s %6s %7s %6s %6s" % (
                "case", "build", "parts", "n", "wall s", "ms/pt", "CPU s", "CPU ms", "srv", "ckpt", "B/part",
                "B/data", "syncs", "sync/pt", "saves", "lists")
            print(head)
            print("-" * len(head))
            for r in mine:
                line = "%-8s %-8s %6d " % (r["case"], r["build"], r["parts"])
                if r.get("runs"):
                    line += "%2d %8.2f %7.3f %7.2f %7.3f %6.2f" % (
                        r["runs"], r["wall_s"], r["wall_ms_per_part"], r["cpu_s"], r["cpu_ms_per_part"],
                        r["server_cores"])
                else:
                    line += "%-48s" % (r.get("note") or "no run")
                if r.get("traced"):
                    t = r["trace"]
                    line += " | %9s %9.0f %6.3f %6d %7.3f %6d %6d" % (
                        fmt_bytes(t["bytes"]), r["ckpt_bytes_per_part"], r["ckpt_bytes_per_data"], t["syncs"],
                        r["syncs_per_part"], t["renames"], t["listings"])
                else:
                    line += " | %s" % (r.get("trace_note") or "not traced")
                if r.get("note") and r.get("runs"):
                    line += "  " + r["note"]
                print(line)
    print("\nms/pt, CPU ms: the program's wall time and CPU (user + system) per part, medians of n runs; srv: the")
    print("server's CPU in cores. From one more run under strace (which slows the program, so saves coalesce")
    print("differently): ckpt, B/part: the bytes written into files of the checkpoint folder, in all and per part;")
    print("B/data: the same against the data moved; syncs: fsync, fdatasync, sync_file_range (and msync) there;")
    print("saves: files renamed into it; lists: folders there opened to be read.")
    print("\nPer part at the largest count against the smallest (targets: time %.2f, CPU %.2f, bytes %.2f):" % (
        TARGETS["time"], TARGETS["cpu"], TARGETS["bytes"]))
    for (server, case, build, kib), (lo, hi, ratio) in sorted(meta["ratios"].items()):
        print("  %-8s %-8s %-8s %2d KiB %5d->%-6d %s" % (server, case, build, kib, lo, hi, ", ".join(
            "%s x%.2f" % (n, ratio[n]) for n in ("time", "cpu", "bytes", "syncs") if n in ratio)))
    for server, why in meta["broken"].items():
        print("\n%s stopped answering (%s): the cases after it were not run" % (meta["servers"][server], why))
    over = meta["over"]
    print("\n%s" % ("every figure within its target" if not over else "over a target:\n  " + "\n  ".join(over)))


def plan(args):
    """The sets of cases to run: [{"part_kib", "parallel", "servers", "counts": {case: [counts]}}]."""
    cases = [c for c in args.cases.split(",") if c]
    servers = [s for s in args.servers.split(",") if s]
    for c in cases:
        if c not in CASES:
            sys.exit("parts: unknown case %r (cases: %s)" % (c, ", ".join(CASES)))
    for s in servers:
        if s not in SERVERS:
            sys.exit("parts: unknown server %r (servers: %s)" % (s, ", ".join(SERVERS)))
    counts = [int(x) for x in args.parts.split(",") if x]
    extra = [int(x) for x in args.download_parts.split(",") if x]
    small = {"part_kib": args.part_kib, "parallel": args.parallel, "servers": servers,
             "counts": {c: sorted(set(counts + (extra if c == "download" else []))) for c in cases}}
    for c, n in small["counts"].items():
        if c != "download" and any(x > UPLOAD_MAX_PARTS for x in n):
            sys.exit("parts: an %s has at most %d parts" % (c, UPLOAD_MAX_PARTS))
    sets = [small]
    if args.wide_parts:
        wide = [int(x) for x in args.wide_parts.split(",") if x]
        sets.append({"part_kib": 65, "parallel": 8, "servers": [s for s in servers if s == "standin"],
                     "counts": {c: wide for c in cases if c != "copy"}})
    return sets


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=3, help="timed runs per case, count and build")
    ap.add_argument("--trace-runs", type=int, default=1, help="runs under strace per case, count and build")
    ap.add_argument("--parts", default="1000,5000,10000", help="the part counts of every case")
    ap.add_argument("--download-parts", default="50000", help="more part counts for the download")
    ap.add_argument("--part-kib", type=int, default=1, help="part size in KiB")
    ap.add_argument("--parallel", type=int, default=16, help="lumiraq -p")
    ap.add_argument("--wide-parts", default="500,4000",
                    help="part counts of the cases in parts of 65 KiB with -p=8 on the stand-in ('' for none)")
    ap.add_argument("--cases", default=",".join(CASES))
    ap.add_argument("--servers", default=",".join(SERVERS))
    ap.add_argument("--quick", action="store_true",
                    help="one timed run, 1,000 and 10,000 parts, no 50,000-part download")
    ap.add_argument("--timeout", type=int, default=1800, help="seconds before one run is stopped")
    ap.add_argument("--budget", type=int, default=0, help="no new round after this many seconds (0: none)")
    ap.add_argument("--out", default=os.path.join(transfer_lumiraq.ROOT, "build", "bench-results"))
    args = ap.parse_args()
    # Stopped by SIGTERM (timeout, kill), the servers are still stopped by their ids.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if args.quick:
        args.runs, args.parts, args.download_parts = 1, "1000,10000", ""
    started = time.time()
    load_at_start = [round(x, 1) for x in os.getloadavg()]
    sets = plan(args)

    work = tempfile.mkdtemp(prefix="lumiraq-bench-parts-", dir=soak_main.DISK_TMP)
    os.chmod(work, 0o755)
    os.makedirs(args.out, exist_ok=True)
    servers, account = {}, None
    try:
        builds, account_port = transfer_lumiraq.builds(work)
        wanted = {s for spec in sets for s in spec["servers"]}
        if "standin" in wanted:
            servers["standin"] = Standin(work)
        if "swift" in wanted:
            print("== starting Swift", flush=True)
            servers["swift"] = Swift(work, SWIFT_WORKERS)
        first = next(iter(servers.values()))
        account = transfer_servers.Account(work, account_port, transfer_lumiraq.TOKEN, AK, SK, first.account["endpoint"],
                                           BUCKET, BASE.rstrip("/"))
        for build in builds.values():
            build.login()
        bench = Bench(args, work, builds, account, servers)
        names = list(builds)
        results, traces, notes, trace_notes = {}, {}, {}, {}

        def record(key, r, store, failed, what):
            if not r["good"]:
                why = "timed out" if r["timed_out"] else "exit %d" % r["rc"] if r["rc"] else "wrong target"
                failed[key] = "failed (%s)" % why
                print("   %s %s: %s: %s" % (" ".join(str(x) for x in key), what, why, " | ".join(
                    r["tail"].strip().splitlines()[-2:])[:300]), flush=True)
                return
            r.pop("tail")
            store.setdefault(key, []).append(r)
            extra = ""
            if "trace" in r:
                t = r["trace"]
                extra = ", checkpoint %s in %d writes, %d syncs, %d saves" % (
                    fmt_bytes(t["bytes"]), t["writes"], t["syncs"], t["renames"])
            print("   %-8s %-8s %-8s %2d KiB %6d parts %s: %7.2f s, CPU %6.2f s%s" % (
                key[0], key[1], key[2], key[3], key[4], what, r["wall"], r["user"] + r["sys"], extra), flush=True)

        def run_sets(server_name, server):
            for spec in sets:
                if server_name not in spec["servers"]:
                    continue
                bench.use(server, spec["part_kib"])
                jobs = [(c, b, n) for n in sorted({x for v in spec["counts"].values() for x in v})
                        for c in spec["counts"] if n in spec["counts"][c] for b in names]
                for i in range(args.runs + args.trace_runs):
                    if args.budget and time.time() - started > args.budget:
                        print("== budget reached", flush=True)
                        break
                    traced = i >= args.runs
                    print("== %s, %d KiB parts, %s %d" % (server.label, spec["part_kib"],
                                                        "traced run" if traced else "round",
                                                        (i - args.runs if traced else i) + 1), flush=True)
                    for c, b, n in jobs:
                        key = (server_name, c, b, spec["part_kib"], n)
                        if key in (trace_notes if traced else notes):
                            continue
                        tag = "%s-%d" % (b, i)
                        trace_dir = os.path.join(work, "trace") if traced else None
                        r = bench.one_run(c, builds[b], server, spec, n, tag, trace_dir)
                        if traced:
                            record(key, r, traces, trace_notes, "traced")
                        else:
                            record(key, r, results, notes, "")

        broken = {}
        for server_name, server in servers.items():
            # A server that stops answering ends its own cases only: what was measured is kept.
            try:
                run_sets(server_name, server)
            except (OSError, RuntimeError, http.client.HTTPException) as e:
                broken[server_name] = str(e)
                print("== %s failed: %s; its log ends:\n%s" % (server.label, e, server.log_tail()), flush=True)

        rows = []
        for server_name in servers:
            for spec in sets:
                if server_name not in spec["servers"]:
                    continue
                for c, counts in spec["counts"].items():
                    for b in names:
                        for n in counts:
                            key = (server_name, c, b, spec["part_kib"], n)
                            row = {"server": server_name, "case": c, "build": b, "note": notes.get(key, ""),
                                   "trace_note": trace_notes.get(key, "")}
                            row.update(summarise(results.get(key, []), [r["trace"] for r in traces.get(key, [])], n,
                                                 spec["part_kib"]))
                            rows.append(row)
        ratios = ratios_of(rows)
        meta = transfer_lumiraq.run_meta(started, load_at_start, builds)
        meta.update({"sets": sets, "runs_asked": args.runs, "trace_runs": args.trace_runs, "ratios": ratios,
                     "servers": {k: s.label for k, s in servers.items()},
                     "checkpoint_fs": soak_main.describe_fs(builds["lumiraq"].home)})
        mine = [r for r in rows if r["build"] == "lumiraq"]
        meta["over"] = verdicts(mine, {k: v for k, v in ratios.items() if k[2] == "lumiraq"})
        meta["broken"] = broken
        print_table(rows, meta)
        meta["ratios"] = {"%s/%s/%s/%dk" % k: v for k, v in ratios.items()}
        transfer_lumiraq.write_results(args.out, "parts", meta, rows)
        print("total %.0f s" % (time.time() - started))
        failed = any(k[2] == "lumiraq" for k in list(notes) + list(trace_notes))
        return 1 if meta["over"] or failed or broken else 0
    finally:
        if account:
            account.stop()
        for s in reversed(list(servers.values())):
            try:
                s.stop()
            except Exception as e:  # noqa: BLE001 - clean-up goes on with the others
                print("stopping a server: %s" % e, file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        sys.exit("parts: %s" % e)
