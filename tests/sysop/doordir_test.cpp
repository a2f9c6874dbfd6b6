// The door directory as the tool reads and writes it: text files read line
// for line as the door reads them, names in any letter case, replacing a
// file whole, and the data lock a node holds (every edit refused while it
// is held).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sysop/doordir.h"
#include "sysop/lists.h"
#include "sysop/walledit.h"
#include "sysop/writers.h"
#include "tests/sysop/door_dir.h"

using namespace Sysop;

namespace {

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

}  // namespace
