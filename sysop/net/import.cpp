// sysop/net/import.cpp -- the import: the area read one message at a time,
// each foreign message judged by itself, the verdicts into the record.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sysop/lists.h"
#include "sysop/net/steps.h"
#include "sysop/walledit.h"

namespace Sysop::Net {

namespace {

constexpr size_t kLongestMsgid = 128;

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// The record keeps so much (pruneRecord): an area read whole for the
// first time may hold far more. Arrivals the record would forget at once
// are let go while the area is read, so that the run's memory stays that
// of the record, and the moment before which all is forgotten moves on
// with them (a duplicate of one later in the area is ignored as well).
void boundArrivals(SyncRun& run, std::set<std::string>& arrived) {
    NetRecord& record = run.record;
    std::vector<Stamp> stamps;
    stamps.reserve(record.posts.size() + run.arrivals.size());
    for (const NetPost& post : record.posts) stamps.push_back(post.stamp);
    for (const Arrival& arrival : run.arrivals) stamps.push_back(arrival.stamp);
    Stamp cutoff = std::max(record.prunedBefore, run.now - kKeptDays * 86400);
    if (stamps.size() > kKeptPosts) {
        std::nth_element(stamps.begin(), stamps.end() - static_cast<long>(kKeptPosts), stamps.end());
        cutoff = std::max(cutoff, *(stamps.end() - static_cast<long>(kKeptPosts)));
    }
    // What the wall would show stays, as pruneRecord keeps it: the newest
    // shown posts of the record and of the arrivals.
    std::vector<std::pair<Stamp, const std::string*>> shown;
    for (const NetPost& post : record.posts) {
        Address sender;
        if (post.kind != 'L' && post.kind != 'F') continue;
        if (post.kind == 'F' && postSender(post, sender) && run.bars.barring(sender) != nullptr) continue;
        shown.emplace_back(post.stamp, &post.msgid);
    }
    for (const Arrival& arrival : run.arrivals)
        if (arrival.kind == Arrival::Kind::Post) shown.emplace_back(arrival.stamp, &arrival.id);
    const size_t keep = std::min<size_t>(shown.size(), kWallLineCount);
    const auto newer = [](const std::pair<Stamp, const std::string*>& a, const std::pair<Stamp, const std::string*>& b) {
        return a.first != b.first ? a.first > b.first : *a.second > *b.second;
    };
    std::nth_element(shown.begin(), shown.begin() + static_cast<long>(keep), shown.end(), newer);
    std::set<std::string> onWall;
    for (size_t i = 0; i < keep; ++i) onWall.insert(*shown[i].second);
    // Those kept move down in place: a second list of them would double
    // what the bound is there to hold down.
    const size_t before = run.arrivals.size();
    size_t kept = 0;
    for (Arrival& arrival : run.arrivals) {
        if (arrival.stamp >= cutoff || onWall.count(arrival.id) != 0) {
            if (&run.arrivals[kept] != &arrival) run.arrivals[kept] = std::move(arrival);
            ++kept;
        } else {
            arrived.erase(arrival.id);
        }
    }
    if (kept == before) return;
    run.forgotten += static_cast<long>(before - kept);
    run.arrivals.erase(run.arrivals.begin() + static_cast<long>(kept), run.arrivals.end());
    record.prunedBefore = cutoff;
}

}  // namespace

bool senderOf(const AreaMessage& message, Address& address) {
    if (msgidAddress(message.text.msgid, address)) return true;
    if (message.text.hasOrigin) {
        address = message.text.origin;
        return true;
    }
    if (message.originAddress) {
        address = message.sender;
        return true;
    }
    return false;
}

std::string identity(const AreaMessage& message) {
    if (!message.text.msgid.empty()) return recordSafe(message.text.msgid, kLongestMsgid);
    std::string all = message.from + '\n' + std::to_string(claimedStamp(message));
    for (const std::string& line : message.text.body) all += '\n' + line;
    Address sender;
    const std::string from = senderOf(message, sender) ? formatAddress(sender) : "?";
    char text[64];
    std::snprintf(text, sizeof text, "noid %s %08x", from.c_str(), jamCrc32(all));
    return text;
}

std::string lineIdentity(const std::string& id, size_t k) {
    if (k == 0) return id;
    char place[32];
    std::snprintf(place, sizeof place, " +%04zu", k + 1);
    return id + place;
}

Arrival judgeMessage(const AreaMessage& message, PostForm form, const ImportRules& rules) {
    Arrival arrival;
    arrival.id = identity(message);
    arrival.where = message.where;
    arrival.stamp = arrivedStamp(claimedStamp(message), rules.now);
    if (arrival.stamp != claimedStamp(message))
        arrival.notes.push_back(recordSafe(message.where, 80) + " is dated " +
                                std::to_string(claimedStamp(message) - rules.now) +
                                " s ahead of this system's clock: placed at its arrival");
    const auto leaveOut = [&arrival](std::string why) {
        arrival.kind = Arrival::Kind::LeftOut;
        arrival.why = recordSafe(why, 80);
        arrival.lines.clear();
        return arrival;
    };
    // Either address the message names may be the barred one.
    Address address;
    if (msgidAddress(message.text.msgid, address) && rules.bars.barring(address) != nullptr)
        return leaveOut(std::string(DataName::kNetBars) + " bars " + *rules.bars.barring(address));
    if (message.text.hasOrigin && rules.bars.barring(message.text.origin) != nullptr)
        return leaveOut(std::string(DataName::kNetBars) + " bars " + *rules.bars.barring(message.text.origin));
    if (message.originAddress && rules.bars.barring(message.sender) != nullptr)
        return leaveOut(std::string(DataName::kNetBars) + " bars " + *rules.bars.barring(message.sender));
    // The writer is the one the post names (a one-liner's Author).
    WallPost post = readPost(form, message.from, message.text);
    for (const std::string& name : rules.noadd)
        if (sameCaller(name, post.writer))
            return leaveOut(std::string(DataName::kNoadd) + " names its writer " + recordSafe(post.writer, 36));
    if (post.lines.empty()) return leaveOut("it holds no text");
    if (!post.notes.empty())
        arrival.notes.push_back("cleaned " + recordSafe(message.where, 80) + " from " + recordSafe(post.writer, 36) +
                                ": " + joined(post.notes));
    arrival.lines = std::move(post.lines);
    return arrival;
}

Outcome readArea(SyncRun& run) {
    std::set<std::string> arrived;   // a message the area holds twice is one arrival
    const ImportRules rules{run.noadd, run.bars, run.now};
    Address self = run.settings.address;
    const auto each = [&](AreaMessage& message) {
        // Older than what the record remembers: seen before, or as good as.
        if (arrivedStamp(claimedStamp(message), run.now) < run.record.prunedBefore) return;
        // The echo may carry other packages' data and people's messages:
        // only posts are read as posts.
        const PostForm form = classifyPost(message.to, message.subject, message.text);
        std::string id = identity(message);
        if (run.known.count(id) != 0 || arrived.count(id) != 0) return;
        Address sender;
        if (senderOf(message, sender) && sender == self) {
            // Kept also when it is no post: this system's other programs
            // take MSGIDs that the export must pass over.
            if (run.ours.count(id) != 0) return;
            Lines lines;
            if (form == PostForm::Ours || form == PostForm::Previous) lines = readPost(form, message.from, message.text).lines;
            run.ours.emplace(id, OurMessage{message.where, message.from, claimedStamp(message), form, std::move(lines),
                                            message.text.msgid});
            return;
        }
        if (run.work == NetWork::Export || form == PostForm::Other) return;
        arrived.insert(id);
        run.arrivals.push_back(judgeMessage(message, form, rules));
        if (run.arrivals.size() >= 2 * kKeptPosts) boundArrivals(run, arrived);
    };
    const auto skipped = [&](const std::string& why) {
        // What a message says reaches the sysop's terminal only without its
        // control bytes.
        if (++run.skippedCount <= kMostSkipsNamed) run.report.notes.push_back("not read: " + recordSafe(why, 200));
    };
    // The arrivals never pass the bound: their room is taken once (and
    // holds memory only as they fill it), not doubled and copied as they come.
    if (run.work != NetWork::Export) run.arrivals.reserve(2 * kKeptPosts);
    // From where the last import's reading ended: a quiet area costs nothing.
    run.scanned = run.record.scan;
    const AreaRead read = run.settings.store->scan(run.settings, run.scanned, each, skipped);
    if (run.forgotten > 0)
        run.report.notes.push_back(std::to_string(run.forgotten) + " messages older than what " + kRecordFile +
                                   " keeps (the newest " + std::to_string(kKeptPosts) + " of the last " +
                                   std::to_string(kKeptDays) + " days) were read and let go");
    if (run.skippedCount > kMostSkipsNamed)
        run.report.notes.push_back("and " + std::to_string(run.skippedCount - kMostSkipsNamed) +
                                   " more messages not read");
    if (read.missing)
        run.report.notes.push_back("there is no area " + run.settings.area +
                                   " yet: it is made when the first post is sent or arrives");
    return read.outcome;
}

void importStep(SyncRun& run) {
    NetRecord& record = run.record;
    NetReport& report = run.report;
    // What was read is judged here and recorded with it: the next run reads on from there.
    record.scan = run.scanned;
    // This system's messages that no post of the record accounts for:
    // someone else uses its address, or an export that was cut short wrote
    // it and its post is still waiting in the log (the next export takes it).
    for (const auto& [id, message] : run.ours) {
        if (run.known.count(id) != 0 || message.form == PostForm::Other) continue;
        const size_t space = message.msgid.find(' ');
        Address address;
        const bool serialUsed = !msgidAddress(message.msgid, address) || space == std::string::npos ||
                                std::strtoul(message.msgid.c_str() + space + 1, nullptr, 16) < record.nextSerial;
        if (run.work != NetWork::Sync && !serialUsed) continue;
        report.notes.push_back("left out " + recordSafe(message.where, 80) + ": it claims to come from this system (" +
                               formatAddress(run.settings.address) + ") but was not written here");
        record.posts.push_back(NetPost{'S', arrivedStamp(message.stamp, run.now), id, "claims this system's address"});
        ++report.leftOut;
        run.known.insert(id);
    }
    for (const Arrival& arrival : run.arrivals) {
        const std::string where = recordSafe(arrival.where, 80);
        for (const std::string& note : arrival.notes) report.notes.push_back(note);
        if (arrival.kind == Arrival::Kind::LeftOut) {
            report.notes.push_back("left out " + where + ": " + arrival.why);
            record.posts.push_back(NetPost{'S', arrival.stamp, arrival.id, arrival.why});
            ++report.leftOut;
        } else {
            // A post of several lines keeps them together and in order.
            for (size_t k = 0; k < arrival.lines.size(); ++k)
                record.posts.push_back(NetPost{'F', arrival.stamp, lineIdentity(arrival.id, k), arrival.lines[k]});
            ++report.imported;
        }
        run.known.insert(arrival.id);
    }
}

}  // namespace Sysop::Net
