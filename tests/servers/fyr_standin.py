#!/usr/bin/env python3
"""Stand-in of the fyr storage service for tests (Python standard library only).

Start:
    python3 fyr_standin.py --port 0 --ready-file F [--ak K --sk S [--token T]]
                           [--tls-cert C --tls-key K]

It listens on 127.0.0.1 only. Once listening it writes the main port on the first line of F
and the port of the redirect recorder (a second, plain-HTTP listener that serves the same
store without checking signatures and logs what reached it) on the second line.

What it plays: path-style S3 requests (buckets, objects with user metadata, ranges, HEAD,
DeleteObjects with Content-MD5, ListObjects v1, multipart upload and part copy, CopyObject),
the service's own replies ("?quota", "?location" with the CreateBucketConfiguration root, the
"x-fyr-" bucket headers, "x-fyr-request-id" on every reply) and file-system buckets (folders
as keys ending in "/", a "mode" header, POST "?rename&name=", implicit parent folders, no
deletion of a folder that still holds something).

Signatures: with --ak/--sk every S3 request must carry a valid V2 signature (Authorization
header, or the pre-signed Expires form, or the Policy form on GET and HEAD); with --token
the security token must match too. Without --ak nothing is checked. The canonical resource
is built from the raw request path, so the key's escaping on the wire is what is signed.

The admin API lives under "/_fyr_admin/" on both ports (no bucket name can hold "_"; the
recorder's port is plain HTTP even when the main one speaks TLS), is never signed, logged or
faulted, and takes parameters as a query string or a JSON object
body. See tests/servers/README.md for every endpoint and switch.

This file holds the command line, the two listeners and the request handler; the service's
parts live in fyr_standin_*.py beside it (the README says which holds what).
"""

import argparse
import contextlib
import http.server
import socket
import ssl
import sys
import threading

from fyr_standin_control import add_log, log_entry, serve_admin
from fyr_standin_faults import (DROP, lost_after, match_fault, omitted_header, read_request_body, reply_after,
                                reply_instead, transform_reply, write_body)
from fyr_standin_ops import route
from fyr_standin_signing import verify_auth
from fyr_standin_store import State
from fyr_standin_wire import ADMIN, Request, S3Error, error_reply
from standin_util import serve


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fyr-standin"
    # Headers and body go out in separate writes: without this a reply's body waits for the
    # client's delayed acknowledgement of its headers (tens of milliseconds per request).
    disable_nagle_algorithm = True

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.dispatch()

    do_PUT = do_POST = do_DELETE = do_HEAD = do_OPTIONS = do_GET

    # -- body reading -------------------------------------------------------------------------

    def read_body(self, fault=None):
        te = (self.headers.get("Transfer-Encoding") or "").lower()
        if "chunked" in te:
            chunks = []
            while True:
                line = self.rfile.readline(65537)
                if not line:
                    raise ConnectionError("connection closed inside a chunked body")
                size = int(line.split(b";", 1)[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks), True
                chunks.append(self.read_exact(size))
                self.rfile.readline(3)
        length = int(self.headers.get("Content-Length") or 0)
        slowly = read_request_body(self.rfile, length, fault)
        return (slowly if slowly is not None else self.read_exact(length)), False

    def read_exact(self, n):
        parts, left = [], n
        while left > 0:
            got = self.rfile.read(min(left, 1 << 20))
            if not got:
                raise ConnectionError("connection closed inside the body")
            parts.append(got)
            left -= len(got)
        return b"".join(parts)

    # -- dispatch -------------------------------------------------------------------------------

    def dispatch(self):
        state = self.server.state
        is_admin = self.path.startswith(ADMIN)
        # An S3 request is in flight from its headers until its reply is written or abandoned,
        # so a reader of the log can wait for the replies still on their way.
        with contextlib.nullcontext() if is_admin else state.in_flight():
            # The rules are matched on the request line and headers before the body is read,
            # so that a rule can decide how the body is read.
            fault = None
            if not is_admin and self.server.listener == "main":
                head = Request(self, b"")
                fault = match_fault(state, head.method, head.raw_path, head.raw_query, head.hmap)
            try:
                body, chunked = self.read_body(fault)
            except (ConnectionError, ValueError, OSError):
                self.close_connection = True
                return
            if is_admin:
                return self.admin(body)
            self.serve_s3(state, body, chunked, fault)

    def serve_s3(self, state, body, chunked, fault):
        req = Request(self, body)
        entry = log_entry(self.server.listener, req, chunked)
        if fault:
            entry["fault"] = fault["action"]
        add_log(state, entry)
        try:
            reply = lost_after(reply_after(self.produce(state, req, fault, chunked), req, fault), fault)
        except S3Error as e:
            reply = error_reply(e, req)
        except Exception as e:  # a fault in the stand-in itself must still answer
            reply = error_reply(S3Error(500, "InternalError", "stand-in failure: %r" % e), req)
        entry["status"] = reply.status
        if reply is DROP:
            self.close_connection = True
            return
        self.send(transform_reply(reply, req, fault), req, fault)

    def produce(self, state, req, fault, chunked):
        instead = reply_instead(state, req, fault, self.server.peer_port)
        if instead is not None:
            return instead
        if chunked and req.method == "PUT" and state.config.get("refuse_chunked"):
            raise S3Error(411, "MissingContentLength", "You must provide the Content-Length HTTP header.")
        if self.server.listener == "main":
            verify_auth(state, req)
        return route(state, req, fault)

    def send(self, reply, req, fault):
        self.send_response(reply.status)
        omit = omitted_header(fault)
        headers = reply.headers + [("x-fyr-request-id", req.request_id), ("x-amz-request-id", req.request_id),
                                   ("x-amz-id-2", "standin-" + req.request_id[:8])]
        for name, value in headers:
            if name.lower() != omit:
                self.send_header(name, value)
        length = reply.head_length if reply.head_length is not None else len(reply.body)
        if reply.status not in (204, 304) or reply.head_length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        try:
            body = b"" if req.method == "HEAD" else reply.body
            if not write_body(self.wfile, body, fault):
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError, socket.timeout, ssl.SSLError):
            self.close_connection = True

    # -- admin ------------------------------------------------------------------------------------

    def admin(self, body):
        ports = {"port": self.server.server_address[1], "redirect_port": self.server.peer_port}
        status, data, headers = serve_admin(self.server.state, ports, self.command, self.path,
                                            self.headers.get("Content-Type", ""), body)
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, state, listener, port=0, tls=None):
        super().__init__(("127.0.0.1", port), Handler)
        self.state, self.listener, self.tls, self.peer_port = state, listener, tls, 0

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so a slow client
        # cannot hold up the accepting thread.
        if self.tls is not None:
            request = self.tls.wrap_socket(request, server_side=True)
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--ready-file", required=True)
    ap.add_argument("--ak")
    ap.add_argument("--sk")
    ap.add_argument("--token", default="")
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    a = ap.parse_args()
    creds = {a.ak: {"sk": a.sk or "", "token": a.token}} if a.ak else {}
    state = State(creds)
    tls = None
    if a.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(a.tls_cert, a.tls_key)
    main_srv = Server(state, "main", a.port, tls)
    recorder = Server(state, "redirect")
    main_srv.peer_port = recorder.server_address[1]
    recorder.peer_port = recorder.server_address[1]
    threading.Thread(target=recorder.serve_forever, daemon=True).start()
    serve(main_srv, a.ready_file, recorder.server_address[1])


if __name__ == "__main__":
    sys.exit(main())
