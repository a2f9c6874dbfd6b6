// platform/host/line_charset.cpp -- a caller on a UTF-8 terminal: the
// door's code page 437 goes out as the characters it stands for, and what
// he types comes back as code page 437, one byte per character, so that the
// PC model and the door see the PC's bytes as ever and the 42 characters of
// a line are characters, not bytes. And the question put to a terminal
// whose character set the sysop leaves to the door to find out.
#include <poll.h>

#include <cstring>

#include "platform/cp437.h"
#include "platform/host/line_attachment.h"
#include "platform/host/process.h"
#include "platform/host/signals.h"

namespace Line {

namespace {

constexpr uint8_t kUnknown = '?';

// Punctuation a UTF-8 terminal or its user's keyboard makes of plain
// quotes, dashes and spaces, which code page 437 does not have: typed as
// their ASCII form. (No-break space has a byte of its own in code page 437,
// 255, which shows as nothing on most BBS terminals: a space it is.)
struct Plainer {
    uint32_t codePoint;
    const char* ascii;
};
constexpr Plainer kPlainer[] = {
    {0x00A0, " "},   {0x2002, " "},  {0x2003, " "},  {0x2009, " "},  {0x202F, " "},
    {0x2010, "-"},   {0x2011, "-"},  {0x2012, "-"},  {0x2013, "-"},  {0x2014, "-"},  {0x2015, "-"}, {0x2212, "-"},
    {0x2018, "'"},   {0x2019, "'"},  {0x201A, "'"},  {0x201B, "'"},  {0x2032, "'"},
    {0x201C, "\""},  {0x201D, "\""}, {0x201E, "\""}, {0x201F, "\""}, {0x2033, "\""},
    {0x2026, "..."},
};

void keep(LineAttachment& line, uint8_t byte) {
    if (line.inFill < sizeof line.in) line.in[line.inFill++] = byte;
}

// One whole character the caller typed.
void keepCharacter(LineAttachment& line, uint32_t codePoint) {
    if (codePoint < 0x80) {
        keep(line, static_cast<uint8_t>(codePoint));
        return;
    }
    for (const Plainer& plain : kPlainer) {
        if (plain.codePoint != codePoint) continue;
        for (const char* c = plain.ascii; *c != '\0'; ++c) keep(line, static_cast<uint8_t>(*c));
        return;
    }
    const uint8_t byte = Cp437::fromCodePoint(codePoint);
    keep(line, byte != 0 ? byte : kUnknown);
}

// A run of decimal digits from bytes[at] on: its value (capped) in `value`,
// and the index after it; `at` itself when there is no digit.
size_t digitsAt(const uint8_t* bytes, size_t count, size_t at, unsigned& value) {
    value = 0;
    size_t i = at;
    for (; i < count && bytes[i] >= '0' && bytes[i] <= '9'; ++i)
        if (value < 10000) value = value * 10 + (bytes[i] - '0');
    return i;
}

// The cursor position report a terminal answers ESC [ 6 n with: ESC [ row ;
// column R. Its column, or 0 when `bytes` holds none; `at` and `length` say
// where it is.
unsigned positionReport(const uint8_t* bytes, size_t count, size_t& at, size_t& length) {
    for (size_t start = 0; start + 1 < count; ++start) {
        if (bytes[start] != 0x1B || bytes[start + 1] != '[') continue;
        unsigned row = 0, column = 0;
        const size_t rowEnd = digitsAt(bytes, count, start + 2, row);
        if (rowEnd == start + 2 || rowEnd >= count || bytes[rowEnd] != ';') continue;
        const size_t columnEnd = digitsAt(bytes, count, rowEnd + 1, column);
        if (columnEnd == rowEnd + 1 || columnEnd >= count || bytes[columnEnd] != 'R') continue;
        at = start;
        length = columnEnd + 1 - start;
        return column;
    }
    return 0;
}

}  // namespace

void sendAsUtf8(LineAttachment& line, uint8_t byte, void (*send)(LineAttachment&, uint8_t)) {
    uint8_t character[3];
    const size_t count = Cp437::toUtf8(byte, character);
    for (size_t i = 0; i < count; ++i) send(line, character[i]);
}

void takeUtf8(LineAttachment& line, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (line.utf8Missing > 0) {
            if ((byte & 0xC0) == 0x80) {
                line.utf8Partial = (line.utf8Partial << 6) | (byte & 0x3F);
                if (--line.utf8Missing == 0) keepCharacter(line, line.utf8Partial);
                continue;
            }
            // A character cut short: what came of it is unknown, the byte
            // after it starts afresh.
            line.utf8Missing = 0;
            keep(line, kUnknown);
        }
        if (byte < 0x80) {
            keep(line, byte);
        } else if ((byte & 0xE0) == 0xC0) {
            line.utf8Partial = byte & 0x1F;
            line.utf8Missing = 1;
        } else if ((byte & 0xF0) == 0xE0) {
            line.utf8Partial = byte & 0x0F;
            line.utf8Missing = 2;
        } else if ((byte & 0xF8) == 0xF0) {
            line.utf8Partial = byte & 0x07;
            line.utf8Missing = 3;
        } else {
            keep(line, kUnknown);   // a stray continuation byte, or none of UTF-8's
        }
    }
}

// One character of two bytes in UTF-8 (e acute) at the start of the line,
// then the question where the cursor is: a UTF-8 terminal shows one
// character and answers column 2, a code page 437 terminal two and answers
// column 3. A terminal that does not answer in half a second is taken for
// code page 437, the PC's own. Keys typed meanwhile are kept; the line is
// cleared again before the door draws anything.
bool askTerminalForUtf8(LineAttachment& line) {
    constexpr int kAnswerWithinMs = 500;
    static const uint8_t kQuestion[] = {'\r', 0xC3, 0xA9, 0x1B, '[', '6', 'n'};
    static const uint8_t kClear[] = {'\r', 0x1B, '[', 'K'};
    for (uint8_t byte : kQuestion) lineSend(line, byte);
    lineFlush(line);
    const uint64_t deadline = Host::monotonicMs() + kAnswerWithinMs;
    unsigned column = 0;
    size_t at = 0, length = 0;
    for (;;) {
        lineReadNow(line);
        column = positionReport(line.in + line.inNext, line.inFill - line.inNext, at, length);
        if (column > 0 || !line.carrier || line.gone || line.inputEnded) break;
        const uint64_t now = Host::monotonicMs();
        if (now >= deadline) break;
        pollfd answer = {line.input, POLLIN, 0};
        Host::pollWaiting(&answer, 1, static_cast<int>(deadline - now));
    }
    const bool utf8 = column == 2;
    // What the caller typed besides the answer is his: taken again in the
    // character set now known.
    uint8_t typed[sizeof line.in];
    size_t typedCount = 0;
    const uint8_t* held = line.in + line.inNext;
    const size_t heldCount = line.inFill - line.inNext;
    for (size_t i = 0; i < heldCount; ++i)
        if (column == 0 || i < at || i >= at + length) typed[typedCount++] = held[i];
    line.inNext = line.inFill = 0;
    line.utf8 = utf8;
    if (utf8) {
        takeUtf8(line, typed, typedCount);
    } else {
        std::memcpy(line.in, typed, typedCount);
        line.inFill = typedCount;
    }
    for (uint8_t byte : kClear) lineSend(line, byte);
    return utf8;
}

}  // namespace Line
