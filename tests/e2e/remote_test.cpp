// tests/e2e/remote_test.cpp -- the built door for a remote caller on COM1:
// over a socket on standard input and output, an inherited descriptor, TCP,
// a pseudo-terminal opened by path or on standard input and output, with and
// without telnet.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <fstream>
#include <string>

#include "control/driver.h"
#include "door_run.h"
#include "local_door.h"
#include "wall/title.h"

namespace {

using namespace std::chrono_literals;

std::string frameBytes(int slot) {
    return std::string(reinterpret_cast<const char*>(bannerFrames[slot].bytes), bannerFrames[slot].length);
}

// At the prompt once the banner's second frame has been drawn.
template <typename Door>
bool atPrompt(Door& door, size_t after = 0) {
    return door.waitFor([&](const Screen&) { return door.output().find(frameBytes(2), after) != std::string::npos; });
}

template <typename Door>
bool atEditor(Door& door) {
    return door.waitForText(10, 22, std::string(42, '\xfa'));
}

const char* kindName(LineKind kind) {
    switch (kind) {
        case LineKind::Stdio: return "stdio";
        case LineKind::Descriptor: return "fd";
        case LineKind::Tcp: return "tcp";
        case LineKind::PtyDevice: return "pty device";
        case LineKind::PtyStdio: return "pty on stdio";
    }
    return "?";
}

RemoteOptions over(LineKind kind, bool telnet = false) {
    RemoteOptions options;
    options.line = kind;
    options.telnet = telnet;
    return options;
}

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

class RemoteCaller : public testing::Test {
protected:
    void SetUp() override { home.dropFile(1, "COM1:", "Remote Caller"); }

    // The data files as they stand, to see that a run changed none of them.
    std::string dataFiles() const {
        return home.read("VEXOGRAM.DAT") + "|" + home.read("VEXOGRAM.LOG") + "|" + home.read("VEXOGRAM.STS");
    }

