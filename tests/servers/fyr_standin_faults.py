"""Fault rules of the fyr stand-in: adding and clearing them, matching a request against them
and applying the action that fired (before the operation, on the store, or on the way out)."""

import gzip
import hashlib
import re
import time

from fyr_standin_wire import Reply, S3Error, error_reply

NUMERIC_FAULT_FIELDS = {"status", "nth", "times", "bytes", "seconds", "after_bytes", "size", "html", "with_query",
                        "shift", "interval_ms", "key_times"}
FAULT_ACTIONS = {"status", "redirect", "close", "drop_after_headers", "drop_after_bytes", "stall", "error_200",
                 "ignore_range", "truncate_object", "offset_range", "trickle", "gzip", "omit_header", "extra_keys",
                 "delete_result", "status_after", "overwrite_source"}

STATUS_CODES = {
    301: "PermanentRedirect", 302: "Found", 307: "TemporaryRedirect",
    400: "InvalidRequest", 401: "Unauthorized", 403: "AccessDenied", 404: "NoSuchKey",
    405: "MethodNotAllowed", 408: "RequestTimeout", 409: "Conflict", 411: "MissingContentLength",
    412: "PreconditionFailed", 416: "InvalidRange", 500: "InternalError", 501: "NotImplemented",
    503: "ServiceUnavailable",
}

# The reply of a request whose connection closes without an answer; logged with status 0.
DROP = Reply(0)


def action_of(fault):
    return fault["action"] if fault else None


def add_rules(state, rules):
    """Appends one rule or a list of them, in order; ValueError at the first unknown action."""
    with state.lock:
        for rule in rules if isinstance(rules, list) else [rules]:
            if rule.get("action") not in FAULT_ACTIONS:
                raise ValueError("unknown action %r" % rule.get("action"))
            rule = dict(rule)
            if rule["action"] == "delete_result":
                # How often each key was refused; the copies match_fault hands out share it.
                rule["_refused"] = {}
            state.faults.append(rule)


def clear_rules(state):
    """Removes every rule and ends the stalls now running."""
    with state.lock:
        state.faults = []
        state.wake_stalled()


def match_fault(state, method, path, query, headers):
    """The first rule that fires on this request, counted per rule from its installation."""
    with state.lock:
        for rule in state.faults:
            if rule.get("method") and rule["method"].upper() != method:
                continue
            if rule.get("path") and not re.search(rule["path"], path):
                continue
            if rule.get("query") is not None and rule.get("query") != "" and not re.search(rule["query"], query):
                continue
            if rule.get("header") and rule["header"].lower() not in headers:
                continue
            rule["_seen"] = rule.get("_seen", 0) + 1
            first = int(rule.get("nth", 1))
            times = int(rule.get("times", 1))
            if rule["_seen"] < first or (times > 0 and rule["_seen"] >= first + times):
                continue
            rule["hits"] = rule.get("hits", 0) + 1
            # The event that clearing the rules sets, taken now: a clear that comes while the
            # reply is on its way still ends this rule's stall or trickle.
            return dict(rule, _release=state.release)
    return None


def reply_instead(state, req, fault, recorder_port):
    """The reply an action gives in place of the operation, or None when the operation runs.

    A stall before the headers waits here (until its time is up or the rules are cleared), then
    lets the operation run.
    """
    action = action_of(fault)
    if action == "close":
        return DROP
    if action == "stall" and fault.get("after_bytes") is None:
        fault["_release"].wait(float(fault.get("seconds", 5)))
    if action == "status":
        status = int(fault.get("status", 500))
        code = fault.get("code") or STATUS_CODES.get(status, "Error")
        raise_html = bool(fault.get("html"))
        e = S3Error(status, code, fault.get("message") or "injected failure")
        reply = error_reply(e, req, html=raise_html)
        if 300 <= status < 400 and fault.get("location"):
            reply.headers.append(("Location", fault["location"]))
        return reply
    if action == "redirect":
        status = int(fault.get("status", 307))
        headers = []
        target = fault.get("target", "recorder")
        if target == "recorder":
            loc = "http://127.0.0.1:%d%s" % (recorder_port, req.raw_path)
            if fault.get("with_query") and req.raw_query:
                loc += "?" + req.raw_query
            headers.append(("Location", loc))
        elif target and target != "none":
            headers.append(("Location", target))
        return Reply(status, b"", headers)
    if action == "error_200":
        e = S3Error(200, fault.get("code") or "InternalError", fault.get("message") or "injected failure")
        reply = error_reply(e, req, html=bool(fault.get("html")))
        reply.status = 200
        return reply
    return None


