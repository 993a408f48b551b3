"""Server-side copy benchmark: one object (1 GiB by default) copied to another key of the same
bucket of a Swift server by lumiraq (`cp oss://... oss://... -p=8`), rclone (`copyto` between two
paths of the same remote, which rclone copies server-side) and the aws command-line client
(`s3 cp s3://... s3://...`), in one run, round by round, median of the runs.

Every client reaches Swift through a counting relay on 127.0.0.1, so the table shows, beside
wall time, CPU seconds and peak memory, the bytes that went through the client itself (request
and reply bytes, both ways): a server-side copy moves only requests and short replies, a copy
that downloads and uploads moves the object twice.
"""
import argparse
import hashlib
import http.client
import os
import selectors
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transfer_lumiraq  # noqa: E402
import transfer_measure  # noqa: E402
import transfer_s3  # noqa: E402
import transfer_servers  # noqa: E402

BUCKET = "bench"
BASE = "u/1001/"
AK, SK = "test:tester", "testing"
MIB = 1 << 20
STREAMS = 8  # the concurrency every client is given where it has a setting
PART_MIB = 40  # lumiraq's own part size for a 1 GiB object; the others are given the same


class CountingRelay:
    """Forwards every connection to target ("host", port) and counts the bytes both ways."""

    def __init__(self, target):
        self.target = target
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(128)
        self.endpoint = "http://127.0.0.1:%d" % self.sock.getsockname()[1]
        self._lock = threading.Lock()
        self._bytes = 0
        self._stop = False
        threading.Thread(target=self._accept, daemon=True).start()

    def take(self):
        """The bytes counted since the last call."""
        with self._lock:
            n, self._bytes = self._bytes, 0
        return n

    def stop(self):
        self._stop = True
        self.sock.close()

    def _accept(self):
        while not self._stop:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._pipe, args=(client,), daemon=True).start()

    def _pipe(self, client):
        try:
            server = socket.create_connection(self.target)
        except OSError:
            client.close()
            return
        sel = selectors.DefaultSelector()
        sel.register(client, selectors.EVENT_READ, server)
        sel.register(server, selectors.EVENT_READ, client)
        try:
            while True:
                for key, _ in sel.select():
                    data = key.fileobj.recv(1 << 20)
                    if not data:
                        return
                    key.data.sendall(data)
                    with self._lock:
                        self._bytes += len(data)
        except OSError:
            return
        finally:
            sel.close()
            client.close()
            server.close()


def make_source(data_dir, mib):
    """The file of random bytes the source object is made from (kept for the next run)."""
    os.makedirs(data_dir, exist_ok=True)
    path = os.path.join(data_dir, "copy-source-%d.bin" % mib)
    if not os.path.exists(path) or os.path.getsize(path) != mib * MIB:
        with open("/dev/urandom", "rb") as src, open(path + ".part", "wb") as dst:
            for _ in range(mib):
                dst.write(src.read(MIB))
        os.rename(path + ".part", path)
    return path


def lumiraq(ctx, dst, build="lumiraq"):
    # Started as its user by the measuring process: no wrapper program's start-up is timed.
    return ctx[build].command("cp", "oss://src/" + ctx["name"], "oss://" + dst[len(BASE):], "-p=%d" % STREAMS)


def baseline(ctx, dst):
    return lumiraq(ctx, dst, "baseline")


def _rclone(ctx, dst, extra):
    env = {k: v for k, v in os.environ.items() if k != "AWS_CA_BUNDLE"}
    env.update({"RCLONE_CONFIG_B_TYPE": "s3", "RCLONE_CONFIG_B_PROVIDER": "Other",
                "RCLONE_CONFIG_B_ENDPOINT": ctx["relay"], "RCLONE_CONFIG_B_ACCESS_KEY_ID": AK,
                "RCLONE_CONFIG_B_SECRET_ACCESS_KEY": SK, "RCLONE_CONFIG_B_V2_AUTH": "true",
                "RCLONE_CONFIG_B_FORCE_PATH_STYLE": "true", "RCLONE_CONFIG": "/dev/null"})
    src = "b:%s/%ssrc/%s" % (BUCKET, BASE, ctx["name"])
    argv = ["rclone", "copyto", src, "b:%s/%s" % (BUCKET, dst), "--s3-no-check-bucket", "-q"] + extra
    return {"argv": argv, "env": env}


