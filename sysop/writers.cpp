// sysop/writers.cpp -- decoding the statistics file and rebuilding it from
// the posting log.
#include "sysop/writers.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

int StatisticsLines::count(size_t index) const {
    int16_t count;
    std::memcpy(&count, arena_.at(lines_[index]), sizeof count);
    return count;
}

std::string_view StatisticsLines::name(size_t index) const {
    const uint8_t* record = arena_.at(lines_[index]);
    return std::string_view(reinterpret_cast<const char*>(record + 3), record[2]);
}

bool StatisticsLines::add(std::string_view line) {
    const std::string_view named = line.size() > 2 ? line.substr(2, 255) : std::string_view();
    const uint32_t address = arena_.add(3 + named.size());
    if (address == Arena::kFull) return false;
    uint8_t* record = arena_.at(address);
    const int16_t count =
        line.size() >= 2 ? decodeCount(static_cast<uint8_t>(line[0]), static_cast<uint8_t>(line[1])) : int16_t{0};
    std::memcpy(record, &count, sizeof count);
    record[2] = static_cast<uint8_t>(named.size());
    if (!named.empty()) std::memcpy(record + 3, named.data(), named.size());
    lines_.push_back(address);
    return true;
}

StatisticsRead readStatistics(const std::string& directory) {
    StatisticsRead result;
    LineStream stream(directory, kStatsFile, kDoorTextCut);
    std::string_view line;
    size_t fullLength = 0;
    while (stream.next(line, fullLength)) {
        if (!result.lines.add(line)) {
            result.outcome = Outcome::failure(stream.path() + " holds more names than the tool can hold (4 GiB)");
            return result;
        }
    }
    result.outcome = stream.outcome();
    result.missing = stream.missing();
    return result;
}

std::vector<uint32_t> writersInOrder(const StatisticsLines& lines, WriterOrder order) {
    std::vector<uint32_t> indices(lines.size());
    switch (order) {
        case WriterOrder::File:
            for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint32_t>(i);
            break;
        case WriterOrder::Count: {
            // Highest first, equal counts in file order: a counting sort over
            // every count two characters can decode to.
            std::vector<uint32_t> starts(65537, 0);
            for (size_t i = 0; i < lines.size(); ++i) ++starts[static_cast<size_t>(INT16_MAX - lines.count(i)) + 1];
            for (size_t c = 1; c < starts.size(); ++c) starts[c] += starts[c - 1];
            for (size_t i = 0; i < lines.size(); ++i)
                indices[starts[static_cast<size_t>(INT16_MAX - lines.count(i))]++] = static_cast<uint32_t>(i);
            break;
        }
        case WriterOrder::Name:
            for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint32_t>(i);
            std::sort(indices.begin(), indices.end(), [&](uint32_t a, uint32_t b) {
                const std::string_view x = lines.name(a), y = lines.name(b);
                const size_t common = std::min(x.size(), y.size());
                for (size_t k = 0; k < common; ++k) {
                    const uint8_t fx = lowerCaseByte(static_cast<uint8_t>(x[k])), fy = lowerCaseByte(static_cast<uint8_t>(y[k]));
                    if (fx != fy) return fx < fy;
                }
                if (x.size() != y.size()) return x.size() < y.size();
                const int exact = x.compare(y);
                if (exact != 0) return exact < 0;
                // The same name twice: as the count order has them.
                return lines.count(a) != lines.count(b) ? lines.count(a) > lines.count(b) : a < b;
            });
            break;
    }
    return indices;
}

TopTenPlaces doorTopTen(const std::string& directory) {
    TopTenPlaces places;
    places.outcome = useDoorDirectory(directory, "");
    if (!places.outcome.ok) return places;
    readAccessLists();
    TopTenRanking ranking{};
    rankTopTen(ranking);
    places.placed = ranking.placedCount;
    for (int i = 0; i < places.placed; ++i) places.lines[i] = ranking.lineNumbers[i];
    return places;
}

