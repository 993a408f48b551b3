"""Self-tests of account_standin.py that the program's own tests do not reach: starting it on a
port another program holds."""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class StartTest(unittest.TestCase):
    def test_a_taken_port_ends_it_with_one_line_naming_the_port(self):
        with socket.socket() as holder, tempfile.TemporaryDirectory(prefix="account-standin-test-") as tmp:
            holder.bind(("127.0.0.1", 0))
            holder.listen()
            port = holder.getsockname()[1]
            ready = os.path.join(tmp, "ready")
            r = subprocess.run([sys.executable, os.path.join(HERE, "account_standin.py"), "--port", str(port),
                                "--ready-file", ready], capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 1)
            self.assertEqual(r.stdout, "")
            self.assertEqual(r.stderr.splitlines(),
                             ["account_standin: port %d on 127.0.0.1 is in use: another program holds it "
                              "(end that program or start this one with another --port)" % port])
            self.assertFalse(os.path.exists(ready))


if __name__ == "__main__":
    unittest.main()
