#!/usr/bin/env python3
"""A stand-in BBS that hands each caller's socket to the door with DOOR32.SYS.

It listens on a TCP port. For each caller it takes a free node number,
writes that node's DOOR32.SYS in a temporary directory of the node (line 1
comm type 2, telnet; line 2 the number of the descriptor the door inherits
the caller's socket on; line 7 the caller's name), and starts the door as

    vexograph NODE /path/to/door32.sys

with the socket kept open across the start and nothing else set: no
VEXOGRAPH_COM1, no TALVENOR. The door speaks telnet on the socket itself
(it negotiates character mode with the client). When the door ends, the
node is free again and the caller's connection is closed. This is how BBS
packages that pass the caller's socket to native doors run a door.

    door32-bbs.py --door /srv/bbs/doors/vexograph/vexograph [--port 2323]
                  [--temp /tmp/bbs] [--name "Guest"] [--real-name "..."] [--once]

--once    serves one caller, then ends with the door's exit code.

Try it with:  door32-bbs.py --door ...
              telnet 127.0.0.1 2323
"""

import argparse
import os
import subprocess
import sys
import tempfile

# The shared part lives beside this script; it is run from a read-only
# documentation directory as often as not, so no bytecode is left there.
sys.dont_write_bytecode = True
from standin import add_listener_options, serve_callers, write_door32


def serve(connection, node, options):
    # The descriptor number is the socket's own: inherited as it is, so the
    # number written in DOOR32.SYS is the one the door finds open.
    handle = connection.fileno()
    drop = write_door32(os.path.join(options.temp, "node%d" % node), node, handle, options.name, options.real_name,
                        "door32-bbs.py stand-in")
    environment = {k: v for k, v in os.environ.items() if not k.startswith("VEXOGRAPH_COM") and k != "TALVENOR"}
    door = subprocess.run([options.door, str(node), drop], pass_fds=[handle], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, env=environment, check=False)
    return door.returncode


def main():
    parser = argparse.ArgumentParser(description="A stand-in BBS that hands each caller's socket to the door with DOOR32.SYS.")
    parser.add_argument("--door", required=True, help="the door program in its door directory")
    parser.add_argument("--temp", default=None, help="where the nodes' DOOR32.SYS are written (default: a new temporary directory)")
    parser.add_argument("--name", default="Guest", help="the caller's handle (DOOR32.SYS line 7; empty: the real name counts)")
    parser.add_argument("--real-name", default="Guest Caller", help="the caller's real name (DOOR32.SYS line 6)")
    add_listener_options(parser)
    options = parser.parse_args()
    if options.temp is None:
        options.temp = tempfile.mkdtemp(prefix="door32-bbs-")
    return serve_callers(options, lambda connection, node: serve(connection, node, options))


if __name__ == "__main__":
    sys.exit(main())
