// sysop/writers.cpp -- decoding the statistics file and rebuilding it from
// the posting log.
#include "sysop/writers.h"

#include <algorithm>
#include <map>
#include <set>

#include "control/access.h"
#include "control/caller.h"
#include "stats/countcode.h"
#include "stats/topten.h"
#include "sysop/render.h"

namespace Sysop {

namespace {

constexpr size_t kLongestText = 42;

std::string foldCase(const std::string& text) {
    std::string folded = text;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return folded;
}

// Where the name may end: every ": " after which 1 to 42 characters follow.
std::vector<size_t> candidateSplits(const std::string& line) {
    std::vector<size_t> splits;
    for (size_t at = line.find(": "); at != std::string::npos; at = line.find(": ", at + 1)) {
        const size_t textLength = line.size() - at - 2;
        if (textLength >= 1 && textLength <= kLongestText) splits.push_back(at);
    }
    return splits;
}

}  // namespace

Writer decodeWriterLine(const std::string& line, int place) {
    Writer writer;
    writer.place = place;
    if (line.size() >= 2)
        writer.count = decodeCount(static_cast<uint8_t>(line[0]), static_cast<uint8_t>(line[1]));
    if (line.size() > 2) writer.name = line.substr(2);
    return writer;
}

std::string encodeWriterLine(const std::string& name, int count) {
    const int kept = std::clamp(count, 1, kHighestCount);
    const CountChars code = encodeCount(static_cast<int16_t>(kept));
    std::string line;
    line.push_back(static_cast<char>(code.first));
    line.push_back(static_cast<char>(code.second));
    return line + name;
}

WritersRead readWriters(const std::string& directory) {
    WritersRead result;
    ReadResult file = readTextFile(directory, kStatsFile);
    result.outcome = file.outcome;
    result.missing = file.missing;
    for (size_t i = 0; i < file.lines.size(); ++i)
        result.writers.push_back(decodeWriterLine(file.lines[i], static_cast<int>(i + 1)));
    return result;
}

void sortWriters(std::vector<Writer>& writers, WriterOrder order) {
    switch (order) {
        case WriterOrder::Count:
            std::stable_sort(writers.begin(), writers.end(),
                             [](const Writer& a, const Writer& b) { return a.count > b.count; });
            break;
        case WriterOrder::Name:
            std::stable_sort(writers.begin(), writers.end(), [](const Writer& a, const Writer& b) {
                const std::string fa = foldCase(a.name), fb = foldCase(b.name);
                return fa != fb ? fa < fb : a.name < b.name;
            });
            break;
        case WriterOrder::File:
            std::stable_sort(writers.begin(), writers.end(),
                             [](const Writer& a, const Writer& b) { return a.place < b.place; });
            break;
    }
}

TopTenPlaces doorTopTen(const std::string& directory, const std::vector<Writer>& writers) {
    TopTenPlaces places;
    places.outcome = useDoorDirectory(directory, "");
    if (!places.outcome.ok) return places;
    readAccessLists();
    TopTenRanking ranking{};
    rankTopTen(ranking);
    for (const Writer& writer : writers) {
        int rank = 0;
        for (uint8_t i = 0; i < ranking.placedCount; ++i)
            if (ranking.lineNumbers[i] == static_cast<uint32_t>(writer.place)) rank = i + 1;
        places.ranks.push_back(rank);
        places.hidden.push_back(isHiddenName(reinterpret_cast<const uint8_t*>(writer.name.data()), writer.name.size()));
    }
    return places;
}

LogSplit splitLogLine(const std::string& line, const std::vector<std::string>& knownNames) {
    LogSplit split;
    const std::vector<size_t> splits = candidateSplits(line);
    if (splits.empty()) return split;
    split.valid = true;
    size_t chosen = splits.front();
    if (splits.size() > 1) {
        bool decided = false;
        // Longest known name first: the later the split, the longer the name.
        for (auto at = splits.rbegin(); at != splits.rend() && !decided; ++at) {
            const std::string name = line.substr(0, *at);
            if (std::find(knownNames.begin(), knownNames.end(), name) != knownNames.end()) {
                chosen = *at;
                decided = true;
            }
        }
        split.guessed = !decided;
    }
    split.name = line.substr(0, chosen);
    split.text = line.substr(chosen + 2);
    return split;
}

Rebuild rebuildFromLog(const Lines& log, const std::vector<Writer>& current) {
    Rebuild rebuild;
    // Names known without the log's help, then those of lines that split one way only.
    std::vector<std::string> known;
    for (const Writer& writer : current) known.push_back(writer.name);
    for (const std::string& line : log)
        if (candidateSplits(line).size() == 1) known.push_back(splitLogLine(line, {}).name);

    std::map<std::string, size_t> index;   // name -> place in rebuild.writers
    for (size_t i = 0; i < log.size(); ++i) {
        const LogSplit split = splitLogLine(log[i], known);
        const int lineNumber = static_cast<int>(i + 1);
        if (!split.valid) {
            rebuild.invalidLines.push_back(lineNumber);
            continue;
        }
        if (split.guessed) rebuild.guessedLines.push_back(lineNumber);
        auto found = index.find(split.name);
        if (found == index.end()) {
            index.emplace(split.name, rebuild.writers.size());
            Writer writer;
            writer.name = split.name;
            writer.count = 1;
            writer.place = static_cast<int>(rebuild.writers.size() + 1);
            rebuild.writers.push_back(writer);
        } else if (rebuild.writers[found->second].count < kHighestCount) {
            ++rebuild.writers[found->second].count;
        }
    }

    std::set<std::string> seen;
    for (const Writer& old : current) {
        if (!seen.insert(old.name).second) continue;
        auto found = index.find(old.name);
        if (found == index.end()) {
            rebuild.dropped.push_back(old);
        } else if (rebuild.writers[found->second].count != old.count) {
            rebuild.changed.push_back(old);
        }
    }
    return rebuild;
}

Rebuild rebuildStatistics(const std::string& directory, bool dryRun, int lockWaitMs) {
    DataLock lock(directory);
    Rebuild failed;
    failed.outcome = lock.lock(lockWaitMs);
    if (!failed.outcome.ok) return failed;

    ReadResult log = readTextFile(directory, kLogFile);
    if (!log.outcome.ok) {
        failed.outcome = log.outcome;
        return failed;
    }
    if (log.missing) {
        failed.outcome = Outcome::failure("there is no posting log " + resolveName(directory, kLogFile) +
                                          " to rebuild from; the statistics are unchanged");
        failed.logMissing = true;
        return failed;
    }
    WritersRead current = readWriters(directory);
    if (!current.outcome.ok) {
        failed.outcome = current.outcome;
        return failed;
    }
    Rebuild rebuild = rebuildFromLog(log.lines, current.writers);
    if (dryRun) return rebuild;
    if (rebuild.writers.empty()) {
        rebuild.outcome = Outcome::failure("the posting log holds no post, so the rebuilt statistics would be empty; "
                                           "the statistics are unchanged");
        return rebuild;
    }
    Lines lines;
    for (const Writer& writer : rebuild.writers) lines.push_back(encodeWriterLine(writer.name, writer.count));
    rebuild.outcome = replaceTextFile(directory, kStatsFile, kStatsScratch, lines);
    return rebuild;
}

}  // namespace Sysop
