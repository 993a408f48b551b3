"""Listing, delete and move benchmark: lumiraq, rclone and the aws command-line client on the
same Swift server in the same run. A prefix of N small objects is listed whole (lumiraq
`ls -limit=0 -s`, `rclone lsf -R`, `aws s3 ls --recursive`), a fresh prefix of N objects is
deleted whole per run (lumiraq `rm -r -f`, `rclone purge`, `aws s3 rm --recursive`), and a fresh
prefix of M objects is moved to another prefix per run, server-side copy then delete of each
object (lumiraq `mv -r -f -j=10`, `rclone move` with 10 transfers; the aws client is not asked).

The stand-in case lists larger prefixes (20,000 and 200,000 keys, planted at once through the
storage stand-in's bulk admin put) with lumiraq `ls -limit=0 -s` and `rclone lsf -R`; the aws
client asks for ListObjects v2, which the stand-in does not serve. It shows whether lumiraq's
memory stays flat with the number of keys (at most 32 MiB at 200,000) and whether its time per
key at 200,000 is no worse than at 20,000.

With LUMIRAQ_BENCH_BASELINE a second lumiraq build lists beside the first in the same rounds
(client "baseline"), and the two outputs of every listing are compared byte for byte.

Every case runs --runs times, round by round; the table shows the median wall time, keys/s
and the peak memory, with the spread (min-max).
"""
import argparse
import json
import os
import statistics
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transfer_lumiraq  # noqa: E402
import transfer_measure  # noqa: E402
import transfer_s3  # noqa: E402
import transfer_servers  # noqa: E402

BUCKET = "bench"
BASE = "u/1001/"
AK, SK = "test:tester", "testing"
JOBS = 16
MOVE_JOBS = 10  # the most jobs lumiraq mv takes


def load(s3, prefix, n):
    """n empty objects "prefix/k00000.zip"..., 32 uploads at a time."""
    def put(i):
        key = "%s%s/k%05d.zip" % (BASE, prefix, i)
        for _ in range(5):
            st, body = s3.request("PUT", "/%s/%s" % (BUCKET, transfer_s3.quote_key(key)), body=b"",
                                  headers={"Content-Length": "0"})
            if st == 200:
                return
            time.sleep(0.2)
        raise RuntimeError("put %s: %d %s" % (key, st, body[:200]))
    with ThreadPoolExecutor(32) as pool:
        list(pool.map(put, range(n)))


def plant(fyr, prefix, n):
    """n empty objects "prefix/k000000.zip"... on the storage stand-in, by its bulk admin put."""
    keys = ["%s%s/k%06d.zip" % (BASE, prefix, i) for i in range(n)]
    for at in range(0, n, 50000):
        fyr.admin("POST", "objects", {"bucket": BUCKET}, ("\n".join(keys[at:at + 50000]) + "\n").encode())


def rclone_env(ctx):
    env = {k: v for k, v in os.environ.items() if k != "AWS_CA_BUNDLE"}
    env.update({"RCLONE_CONFIG_B_TYPE": "s3", "RCLONE_CONFIG_B_PROVIDER": "Other",
                "RCLONE_CONFIG_B_ENDPOINT": ctx["endpoint"], "RCLONE_CONFIG_B_ACCESS_KEY_ID": AK,
                "RCLONE_CONFIG_B_SECRET_ACCESS_KEY": SK, "RCLONE_CONFIG_B_V2_AUTH": "true",
                "RCLONE_CONFIG_B_FORCE_PATH_STYLE": "true", "RCLONE_CONFIG": "/dev/null"})
    if ctx.get("list_v1"):
        env["RCLONE_CONFIG_B_LIST_VERSION"] = "1"
    return env


