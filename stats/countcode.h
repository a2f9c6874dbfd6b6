// stats/countcode.h -- a writer's count as two characters in front of his
// name: base 220, each digit offset by 32, low digit first.
#pragma once

#include <cstdint>

struct CountChars {
    uint8_t first;    // 32 + the low digit
    uint8_t second;   // 32 + the high digit (the multiples of 220)
};

CountChars encodeCount(int16_t count);

// Any two bytes decode: the sum is taken in 16 bits, so a second byte above
// 180 wraps to a negative count, which the top ten never places. (Inline:
// the top ten decodes every line of the file.)
inline int16_t decodeCount(uint8_t first, uint8_t second) {
    return static_cast<int16_t>((first - 32) + (second - 32) * 220);
}
