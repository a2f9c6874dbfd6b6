// datafiles/lines.cpp -- the line rule (sixteen bytes at a time where the
// processor can) and the line reader.
#include "datafiles/lines.h"

#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstring>

namespace DataFile {

#if defined(__SSE2__)
namespace {

// Which of the sixteen bytes at `bytes` end a line or the file (CR, LF,
// 26): one bit each, the first byte's lowest.
inline unsigned endsAmong16(const uint8_t* bytes) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')),
                                                   _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))),
                                      _mm_cmpeq_epi8(chunk, _mm_set1_epi8(26)));
    return static_cast<unsigned>(_mm_movemask_epi8(ends));
}

}  // namespace
#endif

// Sixteen bytes at a time where the processor compares that many at once
// (SSE2, every x86-64): one look at a chunk tells where its first CR, LF or
// 26 stands, and a line of a name and a count costs one or two chunks.
// Elsewhere, and for the last bytes, eight at a time: a word holds a byte
// below 27 exactly when (word - 27 in each byte) & ~word has a high bit set,
// and the lowest such bit marks the first of them (the borrows only run
// upwards). Only that byte is looked at; a control byte that ends nothing
// (a tab) is passed over.
LineEnd findLineEnd(const uint8_t* bytes, size_t count) {
    constexpr uint64_t kEach = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        const unsigned found = endsAmong16(bytes + i);
        if (found != 0) {
            i += static_cast<size_t>(__builtin_ctz(found));
            return LineEnd{i, bytes[i]};
        }
    }
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (i + 8 <= count) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        const uint64_t below27 = (word - kEach * 27) & ~word & kHigh;
        if (below27 == 0) {
            i += 8;
            continue;
        }
        i += static_cast<size_t>(__builtin_ctzll(below27)) / 8;   // the lowest byte comes first
        const uint8_t byte = bytes[i];
        if (byte == '\r' || byte == '\n' || byte == 26) return LineEnd{i, byte};
        ++i;
    }
#endif
    for (; i < count; ++i) {
        const uint8_t byte = bytes[i];
        if (byte == '\r' || byte == '\n' || byte == 26) return LineEnd{i, byte};
    }
    return LineEnd{count, 0};
}

bool plainLine(const uint8_t* bytes, size_t count, size_t longest, size_t& length) {
    // A longer line is not plain, so the look goes no further than its end.
    const LineEnd end = findLineEnd(bytes, count < longest + 2 ? count : longest + 2);
    if (end.byte != '\r' || end.length > longest || end.length + 1 >= count || bytes[end.length + 1] != '\n')
        return false;
    length = end.length;
    return true;
}

PlainRun plainRunUntil(const uint8_t* bytes, size_t count, size_t longest, LineStop stop, const void* context) {
    PlainRun run;
    size_t lineStart = 0;   // where the line being looked at starts
    // Each line end in turn: one that is not a CR LF within `longest`
    // bytes of its line's start ends the run, as does a line `stop` takes.
    const auto atEnd = [&](size_t at) {
        const size_t length = at - lineStart;
        if (bytes[at] != '\r' || length > longest || at + 1 >= count || bytes[at + 1] != '\n') return true;
        if (stop(bytes + lineStart, length, context)) {
            run.found = true;
            run.stopLength = length;
            return true;
        }
        lineStart = at + 2;
        return false;
    };
#if defined(__SSE2__)
    for (size_t chunk = 0; chunk + 16 <= count; chunk += 16) {
        for (unsigned found = endsAmong16(bytes + chunk); found != 0; found &= found - 1) {
            const size_t at = chunk + static_cast<size_t>(__builtin_ctz(found));
            if (at < lineStart) continue;   // the LF of a CR LF already taken
            if (atEnd(at)) {
                run.length = lineStart;
                return run;
            }
        }
        // The line under way has more than `longest` bytes and no end yet.
        if (chunk + 16 > lineStart && chunk + 16 - lineStart > longest) {
            run.length = lineStart;
            return run;
        }
    }
#endif
    // The rest (or all of it, without SSE2) a line at a time.
    size_t length = 0;
    while (lineStart < count && plainLine(bytes + lineStart, count - lineStart, longest, length)) {
        if (stop(bytes + lineStart, length, context)) {
            run.found = true;
            run.stopLength = length;
            break;
        }
        lineStart += length + 2;
    }
    run.length = lineStart;
    return run;
}

namespace {

// Reads the next buffer-full when every held byte was handed out; false at
// the end of the data (or after a read error, which the reader keeps).
bool refill(LineReader& reader) {
    if (reader.next < reader.fill) return true;
    if (reader.atEnd) return false;
    ssize_t n;
    do {
        n = read(reader.descriptor, reader.buffer, reader.capacity);
    } while (n < 0 && errno == EINTR);
    reader.next = 0;
    if (n <= 0) {
        if (n < 0) reader.error = errno;
        reader.atEnd = true;
        reader.fill = 0;
        return false;
    }
    reader.fill = static_cast<uint32_t>(n);
    return true;
}

void stopAt26(LineReader& reader) {
    reader.atEnd = true;   // nothing after it is read, now or later
    reader.cutShortBy26 = true;
    reader.fill = reader.next = 0;
}

}  // namespace

bool readLine(LineReader& reader, uint8_t* line, size_t capacity, size_t& length, size_t& fullLength) {
    if (reader.next < reader.fill && plainLine(reader.buffer + reader.next, reader.fill - reader.next, capacity, length)) {
        std::memcpy(line, reader.buffer + reader.next, length);
        fullLength = length;
        reader.next += static_cast<uint32_t>(length + 2);
        return true;
    }
    length = fullLength = 0;
    bool any = false;   // a byte or a line end was taken: there was a line
    while (refill(reader)) {
        const LineEnd end = findLineEnd(reader.buffer + reader.next, reader.fill - reader.next);
        const size_t room = capacity - length;
        const size_t kept = end.length < room ? end.length : room;
        std::memcpy(line + length, reader.buffer + reader.next, kept);
        length += kept;   // past `capacity` the rest of the line is dropped
        fullLength += end.length;
        reader.next += static_cast<uint32_t>(end.length);
        if (end.length > 0) any = true;
        if (end.byte == 0) continue;
        if (end.byte == 26) {
            stopAt26(reader);
            return any;
        }
        ++reader.next;
        if (end.byte == '\r') {
            if (refill(reader) && reader.buffer[reader.next] == '\n')
                ++reader.next;
            else
                reader.bareLineEnd = true;
        } else {
            reader.bareLineEnd = true;
        }
        return true;
    }
    return any;
}

bool atEndOfFile(LineReader& reader) {
    if (!refill(reader)) return true;
    if (reader.buffer[reader.next] != 26) return false;
    stopAt26(reader);
    return true;
}

}  // namespace DataFile
