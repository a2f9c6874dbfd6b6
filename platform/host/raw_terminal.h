// platform/host/raw_terminal.h -- a terminal the door holds in raw mode. The
// local keyboard and every line that is a tty are taken the same way, and
// given back with the settings they had.
#pragma once

#include <termios.h>

namespace Host {

struct RawTerminal {
    int descriptor = -1;   // the terminal held; -1 when none
    termios found = {};    // its settings as found, given back by giveBackTerminal
    bool raw = false;      // the raw settings are in force
};

// Takes `descriptor` as a terminal and puts it in raw mode: every byte at
// once and unaltered, no echo, no signals from the caller's keys (Ctrl-C is
// byte 3 to the door), no output processing, 8 data bits; the speed stays as
// found. HUPCL is cleared, so that closing the terminal while the door holds
// it never hangs up the caller. False when the descriptor is no terminal;
// `raw` stays false when it refused the settings.
bool holdRawTerminal(RawTerminal& terminal, int descriptor);

// Gives the found settings back. `drain`: after the output still queued has
// gone out (a normal end; never while a file lock is held); otherwise at
// once (an end by signal, which must not wait for a caller who stopped
// reading; this way it is safe in a signal handler). Safe to call again.
void giveBackTerminal(RawTerminal& terminal, bool drain);

}  // namespace Host
