"""The fyr stand-in's control side: the request log (entries, text form) and the admin API
under "/_fyr_admin/", which is never signed, logged or faulted."""

import hashlib
import json
import time
import urllib.parse

from fyr_standin_faults import NUMERIC_FAULT_FIELDS, add_rules, clear_rules
from fyr_standin_store import DEFAULT_CONFIG, Bucket, Obj, put_object
from fyr_standin_wire import ADMIN, latin, latin_str, s2b, text_escape
from standin_util import typed

LOG_LIMIT = 200000
LOG_BODY_LIMIT = 65536


def log_entry(listener, req, chunked):
    """A request's log entry as it arrived; the handler adds "fault" and "status"."""
    body = req.body
    entry = {"listener": listener, "method": req.method, "path": req.raw_path,
             "query": req.raw_query, "headers": [[k, v] for k, v in req.headers_list],
             "body_length": len(body), "body_md5": hashlib.md5(body).hexdigest(), "chunked": chunked,
             "time": time.time(), "request_id": req.request_id}
    if len(body) <= LOG_BODY_LIMIT:
        entry["body"] = body.decode("latin-1")
    return entry


def add_log(state, entry):
    with state.lock:
        state.seq += 1
        entry["seq"] = state.seq
        state.log.append(entry)
        if len(state.log) > LOG_LIMIT:
            del state.log[: len(state.log) - LOG_LIMIT]


def log_text(entries):
    """The request log as lines "field value", one block per request ending in "end"."""
    lines = []
    for e in entries:
        lines.append("request %d" % e["seq"])
        for field in ("listener", "method", "path", "query", "status", "body_length", "body_md5", "fault",
                      "request_id"):
            if field in e:
                lines.append("%s %s" % (field, text_escape(str(e[field]))))
        lines.append("chunked %s" % ("true" if e["chunked"] else "false"))
        for k, v in e["headers"]:
            lines.append("header %s: %s" % (text_escape(k), text_escape(v)))
        if "body" in e:
            lines.append("body %s" % text_escape(e["body"]))
        lines.append("end")
    return "\n".join(lines) + ("\n" if lines else "")


def json_reply(status, value):
    return status, json.dumps(value, default=str).encode(), [("Content-Type", "application/json")]


def raw_reply(status, data, headers=()):
    return status, data, list(headers)


def serve_admin(state, ports, method, target, content_type, body):
    """Serves one admin request; target is the path after the host. ports holds "port" and
    "redirect_port" of the listener asked. Gives (status, body, headers)."""
    path, _, query = target[len(ADMIN):].partition("?")
    args = {k: v for k, v in urllib.parse.parse_qsl(query, keep_blank_values=True)}
    if body and content_type.startswith("application/json"):
        try:
            parsed = json.loads(body)
        except ValueError:
            return json_reply(400, {"error": "bad JSON"})
    else:
        parsed = None
    try:
        return admin_route(state, ports, method, path.rstrip("/"), args, parsed, body)
    except (KeyError, ValueError, TypeError) as e:
        return json_reply(400, {"error": repr(e)})


