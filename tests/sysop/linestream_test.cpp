// The tool's line stream over files of any size: the DOS text-file rule
// wherever a read's edge falls, long lines cut, and a second pass alike.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "sysop/doordir.h"
#include "sysop/linestream.h"
#include "tests/sysop/door_dir.h"

using namespace Sysop;

namespace {

class LineStream : public DoorDir {
protected:
    LineStream() : DoorDir("linestream") {}
};

// The DOS text-file rule, written out plainly as the reference the stream
// is held to: CR LF, a bare LF or a bare CR ends a line, a byte 26 ends the
// file, a line end right before the end adds no empty line.
ReadResult referenceRead(const std::string& bytes) {
    ReadResult result;
    std::string line;
    bool lineOpen = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        if (byte == '\x1a') {
            result.endedByByte26 = true;
            result.byte26Line = static_cast<int>(result.lines.size() + 1);
            break;
        }
        if (byte == '\r' || byte == '\n') {
            if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            } else {
                result.bareLineEnds = true;
            }
            result.lines.push_back(line);
            line.clear();
            lineOpen = false;
            continue;
        }
        line.push_back(byte);
        lineOpen = true;
    }
    if (lineOpen) result.lines.push_back(line);
    return result;
}

// Where each line of the rule above ends in the file, its line end
// counted (a byte 26 is not: the file ends there).
std::vector<uint64_t> referenceEnds(const std::string& bytes) {
    std::vector<uint64_t> ends;
    bool lineOpen = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x1a') {
            if (lineOpen) ends.push_back(i);
            return ends;
        }
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            ends.push_back(i + 1);
            lineOpen = false;
            continue;
        }
        lineOpen = true;
    }
    if (lineOpen) ends.push_back(bytes.size());
    return ends;
}

// The stream reads by that rule wherever the buffer's edge falls (CR LF
// split across two reads, a byte 26 right after one), holds no line beyond
// its cut, and knows where in the file each line ended (the net export's
// checkpoint), also after lines far past the cut.
TEST_F(LineStream, ReadsByTheDosRuleAndCutsLongLines) {
    std::mt19937 random(1234);
    const char alphabet[] = {'a', 'b', '\r', '\n', '\x1a', '\x82', ' '};
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) bytes += alphabet[random() % sizeof alphabet];
        write("F.TXT", bytes);
        const ReadResult whole = referenceRead(bytes);
        const std::vector<uint64_t> ends = referenceEnds(bytes);
        for (size_t bufferBytes : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, Sysop::LineStream::kBufferBytes}) {
            Sysop::LineStream stream(dir, "F.TXT", 3, bufferBytes);
            Lines cut;
            std::vector<size_t> lengths;
            std::vector<uint64_t> offsets;
            std::string_view line;
            size_t fullLength = 0;
            while (stream.next(line, fullLength)) {
                cut.emplace_back(line);
                lengths.push_back(fullLength);
                offsets.push_back(stream.offset());
            }
            const std::string seen = testing::PrintToString(bytes) + " buffer " + std::to_string(bufferBytes);
            ASSERT_TRUE(stream.outcome().ok);
            ASSERT_EQ(cut.size(), whole.lines.size()) << seen;
            EXPECT_EQ(offsets, ends) << seen;
            for (size_t i = 0; i < cut.size(); ++i) {
                EXPECT_EQ(cut[i], whole.lines[i].substr(0, 3)) << seen << " line " << i;
                EXPECT_EQ(lengths[i], whole.lines[i].size()) << seen << " line " << i;
            }
            EXPECT_EQ(stream.endedByByte26(), whole.endedByByte26) << seen;
            if (whole.endedByByte26) {
                EXPECT_EQ(stream.byte26Line(), whole.byte26Line) << seen;
            }
            EXPECT_EQ(stream.bareLineEnds(), whole.bareLineEnds) << seen;
        }
        // Many full buffers of short lines (the stream's position then comes
        // from what the reader holds, not from the kernel every line).
        std::string many;
        for (int i = 0; i < 300; ++i) {
            const int size = static_cast<int>(random() % 5);
            for (int k = 0; k < size; ++k) many += "ab\x82 "[random() % 4];
            many += random() % 3 == 0 ? "\n" : random() % 2 == 0 ? "\r" : "\r\n";
        }
        write("M.TXT", many);
        {
            Sysop::LineStream stream(dir, "M.TXT", 3, 64);
            std::vector<uint64_t> offsets;
            std::string_view line;
            size_t fullLength = 0;
            while (stream.next(line, fullLength)) offsets.push_back(stream.offset());
            EXPECT_EQ(offsets, referenceEnds(many)) << testing::PrintToString(many);
        }
        // A second pass reads the same.
        Sysop::LineStream twice(dir, "F.TXT", 64);
        std::string_view line;
        size_t fullLength = 0;
        while (twice.next(line, fullLength)) {}
        ASSERT_TRUE(twice.rewind());
        Lines again;
        while (twice.next(line, fullLength)) again.emplace_back(line);
        EXPECT_EQ(again, whole.lines) << testing::PrintToString(bytes);
    }
}

}  // namespace
