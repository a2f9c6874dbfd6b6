#!/usr/bin/env python3
"""A stand-in BBS that hands each caller to the door on stdio over a socket.

It listens on a TCP port. For each caller it takes a free node number,
writes that node's DOOR.SYS (COM1:, the caller's name on line 10), and starts
the door with the caller's socket as the door's standard input and output,
as a BBS does that runs a native door "on stdio" with a raw socket. When the
door ends, the node is free again and the caller's connection is closed.

    socket-bbs.py --door /srv/bbs/doors/vexograph/vexograph --home /srv/bbs \\
                  [--port 2323] [--name "Guest"] [--telnet] [--once]

--telnet  answers telnet clients: the BBS asks the client for character
          mode itself, as a BBS that negotiates may, and the door is told
          (VEXOGRAPH_COM1=fd:0,telnet) to speak telnet on the socket; its own
          offers then find the client agreed already.
--once    serves one caller, then ends with the door's exit code.

Try it with:  socket-bbs.py --door ... --home ... --telnet
              telnet 127.0.0.1 2323
"""

import argparse
import os
import subprocess
import sys

# The shared part lives beside this script; it is run from a read-only
# documentation directory as often as not, so no bytecode is left there.
sys.dont_write_bytecode = True
from standin import add_listener_options, serve_callers, write_door_sys

IAC, WILL, DO = 255, 251, 253
ECHO, SUPPRESS_GO_AHEAD = 1, 3


def serve(connection, node, options):
    node_dir = os.path.join(options.home, "NODE%d" % node)
    os.makedirs(node_dir, exist_ok=True)
    write_door_sys(os.path.join(node_dir, "DOOR.SYS"), node, options.name)
    environment = dict(os.environ, TALVENOR=options.home)
    if options.telnet:
        # Character mode: the client echoes nothing and sends each key at once.
        connection.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SUPPRESS_GO_AHEAD, IAC, DO, SUPPRESS_GO_AHEAD]))
        environment["VEXOGRAPH_COM1"] = "fd:0,telnet"
    else:
        environment["VEXOGRAPH_COM1"] = "stdio"
    door = subprocess.run([options.door, str(node)], stdin=connection, stdout=connection,
                          env=environment, check=False)
    return door.returncode


def main():
    parser = argparse.ArgumentParser(description="A stand-in BBS that runs the door on stdio over each caller's socket.")
    parser.add_argument("--door", required=True, help="the door program in its door directory")
    parser.add_argument("--home", required=True, help="the BBS home (TALVENOR): NODE<n>/DOOR.SYS is written there")
    parser.add_argument("--name", default="Guest", help="the caller's name for DOOR.SYS")
    parser.add_argument("--telnet", action="store_true", help="callers come with telnet clients")
    add_listener_options(parser)
    options = parser.parse_args()
    return serve_callers(options, lambda connection, node: serve(connection, node, options))


if __name__ == "__main__":
    sys.exit(main())
