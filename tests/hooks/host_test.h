// tests/hooks/host_test.h -- what tests may do to the host that a door never
// does: catch the local screen, type keys, set the command line, skip
// pauses, catch the end. Built into the test-only library vexotesthooks
// (tests/hooks/host_hooks.cpp), which the shipped programs never link.
#pragma once

#include <csetjmp>
#include <string>

namespace HostTest {

// From now on localShow bytes are kept in memory instead of reaching
// standard output. takeScreen() returns what was kept and empties it.
void captureScreen();
std::string takeScreen();

// The local keyboard reads these bytes, in order (0 then a scan code gives
// an extended key). They go through the door's own keyboard path: from the
// first call on, standard input is a pipe the test writes them into, so the
// test program's own standard input is never read, and keyAvailable() is
// false once they are used up.
void typeKeys(const std::string& keys);

// Pretends the program was started as `path` with `arguments` (argument 1
// first). Either may be empty.
void setCommandLine(const std::string& path, const std::string& arguments);

// How many times the door's fruitless looks for input have put it into an
// idle wait so far.
unsigned idleWaits();

// How many waits so far came to block in poll: the machine had nothing due
// and no byte was waiting (an idle wait whose receiver still has a byte to
// take returns at once, and is not counted).
unsigned blockingWaits();

// pauseMs returns at once, so that tests of two-second refusals stay quick.
void skipPauses(bool skip);

// From now on `act` runs at each of the door's waits -- every pause (`pause`
// true) and every idle wait (false) -- and no wait blocks: a caller played
// by the test in the door's own thread takes what the door sent and sends
// what comes next there, with no clock but the door's waits. nullptr ends it.
void callerAtWaits(void (*act)(void* context, bool pause), void* context);

// A terminating signal arrives from elsewhere (the BBS ending the door), as
// the door's handler takes it while the door is not waiting: the door acts on
// it at its next entry into the platform (at the unlock, when it holds a file
// lock), and its end comes back through catchExit. forgetSignals() clears what
// an earlier run left.
void signalArrives(int number);
void forgetSignals();

// From now on exitProcess, after flushing and giving everything back as
// always, longjmps to `target` instead of ending the process; setjmp then
// returns the exit code plus 1. nullptr ends processes again. For fuzz
// targets, which must run the door's fatal and carrier-loss ends many times
// in one process: the door holds nothing on its stack that needs unwinding
// (texts and file records only), and every way out closes its files first.
void catchExit(std::jmp_buf* target);

}  // namespace HostTest
