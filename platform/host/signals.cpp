// platform/host/signals.cpp -- the terminating signals, the wake-up pipe and
// the waits that a signal ends.
#include "platform/host/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/files.h"
#include "platform/host/line_attachment.h"
#include "platform/host/process.h"
#include "platform/host/terminal.h"

namespace Host {
SignalState signals;
}

namespace {

using Host::signals;

constexpr int kMostWatched = 16;   // descriptors one wait may watch besides the wake-up pipe

// Ends the door from wherever it stands, using only what a signal handler
// may: nothing more is written, every terminal is put back at once.
[[noreturn]] void endNow(int number) {
    Line::linesGiveBackAtOnce();
    Host::giveBackTerminal(Host::terminal.keyboard, false);
    Host::endProcess(static_cast<uint8_t>(128 + number));   // _exit, which a handler may call
}

void onSignal(int number, siginfo_t* info, void*) {
    const int savedErrno = errno;
    // The kernel's own SIGHUP (not one another process sent) comes from the
    // controlling terminal hanging up.
    const bool fromTerminal = info != nullptr && info->si_code == SI_KERNEL;
    if (number == SIGHUP && (Line::linesNoteHangup(fromTerminal) || Host::keyboardNoteHangup())) {
        // The caller's terminal hung up: a lost carrier, met where the door
        // is (for a local caller, his keyboard's end).
        signals.hangup = 1;
    } else if (number == SIGHUP && fromTerminal && Line::linesInUse()) {
        // The controlling terminal is no line's: it is the sysop's screen,
        // and its end is a local screen's end, which changes nothing for a
        // caller on his own line.
    } else {
        signals.pending = number;
        if (signals.endsAtOnce) endNow(number);
    }
    signals.arrived = 1;
    if (signals.wakeWrite >= 0) {
        const char wake = 1;
        (void)!write(signals.wakeWrite, &wake, 1);
    }
    errno = savedErrno;
}

void drainWakeups() {
    char drained[64];
    while (read(signals.wakeRead, drained, sizeof drained) > 0) {
    }
}

}  // namespace

namespace Host {

void catchSignals() {
    int pipeEnds[2];
    if (signals.wakeRead < 0 && pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) == 0) {
        signals.wakeRead = pipeEnds[0];
        signals.wakeWrite = pipeEnds[1];
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onSignal;
    // The handler runs alone: a second signal waits until the first is handled.
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGHUP);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    action.sa_flags = SA_SIGINFO;   // no SA_RESTART: a blocked system call returns to act on it
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A data file at the file-size limit: a write past it fails (EFBIG,
    // reported like a full disk) instead of ending the door unseen.
    signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Apart from actOnSignal, which every platform entry calls: when no signal
// came, the entry costs a load and no stack frame. A signal that comes
// while this looks sets the flag again.
__attribute__((noinline)) void actOnArrivedSignal() {
    signals.arrived = 0;
    if (signals.hangup) {
        signals.hangup = 0;
        Line::linesTakeHangup();
    }
    const int number = signals.pending;
    if (number == 0) return;
    if (locksHeld() > 0) {
        signals.arrived = 1;   // looked at again at every entry, until the lock's end
        return;
    }
    // Outside a handler there is time to send what the caller's stream
    // takes at once; nothing waits for him.
    Line::linesSendAtOnce();
    endNow(number);
}

}  // namespace

bool signalArrived() { return signals.arrived != 0; }

void actOnSignal() {
    if (signalArrived()) actOnArrivedSignal();
}

void beginWait() {
    ++signals.waitDepth;
    signals.endsAtOnce = locksHeld() == 0;
    if (signals.endsAtOnce && signals.pending != 0) endNow(signals.pending);
}

void endWait() {
    if (--signals.waitDepth <= 0) {
        signals.waitDepth = 0;
        signals.endsAtOnce = 0;
    }
}

bool mayWaitForCaller() { return locksHeld() == 0; }

int pollWaiting(pollfd* descriptors, int count, int timeoutMs) {
    pollfd watched[kMostWatched + 1];
    if (count > kMostWatched) count = kMostWatched;
    for (int i = 0; i < count; ++i) watched[i] = descriptors[i];
    watched[count] = {signals.wakeRead, POLLIN, 0};
    beginWait();
    const int ready = poll(watched, static_cast<nfds_t>(count + 1), timeoutMs);
    endWait();
    if (ready < 0) return errno == EINTR ? 0 : -1;
    for (int i = 0; i < count; ++i) descriptors[i].revents = watched[i].revents;
    int found = ready;
    if (watched[count].revents != 0) {
        --found;
        drainWakeups();
    }
    actOnSignal();
    return found;
}

}  // namespace Host
