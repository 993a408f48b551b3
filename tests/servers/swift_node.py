"""Helper of swift_server.sh; runs under Debian's /usr/bin/python3, where python3-swift lives.

    swift_node.py configure DIR WORKERS   picks free ports, writes DIR/etc (swift.conf, the
                                          four server configurations, the three rings) and
                                          prints "PROXY_PORT MEMCACHED_PORT"
    swift_node.py run DIR SERVER          runs one server (object-server, container-server,
                                          account-server, proxy-server) with DIR/etc/SERVER.conf
    swift_node.py probe ENDPOINT          ends with 0 when the proxy's healthcheck answers and a
                                          bucket can be made and removed through the S3 API

Swift reads /etc/swift/swift.conf unless told otherwise; "run" points it at DIR/etc first, so
the node needs nothing outside DIR (and a raised max_file_size stays local to it).

LUMIRAQ_SWIFT_MIN_SEGMENT_SIZE (s3api's smallest part but the last, 5 MiB by default) and
LUMIRAQ_SWIFT_MAX_MANIFEST_SEGMENTS (slo's most segments of one object, Swift's 1,000 by default)
let a benchmark send thousands of tiny parts, as the service takes them.
"""

import getpass
import os
import secrets
import socket
import sys

SERVERS = ("object", "container", "account")

# versioned_writes with allow_object_versioning (and symlink, which it builds on) lets a bucket
# switch versioning on, so that the S3 API serves "?versions"; buckets that never do are not
# changed by it.
PIPELINE = ("catch_errors gatekeeper healthcheck proxy-logging cache listing_formats bulk tempurl s3api "
            "tempauth copy slo dlo versioned_writes symlink proxy-logging proxy-server")

SIMPLE_FILTERS = ("catch_errors", "gatekeeper", "healthcheck", "listing_formats", "bulk", "tempurl", "copy",
                  "slo", "dlo", "symlink")


def free_ports(n):
    """n distinct free loopback ports (held open together, so none repeats)."""
    socks = []
    try:
        for _ in range(n):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            socks.append(s)
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def common(etc, port, workers):
    return ("[DEFAULT]\nbind_ip = 127.0.0.1\nbind_port = %d\nworkers = %d\nuser = %s\nswift_dir = %s\n"
            "log_level = WARNING\n" % (port, workers, getpass.getuser(), etc))


def configure(root, workers):
    etc = os.path.join(root, "etc")
    devices = os.path.join(root, "data")
    os.makedirs(etc, exist_ok=True)
    os.makedirs(os.path.join(devices, "d1"), exist_ok=True)
    try:
        os.setxattr(os.path.join(devices, "d1"), "user.swift.probe", b"1")
    except OSError as e:
        sys.exit("the object server keeps metadata in user xattrs, which %s does not support (%s); "
                 "put the data folder on another file system" % (devices, e))
    ports = dict(zip(SERVERS + ("proxy", "memcached"), free_ports(5)))
    with open(os.path.join(etc, "swift.conf"), "w") as f:
        f.write("[swift-hash]\nswift_hash_path_suffix = %s\nswift_hash_path_prefix = %s\n\n"
                "[storage-policy:0]\nname = Policy-0\ndefault = yes\n\n"
                "[swift-constraints]\nmax_file_size = 21474836480\n" % (secrets.token_hex(8), secrets.token_hex(8)))
    for name in SERVERS:
        with open(os.path.join(etc, name + "-server.conf"), "w") as f:
            f.write(common(etc, ports[name], workers))
            f.write("devices = %s\nmount_check = false\ndisable_fallocate = true\n\n" % devices)
            f.write("[pipeline:main]\npipeline = %s-server\n\n[app:%s-server]\nuse = egg:swift#%s\n\n" % (name, name, name))
            f.write("[%s-replicator]\n\n[%s-updater]\n\n[%s-auditor]\n" % (name, name, name))
    with open(os.path.join(etc, "proxy-server.conf"), "w") as f:
        f.write(common(etc, ports["proxy"], workers))
        f.write("\n[pipeline:main]\npipeline = %s\n\n" % PIPELINE)
        f.write("[app:proxy-server]\nuse = egg:swift#proxy\naccount_autocreate = true\n\n")
        f.write("[filter:tempauth]\nuse = egg:swift#tempauth\nuser_test_tester = testing .admin\n\n")
        f.write("[filter:s3api]\nuse = egg:swift#s3api\nallow_multipart_uploads = true\n"
                "min_segment_size = %d\nmax_upload_part_num = 10000\ns3_acl = false\n\n"
                % int(os.environ.get("LUMIRAQ_SWIFT_MIN_SEGMENT_SIZE") or 5242880))
        f.write("[filter:cache]\nuse = egg:swift#memcache\nmemcache_servers = 127.0.0.1:%d\n\n" % ports["memcached"])
        f.write("[filter:versioned_writes]\nuse = egg:swift#versioned_writes\nallow_object_versioning = true\n\n")
        f.write("[filter:proxy-logging]\nuse = egg:swift#proxy_logging\n\n")
        segments = os.environ.get("LUMIRAQ_SWIFT_MAX_MANIFEST_SEGMENTS")
        for name in SIMPLE_FILTERS:
            f.write("[filter:%s]\nuse = egg:swift#%s\n" % (name, name))
            if name == "slo" and segments:
                f.write("max_manifest_segments = %d\n" % int(segments))
            f.write("\n")
    # One process builds all three rings: much faster than three swift-ring-builder runs.
    from swift.common.ring import RingBuilder
    for name in SERVERS:
        builder = RingBuilder(4, 1, 1)
        builder.add_dev({"id": 0, "region": 1, "zone": 1, "ip": "127.0.0.1", "port": ports[name],
                         "device": "d1", "weight": 100})
        builder.rebalance()
        builder.get_ring().save(os.path.join(etc, name + ".ring.gz"))
    print(ports["proxy"], ports["memcached"])


