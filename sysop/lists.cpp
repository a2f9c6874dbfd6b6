// sysop/lists.cpp -- NOTOP.CTL and NOADD.CTL read, added to and removed
// from a line at a time.
#include "sysop/lists.h"

#include <algorithm>

#include "control/sharedfile.h"
#include "sysop/linestream.h"

namespace Sysop {

namespace {

std::string scratchName(AccessList list) { return list == AccessList::Notop ? DataName::kNotopScratch : DataName::kNoaddScratch; }

// Copies the list into its scratch copy under the lock, giving each line to
// `keep` (false: left out); `after(lines)` then says what to add at the end.
// Nothing is replaced when nothing changed.
template <typename Keep, typename After>
ListEdit editList(const std::string& directory, AccessList list, int lockWaitMs, Keep keep, After after) {
    ListEdit result;
    DataLock lock(directory);
    result.outcome = lock.lock(lockWaitMs);
    if (!result.outcome.ok) return result;
    ReplaceStream copy(directory, listFileName(list), scratchName(list));
    if (!copy.outcome().ok) {
        result.outcome = copy.outcome();
        return result;
    }
    size_t kept = 0;
    ListWalk walk = forEachName(directory, list, [&](std::string_view line, size_t) {
        if (!keep(line, result)) return true;
        ++kept;
        return copy.add(line);
    });
    if (!walk.outcome.ok || !copy.outcome().ok) {
        result.outcome = !walk.outcome.ok ? walk.outcome : copy.outcome();
        return result;
    }
    for (const std::string& name : after(kept, result)) copy.add(name);
    if (result.changed.empty()) return result;   // the scratch copy goes unused
    result.outcome = copy.finish();
    return result;
}

}  // namespace

const char* listFileName(AccessList list) { return list == AccessList::Notop ? kNotopFile : kNoaddFile; }

bool sameCaller(std::string_view a, std::string_view b) {
    return sameIgnoringCase(reinterpret_cast<const uint8_t*>(a.data()), a.size(),
                            reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

std::string callerKey(std::string_view name) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return key;
}

ListWalk forEachName(const std::string& directory, AccessList list,
                     const std::function<bool(std::string_view name, size_t line)>& each) {
    ListWalk walk;
    LineStream stream(directory, listFileName(list), kDoorTextCut);
    std::string_view line;
    size_t fullLength = 0;
    while (stream.next(line, fullLength)) {
        ++walk.lines;
        if (!each(line, walk.lines)) break;
    }
    walk.outcome = stream.outcome();
    walk.missing = stream.missing();
    return walk;
}

ListedAmong listedAmong(const std::string& directory, AccessList list, const std::set<std::string>& keys) {
    ListedAmong found;
    if (keys.empty()) return found;
    found.outcome = forEachName(directory, list, [&](std::string_view line, size_t) {
                        const std::string key = callerKey(line);
                        if (keys.count(key) != 0) found.keys.insert(key);
                        return true;
                    }).outcome;
    return found;
}

ListEdit addNames(const std::string& directory, AccessList list, const Lines& names, int lockWaitMs) {
    std::set<std::string> wanted;
    for (const std::string& name : names) wanted.insert(callerKey(name));
    std::set<std::string> listed;   // of the names wanted, those the list holds already
    return editList(
        directory, list, lockWaitMs,
        [&](std::string_view line, ListEdit&) {
            const std::string key = callerKey(line);
            if (wanted.count(key) != 0) listed.insert(key);
            return true;
        },
        [&](size_t lines, ListEdit& result) {
            Lines added;
            for (const std::string& name : names) {
                const std::string key = callerKey(name);
                if (listed.count(key) != 0) {
                    result.notes.push_back("\"" + name + "\" is listed already");
                    continue;
                }
                listed.insert(key);   // the same name twice on the command line goes in once
                added.push_back(name);
                result.changed.push_back(name);
                const size_t line = lines + added.size();
                if (list == AccessList::Notop && line > static_cast<size_t>(kNotopLinesRead)) {
                    result.notes.push_back("\"" + name + "\" is on line " + std::to_string(line) +
                                           " of " + DataName::kNotop +
                                           ", but the door reads only the first 50: remove names that are no longer needed");
                }
            }
            return added;
        });
}

ListEdit removeNames(const std::string& directory, AccessList list, const Lines& names, int lockWaitMs) {
    std::set<std::string> gone;   // the names given that some line matched
    return editList(
        directory, list, lockWaitMs,
        [&](std::string_view line, ListEdit& result) {
            for (const std::string& name : names) {
                if (!sameCaller(line, name)) continue;
                result.changed.emplace_back(line);
                gone.insert(callerKey(name));
                return false;
            }
            return true;
        },
        [&](size_t, ListEdit& result) {
            for (const std::string& name : names)
                if (gone.count(callerKey(name)) == 0) result.notes.push_back("\"" + name + "\" is not listed");
            return Lines{};
        });
}

}  // namespace Sysop
