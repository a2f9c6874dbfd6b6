// The sysop tool's modules on door directories made for each test: files
// read as the door reads them, wall moderation, statistics rebuilt from the
// log, the control files, the check, the set-up and the character set.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "stats/stats.h"
#include "sysop/charset.h"
#include "sysop/check.h"
#include "platform/host/cp437.h"
#include "sysop/doordir.h"
#include "sysop/linestream.h"
#include "sysop/lists.h"
#include "sysop/render.h"
#include "sysop/setup.h"
#include "sysop/walledit.h"
#include "sysop/writers.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace Sysop;

namespace {

// A door directory of its own for each test, removed afterwards.
class DoorDir : public TempDirTest {
public:
    DoorDir() : TempDirTest("sysop") {}

    void write(const std::string& name, const std::string& bytes) const { writeFile(name, bytes); }
    std::string read(const std::string& name) const { return readFile(name); }
    void writeLines(const std::string& name, const Lines& lines) const {
        std::string bytes;
        for (const std::string& line : lines) bytes += line + "\r\n";
        write(name, bytes);
    }
    // The lines of a file the tool wrote: every line must end in CR LF.
    Lines linesOf(const std::string& name) const {
        const std::string bytes = read(name);
        Lines lines;
        size_t start = 0;
        for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(bytes.substr(start, end - start));
        EXPECT_EQ(start, bytes.size()) << name << " does not end in CR LF";
        return lines;
    }
    // What the door's own file layer reads from a file, line by line.
    Lines doorReads(const std::string& name) const {
        Platform::TextFile file;
        Platform::assignFile(file, LongText(at(name).c_str()));
        Platform::openRead(file);
        EXPECT_EQ(Platform::ioResult(), Platform::kIoOk);
        Lines lines;
        LongText line;
        while (!Platform::endOfFile(file)) {
            Platform::readLine(file, line);
            lines.emplace_back(reinterpret_cast<const char*>(line.bytes), line.length);
        }
        Platform::closeFile(file);
        Platform::ioResult();
        return lines;
    }
    bool has(const std::string& name) const { return fileExists(name); }
};

Lines numberedWall() {
    Lines wall;
    for (int i = 1; i <= kWallLineCount; ++i) wall.push_back("line " + std::to_string(i));
    return wall;
}

// A process other than the test's (fcntl locks are per process) that holds
// the data lock until told to let go.
class LockHolder {
public:
    explicit LockHolder(const std::string& dir) {
        int locked[2], release[2];
        if (pipe(locked) != 0 || pipe(release) != 0) std::abort();
        child_ = fork();
        if (child_ == 0) {
            DataLock lock(dir);
            char byte = lock.lock(0).ok ? 'y' : 'n';
            if (::write(locked[1], &byte, 1) != 1) _exit(2);
            if (::read(release[0], &byte, 1) < 0) _exit(2);
            lock.unlock();
            _exit(0);
        }
        close(locked[1]);
        close(release[0]);
        char byte = 0;
        held_ = ::read(locked[0], &byte, 1) == 1 && byte == 'y';
        close(locked[0]);
        release_ = release[1];
    }
    ~LockHolder() { letGo(); }
    bool held() const { return held_; }
    void letGo() {
        if (child_ <= 0) return;
        char byte = 'x';
        if (::write(release_, &byte, 1) != 1) kill(child_, SIGKILL);
        close(release_);
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool held_ = false;
};

// ------------------------------------------------------------ door files

struct ReadCase {
    const char* name;
    std::string bytes;
    Lines lines;
};

TEST_F(DoorDir, TextFilesReadLineForLineAsTheDoorReadsThem) {
    const ReadCase cases[] = {
        {"crlf", "one\r\ntwo\r\n", {"one", "two"}},
        {"no final line end", "one\r\ntwo", {"one", "two"}},
        {"bare lf", "one\ntwo\n", {"one", "two"}},
        {"bare cr", "one\rtwo\r", {"one", "two"}},
        {"empty lines kept", "\r\n\r\nthree\r\n", {"", "", "three"}},
        {"ctrl-z ends the file", "one\r\ntw\x1ao\r\nthree\r\n", {"one", "tw"}},
        {"high bytes and spaces", " \xdb\xb2 x \r\n", {" \xdb\xb2 x "}},
    };
    for (const ReadCase& c : cases) {
        write("FILE.TXT", c.bytes);
        ReadResult got = readTextFile(dir, "FILE.TXT");
        ASSERT_TRUE(got.outcome.ok) << c.name;
        EXPECT_EQ(got.lines, c.lines) << c.name;
        EXPECT_EQ(got.lines, doorReads("FILE.TXT")) << c.name << ": the tool and the door read differently";
    }
}

TEST_F(DoorDir, NameInOtherLetterCaseIsTheFileTheDoorOpens) {
    write("vexogram.dat", "lower\r\n");
    write("Vexogram.dat", "mixed\r\n");
    const std::string resolved = resolveName(dir, kWallFile);
    EXPECT_EQ(resolved, at("Vexogram.dat"));   // first in byte order, as every node picks
    EXPECT_EQ(readTextFile(dir, kWallFile).lines, doorReads(kWallFile));
    write(kWallFile, "exact\r\n");
    EXPECT_EQ(resolveName(dir, kWallFile), at(kWallFile));
    EXPECT_EQ(readTextFile(dir, kWallFile).lines, Lines{"exact"});
}

TEST_F(DoorDir, ReplaceWritesCrLfKeepsPermissionsAndLeavesNoScratch) {
    write("vexogram.dat", "old\r\n");
    chmod(at("vexogram.dat").c_str(), 0640);
    ASSERT_TRUE(replaceTextFile(dir, kWallFile, kWallScratch, {"a", "", "\xfe"}).ok);
    EXPECT_FALSE(has(kWallFile)) << "an existing file in other letter case is replaced, not doubled";
    EXPECT_EQ(read("vexogram.dat"), "a\r\n\r\n\xfe\r\n");
    struct stat status;
    ASSERT_EQ(stat(at("vexogram.dat").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_FALSE(has(kWallScratch));
}

TEST_F(DoorDir, ReplaceInAReadOnlyDirectoryFailsAndKeepsTheOldFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
    write(kWallFile, "old\r\n");
    chmod(dir.c_str(), 0555);
    Outcome outcome = replaceTextFile(dir, kWallFile, kWallScratch, {"new"});
    chmod(dir.c_str(), 0755);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.message.find("writable"), std::string::npos) << outcome.message;
    EXPECT_EQ(read(kWallFile), "old\r\n");
}

// ---------------------------------------------------------------- the lock

TEST_F(DoorDir, LockHeldByANodeIsWaitedForAndThenTaken) {
    LockHolder node(dir);
    ASSERT_TRUE(node.held());
    EXPECT_EQ(lockHolder(dir) > 0 || lockHolder(dir) == -1, true);
    DataLock lock(dir);
    Outcome refused = lock.lock(0);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.message.find("locked"), std::string::npos) << refused.message;
    node.letGo();
    EXPECT_TRUE(lock.lock(0).ok);
    EXPECT_EQ(lockHolder(dir), 0) << "a process's own lock is not reported as another's";
}

TEST_F(DoorDir, EditsWhileANodeHoldsTheLockChangeNothing) {
    writeLines(kWallFile, numberedWall());
    writeLines(kStatsFile, {encodeWriterLine("Bob", 3)});
    writeLines(kLogFile, {"Bob: a"});
    const std::string wall = read(kWallFile), stats = read(kStatsFile);
    LockHolder node(dir);
    ASSERT_TRUE(node.held());
    EXPECT_FALSE(removeWallLines(dir, LineChoice{3, ""}, 0).outcome.ok);
    EXPECT_FALSE(replaceWallLines(dir, LineChoice{3, ""}, "x", 0).outcome.ok);
    EXPECT_FALSE(rebuildStatistics(dir, false, 0).outcome.ok);
    EXPECT_FALSE(addNames(dir, AccessList::Notop, {"Eve"}, 0).outcome.ok);
    EXPECT_EQ(read(kWallFile), wall);
    EXPECT_EQ(read(kStatsFile), stats);
    EXPECT_FALSE(has(kNotopFile));
}

// -------------------------------------------------------------- the wall

TEST_F(DoorDir, RemovedLineLetsTheOlderOnesMoveDownAndAnEmptySlotInAtTheTop) {
    writeLines(kWallFile, numberedWall());
    WallEdit edit = removeWallLines(dir, LineChoice{5, ""});
    ASSERT_TRUE(edit.outcome.ok) << edit.outcome.message;
    EXPECT_EQ(edit.affected, std::vector<int>{5});
    EXPECT_EQ(edit.oldTexts, Lines{"line 5"});
    Lines expected = {""};
    for (int i = 1; i <= kWallLineCount; ++i)
        if (i != 5) expected.push_back("line " + std::to_string(i));
    EXPECT_EQ(linesOf(kWallFile), expected);
}

TEST_F(DoorDir, RemovalByTextTakesEveryLineThatReadsSo) {
    Lines wall = numberedWall();
    wall[2] = wall[10] = "spam";
    writeLines(kWallFile, wall);
    WallEdit edit = removeWallLines(dir, LineChoice{0, "spam"});
    ASSERT_TRUE(edit.outcome.ok);
    EXPECT_EQ(edit.affected, (std::vector<int>{3, 11}));
    const Lines now = linesOf(kWallFile);
    ASSERT_EQ(now.size(), 17u);
    EXPECT_EQ(now[0], "");
    EXPECT_EQ(now[1], "");
    EXPECT_EQ(now[2], "line 1");
    EXPECT_EQ(now[16], "line 17");
    EXPECT_EQ(std::count(now.begin(), now.end(), "spam"), 0);
}

TEST_F(DoorDir, ShortOrMissingWallIsEditedAsSeventeenLines) {
    writeLines(kWallFile, {"a", "b", "c"});
    ASSERT_TRUE(removeWallLines(dir, LineChoice{2, ""}).outcome.ok);
    Lines expected(17, "");
    expected[1] = "a";
    expected[2] = "c";
    EXPECT_EQ(linesOf(kWallFile), expected);

    fs::remove(at(kWallFile));
    WallEdit missing = removeWallLines(dir, LineChoice{0, "a"});
    EXPECT_FALSE(missing.outcome.ok);
    EXPECT_FALSE(has(kWallFile)) << "a failed edit creates nothing";
}

TEST_F(DoorDir, ReplacementTakesTheLinesPlaceAndMustBeAOneLiner) {
    writeLines(kWallFile, numberedWall());
    const std::string before = read(kWallFile);
    for (const std::string& bad : {std::string(43, 'x'), std::string("tab\there"), std::string("\x1b[2J")}) {
        EXPECT_FALSE(replaceWallLines(dir, LineChoice{4, ""}, bad).outcome.ok) << bad;
        EXPECT_EQ(read(kWallFile), before);
    }
    ASSERT_TRUE(replaceWallLines(dir, LineChoice{4, ""}, std::string(42, '\xdb')).outcome.ok);
    ASSERT_TRUE(replaceWallLines(dir, LineChoice{0, "line 9"}, "").outcome.ok);
    Lines expected = numberedWall();
    expected[3] = std::string(42, '\xdb');
    expected[8] = "";
    EXPECT_EQ(linesOf(kWallFile), expected);
}

TEST_F(DoorDir, ChoosingALineThatIsNotThereSaysSo) {
    writeLines(kWallFile, numberedWall());
    const std::string before = read(kWallFile);
    for (const LineChoice& choice : {LineChoice{0, "line 99"}, LineChoice{18, ""}, LineChoice{-1, ""}}) {
        WallEdit edit = removeWallLines(dir, choice);
        EXPECT_FALSE(edit.outcome.ok);
        EXPECT_FALSE(edit.outcome.message.empty());
    }
    EXPECT_EQ(read(kWallFile), before);
}

// ----------------------------------------------------- writers and the log

TEST(WriterLines, DecodeAsTheDoorDoes) {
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

TEST(WriterOrder, CountKeepsFileOrderForEqualCountsNameFoldsCase) {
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

TEST(LogLines, SplitIntoWriterAndText) {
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

TEST(LogLines, RebuildCountsInOrderOfFirstPostAndLearnsNamesFromTheLog) {
    const Lines log = {
        "Zed: first", "Dr: Who: " + std::string(41, 'a'),   // splits one way only: "Dr: Who" is a name
        "Zed: again", "Dr: Who: hi: there",                  // decided by the name learnt above
        "garbage", "Amy: x",
    };
    const std::vector<Writer> current = {{"Amy", 9, 1}, {"Gone", 4, 2}, {"Zed", 2, 3}};
    Rebuild rebuild = rebuildFromLog(log, current);
    ASSERT_EQ(rebuild.writers.size(), 3u);
    EXPECT_EQ(rebuild.writers[0].name, "Zed");
    EXPECT_EQ(rebuild.writers[0].count, 2);
    EXPECT_EQ(rebuild.writers[1].name, "Dr: Who");
    EXPECT_EQ(rebuild.writers[1].count, 2);
    EXPECT_EQ(rebuild.writers[2].name, "Amy");
    EXPECT_EQ(rebuild.writers[2].count, 1);
    EXPECT_EQ(rebuild.invalidLines, std::vector<long>{5});
    EXPECT_TRUE(rebuild.guessedLines.empty());
    ASSERT_EQ(rebuild.dropped.size(), 1u);
    EXPECT_EQ(rebuild.dropped[0].name, "Gone");
    ASSERT_EQ(rebuild.changed.size(), 1u);
    EXPECT_EQ(rebuild.changed[0].name, "Amy");
}

TEST(LogLines, CountsStopAtTheHighestTheCodeHolds) {
    Lines log(kHighestCount + 5, "Busy: x");
    Rebuild rebuild = rebuildFromLog(log, {});
    ASSERT_EQ(rebuild.writers.size(), 1u);
    EXPECT_EQ(rebuild.writers[0].count, kHighestCount);
}

TEST_F(DoorDir, RebuiltStatisticsAreReadByTheDoorAsTheLogSays) {
    writeLines(kLogFile, {"Bob: one", "Ann: two", "Bob: three", "bob: four"});
    writeLines(kStatsFile, {encodeWriterLine("Bob", 1)});
    Rebuild dry = rebuildStatistics(dir, true);
    ASSERT_TRUE(dry.outcome.ok);
    EXPECT_EQ(dry.writers.size(), 3u);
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
TEST_F(DoorDir, LongNamesAreRebuiltIntoTheLineTheDoorsOwnPostsWrite) {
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

TEST_F(DoorDir, RebuildWithoutAUsableLogKeepsTheStatistics) {
    writeLines(kStatsFile, {encodeWriterLine("Bob", 4)});
    const std::string before = read(kStatsFile);
    EXPECT_FALSE(rebuildStatistics(dir, false).outcome.ok);
    writeLines(kLogFile, {"nothing here"});
    EXPECT_FALSE(rebuildStatistics(dir, false).outcome.ok);
    EXPECT_EQ(read(kStatsFile), before);
}

// ------------------------------------------------------- the control files

TEST_F(DoorDir, NamesAreAddedOnceAndRemovedInAnyLetterCase) {
    ListEdit added = addNames(dir, AccessList::Noadd, {"Spam Bot", "SPAM BOT", "Eve"});
    ASSERT_TRUE(added.outcome.ok);
    EXPECT_EQ(added.changed, (Lines{"Spam Bot", "Eve"}));
    EXPECT_EQ(added.notes.size(), 1u);
    EXPECT_EQ(linesOf(kNoaddFile), (Lines{"Spam Bot", "Eve"}));

    write(kNoaddFile, "eve\r\nSpam Bot\r\nEVE\r\n");
    ListEdit removed = removeNames(dir, AccessList::Noadd, {"Eve", "Nobody"});
    ASSERT_TRUE(removed.outcome.ok);
    EXPECT_EQ(removed.changed, (Lines{"eve", "EVE"}));
    EXPECT_EQ(removed.notes.size(), 1u) << "\"Nobody\" is not listed";
    EXPECT_EQ(linesOf(kNoaddFile), Lines{"Spam Bot"});
}

TEST_F(DoorDir, NotopNamesTheDoorCannotHonourAreNoted) {
    Lines fifty;
    for (int i = 0; i < kNotopLinesRead; ++i) fifty.push_back("n" + std::to_string(i));
    writeLines(kNotopFile, fifty);
    // A name of any length is honoured; one past line 50 is not read.
    ListEdit edit = addNames(dir, AccessList::Notop, {std::string(41, 'L')});
    ASSERT_TRUE(edit.outcome.ok);
    ASSERT_EQ(edit.notes.size(), 1u);
    EXPECT_NE(edit.notes[0].find("first 50"), std::string::npos);
    EXPECT_EQ(linesOf(kNotopFile).size(), 51u);
}

// ------------------------------------------------------------ line stream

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

// The stream reads by that rule wherever the buffer's edge falls (CR LF
// split across two reads, a byte 26 right after one), and holds no line
// beyond its cut.
TEST_F(DoorDir, LineStreamReadsByTheDosRuleAndCutsLongLines) {
    std::mt19937 random(1234);
    const char alphabet[] = {'a', 'b', '\r', '\n', '\x1a', '\x82', ' '};
    for (int round = 0; round < 400; ++round) {
        std::string bytes;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) bytes += alphabet[random() % sizeof alphabet];
        write("F.TXT", bytes);
        const ReadResult whole = referenceRead(bytes);
        for (size_t bufferBytes : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, LineStream::kBufferBytes}) {
            LineStream stream(dir, "F.TXT", 3, bufferBytes);
            Lines cut;
            std::vector<size_t> lengths;
            std::string_view line;
            size_t fullLength = 0;
            while (stream.next(line, fullLength)) {
                cut.emplace_back(line);
                lengths.push_back(fullLength);
            }
            const std::string seen = testing::PrintToString(bytes) + " buffer " + std::to_string(bufferBytes);
            ASSERT_TRUE(stream.outcome().ok);
            ASSERT_EQ(cut.size(), whole.lines.size()) << seen;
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
        // A second pass reads the same.
        LineStream twice(dir, "F.TXT", 64);
        std::string_view line;
        size_t fullLength = 0;
        while (twice.next(line, fullLength)) {}
        ASSERT_TRUE(twice.rewind());
        Lines again;
        while (twice.next(line, fullLength)) again.emplace_back(line);
        EXPECT_EQ(again, whole.lines) << testing::PrintToString(bytes);
    }
}

// ---------------------------------------------------------------- the check

TEST_F(DoorDir, CleanDoorDirectoryHasNoProblems) {
    write("vexograph", "");
    writeLines(kWallFile, numberedWall());
    writeLines(kStatsFile, {encodeWriterLine("Bob", 2), encodeWriterLine("Ann", 1)});
    writeLines(kLogFile, {"Bob: a", "Ann: b", "Bob: c"});
    writeLines(kNotopFile, {"Ann"});
    CheckReport report = checkDoorDirectory(dir);
    ASSERT_TRUE(report.outcome.ok);
    EXPECT_TRUE(report.findings.empty()) << report.findings.front().what;
}

struct FaultCase {
    const char* fault;
    std::function<void(DoorDir&)> make;
    const char* file;
    int line;
    bool problem;
    const char* says;
};

TEST_F(DoorDir, CheckNamesEachFaultWhereItIs) {
    Lines wall = numberedWall();
    const FaultCase cases[] = {
        {"wall of 18 lines", [&](DoorDir& d) { Lines w = wall; w.push_back("x"); d.writeLines(kWallFile, w); },
         kWallFile, 18, true, "18 lines"},
        {"overlong wall line", [&](DoorDir& d) { Lines w = wall; w[6] = std::string(50, 'x'); d.writeLines(kWallFile, w); },
         kWallFile, 7, true, "replace 7"},
        {"control byte on the wall", [&](DoorDir& d) { Lines w = wall; w[1] = "a\x1b[5mb"; d.writeLines(kWallFile, w); },
         kWallFile, 2, true, "control character"},
        {"ctrl-z in the wall", [&](DoorDir& d) { d.write(kWallFile, "a\r\nb\x1a\r\n"); }, kWallFile, 2, true, "Ctrl-Z"},
        {"writer counted twice", [&](DoorDir& d) {
             d.writeLines(kStatsFile, {encodeWriterLine("Bob", 1), encodeWriterLine("Ann", 1), encodeWriterLine("Bob", 2)});
         }, kStatsFile, 3, true, "rebuild-stats"},
        {"count that decodes below 1", [&](DoorDir& d) { d.writeLines(kStatsFile, {"\x10 Bob"}); }, kStatsFile, 1, true, "decode"},
        {"log line that is no post", [&](DoorDir& d) { d.writeLines(kLogFile, {"Bob: a", "junk"}); }, kLogFile, 2, true, "not a post"},
        {"statistics lost", [&](DoorDir& d) { d.writeLines(kLogFile, {"Bob: a"}); }, kStatsFile, 0, true, "rebuild-stats"},
        {"notop past 50", [&](DoorDir& d) { d.writeLines(kNotopFile, Lines(52, "x")); }, kNotopFile, 51, true, "first 50"},
        {"two wall files", [&](DoorDir& d) { d.writeLines(kWallFile, wall); d.writeLines("vexogram.dat", wall); },
         kWallFile, 0, true, "letter case"},
        {"names in two cases", [&](DoorDir& d) {
             d.writeLines(kStatsFile, {encodeWriterLine("Bob", 1), encodeWriterLine("BOB", 1)});
         }, kStatsFile, 2, false, "letter case"},
        {"scratch left behind", [&](DoorDir& d) { d.write(kStatsScratch, ""); }, kStatsScratch, 0, false, "scratch"},
        {"no wall yet", [&](DoorDir&) {}, kWallFile, 0, false, "creates it"},
    };
    for (const FaultCase& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        write("vexograph", "");
        c.make(*this);
        CheckReport report = checkDoorDirectory(dir);
        ASSERT_TRUE(report.outcome.ok) << c.fault;
        bool found = false;
        for (const Finding& f : report.findings) {
            if (f.file == c.file && f.line == c.line && f.problem == c.problem && f.what.find(c.says) != std::string::npos)
                found = true;
        }
        std::string all;
        for (const Finding& f : report.findings) all += f.file + ":" + std::to_string(f.line) + " " + f.what + "\n";
        EXPECT_TRUE(found) << c.fault << "; found:\n" << all;
    }
}

// ------------------------------------------------------------------ set-up

TEST_F(DoorDir, SetupCopiesTheDoorAndKeepsTheData) {
    const std::string program = at("source-door");
    write("source-door", "#!/bin/sh\necho door\n");
    chmod(program.c_str(), 0755);
    const std::string target = at("doors/wall");
    std::string installed;
    ASSERT_TRUE(setupDoorDirectory(target, program, installed).ok);
    EXPECT_EQ(installed, fs::canonical(target).string() + "/vexograph");
    write("doors/wall/VEXOGRAM.DAT", "kept\r\n");
    write("source-door", "#!/bin/sh\necho newer\n");
    ASSERT_TRUE(setupDoorDirectory(target, program, installed).ok);
    EXPECT_EQ(read("doors/wall/vexograph"), "#!/bin/sh\necho newer\n");
    EXPECT_EQ(read("doors/wall/VEXOGRAM.DAT"), "kept\r\n");
    EXPECT_EQ(access(installed.c_str(), X_OK), 0);
    EXPECT_FALSE(has("doors/wall/vexograph.new"));

    Outcome self = setupDoorDirectory(target, installed, installed);
    EXPECT_FALSE(self.ok) << "a door directory is not set up from its own program";
    EXPECT_FALSE(setupDoorDirectory(target, at("missing"), installed).ok);
}

// After a package upgrade the door directory's copy is older than the
// packaged door until setup runs again; a build of the sysop's own is newer.
TEST_F(DoorDir, CheckTellsACopyOlderThanThePackagedDoor) {
    const std::string packaged = at("usr-lib-vexograph");
    write("usr-lib-vexograph", "door 1.0\n");
    chmod(packaged.c_str(), 0755);
    const std::string doors = at("door");
    std::string installed;
    ASSERT_TRUE(setupDoorDirectory(doors, packaged, installed).ok);
    auto programFindings = [&] {
        std::vector<Finding> found;
        for (const Finding& f : checkDoorDirectory(doors, kLockWaitMs, packaged).findings)
            if (f.file == "vexograph") found.push_back(f);
        return found;
    };
    auto age = [](const std::string& path, int seconds) {
        const struct timespec times[2] = {{time(nullptr) + seconds, 0}, {time(nullptr) + seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    EXPECT_TRUE(programFindings().empty()) << "a fresh copy is in order";

    write("usr-lib-vexograph", "door 1.1\n");   // the upgrade
    age(packaged, 100);
    std::vector<Finding> upgraded = programFindings();
    ASSERT_EQ(upgraded.size(), 1u);
    EXPECT_TRUE(upgraded[0].problem);
    EXPECT_NE(upgraded[0].what.find("setup " + doors), std::string::npos) << upgraded[0].what;

    ASSERT_TRUE(setupDoorDirectory(doors, packaged, installed).ok);
    EXPECT_TRUE(programFindings().empty()) << "setup again mends it";

    write("door/vexograph", "my own build\n");
    age(installed, 200);
    std::vector<Finding> own = programFindings();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_FALSE(own[0].problem) << own[0].what;

    // A link would lead the door to the packaged copy's directory for its data.
    fs::remove(installed);
    fs::create_symlink(packaged, installed);
    std::vector<Finding> linked = programFindings();
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_TRUE(linked[0].problem);
    EXPECT_NE(linked[0].what.find("a link to"), std::string::npos) << linked[0].what;
}

// ------------------------------------------------------------ character set

TEST(Charset, ArgumentsBecomeCodePage437AndBack) {
    std::string cp437;
    ASSERT_TRUE(fromArgument("Gr\xc3\xbc\xc3\x9f" "e \xe2\x96\x88", true, cp437).ok);
    EXPECT_EQ(cp437, "Gr\x81\xe1" "e \xdb");
    EXPECT_EQ(toTerminal(cp437, true), "Gr\xc3\xbc\xc3\x9f" "e \xe2\x96\x88");
    EXPECT_EQ(toTerminal(cp437, false), cp437);
    EXPECT_FALSE(fromArgument("\xe2\x82\xac", true, cp437).ok) << "the euro sign has no code page 437 byte";
    EXPECT_FALSE(fromArgument("bad \xc3", true, cp437).ok);
    EXPECT_FALSE(fromArgument("bad \xff", true, cp437).ok);
    ASSERT_TRUE(fromArgument("raw \xff", false, cp437).ok);
    EXPECT_EQ(cp437, "raw \xff");
}

// The door shows code page 437 on a UTF-8 screen through its own table; the
// tool converts with glibc's iconv. Both must mean the same character by
// every byte, both ways, or a name typed to the tool would not be the name
// a caller sees.
TEST(Charset, DoorTableIsIconvCodePage437) {
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        uint8_t door[3];
        const std::string doorUtf8(reinterpret_cast<const char*>(door), Cp437::toUtf8(static_cast<uint8_t>(byte), door));
        EXPECT_EQ(toTerminal(one, true), doorUtf8) << "byte " << byte;
        std::string back;
        ASSERT_TRUE(fromArgument(doorUtf8, true, back).ok) << "byte " << byte;
        EXPECT_EQ(back, one) << "byte " << byte;
    }
    // What the door's keyboard takes for no character, the tool refuses too.
    std::string cp437;
    EXPECT_FALSE(fromArgument("\xc1\x81", true, cp437).ok) << "an overlong 'A'";
    EXPECT_FALSE(fromArgument("\xed\xa0\x80", true, cp437).ok) << "a lone surrogate";
}

// -------------------------------------------------------------- rendering

TEST_F(DoorDir, DoorScreenShowsTheWallAndTheTopTenWithoutCreatingFiles) {
    Lines wall(17, "");
    wall[16] = "NEWEST";
    writeLines(kWallFile, wall);
    writeLines(kStatsFile, {encodeWriterLine("Zelda", 12), encodeWriterLine("Hidden Hal", 50)});
    writeLines(kNotopFile, {"hidden hal"});
    std::string screen;
    ASSERT_TRUE(renderDoorScreen(dir, 1, "Zelda", false, screen).ok);
    // The door draws a wall line character by character; take the colour
    // sequences out to read it.
    std::string plain;
    for (size_t i = 0; i < screen.size(); ++i) {
        if (screen[i] == '\x1b') {
            while (i < screen.size() && !std::isalpha(static_cast<unsigned char>(screen[i]))) ++i;
            continue;
        }
        plain += screen[i];
    }
    EXPECT_NE(plain.find("NEWEST"), std::string::npos);
    EXPECT_NE(plain.find("Zelda"), std::string::npos);
    EXPECT_EQ(plain.find("Hidden Hal"), std::string::npos) << "a NOTOP name stays out of the panel";

    std::string title;
    ASSERT_TRUE(renderDoorScreen(dir, 1, "", true, title).ok);
    EXPECT_EQ(title.find("Zelda"), std::string::npos);
    fs::remove(at(kWallFile));
    ASSERT_TRUE(renderDoorScreen(dir, 1, "", false, screen).ok);
    EXPECT_FALSE(has(kWallFile)) << "a preview never creates the wall";
}

}  // namespace
