// tests/e2e/launch_mishaps_test.cpp -- the built door as real launchers start
// it: a caller who stops reading and a BBS that ends the door with a signal;
// a telnet server's or forkpty's pty on descriptors 0, 1 and 2 that hangs
// up, and a fatal error there; the sysop's own terminal hanging up beside a
// caller's line; a fatal error before the line opens with a socket on
// standard error; a local screen pipe nobody reads; a BBS that
// listens for its door but never takes the connection; a machine without
// /proc; a local caller's keyboard that ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "control/driver.h"
#include "data_files.h"
#include "door_run.h"
#include "local_door.h"
#include "private_mounts.h"
#include "script_door.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Long enough for any door that acts on a signal at all; one that waits for
// a stalled caller never ends and is killed at the deadline (-1).
constexpr auto kSignalDeadline = 3s;

std::string frameBytes(int slot) {
    return std::string(reinterpret_cast<const char*>(bannerFrames[slot].bytes), bannerFrames[slot].length);
}

bool atPrompt(RemoteDoor& door) {
    return door.waitFor([&](const Screen&) { return door.output().find(frameBytes(2)) != std::string::npos; });
}

bool atEditor(RemoteDoor& door) { return door.waitForText(10, 22, std::string(42, '\xfa')); }

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

// The caller stops reading and keeps answering Y and Enter: each time the
// door draws the wall and the top ten again, many kilobytes, until every
// buffer between it and the caller is full and its writes wait. At the
// prompt the banner is sent without pause, so bytes that stop arriving at
// the caller's end, while the flood goes on long enough to fill what the
// kernel holds beyond them (the test's lines hold 100 KB at most), mean the
// door's writes wait -- or, on TCP, where the door's own send buffer may
// still take banner frames, that it waits between two of them with output
// it cannot send. Either way the signal must end it.
void stallTheDoor(RemoteDoor& door) {
    size_t unread = 0;
    auto sameSince = std::chrono::steady_clock::now();
    for (auto until = sameSince + 30s; std::chrono::steady_clock::now() < until;) {
        door.typeUnread("Y\r");
        std::this_thread::sleep_for(40ms);
        const size_t now = door.unreadBytes();
        if (now != unread) {
            unread = now;
            sameSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - sameSince > 3s) {
            return;
        }
    }
    FAIL() << "the door's writes never had to wait (" << unread << " bytes unread)";
}

struct StalledLine {
    const char* name;
    LineKind kind;
    bool telnet;
};

// A caller who stopped reading (or a relay that did) never keeps the door
// from ending: the BBS's SIGTERM or SIGHUP ends it with 128 + n, and a
// terminal line is given back as found.
TEST(LaunchMishaps, SignalEndsADoorWhoseCallerStoppedReading) {
    const StalledLine lines[] = {
        {"pty on stdio", LineKind::PtyStdio, false},
        {"fd:5", LineKind::Descriptor, false},
        {"fd:5,telnet", LineKind::Descriptor, true},
        {"tcp", LineKind::Tcp, false},
    };
    for (const StalledLine& line : lines) {
        for (const int number : {SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(line.name) + ", " + strsignal(number));
            DoorHome home;
            home.dropFile(1, "COM1:", "Stalled Caller");
            RemoteOptions options;
            options.line = line.kind;
            options.telnet = line.telnet;
            options.socketBuffer = 4096;
            RemoteDoor door(home, {"1"}, options);
            ASSERT_TRUE(atPrompt(door)) << door.screen().dump() << door.errors();
            ASSERT_NO_FATAL_FAILURE(stallTheDoor(door));
            kill(door.pid(), number);
            EXPECT_EQ(door.waitExitUnread(kSignalDeadline), 128 + number);
            if (line.kind == LineKind::PtyStdio) {
                EXPECT_TRUE(sameSettings(door.settingsNow(), door.settingsBefore())) << "the line is left raw";
            }
            EXPECT_FALSE(home.exists("VEXOGRAM.LOG"));
        }
    }
}

