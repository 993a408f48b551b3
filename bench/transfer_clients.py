"""The command lines of every client for every case, with the same concurrency where the
client has such a setting: 8 streams for the large file, 16 transfers for the folder, 16 MiB
parts where the part size can be set (lumiraq picks its own), and the rate lumiraq is held to
where the client can be held to one (rclone --bwlimit, curl --limit-rate; both read "100M" as
100 MiB/s).
"""
import os

from transfer_s3 import http_date, presign_v2, quote_key, sign_v2

# The clients without concurrency, which move the folder one object at a time: their folder
# cases take the first files only (--single-files), so that every case runs three times within
# the time budget; objects/s and MiB/s are rates, so they stay comparable.
SINGLE_STREAM = ("s3cmd", "curl")
FILE_STREAMS = 8
FOLDER_JOBS = 16
PART_MIB = 16
# lumiraq's configuration holds every transfer to 100 MiB/s; the peers that can are held to it too.
RATE_CAP = "100M"

# (name, kind, direction, server)
CASES = [
    ("file-upload", "file", "upload", "swift"),
    ("file-download", "file", "download", "swift"),
    ("nginx-download", "file", "download", "nginx"),
    ("folder-upload", "folder", "upload", "swift"),
    ("folder-download", "folder", "download", "swift"),
]

NOTES = {
    "aws": "awscli 2.9 signs V4 only and is itself the bottleneck on uploads (about 140 % CPU)",
    "s3cmd": "s3cmd has no concurrency setting: one stream, one object at a time",
    "curl": "curl --limit-rate: one stream (the large file through a pre-signed URL), one request at a time",
}


class Case:
    def __init__(self, client, name, kind, direction, server, build):
        self.client, self.name, self.kind, self.direction, self.server = client, name, kind, direction, server
        self._build = build

    def build(self, ctx, dest):
        """{"argv", "env", "target"} of one run, or None when the client has no such mode."""
        return self._build(self, ctx, dest)


def _endpoint(case, ctx):
    return ctx["nginx"] if case.server == "nginx" else ctx["swift"]


def _remote(ctx, case):
    """The key (file) or prefix (folder) of the case, below the bucket (uploads go below the
    run's own prefix ctx["up"])."""
    if case.direction == "upload":
        return ctx["base"] + ctx["up"] + ("big.zip" if case.kind == "file" else ctx["folder_name"] + "/")
    return ctx["base"] + ("src/big.zip" if case.kind == "file" else "src/%s/" % ctx["folder_name"])


def _local_target(case, ctx, dest):
    return os.path.join(dest, "big.zip") if case.kind == "file" else dest


def lumiraq(case, ctx, dest):
    lum = ctx[case.client]
    user = "oss://" + _remote(ctx, case)[len(ctx["base"]):]
    if case.kind == "file":
        pair = [ctx["big"], user] if case.direction == "upload" else [user, _local_target(case, ctx, dest)]
        extra = ["-p=%d" % FILE_STREAMS]
    else:
        pair = [ctx["folder"], user] if case.direction == "upload" else [user, dest]
        extra = ["-r", "-f", "-j=%d" % FOLDER_JOBS]
    return lum.command("cp", *pair, *extra)


def rclone(case, ctx, dest):
    env = {k: v for k, v in os.environ.items() if k != "AWS_CA_BUNDLE"}
    env.update({"RCLONE_CONFIG_B_TYPE": "s3", "RCLONE_CONFIG_B_PROVIDER": "Other",
                "RCLONE_CONFIG_B_ENDPOINT": _endpoint(case, ctx), "RCLONE_CONFIG_B_ACCESS_KEY_ID": ctx["ak"],
                "RCLONE_CONFIG_B_SECRET_ACCESS_KEY": ctx["sk"], "RCLONE_CONFIG_B_V2_AUTH": "true",
                "RCLONE_CONFIG_B_FORCE_PATH_STYLE": "true", "RCLONE_CONFIG": "/dev/null"})
    remote = "b:%s/%s" % (ctx["bucket"], _remote(ctx, case))
    common = ["--s3-no-check-bucket", "-q", "--s3-chunk-size", "%dM" % PART_MIB, "--bwlimit", RATE_CAP]
    if case.server == "nginx":
        common.append("--ignore-checksum")
    if case.kind == "file":
        argv = (["rclone", "copyto", ctx["big"], remote, "--s3-upload-concurrency", str(FILE_STREAMS)]
                if case.direction == "upload" else
                ["rclone", "copyto", remote, _local_target(case, ctx, dest), "--multi-thread-streams",
                 str(FILE_STREAMS), "--multi-thread-cutoff", "64M"])
    else:
        src, dst = (ctx["folder"], remote) if case.direction == "upload" else (remote, dest)
        argv = ["rclone", "copy", src, dst, "--transfers", str(FOLDER_JOBS), "--checkers", str(FOLDER_JOBS)]
    return {"argv": argv + common, "env": env}


