// sysop/writers.h -- the writers' statistics VEXOGRAM.STS decoded, and
// rebuilt from the posting log VEXOGRAM.LOG.
//
// A statistics line is two count characters (base 220, each digit plus 32,
// low digit first) and then the writer's name from the third character on.
// A log line is the writer's name, ": " and the posted text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sysop/doordir.h"
#include "sysop/writers_table.h"

namespace Sysop {

inline constexpr int kHighestCount = 32767;   // the most two count characters hold
inline constexpr int kHighestPlaced = 32000;  // the top ten never places a higher count
inline constexpr int kTopTenPlaces = 10;

struct Writer {
    std::string name;     // code page 437, exactly as DOOR.SYS gave it
    int count = 0;        // decoded from the count characters
    int place = 0;        // 1-based line of VEXOGRAM.STS
};

// The writer a name is counted for: the door keeps a writer's name as far
// as a statistics line holds it (WriterName), so names that agree that far
// are one writer, whose line holds that much of the name.
std::string writerNameOf(std::string_view name);

// One statistics line; a line of fewer than two characters counts 0.
Writer decodeWriterLine(const std::string& line, int place);
std::string encodeWriterLine(const std::string& name, int count);

struct WritersRead {
    Outcome outcome;
    std::vector<Writer> writers;   // in file order
    bool missing = false;          // no statistics file yet
};
WritersRead readWriters(const std::string& directory);

enum class WriterOrder { Count, Name, File };

// Count: highest first, equal counts in file order, as the top ten ranks
// them. Name: ASCII letter case folded, then byte order. File: as stored.
void sortWriters(std::vector<Writer>& writers, WriterOrder order);

// VEXOGRAM.STS held compactly for the tool's listing: each line's count
// and name in one arena, nothing per line but its address. Streamed in, so
// a million writers cost about the file's own size.
class StatisticsLines {
public:
    size_t size() const { return lines_.size(); }
    int count(size_t index) const;             // decoded from the count characters (0 for a short line)
    std::string_view name(size_t index) const; // from the third character on
    int place(size_t index) const { return static_cast<int>(index + 1); }   // its line of VEXOGRAM.STS
    bool add(std::string_view line);           // false when the arena is full (4 GiB of names)

private:
    Arena arena_;                      // per line: i16 count, u8 length, the name
    std::vector<uint32_t> lines_;      // each line's record
};

struct StatisticsRead {
    Outcome outcome;
    StatisticsLines lines;
    bool missing = false;   // no statistics file yet
};
StatisticsRead readStatistics(const std::string& directory);

// The lines' indices in the order asked, as sortWriters orders: Count by
// a counting sort (equal counts in file order), Name by comparing names in
// place (the same name twice in count order), File as they stand.
std::vector<uint32_t> writersInOrder(const StatisticsLines& lines, WriterOrder order);

// The door's own top ten for a door directory: the door library reads
// NOTOP.CTL and ranks VEXOGRAM.STS (readAccessLists, rankTopTen), so that
// writers shows what the panel shows. hiddenByDoor then asks the door
// whether NOTOP.CTL leaves a name out of the top ten.
struct TopTenPlaces {
    Outcome outcome;
    uint32_t lines[kTopTenPlaces] = {};   // the statistics line placed at each rank, rank 1 first
    int placed = 0;                       // ranks in use
    int rankOf(int place) const {         // 1 to 10, or 0 when not placed
        for (int i = 0; i < placed; ++i)
            if (lines[i] == static_cast<uint32_t>(place)) return i + 1;
        return 0;
    }
};
TopTenPlaces doorTopTen(const std::string& directory);
bool hiddenByDoor(std::string_view name);

// How a log line splits into writer and text. The door writes name, ": "
// and a text of 1 to 42 characters, and a name may hold ": " itself, so a
// line can split in more than one place. The text must be 1 to 42
// characters; among the splits left, a name known from elsewhere (the
// statistics file, or a log line that splits only one way) wins, the
// longest such name first; with no known name the first ": " splits.
struct LogSplit {
    bool valid = false;      // the line can be a post at all
    bool guessed = false;    // more than one split was possible and no known name decided
    std::string name;
    std::string text;
};
LogSplit splitLogLine(const std::string& line, const std::vector<std::string>& knownNames);

// The longest line the door ever logs: a name (its texts hold 255 bytes),
// ": " and 42 characters. A longer line is no post.
inline constexpr size_t kLongestLogLine = 255 + 2 + 42;

// How many of the lines that are no post, or were guessed, are named one by
// one; the rest are only counted (a damaged log may have millions).
inline constexpr size_t kMostLinesNamed = 1000;

// The statistics that the log supports: one writer per name (as the door
// keeps it, writerNameOf) in the order of first post, counts capped at 32767.
// The writers are held in a WriterTable, every name once.
struct Rebuild {
    Outcome outcome;
    WriterTable table;               // every writer of the old statistics and of the log
    std::vector<uint64_t> order;     // the new statistics: the writers the log names, in order of first post,
                                     // each as its first post's line << 32 | the writer (only when asked
                                     // for: a check needs the counts alone)
    size_t posted = 0;               // writers the log names
    std::vector<long> invalidLines;  // log lines (1-based) that are no post: the first kMostLinesNamed ...
    long invalidCount = 0;           // ... of this many
    std::vector<long> guessedLines;  // log lines split by the first ": " for want of a known name ...
    Lines guessedNames;              // ... the writer each was given ...
    long guessedCount = 0;           // ... of this many
    bool logMissing = false;

