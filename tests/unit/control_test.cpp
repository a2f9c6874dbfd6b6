// The drop file, the data directory, case folding and the access lists, on
// files in a temporary BBS home.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/console.h"
#include "control/access.h"
#include "control/caller.h"
#include "control/dropfile.h"
#include "control/sharedfile.h"
#include "tests/hooks/host_test.h"

namespace fs = std::filesystem;

namespace {

std::string str(const LongText& text) { return std::string(reinterpret_cast<const char*>(text.bytes), text.length); }

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A BBS home and a door directory of their own for every test.
class BbsHome : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vexograph-control-XXXXXX";
        root = mkdtemp(pattern);
        home = root / "bbs";
        door = root / "door";
        fs::create_directories(door);
        setenv("TALVENOR", home.c_str(), 1);
        HostTest::setCommandLine((door / "vexograph").string(), "7");
        callerInfo = {};
        consoleInit();
    }
    void TearDown() override {
        unsetenv("TALVENOR");
        fs::remove_all(root);
    }

    // DOOR.SYS with `lineOne` first and the caller's name on line 10.
    void dropFile(const std::string& lineOne, const std::string& name, const std::string& end = "\r\n") {
        std::string content = lineOne + end;
        for (int line = 2; line <= 9; ++line) content += "line" + std::to_string(line) + end;
        content += name + end + "line11" + end;
        writeFile(home / "NODE7" / "DOOR.SYS", content);
    }

    fs::path root, home, door;
};

TEST_F(BbsHome, DropFileGivesPortNameAndDataDirectory) {
    struct Case {
        const char* lineOne;
        const char* name;
        const char* lineEnd;
        uint8_t port;
    };
    constexpr Case kCases[] = {
        {"COM1:", "Ada Lovelace", "\r\n", 1},
        {"COM0:", "  Mixed Case  ", "\r\n", 0},
        {"COM4", "lf only", "\n", 4},
        {"com2:", "lower-case com", "\r\n", 2},
        {"COMX:", "no digit", "\r\n", 0},
        {"CO", "short line one", "\r\n", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lineOne);
        dropFile(c.lineOne, c.name, c.lineEnd);
        callerInfo = {};
        readDropFile();
        EXPECT_EQ(callerInfo.portNumber, c.port);
        EXPECT_EQ(str(callerInfo.userName), c.name);
        EXPECT_EQ(str(callerInfo.dataDir), door.string() + "/");
    }
}

TEST_F(BbsHome, ShortDropFileLeavesTheNameEmpty) {
    writeFile(home / "NODE7" / "DOOR.SYS", "COM1:\r\nA\r\nB\r\n");
    readDropFile();
    EXPECT_EQ(callerInfo.portNumber, 1);
    EXPECT_EQ(str(callerInfo.userName), "");
}

TEST_F(BbsHome, DropFileIsFoundWhateverTheLetterCaseOfItsName) {
    writeFile(home / "NODE7" / "door.sys", "COM0:\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\nSysop\r\n");
    readDropFile();
    EXPECT_EQ(str(callerInfo.userName), "Sysop");
}

TEST_F(BbsHome, WithoutTalvenorTheDropFileIsInTheCurrentDirectory) {
    unsetenv("TALVENOR");
    const fs::path previous = fs::current_path();
    fs::current_path(root);
    writeFile(root / "DOOR.SYS", "COM3:\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\nHere\r\n");
    readDropFile();
    fs::current_path(previous);
    EXPECT_EQ(callerInfo.portNumber, 3);
    EXPECT_EQ(str(callerInfo.userName), "Here");
}

TEST_F(BbsHome, ProgramWithoutDirectoryHasAnEmptyDataDirectory) {
    dropFile("COM0:", "X");
    HostTest::setCommandLine("vexograph", "7");
    readDropFile();
    EXPECT_EQ(str(callerInfo.dataDir), "");
}

TEST_F(BbsHome, BadNodeNumbersAreRefused) {
    for (const char* argument : {"", "7a", "1.5", "-1", "256", "99999999999", " "}) {
        SCOPED_TRACE(argument);
        HostTest::setCommandLine((door / "vexograph").string(), argument);
        EXPECT_EXIT(readDropFile(), testing::ExitedWithCode(1),
                    "^\r\nVEXoGRAPH ERROR: Invalid nodenumber\r\n\r\n$");
    }
}

TEST_F(BbsHome, MissingDropFileNamesThePathAsBuilt) {
    for (const std::string& talvenor : {home.string(), home.string() + "/"}) {
        setenv("TALVENOR", talvenor.c_str(), 1);
        EXPECT_EXIT(readDropFile(), testing::ExitedWithCode(1),
                    "VEXoGRAPH ERROR: Unable to open " + home.string() + "/NODE7/DOOR.SYS\r\n\r\n$");
    }
    // Only one trailing separator goes: a second one stays in the path.
    setenv("TALVENOR", (home.string() + "//").c_str(), 1);
    EXPECT_EXIT(readDropFile(), testing::ExitedWithCode(1),
                "Unable to open " + home.string() + "//NODE7/DOOR.SYS\r\n");
}

TEST_F(BbsHome, NodeNumbersInDecimalOrHex) {
    for (const char* argument : {"0", "  3", "+3", "$3", "255"}) {
        SCOPED_TRACE(argument);
        HostTest::setCommandLine((door / "vexograph").string(), argument);
        std::string expected = std::string(argument) == "0" ? "NODE0" : std::string(argument) == "255" ? "NODE255" : "NODE3";
        EXPECT_EXIT(readDropFile(), testing::ExitedWithCode(1), "/" + expected + "/DOOR.SYS\r\n");
    }
}

