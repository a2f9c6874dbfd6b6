// sysop/writers.cpp -- decoding the statistics file and rebuilding it from
// the posting log.
#include "sysop/writers.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "control/access.h"
#include "control/caller.h"
#include "control/sharedfile.h"
#include "stats/countcode.h"
#include "sysop/linestream.h"
#include "stats/topten.h"
#include "stats/writername.h"
#include "sysop/render.h"

namespace Sysop {

namespace {

constexpr size_t kLongestText = 42;

// As the door folds a name's letters (lowerCaseByte), of any length.
std::string foldCase(const std::string& text) {
    std::string folded = text;
    for (char& c : folded) c = static_cast<char>(lowerCaseByte(static_cast<uint8_t>(c)));
    return folded;
}

// Where a log line may split into writer and text: each ": " with 1 to 42
// characters after it. Only the line's last 44 bytes can hold one.
struct Splits {
    size_t at[kLongestText];   // positions of the ": ", earliest first
    size_t count = 0;
};

void findSplits(std::string_view line, Splits& splits) {
    splits.count = 0;
    if (line.size() < 3) return;
    size_t from = line.size() > kLongestText + 2 ? line.size() - kLongestText - 2 : 0;
    for (size_t at = from; at + 2 < line.size(); ++at)
        if (line[at] == ':' && line[at + 1] == ' ') splits.at[splits.count++] = at;
}

}  // namespace

namespace {

// `into` keeps its room: the log's tally takes a name from every line.
void assignWriterName(std::string& into, std::string_view name) {
    WriterName writer;
    writer.assign(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    into.assign(reinterpret_cast<const char*>(writer.bytes), writer.length);
}

}  // namespace

std::string writerNameOf(std::string_view name) {
    std::string writer;
    assignWriterName(writer, name);
    return writer;
}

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
    CutLines file = readCutLines(directory, kStatsFile);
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
    Splits splits;
    findSplits(line, splits);
    if (splits.count == 0) return split;
    split.valid = true;
    size_t chosen = splits.at[0];
    if (splits.count > 1) {
        bool decided = false;
        // Longest known name first: the later the split, the longer the name.
        for (size_t i = splits.count; i-- > 0 && !decided;) {
            if (std::find(knownNames.begin(), knownNames.end(), line.substr(0, splits.at[i])) != knownNames.end()) {
                chosen = splits.at[i];
                decided = true;
            }
        }
        split.guessed = !decided;
    }
    split.name = line.substr(0, chosen);
    split.text = line.substr(chosen + 2);
    return split;
}

namespace {

// Counts the posts of a log, line by line.
class LogTally {
public:
    explicit LogTally(const std::vector<Writer>& current) {
        for (const Writer& writer : current) known_.insert(writerNameOf(writer.name));
    }

    // First pass: lines that split one way, or only in places that give one
    // writer (past what the door keeps of a name), are counted at once, and
    // their writers are known names from then on.
    void first(std::string_view line, size_t fullLength, long lineNumber) {
        if (fullLength > kLongestLogLine) return invalid(lineNumber);
        findSplits(line, splits_);
        if (splits_.count == 0) return invalid(lineNumber);
        assignWriterName(key_, line.substr(0, splits_.at[0]));
        if (splits_.count > 1 && writerNameOf(line.substr(0, splits_.at[splits_.count - 1])) != key_) {
            ambiguous_ = true;
            return;
        }
        known_.insert(key_);
        add(key_, lineNumber);
    }

    // Lines that split more than one way wait for every known name.
    bool needsSecondPass() const { return ambiguous_; }

    void second(std::string_view line, size_t fullLength, long lineNumber) {
        if (fullLength > kLongestLogLine) return;
        findSplits(line, splits_);
        if (splits_.count < 2) return;
        assignWriterName(key_, line.substr(0, splits_.at[0]));
        if (writerNameOf(line.substr(0, splits_.at[splits_.count - 1])) == key_) return;   // counted in the first pass
        // Longest known name first: the later the split, the longer the name.
        size_t chosen = splits_.at[0];
        bool decided = false;
        for (size_t i = splits_.count; i-- > 0 && !decided;) {
            assignWriterName(key_, line.substr(0, splits_.at[i]));
            if (known_.count(key_) != 0) {
                chosen = splits_.at[i];
                decided = true;
            }
        }
        assignWriterName(key_, line.substr(0, chosen));
        if (!decided) {
            if (rebuild_.guessedLines.size() < kMostLinesNamed) {
                rebuild_.guessedLines.push_back(lineNumber);
                rebuild_.guessedNames.push_back(key_);
            }
            ++rebuild_.guessedCount;
        }
        add(key_, lineNumber);
    }

