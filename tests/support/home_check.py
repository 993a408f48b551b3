#!/usr/bin/env python3
"""home_check.py record|compare STATE_FILE

Keeps the tests out of the home folder of whoever runs them. `record` notes the runner's home
folders (the one in the user database, where the program looks first, and $HOME): the names at
their top, and every file and folder below the entries whose names begin with ".drovane_lumiraq"
(the program's configuration, logs, reports and checkpoints) with its size and times. `compare`,
run after the tests, names every entry that appeared, went or changed since, and fails then.
"""

import json
import os
import pwd
import sys

PROGRAM_PREFIX = ".drovane_lumiraq"


def homes():
    found = []
    try:
        found.append(pwd.getpwuid(os.getuid()).pw_dir)
    except KeyError:
        pass
    if os.environ.get("HOME", "").strip():
        found.append(os.environ["HOME"].strip())
    out = []
    for home in found:
        real = os.path.realpath(home)
        if os.path.isdir(real) and real not in out:
            out.append(real)
    return out


def describe(path):
    st = os.lstat(path)
    kind = "folder" if os.path.isdir(path) and not os.path.islink(path) else "file"
    return [kind, st.st_size if kind == "file" else 0, st.st_mtime_ns, st.st_ctime_ns]


def snapshot(home):
    entries = {}
    try:
        names = os.listdir(home)
    except OSError as e:
        return {"": ["unreadable", str(e)]}
    for name in names:
        path = os.path.join(home, name)
        if not name.startswith(PROGRAM_PREFIX):
            entries[name] = ["present"]
            continue
        for full in [path] + [os.path.join(root, child) for root, dirs, files in os.walk(path) for child in dirs + files]:
            try:
                entries[os.path.relpath(full, home)] = describe(full)
            except FileNotFoundError:
                pass  # gone while being looked at: not there
    return entries


def main(argv):
    if len(argv) != 3 or argv[1] not in ("record", "compare"):
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        return 2
    state = argv[2]
    now = {home: snapshot(home) for home in homes()}
    if argv[1] == "record":
        os.makedirs(os.path.dirname(os.path.abspath(state)), exist_ok=True)
        with open(state, "w") as f:
            json.dump(now, f)
        print("watching", ", ".join(now) or "no home folder")
        return 0
    try:
        with open(state) as f:
            before = json.load(f)
    except OSError as e:
        print("nothing was recorded before the tests:", e)
        return 1
    changes = []
    for home in sorted(set(before) | set(now)):
        old, new = before.get(home, {}), now.get(home, {})
        for name in sorted(set(old) | set(new)):
            if name not in old:
                changes.append("%s: %s appeared" % (home, name))
            elif name not in new:
                changes.append("%s: %s went" % (home, name))
            elif old[name] != new[name]:
                changes.append("%s: %s changed" % (home, name))
    if changes:
        print("The tests touched the home folder of the user running them:")
        for line in changes:
            print("  " + line)
        return 1
    print("untouched:", ", ".join(sorted(now)) or "no home folder")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
