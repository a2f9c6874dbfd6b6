// platform/host/keys.cpp -- xterm and VT key sequences to PC scan codes.
#include "platform/host/keys.h"

#include "platform/cp437.h"
#include "platform/platform.h"

namespace HostKeys {

namespace {

constexpr uint8_t kEscape = 27;

// The final byte of ESC [ ... or ESC O ... that names a cursor-block or
// PF key; 0 when it names none. Modifier parameters (ESC [ 1 ; 5 A, a
// Ctrl-arrow) are ignored: the PC key is the same key.
uint8_t scanOfFinal(uint8_t final) {
    switch (final) {
        case 'A': return kScanUp;
        case 'B': return kScanDown;
        case 'C': return kScanRight;
        case 'D': return kScanLeft;
        case 'H': return kScanHome;
        case 'F': return kScanEnd;
        case 'P': return kScanF1;        // PF1-PF4 are F1-F4 on xterm
        case 'Q': return kScanF1 + 1;
        case 'R': return kScanF1 + 2;
        case 'S': return kScanF1 + 3;
        default: return 0;
    }
}

// The scan code of ESC [ n ~ (the VT editing keypad and function keys).
uint8_t scanOfTilde(unsigned n) {
    switch (n) {
        case 1: case 7: return kScanHome;   // 7 and 8 are rxvt's Home and End
        case 2: return kScanInsert;
        case 3: return kScanDelete;
        case 4: case 8: return kScanEnd;
        case 5: return kScanPageUp;
        case 6: return kScanPageDown;
        case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(kScanF1 + (n - 11));
        case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(kScanF1 + 5 + (n - 17));
        default: return 0;
    }
}

// Length of the UTF-8 character whose first byte is `lead`; 0 when `lead`
// cannot start one.
size_t utf8Length(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

}  // namespace

DecodeResult decodeKeys(const uint8_t* raw, size_t count, bool final, const KeyboardMode& mode,
                        uint8_t* keys, size_t capacity) {
    DecodeResult result;
    size_t i = 0;
    while (i < count && result.produced + 2 <= capacity) {
        uint8_t b = raw[i];
        if (!mode.translate) {
            keys[result.produced++] = b;
            ++i;
            continue;
        }
        if (b == kEscape) {
            const Platform::KeySequence s = Platform::readKeySequence(raw + i, count - i);
            if (s.kind == Platform::KeySequenceKind::Incomplete) {
                if (!final) break;                         // the rest may be on its way
                keys[result.produced++] = kEscape;         // Escape pressed alone, or a cut-off sequence
                ++i;
                continue;
            }
            if (s.kind == Platform::KeySequenceKind::Key) {
                keys[result.produced++] = 0;
                keys[result.produced++] = s.scan;
            } else if (s.kind == Platform::KeySequenceKind::NotASequence ||
                       s.kind == Platform::KeySequenceKind::TooLong) {
                keys[result.produced++] = kEscape;         // the bytes after it read as keys
                ++i;
                continue;
            }
            i += s.length;                                 // a broken sequence's last byte reads next, as a key
            continue;
        }
        if (mode.eraseChar != 0 && b == mode.eraseChar) {
            keys[result.produced++] = 8;
            ++i;
            continue;
        }
        if (b < 0x80 || !mode.utf8) {
            keys[result.produced++] = b;
            ++i;
            continue;
        }
        size_t length = utf8Length(b);
        if (length == 0) {                                 // a stray continuation byte: no character
            ++i;
            continue;
        }
        if (count - i < length) {
            if (!final) break;
            i = count;                                     // a cut-off character: nothing to type
            continue;
        }
        uint32_t codePoint = b & (0x7F >> length);
        size_t k = 1;
        for (; k < length; ++k) {
            if ((raw[i + k] & 0xC0) != 0x80) break;
            codePoint = (codePoint << 6) | (raw[i + k] & 0x3F);
        }
        if (k < length) {                                  // broken character: drop what was read
            i += k;
            continue;
        }
        i += length;
        uint8_t pcByte = Cp437::fromCodePoint(codePoint);
        if (pcByte != 0) keys[result.produced++] = pcByte;
    }
    result.consumed = i;
    return result;
}

}  // namespace HostKeys

namespace Platform {

KeySequence readKeySequence(const uint8_t* bytes, size_t count) {
    using HostKeys::scanOfFinal;
    using HostKeys::scanOfTilde;
    if (count < 2) return {KeySequenceKind::Incomplete, 0, 0};          // ESC alone, so far
    if (bytes[1] != '[' && bytes[1] != 'O') return {KeySequenceKind::NotASequence, 1, 0};
    const bool csi = bytes[1] == '[';
    unsigned first = 0;           // the first numeric parameter (ESC [ n ~)
    bool inFirst = true;          // still reading the first parameter's digits
    bool withParameters = false;  // a parameter or intermediate byte came before the final one
    for (size_t i = 2; i < count && i < kLongestKeySequence; ++i) {
        const uint8_t b = bytes[i];
        const uint8_t length = static_cast<uint8_t>(i + 1);
        if (csi && i == 2 && b == '[') continue;                     // ESC [ [ A: the final byte is still to come
        if (b >= 0x40 && b <= 0x7E) {
            if (csi && bytes[2] == '[') {                            // the Linux console's F1-F5: ESC [ [ A to E
                const uint8_t scan = b >= 'A' && b <= 'E' ? static_cast<uint8_t>(HostKeys::kScanF1 + (b - 'A')) : 0;
                return {scan != 0 ? KeySequenceKind::Key : KeySequenceKind::NoKey, length, scan};
            }
            uint8_t scan = 0;
            if (csi && b == '~') scan = scanOfTilde(first);
            else if (csi || !withParameters) scan = scanOfFinal(b);
            return {scan != 0 ? KeySequenceKind::Key : KeySequenceKind::NoKey, length, scan};
        }
        if (b < 0x20 || b > 0x3F) return {KeySequenceKind::Broken, static_cast<uint8_t>(i), 0};
        withParameters = true;
        if (b >= '0' && b <= '9') {
            if (inFirst && first < 1000) first = first * 10 + (b - '0');
        } else {
            inFirst = false;
        }
    }
    if (count >= kLongestKeySequence) return {KeySequenceKind::TooLong, kLongestKeySequence, 0};
    return {KeySequenceKind::Incomplete, 0, 0};
}

}  // namespace Platform