bool hiddenByDoor(std::string_view name) {
    return isHiddenName(reinterpret_cast<const uint8_t*>(name.data()), name.size());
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

// ------------------------------------------------------------- the rebuild

namespace {

// Lookups gathered before they are resolved: a batch of names (some 37 KB)
// still lies in the first-level cache while its buckets and records come.
constexpr size_t kBatch = 128;

// A name waiting for its lookup.
struct Pending {
    uint64_t hash;
    long number;          // its line
    uint16_t length;      // bytes held in `bytes`
    WriterTable::Probe probe;   // the writers it may well be, their records asked for ahead
    uint8_t bytes[256];   // the statistics line (count characters and name), or the log's name
};

// The name of a statistics line as the door keeps it (a line holds 255 at most).
inline std::string_view statisticsName(std::string_view line) {
    return line.size() > 2 ? line.substr(2, WriterTable::kLongestName) : std::string_view();
}

}  // namespace

struct LogTally::State {
    WriterTable table;
    Rebuild rebuild;
    bool inOrder = true;           // the writers are wanted in order of first post
    size_t posted = 0;             // writers with a post
    bool ambiguous = false;        // a line splits more than one way
    Splits splits;                 // the splits of the line at hand
    std::function<void(const StatisticsLineSeen&)> seen;   // the check's look at each statistics line
    enum class Phase { Statistics, FirstPass, SecondPass } phase = Phase::Statistics;
    Pending batch[kBatch];
    size_t held = 0;   // names waiting in `batch`

    // A name's bucket is asked for as it comes; the lookups wait until a
    // batch of them is together. Then every bucket is read and the record
    // it leads to asked for, and only then is each lookup resolved, in the
    // order the names came: the memory fetches a batch's records at once,
    // instead of one line's work waiting for each.
    void push(const uint8_t* bytes, size_t length, long number, uint64_t hash) {
        if (held == kBatch) drain();
        Pending& pending = batch[held++];
        pending.hash = hash;
        pending.number = number;
        pending.length = static_cast<uint16_t>(length);
        if (length > 0) std::memcpy(pending.bytes, bytes, length);
        table.prefetch(hash);
    }
    void drain() {
        bool further = false;
        for (size_t i = 0; i < held; ++i) {
            table.startProbe(batch[i].hash, batch[i].probe);
            further |= batch[i].probe.further;
        }
        if (further)
            for (size_t i = 0; i < held; ++i) table.continueProbe(batch[i].hash, batch[i].probe);
        for (size_t i = 0; i < held; ++i) {
            const Pending& pending = batch[i];
            if (phase == Phase::Statistics) {
                resolveStatistics(pending);
            } else {
                addPost(pending.bytes, pending.length, pending.hash, pending.number, &pending.probe);
            }
        }
        held = 0;
    }

    uint32_t lookup(const uint8_t* name, size_t length, uint64_t hash, bool& fresh, uint32_t* twin = nullptr) {
        const uint32_t writer = table.findOrAdd(name, length, hash, fresh, twin);
        if (writer == WriterTable::kNone && full().ok) full() = Outcome::failure("more writers than the tool can hold (4 GiB of names)");
        return writer;
    }
    Outcome& full() { return rebuild.outcome; }

    void resolveStatistics(const Pending& pending) {
        const std::string_view line(reinterpret_cast<const char*>(pending.bytes), pending.length);
        const std::string_view name = statisticsName(line);
        bool fresh = false;
        uint32_t twin = WriterTable::kNone;
        const uint32_t writer = lookup(reinterpret_cast<const uint8_t*>(name.data()), name.size(), pending.hash, fresh,
                                       seen ? &twin : nullptr);
        if (writer == WriterTable::kNone) return;
        StatisticsLineSeen told;
        told.number = pending.number;
        told.line = line;
        // A line too short to hold a count takes part in no comparison of names.
        const bool named = line.size() >= 2;
        if (fresh) {
            table.set(writer, static_cast<WriterTable::Flag>(WriterTable::kInStatistics | WriterTable::kKnown));
            table.setOldCount(writer, named ? decodeCount(pending.bytes[0], pending.bytes[1]) : int16_t{0});
            table.setLine(writer, named ? static_cast<uint32_t>(pending.number) : 0);
            if (seen && twin != WriterTable::kNone) told.caseTwinOf = table.line(twin);
        } else if (named) {
            if (table.line(writer) != 0) {
                told.repeatOf = table.line(writer);
            } else {
                table.setLine(writer, static_cast<uint32_t>(pending.number));
                if (seen && twin != WriterTable::kNone) told.caseTwinOf = table.line(twin);
            }
        }
        if (seen) seen(told);
    }

    void addPost(const uint8_t* name, size_t length, uint64_t hash, long lineNumber,
                 const WriterTable::Probe* probe = nullptr) {
        bool fresh = false;
        // Most lines are by a writer met before, whose record is at hand by
        // now: the buckets need not be read again.
        uint32_t writer = WriterTable::kNone;
        for (unsigned i = 0; probe != nullptr && i < probe->count && writer == WriterTable::kNone; ++i)
            if (table.isNamed(probe->writers[i], name, length)) writer = probe->writers[i];
        if (writer == WriterTable::kNone) writer = lookup(name, length, hash, fresh);
        if (writer == WriterTable::kNone) return;
        if (table.posts(writer) == 0) {
            table.setLine(writer, static_cast<uint32_t>(lineNumber));
            ++posted;
        } else if (lineNumber < static_cast<long>(table.line(writer))) {
            table.setLine(writer, static_cast<uint32_t>(lineNumber));   // the second pass met an earlier post
        }
        if (phase == Phase::FirstPass) table.set(writer, WriterTable::kKnown);
        table.addPost(writer);
    }

    void invalid(long lineNumber) {
        if (rebuild.invalidLines.size() < kMostLinesNamed) rebuild.invalidLines.push_back(lineNumber);
        ++rebuild.invalidCount;
    }
};

LogTally::LogTally(bool inOrder) : state_(new State) { state_->inOrder = inOrder; }
LogTally::~LogTally() = default;

void LogTally::statisticsLine(std::string_view line, long number) {
    const std::string_view name = statisticsName(line);
    state_->push(reinterpret_cast<const uint8_t*>(line.data()), std::min<size_t>(line.size(), 255), number,
                 foldedHash(name));
}

void LogTally::statisticsWriter(std::string_view name, int count) {
    const std::string_view kept = name.substr(0, WriterTable::kLongestName);
    bool fresh = false;
    State& state = *state_;
    state.drain();
    const uint32_t writer =
        state.lookup(reinterpret_cast<const uint8_t*>(kept.data()), kept.size(), foldedHash(kept), fresh);
    if (writer == WriterTable::kNone || !fresh) return;
    state.table.set(writer, static_cast<WriterTable::Flag>(WriterTable::kInStatistics | WriterTable::kKnown));
    state.table.setOldCount(writer, static_cast<int16_t>(count));
}

void LogTally::expectStatistics(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return;
    struct stat status;
    size_t lines = 0;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        std::vector<char> buffer(1 << 16);
        for (ssize_t n; (n = read(descriptor, buffer.data(), buffer.size())) > 0;) {
            for (const char* at = buffer.data(); (at = static_cast<const char*>(std::memchr(
                                                      at, '\n', static_cast<size_t>(buffer.data() + n - at)))) != nullptr;
                 ++at)
                ++lines;
        }
    }
    close(descriptor);
    state_->table.reserve(lines);
}

