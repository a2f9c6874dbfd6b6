// sysop/lists.h -- the sysop's two control files: NOTOP.CTL (names left out
// of the top ten) and NOADD.CTL (callers who may not post).
//
// One name a line, the whole line is the name (no blanks trimmed, no
// comments); the door compares names without regard to ASCII letter case.
// It reads only the first 50 lines of NOTOP.CTL.
#pragma once

#include <string>

#include "sysop/doordir.h"

namespace Sysop {

inline constexpr int kNotopLinesRead = 50;

enum class AccessList { Notop, Noadd };

const char* listFileName(AccessList list);

// The door's name comparison: ASCII letters folded, every other byte as is.
bool sameCaller(const std::string& a, const std::string& b);

struct ListRead {
    Outcome outcome;
    Lines names;            // the file's lines in order
    bool missing = false;
};
ListRead readList(const std::string& directory, AccessList list);

// Under the data lock, so two sysops editing at once lose nothing. Adding a
// name already listed (in any letter case) changes nothing; removing takes
// out every line the door would match. `changed` lists what was added or
// removed; `notes` says what the sysop should know (a name the door will not
// see, say).
struct ListEdit {
    Outcome outcome;
    Lines changed;
    std::vector<std::string> notes;
};
ListEdit addNames(const std::string& directory, AccessList list, const Lines& names, int lockWaitMs = kLockWaitMs);
ListEdit removeNames(const std::string& directory, AccessList list, const Lines& names, int lockWaitMs = kLockWaitMs);

}  // namespace Sysop
