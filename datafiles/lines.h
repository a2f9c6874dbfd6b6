// datafiles/lines.h -- the DOS text-file line rule and a reader that
// applies it through a buffer the caller gives. No operating-system types:
// the platform's text file holds a LineReader as it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace DataFile {

// Where the line that starts at `bytes` ends, by the DOS text-file rule:
// CR LF, a bare LF or a bare CR ends a line, a byte 26 ends the file.
struct LineEnd {
    size_t length;   // bytes of the line before its end (all `count` when none was found)
    uint8_t byte;    // what was found there: '\r', '\n', 26, or 0 for none
};
LineEnd findLineEnd(const uint8_t* bytes, size_t count);

// Whether the `count` bytes held at `bytes` start with a plain line: at most
// `longest` bytes ended by CR LF, both of them held (`length` then says how
// long it is, its end not counted). Such a line is what the line rule makes
// of it as it stands, so a reader may take it in one copy; anything else
// (a bare line end, a byte 26, a longer line, a line the held bytes cut
// short) is left to the rule in full.
bool plainLine(const uint8_t* bytes, size_t count, size_t longest, size_t& length);

// A line that ends a run: asked of each plain line's bytes (its end not
// counted), with the `context` the caller gave.
using LineStop = bool (*)(const uint8_t* line, size_t length, const void* context);

// The plain lines (as plainLine takes them) that the `count` held bytes at
// `bytes` start with, up to the first line `stop` takes. `length` is how
// many bytes they take, ends included; `stopLength` the length of the line
// that stopped the run (`found`). Whatever else stops the run (a bare line
// end, a byte 26, a longer line, the held bytes' end) is left to the line
// rule in full. One pass over the bytes, not one look per line.
struct PlainRun {
    size_t length = 0;       // bytes of the run's lines, their CR LF included
    bool found = false;      // a line `stop` takes comes next, whole and plain
    size_t stopLength = 0;   // that line's length, its end not counted
};
PlainRun plainRunUntil(const uint8_t* bytes, size_t count, size_t longest, LineStop stop, const void* context);

// A text file read line by line through a buffer the caller gives, as the
// door reads: memory stays bounded whatever the file holds, a line longer
// than the caller's room is cut there and the rest of it skipped.
struct LineReader {
    int descriptor = -1;        // open for reading; the reader does not close it
    uint8_t* buffer = nullptr;  // bytes read ahead ...
    uint32_t capacity = 0;      // ... and the room there
    uint32_t fill = 0;          // bytes held in `buffer`
    uint32_t next = 0;          // next byte of `buffer` to hand out
    bool atEnd = false;         // no byte left, or a byte 26 met
    int error = 0;              // a read failed (errno); the reader then stands at its end
    bool cutShortBy26 = false;  // a byte 26 ended the file
    bool bareLineEnd = false;   // some line ended in a bare LF or CR (a Linux editor's doing)
};

// The next line into `line` (its first `capacity` bytes; `length` says how
// many, `fullLength` how long the line was). False when no line is left:
// at the end of the data, at a byte 26, or after a read error. A plain line
// held whole in the buffer is taken in one copy.
bool readLine(LineReader& reader, uint8_t* line, size_t capacity, size_t& length, size_t& fullLength);

// No line is left: the data are at their end or a byte 26 comes next.
bool atEndOfFile(LineReader& reader);

}  // namespace DataFile
