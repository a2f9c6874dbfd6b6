// sysop/net/logtail.h -- VEXOGRAM.LOG from the network record's checkpoint
// on, read as the door and `rebuild-stats` read it (the door's own line
// rule: CR LF, LF or CR alone end a line, a byte 26 ends the file) and one
// line at a time, whatever the log holds: a line longer than the door ever
// logs is one bad line, told by its length, never held whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sysop/doordir.h"
#include "sysop/linestream.h"

namespace Sysop::Net {

class LogTail {
public:
    // Opens the log without blocking and only if it is an ordinary file (so
    // it may be opened with the nodes' lock held). A missing log is an
    // empty one.
    explicit LogTail(const std::string& directory);

    const Outcome& outcome() const { return stream_->outcome(); }
    uint64_t size() const { return stream_->size(); }   // as opened
    // A fingerprint of the (at most) 64 bytes before `offset`: a log edited
    // or replaced since a checkpoint there shows.
    uint32_t markAt(uint64_t offset) const;

    // Lines from `from` until `until` (a line that would end past it is not
    // given: it was not whole when the size was taken).
    bool start(uint64_t from, uint64_t until);

    struct Line {
        std::string_view text;   // at most kLongestLogLine bytes of it
        size_t fullLength = 0;   // its length before that cut
        uint64_t after = 0;      // the log's byte after it and its end
        bool tooLong() const;    // longer than the door ever logs: no post
    };
    // False at the end; a last line without its line end is a post still
    // being written and is not given.
    bool next(Line& line);

private:
    std::unique_ptr<LineStream> stream_;   // the log, through the door's line reader
    uint64_t until_ = 0;                   // where the lines given stop
};

}  // namespace Sysop::Net
