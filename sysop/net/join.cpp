// sysop/net/join.cpp -- the join: the first run makes the network record.
#include <ctime>

#include "sysop/net/logtail.h"
#include "sysop/net/steps.h"
#include "sysop/walledit.h"

namespace Sysop::Net {

Outcome joinStep(SyncRun& run, bool& joined) {
    bool missing = false;
    Outcome read = readRecord(run.directory, run.record, missing);
    if (!read.ok) return read;
    joined = false;
    if (!missing) {
        run.loaded = recordLines(run.record);
        for (const NetPost& post : run.record.posts) run.known.insert(post.msgid);
        return Outcome{};
    }
    // Joining: the posts logged so far and the wall as it is belong to this
    // BBS alone; from now on posts go out. Read under the nodes' lock, so
    // that no post falls between the wall and the log's end.
    DataLock lock(run.directory);
    Outcome locked = lock.lock(run.settings.lockWaitMs);
    if (!locked.ok) return locked;
    WallRead wall = readWall(run.directory);
    if (!wall.outcome.ok) return wall.outcome;
    LogTail log(run.directory);
    if (!log.outcome().ok) return log.outcome();
    run.record.logOffset = log.size();
    run.record.logMark = log.markAt(log.size());
    run.record.joinWall = wall.lines;
    run.record.nextSerial = static_cast<uint32_t>(run.now);
    Outcome saved = saveRecord(run.directory, run.record);
    if (!saved.ok) return saved;
    run.loaded = recordLines(run.record);
    joined = true;
    run.report.notes.push_back("joined the network as " + formatAddress(run.settings.address) +
                               ": the wall's lines stay at the top until network posts push them off, and posts from "
                               "now on are sent");
    return Outcome{};
}

}  // namespace Sysop::Net
