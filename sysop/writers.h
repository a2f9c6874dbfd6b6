// sysop/writers.h -- the writers' statistics VEXOGRAM.STS decoded, and
// rebuilt from the posting log VEXOGRAM.LOG.
//
// A statistics line is two count characters (base 220, each digit plus 32,
// low digit first) and then the writer's name from the third character on.
// A log line is the writer's name, ": " and the posted text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sysop/doordir.h"

namespace Sysop {

inline constexpr int kHighestCount = 32767;   // the most two count characters hold
inline constexpr int kHighestPlaced = 32000;  // the top ten never places a higher count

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

// The door's own top ten for a door directory: the door library reads
// NOTOP.CTL and ranks VEXOGRAM.STS (readAccessLists, rankTopTen), so that
// writers shows what the panel shows. For each writer given (by its place):
// its rank, and whether the door hides it from the top ten.
struct TopTenPlaces {
    Outcome outcome;
    std::vector<int> ranks;       // 1 to 10, or 0 when not placed
    std::vector<bool> hidden;     // NOTOP.CTL leaves this writer out
};
TopTenPlaces doorTopTen(const std::string& directory, const std::vector<Writer>& writers);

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
struct Rebuild {
    Outcome outcome;
    std::vector<Writer> writers;     // the new statistics, in file order
    std::vector<long> invalidLines;  // log lines (1-based) that are no post: the first kMostLinesNamed ...
    long invalidCount = 0;           // ... of this many
    std::vector<long> guessedLines;  // log lines split by the first ": " for want of a known name ...
    Lines guessedNames;              // ... the writer each was given ...
    long guessedCount = 0;           // ... of this many
    std::vector<Writer> dropped;     // writers of the old statistics the log does not name
    std::vector<Writer> changed;     // writers whose count the log changes (old counts)
    bool logMissing = false;
};

// The log read through `log` (from its start; at most two passes, the
// second only when some line splits more than one way), against the
// statistics `current`. Memory holds the writers, never the log.
class LineStream;
Rebuild rebuildFromLog(LineStream& log, const std::vector<Writer>& current);
// The same for a log held in memory (small logs, tests).
Rebuild rebuildFromLog(const Lines& log, const std::vector<Writer>& current);

// Under the data lock: reads the log and the statistics, and unless
// `dryRun`, writes the rebuilt statistics through VEXOGRAM.TMP.
Rebuild rebuildStatistics(const std::string& directory, bool dryRun, int lockWaitMs = kLockWaitMs);

}  // namespace Sysop
