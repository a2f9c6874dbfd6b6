// platform/host/keys.cpp -- xterm and VT key sequences to PC scan codes.
#include "platform/host/keys.h"

#include "platform/cp437.h"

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

// What an escape sequence starting at raw[0] (an ESC) comes to.
enum class Sequence : uint8_t { Incomplete, LoneEscape, Key, Swallow };

struct SequenceResult {
    Sequence kind = Sequence::Incomplete;
    size_t length = 0;   // bytes of the sequence, ESC included
    uint8_t scan = 0;    // Key: the scan code
};

SequenceResult parseEscape(const uint8_t* raw, size_t count) {
    SequenceResult result;
    if (count < 2) return result;                                  // ESC alone, so far
    if (raw[1] == 'O') {                                           // SS3: ESC O x
        if (count < 3) return result;
        uint8_t final = raw[2];
        if (final < 0x40 || final > 0x7E) return {Sequence::LoneEscape, 1, 0};
        uint8_t scan = scanOfFinal(final);
        return {scan != 0 ? Sequence::Key : Sequence::Swallow, 3, scan};
    }
    if (raw[1] != '[') return {Sequence::LoneEscape, 1, 0};        // Escape, then another key
    // CSI: ESC [ parameters (0x30-0x3F) intermediates (0x20-0x2F) final (0x40-0x7E)
    unsigned first = 0;           // the first numeric parameter
    bool inFirst = true;          // still reading the first parameter's digits
    for (size_t i = 2; i < count; ++i) {
        uint8_t b = raw[i];
        if (b >= '0' && b <= '9') {
            if (inFirst && first < 1000) first = first * 10 + (b - '0');
        } else if (b >= 0x30 && b <= 0x3F) {
            inFirst = false;
        } else if (b >= 0x20 && b <= 0x2F) {
            inFirst = false;
        } else if (b >= 0x40 && b <= 0x7E) {
            uint8_t scan = b == '~' ? scanOfTilde(first) : scanOfFinal(b);
            return {scan != 0 ? Sequence::Key : Sequence::Swallow, i + 1, scan};
        } else {
            return {Sequence::LoneEscape, 1, 0};                    // not a sequence after all
        }
        if (i >= 31) return {Sequence::LoneEscape, 1, 0};           // no key sends one this long
    }
    return result;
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
            SequenceResult s = parseEscape(raw + i, count - i);
            if (s.kind == Sequence::Incomplete) {
                if (!final) break;                         // the rest may be on its way
                keys[result.produced++] = kEscape;         // Escape pressed alone, or a cut-off sequence
                ++i;
                continue;
            }
            if (s.kind == Sequence::Key) {
                keys[result.produced++] = 0;
                keys[result.produced++] = s.scan;
            } else if (s.kind == Sequence::LoneEscape) {
                keys[result.produced++] = kEscape;
            }
            i += s.length;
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
