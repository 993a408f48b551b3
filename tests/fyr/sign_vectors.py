#!/usr/bin/env python3
"""Signature vectors of the signing tests, computed with Python's hmac (not with the client).

Run it to print each case's string to sign, signature and, for query-signed URLs, the escaped
signature; auth_test.cc and presign_test.cc hold the printed values.
"""
import base64
import calendar
import hashlib
import hmac
import time
import urllib.parse

SK = "SECRET/key+1"
DATE = "Tue, 05 Mar 2024 14:03:09 GMT"
NOW = calendar.timegm(time.strptime("2024-03-05T14:03:09Z", "%Y-%m-%dT%H:%M:%SZ"))
POLICY = '{"expiration":"2024-03-05T15:00:00Z","conditions":[{"bucket":"bkt"},["starts-with","$key","share/"]]}'

CASES = {
    "get_path_style": "GET\n\n\n" + DATE + "\n/bkt/dir%2Fa%20b%2Bc",
    "put_meta_acl_token": "PUT\n\ntext/plain\n" + DATE
    + "\nx-amz-acl: a,b\nx-amz-meta-a:1,2\nx-amz-security-token:TOKEN\n/bkt/k",
    "part_virtual_host": "PUT\n\n\n" + DATE + "\n/bkt/k?partNumber=3&uploadId=abc",
    "chinese_meta": "PUT\n\n\n" + DATE + "\nx-amz-meta-n:%E4%B8%AD%E6%96%87\n/bkt/k",
    "list_bucket": "GET\n\n\n" + DATE + "\n/bkt",
    "presign_expires": "GET\n\n\n%d\n/bkt/dir%%2Fobj" % (NOW + 300),
    "presign_expires_token": "GET\n\n\n%d\n/bkt/obj?x-amz-security-token=TOK" % (NOW + 60),
    "presign_policy": "GET\n\n\n" + base64.b64encode(POLICY.encode()).decode() + "\n",
}

for name, s in CASES.items():
    sig = base64.b64encode(hmac.new(SK.encode(), s.encode(), hashlib.sha1).digest()).decode()
    print(name, repr(s))
    print("  signature", sig, "escaped", urllib.parse.quote(sig, safe=""))
print("now", NOW, "policy_b64", base64.b64encode(POLICY.encode()).decode())
