"""Kill-and-resume soak: uploads and downloads one large file against the storage stand-in,
stops lumiraq with SIGKILL or SIGINT at a random moment of each transfer, runs the same
command again to its end, and checks the target, the files left behind and the parts sent
again: none of those the record left by the stop marks finished, the others only once.

Exit status: 0 when every run ended with a byte-identical target and nothing left behind, 1
otherwise, and SKIPPED (77) after one line "skipped: ..." saying why nothing was soaked: this
build's cp can neither upload nor download, or the program cannot be run with a home folder of
its own here (not root, and no user namespace).
"""
import argparse
import hashlib
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree
import urllib.error
import urllib.parse
import urllib.request
import zlib
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transfer_lumiraq  # noqa: E402
import transfer_servers  # noqa: E402

BUCKET = "soak"
BASE = "u/1001/"
AK, SK, STS = "soak-ak", "soak-sk", "soak-sts-token"
KEY = "big.zip"
MIB = 1 << 20
WORKERS = 8  # -p by default: the parts in flight, so at most this many can be cut off by one stop
SKIPPED = 77  # the exit status of a run that soaked nothing (test.sh counts it as skipped)
# The work folder (the data, and the program's home with its checkpoint folder) by default: a
# disk, where /tmp may be a tmpfs on which a save's sync costs nothing.
DISK_TMP = "/var/tmp"


def describe_fs(path):
    """The file system a path is on, as "TYPE on SOURCE (mounted at MOUNT)", from /proc/self/mounts."""
    path = os.path.realpath(path)
    best = ("", "?", "?")
    with open("/proc/self/mounts") as f:
        for line in f:
            source, mount, kind = line.split()[:3]
            mount = mount.replace("\\040", " ")
            if (path == mount or path.startswith(mount.rstrip("/") + "/")) and len(mount) >= len(best[0]):
                best = (mount, source, kind)
    return "%s on %s (mounted at %s)" % (best[2], best[1], best[0])


def on_tmpfs(path):
    return describe_fs(path).startswith("tmpfs ")


def md5_file(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(4 * MIB), b""):
            h.update(chunk)
    return h.hexdigest()


def md5_object(fyr, key):
    """The md5 of the stand-in's copy of the object, or None when it has none."""
    url = fyr.url + "/_fyr_admin/object?" + urllib.parse.urlencode({"bucket": BUCKET, "key": key})
    h = hashlib.md5()
    try:
        with urllib.request.urlopen(url, timeout=600) as r:
            for chunk in iter(lambda: r.read(4 * MIB), b""):
                h.update(chunk)
    except urllib.error.HTTPError as e:
        if e.code == 404:
            return None
        raise
    return h.hexdigest()


def files_below(path):
    out = []
    for d, _, names in os.walk(path):
        out += [os.path.join(d, n) for n in names]
    return out


def control_trail(log, direction, stopped_at):
    """The requests around the parts (start, completion, abort, listing of a multipart upload;
    HEAD and unranged GET of a download) with their status and time from the stop: the evidence
    when a resume sent more again than the stop can explain."""
    out = []
    for e in log:
        if e.get("listener") != "main":
            continue
        q = e["query"] or ""
        if direction == "upload":
            if e["method"] == "PUT" and "partNumber=" in q:
                continue
            if not ("uploads" in q or "uploadId=" in q or e["method"] in ("HEAD", "GET")):
                continue
            what = "%s ?%s" % (e["method"], q.split("&")[0].split("=")[0] or "")
        else:
            rng = next((v for k, v in e["headers"] if k.lower() == "range"), None)
            if e["method"] == "GET" and rng:
                continue
            what = e["method"]
        out.append("%s %s %+.2fs" % (what, e.get("status", "-"), e["time"] - stopped_at))
    return out


