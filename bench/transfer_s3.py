"""A minimal S3 client with Signature Version 2 (header form), for the benchmarks' set-up and
clean-up: create a bucket, put and delete objects, list a prefix, delete a prefix.

It also signs the requests curl sends in the single-stream baseline.
"""
import base64
import hashlib
import hmac
import http.client
import os
import time
import urllib.parse
import xml.etree.ElementTree as ET
from concurrent.futures import ThreadPoolExecutor
from email.utils import formatdate


def quote_key(key):
    """The key as it goes into a request path."""
    return urllib.parse.quote(key, safe="/-_.~")


def sign_v2(sk, method, resource, date, content_type="", content_md5="", amz_headers=None):
    """The V2 signature of a request on `resource` ("/bucket/key[?sub]")."""
    amz = "".join("%s:%s\n" % (k.lower(), v) for k, v in sorted((amz_headers or {}).items()))
    text = "%s\n%s\n%s\n%s\n%s%s" % (method, content_md5, content_type, date, amz, resource)
    return base64.b64encode(hmac.new(sk.encode(), text.encode(), hashlib.sha1).digest()).decode()


def presign_v2(endpoint, ak, sk, method, resource, content_type="", seconds=3600):
    """A pre-signed URL (query form of Signature Version 2) of `resource` ("/bucket/key"), valid
    for `seconds`: what curl sends as it is, with no header to sign."""
    expires = int(time.time()) + seconds
    text = "%s\n\n%s\n%d\n%s" % (method, content_type, expires, resource)
    sig = base64.b64encode(hmac.new(sk.encode(), text.encode(), hashlib.sha1).digest()).decode()
    query = urllib.parse.urlencode({"AWSAccessKeyId": ak, "Expires": str(expires), "Signature": sig})
    return "%s%s?%s" % (endpoint, resource, query)


def http_date():
    """The current time as an HTTP date."""
    return formatdate(usegmt=True)


class S3:
    """One endpoint "http://127.0.0.1:PORT" with one key pair; a new connection per thread."""

    def __init__(self, endpoint, ak, sk):
        u = urllib.parse.urlsplit(endpoint)
        self.host, self.port = u.hostname, u.port or 80
        self.ak, self.sk = ak, sk

    def request(self, method, path, query="", body=None, headers=None, sub=""):
        """Sends one signed request; returns (status, body bytes). `path` is already quoted."""
        headers = dict(headers or {})
        date = http_date()
        headers["Date"] = date
        ctype = headers.get("Content-Type", "")
        md5 = headers.get("Content-MD5", "")
        resource = path + (("?" + sub) if sub else "")
        headers["Authorization"] = "AWS %s:%s" % (self.ak, sign_v2(self.sk, method, resource, date, ctype, md5))
        conn = http.client.HTTPConnection(self.host, self.port, timeout=600)
        try:
            target = path + (("?" + query) if query else "")
            conn.request(method, target, body=body, headers=headers)
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def create_bucket(self, bucket):
        """Creates the bucket (an existing one is fine). A fresh Swift node may answer 503 for a
        few seconds while its account is being made: that is asked again."""
        for _ in range(40):
            st, body = self.request("PUT", "/" + bucket)
            if st != 503:
                break
            time.sleep(0.5)
        if st not in (200, 409):
            raise RuntimeError("create bucket %s: %d %s" % (bucket, st, body[:200]))

    def put_file(self, bucket, key, path):
        """Uploads a local file as one object, streamed from disk."""
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            st, body = self.request("PUT", "/%s/%s" % (bucket, quote_key(key)), body=f,
                                    headers={"Content-Length": str(size)})
        if st != 200:
            raise RuntimeError("put %s: %d %s" % (key, st, body[:200]))

    def put_folder(self, bucket, prefix, folder, threads=16):
        """Uploads every file of a flat folder under prefix + name."""
        names = sorted(os.listdir(folder))
        with ThreadPoolExecutor(threads) as pool:
            list(pool.map(lambda n: self.put_file(bucket, prefix + n, os.path.join(folder, n)), names))

    def list_keys(self, bucket, prefix):
        """Every key under the prefix (ListObjects v1, paged by marker)."""
        keys, marker = [], ""
        while True:
            q = urllib.parse.urlencode({"prefix": prefix, "marker": marker, "max-keys": "1000"})
            st, body = self.request("GET", "/" + bucket, query=q)
            if st == 404:
                return keys
            if st != 200:
                raise RuntimeError("list %s: %d %s" % (prefix, st, body[:200]))
            root = ET.fromstring(body)
            ns = root.tag[: root.tag.index("}") + 1] if root.tag.startswith("{") else ""
            page = [c.findtext(ns + "Key") for c in root.findall(ns + "Contents")]
            keys += page
            if root.findtext(ns + "IsTruncated") != "true" or not page:
                return keys
            marker = page[-1]

    def delete_prefix(self, bucket, prefix):
        """Deletes every object under the prefix (DeleteObjects in pages of 1000); returns the count."""
        keys = self.list_keys(bucket, prefix)
        for i in range(0, len(keys), 1000):
            page = keys[i:i + 1000]
            xml = "<Delete><Quiet>true</Quiet>%s</Delete>" % "".join(
                "<Object><Key>%s</Key></Object>" % _xml_escape(k) for k in page)
            data = xml.encode()
            md5 = base64.b64encode(hashlib.md5(data).digest()).decode()
            st, body = self.request("POST", "/" + bucket, query="delete", sub="delete", body=data,
                                    headers={"Content-MD5": md5, "Content-Type": "application/xml",
                                             "Content-Length": str(len(data))})
            if st != 200:
                raise RuntimeError("delete %s: %d %s" % (prefix, st, body[:200]))
        return len(keys)

    def abort_uploads(self, bucket, prefix):
        """Aborts the unfinished multipart uploads under the prefix (left by a failed client)."""
        st, body = self.request("GET", "/" + bucket, query="uploads&prefix=" + urllib.parse.quote(prefix),
                                sub="uploads")
        if st != 200:
            return
        root = ET.fromstring(body)
        ns = root.tag[: root.tag.index("}") + 1] if root.tag.startswith("{") else ""
        for u in root.findall(ns + "Upload"):
            key, uid = u.findtext(ns + "Key"), u.findtext(ns + "UploadId")
            self.request("DELETE", "/%s/%s" % (bucket, quote_key(key)), query="uploadId=" + uid,
                         sub="uploadId=" + uid)


def _xml_escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
