// platform/host/host_test.h -- what unit tests may do to the host that a
// door never does: catch the local screen, type keys, set the command line.
// Tests include it beside a module's own header; the door never includes it.
#pragma once

#include <string>

namespace HostTest {

// From now on localShow bytes are kept in memory instead of reaching
// standard output. takeScreen() returns what was kept and empties it.
void captureScreen();
std::string takeScreen();

// The local keyboard reads these bytes, in order, before anything else
// (0 then a scan code gives an extended key). keyAvailable() is false once
// they are used up and standard input is not consulted.
void typeKeys(const std::string& keys);

// Pretends the program was started as `path` with `arguments` (argument 1
// first). Either may be empty.
void setCommandLine(const std::string& path, const std::string& arguments);

// pauseMs returns at once, so that tests of two-second refusals stay quick.
void skipPauses(bool skip);

}  // namespace HostTest