def rclone(ctx, dst):
    """rclone as it copies by itself: below its copy cutoff (4.656 GiB) one CopyObject."""
    return _rclone(ctx, dst, [])


def rclone_parts(ctx, dst):
    """rclone told to copy in parts of lumiraq's size, with lumiraq's concurrency."""
    return _rclone(ctx, dst, ["--s3-copy-cutoff", "%dM" % PART_MIB, "--s3-upload-concurrency", str(STREAMS)])


def aws(ctx, dst):
    conf = os.path.join(ctx["work"], "aws-copy.conf")
    with open(conf, "w") as f:
        f.write("[default]\nregion = us-east-1\ns3 =\n  addressing_style = path\n  max_concurrent_requests = %d\n"
                "  multipart_chunksize = %dMB\n  multipart_threshold = %dMB\n" % (STREAMS, PART_MIB, PART_MIB))
    env = {k: v for k, v in os.environ.items() if k != "AWS_CA_BUNDLE"}
    env.update({"AWS_CONFIG_FILE": conf, "AWS_SHARED_CREDENTIALS_FILE": "/dev/null", "AWS_ACCESS_KEY_ID": AK,
                "AWS_SECRET_ACCESS_KEY": SK, "AWS_PAGER": ""})
    argv = ["/usr/bin/aws", "--endpoint-url", ctx["relay"], "s3", "cp",
            "s3://%s/%ssrc/%s" % (BUCKET, BASE, ctx["name"]), "s3://%s/%s" % (BUCKET, dst), "--only-show-errors"]
    return {"argv": argv, "env": env}


CLIENTS = {
    "lumiraq": (lumiraq, "-p=%d, its own part size (%d MiB)" % (STREAMS, PART_MIB)),
    "baseline": (baseline, "the build of LUMIRAQ_BENCH_BASELINE, the same command"),
    "rclone": (rclone, "copyto, its default: one CopyObject below its 4.656 GiB copy cutoff"),
    "rclone-parts": (rclone_parts, "copyto --s3-copy-cutoff %dM --s3-upload-concurrency %d" % (PART_MIB, STREAMS)),
    "aws": (aws, "s3 cp, max_concurrent_requests %d, %d MB parts (V4 signatures)" % (STREAMS, PART_MIB)),
}


def _signed(s3, method, key, timeout):
    """One signed request on the object straight to the server (not through the relay): the
    connection and its reply."""
    date = transfer_s3.http_date()
    path = "/%s/%s" % (BUCKET, transfer_s3.quote_key(key))
    sig = transfer_s3.sign_v2(s3.sk, method, path, date)
    conn = http.client.HTTPConnection(s3.host, s3.port, timeout=timeout)
    conn.request(method, path, headers={"Date": date, "Authorization": "AWS %s:%s" % (s3.ak, sig)})
    return conn, conn.getresponse()


def object_size(s3, key):
    """The object's size, or None when there is none."""
    conn, r = _signed(s3, "HEAD", key, 60)
    try:
        r.read()
        return int(r.getheader("Content-Length", "-1")) if r.status == 200 else None
    finally:
        conn.close()


def object_md5(s3, key):
    """The hex MD5 of the object's bytes."""
    conn, r = _signed(s3, "GET", key, 600)
    try:
        h = hashlib.md5()
        while True:
            chunk = r.read(4 * MIB)
            if not chunk:
                break
            h.update(chunk)
        return h.hexdigest() if r.status == 200 else None
    finally:
        conn.close()


