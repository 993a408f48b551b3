#!/usr/bin/env python3
"""Stand-in of the account service for tests (Python standard library only).

Start:
    python3 account_standin.py --port 0 --ready-file F [options]

It listens on 127.0.0.1 only and, once listening, writes its port on the first line of F. A
port another program holds ends it at once with status 1 and a line naming the port.
Both variants of the service answer on the same port:

    public                                   enterprise
    POST /app/api/auth/util/login            POST /app/v1/auth/login?from=util
         form phone, password, type=password      form username, password
    POST /app/api/auth/logout                POST /app/v1/auth/logout?from=util
    GET  /app/api/storage/sts/token/user     GET  /app/v1/app/storage/sts/token/user
    GET  /app/api/storage/sts/token/public   GET  /app/v1/app/storage/sts/token/public
                                             GET  /app/v1/app/storage/sts/token/ent
    success "status" 0                       success "status" 200

Every reply is the JSON envelope {"status": N, "msg": TEXT, "data": VALUE}. A log-in with the
configured user name and password answers {"user": {...}, "token": TOKEN} and makes TOKEN
valid; every other request must carry "Authorization: Bearer TOKEN" with a valid token, else
the answer is HTTP 401 with an envelope whose status is 401. The configured token is valid
from the start (as after an earlier log-in); a log-out makes the presented token invalid.
A wrong user name or password gets the variant's failure status (public 1, enterprise 400)
and the message "wrong username or password". The temporary-access replies carry the
configured keys, endpoint, bucket, expiration and the base path of the space asked for.

Settings (start option "--set NAME=VALUE", repeatable, or the admin endpoint; values that look
like integers, true, false or null are read as such):
    username, password        the account that may log in ("alice", "secret")
    token                     the token a log-in hands out ("account-token-1")
    access_key, secret_key, sts_token, endpoint, bucket
                              what the temporary-access replies hand out
    base_path, public_base_path, ent_public_base_path
                              the base path of the own space, the public and the enterprise
                              public datasets ("u/1001", "public", "ent-public")
    expiration                the "expiration" text (default: one hour after the request)
    bad_expiration            true: "expiration" is not an RFC 3339 date and time
    fail_status, fail_msg     fail_status not null: every envelope has this status and msg
    http_status, http_body    http_status not null: every reply has this HTTP status and body
    redirect                  not empty: every reply is a 302 to this Location
    stall                     seconds to wait before answering (ends early when the client
                              hangs up)
    data_nesting              more than 0: the "data" of every success reply is that many lists
                              inside one another
Named start options set the same values: --username --password --token --access-key
--secret-key --sts-token --endpoint --bucket --base-path --fail-status --fail-msg
--http-status --http-body --bad-expiration --stall.

Admin API on the same port, never logged and never subject to the switches:
    POST /_account_admin/config?NAME=VALUE&...   change settings (a form body works too)
    POST /_account_admin/reset                   start settings and tokens back, log emptied
    GET  /_account_admin/requests                the requests since the last reset, oldest
                                                 first, as blocks of lines "request N",
                                                 "method M", "path P", "query Q",
                                                 "header NAME: VALUE", "form NAME=VALUE",
                                                 "body B", ending in "end" (values after the
                                                 field name are percent-encoded)
"""

import argparse
import datetime
import errno
import http.server
import json
import select
import socket
import sys
import threading
import time
import urllib.parse

from standin_util import serve, typed

ADMIN = "/_account_admin"

DEFAULTS = {
    "username": "alice",
    "password": "secret",
    "token": "account-token-1",
    "access_key": "tmp-ak",
    "secret_key": "tmp-sk",
    "sts_token": "tmp-sts-token",
    "endpoint": "http://127.0.0.1:9000",
    "bucket": "b",
    "base_path": "u/1001",
    "public_base_path": "public",
    "ent_public_base_path": "ent-public",
    "expiration": None,
    "bad_expiration": False,
    "fail_status": None,
    "fail_msg": "service failure",
    "http_status": None,
    "http_body": "Unauthorized",
    "redirect": "",
    "stall": 0,
    "data_nesting": 0,
}

