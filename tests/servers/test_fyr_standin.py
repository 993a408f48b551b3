"""Self-tests of fyr_standin.py: signs requests with hmac the way the client does and checks
the main paths, the service's own replies, file-system buckets and every fault switch."""

import base64
import email.utils
import gzip
import hashlib
import hmac
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
AK, SK, TOKEN = "test:tester", "secret-key", "the-token"
SUBRESOURCES = {"uploads", "versions", "uploadid", "partnumber", "delete", "quota", "location", "rename", "name",
                "x-amz-security-token", "response-content-type"}


def esc(text):
    return urllib.parse.quote_plus(text.encode() if isinstance(text, str) else text, safe="-_.~")


def start_standin(*args):
    tmp = tempfile.mkdtemp(prefix="fyr-standin-test-")
    ready = os.path.join(tmp, "ready")
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "fyr_standin.py"), "--port", "0",
                             "--ready-file", ready, *args])
    for _ in range(1000):
        if os.path.exists(ready):
            with open(ready) as f:
                ports = [int(x) for x in f.read().split()]
            return proc, tmp, ports
        if proc.poll() is not None:
            raise RuntimeError("stand-in ended at start")
        time.sleep(0.01)
    proc.kill()
    raise RuntimeError("stand-in did not start")


def xml_text(body, path):
    root = ET.fromstring(body)
    ns = {"s3": "http://s3.amazonaws.com/doc/2006-03-01/"}
    return [e.text or "" for e in root.findall(path, ns)]


def xml_child(body, name):
    root = ET.fromstring(body)
    for e in root.iter():
        if e.tag.rsplit("}", 1)[-1] == name:
            return e.text or ""
    return None


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def code(self):
        return xml_child(self.body, "Code")


class Client:
    """Signs and sends requests like the storage client: V2 header form, path style."""

    def __init__(self, port, ak=AK, sk=SK, token=""):
        self.port, self.ak, self.sk, self.token = port, ak, sk, token

    def string_to_sign(self, method, resource, headers, date_value):
        lines = {"content-md5": "", "content-type": "", "date": date_value}
        amz = []
        for k, v in headers.items():
            low = k.lower()
            if low in ("content-md5", "content-type"):
                lines[low] = v
            elif low.startswith("x-amz-"):
                amz.append((low, v.strip() if low.startswith("x-amz-meta-") else v))
        amz.sort()
        block = [lines["content-md5"], lines["content-type"], lines["date"]] + ["%s:%s" % kv for kv in amz]
        return method + "\n" + "\n".join(block) + "\n" + resource

    def sign(self, sts):
        return base64.b64encode(hmac.new(self.sk.encode(), sts.encode(), hashlib.sha1).digest()).decode()

    @staticmethod
    def target(bucket="", key="", query=None):
        path = "/" + bucket + ("/" + esc(key) if key else "") if bucket else "/"
        q = sorted((query or {}).items())
        qs = "&".join(esc(k) + ("=" + esc(v) if v else "") for k, v in q)
        resource = path
        signed = [(k, v) for k, v in q if k.lower() in SUBRESOURCES or k.lower().startswith("x-amz-")]
        if signed:
            resource += "?" + "&".join(esc(k) + ("=" + v if v else "") for k, v in signed)
        return path, qs, resource

    def request(self, method, bucket="", key="", query=None, body=b"", headers=None, sign=True, date=None,
                resource=None, sk=None, raw_path=None, conn=None, timeout=10):
        path, qs, canon = self.target(bucket, key, query)
        if raw_path is not None:
            path = raw_path
        h = dict(headers or {})
        h["Date"] = date or email.utils.formatdate(usegmt=True)
        if self.token:
            h["x-amz-security-token"] = self.token
        if sign:
            sts = self.string_to_sign(method, resource if resource is not None else canon, h, h["Date"])
            signer = Client(self.port, self.ak, sk or self.sk)
            h["Authorization"] = "AWS %s:%s" % (self.ak, signer.sign(sts))
        c = conn or http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        c.request(method, path + ("?" + qs if qs else ""), body=body, headers=h)
        r = c.getresponse()
        data = r.read()
        reply = Reply(r.status, {k.lower(): v for k, v in r.getheaders()}, data)
        assert "x-fyr-request-id" in reply.headers, "reply without x-fyr-request-id"
        if conn is None:
            c.close()
        return reply

    def presign(self, bucket, key="", expires=None, policy=None, query=None):
        """The pre-signed URL target: Expires form, or Policy form (bucket only)."""
        q = dict(query or {})
        if self.token:
            q["x-amz-security-token"] = self.token
        path, qs, canon = self.target(bucket, "" if policy else key, q)
        if policy is None:
            sts = "GET\n\n\n%d\n%s" % (expires, canon)
            tail = "AWSAccessKeyId=%s&Expires=%d&Signature=%s" % (esc(self.ak), expires, esc(self.sign(sts)))
        else:
            b64 = base64.b64encode(policy.encode()).decode()
            sts = "GET\n\n\n%s\n" % b64
            tail = "AWSAccessKeyId=%s&Policy=%s&Signature=%s" % (esc(self.ak), esc(b64), esc(self.sign(sts)))
        return path + "?" + (qs + "&" if qs else "") + tail


def plain_get(port, target, headers=None, timeout=10):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    c.request("GET", target, headers=headers or {})
    r = c.getresponse()
    out = Reply(r.status, {k.lower(): v for k, v in r.getheaders()}, r.read())
    c.close()
    return out


