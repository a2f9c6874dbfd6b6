// bench/screen_catch.h -- what the door's code shows on the local screen,
// caught through the platform's screen sink for the benchmarks to measure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace BenchScreen {

inline std::string& shown() {
    static std::string bytes;
    return bytes;
}

inline void keep(void*, const uint8_t* bytes, size_t count) {
    shown().append(reinterpret_cast<const char*>(bytes), count);
}

// From now on the local screen is caught instead of written.
inline void catchScreen() { Platform::setScreenSink(keep, nullptr); }

// What was shown since the last take.
inline std::string takeScreen() {
    std::string bytes;
    bytes.swap(shown());
    return bytes;
}

}  // namespace BenchScreen