void LogTally::watchStatistics(std::function<void(const StatisticsLineSeen&)> seen) { state_->seen = std::move(seen); }

void LogTally::endStatistics() {
    State& state = *state_;
    if (state.phase != State::Phase::Statistics) return;
    state.drain();
    state.seen = nullptr;
    // From here on `line` is each writer's first post, set at his first
    // (so that no pass over the writers need clear it now).
    state.phase = State::Phase::FirstPass;
}

// First pass: lines that split one way, or only in places that give one
// writer (past what the door keeps of a name), are counted at once, and
// their writers are known names from then on.
void LogTally::first(std::string_view line, size_t fullLength, long lineNumber) {
    State& state = *state_;
    if (fullLength > kLongestLogLine) return state.invalid(lineNumber);
    findSplits(line, state.splits);
    if (state.splits.count == 0) return state.invalid(lineNumber);
    // Every split names a cut of the same line: they are one writer when
    // the first already reaches past what the door keeps.
    const size_t kept = std::min(state.splits.at[0], WriterTable::kLongestName);
    if (state.splits.count > 1 && state.splits.at[0] < WriterTable::kLongestName) {
        state.ambiguous = true;
        return;
    }
    const uint8_t* name = reinterpret_cast<const uint8_t*>(line.data());
    state.push(name, kept, lineNumber, foldedHash(name, kept));
}

