// sysop/setup.h -- a door directory made ready for the BBS: a copy of the
// door program of its own, since the door keeps its data beside the real
// path of its program (a symbolic link would lead it back to the shared
// copy, where nothing may be written).
#pragma once

#include <string>

#include "sysop/doordir.h"

namespace Sysop {

inline constexpr const char* kDoorProgramName = "vexograph";

// The door program this tool was installed with: beside it (a door directory
// made by `cmake --install`), or in ../lib/vexograph (the Debian package).
// Empty when neither is there.
std::string installedDoorProgram();

// `directory` is a door directory: it exists and holds the door program.
// Else a failure that says what the sysop named and what to name instead.
Outcome findDoorDirectory(const std::string& directory);

// Creates `directory` when needed and puts a copy of `program` into it as
// vexograph, in one step (renamed into place, so a door running at that
// moment carries on with the old copy), with the program's modification
// time. The data files are left alone: an existing door directory keeps its
// wall, log and statistics.
Outcome setupDoorDirectory(const std::string& directory, const std::string& program, std::string& installedAs);

}  // namespace Sysop
