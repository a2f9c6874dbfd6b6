// platform/cp437.h -- the PC's character set (code page 437) as a
// Unicode terminal shows it, for the host's screen and keyboard and the
// sysop's tool alike: the door itself sees bytes only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Cp437 {

// The UTF-8 form of one byte shown on a UTF-8 screen: bytes 0x80-0xFF
// become the box-drawing, accented and Greek characters the PC shows for
// them; bytes below 0x80 (controls and escape sequences) pass as they are.
// Writes 1 to 3 bytes to `out` and returns how many.
size_t toUtf8(uint8_t byte, uint8_t out[3]);

// The code page 437 byte (0x80-0xFF) that shows the Unicode character
// `codePoint`; 0 when the PC has no such character above 0x7F.
uint8_t fromCodePoint(uint32_t codePoint);

}  // namespace Cp437
