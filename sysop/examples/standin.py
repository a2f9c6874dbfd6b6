"""What the stand-in BBSes of this directory share: the drop files DOOR.SYS
and DOOR32.SYS, the node numbers callers take, and the listener that serves
each caller.

Not a program of its own: socket-bbs.py, door32-bbs.py, connect-back-bbs.py,
door32-callback-bbs.py and telnetd-door.py import it from beside them.
"""

import os
import socket
import sys
import threading


def write_door_sys(path, node, name):
    """DOOR.SYS as the door reads it: line 1 the port, line 10 the caller,
    the usual values between, CR LF line ends, code page 437."""
    lines = ["COM1:", "38400", "8", str(node), "Y", "Y", "Y", "Y", "Somewhere", name, "0"]
    with open(path, "wb") as drop:
        drop.write(("\r\n".join(lines) + "\r\n").encode("cp437"))


def write_door32(directory, node, handle, name, real_name, bbs):
    """DOOR32.SYS in `directory`: comm type (2, telnet), handle, baud, BBS,
    user record, real name, handle, security level, minutes left, emulation
    (1 ANSI), node. Returns its path."""
    os.makedirs(directory, exist_ok=True)
    lines = ["2", str(handle), "115200", bbs, "1", real_name, name, "100", "60", "1", str(node)]
    path = os.path.join(directory, "door32.sys")
    with open(path, "wb") as drop:
        drop.write(("\r\n".join(lines) + "\r\n").encode("cp437"))
    return path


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


def add_listener_options(parser):
    """The options every stand-in that listens for callers takes."""
    parser.add_argument("--host", default="127.0.0.1", help="the address to listen on for callers (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=2323, help="the TCP port for callers (0: any free port)")
    parser.add_argument("--once", action="store_true", help="serve one caller, then end with the door's exit code")


def serve_callers(options, serve):
    """Listens on options.host:options.port, announces "listening on
    HOST:PORT" on standard output, and calls serve(connection, node) for each
    caller, each in a thread of its own and with a node of its own that is
    given back when serve returns. serve returns the door's exit code, which
    is reported on standard error, a line a run. With options.once, the first
    caller is served and the door's exit code returned."""
    host, port, once = options.host, options.port, options.once
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen()
    bound_host, bound_port = listener.getsockname()
    print("listening on %s:%d" % (bound_host, bound_port), flush=True)

    nodes = Nodes()

    def one_caller(connection):
        node = nodes.take()
        try:
            code = serve(connection, node)
            print("node %d: the door ended with exit code %d" % (node, code), file=sys.stderr, flush=True)
            return code
        finally:
            connection.close()
            nodes.give_back(node)

    while True:
        connection, _ = listener.accept()
        if once:
            listener.close()
            return one_caller(connection)
        threading.Thread(target=one_caller, args=(connection,), daemon=True).start()
