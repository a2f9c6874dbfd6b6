// stats/stats.h -- the writers' statistics VEXOGRAM.STS and its update.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Adds one to the caller's count, creating the file or his line when needed.
void recordPost();

// The same with the data lock held, as a part of the update under it: the
// new statistics are written to VEXOGRAM.TMP, put in place when the update
// is carried out.
void prepareCount();

// The count a statistics line holds in its first two characters. A line too
// short to hold both count characters counts 0: it is never placed in the
// top ten and adds nothing to the total.
int16_t lineCount(const LongText& line);

// The writer's name of a statistics line: its characters from the third on,
// empty for a line shorter than three characters.
LongText lineName(const LongText& line);
