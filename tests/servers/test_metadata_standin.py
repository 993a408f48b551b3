"""Self-tests of metadata_standin.py: the credential reply and each switch."""

import calendar
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
KEY_PATH = "/openstack/latest/securitykey"


class MetadataStandinTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="metadata-standin-test-")
        ready = os.path.join(cls.tmp, "ready")
        cls.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "metadata_standin.py"), "--port", "0",
                                     "--ready-file", ready])
        for _ in range(1000):
            if os.path.exists(ready):
                break
            time.sleep(0.01)
        with open(ready) as f:
            cls.port = int(f.read().split()[0])

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.get("/_admin/reset", "POST")

    def get(self, path, method="GET", timeout=10):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        c.request(method, path)
        r = c.getresponse()
        out = r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
        c.close()
        return out

    def config(self, query):
        self.assertEqual(self.get("/_admin/config?" + query, "POST")[0], 200)

    def credential(self):
        status, _, body = self.get(KEY_PATH)
        self.assertEqual(status, 200)
        return json.loads(body)["credential"]

    def test_reply_shape_and_expiry(self):
        cred = self.credential()
        self.assertEqual((cred["access"], cred["secret"], cred["securitytoken"]), ("tmp-ak", "tmp-sk", "tmp-token"))
        expiry = calendar.timegm(time.strptime(cred["expires_at"].split(".")[0], "%Y-%m-%dT%H:%M:%S"))
        self.assertAlmostEqual(expiry, time.time() + 3600, delta=120)
        self.config("access=A&secret=S&securitytoken=T&expires_at=2030-01-02T03:04:05Z")
        self.assertEqual(self.credential(), {"access": "A", "secret": "S", "securitytoken": "T",
                                             "expires_at": "2030-01-02T03:04:05Z"})

    def test_fail_n_times_then_answer(self):
        self.config("fail=2")
        self.assertEqual([self.get(KEY_PATH)[0] for _ in range(3)], [500, 500, 200])
        self.assertEqual(self.get("/_admin/count")[2], b"3")
        self.config("fail=1&fail_mode=close")
        with self.assertRaises(http.client.RemoteDisconnected):
            self.get(KEY_PATH)

    def test_missing_fields_and_bad_json(self):
        self.config("omit=expires_at,securitytoken")
        self.assertEqual(sorted(self.credential()), ["access", "secret"])
        self.config("omit=credential")
        self.assertEqual(json.loads(self.get(KEY_PATH)[2]), {})
        self.config("omit=&bad_json=true")
        with self.assertRaises(ValueError):
            json.loads(self.get(KEY_PATH)[2])
        self.config("bad_json=false&nesting=3")
        self.assertEqual(json.loads(self.get(KEY_PATH)[2]), {"credential": [[[]]]})

    def test_redirect_and_stall(self):
        self.config("redirect=true")
        status, headers, _ = self.get(KEY_PATH)
        self.assertEqual((status, headers["location"]), (302, "/openstack/latest/securitykey-moved"))
        self.assertEqual(self.get(headers["location"])[0], 200)
        self.config("redirect=false&stall=60")
        with self.assertRaises(socket.timeout):
            self.get(KEY_PATH, timeout=0.3)
        self.get("/_admin/reset", "POST")  # also ends the stalled reply

    def test_unknown_switch_is_refused(self):
        self.assertEqual(self.get("/_admin/config?nonsense=1", "POST")[0], 400)


if __name__ == "__main__":
    unittest.main()
