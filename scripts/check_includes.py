#!/usr/bin/env python3
"""Fails when a source or a header does not compile on its own: every file includes what it
uses, so the default build (no LUMIRAQ_UNITY), which compiles each source alone, builds.

It configures a tree without unity batches (build/includes; configuring writes the one generated
header, build_config.h, so nothing needs building), then compiles with -fsyntax-only, in
parallel, every translation unit of the compile commands CMake exports, with their flags and
warnings as errors. A header counts as checked when a source includes it first; every other
header of src/, tests/ and bench/ is compiled alone, with the flags of a source that includes it
(else of the source nearest to it). The bench programs, which their scripts compile against
src/, get the flags of a library source.

GoogleTest's header costs about as much as a test's own code, so a file that includes it
directly, with no macro defined before, starts from it precompiled (one per set of flags): the
file sees the same names, and its first include, which now has GoogleTest ahead of it, counts
as checked only where some other file checks it. A first probe, a file that uses std::string
without <string>, must be refused, so a check that stopped biting fails too. A failure names
the file, the missing name and the compiler's first error.

usage: scripts/check_includes.py [--build DIR] [-j JOBS]
"""
import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
DIRECTIVE = re.compile(r"^\s*#\s*(define|undef|if|ifdef|ifndef)\b", re.M)
ERROR = re.compile(r"^(.*?):(\d+):(\d+): error: (.*)$", re.M)
# The first quoted name of an error is the one the compiler could not find: "'x' was not
# declared", "'x' is not a member of 'std'", "'x' does not name a type", "incomplete type 'x'".
QUOTED = re.compile(r"'([^']+)'")
HINT = re.compile(r"did you forget to '(#include [^']+)'")
PRECOMPILED = "gtest/gtest.h"
PROBE = "#include <vector>\nstd::string probe;\n"


class Job:
    """One compile: flags without the input, the input (a file, or text on stdin), and whether
    it starts from the precompiled header."""

    def __init__(self, name, flags, directory, src=None, text=None, ahead=False):
        self.name, self.flags, self.directory = name, flags, directory
        self.src, self.text, self.ahead = src, text, ahead

    def args(self, pch):
        before = ["-include", pch] if pch else []
        tail = [self.src] if self.src else ["-x", "c++", "-"]
        return self.flags + before + tail + ["-fsyntax-only"]


def configure(build):
    """Configures the non-unity tree at build; its compile commands, as CMake exports them."""
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DLUMIRAQ_WERROR=ON", "-DLUMIRAQ_UNITY=OFF", "-DLUMIRAQ_LINKER=default"],
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(build, "compile_commands.json")) as f:
        return json.load(f)


def flags_of(command, src):
    """The compile command's flags, without its source, object and dependency file."""
    out = []
    skip = False
    for a in shlex.split(command):
        if skip:
            skip = False
        elif a in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
        elif a not in ("-c", "-MD", "-MMD") and os.path.normpath(a) != src:
            out.append(a)
    return out


def include_dirs(flags):
    """The folders of the -I options."""
    dirs = []
    for i, a in enumerate(flags):
        if a in ("-I", "-iquote") and i + 1 < len(flags):
            dirs.append(flags[i + 1])
        elif a.startswith("-I") and len(a) > 2:
            dirs.append(a[2:])
    return dirs


def resolve(name, here, dirs):
    """The project file a quoted include names, looked up as the compiler does, or None."""
    for d in [here] + dirs:
        path = os.path.normpath(os.path.join(d, name))
        if os.path.isfile(path) and path.startswith(ROOT + os.sep):
            return path
    return None


def read_includes(path, dirs):
    """The project files the file includes, in order (None for any other include), and whether
    it can start from the precompiled header: it includes it, with no macro defined before."""
    with open(path, errors="replace") as f:
        text = f.read()
    found = [resolve(name, os.path.dirname(path), dirs) if kind == '"' else None
             for kind, name in INCLUDE.findall(text)]
    at = text.find(f"<{PRECOMPILED}>")
    return found, at >= 0 and not DIRECTIVE.search(text[:at])


def project_headers():
    """Every header of src/, tests/ and bench/."""
    found = []
    for top in ("src", "tests", "bench"):
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            found += [os.path.join(folder, f) for f in files if f.endswith(".h")]
    return sorted(found)


