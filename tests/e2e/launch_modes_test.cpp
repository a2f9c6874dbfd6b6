// tests/e2e/launch_modes_test.cpp -- the BBS launch modes of the README, each
// with its stand-in from sysop/examples/ and real telnet clients in tmux:
// a socket handed over with DOOR32.SYS (the door's own telnet on a fresh
// connection), a connect-back TCP port (with DOOR.SYS, and with DOOR32.SYS
// naming no handle), a telnet server running the door on
// its pty with DOOR.SYS, and a socket on stdio whose BBS negotiated first.
//
// A call is made as a person makes it: Y alone opens the editor (no Enter:
// the client is in character mode), the line is echoed by the door as it is
// typed (before Enter: nothing waits for a line), the terminal's Backspace
// (byte 127) erases and its arrow keys type nothing, Enter posts the line
// once, N leaves and the BBS hangs up.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "control/driver.h"
#include "local_door.h"
#include "real_caller.h"

namespace {

namespace fs = std::filesystem;

std::string frameBytes(int slot) {
    return std::string(reinterpret_cast<const char*>(bannerFrames[slot].bytes), bannerFrames[slot].length);
}

// The clients a caller may come with; telnet-ssl only where it is installed.
std::vector<std::string> clients() {
    std::vector<std::string> found = {"inetutils-telnet", "busybox telnet"};
    if (haveProgram("telnet-ssl")) found.push_back("telnet-ssl");
    return found;
}

// One call: Y, a line, Enter, N. Returns with the door gone.
void call(RealCaller& caller, const DoorHome& home, const std::string& name, const std::string& line) {
    auto atPrompt = [&](size_t after) {
        return caller.waitFor([&](const Screen&, const std::string& out) { return out.find(frameBytes(2), after) != std::string::npos; });
    };
    ASSERT_TRUE(atPrompt(0)) << caller.screen().dump();
    caller.type("Y");
    ASSERT_TRUE(caller.waitFor([](const Screen& s, const std::string&) { return s.text(10, 22, 42) == std::string(42, '\xfa'); }))
        << "Y alone must open the editor\n" << caller.screen().dump();
    caller.type(line + "xy");
    ASSERT_TRUE(caller.waitFor([&](const Screen& s, const std::string&) {
        return s.text(10, 22, static_cast<int>(line.size()) + 2) == line + "xy";
    })) << "the door echoes each key as it comes\n" << caller.screen().dump();
    for (const char* key : {"BSpace", "Left", "Up", "Home", "BSpace", "Right", "F1", "Delete"}) caller.key(key);
    ASSERT_TRUE(caller.waitFor([&](const Screen& s, const std::string&) {
        return s.text(10, 22, static_cast<int>(line.size()) + 2) == line + "\xfa\xfa";
    })) << "two Backspaces take both back, the other keys type nothing\n" << caller.screen().dump();
    const size_t typed = caller.output().size();
    caller.enter();
    ASSERT_TRUE(atPrompt(typed)) << caller.screen().dump();
    EXPECT_NE(caller.screen().row(20).find(line), std::string::npos) << caller.screen().dump();
    EXPECT_EQ(home.read("VEXOGRAM.LOG"), name + ": " + line + "\r\n") << "posted once, as typed";
    EXPECT_EQ(home.read("VEXOGRAM.STS"), "! " + name + "\r\n");
    caller.type("N");
    EXPECT_TRUE(caller.waitFor([](const Screen&, const std::string& out) {
        return out.find("Connection closed") != std::string::npos;
    })) << "the BBS hangs up when the door ends\n" << caller.screen().dump();
}

// The door's fresh telnet connection: DOOR32.SYS comm type 2 names the
// socket, nothing else is set, and the door negotiates with the client.
TEST(LaunchModes, Door32SysSocketWithRealTelnetClients) {
    for (const std::string& client : clients()) {
        SCOPED_TRACE(client);
        DoorHome home;
        StandIn bbs({"door32-bbs.py", "--door", home.program.string(), "--temp", (home.root / "temp").string(),
                     "--port", "0", "--once", "--name", "Door32 Caller"});
        RealCaller caller(client, bbs.port());
        call(caller, home, "Door32 Caller", "hello from " + client);
        EXPECT_EQ(bbs.waitExit(), 0) << bbs.errors();
    }
}

TEST(LaunchModes, ConnectBackPortWithRealTelnetClients) {
    for (const std::string& client : clients()) {
        SCOPED_TRACE(client);
        DoorHome home;
        StandIn bbs({"connect-back-bbs.py", "--door", home.program.string(), "--home", home.bbs.string(), "--port",
                     "0", "--once", "--name", "Back Caller"});
        RealCaller caller(client, bbs.port());
        call(caller, home, "Back Caller", "called back by " + client);
        EXPECT_EQ(bbs.waitExit(), 0) << bbs.errors();
    }
}

// A BBS that cannot share its sockets: DOOR32.SYS with comm handle -1, the
// door told the BBS's port as its third argument, and the BBS doing the
// telnet work (it escapes every byte 255 itself). The door's line is plain:
// not one byte 255 of the door's (no offer, no doubled byte) reaches it.
TEST(BbsLaunch, Door32SysWithoutAHandleCallsTheBbsBack) {
    for (const std::string& client : clients()) {
        SCOPED_TRACE(client);
        DoorHome home;
        const fs::path record = home.root / "line.bytes";
        StandIn bbs({"door32-callback-bbs.py", "--door", home.program.string(), "--temp", (home.root / "temp").string(),
                     "--port", "0", "--once", "--name", "Callback Caller", "--record", record.string()});
        RealCaller caller(client, bbs.port());
        call(caller, home, "Callback Caller", "no handle from " + client);
        EXPECT_EQ(bbs.waitExit(), 0) << bbs.errors();
        std::ifstream file(record, std::ios::binary);
        const std::string line{std::istreambuf_iterator<char>(file), {}};
        EXPECT_GT(line.size(), 1000u) << "the screens went over the line";
        EXPECT_EQ(line.find('\xff'), std::string::npos) << "telnet from the door on a plain line";
    }
}

// A real client in tmux with VEXOGRAPH_CHARSET=auto: tmux, a UTF-8
// terminal to its panes, answers the door's question itself. It is sent
// UTF-8, and what is typed there in UTF-8 is stored as code page 437.
TEST(BbsLaunch, AutoCharsetFindsARealUtf8Terminal) {
    for (const std::string& client : clients()) {
        SCOPED_TRACE(client);
        setenv("VEXOGRAPH_CHARSET", "auto", 1);
        DoorHome home;
        StandIn bbs({"door32-bbs.py", "--door", home.program.string(), "--temp", (home.root / "temp").string(),
                     "--port", "0", "--once", "--name", "Auto Caller"});
        unsetenv("VEXOGRAPH_CHARSET");
        RealCaller caller(client, bbs.port(), true);
        ASSERT_TRUE(caller.waitFor([](const Screen&, const std::string& out) { return out.find(frameBytes(2)) != std::string::npos; }))
            << caller.screen().dump();
        EXPECT_EQ(caller.screen().text(62, 3, 14), ".:TOP LiNERS:.") << caller.screen().dump();
        EXPECT_NE(caller.output().find("\xe2\x94\x80"), std::string::npos) << "sent as UTF-8";
        EXPECT_EQ(caller.output().find('\xc4'), std::string::npos) << "no byte of code page 437 left raw";
        caller.type("Y");
        ASSERT_TRUE(caller.waitFor([](const Screen& s, const std::string&) { return s.text(10, 22, 42) == std::string(42, '\xfa'); }))
            << caller.screen().dump();
        // (Not a closing curly quote: its last byte, 0x9D, drops telnet-ssl
        // to its telnet> prompt, as its escape ^], 0x1D, does.)
        caller.type("caf\xc3\xa9 \xe2\x80\x94ok\xe2\x80\xa6");
        ASSERT_TRUE(caller.waitFor([](const Screen& s, const std::string&) { return s.text(10, 22, 11) == "caf\x82 -ok..."; }))
            << caller.screen().dump();
        const size_t typed = caller.output().size();
        caller.enter();
        ASSERT_TRUE(caller.waitFor([&](const Screen&, const std::string& out) { return out.find(frameBytes(2), typed) != std::string::npos; }));
        EXPECT_EQ(home.read("VEXOGRAM.LOG"), "Auto Caller: caf\x82 -ok...\r\n");
        caller.type("N");
        EXPECT_EQ(bbs.waitExit(), 0) << bbs.errors();
    }
}

// The BBS negotiated with the client before it handed the socket over, and
// the door (fd:0,telnet) makes its offers again: no harm.
TEST(LaunchModes, SocketOnStdioAfterTheBbsNegotiated) {
    for (const std::string& client : clients()) {
        SCOPED_TRACE(client);
        DoorHome home;
        StandIn bbs({"socket-bbs.py", "--door", home.program.string(), "--home", home.bbs.string(), "--port", "0",
                     "--once", "--telnet", "--name", "Stdio Caller"});
        RealCaller caller(client, bbs.port());
        call(caller, home, "Stdio Caller", "negotiated twice with " + client);
        EXPECT_EQ(bbs.waitExit(), 0) << bbs.errors();
    }
}

// inetutils-telnetd does the telnet work and runs telnetd-door.py in place of
// login on its pty; the door runs on stdio under that pty with DOOR.SYS.
TEST(LaunchModes, TelnetServerRunsTheDoorOnItsPty) {
    if (!haveProgram("socat") || access("/usr/sbin/telnetd", X_OK) != 0)
        GTEST_SKIP() << "needs socat and inetutils-telnetd";
    if (geteuid() != 0) GTEST_SKIP() << "telnetd needs root to give the pty to the caller";
    for (const std::string& client : clients()) {
        SCOPED_TRACE(client);
        DoorHome home;
        // A script in front of telnetd, as inetd would run it; socat forks one per caller.
        const fs::path server = home.root / "telnetd.sh";
        std::ofstream(server) << "#!/bin/sh\nexec /usr/sbin/telnetd -E \"" << VEXOGRAPH_SOURCE_DIR
                              << "/sysop/examples/telnetd-door.py --door " << home.program.string() << " --home "
                              << home.bbs.string() << " --name Pty_Caller\"\n";
        fs::permissions(server, fs::perms::owner_all);
        const int port = freePort();
        StandIn inetd({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                       "EXEC:" + server.string() + ",nofork"},
                      port);
        RealCaller caller(client, port);
        call(caller, home, "Pty_Caller", "on a pty by " + client);
    }
}

}  // namespace
