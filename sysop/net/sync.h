// sysop/net/sync.h -- one wall shared by many BBSes over echomail.
//
// The tosser keeps an echo area for the wall; between its toss and its scan
// the sysop's event runs `net sync`, which
//  - imports: every message of the area that did not come from this system
//    and was not seen before becomes a wall line (its text decoded, cleaned
//    and cut to a one-liner; a writer on NOADD.CTL left out);
//  - exports: every post that callers made here since the last export (read
//    from VEXOGRAM.LOG, from the checkpoint on) becomes a new message for the
//    tosser's scan to send;
//  - rebuilds the wall's 17 lines from one order that every system sees the
//    same: posts by their date, then their MSGID; lines that were on the wall
//    when this system joined stay at the top until network posts push them
//    off; posts made since the last export stay the newest.
//
// What it knows lives in the network record VEXONET.DAT beside the log: the
// checkpoint into VEXOGRAM.LOG, the next serial for a MSGID, the wall as it
// was at the join, and every network post seen. The record is replaced in
// one rename after the messages it names are on disk, and a post's serial
// only moves on with it, so a sync killed at any point exports nothing twice
// on its rerun: the rerun finds the message under the same MSGID. Foreign
// posts never enter VEXOGRAM.LOG or VEXOGRAM.STS: the log and the top ten
// stay this BBS's own callers'.
#pragma once

#include <string>
#include <vector>

#include "sysop/doordir.h"
#include "sysop/net/area.h"

namespace Sysop::Net {

inline constexpr const char* kRecordFile = "VEXONET.DAT";
inline constexpr const char* kRecordScratch = "VEXONET.DA$";
inline constexpr const char* kRunLockFile = "VEXONET.LCK";
inline constexpr const char* kSettingsFile = "VEXONET.CFG";

inline constexpr const char* kSubject = "VEXoGRAPH one-liner";
inline constexpr const char* kDefaultOrigin = "A VEXoGRAPH wall";

enum class AreaFormat { Msg, Jam };

struct NetSettings {
    std::string area;                 // the *.MSG directory or the JAM base (path without extension)
    AreaFormat format = AreaFormat::Msg;
    Address address;                  // this system's address
    std::string origin = kDefaultOrigin;   // the origin line's text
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

// ------------------------------------------------------ the network record

struct NetPost {
    char kind = 'F';       // 'L' exported from here, 'F' imported, 'S' seen and left out, 'R' removed by the sysop
    Stamp stamp = 0;
    std::string msgid;
    std::string text;      // the wall line ('S': why it was left out)
};

struct NetRecord {
    uint64_t logOffset = 0;    // VEXOGRAM.LOG's bytes before this offset are exported (or were there at the join)
    uint32_t logMark = 0;      // a fingerprint of the 64 bytes before it: a log edited or replaced meanwhile shows
    uint32_t nextSerial = 0;   // the serial of this system's next MSGID
    Lines joinWall;            // the 17 wall lines at the join, oldest first
    std::vector<NetPost> posts;
};

Lines recordLines(const NetRecord& record);
bool parseRecord(const Lines& lines, NetRecord& record, std::string& why);

// The wall from the record: the join's lines, then the posts ('L' and 'F')
// by stamp and MSGID, then `pending` (posts not yet exported), of which the
// last 17.
Lines wallFrom(const NetRecord& record, const Lines& pending);

}  // namespace Sysop::Net
