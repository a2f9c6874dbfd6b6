// stats/countcode.cpp -- a writer's count as two characters: base 220, each
// digit offset by 32, low digit first.
//
// The offset keeps both characters clear of CR, LF and the end-of-file mark
// 26, so the pair can stand at the head of a text line; the base of 220 keeps
// the low digit at or below 252 and the high digit of 32767 at 180.
#include "stats/countcode.h"

CountChars encodeCount(int16_t count) {
    // Up to and including 220 the count goes whole into the low digit: 220
    // is written as (252, 32), never as one unit of 220.
    if (count <= 220) return {static_cast<uint8_t>(count + 32), 32};
    const int16_t high = static_cast<int16_t>(count / 220);
    return {static_cast<uint8_t>(32 + count - 220 * high), static_cast<uint8_t>(32 + high)};
}
