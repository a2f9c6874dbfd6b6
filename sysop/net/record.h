// sysop/net/record.h -- the network record VEXONET.DAT beside the log: what
// this system knows of the shared wall. Read and written here, and here
// alone it is decided in what order the wall shows what the record holds.
//
// What it knows: the checkpoint into VEXOGRAM.LOG, the next serial for a
// MSGID, the wall as it was at the join, and every network post seen. The
// record is replaced in one rename after the messages it names are on disk,
// and a post's serial only moves on with it, so a sync killed at any point
// exports nothing twice on its rerun: the rerun finds the message under the
// same MSGID.
//
// Its lines (CR LF, code page 437):
//   checkpoint <TAB> log offset <TAB> next serial (hex) <TAB> log mark (hex)
//   scan <TAB> store <TAB> 4 numbers <TAB> area   (where the last import's reading of the area ended)
//   pruned <TAB> stamp                             (posts older than this are forgotten, and so ignored)
//   joined <TAB> a wall line of the join          (17 of them, oldest first)
//   K <TAB> stamp <TAB> identity <TAB> text        (one per post kept, one per
//                                                  wall line of a post of several)
// K is 'L' (exported from here), 'F' (imported), 'S' (seen and left out;
// the text says why) or 'R' (taken off by the sysop); the stamp is UTC
// seconds; the identity the MSGID, or "noid ADDRESS CRC" for a message
// without one; a post's lines after its first are its identity and their
// place ("21:3/110 5f3a9b21 +0002"), so that they sort together, in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sysop/doordir.h"
#include "sysop/net/area.h"
#include "sysop/net/bars.h"
#include "sysop/net/ftn.h"

namespace Sysop::Net {

inline constexpr const char* kRecordFile = DataName::kNetRecord;
inline constexpr const char* kRecordScratch = DataName::kNetRecordScratch;

struct NetPost {
    char kind = 'F';       // 'L' exported from here, 'F' imported, 'S' seen and left out, 'R' removed by the sysop
    Stamp stamp = 0;       // UTC seconds: when it was written, or when it arrived if it claimed a later time
    std::string msgid;     // its identity (see above)
    std::string text;      // the wall line ('S': why it was left out)
};

struct NetRecord {
    uint64_t logOffset = 0;    // VEXOGRAM.LOG's bytes before this offset are exported (or were there at the join)
    uint32_t logMark = 0;      // a fingerprint of the 64 bytes before it: a log edited or replaced meanwhile shows
    uint32_t nextSerial = 0;   // the serial of this system's next MSGID
    Lines joinWall;            // the 17 wall lines at the join, oldest first
    std::vector<NetPost> posts;
    ScanMark scan;             // where the last import's reading of the area ended (area.h)
    Stamp prunedBefore = 0;    // posts stamped before this were forgotten: a message that old is ignored
};

// The record stays bounded: it keeps what the wall and the telling of
// duplicates need. Posts older than kKeptDays, and all but the newest
// kKeptPosts, are forgotten, except those the wall shows; the moment before
// which all is forgotten is kept, and messages stamped before it are
// ignored from then on (a duplicate of a forgotten post is one of those).
inline constexpr Stamp kKeptDays = 60;
inline constexpr size_t kKeptPosts = 2000;
// Forgets what the rule above lets go at `now`; true when anything went.
// `bars` as the wall's rebuild takes them.
bool pruneRecord(NetRecord& record, Stamp now, const BarList* bars);

Lines recordLines(const NetRecord& record);
bool parseRecord(const Lines& lines, NetRecord& record, std::string& why);

// Reads the record; `missing` when this system has not joined. A damaged
// record is a failure that says what to do.
Outcome readRecord(const std::string& directory, NetRecord& record, bool& missing);
// Replaces the record in one rename.
Outcome saveRecord(const std::string& directory, const NetRecord& record);

// The address a post of the record came from: its MSGID's, or the one a
// message without a MSGID was known by; false when it named none.
bool postSender(const NetPost& post, Address& address);

// One of the wall's 17 places, oldest first: a line of the join, a post of
// the record, a post of this BBS not yet sent, or an empty slot.
struct WallPlace {
    int joinLine = -1;              // index into joinWall
    const NetPost* post = nullptr;  // a post the wall shows
    int pending = -1;               // index into the posts not yet sent
};

// The wall's order, the one place it is decided: the join's lines, then the
// posts shown ('L' and 'F', and of those no import whose sender `bars`
// bars) by stamp, then identity, then the `pendingCount` posts not yet
// sent; of all that the last 17.
std::vector<WallPlace> wallPlaces(const NetRecord& record, size_t pendingCount, const BarList* bars = nullptr);

// The 17 wall lines those places hold.
Lines wallFrom(const NetRecord& record, const Lines& pending, const BarList* bars = nullptr);

}  // namespace Sysop::Net
