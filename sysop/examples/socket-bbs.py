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
          mode, and the door is told (VEXOGRAPH_COM1=fd:0,telnet) to strip
          telnet commands from what it reads and to double byte 255.
--once    serves one caller, then ends with the door's exit code.

Try it with:  socket-bbs.py --door ... --home ... --telnet
              telnet 127.0.0.1 2323
"""

import argparse
import os
import socket
import subprocess
import sys
import threading

IAC, WILL, DO = 255, 251, 253
ECHO, SUPPRESS_GO_AHEAD = 1, 3


def write_drop_file(home, node, name):
    """DOOR.SYS as the door reads it: line 1 the port, line 10 the caller."""
    node_dir = os.path.join(home, "NODE%d" % node)
    os.makedirs(node_dir, exist_ok=True)
    lines = ["COM1:", "38400", "8", str(node), "Y", "Y", "Y", "Y", "Somewhere", name, "0"]
    with open(os.path.join(node_dir, "DOOR.SYS"), "wb") as drop:
        drop.write(("\r\n".join(lines) + "\r\n").encode("cp437"))


class Nodes:
    """Node numbers 1 and up; a caller holds one while the door runs for him."""

    def __init__(self):
        self.busy = set()
        self.lock = threading.Lock()

    def take(self):
        with self.lock:
            node = 1
            while node in self.busy:
                node += 1
            self.busy.add(node)
            return node

    def give_back(self, node):
        with self.lock:
            self.busy.discard(node)


def serve(connection, options, nodes):
    node = nodes.take()
    try:
        write_drop_file(options.home, node, options.name)
        environment = dict(os.environ, TALVENOR=options.home)
        if options.telnet:
            # Character mode: the client echoes nothing and sends each key at once.
            connection.sendall(bytes([IAC, WILL, ECHO, IAC, WILL, SUPPRESS_GO_AHEAD, IAC, DO, SUPPRESS_GO_AHEAD]))
            environment["VEXOGRAPH_COM1"] = "fd:0,telnet"
        else:
            environment["VEXOGRAPH_COM1"] = "stdio"
        door = subprocess.run([options.door, str(node)], stdin=connection, stdout=connection,
                              env=environment, check=False)
        print("node %d: the door ended with exit code %d" % (node, door.returncode), file=sys.stderr, flush=True)
        return door.returncode
    finally:
        connection.close()
        nodes.give_back(node)


def main():
    parser = argparse.ArgumentParser(description="A stand-in BBS that runs the door on stdio over each caller's socket.")
    parser.add_argument("--door", required=True, help="the door program in its door directory")
    parser.add_argument("--home", required=True, help="the BBS home (TALVENOR): NODE<n>/DOOR.SYS is written there")
    parser.add_argument("--host", default="127.0.0.1", help="the address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=2323, help="the TCP port (0: any free port)")
    parser.add_argument("--name", default="Guest", help="the caller's name for DOOR.SYS")
    parser.add_argument("--telnet", action="store_true", help="callers come with telnet clients")
    parser.add_argument("--once", action="store_true", help="serve one caller, then end with the door's exit code")
    options = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((options.host, options.port))
    listener.listen()
    host, port = listener.getsockname()
    print("listening on %s:%d" % (host, port), flush=True)

    nodes = Nodes()
    while True:
        connection, _ = listener.accept()
        if options.once:
            listener.close()
            return serve(connection, options, nodes)
        threading.Thread(target=serve, args=(connection, options, nodes), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
