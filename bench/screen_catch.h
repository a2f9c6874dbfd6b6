// bench/screen_catch.h -- what the door's code shows on the local screen,
// caught through the platform's screen sink for the benchmarks to measure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace BenchScreen {

// The bytes shown since the last take, in room that is kept from one take
// to the next: a panel drawn many thousand times a second is caught without
// an allocation per draw, and each byte costs a store, as the door's own
// screen buffer does, not a string's append.
struct Caught {
    std::vector<char> room = std::vector<char>(1 << 16);   // grows only for a screen larger than it
    size_t fill = 0;                                        // bytes of `room` in use
};
inline Caught caught;

// A call of more than one byte, or one that needs more room.
[[gnu::noinline]] inline void keepMany(const uint8_t* bytes, size_t count) {
    if (caught.fill + count > caught.room.size()) caught.room.resize(2 * (caught.fill + count));
    std::memcpy(caught.room.data() + caught.fill, bytes, count);
    caught.fill += count;
}

// Nearly every call carries one byte, as the door shows them: a store.
inline void keep(void*, const uint8_t* bytes, size_t count) {
    if (count == 1 && caught.fill < caught.room.size()) {
        caught.room[caught.fill++] = static_cast<char>(bytes[0]);
        return;
    }
    keepMany(bytes, count);
}

// From now on the local screen is caught instead of written.
inline void catchScreen() { Platform::setScreenSink(keep, nullptr); }

// What was shown since the last take.
inline std::string takeScreen() {
    std::string bytes(caught.room.data(), caught.fill);
    caught.fill = 0;
    return bytes;
}

// The same dropped, without a copy: how many bytes it was.
inline size_t dropScreen() {
    const size_t count = caught.fill;
    caught.fill = 0;
    return count;
}

}  // namespace BenchScreen