def loopback_syslog():
    """pyeclib (as Swift imports it) and Swift's loggers (where /dev/log is missing, as in a
    chroot) open a syslog handler at its default address, ("localhost", 514), and fail where that
    name does not resolve, as in a bare root without /etc/hosts: the address becomes 127.0.0.1,
    what localhost names elsewhere."""
    import logging.handlers
    init = logging.handlers.SysLogHandler.__init__
    init.__defaults__ = (("127.0.0.1", logging.handlers.SYSLOG_UDP_PORT),) + init.__defaults__[1:]


def run(root, server):
    etc = os.path.join(root, "etc")
    loopback_syslog()
    from swift.common import constraints, utils
    utils.set_swift_dir(etc)
    constraints.reload_constraints()
    from swift.common import storage_policy
    storage_policy.reload_storage_policies()
    from swift.common.wsgi import run_wsgi
    return run_wsgi(os.path.join(etc, server + ".conf"), server, verbose=True)


def probe(endpoint):
    """0 when the node serves S3 requests end to end: the healthcheck alone answers before the
    account and container servers do."""
    import base64
    import email.utils
    import hashlib
    import hmac
    import urllib.error
    import urllib.request

    def send(method, path):
        date = email.utils.formatdate(usegmt=True)
        signed = "%s\n\n\n%s\n%s" % (method, date, path)
        sig = base64.b64encode(hmac.new(b"testing", signed.encode(), hashlib.sha1).digest()).decode()
        req = urllib.request.Request(endpoint + path, method=method,
                                     headers={"Date": date, "Authorization": "AWS test:tester:" + sig})
        try:
            return urllib.request.urlopen(req, timeout=5).status
        except urllib.error.HTTPError as e:
            return e.code

    try:
        if urllib.request.urlopen(endpoint + "/healthcheck", timeout=2).status != 200:
            return 1
        # 409: a bucket an earlier probe made and could not remove.
        if send("PUT", "/lumiraq-start-probe") not in (200, 409):
            return 1
        return 0 if send("DELETE", "/lumiraq-start-probe") in (204, 404) else 1
    except OSError:
        return 1


def main(argv):
    if len(argv) == 4 and argv[1] == "configure":
        configure(os.path.abspath(argv[2]), int(argv[3]))
        return 0
    if len(argv) == 4 and argv[1] == "run":
        return run(os.path.abspath(argv[2]), argv[3])
    if len(argv) == 3 and argv[1] == "probe":
        return probe(argv[2])
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
