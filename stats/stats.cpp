// stats/stats.cpp -- VEXOGRAM.STS: one line per writer, in the order writers
// first posted; two count characters, then the name exactly as DOOR.SYS gave
// it when the writer first posted.
#include "stats/stats.h"

#include <cstring>

#include "control/caller.h"
#include "control/sharedfile.h"
#include "stats/countcode.h"
#include "stats/writername.h"

namespace {

// The highest count the two characters can hold. A writer who reaches it
// stays there: one more would wrap to a negative count and drop him from
// the top ten.
constexpr int16_t kHighestCount = 32767;

void writeWriterLine(Platform::TextFile& file, const WriterName& writer, int16_t count) {
    const CountChars code = encodeCount(count);
    uint8_t head[2] = {code.first, code.second};
    Platform::writeBytes(file, head, 2);
    Platform::writeLine(file, writer);
}

// A writer's line: the name after the two count characters is `writer`'s
// (a line of two bytes or fewer has no name, which an empty name matches).
bool isWritersLine(const uint8_t* bytes, size_t length, const void* context) {
    const WriterName& writer = *static_cast<const WriterName*>(context);
    const size_t rest = length > 2 ? length - 2 : 0;
    if (rest != writer.length) return false;
    const uint8_t* name = bytes + (length - rest);
    // Names of one length often share their start ("Writer 01", "Writer 02"):
    // their last eight bytes are looked at first.
    if (rest >= 8) {
        uint64_t mine;
        uint64_t wanted;
        std::memcpy(&mine, name + rest - 8, 8);
        std::memcpy(&wanted, writer.bytes + rest - 8, 8);
        if (mine != wanted) return false;
    }
    return std::memcmp(name, writer.bytes, rest) == 0;
}

}  // namespace

int16_t lineCount(const LongText& line) {
    if (line.length < 2) return 0;
    return decodeCount(line.bytes[0], line.bytes[1]);
}

LongText lineName(const LongText& line) {
    LongText name;
    if (line.length > 2) name.assign(line.bytes + 2, line.length - 2u);
    return name;
}

// Every update, the first post ever and a new writer included, writes the
// whole file anew into VEXOGRAM.TMP and renames it over VEXOGRAM.STS, all
// under the data lock: a top-ten reader on another node sees the old file or
// the new one, never half of one, and two nodes posting at once are counted
// one after the other. The writer is matched byte for byte, so "Bob" and
// "BOB" are two writers, and every matching line is counted up. A name of
// 254 or 255 bytes is matched and written as far as its line holds it.
//
// Within a post the rename is part of the post's one update (wall, log and
// count together); called on its own, the count is an update by itself.
void recordPost() {
    do {
        lockSharedData();
        prepareCount();
    } while (!unlockSharedData());
}

void prepareCount() {
    const WriterName writer(callerInfo.userName);
    const LongText statsPath = callerInfo.dataDir + DataName::kStats;
    const LongText scratchPath = callerInfo.dataDir + DataName::kStatsScratch;

    Platform::TextFile scratch;
    Platform::assignFile(scratch, scratchPath);
    openScratch(scratch);

    bool counted = false;
    // Tested under the lock: no other node can create the file in between.
    if (fileExists(statsPath)) {
        Platform::TextFile stats;
        Platform::assignFile(stats, statsPath);
        openForRead(stats);
        LongText line;
        // Every other writer's line goes across unchanged (in whole runs).
        while (Platform::copyLinesUntil(stats, scratch, isWritersLine, &writer, line)) {
            // A count below 1 is no count this door wrote (a damaged or
            // hand-edited line): it starts again from nothing. Counted up
            // as it stands, it could encode to CR, LF or the end-of-file
            // mark 26 and cut the file, losing every writer after it.
            const int16_t count = lineCount(line) < 1 ? 0 : lineCount(line);
            writeWriterLine(scratch, writer, count < kHighestCount ? static_cast<int16_t>(count + 1) : kHighestCount);
            counted = true;
        }
        Platform::closeFile(stats);
        Platform::ioResult();
    }
    // A new writer goes at the end, so the order of writers never changes.
    if (!counted) writeWriterLine(scratch, writer, 1);

    closeScratch(scratch);
    replaceFile(scratchPath, statsPath);
}
