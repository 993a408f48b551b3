"""Bucket-level operations of the fyr stand-in: the bucket list, create, HEAD with the
service's headers, delete, quota, location, ListObjects v1, the lists of object versions and of
multipart uploads and DeleteObjects. The caller holds the state's lock where a bucket is given."""

import re
import urllib.parse
from xml.sax.saxutils import escape as xml_escape

from fyr_standin_faults import delete_outcome
from fyr_standin_store import Bucket, Obj, delete_key
from fyr_standin_wire import Reply, S3Error, b2s, check_md5, el, iso_date, parse_xml, s2b, strip_ns, xml_reply


def op_list_buckets(state, req):
    """The bucket list; with "x-amz-location: true" each bucket also names its location and its
    type (POSIX for a file-system bucket, OBJECT otherwise), as the service does."""
    with_location = (req.header("x-amz-location") or "").lower() == "true"
    with state.lock:
        names = sorted(state.buckets.values(), key=lambda b: b.name)
        inner = "<Owner><ID>standin</ID><DisplayName>standin</DisplayName></Owner><Buckets>"
        for b in names:
            extra = ""
            if with_location:
                extra = el("Location", state.config["region"]) + el("BucketType", "POSIX" if b.fs else "OBJECT")
            inner += "<Bucket>%s%s%s</Bucket>" % (el("Name", b.name), el("CreationDate", iso_date(b.created)), extra)
    return xml_reply("ListAllMyBucketsResult", inner + "</Buckets>")


def bucket_headers(state, b):
    cfg = state.config
    return [("x-fyr-fs-file-interface", "Enabled" if b.fs else "Disabled"),
            ("x-fyr-version", str(cfg["fyr_version"])),
            ("x-fyr-az-redundancy", str(cfg["az_redundancy"])),
            ("x-default-storage-class", str(cfg["default_storage_class"])),
            ("x-amz-bucket-region", str(cfg["region"]))]


def op_create_bucket(state, req):
    with state.lock:
        if req.bucket in state.buckets:
            raise S3Error(409, "BucketAlreadyOwnedByYou", "Your previous request to create the named bucket succeeded")
        if not re.fullmatch(r"[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]", req.bucket):
            raise S3Error(400, "InvalidBucketName", "The specified bucket is not valid.")
        fs = (req.header("x-fyr-fs-file-interface") or "").lower() == "enabled"
        state.buckets[req.bucket] = Bucket(req.bucket, fs=fs)
    return Reply(200, headers=[("Location", "/" + req.bucket)])


def op_head_bucket(state, b):
    return Reply(200, headers=bucket_headers(state, b))


def op_delete_bucket(state, b):
    if b.objects:
        raise S3Error(409, "BucketNotEmpty", "The bucket you tried to delete is not empty")
    del state.buckets[b.name]
    return Reply(204)


def op_quota(b):
    return xml_reply("Quota", el("StorageQuota", b.quota))


def op_location(state):
    region = state.config["region"]
    if state.config["location_root"] == "LocationConstraint":
        return xml_reply("LocationConstraint", xml_escape(region))
    return xml_reply("CreateBucketConfiguration", el("LocationConstraint", region))


def xml_carries(text):
    """True when XML 1.0 can carry every character of text (a key's bytes that are not UTF-8
    are lone surrogates here, and it cannot)."""
    return all(c in "\t\n\r" or 0x20 <= ord(c) <= 0xD7FF or 0xE000 <= ord(c) <= 0xFFFD or ord(c) >= 0x10000
               for c in text)


def listing_form(state, req):
    """How a listing writes its keys, prefixes, delimiter and key markers: asked with
    encoding-type=url (and the `encoding_type` switch at "honour"), URL-encoded as S3 writes them
    (a blank as "+", a "+" as %2B, "/" kept) beside <EncodingType>url</EncodingType>; otherwise as
    they are, and a text XML cannot carry fails the listing with 500, as Swift's XML writer does.
    Gives the text function and the element that names the encoding ("" for none)."""
    asked = req.qmap.get("encoding-type")
    if state.config["encoding_type"] == "honour" and asked is not None:
        if asked != b"url":
            raise S3Error(400, "InvalidArgument", "Invalid Encoding Method specified in Request")
        return (lambda text: urllib.parse.quote_plus(s2b(text), safe="/")), el("EncodingType", "url")

    def plain(text):
        if not xml_carries(text):
            raise S3Error(500, "InternalError", "We encountered an internal error. Please try again.")
        return text
    return plain, ""


