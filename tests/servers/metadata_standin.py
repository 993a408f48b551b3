#!/usr/bin/env python3
"""Stand-in of the instance metadata service for tests (Python standard library only).

Start:
    python3 metadata_standin.py --port 0 --ready-file F

Listens on 127.0.0.1 and writes its port to F. "GET /openstack/latest/securitykey" answers
temporary credentials:

    {"credential": {"access": "...", "secret": "...", "securitytoken": "...",
                    "expires_at": "2024-03-05T15:03:09.000000Z"}}

The admin API under "/_admin/" (never counted) sets switches; see tests/servers/README.md.
"""

import argparse
import http.server
import json
import sys
import threading
import time
import urllib.parse

from standin_util import serve, typed

KEY_PATH = "/openstack/latest/securitykey"
# Where the redirect switch points: a path that also answers credentials, so a client that
# follows redirects is caught by the counter rather than by a failure.
REDIRECTED_PATH = "/openstack/latest/securitykey-moved"

DEFAULTS = {
    "access": "tmp-ak",
    "secret": "tmp-sk",
    "securitytoken": "tmp-token",
    "expires_at": "",        # RFC 3339; empty: now + expires_in
    "expires_in": 3600,
    "fail": 0,               # the next n credential requests fail
    "fail_mode": "status",   # status (fail_status and a text body) | close (no reply)
    "fail_status": 500,
    "omit": "",              # comma-separated members of "credential" to leave out
    "bad_json": False,       # answer a body that is not JSON
    "nesting": 0,            # > 0: "credential" is that many lists inside one another
    "stall": 0.0,            # seconds to wait before every reply
    "redirect": False,       # answer 302 with Location to REDIRECTED_PATH
}


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.release = threading.Event()
        self.reset()

    def reset(self):
        with self.lock:
            self.config = dict(DEFAULTS)
            self.count = 0
            self.log = []
            self.release.set()
            self.release = threading.Event()


def expiry_text(cfg):
    if cfg["expires_at"]:
        return cfg["expires_at"]
    return time.strftime("%Y-%m-%dT%H:%M:%S.000000Z", time.gmtime(time.time() + float(cfg["expires_in"])))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def reply(self, status, body, headers=()):
        data = body if isinstance(body, bytes) else body.encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        self.do_GET()

    def do_GET(self):
        state = self.server.state
        path, _, query = self.path.partition("?")
        if path.startswith("/_admin/"):
            return self.admin(state, path[len("/_admin/"):], query)
        with state.lock:
            state.log.append("%s %s" % (self.command, self.path))
            if path not in (KEY_PATH, REDIRECTED_PATH):
                cfg = None
            else:
                state.count += 1
                cfg = dict(state.config)
                failing = state.config["fail"] > 0
                if failing:
                    state.config["fail"] -= 1
                release = state.release
        if cfg is None:
            return self.reply(404, "not found")
        if cfg["stall"]:
            release.wait(float(cfg["stall"]))
        if failing:
            if cfg["fail_mode"] == "close":
                self.close_connection = True
                return
            return self.reply(int(cfg["fail_status"]), "injected failure", [("Content-Type", "text/plain")])
        if cfg["redirect"] and path == KEY_PATH:
            return self.reply(302, "", [("Location", REDIRECTED_PATH)])
        if cfg["bad_json"]:
            return self.reply(200, '{"credential": {"access": ', [("Content-Type", "application/json")])
        if cfg["nesting"]:
            deep = "[" * int(cfg["nesting"]) + "]" * int(cfg["nesting"])
            return self.reply(200, '{"credential": %s}' % deep, [("Content-Type", "application/json")])
        cred = {"access": cfg["access"], "secret": cfg["secret"], "securitytoken": cfg["securitytoken"],
                "expires_at": expiry_text(cfg)}
        for name in filter(None, (n.strip() for n in str(cfg["omit"]).split(","))):
            cred.pop(name, None)
        body = {"credential": cred} if "credential" not in str(cfg["omit"]).split(",") else {}
        return self.reply(200, json.dumps(body), [("Content-Type", "application/json")])

    def admin(self, state, name, query):
        args = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        if name == "config":
            with state.lock:
                for k, v in args.items():
                    if k not in DEFAULTS:
                        return self.reply(400, "unknown switch " + k)
                    state.config[k] = v if k in ("access", "secret", "securitytoken", "expires_at", "omit") else typed(v)
                return self.reply(200, json.dumps(state.config), [("Content-Type", "application/json")])
        if name == "reset":
            state.reset()
            return self.reply(200, "{}")
        if name == "count":
            with state.lock:
                return self.reply(200, str(state.count))
        if name == "log":
            with state.lock:
                return self.reply(200, "".join(line + "\n" for line in state.log))
        return self.reply(404, "no such admin endpoint")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--ready-file", required=True)
    a = ap.parse_args()
    srv = Server(("127.0.0.1", a.port), Handler)
    srv.state = State()
    serve(srv, a.ready_file)


if __name__ == "__main__":
    sys.exit(main())
