// sysop/net/record.cpp -- VEXONET.DAT read and written, and the wall's order.
#include "sysop/net/record.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sysop/walledit.h"

namespace Sysop::Net {

Lines recordLines(const NetRecord& record) {
    Lines lines;
    char checkpoint[64];
    std::snprintf(checkpoint, sizeof checkpoint, "checkpoint\t%llu\t%08x\t%08x",
                  static_cast<unsigned long long>(record.logOffset), record.nextSerial, record.logMark);
    lines.push_back(checkpoint);
    if (!record.scan.store.empty()) {
        char scan[160];
        std::snprintf(scan, sizeof scan, "scan\t%s\t%llu\t%llu\t%llu\t%llu\t", record.scan.store.c_str(),
                      static_cast<unsigned long long>(record.scan.values[0]),
                      static_cast<unsigned long long>(record.scan.values[1]),
                      static_cast<unsigned long long>(record.scan.values[2]),
                      static_cast<unsigned long long>(record.scan.values[3]));
        lines.push_back(scan + record.scan.area);
    }
    if (record.prunedBefore != 0) lines.push_back("pruned\t" + std::to_string(record.prunedBefore));
    for (const std::string& line : record.joinWall) lines.push_back("joined\t" + line);
    for (const NetPost& post : record.posts)
        lines.push_back(std::string(1, post.kind) + "\t" + std::to_string(post.stamp) + "\t" + post.msgid + "\t" + post.text);
    return lines;
}

bool parseRecord(const Lines& lines, NetRecord& record, std::string& why) {
    NetRecord read;
    unsigned long long offset = 0;
    if (lines.empty() ||
        std::sscanf(lines[0].c_str(), "checkpoint\t%llu\t%x\t%x", &offset, &read.nextSerial, &read.logMark) != 3) {
        why = "line 1 is no checkpoint";
        return false;
    }
    read.logOffset = offset;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("joined\t", 0) == 0) {
            read.joinWall.push_back(line.substr(7));
            continue;
        }
        if (line.rfind("scan\t", 0) == 0) {
            // A mark that does not read is no mark: the area is read whole.
            char store[16] = "";
            unsigned long long values[4] = {0, 0, 0, 0};
            int used = 0;
            if (std::sscanf(line.c_str(), "scan\t%15[^\t]\t%llu\t%llu\t%llu\t%llu\t%n", store, &values[0], &values[1],
                            &values[2], &values[3], &used) == 5 && used > 0) {
                read.scan.store = store;
                for (int k = 0; k < 4; ++k) read.scan.values[k] = values[k];
                read.scan.area = line.substr(static_cast<size_t>(used));
            }
            continue;
        }
        if (line.rfind("pruned\t", 0) == 0) {
            read.prunedBefore = std::strtoll(line.c_str() + 7, nullptr, 10);
            continue;
        }
        const size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1),
                     c = b == std::string::npos ? b : line.find('\t', b + 1);
        if (a != 1 || c == std::string::npos || (line[0] != 'L' && line[0] != 'F' && line[0] != 'S' && line[0] != 'R')) {
            why = "line " + std::to_string(i + 1) + " is damaged";
            return false;
        }
        NetPost post;
        post.kind = line[0];
        post.stamp = std::strtoll(line.c_str() + 2, nullptr, 10);
        post.msgid = line.substr(b + 1, c - b - 1);
        post.text = line.substr(c + 1);
        read.posts.push_back(std::move(post));
    }
    record = std::move(read);
    return true;
}

Outcome readRecord(const std::string& directory, NetRecord& record, bool& missing) {
    ReadResult read = readTextFile(directory, kRecordFile);
    if (!read.outcome.ok) return read.outcome;
    missing = read.missing;
    if (missing) return Outcome{};
    std::string why;
    if (!parseRecord(read.lines, record, why))
        return Outcome::failure(resolveName(directory, kRecordFile) + ": " + why +
                                " (restore it from a backup; deleting it makes this system join anew and skip the "
                                "posts it has not yet sent)");
    return Outcome{};
}