def op_list_objects(state, b, req, extra_keys=(), extra_prefixes=()):
    """ListObjects v1; extra_keys (extra_keys fault) are named in Contents too, whatever was asked,
    and extra_prefixes among the CommonPrefixes of a listing with a delimiter."""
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
    max_keys = min(max_keys, 1000, int(state.config["page_keys"]))
    keys = b.objects.keys_after(prefix, marker)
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
    text, encoding = listing_form(state, req)
    inner = el("Name", b.name) + el("Prefix", text(prefix)) + el("Marker", text(marker))
    if truncated and last is not None and (policy == "always" or (policy == "delimiter" and delimiter)):
        inner += el("NextMarker", text(last))
    inner += el("MaxKeys", max_keys)
    if delimiter:
        inner += el("Delimiter", text(delimiter))
    inner += encoding + el("IsTruncated", "true" if truncated else "false")
    for k in sorted(set(contents) | set(extra_keys), key=s2b):
        o = b.objects.get(k) or Obj()
        inner += ("<Contents>%s%s%s%s<Owner><ID>standin</ID><DisplayName>standin</DisplayName></Owner>%s</Contents>"
                  % (el("Key", text(k)), el("LastModified", iso_date(o.last_modified)), el("ETag", '"%s"' % o.etag),
                     el("Size", len(o.data)), el("StorageClass", o.storage_class)))
    for p in sorted(set(prefixes) | (set(extra_prefixes) if delimiter else set()), key=s2b):
        inner += "<CommonPrefixes>%s</CommonPrefixes>" % el("Prefix", text(p))
    reply = xml_reply("ListBucketResult", inner, 200)
    reply.headers.append(("x-amz-bucket-region", str(state.config["region"])))
    return reply


def page_of(entries, prefix, delimiter, size, position):
    """One page of a listing of (key, id) entries in order: the entries shown, the common
    prefixes (each once), whether the listing goes on, and the position of its last entry."""
    shown, prefixes, truncated, last = [], [], False, ("", "")
    for e in entries:
        key, ident = position(e)
        rest = key[len(prefix):]
        i = rest.find(delimiter) if delimiter else -1
        cp = prefix + rest[: i + len(delimiter)] if i >= 0 else None
        if cp is not None and cp in prefixes:
            continue
        if len(shown) + len(prefixes) >= size:
            truncated = True
            break
        if cp is not None:
            prefixes.append(cp)
            last = (cp, "")
        else:
            shown.append(e)
            last = (key, ident)
    return shown, prefixes, truncated, last


def op_list_uploads(state, b, req):
    """ListMultipartUploads: prefix, delimiter (common prefixes), key-marker with
    upload-id-marker, max-uploads (at most 1000) with the next markers of a truncated page."""
    q = req.qmap
    prefix = b2s(q.get("prefix", b""))
    delimiter = b2s(q.get("delimiter", b""))
    key_marker = b2s(q.get("key-marker", b""))
    id_marker = b2s(q.get("upload-id-marker", b""))
    try:
        max_uploads = min(int(q.get("max-uploads", b"1000")), 1000)
        if max_uploads < 0:
            raise ValueError
    except ValueError:
        raise S3Error(400, "InvalidArgument", "max-uploads must be a non-negative integer")

    def initiated_of(upload_id):
        marked = b.uploads.get(upload_id)
        return (marked.initiated, marked.id) if marked else (float("inf"), "")

    def after_marker(u):
        if not key_marker:
            return True
        if delimiter and key_marker.endswith(delimiter) and u.key.startswith(key_marker):
            return False  # the common prefix named by the marker was listed already
        if s2b(u.key) != s2b(key_marker):
            return s2b(u.key) > s2b(key_marker)
        return bool(id_marker) and (u.initiated, u.id) > initiated_of(id_marker)

    uploads = sorted((u for u in b.uploads.values() if u.key.startswith(prefix) and after_marker(u)),
                     key=lambda u: (s2b(u.key), u.initiated, u.id))
    shown, prefixes, truncated, last = page_of(uploads, prefix, delimiter, max_uploads, lambda u: (u.key, u.id))
    text, encoding = listing_form(state, req)
    inner = el("Bucket", b.name) + el("KeyMarker", text(key_marker)) + el("UploadIdMarker", id_marker)
    if truncated:
        inner += el("NextKeyMarker", text(last[0])) + el("NextUploadIdMarker", last[1])
    if delimiter:
        inner += el("Delimiter", text(delimiter))
    inner += el("Prefix", text(prefix)) + el("MaxUploads", max_uploads) + encoding
    inner += el("IsTruncated", "true" if truncated else "false")
    owner = "<ID>standin</ID><DisplayName>standin</DisplayName>"
    for u in shown:
        inner += "<Upload>%s%s<Initiator>%s</Initiator><Owner>%s</Owner>%s%s</Upload>" % (
            el("Key", text(u.key)), el("UploadId", u.id), owner, owner, el("StorageClass", u.storage_class),
            el("Initiated", iso_date(u.initiated)))
    for p in prefixes:
        inner += "<CommonPrefixes>%s</CommonPrefixes>" % el("Prefix", text(p))
    return xml_reply("ListMultipartUploadsResult", inner)


