// sysop/net/import.cpp -- the import: the area read one message at a time,
// each foreign message judged by itself, the verdicts into the record.
#include <cstdio>
#include <cstdlib>

#include "sysop/lists.h"
#include "sysop/net/steps.h"

namespace Sysop::Net {

namespace {

constexpr size_t kLongestMsgid = 128;

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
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

Arrival judgeMessage(const AreaMessage& message, const ImportRules& rules) {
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
        arrival.text = recordSafe(why, 80);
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
    for (const std::string& name : rules.noadd)
        if (sameCaller(name, message.from))
            return leaveOut(std::string(DataName::kNoadd) + " names its writer " + recordSafe(message.from, 36));
    std::vector<std::string> cleaned;
    arrival.text = wallLineFrom(message.text.body, message.text.chrs, cleaned);
    if (arrival.text.empty()) return leaveOut("it holds no text");
    if (!cleaned.empty())
        arrival.notes.push_back("cleaned " + recordSafe(message.where, 80) + " from " + recordSafe(message.from, 36) +
                                ": " + joined(cleaned));
    return arrival;
}

Outcome readArea(SyncRun& run) {
    std::set<std::string> arrived;   // a message the area holds twice is one arrival
    const ImportRules rules{run.noadd, run.bars, run.now};
    Address self = run.settings.address;
    const auto each = [&](AreaMessage& message) {
        std::string id = identity(message);
        if (run.known.count(id) != 0 || arrived.count(id) != 0) return;
        Address sender;
        if (senderOf(message, sender) && sender == self) {
            if (run.ours.count(id) != 0) return;
            run.ours.emplace(id, OurMessage{message.where, message.from, claimedStamp(message),
                                            std::move(message.text.body), message.text.msgid});
            return;
        }
        if (run.work == NetWork::Export) return;
        arrived.insert(id);
        run.arrivals.push_back(judgeMessage(message, rules));
    };
    const auto skipped = [&](const std::string& why) {
        // What a message says reaches the sysop's terminal only without its
        // control bytes.
        if (++run.skippedCount <= kMostSkipsNamed) run.report.notes.push_back("not read: " + recordSafe(why, 200));
    };
    const AreaRead read = run.settings.store->scan(run.settings, each, skipped);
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
    // This system's messages that no post of the record accounts for:
    // someone else uses its address, or an export that was cut short wrote
    // it and its post is still waiting in the log (the next export takes it).
    for (const auto& [id, message] : run.ours) {
        if (run.known.count(id) != 0) continue;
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
            report.notes.push_back("left out " + where + ": " + arrival.text);
            record.posts.push_back(NetPost{'S', arrival.stamp, arrival.id, arrival.text});
            ++report.leftOut;
        } else {
            record.posts.push_back(NetPost{'F', arrival.stamp, arrival.id, arrival.text});
            ++report.imported;
        }
        run.known.insert(arrival.id);
    }
}

}  // namespace Sysop::Net
