// platform/host/internal.h -- what the host's own files share with each
// other beyond host.h. Not for the door, nor for the line attachments.
#pragma once

#include <cstdint>

namespace Host {

// terminal.cpp: readies the local screen and keyboard at program start
// (raw mode for a keyboard terminal, UTF-8 screen detection).
void terminalStart();

// terminal.cpp: puts the keyboard terminal's settings back; idempotent.
void terminalRestore();

// terminal.cpp: writes what the local screen buffer holds.
void screenFlush();

// process.cpp: a terminating signal that arrived ends the process now,
// unless a file lock is held (then unlockFile ends it).
void actOnSignal();

// files.cpp: how many FileLocks are held at the moment.
int locksHeld();

// process.cpp: milliseconds of a clock that never goes back.
uint64_t monotonicMs();

}  // namespace Host
