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
"""

import argparse
import base64
import calendar
import email.utils
import hashlib
import hmac
import http.server
import json
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import uuid
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape as xml_escape

from standin_util import serve, typed

ADMIN = "/_fyr_admin"
S3_NS = "http://s3.amazonaws.com/doc/2006-03-01/"
XML_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n'
MODE_FILE = 0o100644
MODE_FOLDER = 0o040755
LOG_LIMIT = 200000
LOG_BODY_LIMIT = 65536

SIGNED_SUBRESOURCES = {
    "acl", "backtosource", "metadata", "policy", "torrent", "logging", "location",
    "storageinfo", "quota", "storageclass", "storagepolicy", "requestpayment", "versions",
    "versioning", "versionid", "uploads", "uploadid", "partnumber", "website", "notification",
    "lifecycle", "deletebucket", "delete", "cors", "restore", "tagging", "append", "position",
    "replication", "response-content-type", "response-content-language", "response-expires",
    "response-cache-control", "response-content-disposition", "response-content-encoding",
    "x-image-process", "x-oss-process", "name", "rename",
}

DEFAULT_CONFIG = {
    "next_marker": "always",          # always | delimiter | never
    "refuse_chunked": False,          # PUT with Transfer-Encoding: chunked -> 411
    "location_root": "CreateBucketConfiguration",  # or LocationConstraint
    "region": "local-1",
    "fyr_version": "3.0",
    "az_redundancy": "3az",
    "default_storage_class": "STANDARD",
    "check_date": True,               # header form: Date more than max_skew off -> 403
    "max_skew": 900,
    "min_part_size": 0,               # smallest non-last part accepted by Complete
}

STATUS_CODES = {
    301: "PermanentRedirect", 302: "Found", 307: "TemporaryRedirect",
    400: "InvalidRequest", 401: "Unauthorized", 403: "AccessDenied", 404: "NoSuchKey",
    405: "MethodNotAllowed", 408: "RequestTimeout", 409: "Conflict", 411: "MissingContentLength",
    412: "PreconditionFailed", 416: "InvalidRange", 500: "InternalError", 501: "NotImplemented",
    503: "ServiceUnavailable",
}


def s3_escape(raw: bytes) -> str:
    """Query-component escaping: unreserved bytes stay, blank is "+", the rest %XX."""
    out = []
    for b in raw:
        c = chr(b)
        if c.isascii() and (c.isalnum() or c in "-_.~"):
            out.append(c)
        elif c == " ":
            out.append("+")
        else:
            out.append("%%%02X" % b)
    return "".join(out)


def unescape_plus(text: str) -> bytes:
    """Percent-decoding where "+" stands for a blank, as the service reads paths and queries."""
    return urllib.parse.unquote_to_bytes(text.replace("+", " "))


def b2s(raw: bytes) -> str:
    return raw.decode("utf-8", "surrogateescape")


def s2b(text: str) -> bytes:
    return text.encode("utf-8", "surrogateescape")


def latin(text: str) -> bytes:
    """Header values arrive decoded as Latin-1; this gives back the bytes on the wire."""
    return text.encode("latin-1", "replace")


def http_date(ts: float) -> str:
    return email.utils.formatdate(ts, usegmt=True)


def iso_date(ts: float) -> str:
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(ts)) + ".%03dZ" % int((ts % 1) * 1000)


def parse_http_date(text):
    try:
        return email.utils.parsedate_to_datetime(text).timestamp()
    except (TypeError, ValueError, IndexError):
        return None


def strip_ns(tag: str) -> str:
    return tag.rsplit("}", 1)[-1]


class S3Error(Exception):
    def __init__(self, status, code, message="", **extra):
        super().__init__(message)
        self.status, self.code, self.message, self.extra = status, code, message, extra


class Obj:
    def __init__(self, data=b"", content_type="", meta=None, headers=None, storage_class="STANDARD",
                 folder=False, etag=None):
        self.data = data
        self.etag = etag or hashlib.md5(data).hexdigest()
        self.content_type = content_type
        self.meta = dict(meta or {})          # lower-case name -> value (Latin-1 str)
        self.headers = dict(headers or {})    # cache-control, content-disposition, ...
        self.storage_class = storage_class
        self.folder = folder
        self.last_modified = time.time()


class Upload:
    def __init__(self, key, meta, content_type, headers, storage_class):
        self.id = uuid.uuid4().hex
        self.key, self.meta, self.content_type = key, meta, content_type
        self.headers, self.storage_class = headers, storage_class
        self.parts = {}                        # number -> (data, etag, time)
        self.initiated = time.time()


class Bucket:
    def __init__(self, name, fs=False, quota=0):
        self.name, self.fs, self.quota = name, fs, quota
        self.objects = {}
        self.uploads = {}
        self.created = time.time()


class Reply:
    def __init__(self, status=200, body=b"", headers=None, content_type=None):
        self.status = status
        self.body = body
        self.headers = list(headers or [])
        if content_type:
            self.headers.append(("Content-Type", content_type))
        self.head_length = None               # HEAD: the length to announce without a body


def xml_reply(root, inner, status=200):
    body = XML_HEAD + '<%s xmlns="%s">%s</%s>' % (root, S3_NS, inner, root)
    return Reply(status, s2b(body), content_type="application/xml")


def el(name, value):
    return "<%s>%s</%s>" % (name, xml_escape(str(value)), name)


class State:
    """Everything the two listeners share: store, switches, fault rules and the request log."""

    def __init__(self, credentials):
        self.lock = threading.RLock()
        self.base_credentials = dict(credentials)
        self.release = threading.Event()
        self.reset()

    def reset(self):
        with self.lock:
            self.buckets = {}
            self.config = dict(DEFAULT_CONFIG)
            self.credentials = dict(self.base_credentials)
            self.faults = []
            self.log = []
            self.seq = 0
            self.release.set()
            self.release = threading.Event()

    def bucket(self, name):
        b = self.buckets.get(name)
        if b is None:
            raise S3Error(404, "NoSuchBucket", "The specified bucket does not exist", BucketName=name)
        return b

    def add_log(self, entry):
        with self.lock:
            self.seq += 1
            entry["seq"] = self.seq
            self.log.append(entry)
            if len(self.log) > LOG_LIMIT:
                del self.log[: len(self.log) - LOG_LIMIT]

    def match_fault(self, method, path, query, headers):
        """The first rule that fires on this request, counted per rule from its installation."""
        with self.lock:
            for rule in self.faults:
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


def put_object(state, bucket, key, obj):
    """Stores obj; a file-system bucket gets every missing parent folder of key."""
    with state.lock:
        if bucket.fs:
            make_parents(bucket, key)
        bucket.objects[key] = obj


def make_parents(bucket, key):
    parts = key.rstrip("/").split("/")[:-1]
    path = ""
    for p in parts:
        path += p + "/"
        if path not in bucket.objects:
            bucket.objects[path] = Obj(folder=True)


def parent_folder(key):
    """The folder key that holds key, "" at the top."""
    trimmed = key.rstrip("/")
    i = trimmed.rfind("/")
    return trimmed[: i + 1] if i >= 0 else ""


# ---------------------------------------------------------------------------------------------
# Signature verification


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


# ---------------------------------------------------------------------------------------------
# S3 operations


def op_list_buckets(state, req):
    with state.lock:
        names = sorted(state.buckets.values(), key=lambda b: b.name)
        inner = "<Owner><ID>standin</ID><DisplayName>standin</DisplayName></Owner><Buckets>"
        for b in names:
            inner += "<Bucket>%s%s</Bucket>" % (el("Name", b.name), el("CreationDate", iso_date(b.created)))
    return xml_reply("ListAllMyBucketsResult", inner + "</Buckets>")


def bucket_headers(state, b):
    cfg = state.config
    return [("x-fyr-fs-file-interface", "Enabled" if b.fs else "Disabled"),
            ("x-fyr-version", str(cfg["fyr_version"])),
            ("x-fyr-az-redundancy", str(cfg["az_redundancy"])),
            ("x-default-storage-class", str(cfg["default_storage_class"])),
            ("x-amz-bucket-region", str(cfg["region"]))]


def op_bucket(state, req):
    q, m = req.qmap, req.method
    if m == "PUT" and not q:
        with state.lock:
            if req.bucket in state.buckets:
                raise S3Error(409, "BucketAlreadyOwnedByYou", "Your previous request to create the named bucket succeeded")
            if not re.fullmatch(r"[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]", req.bucket):
                raise S3Error(400, "InvalidBucketName", "The specified bucket is not valid.")
            fs = (req.header("x-fyr-fs-file-interface") or "").lower() == "enabled"
            state.buckets[req.bucket] = Bucket(req.bucket, fs=fs)
        return Reply(200, headers=[("Location", "/" + req.bucket)])
    with state.lock:
        b = state.bucket(req.bucket)
        if m == "HEAD" and not q:
            return Reply(200, headers=bucket_headers(state, b))
        if m == "DELETE" and not q:
            if b.objects:
                raise S3Error(409, "BucketNotEmpty", "The bucket you tried to delete is not empty")
            del state.buckets[req.bucket]
            return Reply(204)
        if m == "GET" and "quota" in q:
            return xml_reply("Quota", el("StorageQuota", b.quota))
        if m == "GET" and "location" in q:
            region = state.config["region"]
            if state.config["location_root"] == "LocationConstraint":
                return xml_reply("LocationConstraint", xml_escape(region))
            return xml_reply("CreateBucketConfiguration", el("LocationConstraint", region))
        if m == "GET" and "uploads" in q:
            return op_list_uploads(b)
        if m == "GET" and not set(q) & SIGNED_SUBRESOURCES:
            return op_list_objects(state, b, req)
        if m == "POST" and "delete" in q:
            return op_delete_objects(state, b, req)
    raise S3Error(501, "NotImplemented", "A header or query you provided implies functionality that is not implemented")


def op_list_objects(state, b, req):
    q = req.qmap
    prefix = b2s(q.get("prefix", b""))
    marker = b2s(q.get("marker", b""))
    delimiter = b2s(q.get("delimiter", b""))
    try:
        max_keys = int(q.get("max-keys", b"1000"))
        if max_keys < 0:
            raise ValueError
    except ValueError:
        raise S3Error(400, "InvalidArgument", "max-keys must be a non-negative integer")
    max_keys = min(max_keys, 1000)
    keys = sorted((k for k in b.objects if k.startswith(prefix) and s2b(k) > s2b(marker)), key=s2b)
    contents, prefixes, seen = [], [], set()
    truncated, last, count = False, None, 0
    for k in keys:
        if delimiter:
            rest = k[len(prefix):]
            i = rest.find(delimiter)
            if i >= 0:
                cp = prefix + rest[: i + len(delimiter)]
                if cp in seen or s2b(cp) <= s2b(marker):
                    continue
                if count >= max_keys:
                    truncated = True
                    break
                prefixes.append(cp)
                seen.add(cp)
                last, count = cp, count + 1
                continue
        if count >= max_keys:
            truncated = True
            break
        contents.append(k)
        last, count = k, count + 1
    policy = state.config["next_marker"]
    inner = el("Name", b.name) + el("Prefix", prefix) + el("Marker", marker)
    if truncated and last is not None and (policy == "always" or (policy == "delimiter" and delimiter)):
        inner += el("NextMarker", last)
    inner += el("MaxKeys", max_keys)
    if delimiter:
        inner += el("Delimiter", delimiter)
    inner += el("IsTruncated", "true" if truncated else "false")
    for k in contents:
        o = b.objects[k]
        inner += ("<Contents>%s%s%s%s<Owner><ID>standin</ID><DisplayName>standin</DisplayName></Owner>%s</Contents>"
                  % (el("Key", k), el("LastModified", iso_date(o.last_modified)), el("ETag", '"%s"' % o.etag),
                     el("Size", len(o.data)), el("StorageClass", o.storage_class)))
    for p in prefixes:
        inner += "<CommonPrefixes>%s</CommonPrefixes>" % el("Prefix", p)
    reply = xml_reply("ListBucketResult", inner, 200)
    reply.headers.append(("x-amz-bucket-region", str(state.config["region"])))
    return reply


def op_list_uploads(b):
    inner = el("Bucket", b.name) + el("IsTruncated", "false")
    for u in sorted(b.uploads.values(), key=lambda u: (u.key, u.initiated)):
        inner += "<Upload>%s%s%s</Upload>" % (el("Key", u.key), el("UploadId", u.id), el("Initiated", iso_date(u.initiated)))
    return xml_reply("ListMultipartUploadsResult", inner)


def check_md5(req, required=False):
    given = req.header("content-md5")
    if given is None:
        if required:
            raise S3Error(400, "InvalidRequest", "Missing required header for this request: Content-MD5")
        return
    try:
        digest = base64.b64decode(given, validate=True)
    except ValueError:
        digest = b""
    if len(digest) != 16:
        raise S3Error(400, "InvalidDigest", "The Content-MD5 you specified is not valid.")
    if digest != hashlib.md5(req.body).digest():
        raise S3Error(400, "BadDigest", "The Content-MD5 you specified did not match what we received.")


def parse_xml(body):
    try:
        return ET.fromstring(body)
    except ET.ParseError:
        raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate")


def op_delete_objects(state, b, req):
    check_md5(req, required=True)
    root = parse_xml(req.body)
    if strip_ns(root.tag) != "Delete":
        raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate")
    quiet, keys = False, []
    for child in root:
        name = strip_ns(child.tag)
        if name == "Quiet":
            quiet = (child.text or "").strip().lower() == "true"
        elif name == "Object":
            key = next((c.text or "" for c in child if strip_ns(c.tag) == "Key"), None)
            if key is None:
                raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate")
            keys.append(key)
    if not keys or len(keys) > 1000:
        raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate")
    inner = ""
    for key in keys:
        try:
            delete_key(b, key)
            if not quiet:
                inner += "<Deleted>%s</Deleted>" % el("Key", key)
        except S3Error as e:
            inner += "<Error>%s%s%s</Error>" % (el("Key", key), el("Code", e.code), el("Message", e.message))
    return xml_reply("DeleteResult", inner)


def delete_key(b, key):
    """Removes key; a file-system folder goes only when nothing lies below it."""
    if b.fs and key.endswith("/") and any(k != key and k.startswith(key) for k in b.objects):
        raise S3Error(409, "DirectoryNotEmpty", "The directory you tried to delete is not empty")
    b.objects.pop(key, None)


def lookup(b, key):
    o = b.objects.get(key)
    if o is None and b.fs and not key.endswith("/"):
        o = b.objects.get(key + "/")
    if o is None:
        raise S3Error(404, "NoSuchKey", "The specified key does not exist.", Key=key)
    return o


def object_headers(b, o):
    h = [("ETag", '"%s"' % o.etag), ("Last-Modified", http_date(o.last_modified)), ("Accept-Ranges", "bytes"),
         ("x-amz-storage-class", o.storage_class)]
    if o.content_type:
        h.append(("Content-Type", o.content_type))
    for name, value in o.headers.items():
        h.append((name, value))
    for name, value in o.meta.items():
        h.append(("x-amz-meta-" + name, value))
    if b.fs:
        h.append(("mode", str(MODE_FOLDER if o.folder else MODE_FILE)))
    return h


def check_conditions(o, get_header, prefix=""):
    """If-Match style preconditions; prefix "x-amz-copy-source-" checks a copy source."""
    etag = '"%s"' % o.etag
    lm = int(o.last_modified)
    im = get_header(prefix + "if-match")
    if im is not None and im.strip() not in (etag, o.etag, "*"):
        raise S3Error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold")
    ius = get_header(prefix + "if-unmodified-since")
    if ius is not None and (parse_http_date(ius) or 0) < lm and im is None:
        raise S3Error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold")
    inm = get_header(prefix + "if-none-match")
    status = 412 if prefix else 304
    if inm is not None and inm.strip() in (etag, o.etag, "*"):
        raise S3Error(status, "PreconditionFailed" if prefix else "NotModified", "Not modified")
    ims = get_header(prefix + "if-modified-since")
    if ims is not None and inm is None and (parse_http_date(ims) or 0) >= lm:
        raise S3Error(status, "PreconditionFailed" if prefix else "NotModified", "Not modified")


def parse_range(text, size):
    """(start, end) inclusive, None for "whole object"; raises 416 when nothing is satisfiable."""
    m = re.fullmatch(r"\s*bytes=(\d*)-(\d*)\s*", text or "")
    if not m or (m.group(1) == "" and m.group(2) == ""):
        return None
    if m.group(1) == "":
        n = int(m.group(2))
        if n == 0 or size == 0:
            raise S3Error(416, "InvalidRange", "The requested range is not satisfiable")
        return max(0, size - n), size - 1
    start = int(m.group(1))
    end = int(m.group(2)) if m.group(2) else size - 1
    if m.group(2) and end < start:
        return None
    if start >= size:
        raise S3Error(416, "InvalidRange", "The requested range is not satisfiable")
    return start, min(end, size - 1)


OVERRIDES = {"response-content-type": "Content-Type", "response-content-language": "Content-Language",
             "response-expires": "Expires", "response-cache-control": "Cache-Control",
             "response-content-disposition": "Content-Disposition",
             "response-content-encoding": "Content-Encoding"}


def op_get_object(state, b, req, fault):
    with state.lock:
        o = lookup(b, req.key)
        data = o.data
        headers = object_headers(b, o)
        check_conditions(o, req.header)
    for qname, hname in OVERRIDES.items():
        if qname in req.qmap:
            headers = [h for h in headers if h[0].lower() != hname.lower()]
            headers.append((hname, latin(b2s(req.qmap[qname])).decode("latin-1")))
    status = 200
    rng = req.header("range")
    if rng is not None and not (fault and fault["action"] == "ignore_range"):
        try:
            span = parse_range(rng, len(data))
        except S3Error as e:
            e.extra["ContentRange"] = "bytes */%d" % len(data)
            raise
        if span is not None:
            status = 206
            headers.append(("Content-Range", "bytes %d-%d/%d" % (span[0], span[1], len(data))))
            data = data[span[0]: span[1] + 1]
    reply = Reply(status, data, headers)
    if req.method == "HEAD":
        reply.body, reply.head_length = b"", len(data)
    return reply


def request_meta(req):
    meta, extra = {}, {}
    for name, value in req.headers_list:
        low = name.strip().lower()
        if low.startswith("x-amz-meta-"):
            meta[low[len("x-amz-meta-"):]] = value
        elif low in ("cache-control", "content-disposition", "content-encoding", "content-language", "expires"):
            extra[low] = value
    return meta, extra


def op_put_object(state, b, req):
    check_md5(req)
    meta, extra = request_meta(req)
    folder = req.key.endswith("/") and b.fs
    if folder and req.body:
        raise S3Error(400, "InvalidRequest", "A folder cannot have content")
    o = Obj(req.body, req.header("content-type") or "", meta, extra,
            req.header("x-amz-storage-class") or "STANDARD", folder=folder)
    put_object(state, b, req.key, o)
    return Reply(200, headers=[("ETag", '"%s"' % o.etag)])


def parse_copy_source(state, req):
    src = req.header("x-amz-copy-source") or ""
    src = src.split("?", 1)[0].lstrip("/")
    if "/" not in src:
        raise S3Error(400, "InvalidArgument", "Copy Source must mention the source bucket and key: sourcebucket/sourcekey")
    sb, sk = src.split("/", 1)
    b = state.bucket(sb)
    o = b.objects.get(b2s(unescape_plus(sk)))
    if o is None:
        raise S3Error(404, "NoSuchKey", "The specified key does not exist.", Key=b2s(unescape_plus(sk)))
    check_conditions(o, req.header, "x-amz-copy-source-")
    return sb, b2s(unescape_plus(sk)), o


def op_copy_object(state, b, req):
    with state.lock:
        sb, sk, src = parse_copy_source(state, req)
        directive = (req.header("x-amz-metadata-directive") or "COPY").upper()
        if directive not in ("COPY", "REPLACE", "REPLACE_NEW"):
            raise S3Error(400, "InvalidArgument", "Unknown metadata directive.")
        if sb == req.bucket and sk == req.key and directive == "COPY":
            raise S3Error(400, "InvalidRequest", "This copy request is illegal because it is trying to copy an object "
                          "to itself without changing the object's metadata, storage class, website redirect location "
                          "or encryption attributes.")
        meta, extra = request_meta(req)
        if directive == "COPY":
            meta, extra, ctype = dict(src.meta), dict(src.headers), src.content_type
        elif directive == "REPLACE_NEW":
            meta = {**src.meta, **meta}
            extra = {**src.headers, **extra}
            ctype = req.header("content-type") or src.content_type
        else:
            ctype = req.header("content-type") or ""
        o = Obj(src.data, ctype, meta, extra, req.header("x-amz-storage-class") or src.storage_class,
                folder=src.folder and b.fs, etag=src.etag)
        put_object(state, b, req.key, o)
    inner = el("LastModified", iso_date(o.last_modified)) + el("ETag", '"%s"' % o.etag)
    return xml_reply("CopyObjectResult", inner)


def op_initiate(state, b, req):
    meta, extra = request_meta(req)
    u = Upload(req.key, meta, req.header("content-type") or "", extra, req.header("x-amz-storage-class") or "STANDARD")
    with state.lock:
        b.uploads[u.id] = u
    return xml_reply("InitiateMultipartUploadResult", el("Bucket", b.name) + el("Key", req.key) + el("UploadId", u.id))


def get_upload(b, req):
    u = b.uploads.get(b2s(req.qmap.get("uploadId", b"")))
    if u is None or u.key != req.key:
        raise S3Error(404, "NoSuchUpload", "The specified upload does not exist.")
    return u


def part_number(req):
    try:
        n = int(req.qmap.get("partNumber", b""))
    except ValueError:
        n = 0
    if not 1 <= n <= 10000:
        raise S3Error(400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive")
    return n


def op_upload_part(state, b, req):
    n = part_number(req)
    with state.lock:
        u = get_upload(b, req)
        if req.header("x-amz-copy-source") is None:
            check_md5(req)
            data = req.body
            etag = hashlib.md5(data).hexdigest()
            u.parts[n] = (data, etag, time.time())
            return Reply(200, headers=[("ETag", '"%s"' % etag)])
        _, _, src = parse_copy_source(state, req)
        data = src.data
        rng = req.header("x-amz-copy-source-range")
        if rng is not None:
            m = re.fullmatch(r"bytes=(\d+)-(\d+)", rng.strip())
            if not m or int(m.group(1)) > int(m.group(2)) or int(m.group(2)) >= len(data):
                raise S3Error(400, "InvalidArgument", "The x-amz-copy-source-range value must be of the form "
                              "bytes=first-last where first and last are the zero-based offsets of the first and last "
                              "bytes to copy", ArgumentValue=rng)
            data = data[int(m.group(1)): int(m.group(2)) + 1]
        etag = hashlib.md5(data).hexdigest()
        u.parts[n] = (data, etag, time.time())
        lm = u.parts[n][2]
    return xml_reply("CopyPartResult", el("LastModified", iso_date(lm)) + el("ETag", '"%s"' % etag))


def op_list_parts(state, b, req):
    with state.lock:
        u = get_upload(b, req)
        try:
            marker = int(req.qmap.get("part-number-marker", b"0") or 0)
            max_parts = min(int(req.qmap.get("max-parts", b"1000") or 1000), 1000)
        except ValueError:
            raise S3Error(400, "InvalidArgument", "part-number-marker and max-parts must be integers")
        numbers = sorted(n for n in u.parts if n > marker)
        page, truncated = numbers[:max_parts], len(numbers) > max_parts
        inner = el("Bucket", b.name) + el("Key", u.key) + el("UploadId", u.id)
        inner += el("PartNumberMarker", marker) + el("NextPartNumberMarker", page[-1] if page else marker)
        inner += el("MaxParts", max_parts) + el("IsTruncated", "true" if truncated else "false")
        for n in page:
            data, etag, lm = u.parts[n]
            inner += "<Part>%s%s%s%s</Part>" % (el("PartNumber", n), el("LastModified", iso_date(lm)),
                                                el("ETag", '"%s"' % etag), el("Size", len(data)))
    return xml_reply("ListPartsResult", inner)


def op_complete(state, b, req):
    root = parse_xml(req.body)
    if strip_ns(root.tag) != "CompleteMultipartUpload":
        raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate")
    wanted = []
    for part in root:
        if strip_ns(part.tag) != "Part":
            continue
        fields = {strip_ns(c.tag): (c.text or "").strip() for c in part}
        try:
            wanted.append((int(fields["PartNumber"]), fields.get("ETag", "").strip('"')))
        except (KeyError, ValueError):
            raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate")
    if not wanted:
        raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate")
    with state.lock:
        u = get_upload(b, req)
        if [n for n, _ in wanted] != sorted(set(n for n, _ in wanted)):
            raise S3Error(400, "InvalidPartOrder", "The list of parts was not in ascending order.")
        chunks, digests = [], b""
        for i, (n, etag) in enumerate(wanted):
            got = u.parts.get(n)
            if got is None or got[1] != etag:
                raise S3Error(400, "InvalidPart", "One or more of the specified parts could not be found.", PartNumber=n)
            if i < len(wanted) - 1 and len(got[0]) < int(state.config["min_part_size"]):
                raise S3Error(400, "EntityTooSmall", "Your proposed upload is smaller than the minimum allowed size")
            chunks.append(got[0])
            digests += bytes.fromhex(got[1])
        etag = "%s-%d" % (hashlib.md5(digests).hexdigest(), len(wanted))
        o = Obj(b"".join(chunks), u.content_type, u.meta, u.headers, u.storage_class, etag=etag)
        del b.uploads[u.id]
        put_object(state, b, req.key, o)
    inner = el("Location", "http://%s/%s/%s" % (req.header("host") or "", b.name, req.key))
    inner += el("Bucket", b.name) + el("Key", req.key) + el("ETag", '"%s"' % etag)
    return xml_reply("CompleteMultipartUploadResult", inner)


def op_abort(state, b, req):
    with state.lock:
        u = get_upload(b, req)
        del b.uploads[u.id]
    return Reply(204)


def op_rename(state, b, req):
    if not b.fs:
        raise S3Error(400, "InvalidRequest", "The bucket does not have the file-system interface enabled")
    if "name" not in req.qmap:
        raise S3Error(400, "InvalidArgument", "The new name is missing")
    new = b2s(req.qmap["name"])
    src = req.key
    with state.lock:
        if src.endswith("/"):
            if not new.endswith("/") or new == "/":
                raise S3Error(400, "InvalidArgument", "A folder must be renamed to a folder")
            moving = {k: o for k, o in b.objects.items() if k.startswith(src)}
            if not moving:
                raise S3Error(404, "NoSuchKey", "The specified key does not exist.", Key=src)
            if new.startswith(src):
                raise S3Error(400, "InvalidArgument", "A folder cannot move into itself")
            if any(k.startswith(new) for k in b.objects):
                raise S3Error(409, "FileAlreadyExists", "The target already exists", Key=new)
        else:
            o = b.objects.get(src)
            if o is None or o.folder:
                raise S3Error(404, "NoSuchKey", "The specified key does not exist.", Key=src)
            if (new + "/") in b.objects or new.endswith("/") or not new:
                raise S3Error(409, "FileAlreadyExists", "The target is a folder", Key=new)
            moving = {src: o}
        parent = parent_folder(new)
        if parent and parent not in b.objects:
            raise S3Error(404, "NoSuchKey", "The parent folder of the target does not exist.", Key=parent)
        for k in moving:
            del b.objects[k]
        for k, o in moving.items():
            b.objects[new + k[len(src):]] = o
    return Reply(200)


def route(state, req, fault):
    if not req.bucket:
        if req.method == "GET":
            return op_list_buckets(state, req)
        raise S3Error(405, "MethodNotAllowed", "The specified method is not allowed against this resource.")
    if not req.key:
        return op_bucket(state, req)
    with state.lock:
        b = state.bucket(req.bucket)
    q, m = req.qmap, req.method
    if fault and fault["action"] == "truncate_object":
        with state.lock:
            o = b.objects.get(req.key)
            if o is not None:
                o.data = o.data[: int(fault.get("size", 0))]
                o.etag = hashlib.md5(o.data).hexdigest()
    if m in ("GET", "HEAD"):
        if "uploadId" in q and m == "GET":
            return op_list_parts(state, b, req)
        return op_get_object(state, b, req, fault)
    if m == "PUT":
        if "uploadId" in q:
            return op_upload_part(state, b, req)
        if req.header("x-amz-copy-source") is not None:
            return op_copy_object(state, b, req)
        return op_put_object(state, b, req)
    if m == "POST":
        if "uploads" in q:
            return op_initiate(state, b, req)
        if "uploadId" in q:
            return op_complete(state, b, req)
        if "rename" in q:
            return op_rename(state, b, req)
    if m == "DELETE":
        if "uploadId" in q:
            return op_abort(state, b, req)
        with state.lock:
            delete_key(b, req.key)
        return Reply(204)
    raise S3Error(405, "MethodNotAllowed", "The specified method is not allowed against this resource.")


def error_reply(e: S3Error, req, html=False):
    rid = req.request_id
    if html:
        body = "<html><head><title>%d %s</title></head><body><h1>%s</h1></body></html>" % (e.status, e.code, e.code)
        return Reply(e.status, body.encode(), content_type="text/html")
    if e.status == 304:
        return Reply(304)
    inner = el("Code", e.code) + el("Message", e.message)
    extra_headers = []
    for k, v in e.extra.items():
        if k == "ContentRange":
            extra_headers.append(("Content-Range", v))
        else:
            inner += el(k, v)
    inner += el("Resource", req.raw_path) + el("RequestId", rid) + el("HostId", "standin-" + rid[:8])
    body = XML_HEAD + "<Error>%s</Error>" % inner
    return Reply(e.status, s2b(body), extra_headers, content_type="application/xml")


# ---------------------------------------------------------------------------------------------
# HTTP plumbing


class Request:
    """One parsed S3 request: raw path and query, bucket, key, headers and the whole body."""

    def __init__(self, handler, body):
        target = handler.path
        if target.startswith("http://") or target.startswith("https://"):
            target = "/" + target.split("/", 3)[3] if target.count("/") >= 3 else "/"
        self.raw_path, _, self.raw_query = target.partition("?")
        self.method = handler.command
        # Surrounding blanks are not part of a header value (HTTP), so they are neither kept
        # nor signed.
        self.headers_list = [(k, v.strip(" \t")) for k, v in handler.headers.items()]
        self.hmap = {}
        for k, v in self.headers_list:
            self.hmap.setdefault(k.strip().lower(), v)
        self.body = body
        self.params = []                       # (name, value bytes, had "=")
        for seg in self.raw_query.split("&"):
            if not seg:
                continue
            k, eq, v = seg.partition("=")
            self.params.append((b2s(unescape_plus(k)).strip(), unescape_plus(v), bool(eq)))
        self.qmap = {k: v for k, v, _ in self.params}
        path = self.raw_path[1:] if self.raw_path.startswith("/") else self.raw_path
        bucket, _, key = path.partition("/")
        self.bucket = bucket
        self.key = b2s(unescape_plus(key))
        self.request_id = uuid.uuid4().hex.upper()

    def header(self, name):
        return self.hmap.get(name)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fyr-standin"

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.dispatch()

    do_PUT = do_POST = do_DELETE = do_HEAD = do_OPTIONS = do_GET

    # -- body reading -------------------------------------------------------------------------

    def read_body(self):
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
        return self.read_exact(length), False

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
        try:
            body, chunked = self.read_body()
        except (ConnectionError, ValueError):
            self.close_connection = True
            return
        if self.path.startswith(ADMIN):
            return self.admin(body)
        req = Request(self, body)
        entry = {"listener": self.server.listener, "method": req.method, "path": req.raw_path,
                 "query": req.raw_query, "headers": [[k, v] for k, v in req.headers_list],
                 "body_length": len(body), "body_md5": hashlib.md5(body).hexdigest(), "chunked": chunked,
                 "time": time.time(), "request_id": req.request_id}
        if len(body) <= LOG_BODY_LIMIT:
            entry["body"] = body.decode("latin-1")
        fault = None
        if self.server.listener == "main":
            fault = state.match_fault(req.method, req.raw_path, req.raw_query, req.hmap)
        if fault:
            entry["fault"] = fault["action"]
        state.add_log(entry)
        try:
            reply = self.produce(state, req, fault, chunked)
        except S3Error as e:
            reply = error_reply(e, req)
        except Exception as e:  # a fault in the stand-in itself must still answer
            reply = error_reply(S3Error(500, "InternalError", "stand-in failure: %r" % e), req)
        entry["status"] = reply.status
        if reply is DROP:
            self.close_connection = True
            return
        self.send(reply, req, fault)

    def produce(self, state, req, fault, chunked):
        action = fault["action"] if fault else None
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
                loc = "http://127.0.0.1:%d%s" % (self.server.peer_port, req.raw_path)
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
        if chunked and req.method == "PUT" and state.config.get("refuse_chunked"):
            raise S3Error(411, "MissingContentLength", "You must provide the Content-Length HTTP header.")
        if self.server.listener == "main":
            verify_auth(state, req)
        return route(state, req, fault)

    def send(self, reply, req, fault):
        action = fault["action"] if fault else None
        self.send_response(reply.status)
        for name, value in reply.headers:
            self.send_header(name, value)
        self.send_header("x-fyr-request-id", req.request_id)
        self.send_header("x-amz-request-id", req.request_id)
        self.send_header("x-amz-id-2", "standin-" + req.request_id[:8])
        length = reply.head_length if reply.head_length is not None else len(reply.body)
        if reply.status not in (204, 304) or reply.head_length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        try:
            if action == "drop_after_headers":
                self.wfile.flush()
                self.close_connection = True
                return
            body = b"" if req.method == "HEAD" else reply.body
            limit = len(body)
            if action == "drop_after_bytes":
                limit = min(limit, int(fault.get("bytes", 0)))
            pos = 0
            if action == "stall" and fault.get("after_bytes") is not None:
                pos = min(int(fault["after_bytes"]), limit)
                self.wfile.write(body[:pos])
                self.wfile.flush()
                self.server.state.release.wait(float(fault.get("seconds", 5)))
            while pos < limit:
                end = min(limit, pos + (1 << 16))
                self.wfile.write(body[pos:end])
                pos = end
            self.wfile.flush()
            if limit < len(body):
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError, socket.timeout, ssl.SSLError):
            self.close_connection = True

    # -- admin ------------------------------------------------------------------------------------

    def admin(self, body):
        state = self.server.state
        path, _, query = self.path[len(ADMIN):].partition("?")
        args = {k: v for k, v in urllib.parse.parse_qsl(query, keep_blank_values=True)}
        if body and self.headers.get("Content-Type", "").startswith("application/json"):
            try:
                parsed = json.loads(body)
            except ValueError:
                return self.admin_reply(400, {"error": "bad JSON"})
        else:
            parsed = None
        m = self.command
        try:
            return self.admin_route(state, m, path.rstrip("/"), args, parsed, body)
        except (KeyError, ValueError, TypeError) as e:
            return self.admin_reply(400, {"error": repr(e)})

    def admin_route(self, state, m, path, args, parsed, body):
        if path == "/info":
            return self.admin_reply(200, {"port": self.server.server_address[1], "redirect_port": self.server.peer_port})
        if path == "/reset" and m == "POST":
            state.reset()
            return self.admin_reply(200, {})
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
                return self.admin_reply(200, state.config)
        if path == "/faults":
            with state.lock:
                if m == "POST":
                    rules = parsed if parsed is not None else {
                        k: typed(v) if k in NUMERIC_FAULT_FIELDS else v for k, v in args.items()}
                    for rule in rules if isinstance(rules, list) else [rules]:
                        if rule.get("action") not in FAULT_ACTIONS:
                            raise ValueError("unknown action %r" % rule.get("action"))
                        state.faults.append(dict(rule))
                elif m == "DELETE":
                    state.faults = []
                    state.release.set()
                    state.release = threading.Event()
                return self.admin_reply(200, state.faults)
        if path == "/log":
            with state.lock:
                if m == "DELETE":
                    state.log = []
                    return self.admin_reply(200, [])
                entries = [e for e in state.log if args.get("listener") in (None, e["listener"])]
                if args.get("format") == "text":
                    return self.admin_raw(200, log_text(entries).encode("latin-1", "replace"))
                return self.admin_reply(200, entries)
        if path == "/buckets" and m == "POST":
            values = parsed if isinstance(parsed, dict) else {k: typed(v) for k, v in args.items()}
            with state.lock:
                name = values["name"]
                state.buckets[name] = Bucket(name, fs=bool(values.get("fs")), quota=int(values.get("quota", 0)))
            return self.admin_reply(200, {"name": name})
        if path == "/object":
            return self.admin_object(state, m, args, body)
        if path == "/objects":
            with state.lock:
                b = state.buckets[args["bucket"]]
                listing = [{"key": k, "size": len(o.data), "etag": o.etag, "content_type": o.content_type,
                            "meta": o.meta, "folder": o.folder} for k, o in sorted(b.objects.items())]
            return self.admin_reply(200, listing)
        if path == "/keys":
            with state.lock:
                keys = sorted(state.buckets[args["bucket"]].objects, key=s2b)
            return self.admin_raw(200, "".join(text_escape(s2b(k)) + "\n" for k in keys).encode())
        if path == "/uploads":
            with state.lock:
                b = state.buckets[args["bucket"]]
                listing = [{"key": u.key, "upload_id": u.id, "parts": sorted(u.parts)} for u in b.uploads.values()]
            if args.get("format") == "count":
                return self.admin_raw(200, str(len(listing)).encode())
            return self.admin_reply(200, listing)
        return self.admin_reply(404, {"error": "no such admin endpoint"})

    def admin_object(self, state, m, args, body):
        with state.lock:
            b = state.buckets.get(args.get("bucket", ""))
            if b is None:
                return self.admin_reply(404, {"error": "no such bucket"})
            key = args["key"]
            if m == "PUT":
                meta = {k[5:].lower(): latin_str(v) for k, v in args.items() if k.startswith("meta-")}
                o = Obj(body, args.get("content-type", ""), meta, folder=b.fs and key.endswith("/"))
                put_object(state, b, key, o)
                return self.admin_reply(200, {"etag": o.etag})
            if m == "DELETE":
                b.objects.pop(key, None)
                return self.admin_reply(200, {})
            o = b.objects.get(key)
            if o is None:
                return self.admin_reply(404, {"error": "no such key"})
            headers = [("x-standin-etag", o.etag), ("x-standin-content-type", o.content_type),
                       ("x-standin-meta", json.dumps(o.meta)), ("x-standin-folder", "true" if o.folder else "false"),
                       ("x-standin-storage-class", o.storage_class),
                       ("x-standin-meta-text", text_escape("\n".join(
                           text_escape(latin(k)) + " " + text_escape(latin(v)) for k, v in sorted(o.meta.items()))))]
            return self.admin_raw(200, o.data, headers)

    def admin_reply(self, status, value):
        return self.admin_raw(status, json.dumps(value, default=str).encode(), [("Content-Type", "application/json")])

    def admin_raw(self, status, data, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)


def latin_str(text):
    """A UTF-8 admin value as the Latin-1 form headers are kept in."""
    return text.encode("utf-8").decode("latin-1")


def text_escape(value):
    """Escapes "%", controls and non-ASCII bytes as %XX; a str is taken as Latin-1 (header form)."""
    raw = value if isinstance(value, bytes) else latin(value)
    return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x25 else "%%%02X" % b for b in raw)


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


DROP = Reply(0)
NUMERIC_FAULT_FIELDS = {"status", "nth", "times", "bytes", "seconds", "after_bytes", "size", "html", "with_query"}
FAULT_ACTIONS = {"status", "redirect", "close", "drop_after_headers", "drop_after_bytes", "stall", "error_200",
                 "ignore_range", "truncate_object"}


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
