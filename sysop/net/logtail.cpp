// sysop/net/logtail.cpp -- the log's tail through the door's line reader.
#include "sysop/net/logtail.h"

#include <algorithm>

#include "sysop/writers.h"

namespace Sysop::Net {

namespace {

// Enough to read a tail at disk speed; the whole of what one sync holds of
// the log besides the line it hands out.
constexpr size_t kTailBuffer = 64 * 1024;

// FNV-1a: enough to tell that the bytes before the checkpoint changed.
uint32_t fingerprint(std::string_view bytes) {
    uint32_t hash = 2166136261u;
    for (char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return hash;
}

}  // namespace

LogTail::LogTail(const std::string& directory)
    : stream_(std::make_unique<LineStream>(directory, kLogFile, kLongestLogLine, kTailBuffer)) {}

uint32_t LogTail::markAt(uint64_t offset) const {
    const uint64_t end = std::min(offset, size());
    std::string before(static_cast<size_t>(std::min<uint64_t>(end, 64)), '\0');
    if (!before.empty() && !stream_->readAt(before, end - before.size())) return fingerprint("\n");
    return fingerprint(before);
}

bool LogTail::start(uint64_t from, uint64_t until) {
    until_ = until;
    return stream_->seek(from);
}

bool LogTail::Line::tooLong() const { return fullLength > kLongestLogLine; }

bool LogTail::next(Line& line) {
    if (stream_->offset() >= until_) return false;
    std::string_view text;
    size_t fullLength = 0;
    if (!stream_->next(text, fullLength)) return false;
    if (!stream_->lastLineEnded() || stream_->offset() > until_) return false;
    line.text = text;
    line.fullLength = fullLength;
    line.after = stream_->offset();
    return true;
}

}  // namespace Sysop::Net