def reply_after(reply, req, fault):
    """status_after: the operation has run (a DELETE has deleted), but the client is told it failed."""
    if action_of(fault) != "status_after" or reply is DROP:
        return reply
    status = int(fault.get("status", 500))
    e = S3Error(status, fault.get("code") or STATUS_CODES.get(status, "Error"), fault.get("message") or "injected failure")
    return error_reply(e, req)


def ignores_range(fault):
    return action_of(fault) == "ignore_range"


def range_shift(fault):
    """offset_range: how far a ranged GET's bytes move (None: not this fault; 0: the range's length)."""
    if action_of(fault) != "offset_range":
        return None
    return int(fault.get("shift", 0))


def shifted_span(start, end, size, shift):
    """Another span of the same length inside the object: start moved by shift (the length when 0),
    wrapping around; the same span only when the object has no other."""
    length = end - start + 1
    room = size - length + 1
    if room <= 1:
        return start, end
    moved = (start + (shift or length)) % room
    if moved == start:
        moved = (start + 1) % room
    return moved, moved + length - 1


def extra_listing_keys(fault):
    """extra_keys: the keys a listing names besides those it should."""
    if action_of(fault) != "extra_keys":
        return []
    return [k for k in str(fault.get("keys", "")).split(",") if k]


def extra_listing_prefixes(fault):
    """extra_keys: the common prefixes a listing with a delimiter names besides those it should."""
    if action_of(fault) != "extra_keys":
        return []
    return [p for p in str(fault.get("prefixes", "")).split(",") if p]


def delete_outcome(fault, key):
    """delete_result: "omit" when the reply leaves key out, "fail" when it refuses key, else None
    (the key is deleted). With key_times a key matching "fail" is refused only the first
    key_times times a request of this rule names it; the caller holds the state's lock."""
    if action_of(fault) != "delete_result":
        return None
    if fault.get("omit") and re.search(fault["omit"], key):
        return "omit"
    if not fault.get("fail") or not re.search(fault["fail"], key):
        return None
    limit = int(fault.get("key_times") or 0)
    refused = fault["_refused"]
    if limit > 0 and refused.get(key, 0) >= limit:
        return None
    refused[key] = refused.get(key, 0) + 1
    return "fail"


def transform_reply(reply, req, fault):
    """The reply as the fault changes it on the way out (gzip, omit_header)."""
    action = action_of(fault)
    if action == "gzip" and req.method != "HEAD" and reply.body:
        reply.body = gzip.compress(reply.body)
        reply.headers = [h for h in reply.headers if h[0].lower() != "content-encoding"]
        reply.headers.append(("Content-Encoding", "gzip"))
    return reply


def omitted_header(fault):
    """omit_header: the lower-case name of the header the reply leaves out, or None."""
    if action_of(fault) != "omit_header":
        return None
    return str(fault.get("name", "")).lower()


def truncate_addressed_object(state, b, req, fault):
    """truncate_object: cuts the request's object before the operation sees it."""
    if action_of(fault) != "truncate_object":
        return
    with state.lock:
        o = b.objects.get(req.key)
        if o is not None:
            o.data = o.data[: int(fault.get("size", 0))]
            o.etag = hashlib.md5(o.data).hexdigest()