// A door under forkpty or a telnet server: the pty is its controlling
// terminal and descriptors 0, 1 and 2. The caller hanging up is a lost
// carrier, ended as the door ends one where it stands (0 silently, or 1
// with "Lost Carrier" where it tests the carrier), never 129; and no report
// ever reaches the pty. The report goes to the system log.
TEST(LaunchMishaps, HangUpOfTheControllingTerminalIsALostCarrier) {
    TestSystemLog log;
    for (const bool inEditor : {false, true}) {
        SCOPED_TRACE(inEditor ? "in the editor" : "at the prompt");
        DoorHome home;
        home.dropFile(1, "COM1:", "Hanging Up");
        RemoteOptions options;
        options.line = LineKind::PtyStdio;
        options.errorsOnLine = true;
        RemoteDoor door(home, {"1"}, options);
        ASSERT_TRUE(atPrompt(door)) << door.screen().dump();
        if (inEditor) {
            door.type("Yhalf a li");
            ASSERT_TRUE(door.waitForText(10, 22, "half a li"));
        }
        const std::string wall = home.read("VEXOGRAM.DAT");
        const pid_t pid = door.pid();
        door.hangUp();
        const int code = door.waitExit(5s);
        EXPECT_TRUE(code == 0 || code == 1) << "exit " << code;
        EXPECT_EQ(door.output().find("VEXoGRAPH ERROR"), std::string::npos);
        EXPECT_EQ(home.read("VEXOGRAM.DAT"), wall);
        EXPECT_FALSE(home.exists("VEXOGRAM.LOG"));
        if (code == 1 && log.unavailable().empty()) {
            EXPECT_NE(log.records().find("vexograph[" + std::to_string(pid) + "]: VEXoGRAPH ERROR: Lost Carrier"),
                      std::string::npos)
                << log.records();
        }
    }
}

// The sysop watches a caller on his own terminal: the door's controlling
// pty is its standard input and output, the caller on a descriptor of his
// own. That terminal hanging up (the sysop closing his window) is the end of
// a local screen, not of the call: the caller posts and leaves as ever.
TEST(Launchers, SysopsTerminalHangingUpLeavesTheCallerOnHisLine) {
    DoorHome home;
    home.dropFile(1, "COM1:", "Watched Caller");
    int master = -1, slave = -1;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    RemoteOptions options;
    options.line = LineKind::Descriptor;
    options.inChild = [master, slave] {
        close(master);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        close(slave);
    };
    RemoteDoor door(home, {"1"}, options);
    close(slave);
    ASSERT_TRUE(atPrompt(door)) << door.screen().dump() << door.errors();
    close(master);   // the sysop's terminal hangs up
    std::this_thread::sleep_for(100ms);
    door.type("Y");
    ASSERT_TRUE(atEditor(door)) << door.screen().dump() << door.errors();
    door.type("still here\r");
    ASSERT_TRUE(door.waitFor([](const Screen& screen) { return screen.row(20).find("still here") != std::string::npos; }))
        << door.screen().dump();
    door.type("N");
    EXPECT_EQ(door.waitExit(), 0) << door.errors();
    EXPECT_EQ(home.read("VEXOGRAM.LOG"), "Watched Caller: still here\r\n");
}

// A fatal error once the caller's pty is open on descriptors 0 to 2: the
// report goes to the system log (facility user, ident vexograph), nothing
// of it to the caller.
TEST(LaunchMishaps, FatalErrorOnTheCallersPtyGoesToTheSystemLog) {
    TestSystemLog log;
    if (!log.unavailable().empty()) GTEST_SKIP() << "no test system log: " << log.unavailable();
    DoorHome home;
    home.dropFile(1, "COM1:", "Pty Caller");
    // The lock file is a directory: the door cannot create its wall and ends
    // after it has drawn the title picture for the caller.
    fs::create_directory(home.door / "VEXOGRAM.LCK");
    RemoteOptions options;
    options.line = LineKind::PtyStdio;
    options.errorsOnLine = true;
    RemoteDoor door(home, {"1"}, options);
    const pid_t pid = door.pid();
    EXPECT_EQ(door.waitExit(), 1);
    EXPECT_EQ(door.screen().text(62, 3, 14), ".:TOP LiNERS:.") << "the title was drawn before the error";
    EXPECT_EQ(door.output().find("VEXoGRAPH ERROR"), std::string::npos) << door.output();
    const std::string records = log.records();
    // <11>: facility user (1 << 3), priority error (3).
    EXPECT_EQ(records.rfind("<11>", 0), 0u) << records;
    EXPECT_NE(records.find("vexograph[" + std::to_string(pid) + "]: VEXoGRAPH ERROR: Unable to open "),
              std::string::npos)
        << records;
}

