"""What every part of the fyr stand-in shares: byte and text forms, dates, the S3 error and
reply, the XML pieces and the parsed request (Python standard library only)."""

import base64
import email.utils
import hashlib
import time
import urllib.parse
import uuid
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape as xml_escape

ADMIN = "/_fyr_admin"
S3_NS = "http://s3.amazonaws.com/doc/2006-03-01/"
XML_HEAD = '<?xml version="1.0" encoding="UTF-8"?>\n'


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


def latin_str(text):
    """A UTF-8 admin value as the Latin-1 form headers are kept in."""
    return text.encode("utf-8").decode("latin-1")


def text_escape(value):
    """Escapes "%", controls and non-ASCII bytes as %XX; a str is taken as Latin-1 (header form)."""
    raw = value if isinstance(value, bytes) else latin(value)
    return "".join(chr(b) if 0x20 <= b < 0x7F and b != 0x25 else "%%%02X" % b for b in raw)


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
    # A carriage return goes as a character reference: written raw, an XML reader takes it for a
    # line feed, as it would from a real service.
    return "<%s>%s</%s>" % (name, xml_escape(str(value), {"\r": "&#13;"}), name)


def parse_xml(body):
    try:
        return ET.fromstring(body)
    except ET.ParseError:
        raise S3Error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate")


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