    Rebuild finish(const std::vector<Writer>& current) {
        // Writers in the order of their first post.
        std::vector<size_t> order(tallies_.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return tallies_[a].firstLine < tallies_[b].firstLine; });
        std::unordered_map<std::string, size_t> place;   // name -> place in rebuild_.writers
        for (size_t i : order) {
            Writer writer;
            writer.name = tallies_[i].name;
            writer.count = static_cast<int>(std::min<long>(tallies_[i].posts, kHighestCount));
            writer.place = static_cast<int>(rebuild_.writers.size() + 1);
            place.emplace(writer.name, rebuild_.writers.size());
            rebuild_.writers.push_back(std::move(writer));
        }
        std::unordered_set<std::string> seen;
        for (const Writer& old : current) {
            const std::string name = writerNameOf(old.name);
            if (!seen.insert(name).second) continue;
            auto found = place.find(name);
            if (found == place.end()) {
                rebuild_.dropped.push_back(old);
            } else if (rebuild_.writers[found->second].count != old.count) {
                rebuild_.changed.push_back(old);
            }
        }
        std::sort(rebuild_.guessedLines.begin(), rebuild_.guessedLines.end());
        return std::move(rebuild_);
    }

private:
    struct Tally {
        std::string name;
        long posts = 0;
        long firstLine = 0;   // the line of the writer's first post
    };

    void invalid(long lineNumber) {
        if (rebuild_.invalidLines.size() < kMostLinesNamed) rebuild_.invalidLines.push_back(lineNumber);
        ++rebuild_.invalidCount;
    }

    void add(const std::string& name, long lineNumber) {
        auto [found, fresh] = index_.try_emplace(name, tallies_.size());
        if (fresh) tallies_.push_back(Tally{name, 0, lineNumber});
        Tally& tally = tallies_[found->second];
        ++tally.posts;
        if (lineNumber < tally.firstLine) tally.firstLine = lineNumber;
    }

    Rebuild rebuild_;
    std::unordered_set<std::string> known_;            // names of the statistics and of lines that split one way
    std::unordered_map<std::string, size_t> index_;    // name -> its tally
    std::vector<Tally> tallies_;
    bool ambiguous_ = false;                           // a line splits more than one way
    Splits splits_;                                    // the splits of the line at hand
    std::string key_;                                  // a name looked up, its room kept from line to line
};

}  // namespace

Rebuild rebuildFromLog(LineStream& log, const std::vector<Writer>& current) {
    LogTally tally(current);
    std::string_view line;
    size_t fullLength = 0;
    while (log.next(line, fullLength)) tally.first(line, fullLength, log.lineNumber());
    if (log.outcome().ok && tally.needsSecondPass() && log.rewind()) {
        while (log.next(line, fullLength)) tally.second(line, fullLength, log.lineNumber());
    }
    Rebuild rebuild = tally.finish(current);
    rebuild.outcome = log.outcome();
    return rebuild;
}

Rebuild rebuildFromLog(const Lines& log, const std::vector<Writer>& current) {
    LogTally tally(current);
    for (size_t i = 0; i < log.size(); ++i) tally.first(log[i], log[i].size(), static_cast<long>(i + 1));
    if (tally.needsSecondPass())
        for (size_t i = 0; i < log.size(); ++i) tally.second(log[i], log[i].size(), static_cast<long>(i + 1));
    return tally.finish(current);
}

Rebuild rebuildStatistics(const std::string& directory, bool dryRun, int lockWaitMs) {
    DataLock lock(directory);
    Rebuild failed;
    failed.outcome = lock.lock(lockWaitMs);
    if (!failed.outcome.ok) return failed;

    LineStream log(directory, kLogFile, kLongestLogLine);
    if (!log.outcome().ok) {
        failed.outcome = log.outcome();
        return failed;
    }
    if (log.missing()) {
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
    Rebuild rebuild = rebuildFromLog(log, current.writers);
    if (!rebuild.outcome.ok || dryRun) return rebuild;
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
