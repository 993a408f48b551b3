"""Signature Version 2 checks of the fyr stand-in: the canonical resource and header block,
the header, Expires and Policy forms, the security token and the policy's conditions."""

import base64
import calendar
import hashlib
import hmac
import json
import time

from fyr_standin_wire import S3Error, b2s, latin, parse_http_date, s2b, s3_escape

SIGNED_SUBRESOURCES = {
    "acl", "backtosource", "metadata", "policy", "torrent", "logging", "location",
    "storageinfo", "quota", "storageclass", "storagepolicy", "requestpayment", "versions",
    "versioning", "versionid", "uploads", "uploadid", "partnumber", "website", "notification",
    "lifecycle", "deletebucket", "delete", "cors", "restore", "tagging", "append", "position",
    "replication", "response-content-type", "response-content-language", "response-expires",
    "response-cache-control", "response-content-disposition", "response-content-encoding",
    "x-image-process", "x-oss-process", "name", "rename",
}


def canonical_resource(raw_path, params):
    res = raw_path
    signed = [(k, v) for k, v, _ in params if k.lower() in SIGNED_SUBRESOURCES or k.lower().startswith("x-amz-")]
    signed.sort(key=lambda kv: s2b(kv[0]))
    sep = "?"
    out = [s2b(res)]
    for k, v in signed:
        out.append(s2b(sep) + s2b(s3_escape(s2b(k))))
        if v:
            out.append(b"=" + v)
        sep = "&"
    return b"".join(out)


def canonical_headers(headers, date_value):
    """The signed header block; date_value replaces the Date header (pre-signed forms)."""
    groups = {}
    for name, value in headers:
        folded = name.strip().lower()
        if folded in ("content-md5", "content-type", "date") or folded.startswith("x-amz-"):
            groups.setdefault(folded, []).append(value)
    for must in ("content-md5", "content-type", "date"):
        groups.setdefault(must, [""])
    if date_value is not None:
        groups["date"] = [date_value]
    lines = []
    for name in sorted(groups, key=lambda n: n.encode()):
        vals = groups[name]
        if name.startswith("x-amz-meta-"):
            lines.append(latin(name + ":" + ",".join(v.strip() for v in vals)))
        elif name.startswith("x-amz-"):
            lines.append(latin(name + ":" + ",".join(vals)))
        else:
            lines.append(latin(",".join(vals)))
    return b"\n".join(lines)


def verify_auth(state, req):
    """Checks the request's V2 signature; raises S3Error when it is refused."""
    with state.lock:
        creds = dict(state.credentials)
        cfg = dict(state.config)
    if not creds:
        return
    q = req.qmap
    auth = req.header("authorization")
    token_sent = req.header("x-amz-security-token")
    if token_sent is None and "x-amz-security-token" in q:
        token_sent = b2s(q["x-amz-security-token"])
    now = time.time()
    if auth is not None:
        if not auth.startswith("AWS ") or ":" not in auth[4:]:
            raise S3Error(400, "InvalidArgument", "Authorization header is invalid")
        ak, sig = auth[4:].rsplit(":", 1)
        mode, date_value, resource = "header", None, canonical_resource(req.raw_path, req.params)
    elif "Signature" in q and ("Expires" in q or "Policy" in q):
        ak = b2s(q.get("AWSAccessKeyId") or q.get("AccessKeyId") or b"")
        sig = b2s(q["Signature"])
        if "Policy" in q:
            mode, date_value, resource = "policy", b2s(q["Policy"]), b""
        else:
            mode, date_value = "expires", b2s(q["Expires"])
            resource = canonical_resource(req.raw_path, req.params)
    else:
        raise S3Error(403, "AccessDenied", "Anonymous access is forbidden for this operation")
    if ak not in creds:
        raise S3Error(403, "InvalidAccessKeyId", "The access key Id you provided does not exist in our records",
                      AWSAccessKeyId=ak)
    sk, token = creds[ak].get("sk", ""), creds[ak].get("token", "")
    sts = req.method.encode() + b"\n" + canonical_headers(req.headers_list, date_value) + b"\n" + resource
    want = base64.b64encode(hmac.new(s2b(sk), sts, hashlib.sha1).digest()).decode()
    if not hmac.compare_digest(want.encode(), sig.encode("utf-8", "replace")):
        raise S3Error(403, "SignatureDoesNotMatch",
                      "The request signature we calculated does not match the signature you provided",
                      AWSAccessKeyId=ak, StringToSign=sts.decode("latin-1"), SignatureProvided=sig)
    if token and token_sent != token:
        raise S3Error(400, "InvalidToken", "The provided token is malformed or otherwise invalid")
    if mode == "header":
        if cfg.get("check_date"):
            when = parse_http_date(req.header("date") or "")
            if when is None:
                raise S3Error(403, "AccessDenied", "AWS authentication requires a valid Date or x-amz-date header")
            if abs(when - now) > float(cfg.get("max_skew", 900)):
                raise S3Error(403, "RequestTimeTooSkewed",
                              "The difference between the request time and the current time is too large.")
    elif mode == "expires":
        try:
            expires = int(date_value)
        except ValueError:
            raise S3Error(403, "AccessDenied", "Invalid date (should be seconds since epoch)")
        if now > expires:
            raise S3Error(403, "AccessDenied", "Request has expired", Expires=date_value)
    else:
        check_policy(req, date_value, now)


def check_policy(req, policy_b64, now):
    """A Policy-form URL is good for GET and HEAD inside the policy's bucket and key prefix."""
    if req.method not in ("GET", "HEAD"):
        raise S3Error(403, "AccessDenied", "A policy grants read access only")
    try:
        policy = json.loads(base64.b64decode(policy_b64, validate=True))
        expiry = calendar.timegm(time.strptime(policy["expiration"], "%Y-%m-%dT%H:%M:%SZ"))
        conditions = policy["conditions"]
    except (ValueError, KeyError, TypeError):
        raise S3Error(400, "InvalidPolicyDocument", "Invalid Policy: Invalid JSON.")
    if now > expiry:
        raise S3Error(403, "AccessDenied", "Invalid according to Policy: Policy expired.")
    for cond in conditions:
        if isinstance(cond, dict):
            for name, value in cond.items():
                if name == "bucket" and value != req.bucket:
                    raise S3Error(403, "AccessDenied", "Invalid according to Policy: Policy Condition failed: bucket")
        elif isinstance(cond, list) and len(cond) == 3 and cond[0] == "starts-with" and cond[1] == "$key":
            subject = req.key if req.key else b2s(req.qmap.get("prefix", b""))
            if not subject.startswith(cond[2]):
                raise S3Error(403, "AccessDenied", "Invalid according to Policy: Policy Condition failed: key")
