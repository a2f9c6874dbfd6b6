// The drop file, the data directory, case folding and the access lists, on
// files in a temporary BBS home.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "platform/entry.h"
#include "support.h"
#include "tests/hooks/host_test.h"
#include "tests/hooks/pc_test.h"

namespace fs = std::filesystem;

namespace {

// A BBS home and a door directory of their own for every test.
class BbsHome : public TempDirTest {
protected:
    BbsHome() : TempDirTest("control") {}
    void SetUp() override {
        TempDirTest::SetUp();
        root = dir;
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
        TempDirTest::TearDown();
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

// DOOR32.SYS as BBS packages write it: comm type, handle, baud, BBS, user
// record, real name, handle, security, minutes, emulation, node.
std::string door32(const std::string& type, const std::string& handle, const std::string& realName,
                   const std::string& alias, const std::string& node = "7", const std::string& end = "\r\n") {
    const std::string lines[] = {type, handle, "38400", "Some BBS 1.0", "12", realName, alias, "100", "60", "1", node};
    std::string content;
    for (const std::string& line : lines) content += line + end;
    return content;
}

// A drop file named on the command line, told apart by what it holds, and
// the caller's line it leads to: `line` is what a byte 255 sent to the caller
// becomes on the connection (doubled on a telnet stream), or "" for a local run.
TEST_F(BbsHome, DropFileOnTheCommandLineGivesTheCallerAndHisConnection) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    const std::string fd = std::to_string(pair[1]);
    const std::string dosDropFile = "COM2:\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\nDos Caller\r\n";
    struct Case {
        const char* what;
        std::string fileName;
        std::string content;
        std::string name;
        uint8_t port;
        std::string line;
    };
    const Case kCases[] = {
        {"telnet socket", "door32.sys", door32("2", fd, "Real Name", "Handle"), "Handle", 1, "\xff\xff"},
        {"serial handle", "door32.sys", door32("1", fd, "Real Name", "Handle"), "Handle", 1, "\xff"},
        {"local caller", "door32.sys", door32("0", "0", "Real Name", "Sysop"), "Sysop", 0, ""},
        {"empty handle", "door32.sys", door32("2", fd, "Real Name", ""), "Real Name", 1, "\xff\xff"},
        {"LF line ends", "DOOR32.SYS", door32("2", fd, "Real", "Lf Handle", "7", "\n"), "Lf Handle", 1, "\xff\xff"},
        {"no node line", "door32.sys", door32("1", fd, "Real", "Short").substr(0, door32("1", fd, "Real", "Short").rfind("7\r\n")),
         "Short", 1, "\xff"},
        // What a file holds decides, not its name; the name only where the content cannot.
        {"DOOR32.SYS by another name", "drop.txt", door32("2", fd, "", "Named"), "Named", 1, "\xff\xff"},
        {"DOOR.SYS by another name", "caller.inf", dosDropFile, "Dos Caller", 2, "\xff"},
        {"DOOR.SYS line 1 unknown", "door.sys", "XYZ\r\n" + dosDropFile.substr(7), "Dos Caller", 0, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const fs::path file = root / "node" / c.fileName;
        writeFile(file, c.content);
        HostTest::setCommandLine((door / "vexograph").string(), "7 " + file.string());
        PcTest::resetMachine();
        callerInfo = {};
        consoleInit();
        readDropFile();
        fs::remove(file);
        EXPECT_EQ(str(callerInfo.userName), c.name);
        EXPECT_EQ(callerInfo.portNumber, c.port);
        if (c.line.empty()) continue;
        setenv("VEXOGRAPH_COM2", ("fd:" + fd).c_str(), 1);   // DOOR.SYS's COM2 by the setting
        if (c.port == 2) PcTest::resetMachine();
        openLine(callerInfo.portNumber);
        consoleWriteChar(0xff);
        Host::flushAll();
        std::string received;
        char buffer[256];
        ssize_t n;
        while ((n = read(pair[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
        EXPECT_TRUE(received.size() >= c.line.size() && received.substr(received.size() - c.line.size()) == c.line)
            << testing::PrintToString(received);
        if (c.line == "\xff") {
            EXPECT_EQ(received, c.line) << "a raw line carries the byte alone";
        }
        closeLine();
        unsetenv("VEXOGRAPH_COM2");
    }
    PcTest::resetMachine();
    close(pair[0]);
    close(pair[1]);
}

// A drop file that cannot be what the BBS meant ends the door before
// anything is drawn, with the file and the line to mend.
TEST_F(BbsHome, DropFileThatMakesNoSenseIsReportedByFileAndLine) {
    const std::string path = (root / "node" / "door32.sys").string();
    struct Case {
        std::string fileName;
        std::string content;
        std::string report;
    };
    const Case kCases[] = {
        {"door32.sys", door32("3", "5", "Real", "Alias"), ", line 1: \"3\" is no comm type: 0 local, 1 serial, 2 telnet"},
        {"door32.sys", "telnet\r\n5\r\n", ", line 1: \"telnet\" is no comm type"},
        {"door32.sys", door32("2", "sock", "Real", "Alias"), ", line 2: \"sock\" is no comm handle"},
        {"door32.sys", door32("2", "", "Real", "Alias"), ", line 2: \"\" is no comm handle"},
        {"door32.sys", door32("1", "-4", "Real", "Alias"), ", line 2: \"-4\" is no comm handle"},
        {"door32.sys", door32("2", "5", " ", ""), ", line 7: no caller name"},
        {"door32.sys", "2\r\n5\r\n", ", line 7: no caller name"},
        {"door32.sys", door32("2", "5", "Real", "Alias", "8"),
         ", line 11: the file is for node 8, but the door was started for node 7"},
        {"door32.sys", door32("2", "5", "Real", "Alias", "node 7"), ", line 11: \"node 7\" is no node number"},
        {"dropfile", "Hello\x1b[2J\r\n5\r\n",
         ", line 1: \"Hello?[2J\" is neither a DOOR.SYS port (COM1:) nor a DOOR32.SYS comm type (0, 1 or 2)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.report);
        const fs::path file = root / "node" / c.fileName;
        writeFile(file, c.content);
        HostTest::setCommandLine((door / "vexograph").string(), "7 " + file.string());
        std::string expected = "^\r\nVEXoGRAPH ERROR: ";
        for (const char byte : file.string() + c.report) {
            if (std::string("[](){}.*+?^$|\\").find(byte) != std::string::npos) expected += '\\';
            expected += byte;
        }
        EXPECT_EXIT(readDropFile(), testing::ExitedWithCode(1), expected);
        fs::remove(file);
    }
}

// The handle must be a descriptor the BBS left open for the door: the report
// names the port, the descriptor as the line speaks it (telnet or serial) and
// where the door read it.
TEST_F(BbsHome, Door32HandleThatIsNotOpenIsReportedWhenTheLineOpens) {
    const fs::path file = root / "node" / "door32.sys";
    const std::string origin = "line 2 of " + file.string();
    struct Case {
        const char* commType;
        const char* handle;
        std::string report;   // a regular expression
    };
    const Case kCases[] = {
        {"2", "977", "COM1 is attached to fd:977,telnet \\(" + origin + "\\), but descriptor 977 is not open"},
        {"1", "977", "COM1 is attached to fd:977 \\(" + origin + "\\), but descriptor 977 is not open"},
        {"1", "2000000", "COM1 cannot be used: fd:2000000 \\(" + origin + "\\) names no descriptor"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.report);
        writeFile(file, door32(c.commType, c.handle, "Real", "Alias"));
        HostTest::setCommandLine((door / "vexograph").string(), "7 " + file.string());
        PcTest::resetMachine();
        EXPECT_EXIT(
            {
                readDropFile();
                openLine(callerInfo.portNumber);
            },
            testing::ExitedWithCode(1), "VEXoGRAPH ERROR: " + c.report);
    }
    // The file that is missing altogether is named as it was given.
    HostTest::setCommandLine((door / "vexograph").string(), "7 " + (root / "nowhere.sys").string());
    EXPECT_EXIT(readDropFile(), testing::ExitedWithCode(1), "Unable to open " + (root / "nowhere.sys").string() + "\r\n");
}

// DOOR.SYS of the 52-line format: the real name on line 10, the alias on line 36.
std::string doorSys52(const std::string& realName, const std::string& alias, int lineCount = 52) {
    std::string content;
    for (int line = 1; line <= lineCount; ++line)
        content += (line == 1 ? "COM1:" : line == 10 ? realName : line == 36 ? alias : "x" + std::to_string(line)) +
                   std::string("\r\n");
    return content;
}

// One name per caller, whichever drop file the BBS writes: VEXOGRAPH_NAME
// picks the handle or the real name, and without it the names are as before.
TEST_F(BbsHome, NameSettingPicksTheHandleOrTheRealNameInEitherDropFile) {
    struct Case {
        const char* what;
        const char* setting;   // nullptr: unset
        std::string content;
        const char* name;
    };
    const Case kCases[] = {
        {"DOOR.SYS unset", nullptr, doorSys52("Carl Gray", "Cyan Ghost"), "Carl Gray"},
        {"DOOR.SYS handle", "handle", doorSys52("Carl Gray", "Cyan Ghost"), "Cyan Ghost"},
        {"DOOR.SYS real", "real", doorSys52("Carl Gray", "Cyan Ghost"), "Carl Gray"},
        {"DOOR.SYS handle, line 36 blank", "handle", doorSys52("Carl Gray", "  "), "Carl Gray"},
        {"DOOR.SYS handle, 20-line format", "handle", doorSys52("Carl Gray", "Cyan Ghost", 20), "Carl Gray"},
        {"DOOR.SYS in any case", "HANDLE", doorSys52("Carl Gray", "Cyan Ghost"), "Cyan Ghost"},
        {"DOOR32.SYS unset", nullptr, door32("0", "0", "Carl Gray", "Cyan Ghost"), "Cyan Ghost"},
        {"DOOR32.SYS handle", "handle", door32("0", "0", "Carl Gray", "Cyan Ghost"), "Cyan Ghost"},
        {"DOOR32.SYS real", "real", door32("0", "0", "Carl Gray", "Cyan Ghost"), "Carl Gray"},
        {"DOOR32.SYS real, line 6 blank", "real", door32("0", "0", "", "Cyan Ghost"), "Cyan Ghost"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.setting != nullptr) setenv("VEXOGRAPH_NAME", c.setting, 1);
        const fs::path file = root / "node" / "drop.sys";
        writeFile(file, c.content);
        HostTest::setCommandLine((door / "vexograph").string(), "7 " + file.string());
        PcTest::resetMachine();
        callerInfo = {};
        readDropFile();
        EXPECT_EQ(str(callerInfo.userName), c.name);
        unsetenv("VEXOGRAPH_NAME");
    }
    setenv("VEXOGRAPH_NAME", "alias", 1);
    dropFile("COM1:", "Carl Gray");
    EXPECT_EXIT(readDropFile(), testing::ExitedWithCode(1),
                "VEXoGRAPH ERROR: VEXOGRAPH_NAME=alias names no choice of the caller's name: set it to handle or"
                " real, or leave it unset\r\n");
    unsetenv("VEXOGRAPH_NAME");
}

// A BBS that hands over no connection (comm handle -1) and waits for the
// door to call: the line named on the command line, or VEXOGRAPH_COM1, is
// the caller's, and it is a plain stream unless the sysop names ,telnet.
TEST_F(BbsHome, Door32WithoutAHandleTakesTheLineTheSysopNames) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    const std::string fd = "fd:" + std::to_string(pair[1]);
    const fs::path file = root / "node" / "door32.sys";
    writeFile(file, door32("2", "-1", "Carl Gray", "Cyan Ghost"));
    struct Case {
        const char* what;
        std::string line;      // the third argument
        std::string com1;      // VEXOGRAPH_COM1
        std::string received;  // a byte 255 sent to the caller
    };
    const Case kCases[] = {
        {"LINE", fd, "", "\xff"},
        {"LINE with ,telnet", fd + ",telnet", "", "\xff\xff"},
        {"VEXOGRAPH_COM1", "", fd, "\xff"},
        {"LINE over VEXOGRAPH_COM1", fd, "fd:977", "\xff"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        if (!c.com1.empty()) setenv("VEXOGRAPH_COM1", c.com1.c_str(), 1);
        HostTest::setCommandLine((door / "vexograph").string(), "7 " + file.string() + " " + c.line);
        PcTest::resetMachine();
        consoleInit();
        readDropFile();
        EXPECT_EQ(callerInfo.portNumber, 1);
        openLine(callerInfo.portNumber);
        consoleWriteChar(0xff);
        Host::flushAll();
        std::string received;
        char buffer[256];
        ssize_t n;
        while ((n = read(pair[0], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
        // A telnet line opens with the door's offers; the byte is last.
        if (c.received == "\xff") {
            EXPECT_EQ(received, c.received) << "no offers and no doubling on a plain line";
        } else {
            EXPECT_EQ(received.substr(received.size() - 2), c.received);
        }
        closeLine();
        unsetenv("VEXOGRAPH_COM1");
    }
    PcTest::resetMachine();
    close(pair[0]);
    close(pair[1]);

    HostTest::setCommandLine((door / "vexograph").string(), "7 " + file.string());
    EXPECT_EXIT(readDropFile(), testing::ExitedWithCode(1),
                file.string() + ", line 2: \"-1\" is no comm handle: the BBS hands over no connection and waits for"
                                " the door to connect: add the line as the third argument \\(vexograph NODE DROPFILE"
                                " tcp:127.0.0.1:PORT\\) or set VEXOGRAPH_COM1\r\n");
    // A LINE the door does not know is named as the sysop wrote it, with where.
    HostTest::setCommandLine((door / "vexograph").string(), "7 " + file.string() + " bogus");
    PcTest::resetMachine();
    consoleInit();
    readDropFile();
    EXPECT_EXIT(openLine(callerInfo.portNumber), testing::ExitedWithCode(1),
                "COM1 cannot be used: bogus \\(the door's third argument\\) names no line");
    PcTest::resetMachine();
    HostTest::setCommandLine((door / "vexograph").string(), "7 " + file.string() + " stdio extra");
    EXPECT_EXIT(readDropFile(), testing::ExitedWithCode(1),
                "Too many arguments: start the door as vexograph NODE \\[DROPFILE \\[LINE\\]\\]");
}

// An editor's byte-order mark before line 1 is named, not taken for a bad value.
TEST_F(BbsHome, ByteOrderMarkIsNamed) {
    const fs::path file = root / "node" / "door32.sys";
    writeFile(file, "\xef\xbb\xbf" + door32("2", "5", "Carl Gray", "Cyan Ghost"));
    HostTest::setCommandLine((door / "vexograph").string(), "7 " + file.string());
    EXPECT_EXIT(readDropFile(), testing::ExitedWithCode(1),
                file.string() + ", line 1: the file begins with a UTF-8 byte-order mark \\(bytes EF BB BF\\): save it"
                                " as plain text without one\r\n");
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
    EXPECT_TRUE(::fileExists(LongText((door / "plain").c_str())));
    EXPECT_TRUE(::fileExists(LongText((door / "readonly").c_str())));
    EXPECT_FALSE(::fileExists(LongText((door / "directory").c_str())));
    EXPECT_FALSE(::fileExists(LongText((door / "missing").c_str())));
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
    EXPECT_EQ(str(callerInfo.hiddenNames[1]), "JOHN DOE");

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