def admin_route(state, ports, m, path, args, parsed, body):
    if path == "/info":
        return json_reply(200, dict(ports))
    if path == "/reset" and m == "POST":
        state.reset()
        return json_reply(200, {})
    if path == "/inflight":
        with state.lock:
            return raw_reply(200, str(state.inflight).encode())
    if path == "/config":
        if m == "POST":
            values = parsed if isinstance(parsed, dict) else {k: typed(v) for k, v in args.items()}
            with state.lock:
                for k, v in values.items():
                    if k == "credentials":
                        state.credentials = {ak: dict(c) for ak, c in v.items()}
                    elif k not in DEFAULT_CONFIG:
                        raise KeyError("unknown switch " + k)
                    else:
                        state.config[k] = v
        with state.lock:
            return json_reply(200, state.config)
    if path == "/faults":
        with state.lock:
            if m == "POST":
                rules = parsed if parsed is not None else {
                    k: typed(v) if k in NUMERIC_FAULT_FIELDS else v for k, v in args.items()}
                add_rules(state, rules)
            elif m == "DELETE":
                clear_rules(state)
            return json_reply(200, state.faults)
    if path == "/log":
        with state.lock:
            if m == "DELETE":
                state.log = []
                return json_reply(200, [])
            entries = [e for e in state.log if args.get("listener") in (None, e["listener"])]
            if args.get("format") == "text":
                return raw_reply(200, log_text(entries).encode("latin-1", "replace"))
            return json_reply(200, entries)
    if path == "/buckets" and m == "POST":
        values = parsed if isinstance(parsed, dict) else {k: typed(v) for k, v in args.items()}
        with state.lock:
            name = values["name"]
            state.buckets[name] = Bucket(name, fs=bool(values.get("fs")), quota=int(values.get("quota", 0)))
        return json_reply(200, {"name": name})
    if path == "/object":
        return admin_object(state, m, args, body)
    if path == "/objects" and m == "POST":
        with state.lock:
            b = state.buckets[args["bucket"]]
            keys = [k for k in (body or b"").decode("utf-8").split("\n") if k]
            for key in keys:
                put_object(state, b, key, Obj(b"", "", {}, folder=b.fs and key.endswith("/")))
        return json_reply(200, {"stored": len(keys)})
    if path == "/objects":
        with state.lock:
            b = state.buckets[args["bucket"]]
            listing = [{"key": k, "size": len(o.data), "etag": o.etag, "content_type": o.content_type,
                        "meta": o.meta, "folder": o.folder} for k, o in sorted(b.objects.items())]
        return json_reply(200, listing)
    if path == "/keys":
        with state.lock:
            keys = sorted(state.buckets[args["bucket"]].objects, key=s2b)
        return raw_reply(200, "".join(text_escape(s2b(k)) + "\n" for k in keys).encode())
    if path == "/versions" and m == "POST":
        # A JSON list of {"key", "version_id", "size", "etag", "storage_class", "delete_marker",
        # "latest", "last_modified" (Unix seconds)}; one key's versions newest first.
        with state.lock:
            b = state.buckets[args["bucket"]]
            for v in parsed or []:
                entry = dict(v)
                entry.setdefault("last_modified", time.time())
                b.versions.append(entry)
            return json_reply(200, {"versions": len(b.versions)})
    if path == "/uploads":
        with state.lock:
            b = state.buckets[args["bucket"]]
            listing = [{"key": u.key, "upload_id": u.id, "parts": sorted(u.parts)} for u in b.uploads.values()]
        if args.get("format") == "count":
            return raw_reply(200, str(len(listing)).encode())
        return json_reply(200, listing)
    return json_reply(404, {"error": "no such admin endpoint"})


def admin_object(state, m, args, body):
    with state.lock:
        b = state.buckets.get(args.get("bucket", ""))
        if b is None:
            return json_reply(404, {"error": "no such bucket"})
        key = args["key"]
        if m == "PUT":
            meta = {k[5:].lower(): latin_str(v) for k, v in args.items() if k.startswith("meta-")}
            o = Obj(body, args.get("content-type", ""), meta, folder=b.fs and key.endswith("/"))
            put_object(state, b, key, o)
            return json_reply(200, {"etag": o.etag})
        if m == "DELETE":
            b.objects.pop(key, None)
            return json_reply(200, {})
        o = b.objects.get(key)
        if o is None:
            return json_reply(404, {"error": "no such key"})
        headers = [("x-standin-etag", o.etag), ("x-standin-content-type", o.content_type),
                   ("x-standin-meta", json.dumps(o.meta)), ("x-standin-folder", "true" if o.folder else "false"),
                   ("x-standin-storage-class", o.storage_class),
                   ("x-standin-meta-text", text_escape("\n".join(
                       text_escape(latin(k)) + " " + text_escape(latin(v)) for k, v in sorted(o.meta.items()))))]
        return raw_reply(200, o.data, headers)
