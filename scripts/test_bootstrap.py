"""scripts/bootstrap.sh as an ordinary user, started from a terminal, on a machine made of a
folder of commands in place of PATH.

- Without a working sudo it names the missing packages and the commands that install them as
  root, ends with status 1, and runs no apt-get.
- With a sudo that asks for a password, the line before its question names the missing packages
  and says that sudo installs them; it installs through sudo, and no apt-get that updates or
  installs gets the terminal as its input (apt would put it into raw mode while dpkg runs, and
  every later line would start where the one before ended).
- A package whose post-installation script fails: the install stops with apt's status, naming
  the step, the package, the script's own words from the log (not the download lines before
  them) and the command that finishes it; a failed download names the step and apt's errors. A package left half configured is never taken for
  installed, whether apt ended well or everything the script needs was found present.

The user: run by root, a user id other than root (without a record); else the caller. The
machine: the few tools the script calls, a dpkg-query that reports the given packages missing,
an apt-get that records its words and whether its input is a terminal, a sudo per case, and the
real dpkg on a database of its own. The failing package is built here with dpkg-deb and
installed by the apt-get of those cases through that dpkg, as a dependency apt pulled in.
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
TOOLS = ["awk", "basename", "dirname", "env", "grep", "head", "id", "cat", "mktemp", "rm", "sed", "tail", "tr"]
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
PROBE = "lumiraq-probe"
PROBE_CAUSE = "probe: cannot write /etc/probe.conf: Read-only file system"

FAKE_DPKG_QUERY = """#!/bin/sh
# The last word is the package: those of "%s" are not installed, every other one is.
for a in "$@"; do last=$a; done
case " %s " in *" $last "*) echo "unknown ok not-installed" ;; *) echo "install ok installed" ;; esac
"""
# dpkg on the case's own database; dpkg finds the programs it runs on the usual path.
DPKG = """#!/bin/sh
PATH=%s exec %s --root=%s --log=/dev/null "$@"
"""
RECORDING = """#!/bin/sh
if [ -t 0 ]; then input=terminal; else input=other; fi
echo "$0 $* <$input" >>"%(calls)s"
exit 0
"""
# apt-get install as apt does it: a screen of download lines, then dpkg, whose output it copies,
# installing the probe (as a user, and running its script outside a chroot); when dpkg fails,
# apt's error line and the given status.
INSTALLING_PROBE = RECORDING.replace("exit 0\n", """case " $* " in *" install -y "*) ;; *) exit 0 ;; esac
n=0
while [ $n -lt 40 ]; do n=$((n + 1)); echo "Get:$n http://deb.debian.org/debian bookworm/main amd64 lib$n amd64 1.0 [10 kB]"; done
echo "Fetched 400 kB in 1s (400 kB/s)"
echo "pmstatus:%(probe)s:50:Installing %(probe)s"
%(dpkg)s
if [ $? -ne 0 ]; then
  echo "pmerror:%(probe)s:90:installed %(probe)s package post-installation script subprocess returned error exit status 1"
  echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2
  exit %(status)d
