// platform/host/keys.h -- a Linux terminal's key bytes read as the PC
// keyboard gives them. Internal to the host.
#pragma once

#include <cstddef>
#include <cstdint>

namespace HostKeys {

// How the keyboard's bytes are to be read.
struct KeyboardMode {
    bool translate = true;    // a terminal: decode escape sequences, erase and UTF-8; false passes bytes as they are
    bool utf8 = false;        // the terminal sends UTF-8: characters of code page 437 read as their byte
    uint8_t eraseChar = 127;  // the terminal's erase character (reads as backspace, 8); 0 when it has none
};

// What one decoding step did.
struct DecodeResult {
    size_t consumed = 0;   // raw bytes used up; the rest waits for more bytes
    size_t produced = 0;   // keys written
};

// Decodes raw bytes into keys: ordinary keys as their byte, Enter 13, the
// erase character 8, a lone Escape 27, and the cursor block, Ins/Del and
// F1-F10 as 0 followed by the PC scan code. An escape sequence or UTF-8
// character cut off at the end of `raw` is left unconsumed unless `final`
// says that no more bytes are coming soon (then a lone Escape is 27 and a
// cut-off sequence reads as its bytes). A sequence the PC keyboard has no
// key for (F11, mouse reports) is swallowed whole, so that no stray "[24~"
// lands in the caller's line. Writes at most `capacity` keys.
DecodeResult decodeKeys(const uint8_t* raw, size_t count, bool final, const KeyboardMode& mode,
                        uint8_t* keys, size_t capacity);

// PC scan codes of the extended keys.
constexpr uint8_t kScanF1 = 59;
constexpr uint8_t kScanHome = 71;
constexpr uint8_t kScanUp = 72;
constexpr uint8_t kScanPageUp = 73;
constexpr uint8_t kScanLeft = 75;
constexpr uint8_t kScanRight = 77;
constexpr uint8_t kScanEnd = 79;
constexpr uint8_t kScanDown = 80;
constexpr uint8_t kScanPageDown = 81;
constexpr uint8_t kScanInsert = 82;
constexpr uint8_t kScanDelete = 83;

}  // namespace HostKeys
