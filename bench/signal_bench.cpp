// bench/signal_bench.cpp -- how soon SIGTERM ends a door whose caller has
// stopped reading, on each kind of line a BBS hands it: a pty on standard
// input and output, an inherited socket (raw and telnet), a TCP connection.
// The caller reads the first screen, then keeps answering the prompt and
// never reads again, until nothing more reaches his end: the line is full
// and the door's writes wait (on a TCP line the door's own send buffer may
// still take its banner frames, so it may be between two frames instead).
// Then the signal, and the time until the door has exited. Beside it, in the same run, the floor: a C program blocked in
// write() that exits from its signal handler.
//
//   vexobench_signal DOOR STUCK_WRITER
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/table.h"

namespace fs = std::filesystem;
using BenchTable::format;

extern char** environ;

namespace {

constexpr int kRuns = 3;
constexpr int kSmallBuffer = 4096;   // the caller's socket buffers: a stalled line fills at once
constexpr double kGoalMs = 100;

double nowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void sleepMs(int ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

enum class Kind { PtyStdio, Socket, SocketTelnet, Tcp };

struct Home {
    fs::path root, bbs, program;
};

Home makeHome(const std::string& door) {
    char pattern[] = "/tmp/vexobench-signal-XXXXXX";
    Home home;
    home.root = mkdtemp(pattern);
    home.bbs = home.root / "bbs";
    home.program = home.root / "door" / "vexograph";
    fs::create_directories(home.bbs / "NODE1");
    fs::create_directories(home.program.parent_path());
    fs::copy_file(door, home.program);
    std::string dropFile = "COM1:\r\n";
    for (int line = 2; line <= 9; ++line) dropFile += "0\r\n";
    std::ofstream(home.bbs / "NODE1" / "DOOR.SYS", std::ios::binary) << dropFile << "Stalled Caller\r\n0\r\n";
    return home;
}

// A running program and the caller's end of its line.
struct Run {
    pid_t pid = -1;
    int caller = -1;
};

int listener(int& port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Small buffers and segments, so that the door's end does not grow its
    // send buffer to megabytes as it does for loopback's 64 KB segments.
    const int small = kSmallBuffer, segment = 536;
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(socket, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(socket, 1) != 0 ||
        getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listening for the door");
        std::exit(2);
    }
    port = ntohs(address.sin_port);
    return socket;
}

// Starts `program` with its line of `kind`; the floor program gets a socket
// on descriptor 3.
Run start(const Home& home, const std::string& program, Kind kind) {
    std::vector<std::string> settings;
    for (char** setting = environ; *setting; ++setting)
        if (std::string(*setting).rfind("VEXOGRAPH_COM", 0) != 0) settings.emplace_back(*setting);
    settings.push_back("TALVENOR=" + home.bbs.string());
    int doorEnd = -1, waiting = -1;
    Run run;
    if (kind == Kind::PtyStdio) {
        if (openpty(&run.caller, &doorEnd, nullptr, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(2);
        }
    } else if (kind == Kind::Tcp) {
        int port = 0;
        waiting = listener(port);
        settings.push_back(format("VEXOGRAPH_COM1=tcp:127.0.0.1:%d", port));
    } else {
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
        run.caller = pair[0];
        doorEnd = pair[1];
        const int small = kSmallBuffer;
        setsockopt(doorEnd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        setsockopt(run.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        settings.push_back(kind == Kind::SocketTelnet ? "VEXOGRAPH_COM1=fd:3,telnet" : "VEXOGRAPH_COM1=fd:3");
    }
    std::vector<char*> envp;
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("1"), nullptr};
    run.pid = fork();
    if (run.pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (kind == Kind::PtyStdio) {
            setsid();
            ioctl(doorEnd, TIOCSCTTY, 0);
            dup2(doorEnd, 0);
            dup2(doorEnd, 1);
        } else {
            dup2(null, 0);
            dup2(null, 1);
            if (doorEnd >= 0) dup2(doorEnd, 3);
        }
        dup2(null, 2);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    if (doorEnd >= 0) close(doorEnd);
    if (waiting >= 0) {
        pollfd done = {waiting, POLLIN, 0};
        if (poll(&done, 1, 10000) > 0) run.caller = accept4(waiting, nullptr, nullptr, SOCK_CLOEXEC);
        close(waiting);
    }
    fcntl(run.caller, F_SETFL, O_NONBLOCK);
    return run;
}

size_t unread(const Run& run) {
    int waiting = 0;
    return ioctl(run.caller, FIONREAD, &waiting) == 0 ? static_cast<size_t>(waiting) : 0;
}

// The caller answers Y and Enter over and over without reading: each answer
// draws the wall and the top ten again. Once nothing more reaches his end
// for `quietMs` while he goes on, the program's writes wait. False if that
// never happens.
bool stall(const Run& run, bool answer, int quietMs) {
    size_t seen = static_cast<size_t>(-1);
    double sameSince = nowMs();
    for (const double until = nowMs() + 30000; nowMs() < until;) {
        if (answer && send(run.caller, "Y\r", 2, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == ENOTSOCK)
            (void)!write(run.caller, "Y\r", 2);
        sleepMs(40);
        const size_t now = unread(run);
        if (now != seen) {
            seen = now;
            sameSince = nowMs();
        } else if (nowMs() - sameSince > quietMs) {
            return true;
        }
    }
    return false;
}

// Milliseconds from SIGTERM to the program's end, or -1 when it did not end
// with 143 within two seconds (it is then killed).
double signalToExit(Run& run) {
    const double sent = nowMs();
    kill(run.pid, SIGTERM);
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(run.pid, &status, WNOHANG);
        if (ended == run.pid) break;
        if (nowMs() - sent > 2000) {
            kill(run.pid, SIGKILL);
            waitpid(run.pid, &status, 0);
            close(run.caller);
            return -1;
        }
        usleep(50);
    }
    const double ms = nowMs() - sent;
    close(run.caller);
    return WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM ? ms : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vexobench_signal DOOR STUCK_WRITER\n");
        return 2;
    }
    const Home home = makeHome(argv[1]);
    std::fprintf(stderr, "signal to exit with a caller who stopped reading ...\n");

    std::vector<double> floor;
    for (int i = 0; i < kRuns; ++i) {
        Run run = start(home, argv[2], Kind::Socket);
        if (!stall(run, false, 200)) break;
        const double ms = signalToExit(run);
        if (ms >= 0) floor.push_back(ms);
    }
    const double floorMs = floor.size() == kRuns ? median(floor) : -1;

    struct Line {
        const char* name;
        Kind kind;
    };
    const Line lines[] = {{"pty on stdio", Kind::PtyStdio},
                          {"fd:N", Kind::Socket},
                          {"fd:N,telnet", Kind::SocketTelnet},
                          {"tcp:", Kind::Tcp}};
    for (const Line& line : lines) {
        std::vector<double> times;
        std::string trouble;
        for (int i = 0; i < kRuns && trouble.empty(); ++i) {
            Run run = start(home, home.program.string(), line.kind);
            // The title and the prompt, read as a caller would before he stops.
            for (const double until = nowMs() + 500; nowMs() < until; sleepMs(10)) {
                char screen[16384];
                while (read(run.caller, screen, sizeof screen) > 0) {
                }
            }
            if (!stall(run, true, 3000)) trouble = "the door's writes never waited";
            const double ms = signalToExit(run);
            if (ms < 0 && trouble.empty()) trouble = "the door did not end with 143 within 2 s";
            if (trouble.empty()) times.push_back(ms);
        }
        const std::string figure = format("SIGTERM to exit, caller stopped reading, %s", line.name);
        const std::string floorCell = floorMs > 0 ? format("C program blocked in write %.2f ms", floorMs) : "-";
        if (!trouble.empty() || floorMs <= 0) {
            BenchTable::cells(figure, "not measured: " + (trouble.empty() ? "no floor" : trouble), floorCell, "-",
                              format("<= %.0f ms", kGoalMs), "NOT met");
            continue;
        }
        const double measured = median(times);
        BenchTable::cells(figure,
                          format("%.2f ms (max %.2f ms, %d runs)", measured,
                                 *std::max_element(times.begin(), times.end()), kRuns),
                          floorCell, format("%.1fx", measured / floorMs), format("<= %.0f ms", kGoalMs),
                          BenchTable::verdict(*std::max_element(times.begin(), times.end()) <= kGoalMs));
    }
    std::error_code ignored;
    fs::remove_all(home.root, ignored);
    return 0;
}
