"""scripts/bootstrap.sh as an ordinary user without a working sudo, with packages missing: it
names them and the commands that install them as root, ends with status 1, and runs no apt-get.

The user: run by root, a user id other than root (without a record); else the caller. The
machine: a folder of commands in place of PATH, holding the few tools the script calls before
apt-get, a dpkg-query that reports two packages missing, a recording apt-get, and per case no
sudo or one that refuses.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USER_ID = 43230
MISSING = ["mold", "tmux"]
TOOLS = ["basename", "dirname", "grep", "id", "cat", "mktemp", "rm", "sed", "tail"]

FAKE_DPKG_QUERY = """#!/bin/sh
# The last word is the package: %s are not installed, every other one is.
for a in "$@"; do last=$a; done
case " %s " in *" $last "*) echo "unknown ok not-installed" ;; *) echo "install ok installed" ;; esac
""" % (" and ".join(MISSING), " ".join(MISSING))
RECORDING = """#!/bin/sh
echo "$0 $*" >>"%s"
exit 0
"""
REFUSING_SUDO = """#!/bin/sh
echo "sudo: a terminal is required to read the password" >&2
exit 1
"""


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def main():
    work = tempfile.mkdtemp(prefix="lumiraq-bootstrap-")
    failures = []
    try:
        os.chmod(work, 0o755)
        # The script from a path with a blank, as a checkout may lie.
        scripts = os.path.join(work, "check out", "scripts")
        os.makedirs(scripts)
        shutil.copy2(os.path.join(ROOT, "scripts", "bootstrap.sh"), scripts)
        calls = os.path.join(work, "apt-calls")
        write(calls, "")
        os.chmod(calls, 0o666)
        for case in ("no sudo", "a sudo that refuses"):
            bin_dir = os.path.join(work, case.replace(" ", "-"))
            os.makedirs(bin_dir)
            for tool in TOOLS:
                os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
            write(os.path.join(bin_dir, "dpkg-query"), FAKE_DPKG_QUERY)
            write(os.path.join(bin_dir, "apt-get"), RECORDING % calls)
            if case != "no sudo":
                write(os.path.join(bin_dir, "sudo"), REFUSING_SUDO)
            for d, _, names in os.walk(work):
                os.chmod(d, 0o755)
            argv = ["/bin/bash", os.path.join(scripts, "bootstrap.sh")]
            if os.geteuid() == 0:
                argv = [shutil.which("setpriv"), "--reuid=%d" % USER_ID, "--regid=%d" % USER_ID, "--clear-groups"] + argv
            r = subprocess.run(argv, env={"PATH": bin_dir, "HOME": work, "TMPDIR": work}, cwd=work,
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            out = r.stdout + r.stderr
            print("== %s: exit %d\n%s" % (case, r.returncode, out), end="")
            script = os.path.join(scripts, "bootstrap.sh").replace(" ", "\\ ")
            wants = ["missing Debian packages: " + " ".join(MISSING),
                     "needs root once; you are not root, and sudo " +
                     ("is not installed" if case == "no sudo" else "did not let you in"),
                     "  su -c '%s'\n" % script,
                     "  apt-get update && apt-get install --no-install-recommends " + " ".join(MISSING) + "\n"]
            for want in wants:
                if want not in out:
                    failures.append("%s: missing from the output: %r" % (case, want))
            if r.returncode != 1:
                failures.append("%s: exit status %d, not 1" % (case, r.returncode))
            with open(calls) as f:
                ran = f.read()
            if ran:
                failures.append("%s: apt-get ran: %s" % (case, ran))
        for f in failures:
            print("FAILED: " + f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
