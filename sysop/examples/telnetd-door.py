#!/usr/bin/env python3
"""Runs the door for a caller of a telnet server, in place of login.

A telnet server (inetutils-telnetd) does the telnet work with the caller's
client and runs its login program on a pseudo-terminal. Started as that
program, this script takes a free node number, writes the node's DOOR.SYS
under the BBS home (line 1 COM1:, line 10 the caller's name) and replaces
itself with the door, which then has the pseudo-terminal as its standard
input and output: the door on stdio under a pty, as BBS packages run native
doors. The node stays taken while the door runs.

    telnetd -E "/usr/share/doc/vexograph/examples/telnetd-door.py \\
                --door /srv/bbs/doors/vexograph/vexograph --home /srv/bbs"

run from inetd, or for a try without inetd (one telnetd per caller):

    socat TCP-LISTEN:2323,reuseaddr,fork \\
          EXEC:'/usr/sbin/telnetd -E "telnetd-door.py --door ... --home /tmp/bbs"',nofork
"""

import argparse
import codecs
import fcntl
import os
import sys

# The shared part lives beside this script; it is run from a read-only
# documentation directory as often as not, so no bytecode is left there.
sys.dont_write_bytecode = True
from standin import write_door_sys


def take_node(home, highest):
    """The first node whose lock can be had; the lock stays with the door."""
    for node in range(1, highest + 1):
        directory = os.path.join(home, "NODE%d" % node)
        os.makedirs(directory, exist_ok=True)
        lock = os.open(os.path.join(directory, "node.lck"), os.O_RDWR | os.O_CREAT, 0o644)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(lock)
            continue
        os.set_inheritable(lock, True)
        return node, directory
    return None, None


def act_as_door_owner(door):
    """telnetd runs its login program as root: the node files and DOOR.SYS
    are made as the door directory's owner, whom the door becomes too."""
    if os.geteuid() != 0:
        return
    # DOOR.SYS is written in code page 437: its codec is loaded while this
    # Python's own files can still be read (they may be root's alone).
    codecs.lookup("cp437")
    status = os.stat(os.path.dirname(os.path.realpath(door)))
    if status.st_uid == 0:
        return
    os.setgroups([status.st_gid])
    os.setresgid(status.st_gid, status.st_gid, status.st_gid)
    os.setresuid(status.st_uid, status.st_uid, status.st_uid)


def main():
    parser = argparse.ArgumentParser(description="Runs the door on a telnet server's pseudo-terminal with DOOR.SYS.")
    parser.add_argument("--door", required=True, help="the door program in its door directory")
    parser.add_argument("--home", required=True, help="the BBS home (TALVENOR): NODE<n>/DOOR.SYS is written there")
    parser.add_argument("--name", default="Guest", help="the caller's name for DOOR.SYS")
    parser.add_argument("--nodes", type=int, default=32, help="the highest node number to use")
    options = parser.parse_args()
    act_as_door_owner(options.door)

    node, directory = take_node(options.home, options.nodes)
    if node is None:
        print("All %d nodes are busy: try again later." % options.nodes, flush=True)
        return 1
    write_door_sys(os.path.join(directory, "DOOR.SYS"), node, options.name)
    environment = {k: v for k, v in os.environ.items() if not k.startswith("VEXOGRAPH_COM")}
    environment["TALVENOR"] = options.home
    # COM1 on standard input and output (VEXOGRAPH_COM1 unset): the door puts
    # the pseudo-terminal in raw mode and gives it back when it ends.
    os.execve(options.door, [options.door, str(node)], environment)


if __name__ == "__main__":
    sys.exit(main())