def aws_env(ctx):
    conf = os.path.join(ctx["work"], "aws.conf")
    with open(conf, "w") as f:
        f.write("[default]\nregion = us-east-1\ns3 =\n  addressing_style = path\n  max_concurrent_requests = %d\n"
                % JOBS)
    env = {k: v for k, v in os.environ.items() if k != "AWS_CA_BUNDLE"}
    env.update({"AWS_CONFIG_FILE": conf, "AWS_SHARED_CREDENTIALS_FILE": "/dev/null",
                "AWS_ACCESS_KEY_ID": AK, "AWS_SECRET_ACCESS_KEY": SK, "AWS_PAGER": ""})
    return env


def command(client, case, prefix, ctx):
    """{"argv", "env", "cwd"} of one run of client on case over prefix (below the base path);
    client "baseline" is the second lumiraq build."""
    lum = ctx.get(client, ctx["lumiraq"])
    if client == "baseline":
        client = "lumiraq"
    if case == "move":
        if client == "lumiraq":
            args = ["mv", "-r", "-f", "-j=%d" % MOVE_JOBS, "oss://%s/" % prefix, "oss://%s-moved/" % prefix]
            return {"argv": lum.argv(*args), "env": lum.env(), "cwd": lum.home}
        src, dst = ("b:%s/%s%s%s/" % (BUCKET, BASE, prefix, tail) for tail in ("", "-moved"))
        argv = ["rclone", "move", src, dst, "--s3-no-check-bucket", "-q", "--checkers", str(MOVE_JOBS),
                "--transfers", str(MOVE_JOBS)]
        return {"argv": argv, "env": rclone_env(ctx)}
    if client == "lumiraq":
        args = ["ls", "oss://%s/" % prefix, "-limit=0", "-s"] if case == "list" else \
            ["rm", "-r", "-f", "oss://%s/" % prefix, "-j=%d" % JOBS]
        return {"argv": lum.argv(*args), "env": lum.env(), "cwd": lum.home}
    if client == "rclone":
        remote = "b:%s/%s%s/" % (BUCKET, BASE, prefix)
        common = ["--s3-no-check-bucket", "-q", "--checkers", str(JOBS), "--transfers", str(JOBS)]
        argv = ["rclone", "lsf", "-R", remote] if case == "list" else ["rclone", "purge", remote]
        return {"argv": argv + common, "env": rclone_env(ctx)}
    remote = "s3://%s/%s%s/" % (BUCKET, BASE, prefix)
    argv = ["/usr/bin/aws", "--endpoint-url", ctx["endpoint"], "s3", "ls" if case == "list" else "rm", remote,
            "--recursive"]
    if case == "delete":
        argv.append("--only-show-errors")
    return {"argv": argv, "env": aws_env(ctx)}


def measure(cmd, ctx, timeout, sessions=(), stdout_path=None):
    """transfer_measure.run under GNU time, whose -f %M is the client's own peak: the wait4 of a
    child forked from this (large) Python process also counts the pages the fork shared."""
    peak_file = os.path.join(ctx["work"], "peak.txt")
    argv = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + cmd["argv"]
    r = transfer_measure.run(argv, env=cmd.get("env"), cwd=cmd.get("cwd"), timeout=timeout, sessions=sessions,
                             stdout_path=stdout_path)
    with open(peak_file) as f:
        r["maxrss_kib"] = int(f.read().split()[-1])
    return r


def lines_in(path):
    with open(path, "rb") as f:
        return f.read().count(b"\n")


def listing_text(path):
    """A listing's output without the spinner (its redrawn line and the two line feeds that end it)."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"\n\n")
    return data[at + 2:] if data.startswith(b"\r") and at >= 0 else data


def quiet(lum):
    """No bar and no start line in lum's runs."""
    settings = {"showProgressBar": "false", "showStartTime": "false"}
    with open(lum.config) as f:
        kept = [l for l in f.read().split("\n") if l.split("=", 1)[0] not in settings]
    with open(lum.config, "w") as f:
        f.write("\n".join(kept + ["%s=%s" % kv for kv in settings.items()]) + "\n")


