"""Fault rules of the fyr stand-in: adding and clearing them, matching a request against them
and applying the action that fired (before the operation, on the store, or on the way out)."""

import hashlib
import re

from fyr_standin_wire import Reply, S3Error, error_reply

NUMERIC_FAULT_FIELDS = {"status", "nth", "times", "bytes", "seconds", "after_bytes", "size", "html", "with_query"}
FAULT_ACTIONS = {"status", "redirect", "close", "drop_after_headers", "drop_after_bytes", "stall", "error_200",
                 "ignore_range", "truncate_object"}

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
            state.faults.append(dict(rule))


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
            return dict(rule)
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
        state.release.wait(float(fault.get("seconds", 5)))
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
        reply = error_reply(e, req)
        reply.status = 200
        return reply
    return None


def ignores_range(fault):
    return action_of(fault) == "ignore_range"


def truncate_addressed_object(state, b, req, fault):
    """truncate_object: cuts the request's object before the operation sees it."""
    if action_of(fault) != "truncate_object":
        return
    with state.lock:
        o = b.objects.get(req.key)
        if o is not None:
            o.data = o.data[: int(fault.get("size", 0))]
            o.etag = hashlib.md5(o.data).hexdigest()


def write_body(state, wfile, body, fault):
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
        state.release.wait(float(fault.get("seconds", 5)))
    while pos < limit:
        end = min(limit, pos + (1 << 16))
        wfile.write(body[pos:end])
        pos = end
    wfile.flush()
    return limit == len(body)