fi
""")
# apt-get install whose download fails half way, as without a network.
FAILING_DOWNLOAD = RECORDING.replace("exit 0\n", """case " $* " in *" install -y "*) ;; *) exit 0 ;; esac
n=0
while [ $n -lt 40 ]; do n=$((n + 1)); echo "Get:$n http://deb.debian.org/debian bookworm/main amd64 lib$n amd64 1.0 [10 kB]"; done
echo "Err:41 http://deb.debian.org/debian bookworm/main amd64 tmux amd64 3.3a-3"
echo "  Temporary failure resolving 'deb.debian.org'"
echo "E: Failed to fetch http://deb.debian.org/debian/pool/main/t/tmux/tmux_3.3a-3_amd64.deb  Temporary failure resolving 'deb.debian.org'" >&2
echo "E: Unable to fetch some archives, maybe run apt-get update or try with --fix-missing?" >&2
exit 100
""")
PROBE_INSTALL = 'PATH=%s %s --root="%s" --log=/dev/null --force-not-root --force-script-chrootless -i "%s" 2>&1'
# The same where dpkg's own lines are lost (its output closed under it), its errors and the
# script's words kept.
PROBE_INSTALL_ERRORS_ONLY = PROBE_INSTALL.replace("2>&1", "2>&1 >/dev/null")
REFUSING_SUDO = """#!/bin/sh
echo "sudo: a terminal is required to read the password" >&2
exit 1
"""
# Asks once, as sudo does before the first command (its question goes to the terminal; here to
# the output the test reads, whose order it keeps), and takes the password as given.
ASKING_SUDO = """#!/bin/sh
[ "$1" = -v ] && { printf '[sudo] password for you: ' >&2; echo >&2; exit 0; }
exec "$@"
"""


def case(name, sudo, apt, status, wants, missing=MISSING, apt_status=0, half_configured=False,
         unwanted=(), apt_runs=None, first_line=None, install=PROBE_INSTALL):
    return dict(name=name, sudo=sudo, apt=apt, status=status, wants=wants, missing=missing,
                apt_status=apt_status, half_configured=half_configured, unwanted=unwanted,
                apt_runs=apt_runs, first_line=first_line, install=install)


def cases(script):
    names = " ".join(MISSING)
    not_root = ["missing Debian packages: " + names, "  su -c '%s'\n" % script,
                "  apt-get update && apt-get install --no-install-recommends " + names + "\n"]
    mend = ["to finish them, run as root, then run this again:\n  sudo dpkg --configure -a\n"]
    return [
        case("no sudo", None, RECORDING, 1, not_root + ["needs root once; you are not root, and sudo is not installed"],
             apt_runs=0),
        case("a sudo that refuses", REFUSING_SUDO, RECORDING, 1,
             not_root + ["needs root once; you are not root, and sudo did not let you in"], apt_runs=0),
        case("a sudo that asks for a password", ASKING_SUDO, RECORDING, 0,
             ["installed, and dpkg --audit finds every package configured"], apt_runs=2,
             first_line="missing: %s; sudo installs them as root (it may ask for your password)" % names),
        case("a post-installation script that fails", ASKING_SUDO, INSTALLING_PROBE, 100, [
            "failed: installing the packages (apt-get install, exit status 100); the package(s) that failed: " + PROBE,
            "\n  Setting up %s (1.0) ...\n  %s\n  dpkg: error processing package %s (--install):\n" % (PROBE, PROBE_CAUSE, PROBE),
            "what to do: mend what the lines above report, then finish the packages left half configured as root\n"
            '  with "sudo dpkg --configure -a", and run this again'],
             apt_status=100, unwanted=["Get:1 ", "installed, and"], apt_runs=2),
        case("a post-installation script that fails, dpkg's step lines lost", ASKING_SUDO, INSTALLING_PROBE, 100, [
            "the package(s) that failed: " + PROBE,
            "why, from its log (all of it in ",
            "):\n  %s\n  dpkg: error processing package %s (--install):\n" % (PROBE_CAUSE, PROBE)],
             apt_status=100, unwanted=["Get:40 ", "Fetched ", "installed, and"], apt_runs=2,
             install=PROBE_INSTALL_ERRORS_ONLY),
        case("a download that fails", ASKING_SUDO, FAILING_DOWNLOAD, 100, [
            "failed: installing the packages (apt-get install, exit status 100)\n",
            "\n  Err:41 http://deb.debian.org/debian bookworm/main amd64 tmux amd64 3.3a-3\n"
            "    Temporary failure resolving 'deb.debian.org'\n  E: Failed to fetch ",
            "what to do: mend what the lines above name (a download or package list that failed: the network"],
             unwanted=["Get:1 ", "installed, and"], apt_runs=2),
        case("apt ends well, a package is left half configured", ASKING_SUDO, INSTALLING_PROBE, 1,
             ["not configured, so not installed: " + PROBE, "  The following packages are only half configured"] + mend,
             apt_status=0, unwanted=["installed, and"], apt_runs=2),
        case("all found present, one left half configured", ASKING_SUDO, RECORDING, 1,
             ["not configured, so not installed: " + PROBE] + mend, missing=[], half_configured=True,
             unwanted=["are installed and configured"], apt_runs=0),
        case("all found present and configured", ASKING_SUDO, RECORDING, 0,
             ["bootstrap: all 25 packages it needs are installed and configured\n"], missing=[], apt_runs=0),
    ]


def write(path, text, mode=0o755):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def build_probe(work):
    """A package of no files whose post-installation script prints why it fails and ends 1."""
    tree = os.path.join(work, "probe")
    os.makedirs(os.path.join(tree, "DEBIAN"))
    write(os.path.join(tree, "DEBIAN", "control"),
          "Package: %s\nVersion: 1.0\nArchitecture: all\nMaintainer: nobody <nobody@localhost>\n"
          "Description: a package whose post-installation script fails\n" % PROBE, 0o644)
    write(os.path.join(tree, "DEBIAN", "postinst"), "#!/bin/sh\necho '%s' >&2\nexit 1\n" % PROBE_CAUSE)
    deb = os.path.join(work, "probe.deb")
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Znone", "--build", tree, deb], check=True,
                   stdout=subprocess.DEVNULL, env=dict(os.environ, PATH=SYSTEM_PATH))
    os.chmod(deb, 0o644)
    return deb


def dpkg_root(path):
    admin = os.path.join(path, "var", "lib", "dpkg")
    for d in ("updates", "info", "triggers"):
        os.makedirs(os.path.join(admin, d))
    for f in ("status", "available"):
        write(os.path.join(admin, f), "", 0o644)


def as_user(argv):
    if os.geteuid() == 0:
        return [shutil.which("setpriv"), "--reuid=%d" % USER_ID, "--regid=%d" % USER_ID, "--clear-groups"] + argv
    return argv


def run_case(c, work, scripts, deb, tmp):
    here = os.path.join(work, c["name"].replace(" ", "-").replace(",", ""))
    bin_dir, root, calls = os.path.join(here, "bin"), os.path.join(here, "dpkg-root"), os.path.join(here, "apt-calls")
    os.makedirs(bin_dir)
    dpkg_root(root)
    write(calls, "", 0o666)
    for tool in TOOLS:
        os.symlink(shutil.which(tool), os.path.join(bin_dir, tool))
    missing = " ".join(c["missing"])
    write(os.path.join(bin_dir, "dpkg-query"), FAKE_DPKG_QUERY % (missing, missing))
    real_dpkg = shutil.which("dpkg", path=SYSTEM_PATH)
    write(os.path.join(bin_dir, "dpkg"), DPKG % (SYSTEM_PATH, real_dpkg, root))
    install = c["install"] % (SYSTEM_PATH, real_dpkg, root, deb)
    write(os.path.join(bin_dir, "apt-get"),
          c["apt"] % dict(calls=calls, probe=PROBE, dpkg=install, status=c["apt_status"]))
    if c["sudo"]:
        write(os.path.join(bin_dir, "sudo"), c["sudo"])
    for d, _, _ in os.walk(here):
        os.chmod(d, 0o755)
    if os.geteuid() == 0:
        for d, dirs, files in os.walk(root):
            for name in [d] + [os.path.join(d, f) for f in files]:
                os.chown(name, USER_ID, USER_ID)
    env = {"PATH": bin_dir, "HOME": work, "TMPDIR": tmp}
    if c["half_configured"]:
        subprocess.run(as_user(["/bin/sh", "-c", PROBE_INSTALL % (SYSTEM_PATH, real_dpkg, root, deb)]), env=env,
                       stdout=subprocess.DEVNULL)
    # Started from a terminal, as a user types it; sudo's question and the script's lines in
    # the order they came.
    terminal, user_side = pty.openpty()
    try:
        r = subprocess.run(as_user(["/bin/bash", os.path.join(scripts, "bootstrap.sh")]), env=env, cwd=work,
                           stdin=user_side, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           timeout=60)
    finally:
        os.close(user_side)
        os.close(terminal)
    with open(calls) as f:
        ran = f.read()
    return r.returncode, r.stdout, ran


def check(c, status, out, ran):
    failures = []
    if status != c["status"]:
        failures.append("exit status %d, not %d" % (status, c["status"]))
    for want in c["wants"]:
        if want not in out:
            failures.append("missing from the output: %r" % want)
    for unwanted in c["unwanted"]:
        if unwanted in out:
            failures.append("in the output: %r" % unwanted)
    runs = [line for line in ran.splitlines() if " update " in line or " install -y " in line]
    if c["apt_runs"] is not None and len(runs) != c["apt_runs"]:
        failures.append("%d apt-get runs that update or install, not %d: %r" % (len(runs), c["apt_runs"], ran))
    for line in runs:
        if not line.endswith(" <other"):
            failures.append("apt-get got the terminal as its input: %s" % line)
    if c["first_line"]:
        before = out.split("[sudo] password")[0] if "[sudo] password" in out else ""
        if not before.splitlines() or c["first_line"] not in before.splitlines()[0]:
            failures.append("the first line, before sudo's question, is not %r" % c["first_line"])
    return failures


def main():
    work = tempfile.mkdtemp(prefix="lumiraq-bootstrap-")
    failures = []
    try:
        os.chmod(work, 0o755)
        # The script from a path with a blank, as a checkout may lie.
        scripts = os.path.join(work, "check out", "scripts")
        os.makedirs(scripts)
        shutil.copy2(os.path.join(ROOT, "scripts", "bootstrap.sh"), scripts)
        for d in (os.path.join(work, "check out"), scripts):
            os.chmod(d, 0o755)
        deb = build_probe(work)
        # apt's log goes to a file made in TMPDIR, which the user must be able to write.
        tmp = os.path.join(work, "tmp")
        os.makedirs(tmp)
        os.chmod(tmp, 0o1777)
        for c in cases(os.path.join(scripts, "bootstrap.sh").replace(" ", "\\ ")):
            status, out, ran = run_case(c, work, scripts, deb, tmp)
            print("== %s: exit %d\n%s" % (c["name"], status, out), end="")
            failures += ["%s: %s" % (c["name"], f) for f in check(c, status, out, ran)]
        for f in failures:
            print("FAILED: " + f)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
