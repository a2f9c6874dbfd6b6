#!/usr/bin/env python3
"""A stand-in BBS that hands the door no descriptor and waits for it to call.

Some BBS packages cannot share their sockets with a native door: they write
DOOR32.SYS with comm type 2 and comm handle -1, open a port of their own,
pass its number in the door's arguments and wait for the door to connect.
The BBS keeps the telnet side to itself: it negotiates with the caller's
client, takes the protocol out of what he sends and doubles every byte 255
the door sends him. Between the BBS and the door the bytes are plain.

For each caller this stand-in takes a free node number, writes that node's
DOOR32.SYS (line 2: -1) in a temporary directory of the node, opens a
server on a free port of 127.0.0.1 and starts the door as

    vexograph NODE /path/to/door32.sys tcp:127.0.0.1:PORT

then relays between the caller and the door until one of them is gone.

    door32-callback-bbs.py --door /srv/bbs/doors/vexograph/vexograph
                           [--port 2323] [--temp /tmp/bbs] [--name "Guest"]
                           [--real-name "..."] [--record FILE] [--once]

--record FILE  appends every byte the door sent on its line to FILE, to see
               what reaches the BBS (a plain stream: no telnet from the door).
--once         serves one caller, then ends with the door's exit code.
"""

import argparse
import os
import selectors
import socket
import subprocess
import sys
import tempfile

# The shared part lives beside this script; it is run from a read-only
# documentation directory as often as not, so no bytecode is left there.
sys.dont_write_bytecode = True
from standin import add_listener_options, serve_callers, write_door32

# How long the door has to connect before the call is given up.
CONNECT_WAIT = 10

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
ECHO, SGA, BINARY = 1, 3, 0
# What the BBS offers the caller's client: it echoes, character at a time,
# 8-bit both ways.
OFFERS = bytes([IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, BINARY, IAC, DO, BINARY])


class TelnetReader:
    """The caller's telnet stream taken apart: data only, Enter as one CR."""

    def __init__(self):
        self.state = "data"
        self.after_cr = False

    def data(self, received):
        out = bytearray()
        for byte in received:
            if self.state == "data":
                if byte == IAC:
                    self.state = "iac"
                    continue
                if self.after_cr and byte in (0, 10):
                    self.after_cr = False
                    continue
                self.after_cr = byte == 13
                out.append(byte)
            elif self.state == "iac":
                if byte == IAC:
                    out.append(IAC)
                    self.state = "data"
                elif byte in (WILL, WONT, DO, DONT):
                    self.state = "option"
                elif byte == SB:
                    self.state = "sub"
                else:
                    self.state = "data"
            elif self.state == "option":
                self.state = "data"
            elif self.state == "sub":
                if byte == IAC:
                    self.state = "sub-iac"
            elif self.state == "sub-iac":
                self.state = "data" if byte == SE else "sub"
        return bytes(out)


def relay(caller, door, record):
    selector = selectors.DefaultSelector()
    selector.register(caller, selectors.EVENT_READ)
    selector.register(door, selectors.EVENT_READ)
    reader = TelnetReader()
    while True:
        for key, _ in selector.select():
            try:
                data = key.fileobj.recv(65536)
            except OSError:
                data = b""
            if not data:
                return
            try:
                if key.fileobj is caller:
                    door.sendall(reader.data(data))
                else:
                    if record is not None:
                        record.write(data)
                        record.flush()
                    caller.sendall(data.replace(bytes([IAC]), bytes([IAC, IAC])))
            except OSError:
                return


def serve(caller, node, options):
    caller.sendall(OFFERS)
    drop = write_door32(os.path.join(options.temp, "node%d" % node), node, -1, options.name, options.real_name,
                        "door32-callback-bbs.py stand-in")
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        port = server.getsockname()[1]
        environment = {k: v for k, v in os.environ.items() if not k.startswith("VEXOGRAPH_COM") and k != "TALVENOR"}
        door = subprocess.Popen([options.door, str(node), drop, "tcp:127.0.0.1:%d" % port],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=environment)
        server.settimeout(CONNECT_WAIT)
        try:
            line, _ = server.accept()
        except socket.timeout:
            line = None
            print("node %d: the door did not connect within %d s" % (node, CONNECT_WAIT), file=sys.stderr, flush=True)
        if line is not None:
            with line:
                record = open(options.record, "ab") if options.record else None
                try:
                    relay(caller, line, record)
                finally:
                    if record is not None:
                        record.close()
    return door.wait()


def main():
    parser = argparse.ArgumentParser(description="A stand-in BBS that writes DOOR32.SYS with comm handle -1 and "
                                                 "waits for the door to connect to it.")
    parser.add_argument("--door", required=True, help="the door program in its door directory")
    parser.add_argument("--temp", default=None, help="where the nodes' DOOR32.SYS are written (default: a new temporary directory)")
    parser.add_argument("--name", default="Guest", help="the caller's handle (DOOR32.SYS line 7)")
    parser.add_argument("--real-name", default="Guest Caller", help="the caller's real name (DOOR32.SYS line 6)")
    parser.add_argument("--record", default=None, help="append what the door sent on its line to this file")
    add_listener_options(parser)
    options = parser.parse_args()
    if options.temp is None:
        options.temp = tempfile.mkdtemp(prefix="door32-callback-bbs-")
    return serve_callers(options, lambda connection, node: serve(connection, node, options))


if __name__ == "__main__":
    sys.exit(main())
