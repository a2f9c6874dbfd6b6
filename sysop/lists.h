// sysop/lists.h -- the sysop's two control files: NOTOP.CTL (names left out
// of the top ten) and NOADD.CTL (callers who may not post).
//
// One name a line, the whole line is the name (no blanks trimmed, no
// comments); the door compares names without regard to ASCII letter case.
// It reads only the first 50 lines of NOTOP.CTL.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "sysop/doordir.h"

namespace Sysop {

inline constexpr int kNotopLinesRead = 50;

enum class AccessList { Notop, Noadd };

const char* listFileName(AccessList list);

// The door's name comparison: ASCII letters folded, every other byte as is.
bool sameCaller(std::string_view a, std::string_view b);
// A name as that comparison sees it (ASCII letters in lower case): names
// the door takes for one caller have one key.
std::string callerKey(std::string_view name);

// Each line of the list in turn (its first kDoorTextCut bytes, as the door
// holds a name), with its 1-based number, read through a fixed buffer:
// memory stays bounded whatever the file holds. `each` returns false to
// stop. A missing file has no lines and sets `missing`.
struct ListWalk {
    Outcome outcome;
    bool missing = false;
    size_t lines = 0;   // lines seen
};
ListWalk forEachName(const std::string& directory, AccessList list,
                     const std::function<bool(std::string_view name, size_t line)>& each);

// Which of `names` the list holds (as their callerKey), in one pass.
struct ListedAmong {
    Outcome outcome;
    std::set<std::string> keys;
};
ListedAmong listedAmong(const std::string& directory, AccessList list, const std::set<std::string>& keys);

// Under the data lock, so two sysops editing at once lose nothing, and in
// one pass from the list into its scratch copy (memory bounded whatever the
// list holds). Adding a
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
