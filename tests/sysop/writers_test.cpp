// The writers of the statistics file and the log: lines decoded as the door
// decodes them, the orders the tool lists them in, log lines split into
// writer and text, and the statistics rebuilt from the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "control/caller.h"
#include "platform/platform.h"
#include "stats/stats.h"
#include "sysop/check.h"
#include "sysop/doordir.h"
#include "sysop/render.h"
#include "sysop/writers.h"
#include "tests/sysop/door_dir.h"

namespace fs = std::filesystem;
using namespace Sysop;

namespace {

class Writers : public DoorDir {
protected:
    Writers() : DoorDir("writers") {}
};

TEST_F(Writers, LinesDecodeAsTheDoorDoes) {
    for (int count : {1, 95, 220, 221, 440, 32000, 32767}) {
        const std::string line = encodeWriterLine("Al Bo", count);
        const Writer writer = decodeWriterLine(line, 1);
        EXPECT_EQ(writer.count, count);
        EXPECT_EQ(writer.name, "Al Bo");
        LongText door;
        door.assign(reinterpret_cast<const uint8_t*>(line.data()), line.size());
        EXPECT_EQ(lineCount(door), count) << "the door reads another count";
    }
    EXPECT_EQ(decodeWriterLine("!", 1).count, 0);
    EXPECT_EQ(decodeWriterLine("! ", 1).name, "");
}

TEST_F(Writers, OrderByCountKeepsFileOrderForEqualCountsByNameFoldsCase) {
    std::vector<Writer> writers = {{"carl", 2, 1}, {"Bob", 5, 2}, {"anna", 2, 3}, {"Anna", 7, 4}};
    sortWriters(writers, WriterOrder::Count);
    EXPECT_EQ(writers[0].name, "Anna");
    EXPECT_EQ(writers[1].name, "Bob");
    EXPECT_EQ(writers[2].name, "carl");
    EXPECT_EQ(writers[3].name, "anna");
    sortWriters(writers, WriterOrder::Name);
    EXPECT_EQ(writers[0].name, "Anna");
    EXPECT_EQ(writers[1].name, "anna");
    EXPECT_EQ(writers[2].name, "Bob");
    sortWriters(writers, WriterOrder::File);
    EXPECT_EQ(writers[0].name, "carl");
}

struct SplitCase {
    std::string line;
    std::vector<std::string> known;
    bool valid;
    std::string name;
    std::string text;
    bool guessed;
};

TEST_F(Writers, LogLinesSplitIntoWriterAndText) {
    const std::string longText(40, 'x');
    const SplitCase cases[] = {
        {"Bob: hello", {}, true, "Bob", "hello", false},
        {"Bob:  spaced ", {}, true, "Bob", " spaced ", false},
        {": nameless", {}, true, "", "nameless", false},
        {"Bob: re: hi", {}, true, "Bob", "re: hi", true},
        {"Bob: re: hi", {"Bob: re"}, true, "Bob: re", "hi", false},
        {"Bob: re: hi", {"Bob", "Bob: re"}, true, "Bob: re", "hi", false},
        // The text after the first ": " is too long to be a post, so the name holds ": ".
        {"Dr: Who: " + longText, {}, true, "Dr: Who", longText, false},
        {"Bob: " + std::string(43, 'y'), {}, false, "", "", false},
        {"Bob: ", {}, false, "", "", false},
        {"no separator", {}, false, "", "", false},
    };
    for (const SplitCase& c : cases) {
        const LogSplit split = splitLogLine(c.line, c.known);
        EXPECT_EQ(split.valid, c.valid) << c.line;
        if (!c.valid) continue;
        EXPECT_EQ(split.name, c.name) << c.line;
        EXPECT_EQ(split.text, c.text) << c.line;
        EXPECT_EQ(split.guessed, c.guessed) << c.line;
    }
}

TEST_F(Writers, RebuildCountsInOrderOfFirstPostAndLearnsNamesFromTheLog) {
    const Lines log = {
        "Zed: first", "Dr: Who: " + std::string(41, 'a'),   // splits one way only: "Dr: Who" is a name
        "Zed: again", "Dr: Who: hi: there",                  // decided by the name learnt above
        "garbage", "Amy: x",
    };
    const std::vector<Writer> current = {{"Amy", 9, 1}, {"Gone", 4, 2}, {"Zed", 2, 3}};
    Rebuild rebuild = rebuildFromLog(log, current);
    ASSERT_EQ(rebuild.writerCount(), 3u);
    EXPECT_EQ(rebuild.writer(0).name, "Zed");
    EXPECT_EQ(rebuild.writer(0).count, 2);
    EXPECT_EQ(rebuild.writer(1).name, "Dr: Who");
    EXPECT_EQ(rebuild.writer(1).count, 2);
    EXPECT_EQ(rebuild.writer(2).name, "Amy");
    EXPECT_EQ(rebuild.writer(2).count, 1);
    EXPECT_EQ(rebuild.invalidLines, std::vector<long>{5});
    EXPECT_TRUE(rebuild.guessedLines.empty());
    ASSERT_EQ(rebuild.dropped().size(), 1u);
    EXPECT_EQ(rebuild.dropped()[0].name, "Gone");
    ASSERT_EQ(rebuild.changed().size(), 1u);
    EXPECT_EQ(rebuild.changed()[0].name, "Amy");
}

TEST_F(Writers, SecondPassPostsTakeTheirPlaceByLine) {
    const Lines log = {
        "Cy: x",
        "Dr: Who: ok",                                  // line 2: two ways, decided by line 4
        "Amy: re: y",                                   // line 3: two ways, no known name: Amy, guessed
        "Dr: Who: " + std::string(41, 'a'),            // line 4: one way only
        "Cy: z",
    };
    Rebuild rebuild = rebuildFromLog(log, {});
    ASSERT_EQ(rebuild.writerCount(), 3u);
    const std::pair<const char*, int> expected[] = {{"Cy", 2}, {"Dr: Who", 2}, {"Amy", 1}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rebuild.writer(i).name, expected[i].first) << i;
        EXPECT_EQ(rebuild.writer(i).count, expected[i].second) << i;
    }
    EXPECT_EQ(rebuild.guessedLines, std::vector<long>{3});
}