# Per variant: success status, failure status, log-in form, and the routes.
VARIANTS = {
    "public": {
        "ok": 0,
        "bad": 1,
        "login_user_field": "phone",
        "login_extra": {"type": "password"},
        "routes": {
            ("POST", "/app/api/auth/util/login", ""): "login",
            ("POST", "/app/api/auth/logout", ""): "logout",
            ("GET", "/app/api/storage/sts/token/user", ""): "base_path",
            ("GET", "/app/api/storage/sts/token/public", ""): "public_base_path",
        },
    },
    "enterprise": {
        "ok": 200,
        "bad": 400,
        "login_user_field": "username",
        "login_extra": {},
        "routes": {
            ("POST", "/app/v1/auth/login", "from=util"): "login",
            ("POST", "/app/v1/auth/logout", "from=util"): "logout",
            ("GET", "/app/v1/app/storage/sts/token/user", ""): "base_path",
            ("GET", "/app/v1/app/storage/sts/token/public", ""): "public_base_path",
            ("GET", "/app/v1/app/storage/sts/token/ent", ""): "ent_public_base_path",
        },
    },
}


# Settings that are always texts, even when they look like numbers.
TEXTS = {"username", "password", "token", "access_key", "secret_key", "sts_token", "endpoint",
         "bucket", "base_path", "public_base_path", "ent_public_base_path", "fail_msg",
         "http_body", "redirect"}


def convert(name, value):
    return str(value) if name in TEXTS else typed(value)


def quote(text):
    return urllib.parse.quote(text, safe="")