// A fatal error before the line is open, under a BBS that put the caller's
// socket on all three standard descriptors: a socket on standard error may
// be the caller's, so nothing of the report is written to it; the report
// goes to the system log and the door directory's file.
TEST(Launchers, FatalErrorBeforeTheLineOpensNeverWritesToASocketOnStandardError) {
    DoorHome home;   // no drop file for node 4
    RemoteOptions options;
    options.line = LineKind::Stdio;
    options.inChild = [] { dup2(STDOUT_FILENO, STDERR_FILENO); };
    RemoteDoor door(home, {"4"}, options);
    EXPECT_EQ(door.waitExit(), 1);
    EXPECT_EQ(door.output(), "") << "the caller's socket received the report";
    EXPECT_NE(home.read("VEXOGRAM.ERR").find("node 4: VEXoGRAPH ERROR: Unable to open " + home.bbs.string() +
                                             "/NODE4/DOOR.SYS\n"),
              std::string::npos)
        << home.read("VEXOGRAM.ERR");
}

// With COM1 on a descriptor, standard output is only the sysop's copy of the
// screen. A BBS that gives the door a pipe there and never reads it does not
// stop the caller: he posts and leaves as ever.
TEST(LaunchMishaps, LocalScreenNobodyReadsDoesNotStopTheCaller) {
    DoorHome home;
    home.dropFile(1, "COM1:", "Busy Caller");
    RemoteOptions options;
    options.line = LineKind::Descriptor;
    options.localScreenUnread = true;
    RemoteDoor door(home, {"1"}, options);
    for (const char* text : {"first line", "second line"}) {
        ASSERT_TRUE(atPrompt(door)) << door.screen().dump();
        door.type("Y");
        ASSERT_TRUE(atEditor(door)) << door.screen().dump();
        door.type(std::string(text) + "\r");
        ASSERT_TRUE(door.waitForText(31 - static_cast<int>(std::strlen(text)) / 2, 20, text)) << door.screen().dump();
    }
    door.type("N");
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_EQ(home.read("VEXOGRAM.LOG"), "Busy Caller: first line\r\nBusy Caller: second line\r\n");
}

// A listener whose queue is full, as a BBS that listens for its door and
// never accepts: the door's connection can neither finish nor fail.
class StuckListener {
public:
    StuckListener() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        // Fill the queue, then see that one more connection hangs.
        for (int i = 0; i < 4; ++i) {
            const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(filler);
            pollfd done = {filler, POLLOUT, 0};
            if (poll(&done, 1, 300) == 0) {
                stuck_ = true;
                return;
            }
        }
    }
    ~StuckListener() {
        for (int filler : fillers_) close(filler);
        if (listener_ >= 0) close(listener_);
    }
    bool stuck() const { return stuck_; }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    bool stuck_ = false;           // a connection to it was seen to hang
    std::vector<int> fillers_;     // the connections that fill its queue
};

// tcp:HOST:PORT that nobody takes: reported after the ten seconds with the
// port and the setting, and a signal meanwhile ends the door with 128 + n.
TEST(LaunchMishaps, ConnectionNobodyTakesIsReportedOrEndedBySignal) {
    StuckListener listener;
    if (!listener.stuck()) GTEST_SKIP() << "this system takes connections beyond a full listen queue";
    const std::string setting = "tcp:127.0.0.1:" + std::to_string(listener.port());
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "SIGTERM while connecting" : "left to its limit");
        DoorHome home;
        home.dropFile(1, "COM1:", "Nobody Home");
        RemoteOptions options;
        options.line = LineKind::Descriptor;
        options.environment = {"VEXOGRAPH_COM1=" + setting};
        const auto start = std::chrono::steady_clock::now();
        RemoteDoor door(home, {"1"}, options);
        if (signalled) {
            std::this_thread::sleep_for(300ms);
            kill(door.pid(), SIGTERM);
            EXPECT_EQ(door.waitExit(kSignalDeadline), 128 + SIGTERM);
            continue;
        }
        EXPECT_EQ(door.waitExit(20s), 1);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 9s);
        EXPECT_EQ(door.errors(), "\r\nVEXoGRAPH ERROR: COM1 is attached to " + setting +
                                     " (VEXOGRAPH_COM1), but nothing took the connection to 127.0.0.1 port " +
                                     std::to_string(listener.port()) +
                                     " within 10 seconds: check that the BBS listens there and accepts its door's"
                                     " connection\r\n\r\n");
    }
}