bool LogTally::needsSecondPass() const { return state_->ambiguous; }

// Lines that split more than one way wait for every known name.
void LogTally::second(std::string_view line, size_t fullLength, long lineNumber) {
    State& state = *state_;
    if (state.phase != State::Phase::SecondPass) {
        state.drain();
        state.phase = State::Phase::SecondPass;   // posts added now are late ones
    }
    if (fullLength > kLongestLogLine) return;
    findSplits(line, state.splits);
    if (state.splits.count < 2 || state.splits.at[0] >= WriterTable::kLongestName) return;   // counted in the first pass
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(line.data());
    // Longest known name first: the later the split, the longer the name.
    size_t chosen = state.splits.at[0];
    bool decided = false;
    for (size_t i = state.splits.count; i-- > 0 && !decided;) {
        const size_t kept = std::min(state.splits.at[i], WriterTable::kLongestName);
        const uint32_t writer = state.table.find(bytes, kept, foldedHash(bytes, kept));
        if (writer != WriterTable::kNone && state.table.has(writer, WriterTable::kKnown)) {
            chosen = state.splits.at[i];
            decided = true;
        }
    }
    const size_t kept = std::min(chosen, WriterTable::kLongestName);
    if (!decided) {
        if (state.rebuild.guessedLines.size() < kMostLinesNamed) {
            state.rebuild.guessedLines.push_back(lineNumber);
            state.rebuild.guessedNames.emplace_back(line.substr(0, kept));
        }
        ++state.rebuild.guessedCount;
    }
    state.addPost(bytes, kept, foldedHash(bytes, kept), lineNumber);
}

Rebuild LogTally::finish() {
    State& state = *state_;
    endStatistics();
    state.drain();
    Rebuild& rebuild = state.rebuild;
    rebuild.posted = state.posted;
    if (state.inOrder) {
        // Writers by their first post. The names are found no more, so the
        // table's index makes room for the sort: the memory's peak stays
        // that of the count.
        WriterTable& table = state.table;
        table.dropIndex();
        rebuild.order.reserve(state.posted);
        // Statistics the door kept list writers in the order of their first
        // post, so the writers seen come mostly in that order already.
        bool inOrder = true;
        for (uint32_t writer = table.first(); writer != WriterTable::kNone; writer = table.next(writer)) {
            if (table.posts(writer) == 0) continue;
            const uint64_t key = static_cast<uint64_t>(table.line(writer)) << 32 | writer;
            inOrder = inOrder && (rebuild.order.empty() || rebuild.order.back() < key);
            rebuild.order.push_back(key);
        }
        if (!inOrder) std::sort(rebuild.order.begin(), rebuild.order.end());
    }
    std::sort(rebuild.guessedLines.begin(), rebuild.guessedLines.end());
    rebuild.table = std::move(state.table);
    return std::move(rebuild);
}

Writer Rebuild::writer(size_t index) const {
    Writer writer;
    writer.name = std::string(table.name(writerAt(index)));
    writer.count = newCount(writerAt(index));
    writer.place = static_cast<int>(index + 1);
    return writer;
}