def sent_parts(log, direction):
    """The parts the stand-in received, with how often: UploadPart part numbers for an upload,
    Range values of GETs for a download."""
    seen = Counter()
    for e in log:
        if e.get("listener") != "main":
            continue
        if direction == "upload" and e["method"] == "PUT" and "partNumber=" in (e["query"] or ""):
            q = urllib.parse.parse_qs(e["query"])
            seen[q.get("partNumber", ["?"])[0]] += 1
        elif direction == "download" and e["method"] == "GET":
            rng = next((v for k, v in e["headers"] if k.lower() == "range"), None)
            if rng:
                seen[rng] += 1
    return seen


def resent_parts(log, direction):
    """How many parts the stand-in received more than once."""
    return sum(n - 1 for n in sent_parts(log, direction).values() if n > 1)


def resent_summary(counts):
    """The parts re-sent per resume: mean, median and max over the resumes."""
    if not counts:
        return "no resume"
    return "mean %.2f, median %g, max %d over %d resumes" % (
        statistics.mean(counts), statistics.median(counts), max(counts), len(counts))


def _log_header(root, direction):
    """The first line of the parts log that belongs to the record root (as the program writes it)."""
    def field(text):
        data = (text or "").encode()
        return str(len(data)).encode() + b":" + data
    if direction == "upload":
        count = len(list(root.iter("UploadPart")))
        identity = b"upload" + b"".join(field(root.findtext(n)) for n in ("Bucket", "Key", "UploadId"))
    else:
        count = len(list(root.iter("DownloadPart")))
        identity = b"download" + field(root.findtext("TempFileInfo/TempFileUrl")) + \
            field(root.findtext("ObjectInfo/ETag")) + field((root.findtext("ObjectInfo/Size") or "").strip())
    identity += field(str(count))
    return b"parts-log 1 " + hashlib.md5(identity).hexdigest().encode() + b"\n"