def op_list_versions(state, b, req):
    """ListVersions of the versions planted through the admin API (`/versions`): prefix,
    delimiter (common prefixes), key-marker with version-id-marker, max-keys (at most 1000) with
    the next markers of a truncated page; the `version_id_marker` switch "null_text" names the next
    version id as "null" (as Swift does)."""
    q = req.qmap
    prefix = b2s(q.get("prefix", b""))
    delimiter = b2s(q.get("delimiter", b""))
    key_marker = b2s(q.get("key-marker", b""))
    id_marker = b2s(q.get("version-id-marker", b""))
    try:
        max_keys = min(int(q.get("max-keys", b"1000")), 1000)
        if max_keys < 0:
            raise ValueError
    except ValueError:
        raise S3Error(400, "InvalidArgument", "max-keys must be a non-negative integer")
    if id_marker and not any(v["key"] == key_marker and v["version_id"] == id_marker for v in b.versions):
        raise S3Error(400, "InvalidArgument", "Invalid version id specified")
    # Stable sort by key keeps the planted order of one key's versions (newest first).
    entries = sorted((v for v in b.versions if v["key"].startswith(prefix)), key=lambda v: s2b(v["key"]))
    if key_marker:
        start = 0
        for i, v in enumerate(entries):
            if s2b(v["key"]) > s2b(key_marker):
                start = i
                break
            if id_marker and v["key"] == key_marker and v["version_id"] == id_marker:
                start = i + 1
                break
        else:
            start = len(entries)
        entries = entries[start:]
        if delimiter and key_marker.endswith(delimiter):
            entries = [v for v in entries if not v["key"].startswith(key_marker)]
    shown, prefixes, truncated, last = page_of(entries, prefix, delimiter, max_keys,
                                               lambda v: (v["key"], v["version_id"]))
    text, encoding = listing_form(state, req)
    inner = el("Name", b.name) + el("Prefix", text(prefix)) + el("KeyMarker", text(key_marker))
    inner += el("VersionIdMarker", id_marker)
    if truncated:
        next_id = "null" if state.config["version_id_marker"] == "null_text" else last[1]
        inner += el("NextKeyMarker", text(last[0])) + el("NextVersionIdMarker", next_id)
    if delimiter:
        inner += el("Delimiter", text(delimiter))
    inner += el("MaxKeys", max_keys) + encoding + el("IsTruncated", "true" if truncated else "false")
    owner = "<Owner><ID>standin</ID><DisplayName>standin</DisplayName></Owner>"
    for v in shown:
        common = el("Key", text(v["key"])) + el("VersionId", v["version_id"]) + \
            el("IsLatest", "true" if v.get("latest") else "false") + el("LastModified", iso_date(v["last_modified"]))
        if v.get("delete_marker"):
            inner += "<DeleteMarker>%s%s</DeleteMarker>" % (common, owner)
        else:
            inner += "<Version>%s%s%s%s%s</Version>" % (
                common, el("ETag", '"%s"' % v.get("etag", "")), el("Size", v.get("size", 0)), owner,
                el("StorageClass", v.get("storage_class", "STANDARD")))
    for p in prefixes:
        inner += "<CommonPrefixes>%s</CommonPrefixes>" % el("Prefix", text(p))
    return xml_reply("ListVersionsResult", inner)


def op_delete_objects(state, b, req, fault=None):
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
    # The delete_result fault: a key it refuses gets an Error entry, a key it omits is left out
    # of the reply; neither is deleted.
    inner = ""
    for key in keys:
        outcome = delete_outcome(fault, key)
        if outcome == "omit":
            continue
        if outcome == "fail":
            inner += "<Error>%s%s%s</Error>" % (el("Key", key), el("Code", fault.get("code") or "AccessDenied"),
                                                el("Message", fault.get("message") or "injected failure"))
            continue
        try:
            delete_key(b, key)
            if not quiet:
                inner += "<Deleted>%s</Deleted>" % el("Key", key)
        except S3Error as e:
            inner += "<Error>%s%s%s</Error>" % (el("Key", key), el("Code", e.code), el("Message", e.message))
    return xml_reply("DeleteResult", inner)
