// platform/entry.h -- the door's entries into the platform as the host
// follows them: each entry acts on a signal and lets time pass on the
// virtual PC; looks for input that find nothing lead to the idle wait; and
// the flush and give-back that every end goes through. What the host offers
// the virtual PC's devices besides their lines (platform/line.h); the host
// implements it, the PC model and the host's own operations call it. Not for
// the door, which sees only platform/platform.h.
#pragma once

#include <cstdint>

namespace Host {

// Every platform operation the door calls starts here: a terminating signal
// that arrived is acted on (unless a file lock is held, see process.h), line
// input is taken in and due interrupts are delivered (Pc::machineEnter).
void enterPlatform();

// The same when no signal arrived and the machine has nothing due: the
// entry is made, and true. False, having done nothing, when the entry has
// something to do (enterPlatform then).
bool enterPlatformQuickly();

// The door looked for input (a key, a received byte, a modem line) and found
// none (`found` false), or found some. A run of fruitless looks with no
// output and no pause between them means the door is waiting: the host then
// blocks in idleWait instead of letting it spin.
void notePoll(bool found);

// The same for a look that read `value` (a register that tells of input or
// modem lines), returning it: the caller's access ends with it.
uint8_t notePollFor(uint8_t value, bool found);

// Something happened that ends a wait: output, a pause, input.
void noteActivity();

// Sends everything pending, then blocks in poll() on the keyboard and every
// line for up to maxMs milliseconds (-1: until something happens), waking at
// once when input arrives or something is due.
void idleWait(int maxMs);

// Sends every byte still held for the local screen and the lines.
void flushAll();

// Puts the local terminal and every line back as they were found. Safe to
// call more than once.
void restoreAll();

// Ends the door with the fatal report the console gives ("VEXoGRAPH ERROR: "
// and the message, exit code 1), for a fault the platform meets itself.
[[noreturn]] void fatalReport(const char* message);

}  // namespace Host
