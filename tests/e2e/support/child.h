// tests/e2e/support/child.h -- waiting for a door process to end while its
// output keeps being read, so that a door blocked on a full pipe still ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

// Waits up to `timeout` for `child` to end, calling `pump(step)` between
// looks. Returns its exit code (128 + n when signal n ended it) and sets
// `child` to -1; on a time-out the child is killed and -1 returned.
int reapChild(pid_t& child, std::chrono::milliseconds timeout,
              const std::function<void(std::chrono::milliseconds)>& pump, std::chrono::milliseconds step);
