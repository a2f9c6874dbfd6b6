// datafiles/datafiles.h -- the rules every program follows with the door's
// data files on POSIX: the door (through platform.h's text files, locks and
// updates) and the sysop's tool (directly). One copy, so that a node and the
// tool can never disagree on which file a name means, how a file is read,
// replaced or locked, or how a post cut short is finished.
//
// Written as the door's own code is: no allocation, no exceptions, no
// std::string. Paths are NUL-terminated host paths; results are 0 for
// success, else an errno value or kNotAFile. The layer spells no file name
// of its own: its callers name the files (control/datanames.h).
//
// The rules, in short, and the file that keeps each:
//  names.h   A name not found as written is taken in any letter case, the
//            first such name in byte order when several match (resolvePath).
//  files.h   Every open is non-blocking and takes regular files only: a
//            FIFO, a device, a socket or a link to one is refused at once
//            (kNotAFile), so a planted /dev/zero or pipe can neither hang a
//            node nor spin it.
//            Scratch copies are created afresh, never through whatever has
//            their name (a copy left by a killed node, or a link planted
//            there); the log and the lock file are never opened through a
//            link. The wall and the statistics may be links on purpose:
//            replacing one replaces the file it points to.
//            A replaced file keeps the permissions (and, where the process
//            may, the owner and group) of the file it replaces.
//  lines.h   CR LF, a bare LF or a bare CR ends a line, a byte 26 ends the
//            file; a line is read through a bounded buffer and cut at the
//            caller's room (LineReader).
//  lock.h    The data lock is an exclusive flock on the lock file's
//            directory, which no rename in it can steal, beside the fcntl
//            lock over the whole lock file that older doors take. The lock
//            file only the door's user and group can open, and has a second
//            name (its name with a '.' before it, beside it): a name removed
//            is brought back by the other. A lock file replaced while a node
//            waits or holds it is noticed (same device and inode), and one
//            others could open is replaced by one they cannot.
//  update.h  An update of several files (a post: wall, statistics, log) is
//            written to a redo record first and finished by whoever finds
//            the record. A record can only finish a post: one that asks for
//            more is set aside, and finishing only ever appends to the log.
//  anchor.h  The data directory is opened once; every path in it is used
//            relative to that descriptor.
//  A link at the wall's or the statistics' name is followed only as the
//  directory's owner wants (files.h, replaceTarget).
#pragma once

#include "datafiles/anchor.h"
#include "datafiles/files.h"
#include "datafiles/lines.h"
#include "datafiles/lock.h"
#include "datafiles/names.h"
#include "datafiles/update.h"