    DoorHome home;
};

// Wall lines are drawn in a style chosen at random and the banner animates;
// everything else must match cell for cell, and all text everywhere.
TEST_F(RemoteCaller, SeesTheScreenALocalCallerSees) {
    RemoteDoor remote(home, {"1"});
    ASSERT_TRUE(atPrompt(remote)) << remote.screen().dump() << remote.errors();
    home.dropFile(2, "COM0:", "Remote Caller");
    LocalDoor local(home, {"2"});
    ASSERT_TRUE(atPrompt(local)) << local.screen().dump();

    for (int row = 1; row <= Screen::kRows; ++row) {
        EXPECT_EQ(remote.screen().row(row), local.screen().row(row)) << "row " << row;
        for (int column = 1; column <= Screen::kColumns; ++column) {
            const bool wall = row >= 4 && row <= 20 && column <= 61;
            if (wall || row == 22) continue;
            EXPECT_EQ(remote.screen().foreground(column, row), local.screen().foreground(column, row))
                << column << "," << row;
            EXPECT_EQ(remote.screen().background(column, row), local.screen().background(column, row))
                << column << "," << row;
        }
    }
    EXPECT_EQ(remote.screen().cursor(), local.screen().cursor());
    // Standard output is the caller's: no local echo may go there beside the line's copy.
    const std::string title(reinterpret_cast<const char*>(titlePicture[0].bytes), titlePicture[0].length);
    const size_t first = remote.output().find(title);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(remote.output().find(title, first + 1), std::string::npos) << "the picture came twice";
    remote.type("N");
    local.type("N");
    EXPECT_EQ(remote.waitExit(), 0);
    EXPECT_EQ(local.waitExit(), 0);
    EXPECT_EQ(remote.errors(), "");
}

TEST_F(RemoteCaller, PostsALineAndLeavesOverEveryKindOfLine) {
    struct Line {
        LineKind kind;
        bool telnet;
        std::string enter;   // what the caller's Enter key sends
    };
    // A telnet client sends Enter as CR NUL or CR LF: the door must see CR alone.
    const Line kLines[] = {
        {LineKind::Stdio, false, "\r"},     {LineKind::Descriptor, false, "\r"},
        {LineKind::Descriptor, true, std::string("\r\0", 2)},
        {LineKind::Tcp, false, "\r"},       {LineKind::Tcp, true, "\r\n"},
        {LineKind::PtyDevice, false, "\r"}, {LineKind::PtyStdio, false, "\r"},
    };
    for (const Line& line : kLines) {
        const std::string name = std::string(kindName(line.kind)) + (line.telnet ? ",telnet" : "");
        SCOPED_TRACE(name);
        RemoteDoor door(home, {"1"}, over(line.kind, line.telnet));
        ASSERT_TRUE(atPrompt(door)) << door.screen().dump() << door.errors();
        door.type("Y");
        ASSERT_TRUE(atEditor(door)) << door.screen().dump();
        const std::string text = "Hello over " + name;
        door.type(text + line.enter);
        const size_t entered = door.output().size();
        ASSERT_TRUE(atPrompt(door, entered)) << door.screen().dump();
        EXPECT_NE(door.screen().row(20).find(text), std::string::npos) << door.screen().dump();
        door.type("N");
        EXPECT_EQ(door.waitExit(), 0) << door.errors();
        EXPECT_EQ(door.errors(), "");
        const std::string wall = home.read("VEXOGRAM.DAT");
        EXPECT_TRUE(wall.ends_with(text + "\r\n")) << wall;
        EXPECT_NE(home.read("VEXOGRAM.LOG").find("Remote Caller: " + text + "\r\n"), std::string::npos);
        if (line.kind == LineKind::PtyDevice || line.kind == LineKind::PtyStdio) {
            EXPECT_TRUE(sameSettings(door.settingsNow(), door.settingsBefore())) << "the line is given back";
        }
        if (line.kind == LineKind::Descriptor && !line.telnet) {
            EXPECT_EQ(door.localScreen(), door.output()) << "the local screen shows what the caller gets";
        }
    }
}

// A BBS that writes DOOR32.SYS and keeps the caller's telnet socket open for
// the door names the drop file and nothing else: no setting, no TALVENOR.
TEST_F(RemoteCaller, Door32SysHandsTheDoorItsTelnetSocket) {
    const std::filesystem::path drop = home.root / "temp" / "node3" / "door32.sys";
    std::filesystem::create_directories(drop.parent_path());
    std::ofstream(drop, std::ios::binary) << std::string("2\r\n5\r\n115200\r\nSome BBS\r\n1\r\nReal Name\r\nThe Handle\r\n100\r\n60\r\n1\r\n3\r\n");
    RemoteOptions options = over(LineKind::Descriptor, true);
    options.environment = {"VEXOGRAPH_COM1=", "TALVENOR="};
    RemoteDoor door(home, {"3", drop.string()}, options);
    ASSERT_TRUE(atPrompt(door)) << door.screen().dump() << door.errors();
    door.type("Y");
    ASSERT_TRUE(atEditor(door)) << door.screen().dump();
    door.type(std::string("via door32\xff\xff\r\0", 14));
    ASSERT_TRUE(door.waitFor([&](const Screen& screen) { return screen.row(20).find("via door32") != std::string::npos; }))
        << door.screen().dump();
    door.type("N");
    EXPECT_EQ(door.waitExit(), 0) << door.errors();
    EXPECT_EQ(door.errors(), "");
    EXPECT_EQ(home.read("VEXOGRAM.LOG"), "The Handle: via door32\xff\r\n");
}

// A comm handle that is not a caller's connection -- a file, a pipe or the
// door's own standard streams the BBS happened to leave there -- is refused
// before anything is drawn, with the file and the line to mend, and what is
// at the number is left untouched.
TEST_F(RemoteCaller, Door32HandleThatIsNoCallersConnectionIsRefused) {
    const std::filesystem::path drop = home.root / "temp" / "node3" / "door32.sys";
    const std::filesystem::path data = home.root / "temp" / "big.dat";
    std::filesystem::create_directories(drop.parent_path());
    const std::string content(100000, 'd');
    struct Case {
        const char* what;
        LineKind kind;
        std::string handle;
        std::function<void()> inChild;
        const char* problem;
    };
    const std::string dataPath = data.string();
    const Case kCases[] = {
        {"regular file", LineKind::Stdio, "6",
         [dataPath] { dup2(open(dataPath.c_str(), O_RDWR), 6); }, "descriptor 6 is a regular file, not a caller's connection"},
        {"pipe", LineKind::Stdio, "6",
         [] {
             int ends[2];
             if (pipe(ends) == 0) dup2(ends[1], 6);
         },
         "descriptor 6 is a pipe, not a caller's connection"},
        {"descriptor 0 on /dev/null", LineKind::Stdio, "0", [] { dup2(open("/dev/null", O_RDWR), 0); },
         "descriptor 0 is a device that is no terminal, not a caller's connection"},
        {"descriptor 1, the local screen", LineKind::PtyStdio, "1", nullptr,
         "descriptor 1 is the door's own standard output, a terminal, not the caller's socket \\(comm type 2\\)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        std::ofstream(data, std::ios::binary) << content;
        std::ofstream(drop, std::ios::binary)
            << "2\r\n" + c.handle + "\r\n115200\r\nSome BBS\r\n1\r\nReal Name\r\nThe Handle\r\n100\r\n60\r\n1\r\n3\r\n";
        RemoteOptions options = over(c.kind);
        options.environment = {"VEXOGRAPH_COM1=", "TALVENOR="};
        options.inChild = c.inChild;
        RemoteDoor door(home, {"3", drop.string()}, options);
        EXPECT_EQ(door.waitExit(), 1);
        EXPECT_EQ(door.output(), "") << "drawn for the caller";
        EXPECT_EQ(door.localScreen(), "") << "drawn on the local screen";
        EXPECT_TRUE(std::regex_search(door.errors(), std::regex("VEXoGRAPH ERROR: COM1 is attached to fd:" + c.handle +
                                                                ",telnet \\(line 2 of " + drop.string() + "\\), but " +
                                                                c.problem)))
            << door.errors();
        std::ifstream file(data, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), content) << "the file is untouched";
    }
}

// One caller through both drop files of the same BBS: his real name on
// DOOR.SYS line 10 and his handle on line 36, his handle on DOOR32.SYS
// line 7 and his real name on line 6. With VEXOGRAPH_NAME=handle he is one
// writer with two posts, not two writers of one each.
TEST_F(RemoteCaller, BothDropFilesWithTheHandleSettingGiveOneWriter) {
    std::string doorSys;
    for (int line = 1; line <= 52; ++line)
        doorSys += (line == 1 ? "COM1:" : line == 10 ? "Carl Gray" : line == 36 ? "Cyan Ghost" : "0") + std::string("\r\n");
    home.write("door.sys", doorSys);
    const std::filesystem::path door32 = home.root / "temp" / "node3" / "door32.sys";
    std::filesystem::create_directories(door32.parent_path());
    std::ofstream(door32, std::ios::binary)
        << std::string("2\r\n5\r\n115200\r\nSome BBS\r\n1\r\nCarl Gray\r\nCyan Ghost\r\n100\r\n60\r\n1\r\n3\r\n");
    struct Run {
        std::string dropFile;
        bool telnet;
    };
    const Run kRuns[] = {{(home.door / "door.sys").string(), false}, {door32.string(), true}};
    for (const Run& run : kRuns) {
        SCOPED_TRACE(run.dropFile);
        RemoteOptions options = over(LineKind::Descriptor, run.telnet);
        options.environment.push_back("VEXOGRAPH_NAME=handle");
        RemoteDoor door(home, {"3", run.dropFile}, options);
        ASSERT_TRUE(atPrompt(door)) << door.screen().dump() << door.errors();
        door.type("Y");
        ASSERT_TRUE(atEditor(door)) << door.screen().dump();
        door.type(std::string("one of two") + (run.telnet ? std::string("\r\0", 2) : "\r"));
        ASSERT_TRUE(atPrompt(door, door.output().size())) << door.screen().dump();
        door.type("N");
        EXPECT_EQ(door.waitExit(), 0) << door.errors();
    }
    EXPECT_EQ(home.read("VEXOGRAM.STS"), "\" Cyan Ghost\r\n") << "two posts of one writer";
    EXPECT_EQ(home.read("VEXOGRAM.LOG"), "Cyan Ghost: one of two\r\nCyan Ghost: one of two\r\n");
}

// Keys typed while the screen was drawn must not answer the prompt.
TEST_F(RemoteCaller, KeysTypedAheadAreDrainedBeforeThePrompt) {
    const std::string before = dataFiles();
    // Typed while the title is still on its way: in the stream before the
    // door starts, so that no key can arrive after the drain however this
    // process is scheduled (a key that comes after it is a fair answer).
    RemoteDoor door(home, {"1"}, {.typedBeforeStart = "YYYY"});
    ASSERT_TRUE(atPrompt(door)) << door.screen().dump();
    const size_t shown = door.output().size();
    ASSERT_TRUE(atPrompt(door, shown)) << "the banner animates on";
    EXPECT_NE(door.screen().text(10, 22, 42), std::string(42, '\xfa')) << "no editor: " << door.screen().dump();
    door.type("N");
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_EQ(home.read("VEXOGRAM.LOG"), "");
}

// At the prompt the carrier is watched after each banner frame ("Lost
// Carrier") and before each byte written (a silent end): either may see it.
// (A hung-up terminal takes no settings any more: that the line is given
// back is seen on the ends where it survives.)
TEST_F(RemoteCaller, HangingUpAtThePromptEndsTheDoor) {
    for (LineKind kind : {LineKind::Stdio, LineKind::PtyDevice}) {
        SCOPED_TRACE(kindName(kind));
        RemoteDoor door(home, {"1"}, over(kind));
        ASSERT_TRUE(atPrompt(door)) << door.screen().dump();
        door.hangUp();
        const int code = door.waitExit(1s);
        if (code == 1) {
            EXPECT_EQ(door.errors(), "\r\nVEXoGRAPH ERROR: Lost Carrier\r\n\r\n");
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(door.errors(), "");
        }
        EXPECT_EQ(door.output().find("VEXoGRAPH ERROR"), std::string::npos) << "the report never reaches the line";
    }
}

TEST_F(RemoteCaller, HangingUpAtTheEditorEndsTheDoorWithinASecondChangingNoFile) {
    for (LineKind kind : {LineKind::Stdio, LineKind::Tcp, LineKind::PtyDevice}) {
        SCOPED_TRACE(kindName(kind));
        RemoteDoor door(home, {"1"}, over(kind));
        ASSERT_TRUE(atPrompt(door)) << door.screen().dump();
        door.type("Y");
        ASSERT_TRUE(atEditor(door)) << door.screen().dump();
        door.type("half a li");
        ASSERT_TRUE(door.waitForText(10, 22, "half a li"));
        const std::string before = dataFiles();
        door.hangUp();
        const int code = door.waitExit(1s);
        EXPECT_TRUE(code == 0 || code == 1) << "exit " << code;
        if (code == 1) {
            EXPECT_EQ(door.errors(), "\r\nVEXoGRAPH ERROR: Lost Carrier\r\n\r\n");
        }
        EXPECT_EQ(dataFiles(), before);
    }
}

TEST_F(RemoteCaller, LineThatCannotBeOpenedIsReportedBeforeAnythingIsDrawn) {
    RemoteOptions options = over(LineKind::Descriptor);
    options.environment = {"VEXOGRAPH_COM1=tcp:127.0.0.1:1"};
    RemoteDoor door(home, {"1"}, options);
    EXPECT_EQ(door.waitExit(), 1);
    EXPECT_EQ(door.errors().rfind("\r\nVEXoGRAPH ERROR: COM1 is attached to tcp:127.0.0.1:1 (VEXOGRAPH_COM1), but ", 0),
              0u)
        << door.errors();
    EXPECT_EQ(door.localScreen(), "");
}

}  // namespace
