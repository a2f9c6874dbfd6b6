// stats/writername.h -- how far a writer's name reaches in the statistics.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// A statistics line holds two count characters and the writer's name in a
// line of at most 255 bytes, so a writer is known by the first 253 bytes of
// his name. The count update, the top ten, the own count and the hidden list
// all cut a name there; a longer name would never match its own line.
constexpr uint8_t kWriterNameLength = 253;
using WriterName = Text<kWriterNameLength>;
