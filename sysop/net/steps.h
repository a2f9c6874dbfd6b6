// sysop/net/steps.h -- what the steps of a net run share, and the steps.
// runNet (sync.cpp) takes the run lock and calls them in order: join, the
// area read, export, import, the record saved, rebuild. Each step is in a
// file of its own.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "datafiles/lock.h"
#include "sysop/net/bars.h"
#include "sysop/net/interbbs.h"
#include "sysop/net/record.h"
#include "sysop/net/sync.h"

namespace Sysop::Net {

// A message of this system's address found in the area, as the export and
// the import look at it.
struct OurMessage {
    std::string where;      // for the report
    std::string from;
    Stamp stamp = 0;        // what it claims
    PostForm form = PostForm::Other;   // a post of ours, or other traffic from this system (its last callers, say)
    Lines lines;            // the wall lines a post reads as
    std::string msgid;
};

// What the import makes of one foreign message (judgeMessage).
struct Arrival {
    enum class Kind { Post, LeftOut };
    Kind kind = Kind::Post;
    std::string id;                   // its identity in the record
    Stamp stamp = 0;                  // its place in the order: claimed, or arrived if that is later than now
    Lines lines;                      // the wall lines (Post), oldest first
    std::string why;                  // why it was left out (LeftOut)
    std::string where;                // for the report
    std::vector<std::string> notes;   // what the sysop should know of it
};

// The run: its settings, the record as it is being changed, and its report.
struct SyncRun {
    SyncRun(const std::string& directory_, const NetSettings& settings_, NetWork work_)
        : directory(directory_), settings(settings_), work(work_) {}
    const std::string& directory;
    const NetSettings& settings;
    NetWork work;
    Stamp now = 0;                          // the moment of the run: what arrives is not later
    NetRecord record;
    Lines loaded;                           // the record as read, to tell whether it changed
    NetReport report;
    BarList bars;                           // NETBAR.CTL
    Lines noadd;                            // NOADD.CTL
    std::set<std::string> known;            // every identity the record holds
    std::map<std::string, OurMessage> ours; // this system's messages in the area, by identity
    std::vector<Arrival> arrivals;          // new foreign messages, judged, in the area's order
    long forgotten = 0;                     // new ones older than what the record keeps: read and let go at once
    long skippedCount = 0;                  // messages the area could not give
    ScanMark scanned;                       // where this run's reading of the area ended: the record's once imported
};

// The run lock: one net run at a time in a door directory (a cron job that
// overlaps the event, say). Taken as the door takes its own lock (a file
// only the door's user and group can open, never through a link, one that
// others could open replaced), but hardly waited for: a second run gives
// way at once. Something other than a file planted at its name (a FIFO, a
// link) holds no lock of anyone's and is removed.
class RunLock {
public:
    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
    Outcome take(const std::string& directory);

private:
    static constexpr uint32_t kRunLockWaitMs = 200;
    DataFile::Lock lock_;
};

// The most messages named one by one as unreadable; the rest are counted.
inline constexpr long kMostSkipsNamed = 20;

// Nothing of a foreign message may break the record's lines or the sysop's
// terminal: control bytes become '?', and the text is cut at `limit`.
std::string recordSafe(std::string_view text, size_t limit);

// The steps.
Outcome joinStep(SyncRun& run, bool& joined);   // join.cpp: makes the record when there is none
Outcome readArea(SyncRun& run);                 // import.cpp: every message, judged or kept as ours
Outcome exportStep(SyncRun& run);               // export.cpp
void importStep(SyncRun& run);                  // import.cpp: the judged messages into the record
Outcome rebuildStep(const std::string& directory, const NetRecord& record, const BarList& bars, int lockWaitMs,
                    bool& changed);             // rebuild.cpp: the wall from the record, under the nodes' lock

// The texts of the posts callers made here since the export, the last 17
// of them (no more can be on the wall). With the data lock held.
Outcome pendingPosts(const std::string& directory, const NetRecord& record, Lines& pending);

// The verdict on one foreign post of form `form` (never Other: the echo's
// other traffic is not judged, only left alone): its wall lines, or left
// out and why. The one place that says what of a message becomes a post.
struct ImportRules {
    const Lines& noadd;       // writers left out
    const BarList& bars;      // systems left out
    Stamp now;                // the moment of arrival
};
Arrival judgeMessage(const AreaMessage& message, PostForm form, const ImportRules& rules);

// The identity in the record of a post's wall line after `k` others: the
// post's own, then the place, so that the lines sort together and in order.
std::string lineIdentity(const std::string& id, size_t k);

// The identity a message is recorded under: its MSGID, else "noid ADDRESS
// CRC" of what it says (no clock of ours enters it, so it stays the same
// on every run).
std::string identity(const AreaMessage& message);
// The message's own word on who wrote it: the MSGID's address, else the
// origin line's, else the JAM base's sender address.
bool senderOf(const AreaMessage& message, Address& address);

}  // namespace Sysop::Net
