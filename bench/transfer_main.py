"""Side-by-side transfer benchmark: lumiraq, rclone, the aws command-line client, s3cmd and curl
on the same Swift server in the same run (a 1 GiB file up and down, a folder of 2,000 archive
files of 64 KiB up and down), and the 1 GiB download again from nginx (no S3 server in the way).

Every case runs --runs times (at least 3); the table shows the median and the spread (min-max).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transfer_clients  # noqa: E402
import transfer_lumiraq  # noqa: E402
import transfer_measure  # noqa: E402
import transfer_report  # noqa: E402
import transfer_s3  # noqa: E402
import transfer_servers  # noqa: E402

BUCKET = "bench"
BASE = "u/1001/"
AK, SK = "test:tester", "testing"
MIB = 1 << 20
# Room the server's data needs in memory: the sources, one large upload at a time and the
# folder uploads of every run.
SHM_NEEDED = 8 << 30


def make_data(data, big_mib, files, file_kib, subset):
    """The 1 GiB file of random bytes, the folder of archive files and a folder of links to its
    first `subset` files (all kept between runs); returns (file, folder, subset folder or None)."""
    os.makedirs(data, exist_ok=True)
    big = os.path.join(data, "big.zip")
    if not os.path.exists(big) or os.path.getsize(big) != big_mib * MIB:
        with open("/dev/urandom", "rb") as src, open(big + ".part", "wb") as dst:
            for _ in range(big_mib):
                dst.write(src.read(MIB))
        os.rename(big + ".part", big)
    folder = os.path.join(data, "folder")
    if not os.path.isdir(folder) or len(os.listdir(folder)) != files:
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for i in range(files):
            with open(os.path.join(folder, "f%05d.zip" % i), "wb") as f:
                f.write(os.urandom(file_kib * 1024))
    if not 0 < subset < files:
        return big, folder, None
    part = os.path.join(data, "folder-%d" % subset)
    shutil.rmtree(part, ignore_errors=True)
    os.makedirs(part)
    for n in sorted(os.listdir(folder))[:subset]:
        os.link(os.path.join(folder, n), os.path.join(part, n))
    return big, folder, part


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))


def folder_ctx(path):
    """The entries of the context that name one local folder and its copy on the server."""
    return {"folder": path, "folder_name": os.path.basename(path), "files": len(os.listdir(path)),
            "folder_size": folder_bytes(path)}


def count_files(path):
    n = 0
    for _, _, names in os.walk(path):
        n += len(names)
    return n


def tree_bytes(path):
    total = 0
    for d, _, names in os.walk(path):
        for n in names:
            total += os.path.getsize(os.path.join(d, n))
    return total


def check_result(case, ctx, s3, dest):
    """Whether the run moved everything: the sizes and counts of the target."""
    if case.direction == "upload":
        # Folder objects ("name/") a client makes for the parents do not count.
        keys = [k for k in s3.list_keys(BUCKET, BASE + ctx["up"]) if not k.endswith("/")]
        if case.kind == "file":
            return len(keys) == 1
        return len(keys) == ctx["files"]
    if case.kind == "file":
        target = os.path.join(dest, "big.zip")
        return os.path.isfile(target) and os.path.getsize(target) == ctx["big_size"]
    return count_files(dest) == ctx["files"] and tree_bytes(dest) == ctx["folder_size"]


def server_dir(asked, work):
    """Where Swift keeps its data: `asked`, else a fresh folder in /dev/shm when it has room
    (memory: the server's disk writes and syncs are then not what a client waits for), else
    below `work`. Returns (folder, where it is, for the report)."""
    if asked:
        return os.path.join(asked, "lumiraq-bench-swift-%d" % os.getpid()), asked
    shm = "/dev/shm"
    try:
        st = os.statvfs(shm)
        if st.f_bavail * st.f_frsize >= SHM_NEEDED:
            return tempfile.mkdtemp(prefix="lumiraq-bench-swift-", dir=shm), "memory (/dev/shm)"
    except OSError:
        pass
    return os.path.join(work, "swift"), "disk (%s)" % work


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=3, help="runs per case (at least 3 for the report)")
    ap.add_argument("--size", type=int, default=1024, help="large file size in MiB")
    ap.add_argument("--files", type=int, default=2000, help="files in the folder")
    ap.add_argument("--file-kib", type=int, default=64)
    ap.add_argument("--single-files", type=int, default=500,
                    help="files s3cmd and curl (one object at a time) move in the folder cases (0: all)")
    ap.add_argument("--workers", type=int, default=4, help="Swift workers per server")
    ap.add_argument("--clients", default="lumiraq,rclone,aws,s3cmd,curl")
    ap.add_argument("--cases", default="file-upload,file-download,nginx-download,folder-upload,folder-download")
    ap.add_argument("--timeout", type=int, default=240, help="seconds before one run is stopped")
    ap.add_argument("--budget", type=int, default=780,
                    help="no new round starts after this many seconds (the first round always runs)")
    ap.add_argument("--out", default=os.path.join(transfer_lumiraq.ROOT, "build", "bench-results"))
    ap.add_argument("--data", default=None, help="folder for the test data (kept for the next run)")
    ap.add_argument("--server-dir", default=None,
                    help="folder for Swift's data (default: /dev/shm when it has 8 GiB free, else a temporary folder)")
    args = ap.parse_args()
    started = time.time()
    load_at_start = [round(x, 1) for x in os.getloadavg()]

    work = tempfile.mkdtemp(prefix="lumiraq-bench-")
    os.chmod(work, 0o755)
    data_dir = args.data or os.path.join(tempfile.gettempdir(), "lumiraq-bench-data")
    os.makedirs(args.out, exist_ok=True)
    servers = []
    swift_dir = None
    try:
        print("== data: %d MiB file, %d files of %d KiB in %s" % (args.size, args.files, args.file_kib, data_dir),
              flush=True)
        big, folder, subset = make_data(data_dir, args.size, args.files, args.file_kib, args.single_files)
        os.chmod(data_dir, 0o755)
        ctx = {"big": big, "big_size": os.path.getsize(big), "bucket": BUCKET, "base": BASE, "work": work,
               "ak": AK, "sk": SK}
        ctx.update(folder_ctx(folder))

        builds, account_port = transfer_lumiraq.builds(work)

        swift_dir, swift_where = server_dir(args.server_dir, work)
        print("== starting Swift (%d workers per server, data in %s) and nginx" % (args.workers, swift_where),
              flush=True)
        swift = transfer_servers.Swift(swift_dir, args.workers)
        servers.append(swift)
        nginx = transfer_servers.Nginx(os.path.join(work, "nginx"), BUCKET)
        servers.append(nginx)
        account = transfer_servers.Account(work, account_port, transfer_lumiraq.TOKEN, AK, SK,
                                           swift.endpoint, BUCKET, BASE.rstrip("/"))
        servers.append(account)
        for name, build in builds.items():
            build.login()
            ctx[name] = build
        ctx["swift"] = swift.endpoint
        ctx["nginx"] = nginx.endpoint
        s3 = transfer_s3.S3(swift.endpoint, AK, SK)
        s3.create_bucket(BUCKET)

        # The download sources, on Swift and in nginx's tree.
        print("== loading the download sources", flush=True)
        s3.delete_prefix(BUCKET, BASE)
        s3.put_file(BUCKET, BASE + "src/big.zip", big)
        for f in (folder, subset) if subset else (folder,):
            s3.put_folder(BUCKET, BASE + "src/%s/" % os.path.basename(f), f)
        nginx_key = os.path.join(nginx.www, BUCKET, BASE, "src")
        os.makedirs(nginx_key, exist_ok=True)
        try:
            os.link(big, os.path.join(nginx_key, "big.zip"))
        except OSError:
            shutil.copyfile(big, os.path.join(nginx_key, "big.zip"))
        for d in (os.path.join(nginx.www, BUCKET), os.path.join(nginx.www, BUCKET, "u"), os.path.join(nginx.www, BUCKET, BASE),
                  nginx_key, nginx.dir, nginx.www):
            os.chmod(d, 0o755)
        os.chmod(os.path.join(nginx_key, "big.zip"), 0o644)

        clients = transfer_lumiraq.with_baseline([c for c in args.clients.split(",") if c], builds)
        wanted = set(args.cases.split(","))
        cases = transfer_clients.cases(clients, wanted)
        # Round by round (every case once per round), so that a changing load on the machine
        # spreads over every client, and a time budget cuts whole rounds, not whole cases.
        state = []
        for c in cases:
            cctx = dict(ctx)
            if subset and c.kind == "folder" and c.client in transfer_clients.SINGLE_STREAM:
                cctx.update(folder_ctx(subset))
            state.append({"case": c, "ctx": cctx, "runs": [], "note": ""})
        rounds_done = 0
        uploads = 0
        for i in range(args.runs):
            if i > 0 and time.time() - started > args.budget:
                print("== time budget of %d s spent: %d of %d rounds run" % (args.budget, i, args.runs), flush=True)
                break
            for st in state:
                if st["note"]:
                    continue
                case, cctx = st["case"], st["ctx"]
                label = "%s %s %s" % (case.client, case.name, "(nginx)" if case.server == "nginx" else "")
                dest = os.path.join(work, "dest")
                shutil.rmtree(dest, ignore_errors=True)
                os.makedirs(dest)
                for build in builds.values():
                    build.own(dest)
                # Every upload goes below a prefix of its own, so nothing has to be deleted before
                # a run (a bulk delete on Swift takes longer than most runs).
                uploads += 1
                cctx["up"] = "up/%04d/" % uploads
                for build in builds.values():
                    shutil.rmtree(build.checkpoint_dir(), ignore_errors=True)
                account.set(endpoint=nginx.endpoint if case.server == "nginx" else swift.endpoint)
                run_plan = case.build(cctx, dest)
                sessions = nginx.sessions if case.server == "nginx" else swift.sessions
                r = transfer_measure.run(run_plan["argv"], env=run_plan.get("env"), cwd=run_plan.get("cwd", work),
                                         timeout=args.timeout, sessions=sessions,
                                         stdout_path=os.path.join(work, "client.log"), user=run_plan.get("user"))
                good = r["rc"] == 0 and check_result(case, cctx, s3, dest)
                if case.direction == "upload" and (case.kind == "file" or not good):
                    # The large uploads are not kept: one at a time on the server is enough.
                    s3.abort_uploads(BUCKET, BASE + cctx["up"])
                    s3.delete_prefix(BUCKET, BASE + cctx["up"])
                if not good:
                    reason = "timed out" if r["timed_out"] else ("exit %d" % r["rc"] if r["rc"] else "incomplete target")
                    refused = "No such command" in r["tail"] or "not supported" in r["tail"]
                    st["note"] = ("n/a (not available in this build)" if case.client in builds and refused
                                  else "failed (%s)" % reason)
                    tail = " | ".join(r["tail"].strip().splitlines()[-3:])
                    print("   %-40s run %d: %s: %s" % (label, i + 1, reason, tail[:300]), flush=True)
                    continue
                if case.client in builds:
                    r["transfer_s"] = builds[case.client].transfer_seconds(r["tail"], case.kind)
                r.pop("tail")
                st["runs"].append(r)
                print("   %-40s run %d: %.2f s" % (label, i + 1, r["wall"]), flush=True)
            rounds_done = i + 1
        results = [transfer_report.summarise(st["case"], st["ctx"], st["runs"], st["note"]) for st in state]
        transfer_report.relate_to_floor(results)
        if rounds_done < 3:
            print("WARNING: only %d round(s) ran; the figures below are not medians of three" % rounds_done)

        meta = transfer_report.machine(args, started)
        meta["load_at_start"] = load_at_start
        meta["swift_data"] = swift_where
        meta["load_at_end"] = [round(x, 1) for x in os.getloadavg()]
        meta["lumiraq_commit"] = transfer_lumiraq.commit(builds["lumiraq"].tree)
        if "baseline" in builds:
            meta["baseline"] = builds["baseline"].exe
            meta["baseline_commit"] = transfer_lumiraq.commit(builds["baseline"].tree)
        transfer_report.print_table(results, meta)
        json_path = transfer_lumiraq.write_results(args.out, "transfer", meta, results)
        png = json_path[:-len(".json")] + ".png"
        chart = transfer_report.chart(results, png)
        print("chart: %s" % (png if chart else "not drawn (%s)" % transfer_report.CHART_MISSING))
        print("total %.0f s" % (time.time() - started))
    finally:
        for s in reversed(servers):
            try:
                s.stop()
            except Exception as e:  # noqa: BLE001 - clean-up goes on with the others
                print("stopping a server: %s" % e, file=sys.stderr)
        shutil.rmtree(work, ignore_errors=True)
        if swift_dir:
            shutil.rmtree(swift_dir, ignore_errors=True)


if __name__ == "__main__":
    try:
        main()
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        sys.exit("transfer: %s" % e)