def file_md5(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(4 * MIB), b""):
            h.update(chunk)
    return h.hexdigest()


def summarise(client, runs, note, size):
    row = {"client": client, "runs": len(runs), "note": note, "setting": CLIENTS[client][1]}
    if not runs:
        return row
    walls = [r["wall"] for r in runs]
    row.update({
        "wall_s": statistics.median(walls), "wall_min": min(walls), "wall_max": max(walls),
        "mibs": statistics.median(size / MIB / w for w in walls),
        "cpu_s": statistics.median(r["user"] + r["sys"] for r in runs),
        "maxrss_mib": max(r["maxrss_kib"] for r in runs) / 1024.0,
        "client_bytes": statistics.median(r["client_bytes"] for r in runs),
        "client_bytes_max": max(r["client_bytes"] for r in runs),
        "server_cores": statistics.median(r["server_cpu"] / r["wall"] for r in runs),
    })
    return row


def print_table(rows, meta):
    print("\n== Server-side copy of %d MiB (%s, %s, %d cores, load %s at start, %s at the end; median of n runs)"
          % (meta["size_mib"], meta["date"], meta["cpu"], meta["cores"],
             "/".join(str(x) for x in meta["load_at_start"]), "/".join(str(x) for x in meta["load_at_end"])))
    print("Swift: %d workers per server, data in %s" % (meta["swift_workers"], meta["swift_data"]))
    if meta.get("baseline"):
        print("lumiraq: commit %s; baseline: %s, commit %s" % (meta["commit"], meta["baseline"],
                                                              meta.get("baseline_commit") or "?"))
    head_line = "%-13s %2s %8s %13s %9s %7s %8s %13s %7s  %s" % (
        "client", "n", "wall s", "(min-max)", "MiB/s", "CPU s", "RSS MiB", "client bytes", "srv cpu", "setting / note")
    print(head_line)
    print("-" * len(head_line))
    for r in rows:
        if "wall_s" not in r:
            print("%-13s %s  (%s)" % (r["client"], r["note"], r["setting"]))
            continue
        print("%-13s %2d %8.2f %13s %9.0f %7.2f %8.1f %13s %7.1f  %s%s" % (
            r["client"], r["runs"], r["wall_s"], "%.2f-%.2f" % (r["wall_min"], r["wall_max"]), r["mibs"], r["cpu_s"],
            r["maxrss_mib"], "{:,}".format(int(r["client_bytes"])), r["server_cores"], r["setting"],
            ("; " + r["note"]) if r["note"] else ""))
    print("\nclient bytes: every byte the client sent to or received from the server (requests, headers and replies),")
    print("counted by a relay in front of Swift; copying the object through the client would move it twice.")
    print("srv cpu: the server's CPU in cores during the run (median).")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=3, help="runs per client (at least 3 for the report)")
    ap.add_argument("--size", type=int, default=1024, help="object size in MiB")
    ap.add_argument("--workers", type=int, default=4, help="Swift workers per server")
    ap.add_argument("--clients", default="lumiraq,rclone,rclone-parts,aws")
    ap.add_argument("--timeout", type=int, default=600, help="seconds before one run is stopped")
    ap.add_argument("--out", default=os.path.join(transfer_lumiraq.ROOT, "build", "bench-results"))
    ap.add_argument("--data", default=None, help="folder for the source file (kept for the next run)")
    args = ap.parse_args()
    started = time.time()
    load_at_start = [round(x, 1) for x in os.getloadavg()]

    work = tempfile.mkdtemp(prefix="lumiraq-bench-copy-")
    os.chmod(work, 0o755)
    data_dir = args.data or os.path.join(tempfile.gettempdir(), "lumiraq-bench-data")
    os.makedirs(args.out, exist_ok=True)
    servers = []
    relay = None
    swift_dir = tempfile.mkdtemp(prefix="lumiraq-bench-copy-swift-", dir="/dev/shm")
    try:
        print("== data: %d MiB in %s" % (args.size, data_dir), flush=True)
        source = make_source(data_dir, args.size)
        name = "big.bin"
        builds, account_port = transfer_lumiraq.builds(work)
        print("== starting Swift (%d workers per server, data in memory)" % args.workers, flush=True)
        swift = transfer_servers.Swift(swift_dir, args.workers)
        servers.append(swift)
        u = urllib.parse.urlsplit(swift.endpoint)
        relay = CountingRelay((u.hostname, u.port))
        account = transfer_servers.Account(work, account_port, transfer_lumiraq.TOKEN, AK, SK, relay.endpoint, BUCKET,
                                           BASE.rstrip("/"))
        servers.append(account)
        for build in builds.values():
            build.login()
        s3 = transfer_s3.S3(swift.endpoint, AK, SK)
        s3.create_bucket(BUCKET)
        print("== loading the source object", flush=True)
        s3.put_file(BUCKET, BASE + "src/" + name, source)
        want_md5 = file_md5(source)
        size = os.path.getsize(source)
        ctx = dict(builds, relay=relay.endpoint, work=work, name=name)

        clients = transfer_lumiraq.with_baseline([c for c in args.clients.split(",") if c], builds)
        state = {c: {"runs": [], "note": "", "checked": False} for c in clients}
        copies = 0
        for i in range(args.runs):
            for c in clients:
                st = state[c]
                if st["note"]:
                    continue
                copies += 1
                dst = "%scp/%04d/%s" % (BASE, copies, name)
                for build in builds.values():
                    shutil.rmtree(build.checkpoint_dir(), ignore_errors=True)
                plan = CLIENTS[c][0](ctx, dst)
                relay.take()
                r = transfer_measure.run(plan["argv"], env=plan.get("env"), cwd=plan.get("cwd", work),
                                         timeout=args.timeout, sessions=swift.sessions,
                                         stdout_path=os.path.join(work, "client.log"), user=plan.get("user"))
                # The relay may still be passing the last reply's bytes.
                time.sleep(0.2)
                r["client_bytes"] = relay.take()
                good = r["rc"] == 0 and object_size(s3, dst) == size
                if good and not st["checked"]:
                    # Once per client: the copy holds the source's bytes.
                    good = object_md5(s3, dst) == want_md5
                    st["checked"] = True
                    if not good:
                        r["tail"] += "\ncopied bytes differ from the source"
                s3.abort_uploads(BUCKET, BASE + "cp/")
                s3.delete_prefix(BUCKET, BASE + "cp/%04d/" % copies)
                if not good:
                    reason = "timed out" if r["timed_out"] else ("exit %d" % r["rc"] if r["rc"] else "wrong target")
                    st["note"] = "failed (%s)" % reason
                    tail = " | ".join(r["tail"].strip().splitlines()[-3:])
                    print("   %-13s run %d: %s: %s" % (c, i + 1, reason, tail[:300]), flush=True)
                    continue
                r.pop("tail")
                st["runs"].append(r)
                print("   %-13s run %d: %.2f s, %d bytes through the client" % (c, i + 1, r["wall"], r["client_bytes"]),
                      flush=True)
        rows = [summarise(c, state[c]["runs"], state[c]["note"], size) for c in clients]
        meta = transfer_lumiraq.run_meta(started, load_at_start, builds)
        meta.update({"size_mib": args.size, "runs_asked": args.runs, "swift_workers": args.workers,
                     "swift_data": "memory (/dev/shm)"})
        print_table(rows, meta)
        transfer_lumiraq.write_results(args.out, "copy", meta, rows)
        print("total %.0f s" % (time.time() - started))
    finally:
        if relay:
            relay.stop()
        for s in reversed(servers):
            try:
                s.stop()
            except Exception as e:  # noqa: BLE001 - clean-up goes on with the others
                print("stopping a server: %s" % e, file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(swift_dir, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        sys.exit("copy: %s" % e)