def plan(entries):
    """The compiles to run: every source, the bench programs, the headers no source checks."""
    jobs = []
    checked = set()    # headers a source includes first, with nothing ahead
    includer = {}      # header -> (flags, directory) of a source that includes it
    sources = []       # (folder, flags, directory) of every source
    lib = None

    def add_source(src, flags, directory):
        found, ahead = read_includes(src, include_dirs(flags))
        if found and found[0] and not ahead:
            checked.add(found[0])
        for path in found:
            if path:
                includer.setdefault(path, (flags, directory))
        sources.append((os.path.dirname(src), flags, directory))
        jobs.append(Job(os.path.relpath(src, ROOT), flags, directory, src=src, ahead=ahead))

    for e in entries:
        src = os.path.normpath(os.path.join(e["directory"], e["file"]))
        flags = flags_of(e["command"], src)
        add_source(src, flags, e["directory"])
        if lib is None and src.startswith(os.path.join(ROOT, "src") + os.sep):
            lib = (flags, e["directory"])
    bench = os.path.join(ROOT, "bench")
    for f in sorted(os.listdir(bench)):
        if f.endswith(".cc") and lib:
            add_source(os.path.join(bench, f), *lib)
    for h in project_headers():
        if h in checked:
            continue
        found = includer.get(h) or nearest(h, sources)
        name = os.path.relpath(h, ROOT)
        if found is None:
            jobs.append(Job(name, None, None))
        else:
            ahead = read_includes(h, include_dirs(found[0]))[1]
            jobs.append(Job(name, found[0], found[1], text=f'#include "{h}"\n', ahead=ahead))
    return jobs


def nearest(header, sources):
    """The flags and directory of the source nearest to header: in its folder or below, else in
    the folder above, and so on up to the root."""
    folder = os.path.dirname(header)
    while folder.startswith(ROOT):
        inside = [s for s in sources if s[0] == folder or s[0].startswith(folder + os.sep)]
        if inside:
            s = min(inside, key=lambda s: len(s[0]))
            return s[1], s[2]
        folder = os.path.dirname(folder)
    return None


class Precompiled:
    """The precompiled header, built once per set of flags under build/pch, by the first job
    that needs it while the others that need it wait."""

    def __init__(self, build):
        self.dir = os.path.join(build, "pch")
        shutil.rmtree(self.dir, ignore_errors=True)
        self.lock = threading.Lock()
        self.built = {}  # flags -> [event, header path, or None where it did not build]

    def get(self, flags):
        key = tuple(flags)
        with self.lock:
            entry = self.built.get(key)
            mine = entry is None
            if mine:
                entry = self.built[key] = [threading.Event(), None]
                index = len(self.built)
        if not mine:
            entry[0].wait()
            return entry[1]
        folder = os.path.join(self.dir, str(index))
        os.makedirs(folder, exist_ok=True)
        header = os.path.join(folder, os.path.basename(PRECOMPILED))
        with open(header, "w") as f:
            f.write(f"#include <{PRECOMPILED}>\n")
        r = subprocess.run(flags + ["-x", "c++-header", header, "-o", header + ".gch"],
                           capture_output=True, env=dict(os.environ, LC_ALL="C"))
        # Where it does not build, the files compile as they are, only slower.
        entry[1] = header if r.returncode == 0 else None
        entry[0].set()
        return entry[1]


def compile_one(job, pch):
    """None when the job compiles; else its complaint."""
    if job.flags is None:
        return f"{job.name}: no compile command to check it with"
    ahead = pch.get(job.flags) if job.ahead else None
    r = subprocess.run(job.args(ahead), cwd=job.directory, input=job.text, capture_output=True,
                       text=True, env=dict(os.environ, LC_ALL="C"))
    return None if r.returncode == 0 else complaint(job.name, r.stderr)


def complaint(name, stderr):
    """The failure of name, told from the compiler's output: the missing name and first error."""
    m = ERROR.search(stderr)
    if not m:
        return f"{name}: does not compile on its own:\n{stderr.strip()}"
    where = name if m.group(1) == "<stdin>" else os.path.relpath(os.path.normpath(m.group(1)), ROOT)
    missing = QUOTED.search(m.group(4))
    what = f"'{missing.group(1)}' is not declared there" if missing else "it does not compile"
    hint = HINT.search(stderr)
    if hint:
        what += f" ({hint.group(1)})"
    return f"{name}: does not compile on its own: {what}; first error at {where}:{m.group(2)}:\n    {m.group(0)}"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build", "includes"))
    p.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)))
    opts = p.parse_args()
    start = time.monotonic()
    jobs = plan(configure(opts.build))
    if not any(j.src for j in jobs):
        print("check_includes: no compile commands", file=sys.stderr)
        return 1
    pch = Precompiled(opts.build)
    lead = next(j for j in jobs if j.src)
    # The precompiled headers are built first and the files that start from one compile last,
    # so that no compiler waits for one.
    order = [j for j in jobs if not j.ahead] + [j for j in jobs if j.ahead]
    with ThreadPoolExecutor(opts.jobs) as pool:
        probe = pool.submit(compile_one, Job("probe", lead.flags, lead.directory, text=PROBE), pch)
        for flags in {tuple(j.flags) for j in jobs if j.ahead}:
            pool.submit(pch.get, list(flags))
        results = list(pool.map(lambda j: compile_one(j, pch), order))
    shutil.rmtree(pch.dir, ignore_errors=True)
    bad = [r for r in results if r]
    said = probe.result()
    if said is None or "'string'" not in said:
        bad.append(f"probe: a file that uses std::string without <string> was not refused ({said})")
    for r in bad:
        print(r, file=sys.stderr)
    sources = sum(1 for j in jobs if j.src)
    print(f"check_includes: {sources} sources and {len(jobs) - sources} headers compiled on their own, "
          f"{len(bad)} failed, {time.monotonic() - start:.0f} s")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
