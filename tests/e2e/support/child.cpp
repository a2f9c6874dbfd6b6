// tests/e2e/support/child.cpp
#include "child.h"

#include <signal.h>
#include <sys/wait.h>

// The exit status is looked at before the clock, so a child that has already ended gives its code
// even with a timeout of 0. Both ways out reap the process and set child to -1, so the owner
// cannot later signal a pid the system has given to another process.
int reapChild(pid_t& child, std::chrono::milliseconds timeout,
              const std::function<void(std::chrono::milliseconds)>& pump, std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            child = -1;
            // What the door wrote just before it ended is still to be read.
            pump(std::chrono::milliseconds(0));
            pump(std::chrono::milliseconds(0));
            // A door ended by SIGKILL gives 128 + 9 = 137, so -1 stands for a time-out alone.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            child = -1;
            return -1;
        }
        pump(step);
    }
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void(std::chrono::milliseconds)>& pump, std::chrono::milliseconds step) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Asked ahead of the deadline, so a state reached during the last pump still counts.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        pump(step);
    }
}
