// sysop/linestream.h -- a data file read line by line, as the door reads it
// (through the door's own data-file layer, datafiles/lines.h), in
// memory that stays bounded whatever the file holds: a line longer than its
// cut is held only up to the cut (its full length is still told), and a
// FIFO, a device or a link to one is refused at once instead of read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/lines.h"
#include "sysop/doordir.h"

namespace Sysop {

class LineStream {
public:
    // Opens `name` in `directory` (in any letter case), not blocking, and
    // only if it is an ordinary file. A missing file is no failure: it reads
    // as no lines with missing() set.
    // `bufferBytes` is how much is read at once.
    LineStream(const std::string& directory, const std::string& name, size_t cut, size_t bufferBytes = kBufferBytes);
    static constexpr size_t kBufferBytes = 1 << 20;
    ~LineStream();
    LineStream(const LineStream&) = delete;
    LineStream& operator=(const LineStream&) = delete;

    const Outcome& outcome() const { return outcome_; }   // the open or a read failed
    bool missing() const { return missing_; }
    const std::string& path() const { return path_; }

    // The next line: its first `cut` bytes in `line` (valid until the next
    // call) and its whole length in `fullLength`. False at the end: the end
    // of the file, a byte 26, or a read error (see outcome()).
    bool next(std::string_view& line, size_t& fullLength);

    // From the first line again (a second pass over the same file).
    bool rewind();
    // From byte `offset` on (a checkpoint into a log); false when the file
    // cannot be read there.
    bool seek(uint64_t offset);
    // The file's byte after the last line given, its line end included.
    uint64_t offset() const;
    // `bytes.size()` bytes from `offset` on, apart from the lines; false
    // when the file holds fewer there.
    bool readAt(std::string& bytes, uint64_t offset) const;
    // The file's size when it was opened.
    uint64_t size() const { return size_; }
    // The last line given ended in a line end (CR, LF, CR LF) or a byte 26,
    // not in the end of the data (a line still being written).
    bool lastLineEnded() const { return lastEnded_; }

    int lineNumber() const { return lineNumber_; }        // 1-based, of the line last given
    bool endedByByte26() const { return reader_.cutShortBy26; }   // a byte 26 cut the file short ...
    int byte26Line() const { return byte26Line_; }                // ... in this 1-based line
    bool bareLineEnds() const { return reader_.bareLineEnd; }     // some line ended in LF or CR alone

private:
    void startReading();            // the reader at the file's first byte
    // The file's byte the reader hands out next; `ask`: from the kernel
    // whatever the reader seems to have done.
    uint64_t readerPosition(bool ask);

    std::string path_;              // the file as found
    int descriptor_ = -1;           // the open file, -1 when missing or refused
    Outcome outcome_;
    bool missing_ = false;
    std::vector<uint8_t> buffer_;   // bytes read ahead
    std::vector<uint8_t> line_;     // the line handed out, up to its cut
    DataFile::LineReader reader_;   // the door's line rule over buffer_
    bool done_ = false;             // no line is left
    int lineNumber_ = 0;
    int byte26Line_ = 0;
    uint64_t start_ = 0;            // the file's byte after the last line given
    uint64_t size_ = 0;
    bool lastEnded_ = false;
    // The descriptor's position, asked of the kernel not once a line but
    // when the reader has read since. In a full buffer several times the
    // longest line's room a read shows: it moves `fill` or sends `next`
    // back (a line of at most the cut cannot take up what a read brought);
    // anywhere else (a short buffer, the file's last piece, a line past the
    // cut whose skipping reads on) it is asked every line.
    off_t descriptorAt_ = -1;
    uint32_t seenFill_ = UINT32_MAX, seenNext_ = 0;
};

// The whole of a small file as lines, each cut at `cut` bytes (the door's
// texts hold 255) and at most `mostLines` lines kept; `lineCount` tells how
// many the file holds.
struct CutLines {
    Outcome outcome;
    Lines lines;
    std::vector<size_t> fullLengths;   // each kept line's length before the cut
    size_t lineCount = 0;
    bool missing = false;
    bool endedByByte26 = false;
    int byte26Line = 0;
    bool bareLineEnds = false;
};
inline constexpr size_t kDoorTextCut = 255;
CutLines readCutLines(const std::string& directory, const std::string& name, size_t cut = kDoorTextCut,
                      size_t mostLines = SIZE_MAX);

}  // namespace Sysop
