"""scripts/bootstrap.sh as an ordinary user with packages missing. Without a working sudo it
names them and the commands that install them as root, ends with status 1, and runs no apt-get.
With a sudo that lets the user in, started from a terminal, it installs through sudo, and no
apt-get that updates or installs gets the terminal as its input (apt would put it into raw mode
while dpkg runs, and every later line would start where the one before ended).

The user: run by root, a user id other than root (without a record); else the caller. The
machine: a folder of commands in place of PATH, holding the few tools the script calls, a
dpkg-query that reports two packages missing, an apt-get that records its words and whether its
input is a terminal, and per case no sudo, one that refuses, or one that runs the command.
"""
import os
import pty
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USER_ID = 43230
MISSING = ["mold", "tmux"]
TOOLS = ["basename", "dirname", "env", "grep", "id", "cat", "mktemp", "rm", "sed", "tail"]

FAKE_DPKG_QUERY = """#!/bin/sh
# The last word is the package: %s are not installed, every other one is.
for a in "$@"; do last=$a; done
case " %s " in *" $last "*) echo "unknown ok not-installed" ;; *) echo "install ok installed" ;; esac
""" % (" and ".join(MISSING), " ".join(MISSING))
RECORDING = """#!/bin/sh
if [ -t 0 ]; then input=terminal; else input=other; fi
echo "$0 $* <$input" >>"%s"
exit 0
"""
REFUSING_SUDO = """#!/bin/sh
echo "sudo: a terminal is required to read the password" >&2
exit 1
"""
LETTING_SUDO = """#!/bin/sh
[ "$1" = -v ] && exit 0
exec "$@"
"""
SUDO = {"no sudo": None, "a sudo that refuses": REFUSING_SUDO, "a sudo that lets in": LETTING_SUDO}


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
        # apt's log goes to a file made in TMPDIR, which the user must be able to write.
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp)
        for case, sudo in SUDO.items():
            open(calls, "w").close()
            bin_dir = os.path.join(work, case.replace(" ", "-"))
            os.makedirs(bin_dir)
            for tool in TOOLS:
                os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
            write(os.path.join(bin_dir, "dpkg-query"), FAKE_DPKG_QUERY)
            write(os.path.join(bin_dir, "apt-get"), RECORDING % calls)
            if sudo:
                write(os.path.join(bin_dir, "sudo"), sudo)
            for d, _, names in os.walk(work):
                os.chmod(d, 0o755)
            os.chmod(tmp, 0o1777)
            argv = ["/bin/bash", os.path.join(scripts, "bootstrap.sh")]
            if os.geteuid() == 0:
                argv = [shutil.which("setpriv"), "--reuid=%d" % USER_ID, "--regid=%d" % USER_ID, "--clear-groups"] + argv
            # Started from a terminal, as a user types it.
            terminal, user_side = pty.openpty()
            try:
                r = subprocess.run(argv, env={"PATH": bin_dir, "HOME": work, "TMPDIR": tmp}, cwd=work,
                                   stdin=user_side, capture_output=True, text=True, timeout=60)
            finally:
                os.close(user_side)
                os.close(terminal)
            out = r.stdout + r.stderr
            print("== %s: exit %d\n%s" % (case, r.returncode, out), end="")
            with open(calls) as f:
                ran = f.read()
            if sudo == LETTING_SUDO:
                installs = [line for line in ran.splitlines() if " update " in line or " install -y " in line]
                if r.returncode != 0:
                    failures.append("%s: exit status %d, not 0" % (case, r.returncode))
                if len(installs) != 2:
                    failures.append("%s: not one update and one install: %r" % (case, ran))
                for line in installs:
                    if not line.endswith(" <other"):
                        failures.append("%s: apt-get got the terminal as its input: %s" % (case, line))
                continue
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
            if ran:
                failures.append("%s: apt-get ran: %s" % (case, ran))
        for f in failures:
            print("FAILED: " + f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
