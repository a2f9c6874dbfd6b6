// stats/topten.h -- the top-ten table, the total of lines and the caller's count.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint8_t kTopTenRanks = 10;

// The ten writers with the most lines, the total and the caller's own
// count, from one read of VEXOGRAM.STS, so that all of it describes the same
// version of the file however other nodes post meanwhile. No drawing: the
// door's panel draws it and the sysop's tool prints it, so both rank every
// writer the same.
struct TopTenRanking {
    LongText lines[kTopTenRanks];         // placed statistics lines, rank 1 first, whole (count characters and name)
    int16_t counts[kTopTenRanks];         // the count of each placed line
    uint32_t lineNumbers[kTopTenRanks];   // where each placed line stands in the file, 1 for its first line
    uint8_t placedCount;                  // ranks in use, 0 to 10; the rest are empty
    int32_t total;                        // sum of every line's count, hidden and unplaced writers included
    int16_t ownCount;                     // count of the last line whose name is the caller's, in any letter case
};

// Ranks VEXOGRAM.STS of callerInfo's data directory for callerInfo's caller
// and hidden names: counts from 1 to 32000, highest first, equal counts in
// file order, a line written twice placed once, hidden writers left out.
// False, with nothing ranked, when there is no statistics file.
bool rankTopTen(TopTenRanking& ranking);

// The panel: ranks, total and own count drawn over the frame's placeholders.
// Without a statistics file nothing is drawn.
void drawTopTen();