class State:
    def __init__(self, start):
        self.lock = threading.Lock()
        self.start = dict(start)
        self.reset()

    def reset(self):
        with self.lock:
            self.settings = dict(self.start)
            self.tokens = {self.start["token"]}
            self.log = []

    def get(self, name):
        with self.lock:
            return self.settings[name]

    def update(self, values):
        with self.lock:
            for name, value in values.items():
                if name not in self.settings:
                    raise KeyError(name)
            for name, value in values.items():
                self.settings[name] = convert(name, value)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "AccountStandin/1"

    def log_message(self, fmt, *args):  # quiet: the request log is the record
        pass

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    # --- replies -------------------------------------------------------------------------

    def reply(self, status, body, content_type="application/json", headers=()):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def envelope(self, status, msg, data=None, http_status=200):
        self.reply(http_status, json.dumps({"status": status, "msg": msg, "data": data}))

    # --- dispatch ------------------------------------------------------------------------

    def handle_any(self, method):
        state = self.server.state
        parsed = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        if parsed.path.startswith(ADMIN + "/"):
            return self.admin(method, parsed, body)

        form = {}
        if (self.headers.get("Content-Type") or "").startswith("application/x-www-form-urlencoded"):
            form = dict(urllib.parse.parse_qsl(body.decode("utf-8", "replace"), keep_blank_values=True))
        with state.lock:
            state.log.append({
                "method": method, "path": parsed.path, "query": parsed.query,
                "headers": list(self.headers.items()), "form": form,
                "body": body.decode("utf-8", "replace"),
            })

        stall = state.get("stall")
        if stall:
            if not self.wait_or_hangup(float(stall)):
                self.close_connection = True
                return
        if state.get("redirect"):
            return self.reply(302, "", "text/plain", [("Location", state.get("redirect"))])
        if state.get("http_status") is not None:
            return self.reply(int(state.get("http_status")), str(state.get("http_body")), "text/html")

        query = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
        for variant in VARIANTS.values():
            for (m, path, required), action in variant["routes"].items():
                wanted = dict(urllib.parse.parse_qsl(required))
                if m == method and path == parsed.path and wanted.items() <= query.items():
                    return self.serve(variant, action, form)
        self.reply(404, "no such route\n", "text/plain")

    def wait_or_hangup(self, seconds):
        """Sends nothing for `seconds`; False when the client hung up meanwhile."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return True
            readable, _, _ = select.select([self.connection], [], [], min(left, 0.1))
            if readable:
                try:
                    if self.connection.recv(1, socket.MSG_PEEK) == b"":
                        return False
                except OSError:
                    return False

    def authorised(self):
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("Bearer "):
            return False
        with self.server.state.lock:
            return auth[len("Bearer "):] in self.server.state.tokens

    def serve(self, variant, action, form):
        state = self.server.state
        if action != "login" and not self.authorised():
            return self.envelope(401, "invalid token", None, http_status=401)
        if state.get("fail_status") is not None:
            return self.envelope(state.get("fail_status"), state.get("fail_msg"))
        nesting = int(state.get("data_nesting") or 0)
        if nesting > 0:
            deep = "[" * nesting + "]" * nesting
            return self.reply(200, '{"status": %d, "msg": "success", "data": %s}' % (variant["ok"], deep))
        if action == "login":
            return self.login(variant, form)
        if action == "logout":
            auth = self.headers.get("Authorization")[len("Bearer "):]
            with state.lock:
                state.tokens.discard(auth)
            return self.envelope(variant["ok"], "success")
        return self.envelope(variant["ok"], "success", self.oss_info(state.get(action)))

    def login(self, variant, form):
        state = self.server.state
        user_field = variant["login_user_field"]
        wanted = dict(variant["login_extra"])
        wanted[user_field] = state.get("username")
        wanted["password"] = state.get("password")
        if (self.headers.get("Content-Type") or "") != "application/x-www-form-urlencoded":
            return self.envelope(variant["bad"], "the log-in form must be application/x-www-form-urlencoded")
        if set(form) != set(wanted):
            return self.envelope(variant["bad"], "log-in form fields must be " + ", ".join(sorted(wanted)))
        if form != wanted:
            return self.envelope(variant["bad"], "wrong username or password")
        token = state.get("token")
        with state.lock:
            state.tokens.add(token)
        name = form[user_field]
        user = {
            "id": 1001, "userId": "u-1001", "username": name, "email": "user@example.invalid",
            "nickname": "nick", "avatar": "", "phone": "13800000000", "wechatNickName": "",
            "inviterId": "",
        }
        return self.envelope(variant["ok"], "success", {"user": user, "token": token})

    def oss_info(self, base_path):
        state = self.server.state
        expiration = state.get("expiration")
        if state.get("bad_expiration"):
            expiration = "tomorrow at noon"
        elif expiration is None:
            expiration = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(hours=1)
                          ).strftime("%Y-%m-%dT%H:%M:%SZ")
        return {
            "basePath": base_path, "accessKeyId": state.get("access_key"),
            "accessKeySecret": state.get("secret_key"), "stsToken": state.get("sts_token"),
            "expiration": expiration, "bucket": state.get("bucket"), "endpoint": state.get("endpoint"),
        }

    # --- admin ---------------------------------------------------------------------------

    def admin(self, method, parsed, body):
        state = self.server.state
        what = parsed.path[len(ADMIN):]
        if method == "POST" and what == "/config":
            values = dict(urllib.parse.parse_qsl(parsed.query, keep_blank_values=True))
            values.update(urllib.parse.parse_qsl(body.decode("utf-8"), keep_blank_values=True))
            try:
                state.update(values)
            except KeyError as e:
                return self.reply(400, "unknown setting %s\n" % e, "text/plain")
            return self.reply(200, "ok\n", "text/plain")
        if method == "POST" and what == "/reset":
            state.reset()
            return self.reply(200, "ok\n", "text/plain")
        if method == "GET" and what == "/requests":
            with state.lock:
                log = list(state.log)
            lines = []
            for n, r in enumerate(log, 1):
                lines.append("request %d" % n)
                lines.append("method " + quote(r["method"]))
                lines.append("path " + quote(r["path"]))
                lines.append("query " + quote(r["query"]))
                for name, value in r["headers"]:
                    lines.append("header " + quote(name + ": " + value))
                for name, value in r["form"].items():
                    lines.append("form " + quote(name) + "=" + quote(value))
                lines.append("body " + quote(r["body"]))
                lines.append("end")
            return self.reply(200, "".join(line + "\n" for line in lines), "text/plain")
        return self.reply(404, "no such admin endpoint\n", "text/plain")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, state, port):
        self.state = state
        super().__init__(("127.0.0.1", port), Handler)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--ready-file", required=True)
    ap.add_argument("--set", action="append", default=[], metavar="NAME=VALUE")
    named = ["username", "password", "token", "access_key", "secret_key", "sts_token", "endpoint",
             "bucket", "base_path", "fail_status", "fail_msg", "http_status", "http_body", "stall"]
    for name in named:
        ap.add_argument("--" + name.replace("_", "-"), dest=name)
    ap.add_argument("--bad-expiration", action="store_true")
    a = ap.parse_args()

    start = dict(DEFAULTS)
    for item in a.set:
        name, sep, value = item.partition("=")
        if not sep or name not in start:
            ap.error("bad --set %s" % item)
        start[name] = convert(name, value)
    for name in named:
        value = getattr(a, name)
        if value is not None:
            start[name] = convert(name, value)
    if a.bad_expiration:
        start["bad_expiration"] = True

    try:
        server = Server(State(start), a.port)
    except OSError as e:
        if e.errno != errno.EADDRINUSE:
            raise
        # A port taken by someone else is the caller's to change: one line, not a traceback.
        sys.exit("account_standin: port %d on 127.0.0.1 is in use: another program holds it "
                 "(end that program or start this one with another --port)" % a.port)
    serve(server, a.ready_file)


if __name__ == "__main__":
    sys.exit(main())
