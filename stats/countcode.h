// stats/countcode.h -- a writer's count as two characters in front of his
// name: base 220, each digit offset by 32, low digit first.
#pragma once

#include <cstdint>

struct CountChars {
    uint8_t first;    // 32 + the low digit
    uint8_t second;   // 32 + the high digit (the multiples of 220)
};

CountChars encodeCount(int16_t count);
int16_t decodeCount(uint8_t first, uint8_t second);
