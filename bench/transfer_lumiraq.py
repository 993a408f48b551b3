"""lumiraq for the benchmarks: its own release build whose account-service addresses are the
local account stand-in's, a home folder of its own with a logged-in configuration, and the
command line that runs it there.

The account addresses are build-time settings, so the bench tree build/bench is built with
them pointing at http://127.0.0.1:ACCOUNT_PORT (a fixed port, so the tree is not rebuilt on
every run). The log-in is written into the configuration file the way the demo does it.
"""
import ctypes
import json
import os
import re
import shutil
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ACCOUNT_PORT = int(os.environ.get("LUMIRAQ_BENCH_ACCOUNT_PORT", "18653"))
TOKEN = "bench-token-1"
# A user id without a record in the user database: the program then takes HOME as its home.
BENCH_UID = 43218


def build(log_path):
    """Configures and builds build/bench (release, the stand-in's account address); returns the
    program's path. Uses two jobs, to leave cores to others."""
    tree = os.path.join(ROOT, "build", "bench")
    url = "http://127.0.0.1:%d" % ACCOUNT_PORT
    with open(log_path, "ab") as log:
        subprocess.run(["cmake", "-S", ROOT, "-B", tree, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DLUMIRAQ_WERROR=ON", "-DLUMIRAQ_PUBLIC_ACCOUNT_URL=" + url,
                        "-DLUMIRAQ_ENTERPRISE_ACCOUNT_URL=" + url], check=True, stdout=log, stderr=log)
        subprocess.run(["nice", "cmake", "--build", tree, "--target", "lumiraq", "-j2"], check=True,
                       stdout=log, stderr=log)
    return os.path.join(tree, "lumiraq")


def program(work, log_path):
    """(program, its build tree, the account stand-in's port) for the benchmarks: the program
    named by LUMIRAQ_BENCH_EXE (its tree from LUMIRAQ_BENCH_TREE, else the program's folder),
    whose built-in account address must be http://127.0.0.1:PORT (as in build/bench or
    build/demo), or else the bench tree's own build."""
    exe = os.environ.get("LUMIRAQ_BENCH_EXE")
    if not exe:
        print("== building lumiraq (build/bench, release)", flush=True)
        exe = build(log_path)
        return exe, os.path.dirname(exe), ACCOUNT_PORT
    exe = os.path.abspath(exe)
    tree = os.path.abspath(os.environ.get("LUMIRAQ_BENCH_TREE") or os.path.dirname(exe))
    url = _setting(tree, "kPublicAccountUrl")
    m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)", url)
    # cp asks the account service for its keys on every run, and its address is built in.
    if not m or _setting(tree, "kEnterpriseAccountUrl") != url:
        raise RuntimeError("%s has the built-in account address %r; the benchmarks need a build whose "
                           "address is http://127.0.0.1:PORT (build/bench, build/demo)" % (exe, url))
    return exe, tree, int(m.group(1))


def baseline(port):
    """(program, its build tree) of a second build to run beside the first in the same run
    (LUMIRAQ_BENCH_BASELINE, its tree from LUMIRAQ_BENCH_BASELINE_TREE, else the program's
    folder), or None. Its built-in account address must be the first one's."""
    exe = os.environ.get("LUMIRAQ_BENCH_BASELINE")
    if not exe:
        return None
    exe = os.path.abspath(exe)
    tree = os.path.abspath(os.environ.get("LUMIRAQ_BENCH_BASELINE_TREE") or os.path.dirname(exe))
    url = "http://127.0.0.1:%d" % port
    if _setting(tree, "kPublicAccountUrl") != url or _setting(tree, "kEnterpriseAccountUrl") != url:
        raise RuntimeError("the baseline %s must have the built-in account address %s" % (exe, url))
    return exe, tree


def builds(work):
    """The builds to measure, each with a home folder of its own under work: {"lumiraq": this
    tree's program} and, when LUMIRAQ_BENCH_BASELINE names a second build, "baseline" beside it
    (run in the same rounds, so that the two compare under the same load); and the account
    stand-in's port, which both have built in."""
    exe, tree, port = program(work, os.path.join(work, "build.log"))
    found = {"lumiraq": Lumiraq(exe, work, tree)}
    base = baseline(port)
    if base:
        base_work = os.path.join(work, "baseline")
        os.makedirs(base_work)
        os.chmod(base_work, 0o755)
        found["baseline"] = Lumiraq(base[0], base_work, base[1])
    return found, port


def with_baseline(clients, found):
    """clients with "baseline" right after "lumiraq" when builds() found a baseline build, and
    without it when it found none."""
    if "baseline" in found and "baseline" not in clients:
        clients.insert(clients.index("lumiraq") + 1 if "lumiraq" in clients else 0, "baseline")
    return [c for c in clients if c != "baseline" or "baseline" in found]


