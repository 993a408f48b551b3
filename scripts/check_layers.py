#!/usr/bin/env python3
"""Fails when a file of src/command includes a file of a higher layer, or a command includes
another command. The layers, lowest first: i18n, core, task, transfer, commands, app.

Inside transfer/ each engine has its folder beside the pieces they all share: an engine
includes the shared pieces, its own folder and the engine it is built on (ENGINE_BASE), nothing
shared includes an engine, and no other engine includes another. The transfer command's header
(COMMAND_HEADER) sits at the top of transfer/: only its own source there includes it, so
neither the engines nor the pieces they share are drawn beneath the command. Every run first tries these
rules on small trees of its own (self_test), so a rule that stopped biting fails the run too."""
import os
import re
import sys
import tempfile

RANK = {"i18n": 0, "core": 1, "task": 2, "transfer": 3, "commands": 4, "app": 5}
INCLUDE = re.compile(r'^\s*#\s*include\s+"command/([^"]+)"')
ENGINES = ("upload", "download", "copy", "move")
# An engine built on another: a move is a copy and then a delete.
ENGINE_BASE = {"move": "copy"}
# The transfer command's header and the one file of transfer/ that may include it.
COMMAND_HEADER = "transfer/transfer.h"
COMMAND_SOURCE = "transfer/transfer.cc"


def command_of(name):
    """The command a file of commands/ belongs to: cp_download.h belongs to cp."""
    return name.split(".")[0].split("_")[0]


def engine_of(parts):
    """The engine folder of a path inside transfer/ (given as its parts below src/command), or
    None for a shared piece."""
    return parts[1] if len(parts) > 2 and parts[0] == "transfer" else None


def check_transfer(path, n, own, target, included):
    """The complaint, if any, of the transfer file at path including command/<included>."""
    other = engine_of(target)
    if other is None or other == own:
        return None
    if own is None:
        return f"{path}:{n}: includes command/{included} (a shared piece of transfer/ includes the {other} engine)"
    if ENGINE_BASE.get(own) == other:
        return None
    return f"{path}:{n}: includes command/{included} (the {own} engine includes the {other} engine)"


def problems(root):
    """Every include of src/command below root that breaks a rule, one line each."""
    base = os.path.join(root, "src", "command")
    bad = []
    for folder, _, files in os.walk(base):
        parts = os.path.relpath(folder, base).split(os.sep)
        layer = parts[0]
        for f in sorted(files):
            if not f.endswith((".cc", ".h")):
                continue
            path = os.path.join(folder, f)
            if layer not in RANK:
                bad.append(f"{path}: not inside a layer folder ({', '.join(RANK)})")
                continue
            own = engine_of(parts + [f])
            if layer == "transfer" and own is not None and (len(parts) != 2 or own not in ENGINES):
                bad.append(f"{path}: inside transfer/ but in no engine folder ({', '.join(ENGINES)}) nor beside them")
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
                    elif layer == "transfer" and m.group(1) == COMMAND_HEADER and \
                            "/".join(parts + [f]) != COMMAND_SOURCE:
                        bad.append(f"{path}:{n}: includes command/{m.group(1)} (only {COMMAND_SOURCE} of "
                                   f"transfer/ includes the command's header)")
                    elif layer == "transfer" and target[0] == "transfer":
                        complaint = check_transfer(path, n, own, target, m.group(1))
                        if complaint:
                            bad.append(complaint)
    return bad


def main(root):
    bad = problems(root)
    if self_test() != 0:
        bad.append("check_layers.py: its own cases failed")
    for line in bad:
        print(line)
    return 1 if bad else 0


def self_test():
    """The rules on small trees: (what, {file: included file}, failures expected)."""
    cases = [
        ("an engine includes the shared pieces and its own folder",
         {"transfer/upload/walk.cc": "transfer/shared.h", "transfer/upload/dir.cc": "transfer/upload/walk.h"}, 0),
        ("an engine includes the one it is built on", {"transfer/move/move.cc": "transfer/copy/copy.h"}, 0),
        ("the base does not include what is built on it", {"transfer/copy/copy.cc": "transfer/move/move.h"}, 1),
        ("no other engine pair", {"transfer/copy/big.cc": "transfer/upload/multipart.h",
                                  "transfer/download/big.cc": "transfer/upload/upload.h"}, 2),
        ("nothing shared includes an engine", {"transfer/shared.cc": "transfer/download/small.h"}, 1),
        ("a command may include any engine", {"commands/mv.cc": "transfer/move/move.h"}, 0),
        ("layers still go down only", {"task/report.cc": "transfer/copy/copy.h"}, 1),
        ("a command still includes no other command", {"commands/mv.cc": "commands/cp.h"}, 1),
        ("a folder of transfer/ that is no engine", {"transfer/misc/x.cc": "transfer/shared.h"}, 1),
        ("the command's source and the commands include the command's header",
         {"transfer/transfer.cc": "transfer/transfer.h", "commands/cp.cc": "transfer/transfer.h"}, 0),
        ("neither a shared piece nor an engine includes the command's header",
         {"transfer/checkpoint.cc": "transfer/transfer.h", "transfer/context.h": "transfer/transfer.h",
          "transfer/upload/upload.cc": "transfer/transfer.h"}, 3),
    ]
    failed = 0
    for what, files, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            for name, included in files.items():
                path = os.path.join(root, "src", "command", name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as fh:
                    fh.write(f'#include "command/{included}"\n')
            found = problems(root)
        if len(found) != expected:
            failed += 1
            print(f"check_layers.py case failed, {what}: expected {expected} complaint(s), got {found}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