class StandinCase(unittest.TestCase):
    args = ("--ak", AK, "--sk", SK)

    @classmethod
    def setUpClass(cls):
        cls.proc, cls.tmp, ports = start_standin(*cls.args)
        cls.port, cls.redirect_port = ports

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.admin("POST", "/reset")
        self.admin("POST", "/buckets?name=bkt")
        self.admin("POST", "/buckets?name=fsb&fs=true")
        self.c = Client(self.port)

    def admin(self, method, target, body=b"", json_body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        headers = {}
        if json_body is not None:
            body, headers = json.dumps(json_body).encode(), {"Content-Type": "application/json"}
        c.request(method, "/_fyr_admin" + target, body=body, headers=headers)
        r = c.getresponse()
        data = r.read()
        c.close()
        self.assertEqual(r.status, 200, data)
        return json.loads(data) if r.getheader("Content-Type") == "application/json" else data

    def open_get(self, key, timeout=10):
        """A signed GET of bkt/key whose reply is still to be read: (connection, response)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        _, _, canon = Client.target("bkt", key)
        date = email.utils.formatdate(usegmt=True)
        conn.request("GET", "/bkt/" + esc(key), headers={"Date": date, "Authorization": "AWS %s:%s" % (
            AK, self.c.sign("GET\n\n\n%s\n%s" % (date, canon)))})
        return conn, conn.getresponse()

    def fault(self, **rule):
        self.admin("POST", "/faults?" + urllib.parse.urlencode(rule))

    def log(self, listener="main"):
        return self.admin("GET", "/log?listener=" + listener)

    def put(self, key, data, bucket="bkt", headers=None):
        r = self.c.request("PUT", bucket, key, body=data, headers=headers)
        self.assertEqual(r.status, 200, r.body)
        return r


class SigningTest(StandinCase):
    def test_header_form_accepts_escaped_keys_and_metadata(self):
        for key in ["plain.zip", "dir/a b+c.zip", "中文/名字.tar.gz", "~odd_-.key"]:
            with self.subTest(key=key):
                self.put(key, b"data-" + key.encode(), headers={"Content-Type": "application/zip",
                                                                "x-amz-meta-color": " red ", "x-amz-acl": "private"})
                r = self.c.request("GET", "bkt", key)
                self.assertEqual((r.status, r.body), (200, b"data-" + key.encode()))
                self.assertEqual(r.headers["x-amz-meta-color"], "red")
        objects = {o["key"] for o in self.admin("GET", "/objects?bucket=bkt")}
        self.assertIn("dir/a b+c.zip", objects)

    def test_refusals(self):
        cases = [
            ("wrong secret", dict(sk="other"), 403, "SignatureDoesNotMatch"),
            ("unsigned", dict(sign=False), 403, "AccessDenied"),
            ("resource without the escaped slash", dict(resource="/bkt/a/b"), 403, "SignatureDoesNotMatch"),
            ("date an hour off", dict(date=email.utils.formatdate(time.time() - 3600, usegmt=True)), 403,
             "RequestTimeTooSkewed"),
        ]
        for name, kw, status, code in cases:
            with self.subTest(name):
                r = self.c.request("GET", "bkt", "a/b", **kw)
                self.assertEqual((r.status, r.code()), (status, code), r.body)
        r = Client(self.port, ak="nobody").request("GET", "bkt")
        self.assertEqual((r.status, r.code()), (403, "InvalidAccessKeyId"))

    def test_string_to_sign_is_returned_on_mismatch(self):
        r = self.c.request("GET", "bkt", "k", sk="other")
        self.assertTrue(xml_child(r.body, "StringToSign").endswith("\n/bkt/k"))

    def test_sub_resources_are_signed_and_other_parameters_are_not(self):
        r = self.c.request("POST", "bkt", "k", query={"uploads": ""}, resource="/bkt/k")
        self.assertEqual(r.code(), "SignatureDoesNotMatch")
        r = self.c.request("GET", "bkt", query={"max-keys": "5", "prefix": "a"})
        self.assertEqual(r.status, 200, r.body)

    def test_raw_path_is_the_canonical_resource(self):
        # A key sent with "/" unescaped but signed with "%2F" does not match.
        r = self.c.request("GET", "bkt", "a/b", raw_path="/bkt/a/b")
        self.assertEqual(r.code(), "SignatureDoesNotMatch")

    def test_date_check_can_be_switched_off(self):
        self.admin("POST", "/config?check_date=false")
        r = self.c.request("GET", "bkt", date="Tue, 05 Mar 2024 14:03:09 GMT")
        self.assertEqual(r.status, 200)

    def test_security_token(self):
        self.admin("POST", "/config", json_body={"credentials": {AK: {"sk": SK, "token": TOKEN}}})
        self.assertEqual(self.c.request("GET", "bkt").code(), "InvalidToken")
        self.assertEqual(Client(self.port, token="wrong").request("GET", "bkt").code(), "InvalidToken")
        self.assertEqual(Client(self.port, token=TOKEN).request("GET", "bkt").status, 200)
        # The token is signed like every x-amz- header.
        r = Client(self.port, token=TOKEN).request("GET", "bkt", resource="/bkt", headers={"x-amz-meta-x": "1"})
        self.assertEqual(r.status, 200)

    def test_expires_form(self):
        self.admin("PUT", "/object?bucket=bkt&key=dir%2Fa+b", b"shared")
        good = self.c.presign("bkt", "dir/a b", expires=int(time.time()) + 60)
        self.assertEqual(plain_get(self.port, good).body, b"shared")
        old = self.c.presign("bkt", "dir/a b", expires=int(time.time()) - 1)
        self.assertEqual(plain_get(self.port, old).status, 403)
        tampered = good.replace("dir%2Fa+b", "dir%2Fa+c")
        self.assertEqual(xml_child(plain_get(self.port, tampered).body, "Code"), "SignatureDoesNotMatch")

    def test_expires_form_signs_the_token_in_the_query(self):
        self.admin("POST", "/config", json_body={"credentials": {AK: {"sk": SK, "token": TOKEN}}})
        self.admin("PUT", "/object?bucket=bkt&key=k", b"x")
        t = Client(self.port, token=TOKEN)
        self.assertEqual(plain_get(self.port, t.presign("bkt", "k", expires=int(time.time()) + 60)).status, 200)
        tampered = t.presign("bkt", "k", expires=int(time.time()) + 60).replace(TOKEN, TOKEN + "x")
        self.assertEqual(xml_child(plain_get(self.port, tampered).body, "Code"), "SignatureDoesNotMatch")

    def test_policy_form(self):
        def policy(bucket="bkt", prefix="share/", expires=time.time() + 60):
            exp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(expires))
            text = '{"expiration":"%s","conditions":[{"bucket":"%s"}' % (exp, bucket)
            if prefix:
                text += ',["starts-with", "$key", "%s"]' % prefix
            return text + "]}"
        self.admin("PUT", "/object?bucket=bkt&key=share%2Fa+b.zip", b"inside")
        self.admin("PUT", "/object?bucket=bkt&key=other.zip", b"outside")
        url = self.c.presign("bkt", policy=policy(), query={"prefix": "share/"})
        r = plain_get(self.port, url)
        self.assertEqual(xml_text(r.body, "s3:Contents/s3:Key"), ["share/a b.zip"])
        # The reading commands rebuild object URLs from the same three parameters.
        base = url.split("?", 1)[1]
        params = dict(urllib.parse.parse_qsl(base))
        tail = "AWSAccessKeyId=%s&Policy=%s&Signature=%s&" % (esc(params["AWSAccessKeyId"]), esc(params["Policy"]),
                                                              esc(params["Signature"]))
        self.assertEqual(plain_get(self.port, "/bkt/share%2Fa+b.zip?" + tail).body, b"inside")
        self.assertEqual(plain_get(self.port, "/bkt/other.zip?" + tail).status, 403)
        self.assertEqual(plain_get(self.port, "/bkt?prefix=other&" + tail).status, 403)
        alt = tail.replace("AWSAccessKeyId=", "AccessKeyId=")
        self.assertEqual(plain_get(self.port, "/bkt/share%2Fa+b.zip?" + alt).status, 200)
        for name, p in [("expired", policy(expires=time.time() - 5)), ("other bucket", policy(bucket="fsb"))]:
            with self.subTest(name):
                self.assertEqual(plain_get(self.port, self.c.presign("bkt", policy=p, query={"prefix": "share/"})).status,
                                 403)
        # No prefix condition: the whole bucket may be read.
        self.assertEqual(plain_get(self.port, self.c.presign("bkt", policy=policy(prefix=""))).status, 200)


class ObjectTest(StandinCase):
    def test_ranges(self):
        self.put("r", b"0123456789")
        cases = [("bytes=2-4", 206, b"234", "bytes 2-4/10"), ("bytes=-3", 206, b"789", "bytes 7-9/10"),
                 ("bytes=7-", 206, b"789", "bytes 7-9/10"), ("bytes=5-5", 206, b"5", "bytes 5-5/10"),
                 ("bytes=8-100", 206, b"89", "bytes 8-9/10"), ("bytes=10-", 416, None, "bytes */10"),
                 ("bytes=-0", 416, None, "bytes */10"), ("bytes=x", 200, b"0123456789", None)]
        for rng, status, body, content_range in cases:
            with self.subTest(rng):
                r = self.c.request("GET", "bkt", "r", headers={"Range": rng})
                self.assertEqual(r.status, status)
                if body is not None:
                    self.assertEqual(r.body, body)
                self.assertEqual(r.headers.get("content-range"), content_range)

    def test_head_and_conditions(self):
        r = self.put("h.zip", b"abc", headers={"Content-Type": "application/zip", "x-amz-meta-md5chksum": "x",
                                               "Cache-Control": "no-cache"})
        etag = r.headers["etag"]
        self.assertEqual(etag, '"%s"' % hashlib.md5(b"abc").hexdigest())
        h = self.c.request("HEAD", "bkt", "h.zip")
        self.assertEqual((h.status, h.body, h.headers["content-length"]), (200, b"", "3"))
        self.assertEqual((h.headers["content-type"], h.headers["x-amz-meta-md5chksum"], h.headers["cache-control"]),
                         ("application/zip", "x", "no-cache"))
        self.assertNotIn("mode", h.headers)
        self.assertEqual(self.c.request("GET", "bkt", "h.zip", headers={"If-None-Match": etag}).status, 304)
        self.assertEqual(self.c.request("GET", "bkt", "h.zip", headers={"If-Match": '"nope"'}).status, 412)
        self.assertEqual(self.c.request("HEAD", "bkt", "missing").status, 404)
        r = self.c.request("GET", "bkt", "h.zip", query={"response-content-type": "text/plain"})
        self.assertEqual(r.headers["content-type"], "text/plain")

    def test_content_md5(self):
        good = base64.b64encode(hashlib.md5(b"abc").digest()).decode()
        bad = base64.b64encode(hashlib.md5(b"abd").digest()).decode()
        self.put("m", b"abc", headers={"Content-MD5": good})
        r = self.c.request("PUT", "bkt", "m", body=b"abc", headers={"Content-MD5": bad})
        self.assertEqual((r.status, r.code()), (400, "BadDigest"))
        r = self.c.request("PUT", "bkt", "m", body=b"abc", headers={"Content-MD5": "xx"})
        self.assertEqual((r.status, r.code()), (400, "InvalidDigest"))

    def test_chunked_put_and_delete(self):
        path, _, canon = Client.target("bkt", "c")
        c = http.client.HTTPConnection("127.0.0.1", self.port)
        date = email.utils.formatdate(usegmt=True)
        sig = self.c.sign("PUT\n\n\n%s\n%s" % (date, canon))
        c.request("PUT", path, body=iter([b"ab", b"cd"]), headers={"Date": date, "Authorization": "AWS %s:%s" % (AK, sig)},
                  encode_chunked=True)
        self.assertEqual(c.getresponse().status, 200)
        self.assertEqual(self.admin("GET", "/object?bucket=bkt&key=c"), b"abcd")
        self.assertTrue(self.log()[-1]["chunked"])
        self.assertEqual(self.c.request("DELETE", "bkt", "c").status, 204)
        self.assertEqual(self.c.request("DELETE", "bkt", "c").status, 204)
        self.assertEqual(self.c.request("GET", "bkt", "c").code(), "NoSuchKey")

    def test_keep_alive(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port)
        self.c.request("PUT", "bkt", "k", body=b"one", conn=conn)
        sock = conn.sock
        self.assertEqual(self.c.request("GET", "bkt", "k", conn=conn).body, b"one")
        self.assertIs(conn.sock, sock)
        conn.close()

    def test_copy_object(self):
        self.put("src", b"payload", headers={"Content-Type": "text/plain", "x-amz-meta-a": "1"})
        r = self.c.request("PUT", "bkt", "dst", headers={"x-amz-copy-source": "bkt/src"})
        self.assertEqual(xml_child(r.body, "ETag"), '"%s"' % hashlib.md5(b"payload").hexdigest())
        h = self.c.request("HEAD", "bkt", "dst")
        self.assertEqual((h.headers["content-type"], h.headers["x-amz-meta-a"]), ("text/plain", "1"))
        self.c.request("PUT", "bkt", "dst2", headers={"x-amz-copy-source": "bkt/src", "x-amz-metadata-directive": "REPLACE",
                                                      "Content-Type": "application/zip", "x-amz-meta-b": "2"})
        h = self.c.request("HEAD", "bkt", "dst2")
        self.assertEqual((h.headers["content-type"], h.headers.get("x-amz-meta-a"), h.headers["x-amz-meta-b"]),
                         ("application/zip", None, "2"))
        self.assertEqual(self.c.request("PUT", "bkt", "src", headers={"x-amz-copy-source": "bkt/src"}).status, 400)
        self.put("a b+c/d", b"odd")
        self.c.request("PUT", "bkt", "e", headers={"x-amz-copy-source": "bkt/" + esc("a b+c/d")})
        self.assertEqual(self.admin("GET", "/object?bucket=bkt&key=e"), b"odd")
        r = self.c.request("PUT", "bkt", "f", headers={"x-amz-copy-source": "bkt/src", "x-amz-copy-source-if-match": '"no"'})
        self.assertEqual(r.status, 412)


class ListingTest(StandinCase):
    def setUp(self):
        super().setUp()
        for k in ["a/1", "a/2", "b/1", "c", "d"]:
            self.admin("PUT", "/object?bucket=bkt&key=" + esc(k), b"x")

    def page(self, **q):
        r = self.c.request("GET", "bkt", query={k.replace("_", "-"): str(v) for k, v in q.items()})
        self.assertEqual(r.status, 200, r.body)
        return (xml_text(r.body, "s3:Contents/s3:Key"), xml_text(r.body, "s3:CommonPrefixes/s3:Prefix"),
                xml_text(r.body, "s3:IsTruncated")[0], xml_text(r.body, "s3:NextMarker"))

    def test_paging_with_delimiter_and_marker(self):
        self.assertEqual(self.page(delimiter="/", max_keys=2), ([], ["a/", "b/"], "true", ["b/"]))
        self.assertEqual(self.page(delimiter="/", max_keys=2, marker="b/"), (["c", "d"], [], "false", []))
        self.assertEqual(self.page(prefix="a/"), (["a/1", "a/2"], [], "false", []))
        self.assertEqual(self.page(marker="a/1", max_keys=1), (["a/2"], [], "true", ["a/2"]))

    def test_next_marker_policy(self):
        cases = [("always", {}, ["a/2"]), ("always", {"delimiter": "/"}, ["b/"]), ("delimiter", {}, []),
                 ("delimiter", {"delimiter": "/"}, ["b/"]), ("never", {"delimiter": "/"}, [])]
        for policy, extra, want in cases:
            with self.subTest(policy=policy, extra=extra):
                self.admin("POST", "/config?next_marker=" + policy)
                self.assertEqual(self.page(max_keys=2, **extra)[3], want)

    def test_page_keys_caps_every_page(self):
        self.admin("POST", "/config?page_keys=2")
        self.assertEqual(self.page(), (["a/1", "a/2"], [], "true", ["a/2"]))
        self.assertEqual(self.page(delimiter="/", max_keys=1), ([], ["a/"], "true", ["a/"]))
        self.assertEqual(self.page(marker="b/1"), (["c", "d"], [], "false", []))

    def test_listing_names_the_region(self):
        self.assertEqual(self.c.request("GET", "bkt").headers["x-amz-bucket-region"], "local-1")

    def test_bad_max_keys(self):
        self.assertEqual(self.c.request("GET", "bkt", query={"max-keys": "x"}).status, 400)

    def test_encoding_type_url(self):
        """Asked with encoding-type=url, every listing names its keys, prefixes, delimiter and key
        markers URL-encoded (a blank as "+", a "+" as %2B) beside <EncodingType>url</EncodingType>;
        without it, or with the switch at "ignore", a key XML cannot carry fails the listing with
        500, as on Swift, and a listing of plain keys is as before."""
        for k in ["e/a\x01b", "e/sp ace+plus", "e/\x7f", "e/%41", b"e/\xff"]:
            self.put(k, b"x")
        url = {"encoding-type": "url"}

        def listing(query, element="s3:Contents/s3:Key"):
            r = self.c.request("GET", "bkt", query=query)
            self.assertEqual(r.status, 200, r.body)
            return xml_text(r.body, element), r.body

        keys, body = listing(dict(url, prefix="e/"))
        self.assertEqual(keys, ["e/%2541", "e/a%01b", "e/sp+ace%2Bplus", "e/%7F", "e/%FF"])
        self.assertEqual(xml_child(body, "EncodingType"), "url")
        self.assertEqual(listing(dict(url, prefix="e/a", delimiter="\x01"), "s3:CommonPrefixes/s3:Prefix")[0], ["e/a%01"])
        _, body = listing(dict(url, prefix="e/a", delimiter="\x01"))
        self.assertEqual((xml_child(body, "Prefix"), xml_child(body, "Delimiter")), ("e/a", "%01"))
        keys, body = listing(dict(url, marker="e/a\x01b", **{"max-keys": "1"}))
        self.assertEqual((keys, xml_child(body, "Marker"), xml_child(body, "NextMarker")),
                         (["e/sp+ace%2Bplus"], "e/a%01b", "e/sp+ace%2Bplus"))
        self.assertEqual(self.c.request("GET", "bkt", query={"encoding-type": "base64"}).status, 400)

        # Uploads and versions name their keys and key markers encoded too.
        for k in ["e/a\x01b", "e/z z"]:
            self.c.request("POST", "bkt", k, query={"uploads": ""})
        self.admin("POST", "/versions?bucket=bkt", json_body=[{"key": "e/a\x01b", "version_id": "v1"},
                                                               {"key": "e/z z", "version_id": "v2"}])
        for kind, limit in [("uploads", "max-uploads"), ("versions", "max-keys")]:
            element = "s3:Upload/s3:Key" if kind == "uploads" else "s3:Version/s3:Key"
            keys, body = listing(dict(url, **{kind: "", limit: "1", "key-marker": "e/\x01"}), element)
            self.assertEqual((keys, xml_child(body, "KeyMarker"), xml_child(body, "NextKeyMarker")),
                             (["e/a%01b"], "e/%01", "e/a%01b"), kind)
            keys, body = listing(dict(url, **{kind: "", "key-marker": "e/a\x01b"}), element)
            self.assertEqual((keys, xml_child(body, "EncodingType")), (["e/z+z"], "url"), kind)
            self.assertEqual(self.c.request("GET", "bkt", query={kind: ""}).status, 500, kind)

        for switch in ["honour", "ignore"]:
            with self.subTest(switch=switch):
                self.admin("POST", "/config?encoding_type=" + switch)
                query = url if switch == "ignore" else {}
                r = self.c.request("GET", "bkt", query=dict(query, prefix="e/"))
                self.assertEqual((r.status, xml_child(r.body, "Code")), (500, "InternalError"))
                keys, body = listing(dict(query, prefix="a/"))
                self.assertEqual((keys, xml_child(body, "EncodingType")), (["a/1", "a/2"], None))


class DeleteObjectsTest(StandinCase):
    def body(self, keys, quiet=False):
        inner = "<Quiet>true</Quiet>" if quiet else ""
        inner += "".join("<Object><Key>%s</Key></Object>" % k for k in keys)
        return ("<Delete>%s<RequestPayer></RequestPayer></Delete>" % inner).encode()

    def test_batch_delete(self):
        for k in ["x", "y"]:
            self.put(k, b"1")
        body = self.body(["x", "y", "never"])
        md5 = base64.b64encode(hashlib.md5(body).digest()).decode()
        r = self.c.request("POST", "bkt", query={"delete": ""}, body=body,
                           headers={"Content-MD5": md5, "x-amz-request-payer": "requester"})
        self.assertEqual(sorted(xml_text(r.body, "s3:Deleted/s3:Key")), ["never", "x", "y"])
        self.assertEqual(self.admin("GET", "/objects?bucket=bkt"), [])
        self.assertEqual(dict(self.log()[-1]["headers"])["x-amz-request-payer"], "requester")

    def test_delete_result_fault_refuses_and_omits_keys(self):
        for k in ["a", "b", "c"]:
            self.put(k, b"1")
        self.fault(action="delete_result", fail="^b$", omit="^c$", code="AccessDenied", message="no")
        body = self.body(["a", "b", "c"])
        md5 = base64.b64encode(hashlib.md5(body).digest()).decode()
        r = self.c.request("POST", "bkt", query={"delete": ""}, body=body, headers={"Content-MD5": md5})
        self.assertEqual(xml_text(r.body, "s3:Deleted/s3:Key"), ["a"])
        self.assertEqual(xml_text(r.body, "s3:Error/s3:Key"), ["b"])
        self.assertEqual(xml_text(r.body, "s3:Error/s3:Code"), ["AccessDenied"])
        self.assertEqual(sorted(o["key"] for o in self.admin("GET", "/objects?bucket=bkt")), ["b", "c"])

    def test_delete_result_refuses_each_key_key_times_over_every_request(self):
        for k in ["a", "b"]:
            self.put(k, b"1")
        self.fault(action="delete_result", fail="^[ab]$", code="ServiceUnavailable", key_times=1, times=0,
                   method="POST")
        codes = []
        for keys in (["a"], ["a", "b"], ["b"]):
            body = self.body(keys)
            md5 = base64.b64encode(hashlib.md5(body).digest()).decode()
            r = self.c.request("POST", "bkt", query={"delete": ""}, body=body, headers={"Content-MD5": md5})
            codes.append((xml_text(r.body, "s3:Deleted/s3:Key"), xml_text(r.body, "s3:Error/s3:Code")))
        self.assertEqual(codes, [([], ["ServiceUnavailable"]), (["a"], ["ServiceUnavailable"]), (["b"], [])])
        self.assertEqual(self.admin("GET", "/objects?bucket=bkt"), [])

    def test_bulk_admin_put(self):
        self.admin("POST", "/objects?bucket=fsb", body=b"d/e/x\nd/f/\n")
        keys = sorted(o["key"] for o in self.admin("GET", "/objects?bucket=fsb"))
        self.assertEqual(keys, ["d/", "d/e/", "d/e/x", "d/f/"])

    def test_content_md5_is_required_and_checked(self):
        body = self.body(["x"])
        self.assertEqual(self.c.request("POST", "bkt", query={"delete": ""}, body=body).status, 400)
        wrong = base64.b64encode(hashlib.md5(b"other").digest()).decode()
        r = self.c.request("POST", "bkt", query={"delete": ""}, body=body, headers={"Content-MD5": wrong})
        self.assertEqual(r.code(), "BadDigest")


class MultipartTest(StandinCase):
    def initiate(self, key="big.zip"):
        r = self.c.request("POST", "bkt", key, query={"uploads": ""}, headers={"Content-Type": "application/zip",
                                                                                "x-amz-meta-k": "v"})
        return xml_child(r.body, "UploadId")

    def part(self, uid, n, data, key="big.zip"):
        r = self.c.request("PUT", "bkt", key, query={"partNumber": str(n), "uploadId": uid}, body=data)
        self.assertEqual(r.status, 200, r.body)
        return r.headers["etag"]

    def complete(self, uid, parts, key="big.zip"):
        body = "<CompleteMultipartUpload>%s</CompleteMultipartUpload>" % "".join(
            "<Part><PartNumber>%d</PartNumber><ETag>%s</ETag></Part>" % (n, e.replace('"', "&quot;")) for n, e in parts)
        return self.c.request("POST", "bkt", key, query={"uploadId": uid}, body=body.encode())

    def test_upload_listing_pages_with_prefix_delimiter_and_markers(self):
        ids = {}
        for key in ["a.zip", "dir/x.zip", "dir/x.zip", "dir/y.zip", "dir/sub/z.zip", "other.zip"]:
            ids.setdefault(key, []).append(self.initiate(key))
        r = self.c.request("GET", "bkt", query={"uploads": ""})
        self.assertEqual(xml_text(r.body, "s3:Upload/s3:Key"),
                         ["a.zip", "dir/sub/z.zip", "dir/x.zip", "dir/x.zip", "dir/y.zip", "other.zip"])
        self.assertEqual(xml_text(r.body, "s3:Upload/s3:StorageClass")[0], "STANDARD")
        self.assertEqual(xml_text(r.body, "s3:IsTruncated"), ["false"])
        r = self.c.request("GET", "bkt", query={"uploads": "", "prefix": "dir/", "delimiter": "/"})
        self.assertEqual(xml_text(r.body, "s3:Upload/s3:Key"), ["dir/x.zip", "dir/x.zip", "dir/y.zip"])
        self.assertEqual(xml_text(r.body, "s3:CommonPrefixes/s3:Prefix"), ["dir/sub/"])
        # Pages of two: the next markers lead on, one upload of a key after the other.
        seen, q = [], {"uploads": "", "prefix": "dir/", "max-uploads": "2"}
        for _ in range(5):
            r = self.c.request("GET", "bkt", query=q)
            seen += xml_text(r.body, "s3:Upload/s3:UploadId")
            if xml_text(r.body, "s3:IsTruncated") == ["false"]:
                break
            q = dict(q, **{"key-marker": xml_child(r.body, "NextKeyMarker"),
                           "upload-id-marker": xml_child(r.body, "NextUploadIdMarker")})
        self.assertEqual(sorted(seen), sorted(ids["dir/x.zip"] + ids["dir/y.zip"] + ids["dir/sub/z.zip"]))
        self.assertEqual(len(seen), 4)
        r = self.c.request("GET", "bkt", query={"uploads": "", "key-marker": "dir/y.zip"})
        self.assertEqual(xml_text(r.body, "s3:Upload/s3:Key"), ["other.zip"])

    def test_version_listing_pages_with_markers_delimiter_and_null_marker(self):
        self.admin("POST", "/versions?bucket=bkt", json_body=[
            {"key": "v/a", "version_id": "a2", "size": 2}, {"key": "v/a", "version_id": "a1", "size": 1},
            {"key": "v/b", "version_id": "b1", "delete_marker": True}, {"key": "v/d/x", "version_id": "x1"}])
        r = self.c.request("GET", "bkt", query={"versions": "", "prefix": "v/", "delimiter": "/"})
        self.assertEqual(xml_text(r.body, "s3:Version/s3:VersionId"), ["a2", "a1"])
        self.assertEqual(xml_text(r.body, "s3:DeleteMarker/s3:VersionId"), ["b1"])
        self.assertEqual(xml_text(r.body, "s3:CommonPrefixes/s3:Prefix"), ["v/d/"])
        # Pages of one: the next markers lead through every entry once.
        seen, q = [], {"versions": "", "max-keys": "1"}
        for _ in range(6):
            r = self.c.request("GET", "bkt", query=q)
            seen += xml_text(r.body, "s3:Version/s3:VersionId") + xml_text(r.body, "s3:DeleteMarker/s3:VersionId")
            if xml_text(r.body, "s3:IsTruncated") == ["false"]:
                break
            q = dict(q, **{"key-marker": xml_child(r.body, "NextKeyMarker"),
                           "version-id-marker": xml_child(r.body, "NextVersionIdMarker")})
        self.assertEqual(seen, ["a2", "a1", "b1", "x1"])
        # The "null" switch names no version: going on from it is refused.
        self.admin("POST", "/config?version_id_marker=null_text")
        r = self.c.request("GET", "bkt", query={"versions": "", "max-keys": "1"})
        self.assertEqual(xml_child(r.body, "NextVersionIdMarker"), "null")
        r = self.c.request("GET", "bkt", query={"versions": "", "key-marker": "v/a", "version-id-marker": "null"})
        self.assertEqual(r.status, 400)

    def test_upload_list_complete(self):
        uid = self.initiate()
        e1, e2 = self.part(uid, 1, b"a" * 10), self.part(uid, 2, b"bc")
        r = self.c.request("GET", "bkt", "big.zip", query={"uploadId": uid})
        self.assertEqual(xml_text(r.body, "s3:Part/s3:PartNumber"), ["1", "2"])
        self.assertEqual(xml_text(r.body, "s3:Part/s3:Size"), ["10", "2"])
        self.assertEqual(self.complete(uid, [(2, e2), (1, e1)]).code(), "InvalidPartOrder")
        self.assertEqual(self.complete(uid, [(1, '"bad"'), (2, e2)]).code(), "InvalidPart")
        r = self.complete(uid, [(1, e1), (2, e2)])
        self.assertTrue(xml_child(r.body, "ETag").endswith('-2"'), r.body)
        h = self.c.request("HEAD", "bkt", "big.zip")
        self.assertEqual((h.headers["content-length"], h.headers["content-type"], h.headers["x-amz-meta-k"]),
                         ("12", "application/zip", "v"))
        self.assertEqual(self.complete(uid, [(1, e1)]).code(), "NoSuchUpload")

    def test_min_part_size(self):
        self.admin("POST", "/config?min_part_size=5")
        uid = self.initiate()
        parts = [(1, self.part(uid, 1, b"abc")), (2, self.part(uid, 2, b"d"))]
        self.assertEqual(self.complete(uid, parts).code(), "EntityTooSmall")

    def test_abort(self):
        uid = self.initiate()
        self.assertEqual(self.admin("GET", "/uploads?bucket=bkt&format=count"), b"1")
        self.assertEqual(self.c.request("DELETE", "bkt", "big.zip", query={"uploadId": uid}).status, 204)
        self.assertEqual(self.c.request("DELETE", "bkt", "big.zip", query={"uploadId": uid}).code(), "NoSuchUpload")
        self.assertEqual(self.admin("GET", "/uploads?bucket=bkt&format=count"), b"0")

    def test_part_copy_with_range(self):
        self.put("src", b"0123456789")
        uid = self.initiate()
        cases = [("bytes=0-4", b"01234"), ("bytes=9-9", b"9"), (None, b"0123456789")]
        etags = []
        for n, (rng, want) in enumerate(cases, 1):
            headers = {"x-amz-copy-source": "bkt/src"}
            if rng:
                headers["x-amz-copy-source-range"] = rng
            r = self.c.request("PUT", "bkt", "big.zip", query={"partNumber": str(n), "uploadId": uid}, headers=headers)
            self.assertEqual(xml_child(r.body, "ETag"), '"%s"' % hashlib.md5(want).hexdigest())
            etags.append((n, xml_child(r.body, "ETag")))
        r = self.c.request("PUT", "bkt", "big.zip", query={"partNumber": "4", "uploadId": uid},
                           headers={"x-amz-copy-source": "bkt/src", "x-amz-copy-source-range": "bytes=5-10"})
        self.assertEqual(r.status, 400)
        self.complete(uid, etags)
        self.assertEqual(self.admin("GET", "/object?bucket=bkt&key=big.zip"), b"0123490123456789")


class BucketTest(StandinCase):
    def test_bucket_headers_quota_location(self):
        h = self.c.request("HEAD", "fsb")
        self.assertEqual((h.headers["x-fyr-fs-file-interface"], h.headers["x-fyr-version"],
                          h.headers["x-fyr-az-redundancy"], h.headers["x-default-storage-class"]),
                         ("Enabled", "3.0", "3az", "STANDARD"))
        self.assertEqual(self.c.request("HEAD", "bkt").headers["x-fyr-fs-file-interface"], "Disabled")
        self.assertEqual(self.c.request("HEAD", "nobkt").status, 404)
        self.admin("POST", "/buckets?name=quo&quota=1234")
        r = self.c.request("GET", "quo", query={"quota": ""})
        self.assertEqual(xml_text(r.body, "s3:StorageQuota"), ["1234"])
        r = self.c.request("GET", "bkt", query={"location": ""})
        self.assertEqual((ET.fromstring(r.body).tag.rsplit("}")[-1], xml_child(r.body, "LocationConstraint")),
                         ("CreateBucketConfiguration", "local-1"))
        self.admin("POST", "/config?location_root=LocationConstraint")
        r = self.c.request("GET", "bkt", query={"location": ""})
        self.assertEqual(ET.fromstring(r.body).tag.rsplit("}")[-1], "LocationConstraint")

    def test_bucket_list_with_locations_and_types(self):
        r = self.c.request("GET", "")
        self.assertEqual(xml_text(r.body, "s3:Buckets/s3:Bucket/s3:Name"), ["bkt", "fsb"])
        self.assertEqual(xml_text(r.body, "s3:Buckets/s3:Bucket/s3:Location"), [])
        r = self.c.request("GET", "", headers={"x-amz-location": "true"})
        self.assertEqual(xml_text(r.body, "s3:Buckets/s3:Bucket/s3:Location"), ["local-1", "local-1"])
        self.assertEqual(xml_text(r.body, "s3:Buckets/s3:Bucket/s3:BucketType"), ["OBJECT", "POSIX"])

    def test_create_and_delete(self):
        self.assertEqual(self.c.request("PUT", "newb").status, 200)
        self.assertEqual(self.c.request("PUT", "newb").status, 409)
        self.put("k", b"1", bucket="newb")
        self.assertEqual(self.c.request("DELETE", "newb").code(), "BucketNotEmpty")
        self.c.request("DELETE", "newb", "k")
        self.assertEqual(self.c.request("DELETE", "newb").status, 204)
        self.assertEqual(self.c.request("GET", "newb").code(), "NoSuchBucket")
        self.assertEqual(self.c.request("PUT", "newfs", headers={"x-fyr-fs-file-interface": "Enabled"}).status, 200)
        self.assertEqual(self.c.request("HEAD", "newfs").headers["x-fyr-fs-file-interface"], "Enabled")


class FileSystemTest(StandinCase):
    def keys(self, bucket="fsb"):
        return [o["key"] for o in self.admin("GET", "/objects?bucket=" + bucket)]

    def rename(self, key, new, bucket="fsb"):
        return self.c.request("POST", bucket, key, query={"rename": "", "name": new})

    def test_folders_and_mode(self):
        self.put("a/b/c.zip", b"x", bucket="fsb")
        self.assertEqual(self.keys(), ["a/", "a/b/", "a/b/c.zip"])
        modes = {k: int(self.c.request("HEAD", "fsb", k).headers["mode"]) for k in ["a/b/", "a/b", "a/b/c.zip"]}
        self.assertTrue(modes["a/b/"] & 0x4000 and modes["a/b"] & 0x4000)
        self.assertFalse(modes["a/b/c.zip"] & 0x4000)
        self.assertEqual(self.c.request("PUT", "fsb", "n/m/", body=b"").status, 200)
        self.assertIn("n/", self.keys())

    def test_rename_file(self):
        self.put("a/f.zip", b"x", bucket="fsb")
        self.c.request("PUT", "fsb", "b/", body=b"")
        self.assertEqual(self.rename("a/f.zip", "b/g.zip").status, 200)
        self.assertEqual(self.admin("GET", "/object?bucket=fsb&key=b%2Fg.zip"), b"x")
        cases = [("missing source", "a/none.zip", "b/h.zip", 404), ("missing parent", "b/g.zip", "z/g.zip", 404),
                 ("onto a folder", "b/g.zip", "a", 409)]
        for name, src, dst, status in cases:
            with self.subTest(name):
                self.assertEqual(self.rename(src, dst).status, status)
        self.assertEqual(self.rename("g", "h", bucket="bkt").status, 400)

    def test_rename_folder(self):
        self.put("a/b/c.zip", b"x", bucket="fsb")
        self.assertEqual(self.rename("a/", "d/").status, 200)
        self.assertEqual(self.keys(), ["d/", "d/b/", "d/b/c.zip"])
        self.assertEqual(self.rename("a/", "e/").status, 404)
        self.c.request("PUT", "fsb", "e/", body=b"")
        self.assertEqual(self.rename("d/", "e/").status, 409)
        self.assertEqual(self.rename("d/", "q/r/").status, 404)

    def test_folder_delete_needs_an_empty_folder(self):
        self.put("a/c.zip", b"x", bucket="fsb")
        self.assertEqual(self.c.request("DELETE", "fsb", "a/").code(), "DirectoryNotEmpty")
        self.c.request("DELETE", "fsb", "a/c.zip")
        self.assertEqual(self.c.request("DELETE", "fsb", "a/").status, 204)
        self.assertEqual(self.keys(), [])


class FaultTest(StandinCase):
    def test_status_on_the_nth_matching_request(self):
        self.put("k", b"1")
        self.fault(action="status", status=503, method="GET", nth=2, times=2)
        got = [self.c.request("GET", "bkt", "k").status for _ in range(4)]
        self.assertEqual(got, [200, 503, 503, 200])
        self.fault(action="status", status=404, path="^/bkt/only$", times=0)
        self.assertEqual([self.c.request("GET", "bkt", k).status for k in ["k", "only", "only"]], [200, 404, 404])
        rules = self.admin("GET", "/faults")
        self.assertEqual([r["hits"] for r in rules], [2, 2])

    def test_matching_by_query_and_header(self):
        self.put("src", b"1")
        self.fault(action="status", status=500, query="partNumber", header="x-amz-copy-source", times=0)
        uid = xml_child(self.c.request("POST", "bkt", "t", query={"uploads": ""}).body, "UploadId")
        q = {"partNumber": "1", "uploadId": uid}
        self.assertEqual(self.c.request("PUT", "bkt", "t", query=q, body=b"x").status, 200)
        self.assertEqual(self.c.request("PUT", "bkt", "t", query=q, headers={"x-amz-copy-source": "bkt/src"}).status, 500)

    def test_status_after_the_operation_ran(self):
        self.put("k", b"1")
        self.fault(action="status_after", status=500, method="DELETE")
        r = self.c.request("DELETE", "bkt", "k")
        self.assertEqual((r.status, r.code()), (500, "InternalError"))
        self.assertEqual(self.c.request("HEAD", "bkt", "k").status, 404)  # the delete happened
        self.assertEqual([(e.get("fault"), e["status"]) for e in self.log()[-2:]], [("status_after", 500), (None, 404)])

    def test_html_error_and_status_without_body(self):
        self.fault(action="status", status=500, html="true")
        r = self.c.request("GET", "bkt")
        self.assertEqual((r.status, r.headers["content-type"]), (500, "text/html"))
        self.fault(action="status", status=302)
        r = self.c.request("GET", "bkt")
        self.assertEqual(r.status, 302)
        self.assertNotIn("location", r.headers)

    def test_redirect_to_the_recorder(self):
        uid = xml_child(self.c.request("POST", "bkt", "k", query={"uploads": ""}).body, "UploadId")
        self.fault(action="redirect", status=307)
        query = "partNumber=1&uploadId=" + uid
        r = self.c.request("PUT", "bkt", "k", query={"partNumber": "1", "uploadId": uid}, body=b"data")
        self.assertEqual(r.status, 307)
        loc = urllib.parse.urlsplit(r.headers["location"])
        self.assertEqual((loc.port, loc.path, loc.query), (self.redirect_port, "/bkt/k", ""))
        c = http.client.HTTPConnection("127.0.0.1", self.redirect_port)
        c.request("PUT", loc.path + "?" + query, body=b"data")
        self.assertEqual(c.getresponse().status, 200)  # no signature is needed there
        rec = self.log("redirect")
        self.assertEqual((rec[0]["path"], rec[0]["query"], rec[0]["body_length"]), ("/bkt/k", query, 4))
        self.assertNotIn("Authorization", dict(rec[0]["headers"]))
        self.assertEqual(self.admin("GET", "/uploads?bucket=bkt")[0]["parts"], [1])
        self.fault(action="redirect", with_query="true")
        r = self.c.request("GET", "bkt", "k", query={"uploadId": "u"})
        self.assertTrue(r.headers["location"].endswith("/bkt/k?uploadId=u"))

    def test_connection_faults(self):
        self.put("k", b"0123456789")
        self.fault(action="close")
        with self.assertRaises(http.client.RemoteDisconnected):
            self.c.request("GET", "bkt", "k")
        self.fault(action="drop_after_headers")
        with self.assertRaises(http.client.IncompleteRead) as e:
            self.c.request("GET", "bkt", "k")
        self.assertEqual(e.exception.partial, b"")
        self.fault(action="drop_after_bytes", bytes=4)
        with self.assertRaises(http.client.IncompleteRead) as e:
            self.c.request("GET", "bkt", "k")
        self.assertEqual(e.exception.partial, b"0123")
        self.assertEqual([e.get("fault") for e in self.log()[-3:]], ["close", "drop_after_headers", "drop_after_bytes"])
        self.assertEqual(self.log()[-3]["status"], 0)

    def test_stall_before_headers_and_inside_the_body(self):
        self.put("k", b"0123456789")
        # The stall is far longer than the client's time-out; clearing the faults ends it.
        self.fault(action="stall", seconds=60)
        with self.assertRaises(socket.timeout):
            self.c.request("GET", "bkt", "k", timeout=0.3)
        self.admin("DELETE", "/faults")
        self.fault(action="stall", seconds=60, after_bytes=3)
        conn, r = self.open_get("k", timeout=0.3)
        self.assertEqual(r.read(3), b"012")
        with self.assertRaises(socket.timeout):
            r.read(1)
        conn.close()
        self.admin("DELETE", "/faults")

    def test_error_body_with_200_does_not_run_the_operation(self):
        self.put("src", b"1")
        self.fault(action="error_200", code="InternalError", method="PUT")
        r = self.c.request("PUT", "bkt", "dst", headers={"x-amz-copy-source": "bkt/src"})
        self.assertEqual((r.status, r.code()), (200, "InternalError"))
        self.assertEqual(ET.fromstring(r.body).tag, "Error")
        self.assertEqual([o["key"] for o in self.admin("GET", "/objects?bucket=bkt")], ["src"])

    def test_ignore_range_and_truncate(self):
        self.put("k", b"0123456789")
        self.fault(action="ignore_range")
        r = self.c.request("GET", "bkt", "k", headers={"Range": "bytes=0-1"})
        self.assertEqual((r.status, r.body), (200, b"0123456789"))
        self.assertEqual(self.c.request("HEAD", "bkt", "k").headers["content-length"], "10")
        self.fault(action="truncate_object", size=4, method="GET")
        self.assertEqual(self.c.request("GET", "bkt", "k").body, b"0123")
        # A part copy that drops its range copies the whole source.
        upload = xml_child(self.c.request("POST", "bkt", "whole", query={"uploads": ""}).body, "UploadId")
        self.fault(action="ignore_range", method="PUT")
        r = self.c.request("PUT", "bkt", "whole", query={"partNumber": "1", "uploadId": upload},
                           headers={"x-amz-copy-source": "bkt/k", "x-amz-copy-source-range": "bytes=0-0"})
        self.assertEqual(r.status, 200)
        parts = self.c.request("GET", "bkt", "whole", query={"uploadId": upload})
        self.assertEqual(xml_child(parts.body, "Size"), "4")

    def test_overwrite_source_rewrites_what_the_request_reads_first(self):
        self.put("src", b"0123456789")
        old = '"%s"' % hashlib.md5(b"0123456789").hexdigest()
        upload = xml_child(self.c.request("POST", "bkt", "joined", query={"uploads": ""}).body, "UploadId")
        # The second part copy finds its source rewritten by another client: equal size, other
        # bytes, a new ETag; pinned to the old ETag it is refused, unpinned it copies the new bytes.
        self.fault(action="overwrite_source", method="PUT", header="x-amz-copy-source", nth=2)
        inverted = bytes(b ^ 0xFF for b in b"0123456789")
        cases = [(1, "bytes=0-4", old, 200, b"01234"), (2, "bytes=5-9", old, 412, None),
                 (3, "bytes=5-9", None, 200, inverted[5:])]
        for n, rng, pin, status, copied in cases:
            with self.subTest(part=n):
                headers = {"x-amz-copy-source": "bkt/src", "x-amz-copy-source-range": rng}
                if pin:
                    headers["x-amz-copy-source-if-match"] = pin
                r = self.c.request("PUT", "bkt", "joined", query={"partNumber": str(n), "uploadId": upload},
                                   headers=headers)
                self.assertEqual(r.status, status, r.body)
                if copied is not None:
                    self.assertEqual(xml_child(r.body, "ETag"), '"%s"' % hashlib.md5(copied).hexdigest())
        self.assertEqual(self.admin("GET", "/object?bucket=bkt&key=src"), inverted)
        # A request without a copy source rewrites the object it addresses, here with given bytes.
        self.fault(action="overwrite_source", method="GET", data="fresh")
        self.assertEqual(self.c.request("GET", "bkt", "src").body, b"fresh")
        self.assertEqual(self.c.request("HEAD", "bkt", "src").headers["etag"], '"%s"' % hashlib.md5(b"fresh").hexdigest())

    def test_overwrite_source_keeping_the_etag_serves_a_pinned_read_the_new_bytes(self):
        self.put("src", b"0123456789")
        old = '"%s"' % hashlib.md5(b"0123456789").hexdigest()
        self.fault(action="overwrite_source", method="GET", data="longer bytes", keep_etag=True)
        r = self.c.request("GET", "bkt", "src", headers={"Range": "bytes=0-4", "If-Match": old})
        self.assertEqual((r.status, r.body, r.headers["content-range"]), (206, b"longe", "bytes 0-4/12"))
        self.assertEqual(self.c.request("HEAD", "bkt", "src").headers["etag"], old)

    def test_offset_range_moves_bytes_and_content_range_together(self):
        self.put("k", b"0123456789")
        self.fault(action="offset_range", times=0)
        r = self.c.request("GET", "bkt", "k", headers={"Range": "bytes=2-4"})
        self.assertEqual((r.status, r.body, r.headers["content-range"]), (206, b"567", "bytes 5-7/10"))
        self.admin("DELETE", "/faults")
        self.fault(action="offset_range", shift=7)
        r = self.c.request("GET", "bkt", "k", headers={"Range": "bytes=2-4"})
        self.assertEqual((r.body, r.headers["content-range"]), (b"123", "bytes 1-3/10"))  # wraps around
        self.fault(action="offset_range")
        self.assertEqual(self.c.request("GET", "bkt", "k").body, b"0123456789")  # no range: the whole object

    def test_trickle_sends_the_body_a_byte_at_a_time(self):
        self.put("k", b"0123456789")
        self.fault(action="trickle", interval_ms=100, after_bytes=6)
        start = time.monotonic()
        r = self.c.request("GET", "bkt", "k")
        self.assertEqual(r.body, b"0123456789")
        self.assertGreaterEqual(time.monotonic() - start, 0.35)
        # Clearing the faults ends a trickle at once.
        self.fault(action="trickle", interval_ms=60000)
        conn, resp = self.open_get("k")
        self.admin("DELETE", "/faults")
        self.assertEqual(resp.read(), b"0123456789")
        conn.close()

    def test_close_after_loses_the_reply_of_an_operation_that_ran(self):
        uid = xml_child(self.c.request("POST", "bkt", "t", query={"uploads": ""}).body, "UploadId")
        r = self.c.request("PUT", "bkt", "t", query={"partNumber": "1", "uploadId": uid}, body=b"part")
        done = '<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>%s</ETag></Part>' \
               '</CompleteMultipartUpload>' % r.headers["etag"]
        self.fault(action="close_after", method="POST")
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            self.c.request("POST", "bkt", "t", query={"uploadId": uid}, body=done.encode())
        self.assertEqual(self.c.request("GET", "bkt", "t").body, b"part")  # the join happened
        again = self.c.request("POST", "bkt", "t", query={"uploadId": uid}, body=done.encode())
        self.assertEqual((again.status, again.code()), (404, "NoSuchUpload"))
        self.assertEqual([(e.get("fault"), e["status"]) for e in self.log()[-3::2]], [("close_after", 0), (None, 404)])

    def test_slow_read_takes_the_request_body_a_byte_at_a_time(self):
        self.fault(action="slow_read", interval_ms=100, after_bytes=6, method="PUT")
        start = time.monotonic()
        self.put("k", b"0123456789")
        self.assertGreaterEqual(time.monotonic() - start, 0.35)
        self.assertEqual(self.c.request("GET", "bkt", "k").body, b"0123456789")
        # Clearing the faults reads the rest at once.
        self.fault(action="slow_read", interval_ms=60000, method="PUT")
        done = []
        worker = threading.Thread(target=lambda: done.append(self.put("k", b"abcdef")))
        worker.start()
        time.sleep(0.3)
        self.assertEqual(done, [])
        self.admin("DELETE", "/faults")
        worker.join(10)
        self.assertEqual(self.c.request("GET", "bkt", "k").body, b"abcdef")

    def test_gzip_compresses_what_the_operation_answers(self):
        self.put("k", b"plain text " * 20)
        self.fault(action="gzip", method="GET")
        r = self.c.request("GET", "bkt", "k")
        self.assertEqual(r.headers["content-encoding"], "gzip")
        self.assertEqual(int(r.headers["content-length"]), len(r.body))
        self.assertEqual(gzip.decompress(r.body), b"plain text " * 20)
        self.assertNotIn("content-encoding", self.c.request("GET", "bkt", "k").headers)

    def test_omit_header_leaves_one_header_out(self):
        uid = xml_child(self.c.request("POST", "bkt", "k", query={"uploads": ""}).body, "UploadId")
        self.fault(action="omit_header", name="ETag", query="partNumber")
        r = self.c.request("PUT", "bkt", "k", query={"partNumber": "1", "uploadId": uid}, body=b"data")
        self.assertEqual(r.status, 200)
        self.assertNotIn("etag", r.headers)
        self.assertEqual(self.admin("GET", "/uploads?bucket=bkt")[0]["parts"], [1])  # the part was stored

    def test_error_page_with_200(self):
        self.put("k", b"object")
        self.fault(action="error_200", html="true", method="GET")
        r = self.c.request("GET", "bkt", "k")
        self.assertEqual((r.status, r.headers["content-type"]), (200, "text/html"))
        self.assertIn(b"<html>", r.body)

    def test_extra_keys_name_keys_outside_the_prefix(self):
        for key in ["dir/a", "dir/b", "other/secret"]:
            self.put(key, b"x")
        self.fault(action="extra_keys", keys="other/secret,../escape")
        r = self.c.request("GET", "bkt", query={"prefix": "dir/"})
        self.assertEqual(xml_text(r.body, "s3:Contents/s3:Key"), ["../escape", "dir/a", "dir/b", "other/secret"])
        self.assertEqual(xml_text(r.body, "s3:Contents/s3:Size"), ["0", "1", "1", "1"])
        r = self.c.request("GET", "bkt", query={"prefix": "dir/"})
        self.assertEqual(xml_text(r.body, "s3:Contents/s3:Key"), ["dir/a", "dir/b"])
        # Extra folders are named by a listing with a delimiter only.
        self.fault(action="extra_keys", prefixes="other/,dir/", times=0)
        r = self.c.request("GET", "bkt", query={"prefix": "dir/", "delimiter": "/"})
        self.assertEqual(xml_text(r.body, "s3:CommonPrefixes/s3:Prefix"), ["dir/", "other/"])
        self.assertEqual(xml_text(r.body, "s3:Contents/s3:Key"), ["dir/a", "dir/b"])
        r = self.c.request("GET", "bkt", query={"prefix": "dir/"})
        self.assertEqual(xml_text(r.body, "s3:CommonPrefixes/s3:Prefix"), [])

    def test_refuse_chunked(self):
        self.admin("POST", "/config?refuse_chunked=true")
        c = http.client.HTTPConnection("127.0.0.1", self.port)
        c.request("PUT", "/bkt/c", body=iter([b"ab"]), encode_chunked=True)
        r = c.getresponse()
        self.assertEqual((r.status, xml_child(r.read(), "Code")), (411, "MissingContentLength"))
        self.assertEqual(self.put("c", b"ab").status, 200)

    def test_unknown_action_is_refused(self):
        c = http.client.HTTPConnection("127.0.0.1", self.port)
        c.request("POST", "/_fyr_admin/faults?action=explode")
        self.assertEqual(c.getresponse().status, 400)


class LogTest(StandinCase):
    def test_log_records_requests_and_clears(self):
        self.put("k", b"body bytes", headers={"x-amz-meta-a": "1"})
        self.c.request("GET", "bkt", "k", query={"response-content-type": "a b"})
        log = self.log()
        self.assertEqual([(e["method"], e["path"], e["status"]) for e in log],
                         [("PUT", "/bkt/k", 200), ("GET", "/bkt/k", 200)])
        self.assertEqual(log[1]["query"], "response-content-type=a+b")
        self.assertEqual((log[0]["body_length"], log[0]["body"], log[0]["body_md5"]),
                         (10, "body bytes", hashlib.md5(b"body bytes").hexdigest()))
        self.assertEqual(dict(log[0]["headers"])["x-amz-meta-a"], "1")
        text = self.admin("GET", "/log?format=text").decode()
        self.assertIn("header x-amz-meta-a: 1\n", text)
        self.assertIn("body body bytes\n", text)
        self.assertEqual(text.count("\nend\n") + text.startswith("end\n"), 2)
        self.admin("DELETE", "/log")
        self.assertEqual(self.log(), [])

    def test_admin_requests_are_not_logged(self):
        self.admin("GET", "/info")
        self.assertEqual(self.log(), [])

    def in_flight_becomes(self, want):
        deadline = time.monotonic() + 10
        while int(self.admin("GET", "/inflight")) != want:
            self.assertLess(time.monotonic(), deadline, "in flight never became %d" % want)
            time.sleep(0.01)

    def test_requests_count_in_flight_until_their_reply_is_written(self):
        self.put("k", b"0123456789")
        self.in_flight_becomes(0)
        # A body still arriving counts; a connection that ends inside it leaves nothing behind.
        s = socket.create_connection(("127.0.0.1", self.port))
        s.sendall(b"PUT /bkt/half HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01234")
        self.in_flight_becomes(1)
        s.close()
        self.in_flight_becomes(0)
        # Stalled replies, before the headers and inside the body, count until the stalls end.
        self.fault(action="stall", seconds=60, method="GET", times=1)
        self.fault(action="stall", seconds=60, after_bytes=3, method="GET", times=1)
        sockets = []
        for _ in range(2):
            s = socket.create_connection(("127.0.0.1", self.port))
            date = email.utils.formatdate(usegmt=True)
            auth = "AWS %s:%s" % (AK, self.c.sign("GET\n\n\n%s\n/bkt/k" % date))
            s.sendall(("GET /bkt/k HTTP/1.1\r\nHost: x\r\nDate: %s\r\nAuthorization: %s\r\n\r\n"
                       % (date, auth)).encode())
            sockets.append(s)
        self.in_flight_becomes(2)
        # The reply stalled inside its body is logged with its status already: only the count
        # tells that it is still being written.
        self.assertEqual(sorted(e.get("status", 0) for e in self.log()[1:]), [0, 200])
        self.admin("DELETE", "/faults")
        self.in_flight_becomes(0)
        self.assertEqual([(e.get("fault"), e["status"]) for e in self.log()[1:]], [("stall", 200), ("stall", 200)])
        for s in sockets:
            s.close()


class OpenStandinTest(unittest.TestCase):
    """Without keys nothing is checked."""

    def test_unsigned_requests_pass(self):
        proc, tmp, ports = start_standin()
        try:
            c = http.client.HTTPConnection("127.0.0.1", ports[0])
            c.request("PUT", "/bkt")
            self.assertEqual(c.getresponse().read() is not None, True)
            c.request("PUT", "/bkt/k", body=b"x")
            self.assertEqual(c.getresponse().status, 200)
        finally:
            proc.terminate()
            proc.wait()
            shutil.rmtree(tmp, ignore_errors=True)


@unittest.skipUnless(shutil.which("openssl"), "openssl is needed for a test certificate")
class TlsTest(unittest.TestCase):
    def test_tls_listener(self):
        import ssl
        tmp = tempfile.mkdtemp()
        try:
            cert, key = os.path.join(tmp, "c.pem"), os.path.join(tmp, "k.pem")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                            "-days", "1", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
            proc, tmp2, ports = start_standin("--tls-cert", cert, "--tls-key", key)
            try:
                ctx = ssl.create_default_context(cafile=cert)
                ctx.check_hostname = False
                c = http.client.HTTPSConnection("127.0.0.1", ports[0], context=ctx)
                c.request("GET", "/")
                self.assertEqual(c.getresponse().status, 200)
                with self.assertRaises(ssl.SSLError):
                    strict = http.client.HTTPSConnection("127.0.0.1", ports[0], context=ssl.create_default_context())
                    strict.request("GET", "/")
            finally:
                proc.terminate()
                proc.wait()
                shutil.rmtree(tmp2, ignore_errors=True)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