long Rebuild::totalCount() const {
    long total = 0;
    for (uint32_t writer = table.first(); writer != WriterTable::kNone; writer = table.next(writer)) total += newCount(writer);
    return total;
}

Rebuild::Differences Rebuild::differences() const {
    Differences counts;
    for (uint32_t writer = table.first(); writer != WriterTable::kNone; writer = table.next(writer)) {
        counts.changed += changedWriter(writer) ? 1 : 0;
        counts.dropped += droppedWriter(writer) ? 1 : 0;
        counts.added += table.posts(writer) > 0 && !table.has(writer, WriterTable::kInStatistics) ? 1 : 0;
    }
    return counts;
}


std::vector<Writer> Rebuild::changed() const {
    std::vector<Writer> writers;
    for (uint32_t writer = table.first(); writer != WriterTable::kNone; writer = table.next(writer))
        if (changedWriter(writer)) writers.push_back(Writer{std::string(table.name(writer)), table.oldCount(writer), 0});
    return writers;
}

std::vector<Writer> Rebuild::dropped() const {
    std::vector<Writer> writers;
    for (uint32_t writer = table.first(); writer != WriterTable::kNone; writer = table.next(writer))
        if (droppedWriter(writer)) writers.push_back(Writer{std::string(table.name(writer)), table.oldCount(writer), 0});
    return writers;
}

Rebuild rebuildFromLog(LineStream& log, LogTally& tally) {
    tally.endStatistics();
    std::string_view line;
    size_t fullLength = 0;
    while (log.next(line, fullLength)) tally.first(line, fullLength, log.lineNumber());
    if (log.outcome().ok && tally.needsSecondPass() && log.rewind()) {
        while (log.next(line, fullLength)) tally.second(line, fullLength, log.lineNumber());
    }
    Rebuild rebuild = tally.finish();
    if (rebuild.outcome.ok) rebuild.outcome = log.outcome();
    return rebuild;
}

Rebuild rebuildFromLog(const Lines& log, const std::vector<Writer>& current) {
    LogTally tally;
    for (const Writer& writer : current) tally.statisticsWriter(writer.name, writer.count);
    tally.endStatistics();
    for (size_t i = 0; i < log.size(); ++i) tally.first(log[i], log[i].size(), static_cast<long>(i + 1));
    if (tally.needsSecondPass())
        for (size_t i = 0; i < log.size(); ++i) tally.second(log[i], log[i].size(), static_cast<long>(i + 1));
    return tally.finish();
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
    LogTally tally(!dryRun);
    {
        LineStream statistics(directory, kStatsFile, kDoorTextCut);
        if (!statistics.missing() && statistics.outcome().ok) tally.expectStatistics(statistics.path());
        std::string_view line;
        size_t fullLength = 0;
        while (statistics.next(line, fullLength)) tally.statisticsLine(line, statistics.lineNumber());
        if (!statistics.outcome().ok) {
            failed.outcome = statistics.outcome();
            return failed;
        }
    }
    Rebuild rebuild = rebuildFromLog(log, tally);
    if (!rebuild.outcome.ok || dryRun) return rebuild;
    if (rebuild.order.empty()) {
        rebuild.outcome = Outcome::failure("the posting log holds no post, so the rebuilt statistics would be empty; "
                                           "the statistics are unchanged");
        return rebuild;
    }
    // Written as it is made: a million lines are never held whole.
    ReplaceStream statistics(directory, kStatsFile, kStatsScratch);
    std::string line;
    for (size_t next = 0; next < rebuild.order.size(); ++next) {
        const uint32_t writer = rebuild.writerAt(next);
        const CountChars code = encodeCount(static_cast<int16_t>(std::max(rebuild.newCount(writer), 1)));
        line.assign(1, static_cast<char>(code.first));
        line.push_back(static_cast<char>(code.second));
        line += rebuild.table.name(writer);
        if (!statistics.add(line)) break;
    }
    rebuild.outcome = statistics.finish();
    return rebuild;
}

}  // namespace Sysop
