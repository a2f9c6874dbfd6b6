// sysop/linestream.cpp -- the door's line reader over a buffer of the
// tool's, with the tool's messages.
#include "sysop/linestream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "datafiles/files.h"

namespace Sysop {

LineStream::LineStream(const std::string& directory, const std::string& name, size_t cut, size_t bufferBytes)
    : path_(resolveName(directory, name)) {
    done_ = true;
    const int error = DataFile::openFile(path_.c_str(), DataFile::Access::Read, descriptor_);
    if (error == ENOENT) {
        missing_ = true;
        return;
    }
    if (error == EISDIR) {
        outcome_ = Outcome::failure(path_ + " is a directory, not a data file: move it out of the door directory");
        return;
    }
    if (error == DataFile::kNotAFile) {
        // A FIFO planted at the name must not hang the tool with the data
        // lock held, nor a link to /dev/zero spin it.
        outcome_ = Outcome::failure(path_ + " is not an ordinary file (a FIFO, a device or a link to one): the door "
                                            "refuses it too; remove it, and put the data file back if you have it");
        return;
    }
    if (error != 0) {
        outcome_ = Outcome::failure("cannot read " + path_ + ": " + std::strerror(error) +
                                    " (run as the BBS user, or give that user read access)");
        return;
    }
    struct stat info {};
    if (fstat(descriptor_, &info) == 0) size_ = static_cast<uint64_t>(info.st_size);
    buffer_.resize(bufferBytes);
    line_.resize(cut);
    startReading();
}

LineStream::~LineStream() {
    if (descriptor_ >= 0) close(descriptor_);
}

void LineStream::startReading() {
    reader_ = DataFile::LineReader{};
    reader_.descriptor = descriptor_;
    reader_.buffer = buffer_.data();
    reader_.capacity = static_cast<uint32_t>(buffer_.size());
    done_ = false;
    lineNumber_ = 0;
    byte26Line_ = 0;
    start_ = 0;
    lastEnded_ = false;
    descriptorAt_ = -1;
    seenFill_ = UINT32_MAX;
    seenNext_ = 0;
}

uint64_t LineStream::offset() const { return start_; }

// Where the reader stands in the file: the descriptor's position less what
// the buffer holds and has not handed out.
uint64_t LineStream::readerPosition(bool ask) {
    if (ask || reader_.fill != seenFill_ || reader_.next < seenNext_ || descriptorAt_ < 0)
        descriptorAt_ = lseek(descriptor_, 0, SEEK_CUR);
    seenFill_ = reader_.fill;
    seenNext_ = reader_.next;
    return descriptorAt_ < 0 ? start_ : static_cast<uint64_t>(descriptorAt_) - (reader_.fill - reader_.next);
}

bool LineStream::next(std::string_view& line, size_t& fullLength) {
    if (done_) return false;
    size_t length = 0;
    const uint64_t before = start_;
    const bool got = DataFile::readLine(reader_, line_.data(), line_.size(), length, fullLength);
    // A byte 26 stays where it is: the file ends there, and the next line
    // would start there.
    const bool ask = !got || fullLength > line_.size() || reader_.fill < reader_.capacity ||
                     reader_.capacity < 4 * (line_.size() + 2);
    start_ = reader_.cutShortBy26 ? before + (got ? fullLength : 0) : readerPosition(ask);
    lastEnded_ = got && (reader_.cutShortBy26 || start_ - before > fullLength);
    if (got) ++lineNumber_;
    if (reader_.cutShortBy26 && byte26Line_ == 0) {
        // The byte 26 ended the line just read, or stood where the next would begin.
        byte26Line_ = got ? lineNumber_ : lineNumber_ + 1;
        done_ = true;
    }
    if (reader_.error != 0 && outcome_.ok) {
        outcome_ = Outcome::failure("cannot read " + path_ + ": " + std::strerror(reader_.error));
        done_ = true;
        return false;
    }
    if (!got) {
        done_ = true;
        return false;
    }
    line = std::string_view(reinterpret_cast<const char*>(line_.data()), length);
    return true;
}

bool LineStream::rewind() { return seek(0); }

bool LineStream::readAt(std::string& bytes, uint64_t offset) const {
    if (descriptor_ < 0) return bytes.empty();
    size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = pread(descriptor_, bytes.data() + have, bytes.size() - have, static_cast<off_t>(offset + have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

bool LineStream::seek(uint64_t offset) {
    if (descriptor_ < 0) return missing_;
    if (lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
        outcome_ = Outcome::failure("cannot read " + path_ + " from byte " + std::to_string(offset) + ": " +
                                    std::strerror(errno));
        return false;
    }
    startReading();
    start_ = offset;
    return true;
}

CutLines readCutLines(const std::string& directory, const std::string& name, size_t cut, size_t mostLines) {
    CutLines result;
    LineStream stream(directory, name, cut);
    std::string_view line;
    size_t fullLength = 0;
    while (stream.next(line, fullLength)) {
        ++result.lineCount;
        if (result.lines.size() < mostLines) {
            result.lines.emplace_back(line);
            result.fullLengths.push_back(fullLength);
        }
    }
    result.outcome = stream.outcome();
    result.missing = stream.missing();
    result.endedByByte26 = stream.endedByByte26();
    result.byte26Line = stream.byte26Line();
    result.bareLineEnds = stream.bareLineEnds();
    return result;
}

}  // namespace Sysop
