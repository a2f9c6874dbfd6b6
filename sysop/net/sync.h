// sysop/net/sync.h -- one wall shared by many BBSes over echomail.
//
// The tosser keeps an echo area for the wall; between its toss and its scan
// the sysop's event runs `net sync`, whose steps are
//  - join (join.cpp): the first run makes the network record (record.h);
//    the wall as it is and the posts logged so far stay this BBS's own;
//  - export (export.cpp): every post that callers made here since the last
//    export (read from VEXOGRAM.LOG, from the checkpoint on) becomes a new
//    InterBBS one-liner for the tosser's scan to send;
//  - import (import.cpp): every post of the area (an InterBBS one-liner, or
//    an earlier version's post: interbbs.h) that did not come from this
//    system and was not seen before is judged by itself: wall lines (its
//    texts decoded, cleaned and wrapped at 42), or left out (a writer on
//    NOADD.CTL, a system on NETBAR.CTL, no text) with the reason; the
//    area's other messages are left alone;
//  - rebuild (rebuild.cpp): the wall's 17 lines from the record's one order
//    (record.h), the posts made since the export staying the newest.
// Every moment is UTC, and none later than a message's arrival (give or
// take a few minutes of clock) is believed. The area is read through the
// table of stores (stores.h), one message at a time. Foreign posts never
// enter VEXOGRAM.LOG or VEXOGRAM.STS: the log and the top ten stay this
// BBS's own callers'.
#pragma once

#include <string>
#include <vector>

#include "sysop/doordir.h"
#include "sysop/net/area.h"
#include "sysop/net/record.h"
#include "sysop/net/stores.h"

namespace Sysop::Net {

inline constexpr const char* kRunLockFile = DataName::kNetRunLock;
inline constexpr const char* kSettingsFile = DataName::kNetSettings;

inline constexpr const char* kDefaultOrigin = "A VEXoGRAPH wall";

struct NetSettings {
    std::string area;                 // the area as its store names it (a *.MSG directory, a JAM base without extension)
    const Store* store = nullptr;     // how the tosser keeps it (stores.h)
    Address address;                  // this system's address
    std::string origin = kDefaultOrigin;   // the origin line's text
    std::string bbsName;              // the BBS's name in a post's Source line; empty: the origin's text
    int lockWaitMs = kLockWaitMs;     // the door's data lock
    int areaLockWaitMs = 30000;       // the JAM base's lock, held by the tosser while it tosses
};

enum class NetWork { Import, Export, Sync };

struct NetReport {
    Outcome outcome;
    bool joined = false;              // this run made the record: the system joined the network
    int imported = 0;                 // foreign posts that became wall lines
    int leftOut = 0;                  // foreign messages seen and left out
    int exported = 0;                 // local posts written to the area
    bool wallChanged = false;
    std::vector<std::string> notes;   // one line for each thing the sysop should know
};

NetReport runNet(const std::string& directory, const NetSettings& settings, NetWork work);

// Takes network posts off this BBS's wall for good: the post in wall line
// `place` (1 to 17; 0: choose by `text` instead) or every post that reads
// `text` is marked removed in the record, and the wall is rebuilt without
// it. (The wall's own remove lasts only until the next sync rebuilds the
// wall from the record.) A line of the join becomes an empty slot; a post
// not yet sent cannot be chosen by its place.
struct NetRemoval {
    Outcome outcome;
    Lines removed;          // the texts taken off
};
NetRemoval removeNetPosts(const std::string& directory, int place, const std::string& text, int lockWaitMs);

}  // namespace Sysop::Net
