"""Pieces every stand-in in this folder shares (Python standard library only)."""

import os
import re


def typed(value):
    """An admin query value as JSON would give it: integers, decimals, true/false and null."""
    if not isinstance(value, str):
        return value
    if re.fullmatch(r"-?\d+", value):
        return int(value)
    if re.fullmatch(r"-?\d+\.\d*", value):
        return float(value)
    return {"true": True, "false": False, "null": None}.get(value, value)


def serve(server, ready_file, *ports):
    """Announces the ports (the server's own first) in ready_file, then serves until stopped.

    The file appears whole (written aside, then renamed), so a reader never sees half of it.
    """
    tmp = ready_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("".join("%d\n" % p for p in (server.server_address[1],) + ports))
    os.replace(tmp, ready_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
