// tests/e2e/support/child.h -- waiting for a door process to end, or for
// what it shows, while its output keeps being read, so that a door blocked
// on a full pipe still ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

// Waits up to `timeout` for `child` to end, calling `pump(step)` between
// looks. Returns its exit code (128 + n when signal n ended it) and sets
// `child` to -1; on a time-out the child is killed and -1 returned.
int reapChild(pid_t& child, std::chrono::milliseconds timeout,
              const std::function<void(std::chrono::milliseconds)>& pump, std::chrono::milliseconds step);

// Calls `pump(step)` until `done()` holds or `timeout` has passed; true when
// it held (it is asked once more before the time runs out).
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void(std::chrono::milliseconds)>& pump, std::chrono::milliseconds step);