Outcome saveRecord(const std::string& directory, const NetRecord& record) {
    return replaceTextFile(directory, kRecordFile, kRecordScratch, recordLines(record));
}

bool pruneRecord(NetRecord& record, Stamp now, const BarList* bars) {
    std::vector<NetPost>& posts = record.posts;
    Stamp cutoff = std::max(record.prunedBefore, now - kKeptDays * 86400);
    if (posts.size() > kKeptPosts) {
        std::vector<Stamp> stamps;
        stamps.reserve(posts.size());
        for (const NetPost& post : posts) stamps.push_back(post.stamp);
        std::nth_element(stamps.begin(), stamps.end() - static_cast<long>(kKeptPosts), stamps.end());
        cutoff = std::max(cutoff, *(stamps.end() - static_cast<long>(kKeptPosts)));
    }
    // What the wall shows stays, however old (a quiet wall keeps its lines).
    std::vector<const NetPost*> shown;
    for (const WallPlace& place : wallPlaces(record, 0, bars))
        if (place.post != nullptr) shown.push_back(place.post);
    const auto kept = [&](const NetPost& post) {
        return post.stamp >= cutoff || std::find(shown.begin(), shown.end(), &post) != shown.end();
    };
    // Nothing to forget: the record stays as it is (a quiet run writes nothing).
    if (std::all_of(posts.begin(), posts.end(), kept)) return false;
    std::vector<NetPost> keep;
    for (const NetPost& post : posts)
        if (kept(post)) keep.push_back(post);
    posts = std::move(keep);
    record.prunedBefore = cutoff;
    return true;
}

bool postSender(const NetPost& post, Address& address) {
    if (post.msgid.rfind("noid ", 0) == 0) {
        const std::string rest = post.msgid.substr(5);
        return parseAddress(rest.substr(0, rest.find(' ')), address);
    }
    return msgidAddress(post.msgid, address);
}

std::vector<WallPlace> wallPlaces(const NetRecord& record, size_t pendingCount, const BarList* bars) {
    std::vector<const NetPost*> shown;
    for (const NetPost& post : record.posts) {
        if (post.kind != 'L' && post.kind != 'F') continue;
        Address sender;
        if (bars != nullptr && post.kind == 'F' && postSender(post, sender) && bars->barring(sender) != nullptr) continue;
        shown.push_back(&post);
    }
    // Only the newest 17 can be on the wall: they are found without
    // sorting every post the record ever saw.
    const auto older = [](const NetPost* a, const NetPost* b) {
        return a->stamp != b->stamp ? a->stamp < b->stamp : a->msgid < b->msgid;
    };
    constexpr size_t kPlaces = kWallLineCount;
    const size_t keep = std::min(shown.size(), kPlaces);
    std::nth_element(shown.begin(), shown.end() - static_cast<long>(keep), shown.end(), older);
    shown.erase(shown.begin(), shown.end() - static_cast<long>(keep));
    std::sort(shown.begin(), shown.end(), older);

    std::vector<WallPlace> places(kPlaces);
    for (size_t i = 0; i < record.joinWall.size(); ++i) places.push_back(WallPlace{static_cast<int>(i), nullptr, -1});
    for (const NetPost* post : shown) places.push_back(WallPlace{-1, post, -1});
    const size_t firstPending = pendingCount > kPlaces ? pendingCount - kPlaces : 0;
    for (size_t i = firstPending; i < pendingCount; ++i) places.push_back(WallPlace{-1, nullptr, static_cast<int>(i)});
    places.erase(places.begin(), places.end() - static_cast<long>(kPlaces));
    return places;
}

Lines wallFrom(const NetRecord& record, const Lines& pending, const BarList* bars) {
    Lines wall;
    for (const WallPlace& place : wallPlaces(record, pending.size(), bars)) {
        if (place.joinLine >= 0)
            wall.push_back(record.joinWall[static_cast<size_t>(place.joinLine)]);
        else if (place.post != nullptr)
            wall.push_back(place.post->text);
        else if (place.pending >= 0)
            wall.push_back(pending[static_cast<size_t>(place.pending)]);
        else
            wall.push_back("");
    }
    return wall;
}

}  // namespace Sysop::Net