// The exit code of a child that could not hide /proc.
constexpr int kNoHiding = 125;

// Runs the door for a local caller who answers the prompt with N: started as
// `argumentZero` from `directory` with PATH `path`, on a machine without
// /proc. Returns its exit code (kNoHiding, with the reason in `errors`, when
// /proc cannot be hidden here); its standard error in `errors`.
int runWithoutProc(const DoorHome& home, const std::string& argumentZero, const fs::path& directory,
                   const std::string& path, std::string& errors) {
    const fs::path errorFile = home.root / "errors";
    const pid_t child = fork();
    if (child == 0) {
        const int keys = open((home.root / "keys").c_str(), O_RDONLY);
        const int screen = open((home.root / "screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int report = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(keys, 0);
        dup2(screen, 1);
        dup2(report, 2);
        const std::string why = hideProc();
        if (!why.empty()) {
            (void)!write(2, why.data(), why.size());
            _exit(kNoHiding);
        }
        if (chdir(directory.c_str()) != 0) _exit(126);
        setenv("TALVENOR", home.bbs.c_str(), 1);
        setenv("PATH", path.c_str(), 1);
        char* argv[] = {const_cast<char*>(argumentZero.c_str()), const_cast<char*>("1"), nullptr};
        execv(home.program.c_str(), argv);
        _exit(127);
    }
    int status = 0;
    for (auto until = std::chrono::steady_clock::now() + 10s; waitpid(child, &status, WNOHANG) == 0;) {
        if (std::chrono::steady_clock::now() > until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    errors = DataFiles::readFile(errorFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Without /proc the door finds its program as the shell did: a path from
// the working directory, a bare name along PATH. A name that leads nowhere
// stops it with a report, and nothing is written to the working directory.
TEST(LaunchMishaps, WithoutProcTheProgramIsFoundFromItsNameOrTheDoorStops) {
    struct Start {
        const char* how;
        std::string argumentZero;   // with the door directory's path put for DOOR
        bool fromDoorDirectory;     // the working directory is the door directory, else an empty one
        bool found;
    };
    const Start starts[] = {
        {"by a path from the working directory", "./vexograph", true, true},
        {"by its name along PATH", "vexograph", false, true},
        {"by a name found nowhere", "no-such-door", false, false},
    };
    for (const Start& start : starts) {
        SCOPED_TRACE(start.how);
        DoorHome home;
        home.dropFile(1, "COM0:", "Local Sysop");
        DataFiles::writeFile(home.root / "keys", "N");
        const fs::path elsewhere = home.root / "elsewhere";
        fs::create_directory(elsewhere);
        std::string errors;
        const int code = runWithoutProc(home, start.argumentZero, start.fromDoorDirectory ? home.door : elsewhere,
                                        "/nonexistent:" + home.door.string(), errors);
        if (code == kNoHiding) GTEST_SKIP() << "/proc cannot be hidden: " << errors;
        EXPECT_TRUE(fs::is_empty(elsewhere)) << "a data file went to the working directory";
        if (start.found) {
            EXPECT_EQ(code, 0) << errors;
            EXPECT_TRUE(home.exists("VEXOGRAM.DAT"));
        } else {
            EXPECT_EQ(code, 1);
            // (found, not at the start: a sanitizer build warns first that /proc is missing)
            EXPECT_NE(errors.find("\r\nVEXoGRAPH ERROR: the door cannot tell where its program is: /proc is not mounted"
                                  " here, and the name it was started by (no-such-door) is not found"),
                      std::string::npos)
                << errors;
            EXPECT_FALSE(home.exists("VEXOGRAM.DAT"));
        }
    }
}

// A local caller's keyboard that ends -- standard input /dev/null, a pipe
// whose writer is gone, a terminal that hangs up -- is a caller who left:
// every key it held is taken first, then the door ends silently with 0 and
// whatever he had half typed is not posted. A keyboard that ends beside a
// caller's line is not his: he posts and leaves as ever.
TEST(LaunchMishaps, LocalKeyboardAtItsEndIsACallerWhoLeft) {
    enum class Keyboard { DevNull, Pipe, PtyHungUpAtThePrompt };
    struct Ending {
        const char* what;
        Keyboard keyboard;
        std::string keys;       // a pipe's keys, written and its end closed before the door starts
        std::string posted;     // the log's line the keys make; empty for none
    };
    const Ending endings[] = {
        {"standard input /dev/null", Keyboard::DevNull, "", ""},
        {"a pipe that ends in the editor", Keyboard::Pipe, "Yhalf a li", ""},
        {"a pipe that ends after a whole post", Keyboard::Pipe, "Ya whole post\r", "Piped Caller: a whole post\r\n"},
        {"a terminal that hangs up at the prompt", Keyboard::PtyHungUpAtThePrompt, "", ""},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        DoorHome home;
        home.dropFile(1, "COM0:", "Piped Caller");
        std::string wall;
        for (int k = 1; k <= 17; ++k) wall += "old line " + std::to_string(k) + "\r\n";
        home.write("VEXOGRAM.DAT", wall);
        int master = -1, slave = -1;
        if (ending.keyboard == Keyboard::PtyHungUpAtThePrompt) {
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        }
        const std::string keys = ending.keys;
        const ScriptDoor door = startScriptDoor(home, 1, "", {}, [&ending, &keys, master, slave] {
            // In place of the key file: the keyboard this case is about. The
            // pty is not the door's controlling terminal, so its hang-up
            // reaches the door only as the keyboard's read error.
            int keyboard = -1;
            if (ending.keyboard == Keyboard::DevNull) keyboard = open("/dev/null", O_RDONLY);
            if (ending.keyboard == Keyboard::Pipe) {
                int ends[2];
                if (pipe(ends) != 0 || write(ends[1], keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
                    _exit(126);
                close(ends[1]);
                keyboard = ends[0];
            }
            if (ending.keyboard == Keyboard::PtyHungUpAtThePrompt) {
                close(master);
                keyboard = slave;
            }
            dup2(keyboard, 0);
        });
        if (slave >= 0) {
            close(slave);
            const fs::path screen = door.run / "screen";
            const auto until = std::chrono::steady_clock::now() + 10s;
            while (DataFiles::readFile(screen).find(frameBytes(2)) == std::string::npos &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            ASSERT_NE(DataFiles::readFile(screen).find(frameBytes(2)), std::string::npos) << "never at the prompt";
            close(master);
        }
        EXPECT_EQ(waitScriptDoor(door.pid, 10s), 0);
        EXPECT_EQ(DataFiles::readFile(door.run / "errors"), "") << "a caller who left is no error";
        EXPECT_EQ(home.read("VEXOGRAM.LOG"), ending.posted);
        const std::string wallNow = home.read("VEXOGRAM.DAT");
        if (ending.posted.empty()) {
            EXPECT_EQ(wallNow, wall);
        } else {
            EXPECT_NE(wallNow.find("a whole post\r\n"), std::string::npos) << wallNow;
        }
    }

    // The local caller's own terminal, the door's controlling terminal,
    // closes while he types: the kernel's SIGHUP is his leaving, not the
    // BBS ending the door (129).
    {
        DoorHome home;
        home.dropFile(1, "COM0:", "Window Closer");
        LocalDoor door(home, {"1"});
        ASSERT_TRUE(door.waitForText(19, 22, "[WANNA ADD TO THE WaLL]"));
        door.type("Yhalf a li");
        ASSERT_TRUE(door.waitForText(10, 22, "half a li"));
        const std::string wall = home.read("VEXOGRAM.DAT");
        door.hangUp();
        EXPECT_EQ(door.waitExit(10s), 0);
        EXPECT_EQ(door.errors(), "");
        EXPECT_EQ(home.read("VEXOGRAM.DAT"), wall);
        EXPECT_FALSE(home.exists("VEXOGRAM.LOG"));
    }

    // COM1 on fd:5 and standard input /dev/null, as BBSes start doors: the
    // caller on the line goes on.
    DoorHome home;
    home.dropFile(1, "COM1:", "Line Caller");
    RemoteOptions options;
    options.line = LineKind::Descriptor;
    options.inChild = [] {
        const int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
    };
    RemoteDoor door(home, {"1"}, options);
    ASSERT_TRUE(atPrompt(door)) << door.screen().dump();
    std::this_thread::sleep_for(200ms);   // long past the keyboard's end
    door.type("Y");
    ASSERT_TRUE(atEditor(door)) << door.screen().dump();
    door.type("still here\r");
    ASSERT_TRUE(door.waitForText(26, 20, "still here")) << door.screen().dump();
    door.type("N");
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_EQ(home.read("VEXOGRAM.LOG"), "Line Caller: still here\r\n");
}

}  // namespace
