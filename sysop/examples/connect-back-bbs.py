#!/usr/bin/env python3
"""A stand-in BBS that has the door connect back to it over TCP.

It listens on a TCP port for callers. For each caller it takes a free node
number, writes that node's DOOR.SYS (COM1:, the caller's name on line 10),
opens a temporary server on a free port of 127.0.0.1 and starts the door
with VEXOGRAPH_COM1=tcp:127.0.0.1:PORT,telnet: the door connects to that
port when it opens the line, and the BBS copies bytes between the caller
and the door until one of them is gone. This is how BBS packages that run
doors over a socket of their own (a "socket" I/O mode with the port passed
to the door) work.

    connect-back-bbs.py --door /srv/bbs/doors/vexograph/vexograph --home /srv/bbs \\
                        [--port 2323] [--name "Guest"] [--raw] [--once]

--raw     the callers come with raw TCP clients (nc, a MUD client without
          telnet), so the door is told tcp:127.0.0.1:PORT without ,telnet.
          By default the caller's telnet stream is passed through untouched
          and the door speaks telnet on it.
--once    serves one caller, then ends with the door's exit code.
"""

import argparse
import os
import selectors
import socket
import subprocess
import sys

# The shared part lives beside this script; it is run from a read-only
# documentation directory as often as not, so no bytecode is left there.
sys.dont_write_bytecode = True
from standin import add_listener_options, serve_callers, write_door_sys

# How long the door has to connect back before the call is given up.
CONNECT_WAIT = 10


def relay(caller, door):
    """Bytes both ways, untouched, until one side closes."""
    selector = selectors.DefaultSelector()
    selector.register(caller, selectors.EVENT_READ, door)
    selector.register(door, selectors.EVENT_READ, caller)
    while True:
        for key, _ in selector.select():
            try:
                data = key.fileobj.recv(65536)
            except OSError:
                data = b""
            if not data:
                return
            try:
                key.data.sendall(data)
            except OSError:
                return


def serve(caller, node, options):
    node_dir = os.path.join(options.home, "NODE%d" % node)
    os.makedirs(node_dir, exist_ok=True)
    write_door_sys(os.path.join(node_dir, "DOOR.SYS"), node, options.name)
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]
        environment = dict(os.environ, TALVENOR=options.home)
        environment["VEXOGRAPH_COM1"] = "tcp:127.0.0.1:%d%s" % (port, "" if options.raw else ",telnet")
        door = subprocess.Popen([options.door, str(node)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                env=environment)
        server.settimeout(CONNECT_WAIT)
        try:
            line, _ = server.accept()
        except socket.timeout:
            line = None
            print("node %d: the door did not connect within %d s" % (node, CONNECT_WAIT), file=sys.stderr, flush=True)
        if line is not None:
            # Until the caller is gone (the door then sees its line close and
            # ends as on a lost carrier) or the door ends.
            with line:
                relay(caller, line)
    return door.wait()


def main():
    parser = argparse.ArgumentParser(description="A stand-in BBS that has the door connect back to it over TCP.")
    parser.add_argument("--door", required=True, help="the door program in its door directory")
    parser.add_argument("--home", required=True, help="the BBS home (TALVENOR): NODE<n>/DOOR.SYS is written there")
    parser.add_argument("--name", default="Guest", help="the caller's name for DOOR.SYS")
    parser.add_argument("--raw", action="store_true", help="callers send raw bytes, not telnet")
    add_listener_options(parser)
    options = parser.parse_args()
    return serve_callers(options, lambda connection, node: serve(connection, node, options))


if __name__ == "__main__":
    sys.exit(main())