def commit(tree):
    """The short commit id of the source a build tree was made from ("" when unknown)."""
    src = ""
    try:
        with open(os.path.join(tree, "CMakeCache.txt")) as f:
            src = next((l.split("=", 1)[1].strip() for l in f if l.startswith("CMAKE_HOME_DIRECTORY")), "")
    except OSError:
        pass
    out = subprocess.run(["git", "-C", src or tree, "rev-parse", "--short", "HEAD"], capture_output=True, text=True)
    return out.stdout.strip()


def run_meta(started, load_at_start, builds):
    """What the head of a benchmark's table and its JSON file say about the run: when it began,
    the processor, the load at its start and now, this tree's commit and, when builds() found a
    baseline, that build and its commit."""
    head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                          text=True).stdout.strip()
    cpu = ""
    with open("/proc/cpuinfo") as f:
        cpu = next((l.split(":", 1)[1].strip() for l in f if l.startswith("model name")), "")
    meta = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(started)), "cpu": cpu, "cores": os.cpu_count(),
            "load_at_start": load_at_start, "load_at_end": [round(x, 1) for x in os.getloadavg()], "commit": head}
    if "baseline" in builds:
        meta["baseline"] = builds["baseline"].exe
        meta["baseline_commit"] = commit(builds["baseline"].tree)
    return meta


def write_results(out, name, meta, results):
    """Writes {"meta": meta, "results": results} to OUT/NAME-<time stamp>.json and a copy to
    OUT/NAME-latest.json; prints and returns the stamped file's path."""
    stamp = time.strftime("%Y%m%d-%H%M%S")
    path = os.path.join(out, "%s-%s.json" % (name, stamp))
    with open(path, "w") as f:
        json.dump({"meta": meta, "results": results}, f, indent=1)
    shutil.copyfile(path, os.path.join(out, "%s-latest.json" % name))
    print("\nJSON: %s" % path)
    return path


def _setting(tree, name):
    with open(os.path.join(tree, "generated", "lumiraq", "build_config.h")) as f:
        for line in f:
            m = re.search(r"\b%s = \"(.*)\";" % name, line)
            if m:
                return m.group(1)
    return ""


def _encrypt_token(tree, token):
    key = _setting(tree, "kConfigAesKey") or _setting(tree, "kBuiltinConfigAesKey")
    iv = _setting(tree, "kConfigAesIv") or _setting(tree, "kBuiltinConfigAesIv")
    out = subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", key.encode().hex(), "-iv", iv.encode().hex(),
                          "-base64", "-A"], input=token.encode(), check=True, capture_output=True)
    return out.stdout.decode().strip()


def _namespace_argv():
    """The words that run a program as BENCH_UID in a user namespace of its own, in which that
    id stands for the caller (what the program makes stays the caller's)."""
    return ["unshare", "--user", "--map-user=%d" % BENCH_UID, "--map-group=%d" % BENCH_UID]


