// sysop/linestream.cpp -- reading a data file through a fixed buffer.
#include "sysop/linestream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Sysop {

namespace {

constexpr char kEndOfFileMark = 26;

// The bytes that end a line: CR, LF, and byte 26, which ends the file.
struct LineEnds {
    bool ends[256] = {};
    constexpr LineEnds() {
        ends[static_cast<unsigned char>('\r')] = true;
        ends[static_cast<unsigned char>('\n')] = true;
        ends[static_cast<unsigned char>(kEndOfFileMark)] = true;
    }
    constexpr bool operator[](unsigned char byte) const { return ends[byte]; }
};
constexpr LineEnds kEndsLine;

}  // namespace

LineStream::LineStream(const std::string& directory, const std::string& name, size_t cut, size_t bufferBytes)
    : path_(resolveName(directory, name)), cut_(cut) {
    // Not blocking: a FIFO planted at the name must not hang the tool with
    // the data lock held.
    descriptor_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor_ < 0) {
        if (errno == ENOENT) {
            missing_ = true;
        } else {
            outcome_ = Outcome::failure("cannot read " + path_ + ": " + std::strerror(errno) +
                                        " (run as the BBS user, or give that user read access)");
        }
        done_ = true;
        return;
    }
    struct stat status;
    if (fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) {
        outcome_ = Outcome::failure(
            S_ISDIR(status.st_mode)
                ? path_ + " is a directory, not a data file: move it out of the door directory"
                : path_ + " is not an ordinary file (a FIFO, a device or a link to one): the door refuses it too; "
                          "remove it, and put the data file back if you have it");
        close(descriptor_);
        descriptor_ = -1;
        done_ = true;
        return;
    }
    buffer_.resize(bufferBytes);
}

LineStream::~LineStream() {
    if (descriptor_ >= 0) close(descriptor_);
}

bool LineStream::fill() {
    if (atEnd_ || !outcome_.ok) return false;
    if (start_ == end_) start_ = end_ = 0;
    for (;;) {
        ssize_t n = read(descriptor_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            outcome_ = Outcome::failure("cannot read " + path_ + ": " + std::strerror(errno));
            return false;
        }
        if (n == 0) {
            atEnd_ = true;
            return false;
        }
        end_ += static_cast<size_t>(n);
        return true;
    }
}

bool LineStream::next(std::string_view& line, size_t& fullLength) {
    if (done_) return false;
    held_.clear();
    fullLength = 0;
    bool any = false;   // the file has a byte of this line (or its end) at all
    for (;;) {
        if (start_ == end_ && !fill()) {
            done_ = true;
            if (crPending_) bareLineEnds_ = true;
            // Bytes after the last line end make a line; a line end right
            // before the end of the file makes none.
            if (!any) return false;
            ++lineNumber_;
            line = held_;
            return true;
        }
        if (crPending_) {
            crPending_ = false;
            if (buffer_[start_] == '\n') {
                ++start_;
                continue;
            }
            bareLineEnds_ = true;
        }
        any = true;
        const char* from = buffer_.data() + start_;
        const char* stop = buffer_.data() + end_;
        const char* at = from;
        while (at < stop && !kEndsLine[static_cast<unsigned char>(*at)]) ++at;
        const size_t length = static_cast<size_t>(at - from);
        const bool whole = at < stop;   // the line's end is in the buffer
        // Hand the line out of the buffer itself when it is all there.
        const bool direct = whole && fullLength == 0;
        if (direct) {
            line = std::string_view(from, length < cut_ ? length : cut_);
        } else if (held_.size() < cut_) {
            held_.append(from, std::min(length, cut_ - held_.size()));
        }
        fullLength += length;
        start_ += length;
        if (!whole) continue;
        const char end = *at;
        ++start_;
        ++lineNumber_;
        if (!direct) line = held_;
        if (end == kEndOfFileMark) {
            endedBy26_ = true;
            byte26Line_ = lineNumber_;
            done_ = true;
            // A byte 26 at the very start of a line ends the file before it.
            if (length == 0 && fullLength == 0) {
                --lineNumber_;
                byte26Line_ = lineNumber_ + 1;
                return false;
            }
            return true;
        }
        if (end == '\r') {
            crPending_ = true;
        } else {
            bareLineEnds_ = true;
        }
        return true;
    }
}

bool LineStream::rewind() {
    if (descriptor_ < 0) return !missing_ ? false : true;
    if (lseek(descriptor_, 0, SEEK_SET) != 0) {
        outcome_ = Outcome::failure("cannot read " + path_ + " again: " + std::strerror(errno));
        return false;
    }
    start_ = end_ = 0;
    atEnd_ = done_ = crPending_ = false;
    lineNumber_ = 0;
    endedBy26_ = bareLineEnds_ = false;
    byte26Line_ = 0;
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
