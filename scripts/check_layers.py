#!/usr/bin/env python3
"""Fails when a file of src/command includes a file of a higher layer, or a command includes
another command. The layers, lowest first: i18n, core, task, transfer, commands, app."""
import os
import re
import sys

RANK = {"i18n": 0, "core": 1, "task": 2, "transfer": 3, "commands": 4, "app": 5}
INCLUDE = re.compile(r'^\s*#\s*include\s+"command/([^"]+)"')


def command_of(name):
    """The command a file of commands/ belongs to: cp_download.h belongs to cp."""
    return name.split(".")[0].split("_")[0]


def main(root):
    base = os.path.join(root, "src", "command")
    bad = []
    for folder, _, files in os.walk(base):
        layer = os.path.relpath(folder, base).split(os.sep)[0]
        for f in sorted(files):
            if not f.endswith((".cc", ".h")):
                continue
            path = os.path.join(folder, f)
            if layer not in RANK:
                bad.append(f"{path}: not inside a layer folder ({', '.join(RANK)})")
                continue
            with open(path, errors="replace") as fh:
                for n, line in enumerate(fh, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1).split("/")
                    if len(target) < 2 or target[0] not in RANK:
                        bad.append(f"{path}:{n}: includes command/{m.group(1)}, which is in no layer folder")
                    elif RANK[target[0]] > RANK[layer]:
                        bad.append(f"{path}:{n}: includes command/{m.group(1)} (a higher layer than {layer}/)")
                    elif layer == "commands" and target[0] == "commands" and command_of(target[1]) != command_of(f):
                        bad.append(f"{path}:{n}: includes command/{m.group(1)} (another command)")
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