def aws(case, ctx, dest):
    conf = os.path.join(ctx["work"], "aws-%s.conf" % case.kind)
    jobs = FILE_STREAMS if case.kind == "file" else FOLDER_JOBS
    with open(conf, "w") as f:
        f.write("[default]\nregion = us-east-1\ns3 =\n  addressing_style = path\n  max_concurrent_requests = %d\n"
                "  multipart_chunksize = %dMB\n  multipart_threshold = %dMB\n" % (jobs, PART_MIB, PART_MIB))
    env = {k: v for k, v in os.environ.items() if k != "AWS_CA_BUNDLE"}
    env.update({"AWS_CONFIG_FILE": conf, "AWS_SHARED_CREDENTIALS_FILE": "/dev/null",
                "AWS_ACCESS_KEY_ID": ctx["ak"], "AWS_SECRET_ACCESS_KEY": ctx["sk"], "AWS_PAGER": ""})
    remote = "s3://%s/%s" % (ctx["bucket"], _remote(ctx, case))
    src, dst = ((ctx["big"] if case.kind == "file" else ctx["folder"]), remote) if case.direction == "upload" \
        else (remote, _local_target(case, ctx, dest))
    argv = ["/usr/bin/aws", "--endpoint-url", _endpoint(case, ctx), "s3", "cp", src, dst, "--only-show-errors"]
    if case.kind == "folder":
        argv.append("--recursive")
    return {"argv": argv, "env": env}


def s3cmd(case, ctx, dest):
    conf = os.path.join(ctx["work"], "s3cmd.conf")
    host = _endpoint(case, ctx)[len("http://"):]
    with open(conf, "w") as f:
        f.write("[default]\naccess_key = %s\nsecret_key = %s\nhost_base = %s\nhost_bucket = %s\nuse_https = False\n"
                "signature_v2 = True\nmultipart_chunk_size_mb = %d\ncheck_ssl_certificate = False\n"
                "progress_meter = False\n" % (ctx["ak"], ctx["sk"], host, host, PART_MIB))
    remote = "s3://%s/%s" % (ctx["bucket"], _remote(ctx, case))
    base = ["s3cmd", "-c", conf, "--no-progress", "-q"]
    if case.kind == "file":
        argv = base + (["put", ctx["big"], remote] if case.direction == "upload"
                       else ["get", remote, _local_target(case, ctx, dest)])
    else:
        argv = base + (["put", "-r", ctx["folder"] + "/", remote] if case.direction == "upload"
                       else ["get", "-r", remote, dest + "/"])
    return {"argv": argv}


def curl(case, ctx, dest):
    """The large file through a pre-signed URL (`curl -o` / `curl -T`), the floor every other
    client's CPU is compared with; the folder from a config file of signed requests over one
    connection."""
    ep = _endpoint(case, ctx)
    cap = ["--limit-rate", RATE_CAP]
    if case.kind == "file":
        resource = "/%s/%s" % (ctx["bucket"], quote_key(_remote(ctx, case)))
        method = "PUT" if case.direction == "upload" else "GET"
        url = presign_v2(ep, ctx["ak"], ctx["sk"], method, resource)
        # -T adds no Content-Type of its own; the empty header makes sure none goes unsigned.
        io = (["-T", ctx["big"], "-H", "Content-Type:"] if case.direction == "upload"
              else ["-o", _local_target(case, ctx, dest)])
        return {"argv": ["curl", "-sS", "--fail"] + cap + io + [url]}
    conf = os.path.join(ctx["work"], "curl.conf")

    def block(key, local):
        path = "/%s/%s" % (ctx["bucket"], quote_key(key))
        date = http_date()
        if case.direction == "upload":
            ctype = "application/octet-stream"
            sig = sign_v2(ctx["sk"], "PUT", path, date, ctype)
            extra = 'upload-file = "%s"\nheader = "Content-Type: %s"\n' % (local, ctype)
        else:
            sig = sign_v2(ctx["sk"], "GET", path, date)
            extra = 'output = "%s"\n' % local
        return ('url = "%s%s"\n%sheader = "Date: %s"\nheader = "Authorization: AWS %s:%s"\nfail\nlimit-rate = "%s"\n'
                % (ep, path, extra, date, ctx["ak"], sig, RATE_CAP))

    names = sorted(os.listdir(ctx["folder"]))
    blocks = [block(_remote(ctx, case) + n, os.path.join(ctx["folder"] if case.direction == "upload" else dest, n))
              for n in names]
    with open(conf, "w") as f:
        f.write("next\n".join(blocks))
    return {"argv": ["curl", "-sS", "-K", conf]}


# "baseline": a second lumiraq build (LUMIRAQ_BENCH_BASELINE) with the same command lines.
BUILDERS = {"lumiraq": lumiraq, "baseline": lumiraq, "rclone": rclone, "aws": aws, "s3cmd": s3cmd, "curl": curl}


def cases(clients, wanted):
    """Every (case, client) pair asked for, case by case so that clients alternate."""
    out = []
    for name, kind, direction, server in CASES:
        if name not in wanted:
            continue
        for c in clients:
            out.append(Case(c, name, kind, direction, server, BUILDERS[c]))
    return out
