// sysop/net/export.cpp -- the export: this BBS's new posts into the area.
#include <ctime>

#include "sysop/net/logtail.h"
#include "sysop/net/steps.h"
#include "sysop/writers.h"

namespace Sysop::Net {

namespace {

constexpr size_t kLongestName = 35;   // a stored message's name field holds 35 and its NUL

std::vector<std::string> knownWriterNames(const std::string& directory) {
    std::vector<std::string> names;
    WritersRead writers = readWriters(directory);
    for (const Writer& writer : writers.writers) names.push_back(writer.name);
    return names;
}

// The message of ours in the area that a run cut short wrote for this post
// of `line`.
bool writtenBefore(const OurMessage& message, const OutgoingMessage& post, const std::string& line) {
    if (message.form != PostForm::Ours && message.form != PostForm::Previous) return false;
    return message.from == post.from &&
           (message.lines.empty() ? line.find_first_not_of(' ') == std::string::npos : message.lines == Lines{line});
}

}  // namespace

Outcome exportStep(SyncRun& run) {
    NetRecord& record = run.record;
    NetReport& report = run.report;
    // Where the log's whole posts end is taken under the nodes' lock: a
    // post is whole only once its update is done (taking the lock finishes
    // one a killed node left), and a post that failed is cut off the log
    // again, only ever past that end. The log was opened without blocking
    // and as an ordinary file only, so nothing here can hang with the lock
    // held. Its lines are read, and the messages written, after the lock is
    // given back, so no node waits on the tosser or on the disk.
    LogTail log(run.directory);
    uint64_t end = 0;
    {
        DataLock lock(run.directory);
        Outcome locked = lock.lock(run.settings.lockWaitMs);
        if (!locked.ok) return locked;
        if (!log.outcome().ok) return log.outcome();
        end = log.size();
        if (end < record.logOffset || log.markAt(record.logOffset) != record.logMark) {
            // Lines taken from the middle of a line would go out as posts.
            report.notes.push_back(std::string(kLogFile) + " is not as it was at the last export (cut, edited or "
                                   "replaced?): posts are sent from its end on");
            record.logOffset = end;
            record.logMark = log.markAt(end);
        }
    }
    if (record.logOffset >= end) return Outcome{};
    if (!log.start(record.logOffset, end)) return log.outcome();
    const std::vector<std::string> names = knownWriterNames(run.directory);
    const std::string& source = run.settings.bbsName.empty() ? run.settings.origin : run.settings.bbsName;
    Outcome outcome;
    LogTail::Line line;
    long badLines = 0;
    while (log.next(line)) {
        const LogSplit split = line.tooLong() ? LogSplit{} : splitLogLine(std::string(line.text), names);
        if (!split.valid) {
            if (++badLines <= static_cast<long>(kMostLinesNamed))
                report.notes.push_back(line.tooLong() ? "not sent: a log line of " + std::to_string(line.fullLength) +
                                                            " bytes, longer than any post"
                                                      : "not sent: a log line that is no post: " +
                                                            recordSafe(line.text, 200));
            record.logOffset = line.after;
            continue;
        }
        OutgoingMessage post;
        post.from = split.name.substr(0, kLongestName);
        post.to = kInterBbsTo;
        post.subject = kInterBbsSubject;
        post.address = run.settings.address;
        post.body = interBbsBody(post.from, source, split.text);
        post.origin = run.settings.origin;
        // A serial whose MSGID a message of someone else's making holds is
        // passed over; one that a run cut short used is this post's.
        const OurMessage* before = nullptr;
        for (;;) {
            post.msgid = makeMsgid(run.settings.address, record.nextSerial);
            const auto found = run.ours.find(post.msgid);
            if (found == run.ours.end()) break;
            if (writtenBefore(found->second, post, split.text)) {
                before = &found->second;
                break;
            }
            // Another program of this system's took the MSGID (its last
            // callers, say): passed over without a word, as the echo's other
            // traffic is.
            if (found->second.form == PostForm::Other) {
                ++record.nextSerial;
                continue;
            }
            report.notes.push_back("left out " + recordSafe(found->second.where, 80) + ": it claims this system's MSGID " +
                                   post.msgid + " but was not written here");
            record.posts.push_back(NetPost{'S', arrivedStamp(found->second.stamp, run.now), post.msgid,
                                           "claims this system's address"});
            run.known.insert(post.msgid);
            ++report.leftOut;
            ++record.nextSerial;
        }
        if (before != nullptr) {
            post.stamp = before->stamp;
        } else {
            post.stamp = static_cast<Stamp>(time(nullptr));
            std::string where;
            outcome = run.settings.store->add(run.settings, post, run.scanned, where);
            if (!outcome.ok) break;   // what was sent so far is recorded
            ++report.exported;
        }
        record.posts.push_back(NetPost{'L', post.stamp, post.msgid, split.text});
        run.known.insert(post.msgid);
        ++record.nextSerial;
        record.logOffset = line.after;
    }
    run.settings.store->settle(run.settings, run.scanned);
    if (badLines > static_cast<long>(kMostLinesNamed))
        report.notes.push_back("and " + std::to_string(badLines - static_cast<long>(kMostLinesNamed)) +
                               " more log lines that are no post");
    if (outcome.ok && !log.outcome().ok) outcome = log.outcome();
    record.logMark = log.markAt(record.logOffset);
    return outcome;
}

}  // namespace Sysop::Net