def summary(runs, n):
    ok = [r for r in runs if r["rc"] == 0 and r.get("ok", True)]
    if not ok:
        return None
    walls = [r["wall"] for r in ok]
    mem = [r["maxrss_kib"] / 1024 for r in ok]
    return {"runs": len(ok), "wall": statistics.median(walls), "wall_min": min(walls), "wall_max": max(walls),
            "keys_s": n / statistics.median(walls), "keys_s_min": n / max(walls), "keys_s_max": n / min(walls),
            "mem_mib": statistics.median(mem), "mem_max": max(mem),
            "cpu": statistics.median([r["user"] + r["sys"] for r in ok]),
            "server_cpu": statistics.median([r["server_cpu"] for r in ok])}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--objects", type=int, default=20000)
    ap.add_argument("--move-objects", type=int, default=2000)
    ap.add_argument("--standin-objects", default="20000,200000",
                    help="the prefixes the stand-in case lists, by their numbers of keys")
    ap.add_argument("--cases", default="list,delete,move,standin")
    ap.add_argument("--clients", default="lumiraq,rclone,aws")
    ap.add_argument("--workers", type=int, default=4, help="Swift workers per server")
    ap.add_argument("--timeout", type=int, default=600)
    ap.add_argument("--out", default=os.path.join(transfer_lumiraq.ROOT, "build", "bench-results"))
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="lumiraq-listing-")
    os.chmod(work, 0o755)
    os.makedirs(args.out, exist_ok=True)
    servers = []
    try:
        builds, account_port = transfer_lumiraq.builds(work)
        cases = [k for k in args.cases.split(",") if k]
        standin_sizes = [int(n) for n in args.standin_objects.split(",") if n] if "standin" in cases else []
        swift_dir = tempfile.mkdtemp(prefix="lumiraq-listing-swift-", dir="/dev/shm")
        print("== starting Swift (%d workers per server, data in memory)" % args.workers, flush=True)
        swift = transfer_servers.Swift(swift_dir, args.workers)
        servers.append(swift)
        account = transfer_servers.Account(work, account_port, transfer_lumiraq.TOKEN, AK, SK, swift.endpoint,
                                           BUCKET, BASE.rstrip("/"))
        servers.append(account)
        fyr = None
        if standin_sizes:
            fyr_dir = os.path.join(work, "standin")
            os.makedirs(fyr_dir)
            # Signatures checked, the session token not (rclone signing V2 sends none).
            fyr = transfer_servers.Fyr(fyr_dir, AK, SK, "")
            servers.append(fyr)
        for build in builds.values():
            build.login()
            quiet(build)
        ctx = dict(builds, endpoint=swift.endpoint, work=work)
        # The stand-in speaks ListObjects v1 only.
        standin_ctx = dict(ctx, endpoint=fyr.url if fyr else "", list_v1=True)
        s3 = transfer_s3.S3(swift.endpoint, AK, SK)
        s3.create_bucket(BUCKET)
        if "list" in cases:
            print("== loading %d objects to list" % args.objects, flush=True)
            load(s3, "list", args.objects)
        if fyr:
            fyr.admin("POST", "buckets", {"name": BUCKET})
            for n in standin_sizes:
                print("== planting %d keys on the stand-in" % n, flush=True)
                plant(fyr, "s%d" % n, n)
        clients = transfer_lumiraq.with_baseline([c for c in args.clients.split(",") if c], builds)
        # Only the listings run the second build; the aws client cannot list the stand-in.
        takes = {"list": clients, "delete": [c for c in clients if c != "baseline"],
                 "move": [c for c in clients if c not in ("baseline", "aws")]}
        for n in standin_sizes:
            takes["standin-%d" % n] = [c for c in clients if c != "aws"]
        kinds = [k for k in cases if k != "standin"] + ["standin-%d" % n for n in standin_sizes]
        results = {(c, k): [] for k in kinds for c in takes[k]}
        sizes = {"list": args.objects, "delete": args.objects, "move": args.move_objects}
        sizes.update({"standin-%d" % n: n for n in standin_sizes})
        empty = []
        same_as_baseline = {}
        out_file = os.path.join(work, "out.txt")

        def listing(c, kind, prefix, cctx, rnd, server):
            r = measure(command(c, "list", prefix, cctx), cctx, args.timeout, server, out_file)
            r["ok"] = lines_in(out_file) >= sizes[kind]
            results[(c, kind)].append(r)
            print("   round %d %-8s %-14s rc %d %6.2f s %7.1f MiB" % (rnd + 1, c, kind, r["rc"], r["wall"],
                                                                     r["maxrss_kib"] / 1024), flush=True)
            return listing_text(out_file) if c in ("lumiraq", "baseline") else None

        for rnd in range(args.runs):
            if "list" in cases:
                shown = {c: listing(c, "list", "list", ctx, rnd, swift.sessions) for c in takes["list"]}
                if "baseline" in shown and "lumiraq" in shown:
                    same_as_baseline.setdefault("list", []).append(shown["lumiraq"] == shown["baseline"])
                if "lumiraq" in clients:
                    cmd = command("lumiraq", "list", "empty", ctx)
                    empty.append(measure(cmd, ctx, args.timeout)["maxrss_kib"] / 1024)
            if standin_sizes:
                account.set(endpoint=fyr.url)
                for n in standin_sizes:
                    kind = "standin-%d" % n
                    shown = {c: listing(c, kind, "s%d" % n, standin_ctx, rnd, [fyr.proc.pid]) for c in takes[kind]}
                    if "baseline" in shown and "lumiraq" in shown:
                        same_as_baseline.setdefault(kind, []).append(shown["lumiraq"] == shown["baseline"])
                account.set(endpoint=swift.endpoint)
            for c in takes["delete"] if "delete" in cases else []:
                prefix = "del-%s-%d" % (c, rnd)
                load(s3, prefix, args.objects)
                cmd = command(c, "delete", prefix, ctx)
                r = measure(cmd, ctx, args.timeout, swift.sessions, out_file)
                left = len(s3.list_keys(BUCKET, BASE + prefix + "/"))
                r["ok"] = left == 0
                results[(c, "delete")].append(r)
                print("   round %d %-8s delete rc %d %6.2f s %7.1f MiB, %d left" % (
                    rnd + 1, c, r["rc"], r["wall"], r["maxrss_kib"] / 1024, left), flush=True)
            for c in takes["move"] if "move" in cases else []:
                prefix = "mv-%s-%d" % (c, rnd)
                load(s3, prefix, args.move_objects)
                cmd = command(c, "move", prefix, ctx)
                r = measure(cmd, ctx, args.timeout, swift.sessions, out_file)
                left = len(s3.list_keys(BUCKET, BASE + prefix + "/"))
                # Objects only: lumiraq also writes the destination's folder object.
                arrived = sum(1 for k in s3.list_keys(BUCKET, BASE + prefix + "-moved/") if not k.endswith("/"))
                r["ok"] = left == 0 and arrived == args.move_objects
                results[(c, "move")].append(r)
                print("   round %d %-8s move   rc %d %6.2f s %7.1f MiB, %d left, %d arrived" % (
                    rnd + 1, c, r["rc"], r["wall"], r["maxrss_kib"] / 1024, left, arrived), flush=True)
        with open("/proc/loadavg") as f:
            load_avg = f.read().split()[:3]
        table = {"objects": args.objects, "move_objects": args.move_objects, "standin_objects": standin_sizes,
                 "runs": args.runs, "load": load_avg, "nproc": os.cpu_count(),
                 "lumiraq_commit": transfer_lumiraq.commit(builds["lumiraq"].tree),
                 "baseline_commit": transfer_lumiraq.commit(builds["baseline"].tree) if "baseline" in builds else None,
                 "lumiraq_empty_ls_mib": statistics.median(empty) if empty else None,
                 "same_output_as_baseline": same_as_baseline, "cases": {}}
        lines = ["Listing and delete of %d objects, move of %d objects on Swift (S3 API, %d workers per server), "
                 "listings of %s keys on the storage stand-in; medians of %d runs; load average at the end %s on %d "
                 "cores; lumiraq %s%s" % (
                     args.objects, args.move_objects, args.workers, ", ".join("{:,}".format(n) for n in standin_sizes)
                     or "no", args.runs, " ".join(load_avg), os.cpu_count(), table["lumiraq_commit"] or "?",
                     ", baseline %s" % (table["baseline_commit"] or "?") if "baseline" in builds else ""),
                 "", "| client | case | wall s (min-max) | keys/s (min-max) | µs/key | CPU s | peak MiB (max) |",
                 "|---|---|---|---|---|---|---|"]
        for (c, k), runs in results.items():
            s = summary(runs, sizes[k])
            table["cases"]["%s %s" % (c, k)] = {"summary": s, "runs": runs}
            if s is None:
                lines.append("| %s | %s | failed | | | | |" % (c, k))
                continue
            lines.append("| %s | %s | %.2f (%.2f-%.2f) | %.0f (%.0f-%.0f) | %.1f | %.2f | %.1f (%.1f) |" % (
                c, k, s["wall"], s["wall_min"], s["wall_max"], s["keys_s"], s["keys_s_min"], s["keys_s_max"],
                s["wall"] / sizes[k] * 1e6, s["cpu"], s["mem_mib"], s["mem_max"]))
        ls = table["cases"].get("lumiraq list", {}).get("summary")
        if ls and empty:
            per = (ls["mem_mib"] - statistics.median(empty)) / (args.objects / 1000)
            table["lumiraq_ls_mib_per_1000"] = per
            lines += ["", "lumiraq ls: %.2f MiB per 1,000 keys above an empty listing (%.1f MiB)" % (
                per, statistics.median(empty))]
        if len(standin_sizes) >= 2:
            small, big = min(standin_sizes), max(standin_sizes)
            for c in ("lumiraq", "baseline"):
                a = table["cases"].get("%s standin-%d" % (c, small), {}).get("summary")
                b = table["cases"].get("%s standin-%d" % (c, big), {}).get("summary")
                if not a or not b:
                    continue
                ratio = (b["wall"] / big) / (a["wall"] / small)
                lines.append("%s ls on the stand-in: peak %.1f MiB at %s keys (%.1f at %s); time per key at %s %.2f "
                             "times that at %s" % (c, b["mem_mib"], "{:,}".format(big), a["mem_mib"],
                                                   "{:,}".format(small), "{:,}".format(big), ratio, "{:,}".format(small)))
                if c == "lumiraq":
                    table["targets"] = {"peak_mib_at_%d" % big: b["mem_mib"], "peak_met": b["mem_max"] <= 32,
                                        "time_per_key_ratio": ratio, "time_met": ratio <= 1.0}
                    lines.append("targets: peak at most 32 MiB (worst run %.1f): %s; time per key no worse: %s" % (
                        b["mem_max"], "met" if b["mem_max"] <= 32 else "MISSED", "met" if ratio <= 1.0 else "MISSED"))
        for kind, same in same_as_baseline.items():
            lines.append("%s: lumiraq's output byte for byte the baseline's in %d of %d rounds" % (
                kind, sum(same), len(same)))
        text = "\n".join(lines) + "\n"
        print("\n" + text)
        stamp = time.strftime("%Y%m%d-%H%M%S")
        with open(os.path.join(args.out, "listing-%s.md" % stamp), "w") as f:
            f.write(text)
        with open(os.path.join(args.out, "listing-%s.json" % stamp), "w") as f:
            json.dump(table, f, indent=1, default=str)
    finally:
        for s in reversed(servers):
            s.stop()


if __name__ == "__main__":
    main()
