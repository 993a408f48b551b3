"""Multipart uploads of the fyr stand-in: initiate, upload a part (also copied from an object,
with a byte range), list the parts, complete and abort."""

import hashlib
import re
import time

from fyr_standin_ops_object import parse_copy_source, request_meta
from fyr_standin_store import Obj, Upload, put_object
from fyr_standin_wire import S3Error, Reply, b2s, check_md5, el, iso_date, parse_xml, strip_ns, xml_reply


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


def op_upload_part(state, b, req, honour_range=True):
    """UploadPart, or with "x-amz-copy-source" UploadPartCopy of the named range (the whole
    source when no range is named, or when honour_range is False, as a server that drops it)."""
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
        if rng is not None and honour_range:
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
