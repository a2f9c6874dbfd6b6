// sysop/net/remove.cpp -- network posts taken off this wall for good.
#include "sysop/net/steps.h"
#include "sysop/walledit.h"

namespace Sysop::Net {

NetRemoval removeNetPosts(const std::string& directory, int place, const std::string& text, int lockWaitMs) {
    NetRemoval removal;
    RunLock runLock;
    removal.outcome = runLock.take(directory);
    if (!removal.outcome.ok) return removal;
    NetRecord record;
    bool missing = false;
    removal.outcome = readRecord(directory, record, missing);
    if (!removal.outcome.ok) return removal;
    if (missing) {
        removal.outcome = Outcome::failure("this door directory has not joined a wall network (no " +
                                           std::string(kRecordFile) + "): use remove instead");
        return removal;
    }
    const BarList bars = readBarList(directory);
    Lines pending;
    std::vector<WallPlace> chosen;
    {
        // What stands in each wall place (a line of the join, a post, or a
        // post not yet sent), seen under the nodes' lock as the door shows it.
        DataLock lock(directory);
        removal.outcome = lock.lock(lockWaitMs);
        if (!removal.outcome.ok) return removal;
        removal.outcome = pendingPosts(directory, record, pending);
        if (!removal.outcome.ok) return removal;
    }
    const std::vector<WallPlace> places = wallPlaces(record, pending.size(), &bars);
    if (place != 0) {
        if (place < 1 || place > kWallLineCount) {
            removal.outcome = Outcome::failure("a wall line is numbered 1 (the oldest) to 17 (the newest)");
            return removal;
        }
        const WallPlace& at = places[static_cast<size_t>(place - 1)];
        if (at.pending >= 0) {
            removal.outcome = Outcome::failure("line " + std::to_string(place) +
                                               " is a post of this BBS not yet sent: run net sync first, then remove it");
            return removal;
        }
        const bool emptyJoinLine = at.joinLine >= 0 && record.joinWall[static_cast<size_t>(at.joinLine)].empty();
        if ((at.joinLine < 0 && at.post == nullptr) || emptyJoinLine) {
            removal.outcome = Outcome::failure("line " + std::to_string(place) + " is an empty slot");
            return removal;
        }
        chosen.push_back(at);
    } else {
        for (size_t i = 0; i < record.joinWall.size(); ++i)
            if (record.joinWall[i] == text && !text.empty()) chosen.push_back(WallPlace{static_cast<int>(i), nullptr, -1});
        for (const NetPost& post : record.posts)
            if ((post.kind == 'L' || post.kind == 'F') && post.text == text) chosen.push_back(WallPlace{-1, &post, -1});
        if (chosen.empty()) {
            removal.outcome = Outcome::failure("no network post reads \"" + text + "\"");
            return removal;
        }
    }
    for (const WallPlace& p : chosen) {
        if (p.joinLine >= 0) {
            removal.removed.push_back(record.joinWall[static_cast<size_t>(p.joinLine)]);
            record.joinWall[static_cast<size_t>(p.joinLine)].clear();
            continue;
        }
        NetPost& post = record.posts[static_cast<size_t>(p.post - record.posts.data())];
        removal.removed.push_back(post.text);
        post.kind = 'R';
    }
    removal.outcome = saveRecord(directory, record);
    if (!removal.outcome.ok) return removal;
    bool changed = false;
    removal.outcome = rebuildStep(directory, record, bars, lockWaitMs, changed);
    return removal;
}

}  // namespace Sysop::Net
