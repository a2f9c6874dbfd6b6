// sysop/net/bars.h -- NETBAR.CTL: the systems this wall takes no posts from.
//
// Kept as NOTOP.CTL and NOADD.CTL are, one entry a line, and edited with
// `net bar` and `net unbar`. An entry is an FTN address or a pattern of one
// in which a '*' stands for every number from there on:
//   21:1/101     that node (not its points)
//   21:1/101.*   that node and its points
//   21:1/*       every system of net 21:1
//   21:*         every system of zone 21
// A post is barred when the address its MSGID or its origin line names is
// matched. What a barred system put on the wall before comes off at the next
// sync (and comes back if it is unbarred); its new posts are left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sysop/doordir.h"
#include "sysop/lists.h"
#include "sysop/net/ftn.h"

namespace Sysop::Net {

inline constexpr const char* kBarFile = DataName::kNetBars;
inline constexpr const char* kBarScratch = DataName::kNetBarsScratch;

// An address pattern: each part a number, or -1 for every number.
struct AddressPattern {
    int zone = -1, net = -1, node = -1, point = -1;
};
bool parseAddressPattern(std::string_view text, AddressPattern& pattern);
bool patternMatches(const AddressPattern& pattern, const Address& address);

struct BarList {
    Outcome outcome;
    Lines entries;                          // the file's lines, in order
    std::vector<AddressPattern> patterns;   // those that are patterns
    Lines unreadable;                       // those that are not (shown by check, ignored by the sync)
    bool missing = false;
    // The entry that bars `address`, or nullptr.
    const std::string* barring(const Address& address) const;
};
BarList readBarList(const std::string& directory);

// Under the data lock, as the other lists are edited. An entry is refused
// unless it is a pattern; adding one listed already (or removing one not
// listed) changes nothing and says so.
ListEdit barAddresses(const std::string& directory, const Lines& entries, int lockWaitMs = kLockWaitMs);
ListEdit unbarAddresses(const std::string& directory, const Lines& entries, int lockWaitMs = kLockWaitMs);

}  // namespace Sysop::Net
