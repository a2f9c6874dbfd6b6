// platform/host/process.h -- the program as a Linux process, as the host's
// other files and the test harness (tests/hooks) reach it: the command line,
// the clock, the pause, and the process's end.
#pragma once

#include <cstdint>

namespace Host {

struct ProcessState {
    int argumentCount = 0;            // argc as main() received it
    char** arguments = nullptr;       // argv as main() received it; arguments[0] names the program
    char programPath[4096] = {};      // real path of the running executable, once found
    bool programPathLooked = false;   // the lookup was made (at start)
    bool programPathFound = false;    // ... and found it: programPath holds it
    uint64_t randomState = 0;         // the generator's state; randomize seeds it
};
extern ProcessState processState;

// Milliseconds of a clock that never goes back.
uint64_t monotonicMs();

// The same clock in microseconds.
uint64_t monotonicUs();

// Milliseconds the door has run on a processor: on a loaded machine far less
// than have passed.
uint64_t runningMs();

// Sleeps `milliseconds`, acting on a terminating signal that arrives meanwhile.
void sleepActing(uint16_t milliseconds);

// The pause's sleep (sleepActing) and the process's very last step (_exit),
// after everything was flushed and given back. Defined weak: a test harness
// links its own versions, which then take their place.
void pauseSleep(uint16_t milliseconds);
[[noreturn]] void endProcess(uint8_t code);

}  // namespace Host