def overwrite_source(state, bucket, key, fault):
    """overwrite_source: another client rewrites the object (bucket, key) before the request runs:
    with the bytes of `data` (text, Latin-1), or, without it, with as many other bytes (each one
    inverted), under a new ETag and modification time. Nothing happens when the object is absent.
    With `keep_etag` the ETag stays, see below."""
    if bucket is None:
        return
    with state.lock:
        o = bucket.objects.get(key)
        if o is None:
            return
        data = fault.get("data")
        o.data = str(data).encode("latin-1") if data is not None else bytes(b ^ 0xFF for b in o.data)
        o.etag = etag_after_overwrite(o, fault)
        o.last_modified = time.time()


# --- A server that does not test a reader's pin -------------------------------------------------
# overwrite_source with keep_etag=true leaves the overwritten object its old ETag, so a request
# pinned to it ("If-Match") is served the new bytes: a server that does not test the condition
# against what it serves, where only the reply itself (its Content-Range) can tell the change.

def etag_after_overwrite(o, fault):
    """The ETag of the object o that overwrite_source has just rewritten."""
    if fault.get("keep_etag"):
        return o.etag
    return hashlib.md5(o.data).hexdigest()


def write_body(wfile, body, fault):
    """Writes a reply's body as the fault lets it through; False when the connection must close."""
    action = action_of(fault)
    if action == "drop_after_headers":
        wfile.flush()
        return False
    limit = len(body)
    if action == "drop_after_bytes":
        limit = min(limit, int(fault.get("bytes", 0)))
    pos = 0
    if action == "stall" and fault.get("after_bytes") is not None:
        pos = min(int(fault["after_bytes"]), limit)
        wfile.write(body[:pos])
        wfile.flush()
        fault["_release"].wait(float(fault.get("seconds", 5)))
    if action == "trickle":
        # One byte per interval after the first after_bytes; clearing the faults ends the
        # trickle and the rest goes at full speed. The bytes due are counted from the start, so
        # a late wake-up on a busy machine catches up and the rate holds.
        pos = min(int(fault.get("after_bytes", 0)), limit)
        wfile.write(body[:pos])
        wfile.flush()
        interval = float(fault.get("interval_ms", 500)) / 1000.0
        first, started = pos, time.monotonic()
        while pos < limit:
            due = min(limit, first + int((time.monotonic() - started) / interval))
            if due > pos:
                wfile.write(body[pos:due])
                wfile.flush()
                pos = due
            elif fault["_release"].wait(interval):
                break
    while pos < limit:
        end = min(limit, pos + (1 << 16))
        wfile.write(body[pos:end])
        pos = end
    wfile.flush()
    return limit == len(body)


# -- A reply lost after the operation ran, and a request body read slowly ---------------------
# close_after: the operation runs (an upload is completed), then the connection closes with no
# reply, as a reply lost on its way would. slow_read: the request body is taken one byte per
# interval after its first after_bytes bytes, as a peer that reads slowly would; clearing the
# faults, or `seconds` (60) passing, takes the rest at full speed.

FAULT_ACTIONS.update({"close_after", "slow_read"})


def lost_after(reply, fault):
    """close_after: the reply of an operation that has run, lost (DROP) instead of sent."""
    if action_of(fault) != "close_after":
        return reply
    return DROP


def read_request_body(rfile, n, fault):
    """The n bytes of a request body, read slowly when the fault asks; ConnectionError when the
    connection closes before they are in."""
    if action_of(fault) != "slow_read":
        return None
    parts = []

    def take(count):
        got = rfile.read(count)
        if not got:
            raise ConnectionError("connection closed inside the body")
        parts.append(got)
        return len(got)

    left = n
    fast = min(left, int(fault.get("after_bytes", 0)))
    while fast > 0:
        k = take(min(fast, 1 << 16))
        fast, left = fast - k, left - k
    interval = float(fault.get("interval_ms", 500)) / 1000.0
    ends = time.monotonic() + float(fault.get("seconds", 60))
    while left > 0 and time.monotonic() < ends and not fault["_release"].wait(interval):
        left -= take(1)
    while left > 0:
        left -= take(min(left, 1 << 20))
    return b"".join(parts)