    size_t writerCount() const { return posted; }
    uint32_t writerAt(size_t index) const { return static_cast<uint32_t>(order[index]); }
    Writer writer(size_t index) const;   // a line of the new statistics (place: its line there), from `order`
    int newCount(uint32_t writer) const { return std::min<int>(table.posts(writer), kHighestCount); }
    long totalCount() const;
    // Writers of the old statistics whose count the log changes, and those
    // the log does not name, in their order there (old counts), and how many
    // writers only the log names: the three numbers counted in one pass
    // over the writers, then the writers of the first two.
    struct Differences {
        size_t changed = 0, dropped = 0, added = 0;
    };
    Differences differences() const;
    std::vector<Writer> changed() const;
    std::vector<Writer> dropped() const;
    bool changedWriter(uint32_t writer) const {
        return table.has(writer, WriterTable::kInStatistics) && table.posts(writer) > 0 &&
               newCount(writer) != table.oldCount(writer);
    }
    bool droppedWriter(uint32_t writer) const {
        return table.has(writer, WriterTable::kInStatistics) && table.posts(writer) == 0;
    }
};

// What the count of the old statistics sees of each of their lines, for
// the check: the line itself, and the earlier lines it repeats.
struct StatisticsLineSeen {
    long number = 0;              // 1-based line of VEXOGRAM.STS
    std::string_view line;        // its bytes as the door holds them (count characters, name)
    uint32_t repeatOf = 0;        // an earlier line of the same name, or 0
    uint32_t caseTwinOf = 0;      // else the earliest line whose name differs only in letter case, or 0
};

// Counts a rebuild: the old statistics line by line, then the log (at
// most two passes, the second only when some line splits more than one
// way). Memory holds the writers, never the log. A million writers' table
// lies far outside the cache, so lookups are gathered in batches, each
// batch's buckets and then records asked of the memory at once before any
// of them is used: a line then waits for little more than it does among a
// thousand writers.
class LogTally {
public:
    // `inOrder`: the writers are wanted in the order of their first post
    // (to write the new statistics), not only counted.
    explicit LogTally(bool inOrder = true);
    ~LogTally();
    LogTally(const LogTally&) = delete;
    LogTally& operator=(const LogTally&) = delete;

    // The old statistics, one line at a time in file order (cut as the door
    // reads them), then endStatistics(). `seen`, when set before, is told of
    // each line in order (a few lines after it was given).
    void watchStatistics(std::function<void(const StatisticsLineSeen&)> seen);
    // About how many lines the statistics hold (their line ends, counted
    // at memchr's pace before they are read), so that the table is sized
    // once instead of growing line by line.
    void expectStatistics(const std::string& path);
    void statisticsLine(std::string_view line, long number);
    void statisticsWriter(std::string_view name, int count);   // a writer given whole (tests)
    void endStatistics();

    void first(std::string_view line, size_t fullLength, long lineNumber);
    bool needsSecondPass() const;
    void second(std::string_view line, size_t fullLength, long lineNumber);
    Rebuild finish();   // its outcome fails when more names came than the tool can hold

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The log read through `log` (from its start) against the statistics
// `current` (their lines read before, in file order, through `tally`).
class LineStream;
Rebuild rebuildFromLog(LineStream& log, LogTally& tally);
// The same for a log and statistics held in memory (small logs, tests).
Rebuild rebuildFromLog(const Lines& log, const std::vector<Writer>& current);

// Under the data lock: reads the log and the statistics, and unless
// `dryRun`, writes the rebuilt statistics through VEXOGRAM.TMP.
Rebuild rebuildStatistics(const std::string& directory, bool dryRun, int lockWaitMs = kLockWaitMs);

}  // namespace Sysop
