// sysop/lists.cpp -- adding and removing names in NOTOP.CTL and NOADD.CTL.
#include "sysop/lists.h"

#include <algorithm>

#include "control/sharedfile.h"
#include "sysop/linestream.h"

namespace Sysop {

namespace {

std::string scratchName(AccessList list) { return list == AccessList::Notop ? DataName::kNotopScratch : DataName::kNoaddScratch; }

bool listed(const Lines& names, const std::string& name) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& line) { return sameCaller(line, name); });
}

template <typename Edit>
ListEdit editList(const std::string& directory, AccessList list, int lockWaitMs, Edit edit) {
    ListEdit result;
    DataLock lock(directory);
    result.outcome = lock.lock(lockWaitMs);
    if (!result.outcome.ok) return result;
    ListRead current = readList(directory, list);
    if (!current.outcome.ok) {
        result.outcome = current.outcome;
        return result;
    }
    Lines names = current.names;
    edit(names, result);
    if (result.changed.empty()) return result;
    result.outcome = replaceTextFile(directory, listFileName(list), scratchName(list), names);
    return result;
}

}  // namespace

const char* listFileName(AccessList list) { return list == AccessList::Notop ? kNotopFile : kNoaddFile; }

bool sameCaller(const std::string& a, const std::string& b) {
    return sameIgnoringCase(reinterpret_cast<const uint8_t*>(a.data()), a.size(),
                            reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

ListRead readList(const std::string& directory, AccessList list) {
    ListRead result;
    CutLines file = readCutLines(directory, listFileName(list));
    result.outcome = file.outcome;
    result.missing = file.missing;
    result.names = std::move(file.lines);
    return result;
}

ListEdit addNames(const std::string& directory, AccessList list, const Lines& names, int lockWaitMs) {
    return editList(directory, list, lockWaitMs, [&](Lines& lines, ListEdit& result) {
        for (const std::string& name : names) {
            if (listed(lines, name)) {
                result.notes.push_back("\"" + name + "\" is listed already");
                continue;
            }
            lines.push_back(name);
            result.changed.push_back(name);
            if (list == AccessList::Notop && static_cast<int>(lines.size()) > kNotopLinesRead) {
                result.notes.push_back("\"" + name + "\" is on line " + std::to_string(lines.size()) +
                                       " of " + DataName::kNotop +
                                       ", but the door reads only the first 50: remove names that are no longer needed");
            }
        }
    });
}

ListEdit removeNames(const std::string& directory, AccessList list, const Lines& names, int lockWaitMs) {
    return editList(directory, list, lockWaitMs, [&](Lines& lines, ListEdit& result) {
        for (const std::string& name : names) {
            Lines kept;
            for (const std::string& line : lines) {
                if (sameCaller(line, name)) {
                    result.changed.push_back(line);
                } else {
                    kept.push_back(line);
                }
            }
            if (kept.size() == lines.size()) result.notes.push_back("\"" + name + "\" is not listed");
            lines = std::move(kept);
        }
    });
}

}  // namespace Sysop
