// tests/support/topten_reference.h -- the top-ten ranking found the way it
// was first built: ten passes over the statistics file, each finding the
// best line not yet placed at or below the last pass's count, and an
// eleventh pass for the total and the own count. The unit tests and the
// stats fuzz target hold the one-pass rankTopTen to ranking exactly what
// this ranks, with the same counts, places and numbers; the benchmark times
// both on the same files and checks the same agreement. Who is hidden and
// how far a caller's name reaches are the door's own rules, asked of the
// door; what this holds apart is the ranking. (How the panel draws a ranking
// is held to its bytes by the panel's own tests.)
#pragma once

#include <string>

#include "control/access.h"
#include "control/caller.h"
#include "control/datanames.h"
#include "control/sharedfile.h"
#include "stats/countcode.h"
#include "stats/topten.h"
#include "stats/writername.h"

inline bool rankTopTenInElevenPasses(TopTenRanking& ranking) {
    ranking.placedCount = 0;
    ranking.total = 0;
    ranking.ownCount = 0;
    const LongText path = callerInfo.dataDir + DataName::kStats;
    if (!fileExists(path)) return false;
    auto countOf = [](const LongText& line) -> int16_t {
        return line.length < 2 ? int16_t{0} : decodeCount(line.bytes[0], line.bytes[1]);
    };
    auto nameOf = [](const LongText& line) {
        LongText name;
        if (line.length > 2) name.assign(line.bytes + 2, line.length - 2u);
        return name;
    };

    int16_t bound = 32000;
    for (int rank = 0; rank < kTopTenRanks; ++rank) {
        Platform::TextFile file;
        Platform::assignFile(file, path);
        openForRead(file);
        int16_t best = 0;
        LongText candidate;
        uint32_t candidateNumber = 0;
        LongText line;
        uint32_t lineNumber = 0;
        do {
            Platform::readLine(file, line);
            ++lineNumber;
            bool eligible = line.length > 0 && countOf(line) > best && countOf(line) <= bound;
            if (eligible && isHiddenName(nameOf(line))) eligible = false;
            for (int i = 0; eligible && i < rank; ++i)
                if (line == ranking.lines[i]) eligible = false;
            if (eligible) {
                candidate = line;
                candidateNumber = lineNumber;
                best = countOf(line);
            }
        } while (!Platform::endOfFile(file));
        Platform::closeFile(file);
        Platform::ioResult();
        if (best == 0) break;   // no line left to place
        ranking.lines[rank] = candidate;
        ranking.counts[rank] = best;
        ranking.lineNumbers[rank] = candidateNumber;
        ranking.placedCount = static_cast<uint8_t>(rank + 1);
        bound = best;
    }

    Platform::TextFile file;
    Platform::assignFile(file, path);
    openForRead(file);
    LongText line;
    while (!Platform::endOfFile(file)) {
        Platform::readLine(file, line);
        ranking.total += countOf(line);
        if (upperCase(nameOf(line)) == upperCase(WriterName(callerInfo.userName))) ranking.ownCount = countOf(line);
    }
    Platform::closeFile(file);
    Platform::ioResult();
    return true;
}

// The two rankings the same, rank for rank: "" when they are, else what
// differs first.
inline std::string rankingDifference(const TopTenRanking& a, const TopTenRanking& b) {
    if (a.placedCount != b.placedCount)
        return "ranks placed " + std::to_string(a.placedCount) + " and " + std::to_string(b.placedCount);
    for (int rank = 0; rank < a.placedCount; ++rank) {
        const std::string at = "rank " + std::to_string(rank + 1) + ": ";
        if (!(a.lines[rank] == b.lines[rank])) return at + "another line";
        if (a.counts[rank] != b.counts[rank])
            return at + "count " + std::to_string(a.counts[rank]) + " and " + std::to_string(b.counts[rank]);
        if (a.lineNumbers[rank] != b.lineNumbers[rank])
            return at + "line " + std::to_string(a.lineNumbers[rank]) + " and " + std::to_string(b.lineNumbers[rank]);
    }
    if (a.total != b.total) return "total " + std::to_string(a.total) + " and " + std::to_string(b.total);
    if (a.ownCount != b.ownCount) return "own count " + std::to_string(a.ownCount) + " and " + std::to_string(b.ownCount);
    return "";
}
