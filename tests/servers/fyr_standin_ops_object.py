"""Object operations of the fyr stand-in: GET and HEAD (ranges, conditions, "response-*"
overrides, the "mode" header of file-system buckets), PUT, CopyObject and DELETE; the copy
source and the request's metadata, which multipart uploads read too."""

import re

from fyr_standin_faults import shifted_span
from fyr_standin_store import MODE_FILE, MODE_FOLDER, Obj, delete_key, lookup, put_object
from fyr_standin_wire import (Reply, S3Error, b2s, check_md5, el, http_date, iso_date, latin, parse_http_date,
                              unescape_plus, xml_reply)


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


def op_get_object(state, b, req, honour_range=True, shift=None):
    """shift (offset_range): a ranged GET gets the bytes and Content-Range of another span of the
    same length."""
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
    if rng is not None and honour_range:
        try:
            span = parse_range(rng, len(data))
        except S3Error as e:
            e.extra["ContentRange"] = "bytes */%d" % len(data)
            raise
        if span is not None:
            if shift is not None:
                span = shifted_span(span[0], span[1], len(data), shift)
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


def copy_source_name(req):
    """(bucket, key) that "x-amz-copy-source" names; None without the header."""
    src = req.header("x-amz-copy-source")
    if src is None:
        return None
    src = src.split("?", 1)[0].lstrip("/")
    if "/" not in src:
        raise S3Error(400, "InvalidArgument", "Copy Source must mention the source bucket and key: sourcebucket/sourcekey")
    sb, sk = src.split("/", 1)
    return sb, b2s(unescape_plus(sk))


def parse_copy_source(state, req):
    sb, sk = copy_source_name(req) or ("", "")
    if not sb:
        raise S3Error(400, "InvalidArgument", "Copy Source must mention the source bucket and key: sourcebucket/sourcekey")
    b = state.bucket(sb)
    o = b.objects.get(sk)
    if o is None:
        raise S3Error(404, "NoSuchKey", "The specified key does not exist.", Key=sk)
    check_conditions(o, req.header, "x-amz-copy-source-")
    return sb, sk, o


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


def op_delete_object(state, b, req):
    with state.lock:
        delete_key(b, req.key)
    return Reply(204)