TEST_F(Writers, RebuiltCountsStopAtTheHighestTheCodeHolds) {
    Lines log(kHighestCount + 5, "Busy: x");
    Rebuild rebuild = rebuildFromLog(log, {});
    ASSERT_EQ(rebuild.writerCount(), 1u);
    EXPECT_EQ(rebuild.writer(0).count, kHighestCount);
}

TEST_F(Writers, RebuiltStatisticsAreReadByTheDoorAsTheLogSays) {
    writeLines(kLogFile, {"Bob: one", "Ann: two", "Bob: three", "bob: four"});
    writeLines(kStatsFile, {encodeWriterLine("Bob", 1)});
    Rebuild dry = rebuildStatistics(dir, true);
    ASSERT_TRUE(dry.outcome.ok);
    EXPECT_EQ(dry.writerCount(), 3u);
    EXPECT_EQ(linesOf(kStatsFile), Lines{encodeWriterLine("Bob", 1)}) << "a dry run writes nothing";

    ASSERT_TRUE(rebuildStatistics(dir, false).outcome.ok);
    const Lines stats = doorReads(kStatsFile);
    ASSERT_EQ(stats.size(), 3u);
    const std::pair<const char*, int> expected[] = {{"Bob", 2}, {"Ann", 1}, {"bob", 1}};
    for (size_t i = 0; i < 3; ++i) {
        LongText line;
        line.assign(reinterpret_cast<const uint8_t*>(stats[i].data()), stats[i].size());
        EXPECT_EQ(lineName(line), expected[i].first);
        EXPECT_EQ(lineCount(line), expected[i].second);
    }
    EXPECT_FALSE(has(kStatsScratch));
}

// Names of 253, 254 and 255 bytes that agree in their first 253 are one
// writer to the door. The last one holds ": " where a log line could also
// split, and either split is that same writer.
TEST_F(Writers, LongNamesAreRebuiltIntoTheLineTheDoorsOwnPostsWrite) {
    std::string name253;
    for (size_t i = 0; i < 253; ++i) name253 += static_cast<char>('a' + i % 26);
    const std::vector<std::pair<std::string, std::string>> posts = {
        {"Ann", "hi"}, {name253, "one"}, {"Bob", "two"}, {name253 + "x", "three"}, {name253 + ": ", "four"}};

    const std::string doorSide = at("door");
    fs::create_directory(doorSide);
    Lines log;
    for (const auto& [name, text] : posts) {
        ASSERT_TRUE(useDoorDirectory(doorSide, name).ok);
        recordPost();
        log.push_back(name + ": " + text);
    }
    writeLines(kLogFile, log);
    Rebuild rebuild = rebuildStatistics(dir, false);
    ASSERT_TRUE(rebuild.outcome.ok) << rebuild.outcome.message;
    EXPECT_TRUE(rebuild.guessedLines.empty()) << "every split of the last line gives the same writer";

    const Lines expected = {encodeWriterLine("Ann", 1), encodeWriterLine(name253, 3), encodeWriterLine("Bob", 1)};
    EXPECT_EQ(linesOf(kStatsFile), expected);
    EXPECT_EQ(read(kStatsFile), read("door/" + std::string(kStatsFile))) << "the door's own posts wrote the same file";

    // The rebuilt file and the log agree, as the door counts.
    CheckReport report = checkDoorDirectory(dir);
    ASSERT_TRUE(report.outcome.ok);
    for (const Finding& finding : report.findings)
        EXPECT_EQ(finding.what.find("disagree"), std::string::npos) << finding.what;
}

TEST_F(Writers, RebuildWithoutAUsableLogKeepsTheStatistics) {
    writeLines(kStatsFile, {encodeWriterLine("Bob", 4)});
    const std::string before = read(kStatsFile);
    EXPECT_FALSE(rebuildStatistics(dir, false).outcome.ok);
    writeLines(kLogFile, {"nothing here"});
    EXPECT_FALSE(rebuildStatistics(dir, false).outcome.ok);
    EXPECT_EQ(read(kStatsFile), before);
}

}  // namespace
