// sysop/net/bars.cpp -- the systems barred from the wall, read and edited.
#include "sysop/net/bars.h"

#include <algorithm>

#include "sysop/linestream.h"

namespace Sysop::Net {

namespace {

// A number of at most five digits that fits 16 bits, or '*' (-1, and the
// pattern ends there).
bool patternPart(std::string_view text, size_t& at, int& value, bool& wild) {
    if (at < text.size() && text[at] == '*') {
        ++at;
        wild = true;
        value = -1;
        return true;
    }
    const size_t start = at;
    long number = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 5)
        number = number * 10 + (text[at++] - '0');
    if (at == start || number > 0xFFFF || (at < text.size() && text[at] >= '0' && text[at] <= '9')) return false;
    value = static_cast<int>(number);
    return true;
}

bool sameEntry(const std::string& a, const std::string& b) {
    AddressPattern x, y;
    if (parseAddressPattern(a, x) && parseAddressPattern(b, y))
        return x.zone == y.zone && x.net == y.net && x.node == y.node && x.point == y.point;
    return a == b;
}

template <typename Edit>
ListEdit editBars(const std::string& directory, int lockWaitMs, Edit edit) {
    ListEdit result;
    DataLock lock(directory);
    result.outcome = lock.lock(lockWaitMs);
    if (!result.outcome.ok) return result;
    BarList current = readBarList(directory);
    if (!current.outcome.ok) {
        result.outcome = current.outcome;
        return result;
    }
    Lines entries = current.entries;
    edit(entries, result);
    if (result.changed.empty()) return result;
    result.outcome = replaceTextFile(directory, kBarFile, kBarScratch, entries);
    return result;
}

}  // namespace

bool parseAddressPattern(std::string_view text, AddressPattern& pattern) {
    AddressPattern read;
    size_t at = 0;
    bool wild = false;
    int* parts[4] = {&read.zone, &read.net, &read.node, &read.point};
    const char separators[3] = {':', '/', '.'};
    for (int i = 0; i < 4; ++i) {
        if (!patternPart(text, at, *parts[i], wild)) return false;
        if (wild) break;
        if (i == 0 && read.zone == 0) return false;   // zone 0 names nobody
        if (i == 3) break;
        if (at >= text.size() && i == 2) {
            read.point = 0;   // a node's address: the node itself
            break;
        }
        if (at >= text.size() || text[at] != separators[i]) return false;
        ++at;
    }
    if (at != text.size()) return false;
    pattern = read;
    return true;
}

bool patternMatches(const AddressPattern& pattern, const Address& address) {
    const auto fits = [](int part, uint16_t value) { return part < 0 || part == value; };
    return fits(pattern.zone, address.zone) && fits(pattern.net, address.net) && fits(pattern.node, address.node) &&
           fits(pattern.point, address.point);
}

const std::string* BarList::barring(const Address& address) const {
    for (const std::string& entry : entries) {
        AddressPattern pattern;
        if (parseAddressPattern(entry, pattern) && patternMatches(pattern, address)) return &entry;
    }
    return nullptr;
}

BarList readBarList(const std::string& directory) {
    BarList list;
    CutLines file = readCutLines(directory, kBarFile);
    list.outcome = file.outcome;
    list.missing = file.missing;
    list.entries = std::move(file.lines);
    for (const std::string& entry : list.entries) {
        AddressPattern pattern;
        if (parseAddressPattern(entry, pattern))
            list.patterns.push_back(pattern);
        else
            list.unreadable.push_back(entry);
    }
    return list;
}

ListEdit barAddresses(const std::string& directory, const Lines& entries, int lockWaitMs) {
    for (const std::string& entry : entries) {
        AddressPattern pattern;
        if (!parseAddressPattern(entry, pattern)) {
            ListEdit refused;
            refused.outcome = Outcome::failure("\"" + entry + "\" is no address or address pattern: write it as "
                                               "21:1/101, 21:1/101.*, 21:1/* or 21:*");
            return refused;
        }
    }
    return editBars(directory, lockWaitMs, [&](Lines& lines, ListEdit& result) {
        for (const std::string& entry : entries) {
            if (std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return sameEntry(line, entry); })) {
                result.notes.push_back(entry + " is barred already");
                continue;
            }
            lines.push_back(entry);
            result.changed.push_back(entry);
        }
    });
}

ListEdit unbarAddresses(const std::string& directory, const Lines& entries, int lockWaitMs) {
    return editBars(directory, lockWaitMs, [&](Lines& lines, ListEdit& result) {
        for (const std::string& entry : entries) {
            Lines kept;
            for (const std::string& line : lines) {
                if (sameEntry(line, entry))
                    result.changed.push_back(line);
                else
                    kept.push_back(line);
            }
            if (kept.size() == lines.size()) result.notes.push_back(entry + " is not barred");
            lines = std::move(kept);
        }
    });
}

}  // namespace Sysop::Net