TEST(CaseFolding, OnlyAsciiLettersFold) {
    EXPECT_EQ(str(lowerCase("Hello WORLD 123 \x8e\x84")), "hello world 123 \x8e\x84");
    EXPECT_EQ(str(upperCase("Hello world [\x7f]\x84")), "HELLO WORLD [\x7f]\x84");
    EXPECT_EQ(str(upperCase("")), "");
    EXPECT_EQ(str(lowerCase("@[`{")), "@[`{");
}

TEST_F(BbsHome, FileExistsSeesOrdinaryFilesOnly) {
    writeFile(door / "plain", "x");
    writeFile(door / "readonly", "x");
    fs::permissions(door / "readonly", fs::perms::owner_read);
    fs::create_directories(door / "directory");
    EXPECT_TRUE(fileExists(LongText((door / "plain").c_str())));
    EXPECT_TRUE(fileExists(LongText((door / "readonly").c_str())));
    EXPECT_FALSE(fileExists(LongText((door / "directory").c_str())));
    EXPECT_FALSE(fileExists(LongText((door / "missing").c_str())));
}

TEST_F(BbsHome, OpeningAMissingFileEndsInShareViolation) {
    Platform::TextFile file;
    Platform::assignFile(file, LongText((door / "missing").c_str()));
    EXPECT_EXIT(openForRead(file), testing::ExitedWithCode(1), "^\r\nVEXoGRAPH ERROR: Share violation\r\n\r\n$");
}

class AccessLists : public BbsHome {
protected:
    void caller(const char* name) {
        callerInfo.userName = name;
        callerInfo.dataDir = (door.string() + "/").c_str();
    }
};

TEST_F(AccessLists, NeitherFilePresent) {
    caller("Anyone");
    readAccessLists();
    EXPECT_FALSE(callerInfo.hiddenFromTop);
    EXPECT_FALSE(callerInfo.addBarred);
    EXPECT_EQ(callerInfo.hiddenNameCount, 0);
}

TEST_F(AccessLists, NamesMatchWithoutRegardToCaseButWhole) {
    writeFile(door / "NOTOP.CTL", "someone\r\nJOHN DOE\r\nJohn Doe \r\n");
    writeFile(door / "NOADD.CTL", "john doe\r\n");
    caller("John Doe");
    readAccessLists();
    EXPECT_TRUE(callerInfo.hiddenFromTop);
    EXPECT_TRUE(callerInfo.addBarred);
    ASSERT_EQ(callerInfo.hiddenNameCount, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(callerInfo.hiddenNames[1].bytes), callerInfo.hiddenNames[1].length),
              "JOHN DOE");

    caller("John Doe  ");  // a trailing blank is part of the name
    readAccessLists();
    EXPECT_FALSE(callerInfo.hiddenFromTop);
    EXPECT_FALSE(callerInfo.addBarred);
}

TEST_F(AccessLists, OnlyTheFirstFiftyNotopLinesCount) {
    std::string content;
    for (int i = 1; i <= 60; ++i) content += "name" + std::to_string(i) + "\r\n";
    writeFile(door / "NOTOP.CTL", content);
    caller("NAME50");
    readAccessLists();
    EXPECT_EQ(callerInfo.hiddenNameCount, 50);
    EXPECT_TRUE(callerInfo.hiddenFromTop);
    caller("name51");
    readAccessLists();
    EXPECT_FALSE(callerInfo.hiddenFromTop);
}

// A hidden name is kept as far as a writer's name reaches in the statistics
// (253 bytes), so that every name that can be hidden in the top ten is.
TEST_F(AccessLists, LongNotopLinesAreKeptAsFarAsAWriterNameReaches) {
    for (size_t length : {40u, 45u, 253u, 255u}) {
        SCOPED_TRACE(length);
        const std::string longName(length, 'x');
        writeFile(door / "NOTOP.CTL", longName + "\r\n");
        caller(longName.c_str());
        readAccessLists();
        EXPECT_TRUE(callerInfo.hiddenFromTop);
        ASSERT_EQ(callerInfo.hiddenNameCount, 1);
        EXPECT_EQ(callerInfo.hiddenNames[0].length, std::min<size_t>(length, 253));
    }
}

TEST_F(AccessLists, EmptyFilesHoldOneEmptyName) {
    writeFile(door / "NOTOP.CTL", "");
    writeFile(door / "NOADD.CTL", "");
    caller("Someone");
    readAccessLists();
    EXPECT_EQ(callerInfo.hiddenNameCount, 1);
    EXPECT_FALSE(callerInfo.hiddenFromTop);
    EXPECT_FALSE(callerInfo.addBarred);
    caller("");
    readAccessLists();
    EXPECT_TRUE(callerInfo.hiddenFromTop);
    EXPECT_TRUE(callerInfo.addBarred);
}

TEST_F(AccessLists, BarredButNotHidden) {
    writeFile(door / "NOADD.CTL", "x\r\nPoster\r\nposter\r\n");
    caller("poster");
    readAccessLists();
    EXPECT_TRUE(callerInfo.addBarred);
    EXPECT_FALSE(callerInfo.hiddenFromTop);
}

}  // namespace
