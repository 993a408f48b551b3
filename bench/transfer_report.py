"""Figures of the transfer benchmark: per case the median and spread, the console table, the
machine's description and the chart."""
import os
import platform
import statistics
import subprocess
import time

from transfer_clients import NOTES

MIB = 1 << 20
GIB = 1 << 30
LIMIT_MIBS = 100.0  # the rate every lumiraq transfer is held to ("rateLimitThreshold")
SERVER_BOUND = 0.9  # a server process this busy (share of one core) may be what limits the case
FLOOR = "curl"  # the client whose CPU per GiB every other one is divided by, case by case
CHART_MISSING = "python3-matplotlib is not installed"


def summarise(case, ctx, runs, note):
    """The figures of one case from its runs (median, min, max); `note` when it did not run."""
    size = ctx["big_size"] if case.kind == "file" else ctx["folder_size"]
    row = {"client": case.client, "case": case.name, "server": case.server, "kind": case.kind, "runs": len(runs),
           "note": note, "bytes": size}
    if not runs:
        return row
    walls = [r["wall"] for r in runs]
    rates = [size / MIB / w for w in walls]
    cpu = [(r["user"] + r["sys"]) / (size / GIB) for r in runs]
    row.update({
        "wall_s": statistics.median(walls), "wall_min": min(walls), "wall_max": max(walls),
        "mibs": statistics.median(rates), "mibs_min": min(rates), "mibs_max": max(rates),
        "ratio_100": statistics.median(rates) / LIMIT_MIBS,
        "cpu_s_per_gib": statistics.median(cpu),
        "maxrss_mib": max(r["maxrss_kib"] for r in runs) / 1024.0,
        "server_cores": statistics.median(r["server_cpu"] / r["wall"] for r in runs),
        "server_peak": max(r["server_peak"] for r in runs),
    })
    if case.kind == "folder":
        row["objects_s"] = statistics.median(ctx["files"] / w for w in walls)
    # The transfer alone, as the program reports it (lumiraq builds only): next to the whole command's
    # figure, it shows what start-up, the requests around the data and the exit cost.
    own = [r["transfer_s"] for r in runs if r.get("transfer_s")]
    if len(own) == len(runs):
        row["xfer_mibs"] = statistics.median(size / MIB / t for t in own)
        row["xfer_ratio_100"] = row["xfer_mibs"] / LIMIT_MIBS
    row["server_bound"] = row["server_peak"] >= SERVER_BOUND
    if not note and case.client in NOTES and (case.client != "aws" or case.direction == "upload"):
        row["note"] = NOTES[case.client]
    if case.kind == "folder":
        row["files"] = ctx["files"]
        if ctx["folder_name"] != "folder":
            row["note"] = ("%s; " % row["note"] if row["note"] else "") + "the first %d files" % ctx["files"]
    return row


def relate_to_floor(rows):
    """Adds to every measured row its CPU per GiB divided by curl's in the same case ("cpu_vs_floor"):
    curl moves the large file with one receive and one write per buffer (or one read and one send),
    which is what any client must pay."""
    floor = {(r["case"], r["server"]): r["cpu_s_per_gib"] for r in rows
             if r["client"] == FLOOR and "cpu_s_per_gib" in r}
    for r in rows:
        f = floor.get((r["case"], r["server"]))
        if f and "cpu_s_per_gib" in r:
            r["cpu_vs_floor"] = r["cpu_s_per_gib"] / f


def machine(args, started):
    """Where and when the figures came from."""
    cpu = ""
    try:
        with open("/proc/cpuinfo") as f:
            cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    except OSError:
        pass
    load = os.getloadavg()
    commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip()
    return {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(started)), "host": platform.node(),
            "cpu": cpu, "cores": os.cpu_count(), "load_at_start": [round(x, 1) for x in load],
            "kernel": platform.release(), "commit": commit, "runs_asked": args.runs, "swift_workers": args.workers,
            "file_mib": args.size, "files": args.files, "file_kib": args.file_kib,
            "single_stream_files": args.single_files}


def _spread(row, key):
    return "%.0f-%.0f" % (row[key + "_min"], row[key + "_max"])


