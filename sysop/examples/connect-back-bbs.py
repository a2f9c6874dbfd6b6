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
import threading

# How long the door has to connect back before the call is given up.
CONNECT_WAIT = 10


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


def serve(caller, options, nodes):
    node = nodes.take()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        write_drop_file(options.home, node, options.name)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]
        environment = dict(os.environ, TALVENOR=options.home)
        environment["VEXOGRAPH_COM1"] = "tcp:127.0.0.1:%d%s" % (port, "" if options.raw else ",telnet")
        door = subprocess.Popen([options.door, str(node)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=environment)
        server.settimeout(CONNECT_WAIT)
        try:
            line, _ = server.accept()
        except socket.timeout:
            line = None
            print("node %d: the door did not connect within %d s" % (node, CONNECT_WAIT), file=sys.stderr, flush=True)
        if line is not None:
            with line:
                relay(caller, line)
                # The caller is gone (or the door ended): the door sees its
                # line close and ends as on a lost carrier.
        code = door.wait()
        print("node %d: the door ended with exit code %d" % (node, code), file=sys.stderr, flush=True)
        return code
    finally:
        server.close()
        caller.close()
        nodes.give_back(node)


def main():
    parser = argparse.ArgumentParser(description="A stand-in BBS that has the door connect back to it over TCP.")
    parser.add_argument("--door", required=True, help="the door program in its door directory")
    parser.add_argument("--home", required=True, help="the BBS home (TALVENOR): NODE<n>/DOOR.SYS is written there")
    parser.add_argument("--host", default="127.0.0.1", help="the address to listen on for callers (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=2323, help="the TCP port for callers (0: any free port)")
    parser.add_argument("--name", default="Guest", help="the caller's name for DOOR.SYS")
    parser.add_argument("--raw", action="store_true", help="callers send raw bytes, not telnet")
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
        caller, _ = listener.accept()
        if options.once:
            listener.close()
            return serve(caller, options, nodes)
        threading.Thread(target=serve, args=(caller, options, nodes), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