def how_to_run():
    """("root", "") when the program can run as BENCH_UID by switching to it, ("namespace", "")
    when a user namespace can be made for it, else (None, why neither works). The program takes
    its home folder from the user database, and HOME only for an id without a record there: run
    as the caller it would keep its checkpoints in the caller's own home folder."""
    if os.geteuid() == 0:
        return "root", ""
    try:
        ok = subprocess.run(_namespace_argv() + ["true"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        ok = False
    if ok:
        return "namespace", ""
    return None, ("not root, and no user namespace can be made here (unshare --user), so the program "
                  "would keep its checkpoints in your own home folder")


def _enter_namespace(libc, outer_uid, outer_gid):
    """In a child before it starts the program: enters a new user namespace in which it is
    BENCH_UID (the same steps as `unshare --user --map-user`, with no program in between)."""
    clone_newuser = 0x10000000
    if libc.unshare(clone_newuser) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWUSER)")
    for name, text in (("uid_map", "%d %d 1\n" % (BENCH_UID, outer_uid)), ("setgroups", "deny"),
                       ("gid_map", "%d %d 1\n" % (BENCH_UID, outer_gid))):
        with open("/proc/self/" + name, "w") as f:
            f.write(text)


class Lumiraq:
    """The program with a home folder of its own under `work` (logged in to the stand-in), run as
    a user id without a record (BENCH_UID) so that HOME is its home: as root by switching to it,
    as anyone else in a user namespace of its own."""

    def __init__(self, exe, work, tree=None):
        self.exe = exe
        self.program = exe  # the path that is run
        self.tree = tree or os.environ.get("LUMIRAQ_BENCH_TREE") or os.path.dirname(exe)
        self.home = os.path.join(work, "lumiraq-home")
        self.mode, why = how_to_run()
        if self.mode is None:
            raise RuntimeError(why)
        os.makedirs(self.home, exist_ok=True)
        self.as_other_user = self.mode == "root"
        if self.as_other_user:
            os.chown(self.home, BENCH_UID, BENCH_UID)
            # That user may not pass through the folders above the build (a 0700 home, as /root
            # is on Debian): it runs a copy in the work folder, which it can reach.
            bin_dir = os.path.join(work, "lumiraq-program")
            os.makedirs(bin_dir, exist_ok=True)
            os.chmod(bin_dir, 0o755)
            self.program = os.path.join(bin_dir, os.path.basename(exe))
            shutil.copy2(exe, self.program)
            os.chmod(self.program, 0o755)
        self.config = os.path.join(self.home, ".drovane_lumiraq_config")

    def argv(self, *args):
        """The command line that runs lumiraq with `args` in its own home."""
        if self.as_other_user:
            return ["setpriv", "--reuid=%d" % BENCH_UID, "--regid=%d" % BENCH_UID, "--clear-groups",
                    self.program] + list(args)
        return _namespace_argv() + [self.program] + list(args)

    def command(self, *args):
        """{"argv", "env", "cwd", "user"} of one timed run: the program itself, started as its
        user by the measuring process (no wrapper program whose start-up would count)."""
        if self.as_other_user:
            user = {"user": BENCH_UID, "group": BENCH_UID, "extra_groups": []}
        else:
            # Loaded here: the child between fork and exec should do no more than the calls.
            libc, uid, gid = ctypes.CDLL(None, use_errno=True), os.getuid(), os.getgid()
            user = {"preexec_fn": lambda: _enter_namespace(libc, uid, gid)}
        return {"argv": [self.program] + list(args), "env": self.env(), "cwd": self.home, "user": user}

    def env(self):
        e = dict(os.environ)
        e["HOME"] = self.home
        return e

    def own(self, path):
        """Hands a folder the program writes into to its user (in a user namespace what the
        caller owns is already the program's)."""
        if self.as_other_user:
            os.chown(path, BENCH_UID, BENCH_UID)

    def login(self):
        """Creates the configuration file and writes the log-in into it (token encrypted)."""
        subprocess.run(self.argv(), env=self.env(), cwd=self.home, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        if not os.path.exists(self.config):
            raise RuntimeError("lumiraq did not create its configuration file " + self.config)
        token = _encrypt_token(self.tree, TOKEN)
        self.set_config(cloud="pub", dvCloudUsername="alice", dvCloudToken=token)

    def set_config(self, **values):
        """Sets configuration values (the file's "key=value" lines: replaced, else added)."""
        with open(self.config) as f:
            lines = f.read().split("\n")
        want = dict(values)
        for i, line in enumerate(lines):
            k = line.split("=", 1)[0]
            if k in want:
                lines[i] = "%s=%s" % (k, want.pop(k))
        lines += ["%s=%s" % kv for kv in want.items()]
        with open(self.config, "w") as f:
            f.write("\n".join(lines))
        if self.as_other_user:
            os.chown(self.config, BENCH_UID, BENCH_UID)

    def checkpoint_dir(self):
        return os.path.join(self.home, ".drovane_lumiraq_checkpoint")

    def transfer_seconds(self, output, kind):
        """The seconds the program itself reports for the transfer, without its start-up and
        exit: a single file's item cost (its console line "... successfully, ..., cost [ms]"),
        or a folder task's cost (the "End at ..., cost [ms]" record of the task's succeeded
        report, found by the task id the program prints). None when it reports none."""
        if kind == "file":
            m = re.findall(r"(?:Upload|Download) successfully, .*, cost \[(\d+)\]", output)
            return int(m[-1]) / 1000.0 if m else None
        ids = re.findall(r"Task id is: ([0-9a-f-]+)", output)
        if not ids:
            return None
        folder = os.path.join(self.home, ".drovane_lumiraq_output")
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            if "_succeed_report_" in name and name.endswith("_%s.txt" % ids[-1]):
                with open(os.path.join(folder, name), errors="replace") as f:
                    m = re.findall(r"End at .*, cost \[(\d+)\]", f.read())
                return int(m[-1]) / 1000.0 if m else None
        return None

    def supports(self, *args):
        """False when the build refuses the command outright (no such command, or "not supported")."""
        r = subprocess.run(self.argv(*args), env=self.env(), cwd=self.home, capture_output=True,
                           stdin=subprocess.DEVNULL, timeout=120)
        text = (r.stdout + r.stderr).decode("utf-8", "replace")
        return not ("No such command" in text or "not supported" in text), text