def print_table(rows, meta):
    print("\n== Results (%s, %s, %d cores, load %s at start; median of n runs, spread min-max)"
          % (meta["date"], meta["cpu"], meta["cores"], "/".join(str(x) for x in meta["load_at_start"])))
    if meta.get("swift_data"):
        print("Swift: %d workers per server, data in %s" % (meta["swift_workers"], meta["swift_data"]))
    if meta.get("baseline"):
        print("lumiraq: commit %s; baseline: %s, commit %s" % (meta.get("lumiraq_commit") or "?", meta["baseline"],
                                                              meta.get("baseline_commit") or "?"))
    head = "%-8s %-16s %-6s %2s %8s %13s %6s %6s %8s %6s %8s %7s %7s  %s" % (
        "client", "case", "server", "n", "wall s", "MiB/s (spr.)", "/100", "xfer", "CPU s/G", "/curl", "RSS MiB",
        "obj/s", "srv cpu", "note")
    print(head)
    print("-" * len(head))
    for r in rows:
        if "wall_s" not in r:
            print("%-8s %-16s %-6s %s" % (r["client"], r["case"], r["server"], r["note"]))
            continue
        srv = "%.1f%s" % (r["server_cores"], "!" if r["server_bound"] else "")
        xfer = "%.3f" % r["xfer_ratio_100"] if "xfer_ratio_100" in r else "-"
        floor = "%.2f" % r["cpu_vs_floor"] if "cpu_vs_floor" in r else "-"
        print("%-8s %-16s %-6s %2d %8.2f %5.0f %-7s %6.3f %6s %8.2f %6s %8.0f %7s %7s  %s" % (
            r["client"], r["case"], r["server"], r["runs"], r["wall_s"], r["mibs"], "(" + _spread(r, "mibs") + ")",
            r["ratio_100"], xfer, r["cpu_s_per_gib"], floor, r["maxrss_mib"],
            "%.0f" % r["objects_s"] if "objects_s" in r else "-", srv, r["note"]))
    bound = [r for r in rows if r.get("server_bound")]
    print("\nsrv cpu: the server's CPU in cores during the case (median); \"!\": one server process was busy")
    print("over %.0f %% of a core, so the server may be what limited that case." % (SERVER_BOUND * 100))
    if bound:
        print("server-bound cases: " + ", ".join("%s %s" % (r["client"], r["case"]) for r in bound))
    else:
        print("No case was server-bound.")
    print("/100: the ratio to 100 MiB/s, the rate every lumiraq transfer is held to by configuration, of the whole")
    print("command (start-up to exit, as a user times it); xfer: the same ratio of the transfer alone, as lumiraq")
    print("reports its cost (a file's item cost, a folder task's End record). rclone and curl are held to the same")
    print("rate (--bwlimit, --limit-rate). /curl: CPU s/G divided by curl's in the same case.")
    floors = [r for r in rows if r["client"] == FLOOR and r["kind"] == "file" and "cpu_s_per_gib" in r]
    if floors:
        print("\nCPU per GiB against the floor, curl through a pre-signed URL (curl -o / curl -T, one stream,")
        print("--limit-rate %s), median of the runs (user + system of the client process):" % "100M")
        for f in floors:
            others = ["%s %.2f (%.2fx, /100 %.3f)"
                      % (r["client"], r["cpu_s_per_gib"], r["cpu_vs_floor"], r["ratio_100"]) for r in rows if r["case"] == f["case"] and r["server"] == f["server"]
                      and r["client"] != FLOOR and "cpu_vs_floor" in r]
            print("  %-15s %-6s curl %.2f s/GiB; %s" % (f["case"], f["server"], f["cpu_s_per_gib"], "; ".join(others)))
    if meta.get("load_at_end"):
        print("load average at the end: %s" % "/".join(str(x) for x in meta["load_at_end"]))


def chart(rows, path):
    """Draws MiB/s and CPU s per GiB per client and case into a PNG; False without matplotlib."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return False
    done = [r for r in rows if "wall_s" in r]
    cases = list(dict.fromkeys(r["case"] for r in rows))
    clients = list(dict.fromkeys(r["client"] for r in rows))
    fig, axes = plt.subplots(2, 1, figsize=(11, 8))
    width = 0.8 / max(1, len(clients))
    for ax, key, title in ((axes[0], "mibs", "MiB/s (median; bars min-max)"),
                           (axes[1], "cpu_s_per_gib", "client CPU seconds per GiB (user + system)")):
        for i, c in enumerate(clients):
            xs, ys, lo, hi = [], [], [], []
            for j, case in enumerate(cases):
                r = next((r for r in done if r["client"] == c and r["case"] == case), None)
                if r is None:
                    continue
                xs.append(j + i * width)
                ys.append(r[key])
                if key == "mibs":
                    lo.append(r[key] - r["mibs_min"])
                    hi.append(r["mibs_max"] - r[key])
            err = [lo, hi] if key == "mibs" and xs else None
            ax.bar(xs, ys, width, label=c, yerr=err, capsize=2)
        if key == "mibs":
            ax.axhline(100, color="grey", linestyle="--", linewidth=1)
        ax.set_xticks([j + 0.4 - width / 2 for j in range(len(cases))])
        ax.set_xticklabels(cases)
        ax.set_title(title)
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=90)
    return True
