// sysop/net/rebuild.cpp -- the wall's rebuild from the record.
#include "sysop/net/logtail.h"
#include "sysop/net/steps.h"
#include "sysop/walledit.h"
#include "sysop/writers.h"

namespace Sysop::Net {

Outcome pendingPosts(const std::string& directory, const NetRecord& record, Lines& pending) {
    LogTail log(directory);
    if (!log.outcome().ok) return log.outcome();
    if (record.logOffset >= log.size()) return Outcome{};
    if (!log.start(record.logOffset, log.size())) return log.outcome();
    std::vector<std::string> names;
    bool namesRead = false;
    LogTail::Line line;
    while (log.next(line)) {
        if (line.tooLong()) continue;
        if (!namesRead) {
            WritersRead writers = readWriters(directory);
            for (const Writer& writer : writers.writers) names.push_back(writer.name);
            namesRead = true;
        }
        const LogSplit split = splitLogLine(std::string(line.text), names);
        if (!split.valid) continue;
        // Only the last 17 can be on the wall.
        if (pending.size() == static_cast<size_t>(kWallLineCount)) pending.erase(pending.begin());
        pending.push_back(split.text);
    }
    return log.outcome();
}

Outcome rebuildStep(const std::string& directory, const NetRecord& record, const BarList& bars, int lockWaitMs,
                    bool& changed) {
    changed = false;
    // Under the door's lock: the posts callers made since the export are on
    // the wall already and stay the newest.
    DataLock lock(directory);
    Outcome locked = lock.lock(lockWaitMs);
    if (!locked.ok) return locked;
    Lines pending;
    Outcome read = pendingPosts(directory, record, pending);
    if (!read.ok) return read;
    WallRead wall = readWall(directory);
    if (!wall.outcome.ok) return wall.outcome;
    const Lines desired = wallFrom(record, pending, &bars);
    if (!wall.missing && desired == wall.lines) return Outcome{};
    Outcome written = replaceTextFile(directory, kWallFile, kWallScratch, desired);
    changed = written.ok;
    return written;
}

}  // namespace Sysop::Net
