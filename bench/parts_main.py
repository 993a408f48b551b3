"""The cost of a part: one object of many small parts uploaded, downloaded and copied by lumiraq
against the storage stand-in, at several part counts (1,000, 5,000 and 10,000 parts of 1 KiB by
default), round by round, medians of the runs. Parts this small leave the network nothing to do,
so the time and CPU are the program's own: what a part costs the program (making it, booking it
and saving its checkpoint). Printed per case and part count: the program's wall time and CPU
(user + system) per part, and the ratio of the largest count's figures to the smallest's, which
should stay at or below 1.25: the work per part does not grow with the part count.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import transfer_lumiraq  # noqa: E402
import transfer_measure  # noqa: E402
import transfer_servers  # noqa: E402

BUCKET = "parts"
BASE = "u/1001/"
AK, SK, STS = "parts-ak", "parts-sk", "parts-sts-token"
CASES = ("upload", "download", "copy")
COPY_MAX_PARALLEL = 10  # cp refuses more parts at once for a copy
TARGET = 1.25  # the largest count's figure per part against the smallest's


def md5_bytes(data):
    return hashlib.md5(data).hexdigest()


def md5_file(path):
    with open(path, "rb") as f:
        return md5_bytes(f.read())


class Stand:
    """The storage stand-in with the bucket, its source objects (one per part count) and the
    admin requests the runs need."""

    def __init__(self, work, account_port):
        self.servers = []
        self.fyr = transfer_servers.Fyr(work, AK, SK, STS)
        self.servers.append(self.fyr)
        account = transfer_servers.Account(work, account_port, transfer_lumiraq.TOKEN, AK, SK, self.fyr.url, BUCKET,
                                           BASE.rstrip("/"))
        account.set(sts_token=STS)
        self.servers.append(account)
        self.fyr.admin("POST", "buckets", {"name": BUCKET})

    def put(self, key, data):
        self.fyr.admin("PUT", "object", {"bucket": BUCKET, "key": BASE + key}, body=data)

    def md5(self, key):
        """The md5 of the stand-in's object, or None when there is none."""
        url = self.fyr.url + "/_fyr_admin/object?" + urllib.parse.urlencode({"bucket": BUCKET, "key": BASE + key})
        try:
            with urllib.request.urlopen(url, timeout=600) as r:
                return md5_bytes(r.read())
        except urllib.error.HTTPError as e:
            if e.code == 404:
                return None
            raise

    def delete(self, key):
        self.fyr.admin("DELETE", "object", {"bucket": BUCKET, "key": BASE + key})

    def clear_log(self):
        # The stand-in logs every request; a run's log is not needed afterwards.
        self.fyr.admin("DELETE", "log")

    def stop(self):
        for s in reversed(self.servers):
            try:
                s.stop()
            except Exception as e:  # noqa: BLE001 - clean-up goes on with the others
                print("stopping a server: %s" % e, file=sys.stderr)


def copy_parallel(case, parallel):
    """The -p of a case: a copy takes at most COPY_MAX_PARALLEL."""
    return min(parallel, COPY_MAX_PARALLEL) if case == "copy" else parallel


def one_run(case, build, stand, sources, parts, work, tag, parallel, timeout):
    """One transfer of the object of `parts` parts by build; its measure (rc, wall, user, sys,
    server_cpu...) with "good" (the target holds the source's bytes)."""
    src_file, src_key, want = sources[parts]
    dest_dir = os.path.join(work, "dest")
    shutil.rmtree(dest_dir, ignore_errors=True)
    os.makedirs(dest_dir)
    build.own(dest_dir)
    shutil.rmtree(build.checkpoint_dir(), ignore_errors=True)
    target_key = "%s/%s/%d.zip" % (case, tag, parts)
    if case == "upload":
        args = ("cp", src_file, "oss://" + target_key)
    elif case == "download":
        args = ("cp", "oss://" + src_key, os.path.join(dest_dir, "%d.zip" % parts))
    else:
        args = ("cp", "oss://" + src_key, "oss://" + target_key)
    plan = build.command(*(args + ("-p=%d" % copy_parallel(case, parallel),)))
    stand.clear_log()
    r = transfer_measure.run(plan["argv"], env=plan["env"], cwd=plan["cwd"], timeout=timeout,
                             sessions=[stand.fyr.proc.pid],
                             stdout_path=os.path.join(work, "client.log"), user=plan["user"])
    if case == "download":
        target = os.path.join(dest_dir, "%d.zip" % parts)
        r["good"] = r["rc"] == 0 and os.path.isfile(target) and md5_file(target) == want
    else:
        r["good"] = r["rc"] == 0 and stand.md5(target_key) == want
        stand.delete(target_key)
    return r


