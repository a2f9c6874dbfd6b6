// platform/host/signals.h -- the terminating signals (SIGHUP, SIGTERM,
// SIGINT) and the waits they end. No wait of the door ever holds a signal
// off: a wait on a descriptor polls the wake-up pipe beside it, and while
// the door waits on anything outside itself (a caller, a peer, the clock,
// another node's lock) a terminating signal ends it from the handler at
// once. Only a held file lock defers the end, to its unlock, so that no
// file update is cut in half.
#pragma once

#include <poll.h>
#include <signal.h>

namespace Host {

struct SignalState {
    volatile sig_atomic_t pending = 0;       // the terminating signal that arrived and is not acted on; 0: none
    volatile sig_atomic_t hangup = 0;        // a SIGHUP that was the caller's line hanging up, not yet handed on
    volatile sig_atomic_t arrived = 0;       // pending or hangup was set since actOnSignal last looked (or is kept for a lock's end)
    volatile sig_atomic_t endsAtOnce = 0;    // the door waits with no lock held: the handler itself ends it
    int waitDepth = 0;                       // beginWait calls not yet ended
    int wakeRead = -1;                       // the wake-up pipe: polled by every wait
    int wakeWrite = -1;                      // ... written by the handler, one byte per signal
};
extern SignalState signals;

// Installs the handlers and the wake-up pipe; SIGPIPE is ignored, so a
// caller's dropped socket shows as a failed write.
void catchSignals();

// At every platform entry: a hang-up of the caller's line is handed to the
// line as a lost carrier; a terminating signal ends the door now (what
// cannot go out at once is dropped, every line and the keyboard terminal are
// given back, exit code 128 + the signal), unless a file lock is held.
void actOnSignal();

// A signal arrived that actOnSignal has to act on (or keeps for a lock's end).
bool signalArrived();

// From beginWait to endWait the door waits on something outside it. A
// terminating signal that comes meanwhile, or came before and was not acted
// on yet, ends the door at once -- unless a file lock is held; such a wait
// must then be bounded, and the unlock ends the door. Waits may nest.
void beginWait();
void endWait();

// The door may wait for a caller (his line, the local screen) now: never
// while it holds a file lock, which other nodes would wait for in turn.
// Where it may not, it sends what goes at once and keeps or drops the rest.
bool mayWaitForCaller();

// poll() on `count` descriptors (none: a plain timed wait) inside
// beginWait/endWait, also woken by any signal that arrives (the wake-up
// pipe), which is then acted on. Returns what poll returned for the
// descriptors given (0 when only a signal woke it, -1 on an error).
int pollWaiting(pollfd* descriptors, int count, int timeoutMs);

}  // namespace Host
