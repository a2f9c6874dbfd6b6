// sysop/check.h -- a look over every file of a door directory, reported in
// plain words: what is wrong, what it does to the door, what to do.
#pragma once

#include <string>
#include <vector>

#include "sysop/doordir.h"

namespace Sysop {

struct Finding {
    bool problem = false;   // the door misbehaves or loses something; else a note worth knowing
    std::string file;       // the file concerned (as found on disk), or empty for the directory
    int line = 0;           // 1-based line of that file, 0 for the file as a whole
    std::string what;       // the finding, code page 437 where it quotes a file
};

struct CheckReport {
    Outcome outcome;                 // the check itself could not run
    std::vector<Finding> findings;
    int problems() const;
};

// Reads everything with the data lock held, so the files agree with each other.
// `packagedDoor`, when not empty, is the door program installed with the
// tool: a door directory's copy that is older than it (an upgrade since the
// last setup) is a problem.
CheckReport checkDoorDirectory(const std::string& directory, int lockWaitMs = kLockWaitMs,
                               const std::string& packagedDoor = "");

}  // namespace Sysop