def summarise(runs, parts):
    walls = [r["wall"] for r in runs]
    cpus = [r["user"] + r["sys"] for r in runs]
    return {
        "runs": len(runs), "parts": parts,
        "wall_s": statistics.median(walls), "cpu_s": statistics.median(cpus),
        "wall_ms_per_part": statistics.median(walls) * 1000.0 / parts,
        "cpu_ms_per_part": statistics.median(cpus) * 1000.0 / parts,
        "server_cores": statistics.median(r["server_cpu"] / r["wall"] for r in runs if r["wall"] > 0),
    }


def print_table(rows, meta):
    print("\n== Parts of %d KiB, -p=%d, against the storage stand-in (%s, %s, %d cores, load %s at start, %s at "
          "the end; median of n runs)" % (meta["part_kib"], meta["parallel"], meta["date"], meta["cpu"], meta["cores"],
                                          "/".join(str(x) for x in meta["load_at_start"]),
                                          "/".join(str(x) for x in meta["load_at_end"])))
    if meta.get("baseline"):
        print("lumiraq: commit %s; baseline: %s, commit %s" % (meta["commit"], meta["baseline"],
                                                              meta.get("baseline_commit") or "?"))
    else:
        print("lumiraq: commit %s" % meta["commit"])
    head = "%-9s %-9s %7s %2s %9s %8s %11s %11s %8s" % (
        "case", "build", "parts", "n", "wall s", "CPU s", "ms/part", "CPU ms/part", "srv cpu")
    print(head)
    print("-" * len(head))
    for r in rows:
        if not r.get("runs"):
            print("%-9s %-9s %7d  %s" % (r["case"], r["build"], r["parts"], r.get("note") or "no run"))
            continue
        print("%-9s %-9s %7d %2d %9.2f %8.2f %11.3f %11.3f %8.2f%s" % (
            r["case"], r["build"], r["parts"], r["runs"], r["wall_s"], r["cpu_s"], r["wall_ms_per_part"],
            r["cpu_ms_per_part"], r["server_cores"], ("  " + r["note"]) if r.get("note") else ""))
    print("\nsrv cpu: the stand-in's CPU in cores during the run (median). A copy runs with -p=%d at most."
          % COPY_MAX_PARALLEL)
    print("Per part at the largest count against the smallest (target: at most %.2f):" % TARGET)
    for (case, build), ratio in sorted(meta["ratios"].items()):
        if ratio is None:
            print("  %-9s %-9s  n/a (a count has no run)" % (case, build))
            continue
        verdict = "ok" if max(ratio) <= TARGET else "OVER"
        print("  %-9s %-9s  time x%.2f, CPU x%.2f  %s" % (case, build, ratio[0], ratio[1], verdict))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--runs", type=int, default=3, help="runs per case, count and build")
    ap.add_argument("--parts", default="1000,5000,10000", help="the part counts")
    ap.add_argument("--part-kib", type=int, default=1, help="part size in KiB")
    ap.add_argument("--parallel", type=int, default=16, help="lumiraq -p")
    ap.add_argument("--cases", default=",".join(CASES))
    ap.add_argument("--timeout", type=int, default=1800, help="seconds before one run is stopped")
    ap.add_argument("--budget", type=int, default=0, help="no new round after this many seconds (0: none)")
    ap.add_argument("--out", default=os.path.join(transfer_lumiraq.ROOT, "build", "bench-results"))
    args = ap.parse_args()
    started = time.time()
    load_at_start = [round(x, 1) for x in os.getloadavg()]
    counts = [int(x) for x in args.parts.split(",") if x]
    cases = [c for c in args.cases.split(",") if c]
    for c in cases:
        if c not in CASES:
            sys.exit("parts: unknown case %r (cases: %s)" % (c, ", ".join(CASES)))
    part = args.part_kib * 1024

    work = tempfile.mkdtemp(prefix="lumiraq-bench-parts-")
    os.chmod(work, 0o755)
    os.makedirs(args.out, exist_ok=True)
    stand = None
    try:
        builds, account_port = transfer_lumiraq.builds(work)
        stand = Stand(work, account_port)
        for build in builds.values():
            build.login()
            # Every object of the run is a multipart one, in parts of the given size.
            build.set_config(defaultBigfileThreshold=part, defaultPartSize=part)
        src_dir = os.path.join(work, "src")
        os.makedirs(src_dir)
        os.chmod(src_dir, 0o755)
        sources = {}
        for n in counts:
            data = os.urandom(n * part)
            path = os.path.join(src_dir, "%d.zip" % n)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, 0o644)
            key = "src/%d.zip" % n
            stand.put(key, data)
            sources[n] = (path, key, md5_bytes(data))

        names = list(builds)
        results = {(c, b, n): [] for c in cases for b in names for n in counts}
        notes = {}
        for i in range(args.runs):
            if args.budget and i and time.time() - started > args.budget:
                print("== budget reached after %d rounds" % i, flush=True)
                break
            print("== round %d" % (i + 1), flush=True)
            for n in counts:
                for c in cases:
                    for b in names:
                        if (c, b, n) in notes:
                            continue
                        r = one_run(c, builds[b], stand, sources, n, work, "%s-%d" % (b, i), args.parallel,
                                    args.timeout)
                        if not r["good"]:
                            why = ("timed out" if r["timed_out"] else
                                   "exit %d" % r["rc"] if r["rc"] else "wrong target")
                            notes[(c, b, n)] = "failed (%s)" % why
                            print("   %-8s %-9s %6d parts: %s: %s" % (c, b, n, why, " | ".join(
                                r["tail"].strip().splitlines()[-2:])[:300]), flush=True)
                            continue
                        r.pop("tail")
                        results[(c, b, n)].append(r)
                        print("   %-8s %-9s %6d parts: %7.2f s, CPU %6.2f s, stand-in %.2f cores" % (
                            c, b, n, r["wall"], r["user"] + r["sys"], r["server_cpu"] / max(r["wall"], 1e-9)),
                            flush=True)

        rows, ratios = [], {}
        for c in cases:
            for b in names:
                per = {}
                for n in counts:
                    row = {"case": c, "build": b, "parts": n, "note": notes.get((c, b, n), "")}
                    if results[(c, b, n)]:
                        row.update(summarise(results[(c, b, n)], n))
                        per[n] = row
                    rows.append(row)
                lo, hi = min(counts), max(counts)
                ratios[(c, b)] = None
                if lo in per and hi in per and lo != hi:
                    ratios[(c, b)] = (per[hi]["wall_ms_per_part"] / per[lo]["wall_ms_per_part"],
                                      per[hi]["cpu_ms_per_part"] / per[lo]["cpu_ms_per_part"])
        meta = transfer_lumiraq.run_meta(started, load_at_start, builds)
        meta.update({"part_kib": args.part_kib, "parallel": args.parallel, "runs_asked": args.runs, "ratios": ratios})
        print_table(rows, meta)
        meta["ratios"] = {"%s/%s" % k: v for k, v in ratios.items()}
        transfer_lumiraq.write_results(args.out, "parts", meta, rows)
        print("total %.0f s" % (time.time() - started))
        over = [k for k, v in ratios.items() if k[1] == "lumiraq" and v is not None and max(v) > TARGET]
        return 1 if over or any(k[1] == "lumiraq" for k in notes) else 0
    finally:
        if stand:
            stand.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError, subprocess.CalledProcessError) as e:
        sys.exit("parts: %s" % e)
