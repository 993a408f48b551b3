"""The servers the benchmarks start on 127.0.0.1, each stopped by its own process id:
Swift with its S3 API (tests/servers/swift_server.sh), nginx with a configuration of its own,
the account stand-in and the storage stand-in (tests/servers/*.py).
"""
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVERS = os.path.join(ROOT, "tests", "servers")
PY = "/usr/bin/python3"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def port_busy(port):
    s = socket.socket()
    try:
        return s.connect_ex(("127.0.0.1", port)) == 0
    finally:
        s.close()


def _stop(proc):
    """Stops a child started in its own session: TERM to its group, KILL after 5 s."""
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def _wait_ready(path, proc, log, what):
    for _ in range(300):
        if os.path.exists(path) and os.path.getsize(path) > 0:
            with open(path) as f:
                return f.read().split()
        if proc.poll() is not None:
            break
        time.sleep(0.1)
    with open(log) as f:
        sys.stderr.write(f.read()[-2000:])
    raise RuntimeError("the %s did not start" % what)


class Swift:
    """A Swift node in `dir` with `workers` workers per server."""

    def __init__(self, dir, workers):
        self.dir = dir
        env = dict(os.environ, LUMIRAQ_SWIFT_WORKERS=str(workers))
        subprocess.run([os.path.join(SERVERS, "swift_server.sh"), "start", dir], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(dir, "endpoint")) as f:
            self.endpoint = f.read().strip()
        with open(os.path.join(dir, "pids")) as f:
            # memcached is first; the four Swift servers lead their own sessions.
            self.sessions = [int(x) for x in f.read().split()][1:]

    def stop(self):
        subprocess.run([os.path.join(SERVERS, "swift_server.sh"), "stop", self.dir], check=False)


class Nginx:
    """nginx serving the files under `dir`/www as "/bucket/key"; HEAD /bucket answers 200."""

    def __init__(self, dir, bucket):
        self.dir = dir
        self.www = os.path.join(dir, "www")
        os.makedirs(self.www, exist_ok=True)
        for sub in ("tmp", "logs"):
            os.makedirs(os.path.join(dir, sub), exist_ok=True)
        self.port = free_port()
        conf = os.path.join(dir, "nginx.conf")
        temps = "".join("  %s_temp_path %s/tmp/%s;\n" % (t, dir, t)
                        for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        with open(conf, "w") as f:
            f.write("worker_processes 2;\ndaemon off;\npid %s/nginx.pid;\nerror_log %s/logs/error.log;\n"
                    "events { worker_connections 512; }\n"
                    "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 100000;\n%s"
                    "  default_type application/octet-stream;\n"
                    "  server {\n    listen 127.0.0.1:%d;\n    root %s;\n"
                    "    location = /%s { return 200; }\n    location = /%s/ { return 200; }\n  }\n}\n"
                    % (dir, dir, temps, self.port, self.www, bucket, bucket))
        log = os.path.join(dir, "logs", "stdout.log")
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", dir], stdout=open(log, "wb"),
                                     stderr=subprocess.STDOUT, start_new_session=True)
        for _ in range(100):
            if port_busy(self.port):
                break
            if self.proc.poll() is not None:
                raise RuntimeError("nginx did not start: " + open(os.path.join(dir, "logs", "error.log")).read())
            time.sleep(0.05)
        self.endpoint = "http://127.0.0.1:%d" % self.port
        self.sessions = [self.proc.pid]

    def stop(self):
        _stop(self.proc)


class Standin:
    """One of the Python stand-ins of tests/servers, in its own session."""

    def __init__(self, dir, name, args, what):
        ready = os.path.join(dir, name + ".ready")
        log = os.path.join(dir, name + ".log")
        self.proc = subprocess.Popen([PY, os.path.join(SERVERS, name + ".py"), "--ready-file", ready] + args,
                                     stdout=open(log, "wb"), stderr=subprocess.STDOUT, start_new_session=True)
        self.ports = [int(p) for p in _wait_ready(ready, self.proc, log, what)]
        self.url = "http://127.0.0.1:%d" % self.ports[0]

    def stop(self):
        _stop(self.proc)


class Account(Standin):
    """The account stand-in on the port built into the bench program, handing out `keys`."""

    def __init__(self, dir, port, token, ak, sk, endpoint, bucket, base_path):
        if port_busy(port):
            raise RuntimeError("port %d (the bench build's account address) is taken: set "
                               "LUMIRAQ_BENCH_ACCOUNT_PORT to a free one" % port)
        super().__init__(dir, "account_standin",
                         ["--port", str(port), "--token", token, "--access-key", ak, "--secret-key", sk,
                          "--endpoint", endpoint, "--bucket", bucket, "--base-path", base_path],
                         "account stand-in")

    def set(self, **settings):
        """Changes settings (e.g. endpoint) for the following requests."""
        data = urllib.parse.urlencode(settings).encode()
        urllib.request.urlopen(urllib.request.Request(self.url + "/_account_admin/config", data=data), timeout=10).read()


class Fyr(Standin):
    """The storage stand-in with keys ak/sk and token."""

    def __init__(self, dir, ak, sk, token):
        super().__init__(dir, "fyr_standin", ["--port", "0", "--ak", ak, "--sk", sk, "--token", token],
                         "storage stand-in")

    def admin(self, method, path, query=None, body=None):
        """One admin request; returns the body (JSON decoded when it is JSON)."""
        url = self.url + "/_fyr_admin/" + path + ("?" + urllib.parse.urlencode(query) if query else "")
        req = urllib.request.Request(url, data=body, method=method)
        with urllib.request.urlopen(req, timeout=600) as r:
            data = r.read()
            if r.headers.get("Content-Type", "").startswith("application/json"):
                return json.loads(data)
            return data