def _logged_parts(path, header):
    """The part numbers of the whole, intact lines of the parts log at path (none when its first
    line is not header): the lines after a torn or damaged one are not trusted."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    if not data.startswith(header):
        return []
    numbers = []
    for line in data[len(header):].split(b"\n")[:-1]:
        check, _, payload = line.partition(b" ")
        if len(check) != 8 or "%08x" % zlib.crc32(payload) != check.decode("ascii", "replace"):
            break
        numbers.append(int(payload.split(b" ")[0]))
    return numbers


def recorded_parts(folder, direction):
    """The parts the checkpoint files in folder mark finished (the record, then its parts log),
    named as sent_parts names them (empty when there is no record). A record that is not whole is
    an error."""
    done = set()
    sub = os.path.join(folder, direction)
    for name in sorted(os.listdir(sub)) if os.path.isdir(sub) else []:
        if not name.endswith(".txt"):
            continue
        with open(os.path.join(sub, name), "rb") as f:
            root = ElementTree.fromstring(f.read())
        parts = list(root.iter("UploadPart" if direction == "upload" else "DownloadPart"))
        completed = {i + 1 for i, part in enumerate(parts) if (part.findtext("IsCompleted") or "").strip() == "true"}
        completed.update(n for n in _logged_parts(os.path.join(sub, name + ".log"), _log_header(root, direction))
                         if 1 <= n <= len(parts))
        for number in completed:
            part = parts[number - 1]
            if direction == "upload":
                done.add(part.findtext("PartNumber").strip())
            else:
                done.add("bytes=%s-%s" % (part.findtext("RangeStart").strip(), part.findtext("RangeEnd").strip()))
    return done


class Soak:
    def __init__(self, args, work, lum, fyr, data):
        self.args, self.work, self.lum, self.fyr, self.data = args, work, lum, fyr, data
        self.local_md5 = md5_file(data)
        self.stats = {"runs": 0, "transfers": 0, "corrupt": 0, "leftovers": 0, "orphan_uploads": 0, "failed_resumes": 0,
                      "finished_before_kill": 0, "resent": {"upload": [], "download": []}, "over_workers": 0, "recorded_resent": 0,
                      "bad_records": 0}

    def _run(self, argv, kill_after=None, sig=None, timeout=900):
        """Runs lumiraq; with kill_after, sends `sig` after that many seconds. Returns (rc, killed,
        output); self.stopped_at is the wall-clock time of the signal."""
        out_path = os.path.join(self.work, "lumiraq.out")
        with open(out_path, "wb") as out:
            p = subprocess.Popen(argv, env=self.lum.env(), cwd=self.lum.home, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
            killed = False
            try:
                p.wait(kill_after if kill_after is not None else timeout)
            except subprocess.TimeoutExpired:
                if kill_after is None:
                    p.kill()
                else:
                    self.stopped_at = time.time()
                    p.send_signal(sig)
                    killed = True
                try:
                    p.wait(30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        with open(out_path, "rb") as f:
            return p.returncode, killed, f.read().decode("utf-8", "replace")

    def _pending(self):
        """The stand-in's unfinished multipart uploads in the bucket."""
        pending = self.fyr.admin("GET", "uploads", {"bucket": BUCKET})
        return pending if isinstance(pending, list) else []

    def _command(self, direction, dest):
        if direction == "upload":
            return self.lum.argv("cp", self.data, "oss://" + KEY, "-p=%d" % self.args.parallel)
        return self.lum.argv("cp", "oss://" + KEY, os.path.join(dest, KEY), "-p=%d" % self.args.parallel)

    def _prepare(self, direction, dest):
        self.fyr.admin("DELETE", "log")
        shutil.rmtree(dest, ignore_errors=True)
        os.makedirs(dest)
        self.lum.own(dest)
        if direction == "upload":
            self.fyr.admin("DELETE", "object", {"bucket": BUCKET, "key": BASE + KEY})

    def calibrate(self, direction):
        """(seconds one uninterrupted transfer takes, None) — the window the kill moment is drawn
        from — or (None, "unavailable") when this build refuses the transfer, (None, "failed")
        when it fails otherwise."""
        dest = os.path.join(self.work, "dest")
        self._prepare(direction, dest)
        if direction == "download" and md5_object(self.fyr, BASE + KEY) != self.local_md5:
            with open(self.data, "rb") as f:
                self.fyr.admin("PUT", "object", {"bucket": BUCKET, "key": BASE + KEY}, body=f.read())
        start = time.monotonic()
        rc, _, out = self._run(self._command(direction, dest))
        if rc != 0:
            last = " | ".join(out.strip().splitlines()[-2:])
            print("   %s: exit %d: %s" % (direction, rc, last), flush=True)
            refused = "No such command" in out or "not supported" in out
            return None, "unavailable" if refused else "failed"
        return time.monotonic() - start, None

    def one(self, direction, window):
        """One kill and resume of one transfer, with its checks."""
        dest = os.path.join(self.work, "dest")
        self._prepare(direction, dest)
        argv = self._command(direction, dest)
        # Unfinished uploads an earlier run left are counted there, not again here.
        before = {u["upload_id"] for u in self._pending()}
        sig = random.choice([signal.SIGKILL, signal.SIGINT])
        at = random.uniform(0.05, max(0.1, window * 0.95))
        first_rc, killed, _ = self._run(argv, kill_after=at, sig=sig)
        if not killed:
            self.stats["finished_before_kill"] += 1
        problems = []
        # What the stop left: the record the resume goes on from, and what reached the stand-in.
        before_log = self.fyr.admin("GET", "log")
        try:
            recorded = recorded_parts(self.lum.checkpoint_dir(), direction)
        except (ElementTree.ParseError, AttributeError, OSError) as e:
            recorded = set()
            self.stats["bad_records"] += 1
            problems.append("the record left by the stop is not whole: %s" % e)
        self.fyr.admin("DELETE", "log")
        rc, _, out = self._run(argv)
        self.stats["transfers"] += 1
        if rc != 0:
            self.stats["failed_resumes"] += 1
            problems.append("resume ended with %d: %s" % (rc, " | ".join(out.strip().splitlines()[-2:])))
        if direction == "upload":
            good = md5_object(self.fyr, BASE + KEY) == self.local_md5
            # An upload the server started but no checkpoint named yet cannot be found again by
            # a program that was killed: reported on its own, it is not a file left behind.
            orphans = [u for u in self._pending() if u["upload_id"] not in before]
            if orphans and rc == 0:
                self.stats["orphan_uploads"] += len(orphans)
                problems.append("unfinished upload left on the server: " +
                                ", ".join(u["upload_id"][:12] for u in orphans))
            left = [f for f in os.listdir(os.path.dirname(self.data)) if f != os.path.basename(self.data)]
        else:
            target = os.path.join(dest, KEY)
            good = os.path.isfile(target) and md5_file(target) == self.local_md5
            left = [f for f in os.listdir(dest) if f != KEY]
        left += files_below(self.lum.checkpoint_dir())
        if not good:
            self.stats["corrupt"] += 1
            problems.append("target differs from the source")
        # A transfer that ended before the signal is done again from scratch: nothing was resumed.
        resume_log = self.fyr.admin("GET", "log")
        log = before_log + resume_log
        if left and rc == 0:
            self.stats["leftovers"] += 1
            problems.append("left behind: " + ", ".join(left[:5]))
            if killed:
                problems.append("requests: " + ", ".join(control_trail(log, direction, self.stopped_at)))
        resent = resent_parts(log, direction) if killed else 0
        if killed:
            self.stats["resent"][direction].append(resent)
        if resent > self.args.parallel:
            # Beside the parts in flight, those finished since the last save that completed.
            self.stats["over_workers"] += 1
        again = sorted(set(sent_parts(resume_log, direction)) & recorded) if killed else []
        if again:
            self.stats["recorded_resent"] += 1
            problems.append("%d part(s) the record marks finished sent again (%s); requests: %s" % (
                len(again), ", ".join(again[:5]), ", ".join(control_trail(log, direction, self.stopped_at))))
        print("   %-8s %-7s at %5.2f s%s (exit %d): %s, %d parts recorded, %d re-sent%s" % (
            direction, signal.Signals(sig).name, at, "" if killed else ", ended first", first_rc,
            "identical" if good else "CORRUPT", len(recorded), resent,
            ("; " + "; ".join(problems)) if problems else ""), flush=True)
        shutil.rmtree(self.lum.checkpoint_dir(), ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=50)
    ap.add_argument("--time-limit", type=float, default=1800, help="no run starts after this many seconds")
    ap.add_argument("--size", type=int, default=300, help="file size in MiB")
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--part-kib", type=int, default=0,
                    help="parts of this many KiB, every transfer in parts (0: the program's own part size)")
    ap.add_argument("--parallel", type=int, default=WORKERS, help="lumiraq -p")
    ap.add_argument("--work-dir", default=DISK_TMP,
                    help="where the data and the program's home (its checkpoint folder) go: a disk, not a tmpfs")
    args = ap.parse_args()
    started = time.monotonic()
    # Started with SIGINT ignored (a background job of a script), the soak would hand that on to
    # the program, which keeps an ignored signal ignored: its SIGINT stops would stop nothing.
    # A handler of our own is reset to the default in the programs we start.
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)
    mode, why = transfer_lumiraq.how_to_run()
    if mode is None:
        print("skipped: %s" % why, flush=True)
        return SKIPPED
    print("== the program runs as user id %d %s" % (
        transfer_lumiraq.BENCH_UID, "(switched to as root)" if mode == "root" else "in a user namespace of its own"),
        flush=True)
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    random.seed(seed)

    work = tempfile.mkdtemp(prefix="lumiraq-soak-", dir=args.work_dir)
    os.chmod(work, 0o755)
    servers = []
    try:
        exe, tree, account_port = transfer_lumiraq.program(work, os.path.join(work, "build.log"))
        lum = transfer_lumiraq.Lumiraq(exe, work, tree)
        fyr = transfer_servers.Fyr(work, AK, SK, STS)
        servers.append(fyr)
        account = transfer_servers.Account(work, account_port, transfer_lumiraq.TOKEN, AK, SK,
                                           fyr.url, BUCKET, BASE.rstrip("/"))
        account.set(sts_token=STS)
        servers.append(account)
        lum.login()
        if args.part_kib > 0:
            lum.set_config(defaultBigfileThreshold=args.part_kib * 1024, defaultPartSize=args.part_kib * 1024)
        fyr.admin("POST", "buckets", {"name": BUCKET})

        src_dir = os.path.join(work, "src")
        os.makedirs(src_dir)
        os.chmod(src_dir, 0o755)
        data = os.path.join(src_dir, KEY)
        with open("/dev/urandom", "rb") as r, open(data, "wb") as w:
            for _ in range(args.size):
                w.write(r.read(MIB))
        os.chmod(data, 0o644)
        soak = Soak(args, work, lum, fyr, data)
        # The record's saves and the data share one disk, as on a user's machine. The checkpoint
        # folder is made by the program in its home.
        same = os.stat(lum.home).st_dev == os.stat(src_dir).st_dev
        print("== checkpoint folder (in %s): %s; data %s" % (
            lum.home, describe_fs(lum.home), "on the same file system" if same else describe_fs(src_dir)), flush=True)
        if on_tmpfs(lum.home):
            print("   (a tmpfs: its saves sync nothing to a disk; --work-dir puts them on one)", flush=True)

        print("== seed %d; one uninterrupted transfer each way first" % seed, flush=True)
        windows, failed = {}, []
        for direction in ("upload", "download"):
            t, why = soak.calibrate(direction)
            if t is not None:
                windows[direction] = t
                print("   %s: %.2f s" % (direction, t), flush=True)
            elif why == "failed":
                failed.append(direction)
        if failed:
            print("FAILED: an uninterrupted %s did not succeed" % " and ".join(failed))
            return 1
        if not windows:
            print("skipped: cp upload/download not available in this build")
            return SKIPPED
        for missing in ("upload", "download"):
            if missing not in windows:
                print("(cp %s is not available in this build: only %s is soaked)" % (missing, ", ".join(windows)))

        for i in range(args.runs):
            if time.monotonic() - started > args.time_limit:
                print("== time limit reached after %d runs" % i)
                break
            print("== run %d" % (i + 1), flush=True)
            for direction, window in windows.items():
                soak.one(direction, window)
            soak.stats["runs"] += 1

        s = soak.stats
        every = s["resent"]["upload"] + s["resent"]["download"]
        print("\nruns: %d (%d transfers; %d ended before the signal)" % (s["runs"], s["transfers"],
                                                                       s["finished_before_kill"]))
        print("corrupt targets: %d" % s["corrupt"])
        print("leftovers: %d" % s["leftovers"])
        print("unfinished uploads left on the server: %d" % s["orphan_uploads"])
        print("failed resumes: %d" % s["failed_resumes"])
        print("parts re-sent per resume: %s; %d resume(s) over one part per worker (%d)" % (
            resent_summary(every), s["over_workers"], args.parallel))
        for direction in windows:
            print("  %-8s %s" % (direction, resent_summary(s["resent"][direction])))
        print("records left by a stop that were not whole: %d" % s["bad_records"])
        print("resumes that sent again a part their record marks finished: %d" % s["recorded_resent"])
        print("(%d MiB file, %s, -p=%d, seed %d, %.0f s)" % (
            args.size, "parts of %d KiB" % args.part_kib if args.part_kib > 0 else "the program's part size",
            args.parallel, seed, time.monotonic() - started))
        bad = s["corrupt"] or s["leftovers"] or s["failed_resumes"] or s["recorded_resent"] or s["bad_records"]
        return 1 if bad else 0
    finally:
        for srv in reversed(servers):
            srv.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        sys.exit("soak: %s" % e)
