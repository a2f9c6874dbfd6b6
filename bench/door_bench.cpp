// bench/door_bench.cpp -- figures that belong to whole door runs.
//
// Each run is the built door, copied into a door directory of its own (the
// data files live beside the program's real path), started the way a BBS
// starts it: a drop file under TALVENOR, the node number on the command
// line, and for a remote caller one end of a socket pair handed over as
// COM1 (VEXOGRAPH_COM1=fd:3). This program holds the other end and plays
// the caller. The CPU and memory figures are the child's own (wait4).
//
//   vexobench_door [DOOR-PROGRAM [FLOORS-DIRECTORY [GROUP...]]]
//
// GROUP is instructions, writes, banner, idle, echo, field or startup;
// without any, all run. (Posting is timed by itself in posting_bench.cpp.)
// VEXOBENCH_KEEP_PROFILE set keeps the callgrind profile of the
// instructions group and says where it is; VEXOBENCH_WINDOWS set prints
// each window of the banner group, the door's figure beside the C loop's.
//
// Figures: the instructions per character sent, as callgrind counts them;
// writes to the line for the first screen and for one banner
// frame; the CPU of one banner frame at the prompt and of a caller idling at
// the editor, each beside a static C floor; key-to-echo latency at the
// editor; key-to-field time for a caller at 9600 and 2400 bit/s after 20 s
// at the prompt, beside full speed; start-up time to the first byte on the
// line and peak resident memory, beside /bin/true and a static C program.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench/sample_board.h"
#include "bench/table.h"
#include "data_files.h"

namespace fs = std::filesystem;
using BenchTable::format;
using DataFiles::crlfLines;
using DataFiles::decodedCount;
using DataFiles::readFile;
using DataFiles::writeFile;

extern char** environ;

namespace {

std::string doorBinary = VEXOGRAPH_BINARY;
std::string floors = VEXOBENCH_FLOORS;   // the directory of the static C floor programs
std::string floorProgram(const char* name) { return floors + "/vexobench_" + name; }

uint64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

double msBetween(uint64_t from, uint64_t to) { return static_cast<double>(to - from) / 1e6; }

// ------------------------------------------------------------ door homes

// A BBS home (what TALVENOR names) and a door directory with its own copy of
// the door, all under one temporary directory. The door directory starts
// empty, as on a new board, or holding the sample board.
struct Home {
    fs::path root;
    fs::path bbs;
    fs::path door;
    fs::path program;
};

Home makeHome(bool sampleBoard) {
    char pattern[] = "/tmp/vexobench-door-XXXXXX";
    Home home;
    home.root = mkdtemp(pattern);
    home.bbs = home.root / "bbs";
    home.door = home.root / "door";
    home.program = home.door / "vexograph";
    fs::create_directories(home.bbs);
    fs::create_directories(home.door);
    fs::copy_file(doorBinary, home.program);
    if (sampleBoard) {
        writeFile(home.door / "VEXOGRAM.DAT", SampleBoard::wallFile());
        writeFile(home.door / "VEXOGRAM.STS", SampleBoard::statisticsFile());
    }
    return home;
}

// NODE<node>/DOOR.SYS: the port on line 1, the caller's name on line 10.
void dropFile(const Home& home, int node, const std::string& port, const std::string& name) {
    std::string content = port + "\r\n";
    for (int line = 2; line <= 9; ++line) content += "0\r\n";
    content += name + "\r\n0\r\n";
    writeFile(home.bbs / ("NODE" + std::to_string(node)) / "DOOR.SYS", content);
}

// ------------------------------------------------------------- door runs

struct Launch {
    int node = 1;
    bool remote = true;        // the caller on a socket pair as COM1; else local
    fs::path keys;             // local: standard input read from this file (else /dev/null)
    fs::path writeLog;         // when set, the door runs under strace, its writes noted here
    fs::path program;          // run this instead of the home's door (a floor program)
    std::vector<std::string> wrapper;     // run the program under this command (valgrind ...), found on PATH
    std::vector<std::string> arguments;   // after the node number
    int cpu = -1;              // when set, the run is held to this CPU
};

struct Door {
    pid_t pid = -1;            // the door's process; -1 once reaped
    int line = -1;             // our end of the caller's line; -1 for a local caller
    fs::path errors;           // the door's standard error
    std::string received;      // every byte that came over the line
    uint64_t execNs = 0;       // the child's clock just before it called execve
    uint64_t firstByteNs = 0;  // the first byte on the line; 0 until it came
    int exitCode = -1;         // once reaped: the exit code, or 128 + signal
    rusage usage{};            // once reaped: the door's CPU and memory
};

std::vector<std::string> doorEnvironment(const Home& home, const Launch& launch) {
    std::vector<std::string> settings;
    for (char** setting = environ; *setting; ++setting) {
        const std::string text = *setting;
        const std::string name = text.substr(0, text.find('='));
        if (name == "TALVENOR" || name.rfind("VEXOGRAPH_COM", 0) == 0) continue;
        settings.push_back(text);
    }
    settings.push_back("TALVENOR=" + home.bbs.string());
    if (launch.remote) settings.push_back("VEXOGRAPH_COM1=fd:3");
    return settings;
}

Door startDoor(const Home& home, const Launch& launch) {
    Door door;
    door.errors = home.root / format("errors-%d-%llu", launch.node, static_cast<unsigned long long>(nowNs()));
    int pair[2] = {-1, -1};
    int stamp[2] = {-1, -1};
    if ((launch.remote && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) ||
        pipe2(stamp, O_CLOEXEC) != 0) {
        std::perror("socketpair or pipe for a door run");
        std::exit(2);
    }
    const std::vector<std::string> settings = doorEnvironment(home, launch);
    std::vector<char*> envp;
    for (const std::string& setting : settings) envp.push_back(const_cast<char*>(setting.c_str()));
    envp.push_back(nullptr);
    const std::string program = launch.program.empty() ? home.program.string() : launch.program.string();
    const std::string node = std::to_string(launch.node);
    const std::string traceLog = launch.writeLog.string();
    std::vector<char*> argv;
    if (!launch.writeLog.empty()) {
        // The door is one static program, so nothing can be preloaded into
        // it: the kernel's record of its system calls is what counts. Only
        // the calls that can put bytes on a descriptor stop it (seccomp).
        for (const char* word : {"strace", "-f", "-qq", "--seccomp-bpf", "--timestamps=unix,us", "-s", "0", "-e",
                                 "trace=write,writev,pwrite64,pwritev,pwritev2,sendto,sendmsg,sendmmsg", "-e",
                                 "signal=none", "-o"})
            argv.push_back(const_cast<char*>(word));
        argv.push_back(const_cast<char*>(traceLog.c_str()));
        argv.push_back(const_cast<char*>("--"));
    }
    for (const std::string& word : launch.wrapper) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(const_cast<char*>(program.c_str()));
    argv.push_back(const_cast<char*>(node.c_str()));
    for (const std::string& argument : launch.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const std::string input = launch.keys.empty() ? std::string("/dev/null") : launch.keys.string();
    const std::string errors = door.errors.string();

    door.pid = fork();
    if (door.pid == 0) {
        // Every descriptor here is opened close-on-exec; only those placed
        // on 0 to 3 reach the door.
        auto placeOn = [](int descriptor, int target) {
            if (descriptor == target) fcntl(target, F_SETFD, 0);
            else dup2(descriptor, target);
        };
        if (launch.remote) placeOn(fcntl(pair[1], F_DUPFD_CLOEXEC, 10), 3);
        placeOn(open(input.c_str(), O_RDONLY | O_CLOEXEC), 0);
        placeOn(open("/dev/null", O_WRONLY | O_CLOEXEC), 1);
        placeOn(open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), 2);
        if (launch.cpu >= 0) {
            cpu_set_t only;
            CPU_ZERO(&only);
            CPU_SET(launch.cpu, &only);
            if (sched_setaffinity(0, sizeof only, &only) != 0) {
                dprintf(2, "cannot hold the run to CPU %d: %s\n", launch.cpu, strerror(errno));
                _exit(125);
            }
        }
        const uint64_t execNs = nowNs();
        if (write(stamp[1], &execNs, sizeof execNs) != sizeof execNs) _exit(126);
        if (launch.writeLog.empty() && launch.wrapper.empty()) execve(program.c_str(), argv.data(), envp.data());
        else execvpe(argv[0], argv.data(), envp.data());
        dprintf(2, "cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    close(stamp[1]);
    if (read(stamp[0], &door.execNs, sizeof door.execNs) != sizeof door.execNs) door.execNs = nowNs();
    close(stamp[0]);
    if (launch.remote) {
        close(pair[1]);
        door.line = pair[0];
        fcntl(door.line, F_SETFL, O_NONBLOCK);
    }
    return door;
}

// Takes in what the door sent within `ms` milliseconds; true when anything
// came. Once the door has closed its end, the line is closed here too and
// waiting is only waiting.
bool take(Door& door, int ms) {
    if (door.line < 0) {
        if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
        return false;
    }
    pollfd look = {door.line, POLLIN, 0};
    if (poll(&look, 1, ms) <= 0) return false;
    char buffer[16384];
    bool any = false;
    ssize_t n;
    while ((n = read(door.line, buffer, sizeof buffer)) > 0) {
        if (door.firstByteNs == 0) door.firstByteNs = nowNs();
        door.received.append(buffer, static_cast<size_t>(n));
        any = true;
    }
    if (n == 0) {
        close(door.line);
        door.line = -1;
    }
    return any;
}

// Plays a caller who reads everything the door sends for `ms` milliseconds.
void listen(Door& door, int ms) {
    const uint64_t end = nowNs() + static_cast<uint64_t>(ms) * 1000000u;
    for (uint64_t now = nowNs(); now < end; now = nowNs())
        take(door, static_cast<int>((end - now) / 1000000u) + 1);
}

// Listens until the door has sent nothing for `quietMs` (true), or `maxMs` passed.
bool listenUntilQuiet(Door& door, int quietMs, int maxMs) {
    const uint64_t end = nowNs() + static_cast<uint64_t>(maxMs) * 1000000u;
    while (nowNs() < end)
        if (!take(door, quietMs)) return true;
    return false;
}

void type(Door& door, const std::string& keys) {
    if (door.line >= 0 && write(door.line, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        std::perror("sending keys to the door");
}

// Waits for the door to end, reading its line meanwhile, and keeps its exit
// code and resource use. A door that has not ended in `timeoutMs` is killed.
void finish(Door& door, int timeoutMs = 10000) {
    const uint64_t end = nowNs() + static_cast<uint64_t>(timeoutMs) * 1000000u;
    while (door.pid > 0) {
        int status = 0;
        if (wait4(door.pid, &status, WNOHANG, &door.usage) == door.pid) {
            door.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            door.pid = -1;
            break;
        }
        if (nowNs() >= end) {
            kill(door.pid, SIGKILL);
            wait4(door.pid, &status, 0, &door.usage);
            door.exitCode = -1;
            door.pid = -1;
            break;
        }
        if (door.line >= 0) take(door, 5);
        else usleep(2000);
    }
    if (door.line >= 0) {
        take(door, 0);
        close(door.line);
        door.line = -1;
    }
}

// What went wrong with a door run, for the table.
std::string failure(const Door& door) {
    std::string said = readFile(door.errors);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (const size_t cut = said.find('\n'); cut != std::string::npos) said.resize(cut);
    if (door.exitCode == -1) return "door did not end" + (said.empty() ? "" : ": " + said);
    return format("door ended with %d", door.exitCode) + (said.empty() ? "" : ": " + said);
}

// A remote caller's run up to the prompt: the first screen and a little of
// the banner, so that keys sent now answer the prompt rather than being
// drained with the typed-ahead ones.
Door remoteAtPrompt(const Home& home, const fs::path& writeLog = {}, int cpu = -1) {
    Launch launch;
    launch.writeLog = writeLog;
    launch.cpu = cpu;
    Door door = startDoor(home, launch);
    listen(door, 500);
    return door;
}

// From the prompt into the editor: Y, then the field is drawn and the door
// waits for the first key.
void enterEditor(Door& door) {
    type(door, "Y");
    listenUntilQuiet(door, 200, 3000);
}

// From the editor back out: Enter on an empty field posts nothing, the wall
// and the prompt come again, and N ends the run.
void leaveEditor(Door& door) {
    type(door, "\r");
    listen(door, 500);
    type(door, "N");
    finish(door);
}

void leavePrompt(Door& door) {
    type(door, "N");
    finish(door);
}

// ---------------------------------------------------------------- figures

// The door's writes to its line, grouped into bursts: a gap of 10 ms or more
// starts a new one. The banner pauses 30 ms after each frame, so the first
// burst is the first screen and each later one is one banner frame.
struct Burst {
    int writes = 0;
    uint64_t bytes = 0;
    uint64_t lastUs = 0;
};

// The writes to descriptor `line` in strace's record `log`, made before
// `beforeUs` (microseconds since the epoch), in bursts. The record has lines
// of "PID SECONDS.MICROSECONDS CALL(FD, ...) = RESULT"; a call that another
// process's call interrupted is noted in two lines, "CALL(FD, ...
// <unfinished ...>" and later "<... CALL resumed>...) = RESULT". A failed
// write counts, with no bytes.
std::vector<Burst> burstsOf(const fs::path& log, int line, uint64_t beforeUs, std::string& trouble) {
    const std::string record = readFile(log);
    std::map<long, int> unfinished;   // by process: the descriptor of its call cut in two
    std::vector<Burst> bursts;
    size_t calls = 0;
    for (size_t at = 0; at < record.size();) {
        size_t end = record.find('\n', at);
        if (end == std::string::npos) end = record.size();
        const std::string text = record.substr(at, end - at);
        at = end + 1;
        long pid = 0;
        unsigned long long seconds = 0, micros = 0;
        int used = 0;
        if (std::sscanf(text.c_str(), "%ld %llu.%llu %n", &pid, &seconds, &micros, &used) < 3) continue;
        const std::string call = text.substr(static_cast<size_t>(used));
        int descriptor = -1;
        if (call.rfind("<...", 0) == 0) {
            const auto cut = unfinished.find(pid);
            if (cut == unfinished.end()) continue;
            descriptor = cut->second;
            unfinished.erase(cut);
        } else {
            const size_t open = call.find('(');
            if (open == std::string::npos || std::sscanf(call.c_str() + open + 1, "%d", &descriptor) != 1) continue;
            if (call.find("<unfinished ...>") != std::string::npos) {
                unfinished[pid] = descriptor;
                continue;
            }
        }
        const size_t equals = call.rfind(") = ");
        if (equals == std::string::npos) continue;
        ++calls;
        if (descriptor != line) continue;
        const uint64_t us = seconds * 1000000u + micros;
        if (us >= beforeUs) break;
        const long long result = std::atoll(call.c_str() + equals + 4);
        if (bursts.empty() || us - bursts.back().lastUs >= 10000u) bursts.emplace_back();
        bursts.back().writes += 1;
        bursts.back().bytes += result > 0 ? static_cast<uint64_t>(result) : 0u;
        bursts.back().lastUs = us;
    }
    if (calls == 0) trouble = "strace noted no writes at all (" + log.string() + ")";
    return bursts;
}

uint64_t epochUs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void writesPerScreen() {
    BenchTable::progress("writes to the line per screen ...");
    const Home home = makeHome(true);
    dropFile(home, 1, "COM1:", SampleBoard::kCaller);
    const fs::path log = home.root / "writes.log";
    Door door = remoteAtPrompt(home, log);
    listen(door, 1000);
    const uint64_t answeredUs = epochUs();
    leavePrompt(door);
    std::string trouble;
    const std::vector<Burst> bursts = burstsOf(log, 3, answeredUs, trouble);
    const char* const kGoal = "a handful (at most 5)";
    if (door.exitCode != 0 || bursts.size() < 21) {
        const std::string why = door.exitCode != 0 ? failure(door)
                                : !trouble.empty()   ? trouble
                                                     : format("%zu bursts of writes", bursts.size());
        BenchTable::row("writes, first screen", "not measured: " + why, "-", kGoal, "NOT met");
        BenchTable::row("writes, banner frame", "not measured: " + why, "-", kGoal, "NOT met");
        fs::remove_all(home.root);
        return;
    }
    const Burst& first = bursts[0];
    BenchTable::row("writes, first screen",
                    format("%d write%s of %.0f B", first.writes, first.writes == 1 ? "" : "s",
                           static_cast<double>(first.bytes) / first.writes),
                    format("unbuffered: %llu writes", static_cast<unsigned long long>(first.bytes)), kGoal,
                    BenchTable::verdict(first.writes <= 5));
    int writes = 0, most = 0;
    uint64_t bytes = 0;
    for (size_t frame = 1; frame <= 20; ++frame) {
        writes += bursts[frame].writes;
        most = std::max(most, bursts[frame].writes);
        bytes += bursts[frame].bytes;
    }
    BenchTable::row("writes, banner frame",
                    format("%.1f writes of %.0f B (20 frames, most %d)", writes / 20.0,
                           static_cast<double>(bytes) / writes, most),
                    format("unbuffered: %.0f writes", static_cast<double>(bytes) / 20.0), kGoal,
                    BenchTable::verdict(most <= 5));
    BenchTable::note("writes: counted on the door's end of the line (write, sendto ... on fd 3, as strace records"
                     " the static door's system calls); unbuffered means one write per byte");
    fs::remove_all(home.root);
}

const std::string kBannerGoto = "\x1b[22;19H";   // every banner frame starts here

size_t count(const std::string& haystack, const std::string& needle) {
    size_t found = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++found;
    return found;
}

// What the kernel has counted of a running process: the times it blocked
// and was woken again (voluntary context switches) and its CPU time (the
// scheduler's own count, in nanoseconds, where utime and stime tick in
// hundredths). False when /proc does not tell.
struct ProcessCounts {
    uint64_t wakeUps = 0;
    uint64_t cpuNs = 0;
};

bool countsOf(pid_t pid, ProcessCounts& counts) {
    const std::string status = readFile(format("/proc/%d/status", static_cast<int>(pid)));
    const std::string schedule = readFile(format("/proc/%d/schedstat", static_cast<int>(pid)));
    const size_t at = status.find("voluntary_ctxt_switches:");
    if (at == std::string::npos || schedule.empty() || (at > 0 && status[at - 1] != '\n')) return false;
    counts.wakeUps = std::strtoull(status.c_str() + at + std::strlen("voluntary_ctxt_switches:"), nullptr, 10);
    counts.cpuNs = std::strtoull(schedule.c_str(), nullptr, 10);
    return true;
}

double median(std::vector<double> values);

// A CPU for two runs to share, so that neither is measured on a core the
// other is not: one this process may use but is not on now (its own when
// it has no other).
int cpuToShare() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
    const int mine = sched_getcpu();
    int chosen = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed) && (cpu != mine || chosen < 0)) chosen = cpu;
    return chosen;
}

// The banner at the prompt: the CPU one frame costs the door beside a C
// loop that writes the same frames, pausing 30 ms and looking for a key
// after each, as the door does. Each has a line of its own whose caller
// reads everything, and both are held to the same CPU, where they take
// turns: one runs for a window while the other is stopped. Run side by side
// on one CPU, the two 30 ms rhythms settle into a phase where one of them
// keeps waking the CPU from idle for both, and two copies of the same C
// loop came out 1.1x-1.7x apart; on CPUs of their own, a shared machine's
// cores differ from one second to the next by more than the door's cost.
// Alone in turns, each pays its own wake-ups, and windows next to each
// other meet the same machine. The figures are the medians over the
// windows (the scheduler's count of the CPU, over the frames sent).
void bannerFrameCpu() {
    constexpr int kWindows = 9;      // each run's, in as many turns
    constexpr int kWindowMs = 1000;
    constexpr int kSettleMs = 100;   // before a window, after the run is let go on
    BenchTable::progress("banner frame CPU at the prompt (the door and the C loop in turns, then the C loop and a copy, 40 s) ...");
    const Home home = makeHome(true);
    dropFile(home, 1, "COM1:", SampleBoard::kCaller);
    std::string trouble, floorTrouble;
    const int cpu = cpuToShare();
    Door door = remoteAtPrompt(home, {}, cpu);
    listen(door, 1200);   // a whole round of the banner, for the floor to send again

    // The frames as the door sent them, for the floor to send again.
    std::string framesFile;
    size_t at = door.received.find(kBannerGoto);
    for (int kept = 0; at != std::string::npos && kept < 38; ++kept) {
        const size_t next = door.received.find(kBannerGoto, at + 1);
        if (next == std::string::npos) break;
        const std::string frame = door.received.substr(at, next - at);
        const uint32_t length = static_cast<uint32_t>(frame.size());
        framesFile.append(reinterpret_cast<const char*>(&length), 4);
        framesFile += frame;
        at = next;
    }
    const fs::path framesPath = home.root / "frames";
    writeFile(framesPath, framesFile);
    Launch floorLaunch;
    floorLaunch.program = floorProgram("frame_loop");
    floorLaunch.arguments = {framesPath.string(), "100000"};   // until the key comes
    floorLaunch.cpu = cpu;
    Door floor = startDoor(home, floorLaunch);

    std::vector<double> doorUs, floorUs;
    long frames = 0;
    listen(floor, 100);
    // A window of one run alone: the other stopped, this one let go on and
    // given a moment to take up its rhythm, then its CPU over its frames.
    const auto alone = [&](Door& run, Door& other, std::vector<double>& us, std::string& why) {
        kill(other.pid, SIGSTOP);
        kill(run.pid, SIGCONT);
        listen(run, kSettleMs);
        ProcessCounts before, after;
        const size_t sent = run.received.size();
        if (!countsOf(run.pid, before)) {
            why = "no /proc counts for the run";
            return;
        }
        listen(run, kWindowMs);
        if (!countsOf(run.pid, after)) {
            why = "it ended at the prompt: " + failure(run);
            return;
        }
        const long sentFrames = static_cast<long>(count(run.received.substr(sent), kBannerGoto));
        if (sentFrames < 10) {
            why = format("too few frames in %d ms (%ld)", kWindowMs, sentFrames);
            return;
        }
        if (&run == &door) frames += sentFrames;
        us.push_back(static_cast<double>(after.cpuNs - before.cpuNs) / 1e3 / static_cast<double>(sentFrames));
    };
    // Turns of two runs; who goes first changes every turn, so that
    // neither always follows the other.
    const auto inTurns = [&](Door& one, std::vector<double>& oneUs, std::string& oneTrouble, Door& two,
                             std::vector<double>& twoUs, std::string& twoTrouble) {
        for (int turn = 0; turn < kWindows && oneTrouble.empty() && twoTrouble.empty(); ++turn) {
            if (turn % 2 == 0) {
                alone(one, two, oneUs, oneTrouble);
                if (oneTrouble.empty()) alone(two, one, twoUs, twoTrouble);
            } else {
                alone(two, one, twoUs, twoTrouble);
                if (twoTrouble.empty()) alone(one, two, oneUs, oneTrouble);
            }
        }
    };
    inTurns(door, doorUs, trouble, floor, floorUs, floorTrouble);

    // The method's own spread: the C loop, in the door's place, beside a
    // new copy of itself in the same turns (the door stopped meanwhile).
    std::vector<double> againUs, copyUs;
    std::string againTrouble, copyTrouble;
    if (trouble.empty() && floorTrouble.empty()) {
        kill(door.pid, SIGSTOP);
        Door copy = startDoor(home, floorLaunch);
        listen(copy, 100);
        inTurns(floor, againUs, againTrouble, copy, copyUs, copyTrouble);
        kill(copy.pid, SIGCONT);
        type(copy, "N");
        finish(copy);
    }
    kill(door.pid, SIGCONT);
    kill(floor.pid, SIGCONT);
    if (getenv("VEXOBENCH_WINDOWS"))
        for (size_t w = 0; w < std::min(doorUs.size(), floorUs.size()); ++w)
            std::fprintf(stderr, "window %zu: door %.1f us, C loop %.1f us a frame\n", w, doorUs[w], floorUs[w]);
    leavePrompt(door);
    type(floor, "N");
    finish(floor);
    if (trouble.empty() && door.exitCode != 0) trouble = failure(door);
    const bool measured = trouble.empty() && floorTrouble.empty() && doorUs.size() == kWindows &&
                          floorUs.size() == kWindows && !framesFile.empty();
    BenchTable::floorRow("banner frame CPU at the prompt", {measured ? median(doorUs) : -1, "us"},
                         "C loop writing the same frame", {measured ? median(floorUs) : -1, "us"}, 1.2,
                         format("%ld frames in %d windows of %.1f s", frames, kWindows, kWindowMs / 1000.0), "",
                         !trouble.empty() ? trouble : floorTrouble.empty() ? "" : "floor: " + floorTrouble);
    const bool spread = againTrouble.empty() && copyTrouble.empty() && againUs.size() == kWindows &&
                        copyUs.size() == kWindows;
    BenchTable::row("banner frame CPU, the C loop beside a copy of itself",
                    spread ? format("%.2fx (%.1f us beside %.1f us)", median(againUs) / median(copyUs), median(againUs),
                                    median(copyUs))
                           : "not measured: " + (!againTrouble.empty() ? againTrouble
                                                 : !copyTrouble.empty() ? copyTrouble
                                                                        : std::string("the door's turns did not finish")),
                    "the same turns, the C loop in the door's place", "-", "-");
    BenchTable::note(format("banner frame: CPU (the scheduler's count, /proc schedstat) of a remote run at the prompt"
                            " over the frames it sent, in %d windows of %.1f s, beside the C loop on a line of its own,"
                            " which writes each frame the door sent in one write, pauses 30 ms and polls for a key;"
                            " the two held to the same CPU (%d) and taking turns, one stopped while the other runs"
                            " (its window begun %d ms after it was let go on); medians over the windows; the C loop beside a"
                            " copy of itself shows how far apart the turns put two runs of the same program",
                            kWindows, kWindowMs / 1000.0, cpu, kSettleMs));
    fs::remove_all(home.root);
}

// What a run did over `windowMs` while the caller only read.
struct Window {
    double wakeUps = -1;      // per minute
    double cpuMs = -1;        // per minute
    long frames = 0;          // banner frames sent in the window
    uint64_t rawWakeUps = 0;  // in the window itself
};

Window watch(Door& door, int windowMs, std::string& trouble) {
    Window window;
    ProcessCounts before, after;
    const size_t sent = door.received.size();
    if (!countsOf(door.pid, before)) {
        trouble = "no /proc counts for the run";
        return window;
    }
    listen(door, windowMs);
    if (!countsOf(door.pid, after)) {
        trouble = "the run ended in the window: " + failure(door);
        return window;
    }
    const double perMinute = 60000.0 / windowMs;
    window.rawWakeUps = after.wakeUps - before.wakeUps;
    window.wakeUps = static_cast<double>(window.rawWakeUps) * perMinute;
    window.cpuMs = static_cast<double>(after.cpuNs - before.cpuNs) / 1e6 * perMinute;
    window.frames = static_cast<long>(count(door.received.substr(sent), kBannerGoto));
    return window;
}

// A caller sits at the prompt, then at the editor, reading what comes: the
// times the door blocks and wakes, and its CPU, over a window of each,
// beside a static C program that blocks in poll for a key as long. At the
// prompt every banner frame wakes the door once (its 30 ms pause); nothing
// else should, and at the editor nothing at all.
void idleWakeUps() {
    constexpr int kPromptMs = 10000;
    constexpr int kEditorMs = 20000;
    BenchTable::progress("wake-ups at the prompt (10 s) and at the editor (20 s), and a blocking poll's ...");
    const Home home = makeHome(true);
    dropFile(home, 1, "COM1:", SampleBoard::kCaller);
    std::string promptTrouble, editorTrouble, floorTrouble;
    Door door = remoteAtPrompt(home);
    const Window prompt = watch(door, kPromptMs, promptTrouble);
    enterEditor(door);
    const Window editor = watch(door, kEditorMs, editorTrouble);
    leaveEditor(door);

    Launch floorLaunch;
    floorLaunch.program = floorProgram("blocking_poll");
    Door floorRun = startDoor(home, floorLaunch);
    listen(floorRun, 200);
    const Window floor = watch(floorRun, kEditorMs, floorTrouble);
    type(floorRun, "N");
    finish(floorRun);
    const std::string floorText =
        floor.wakeUps < 0 ? "blocking poll: " + floorTrouble
                          : format("blocking poll %.0f wake-ups, %.3f ms CPU a minute", floor.wakeUps, floor.cpuMs);

    if (prompt.wakeUps < 0) {
        BenchTable::row("wake-ups at the idle prompt", "not measured: " + promptTrouble, floorText,
                        "none beyond the banner's frames", "NOT met");
    } else {
        const long beyond = static_cast<long>(prompt.rawWakeUps) - prompt.frames;
        BenchTable::row("wake-ups at the idle prompt",
                        format("%.0f a minute beyond the banner's frames (%llu wake-ups, %ld frames in %d s)",
                               static_cast<double>(std::max(0L, beyond)) * 60000.0 / kPromptMs,
                               static_cast<unsigned long long>(prompt.rawWakeUps), prompt.frames, kPromptMs / 1000),
                        floorText, "none beyond the banner's frames", BenchTable::verdict(beyond <= 0));
    }
    if (editor.wakeUps < 0) {
        BenchTable::row("wake-ups at the idle editor", "not measured: " + editorTrouble, floorText, "none", "NOT met");
        BenchTable::row("CPU at the idle editor", "not measured: " + editorTrouble, floorText);
    } else {
        BenchTable::row("wake-ups at the idle editor",
                        format("%.0f a minute (%llu in %d s)", editor.wakeUps,
                               static_cast<unsigned long long>(editor.rawWakeUps), kEditorMs / 1000),
                        floorText, "none", BenchTable::verdict(editor.rawWakeUps == 0));
        BenchTable::row("CPU at the idle editor", format("%.3f ms a minute", editor.cpuMs), floorText);
    }
    BenchTable::note(format("wake-ups: the times the run blocked and was woken (voluntary context switches, /proc) and"
                            " its CPU (schedstat), over %d s at the prompt and %d s at the editor of one remote run"
                            " whose caller reads everything, scaled to a minute; a banner frame's 30 ms pause is one"
                            " wake-up; floor: a static C program blocking in poll on the line for a key, over %d s",
                            kPromptMs / 1000, kEditorMs / 1000, kEditorMs / 1000));
    fs::remove_all(home.root);
}

// Reads what a caller behind a link of `bytesPerSecond` (10 bits a byte) has
// been delivered since `sinceNs`, waiting at most `ms` for more.
void takeAtRate(Door& door, int bytesPerSecond, uint64_t sinceNs, int ms) {
    if (door.line < 0) return;
    const uint64_t now = nowNs();
    const size_t delivered = static_cast<size_t>(static_cast<double>(now - sinceNs) / 1e9 * bytesPerSecond);
    if (delivered <= door.received.size()) {
        usleep(static_cast<useconds_t>(std::min(ms, 1000 / bytesPerSecond + 1)) * 1000);
        return;
    }
    pollfd look = {door.line, POLLIN, 0};
    if (poll(&look, 1, ms) <= 0) return;
    char buffer[16384];
    const size_t most = std::min(sizeof buffer, delivered - door.received.size());
    const ssize_t n = read(door.line, buffer, most);
    if (n > 0) door.received.append(buffer, static_cast<size_t>(n));
    if (n == 0) {
        close(door.line);
        door.line = -1;
    }
}

struct FieldTime {
    double ms = -1;          // from Y to the field's last byte at the caller
    size_t frameBytes = 0;   // the longest banner frame sent
    size_t fieldBytes = 0;   // the field's bytes, from its first cursor move to its frame's end
};

// A caller at `bitsPerSecond` (0: as fast as the door sends) sits `sitMs` at
// the prompt, presses Y, and waits for the entry field.
FieldTime keyToFieldRun(const Home& home, int bitsPerSecond, int sitMs, std::string& trouble) {
    const int rate = bitsPerSecond / 10;
    Door door = startDoor(home, Launch{});
    const uint64_t started = nowNs();
    auto read = [&](int ms) {
        if (rate > 0) takeAtRate(door, rate, started, ms);
        else take(door, ms);
    };
    // He sits at the prompt from its first banner frame on.
    while (door.received.find(kBannerGoto) == std::string::npos && door.line >= 0 &&
           msBetween(started, nowNs()) < 120000.0)
        read(10);
    const uint64_t seated = nowNs() + static_cast<uint64_t>(sitMs) * 1000000u;
    while (nowNs() < seated && door.line >= 0) read(10);
    FieldTime result;
    size_t frameStart = door.received.find(kBannerGoto);
    while (frameStart != std::string::npos) {
        const size_t next = door.received.find(kBannerGoto, frameStart + 1);
        if (next == std::string::npos) break;
        result.frameBytes = std::max(result.frameBytes, next - frameStart);
        frameStart = next;
    }
    const size_t before = door.received.size();
    type(door, "Y");
    const uint64_t pressed = nowNs();
    const std::string fieldEnd = std::string(42, '\xfa');
    size_t dots = std::string::npos;
    while (msBetween(pressed, nowNs()) < 120000 && door.line >= 0) {
        read(5);
        dots = door.received.find(fieldEnd, before);
        if (dots != std::string::npos) {
            const size_t end = door.received.find("]\xfe", dots);
            if (end != std::string::npos) {
                result.ms = msBetween(pressed, nowNs());
                const size_t first = door.received.rfind("\x1b[23;27H", dots);
                result.fieldBytes = end + 2 - (first == std::string::npos || first < before ? dots : first);
                break;
            }
        }
    }
    if (result.ms < 0 && trouble.empty()) trouble = "no field within 120 s after Y";
    kill(door.pid, SIGTERM);
    finish(door);
    return result;
}

// The prompt's answer for a caller behind a slow link, who sat 20 s at the
// prompt: the time from his Y to the entry field, beside the same at full
// speed; held to one frame's transmit time plus the field's own bytes at
// his speed.
void keyToField() {
    const Home home = makeHome(true);
    dropFile(home, 1, "COM1:", SampleBoard::kCaller);
    constexpr int kSitMs = 20000;
    BenchTable::progress("key-to-field at full speed ...");
    std::string fullTrouble;
    const FieldTime full = keyToFieldRun(home, 0, kSitMs, fullTrouble);
    for (int bits : {9600, 2400}) {
        BenchTable::progress(format("key-to-field at %d bit/s after 20 s at the prompt ...", bits));
        std::string trouble;
        const FieldTime slow = keyToFieldRun(home, bits, kSitMs, trouble);
        const size_t frameBytes = std::max(slow.frameBytes, full.frameBytes);
        const double boundMs = static_cast<double>(frameBytes + slow.fieldBytes) * 10.0 / bits * 1000.0;
        const std::string figure = format("key-to-field at %d bit/s, after 20 s", bits);
        if (!trouble.empty() || slow.ms < 0) {
            BenchTable::row(figure, "not measured: " + trouble, "-", "-", "NOT met");
            continue;
        }
        BenchTable::cells(figure, format("%.0f ms", slow.ms),
                          full.ms < 0 ? "full speed: " + fullTrouble : format("full speed %.2f ms", full.ms),
                          format("%.2fx the bound", slow.ms / boundMs),
                          format("<= one frame (%zu B) + the field (%zu B) at %d bit/s = %.0f ms", frameBytes,
                                 slow.fieldBytes, bits, boundMs),
                          BenchTable::verdict(slow.ms <= boundMs));
    }
    BenchTable::note("key-to-field: the caller reads the door's line no faster than his link (10 bits a byte) and"
                     " sits 20 s at the prompt (from its first frame on), then sends Y; until the field's 42 dots and"
                     " its frame have reached him. The must: within 1 s at 9600 bit/s");
    fs::remove_all(home.root);
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const size_t at = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Keys typed one at a time at the editor, each after the door has gone back
// to waiting: a character, then a backspace that takes it away again, so the
// field never fills. The latency runs from the key's write to the first
// byte of its echo on our end of the line.
void keyToEcho() {
    BenchTable::progress("key-to-echo latency at the editor ...");
    const Home home = makeHome(true);
    dropFile(home, 1, "COM1:", SampleBoard::kCaller);
    Door door = remoteAtPrompt(home);
    enterEditor(door);
    constexpr int kKeys = 300;
    std::vector<double> latencies;
    for (int key = 0; key < kKeys && door.line >= 0; ++key) {
        const size_t before = door.received.size();
        const uint64_t sentNs = nowNs();
        type(door, key % 2 == 0 ? "a" : "\b");
        uint64_t echoNs = 0;
        while (echoNs == 0 && msBetween(sentNs, nowNs()) < 1000) {
            pollfd look = {door.line, POLLIN, 0};
            if (poll(&look, 1, 1000) > 0) echoNs = nowNs();
        }
        take(door, 0);
        if (echoNs == 0 || door.received.size() == before) break;
        latencies.push_back(msBetween(sentNs, echoNs));
        listen(door, 15);
    }
    leaveEditor(door);
    const char* const kGoal = "p99 under 5 ms";
    if (latencies.size() < static_cast<size_t>(kKeys)) {
        BenchTable::row("key-to-echo at the editor",
                        format("not measured: %zu of %d keys echoed; ", latencies.size(), kKeys) + failure(door), "-",
                        kGoal, "NOT met");
    } else {
        const double p99 = percentile(latencies, 0.99);
        BenchTable::row("key-to-echo at the editor",
                        format("p50 %.3f ms, p99 %.3f ms", percentile(latencies, 0.5), p99),
                        format("max %.3f ms, %d keys", *std::max_element(latencies.begin(), latencies.end()), kKeys),
                        kGoal, BenchTable::verdict(p99 < 5.0));
    }
    fs::remove_all(home.root);
}


double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// The full path of `name` on PATH, or empty when it is not there.
std::string onPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= directories.size();) {
        size_t end = directories.find(':', at);
        if (end == std::string::npos) end = directories.size();
        const std::string candidate = directories.substr(at, end - at) + "/" + name;
        if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "";
}

// The instructions a callgrind profile counted: its "summary:" (or
// "totals:") line; -1 when it has none.
double profileInstructions(const fs::path& profile) {
    const std::string text = readFile(profile);
    for (const char* key : {"\nsummary:", "\ntotals:"}) {
        const size_t at = text.find(key);
        if (at != std::string::npos) return std::atof(text.c_str() + at + std::strlen(key));
    }
    return -1;
}

// The inclusive instructions of the function whose name starts with
// `function` in a callgrind profile, by callgrind_annotate; -1 when it is
// not to be had.
double inclusiveInstructions(const fs::path& profile, const std::string& function) {
    const std::string command = "callgrind_annotate --inclusive=yes --threshold=100 '" + profile.string() + "' 2>/dev/null";
    FILE* report = popen(command.c_str(), "r");
    if (report == nullptr) return -1;
    double found = -1;
    char line[4096];
    while (std::fgets(line, sizeof line, report) != nullptr) {
        const std::string text = line;
        const size_t name = text.find(":" + function);
        if (found >= 0 || name == std::string::npos) continue;
        std::string digits;
        for (char c : text.substr(0, name)) {
            if (c >= '0' && c <= '9') digits += c;
            else if (c == '(' && !digits.empty()) break;
        }
        if (!digits.empty()) found = std::atof(digits.c_str());
    }
    pclose(report);
    return found;
}

// The instructions the door spends per character it sends, as callgrind
// counts them: a remote run on the sample board from its exec up to its
// first pause (the first screen and the banner's first frame are out by
// then, and nothing has waited yet), over the characters the caller got
// before the banner's second frame. Instruction counts do not move with
// the machine's load, so this figure is held to a number, not a floor.
void instructionsPerCharacter() {
    BenchTable::progress("instructions per character sent, first screen (callgrind) ...");
    const char* const kFigure = "first screen, instructions per character";
    const char* const kGoal = "<= 650 per character";
    const std::string valgrind = onPath("valgrind");
    if (valgrind.empty()) {
        BenchTable::row(kFigure, "not measured: valgrind is not installed (Debian: valgrind)", "-", kGoal, "NOT met");
        return;
    }
    const Home home = makeHome(true);
    dropFile(home, 1, "COM1:", SampleBoard::kCaller);
    const fs::path profile = home.root / "callgrind.out";
    Launch launch;
    launch.wrapper = {valgrind, "--tool=callgrind", "--callgrind-out-file=" + profile.string(),
                      "--dump-before=Host::pauseSleep*", "--"};
    Door door = startDoor(home, launch);
    // The profile up to the first pause is written as its first part.
    const fs::path firstPart = profile.string() + ".1";
    while (!fs::exists(firstPart) && door.line >= 0 && msBetween(door.execNs, nowNs()) < 120000) take(door, 100);
    listen(door, 1000);
    if (door.pid > 0) kill(door.pid, SIGTERM);
    finish(door, 60000);
    const double instructions = fs::exists(firstPart) ? profileInstructions(firstPart) : -1;
    const size_t second = door.received.find(kBannerGoto, door.received.find(kBannerGoto) + 1);
    const size_t characters = second == std::string::npos ? door.received.size() : second;
    if (instructions < 0 || characters == 0) {
        BenchTable::row(kFigure,
                        "not measured: " + (instructions < 0 ? std::string("no profile up to the first pause; ") +
                                                                   failure(door)
                                                             : std::string("no characters came")),
                        "-", kGoal, "NOT met");
        fs::remove_all(home.root);
        return;
    }
    const double perCharacter = instructions / static_cast<double>(characters);
    const double underWrite = inclusiveInstructions(firstPart, "consoleWriteChar(");
    BenchTable::row(kFigure,
                    format("%.0f (%.2f M instructions, %zu characters)", perCharacter, instructions / 1e6, characters),
                    underWrite < 0 ? std::string("-")
                                   : format("%.0f of them per character in consoleWriteChar",
                                            underWrite / static_cast<double>(characters)),
                    kGoal, BenchTable::verdict(perCharacter <= 650));
    BenchTable::note("first screen, instructions per character: callgrind's count of a remote run on the sample board"
                     " from its exec to its first pause (the first screen and the banner's first frame sent), over"
                     " the characters the caller got before the banner's second frame; consoleWriteChar is the"
                     " console's output of one character through the UART driver, interrupts and all");
    if (std::getenv("VEXOBENCH_KEEP_PROFILE") != nullptr) {
        BenchTable::progress("profile kept in " + firstPart.string());
        return;
    }
    fs::remove_all(home.root);
}

// Exec to the first byte on the caller's line of `launch`, or -1 when none
// came within 5 s; the run is then ended. The usage is the run's.
double execToFirstByteMs(const Home& home, const Launch& launch, std::string& trouble, long& peakKiB,
                         size_t* firstWrite = nullptr) {
    Door door = startDoor(home, launch);
    while (door.firstByteNs == 0 && door.line >= 0 && msBetween(door.execNs, nowNs()) < 5000) take(door, 100);
    if (firstWrite != nullptr) *firstWrite = door.received.size();
    if (door.pid > 0) kill(door.pid, SIGTERM);
    finish(door);
    if (door.firstByteNs == 0 && trouble.empty()) trouble = failure(door);
    peakKiB = std::max(peakKiB, door.usage.ru_maxrss);
    return door.firstByteNs == 0 ? -1 : msBetween(door.execNs, door.firstByteNs);
}

// Exec to exit of `program`, the floor every program pays.
double execToExitMs(const char* program, long& peakKiB) {
    int stamp[2];
    if (pipe2(stamp, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        const uint64_t execNs = nowNs();
        if (write(stamp[1], &execNs, sizeof execNs) != sizeof execNs) _exit(126);
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(stamp[1]);
    uint64_t execNs = 0;
    if (read(stamp[0], &execNs, sizeof execNs) != sizeof execNs) execNs = nowNs();
    close(stamp[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    peakKiB = std::max(peakKiB, usage.ru_maxrss);
    return msBetween(execNs, nowNs());
}

// From the door's exec to the first byte on the caller's line, over 100
// rounds, each running the door and its floors one after the other (the
// door first in every other round, so that none of them always follows
// the same one on a busy machine): exec to exit of /bin/true (what any
// dynamically linked program pays), a static C program that writes one
// byte to the same line, and one that makes the door's own system calls up
// to its first screen (door_calls.c), writing a screen of the size the door
// sent first. Then the peak memory of a whole run beside theirs.
void startUpAndMemory() {
    BenchTable::progress("start-up and memory ...");
    const Home home = makeHome(true);
    dropFile(home, 1, "COM1:", SampleBoard::kCaller);
    constexpr int kRuns = 40;          // memory: runs of each floor
    constexpr int kStartRounds = 100;  // start-up: rounds of the door and its floors
    std::vector<double> doorMs, trueMs, oneByteMs, callsMs;
    long doorKiB = 0, trueKiB = 0, oneByteKiB = 0, callsKiB = 0;
    std::string trouble, floorTrouble, callsTrouble;
    Launch oneByte;
    oneByte.program = floorProgram("one_byte");
    size_t firstScreen = 0;
    auto runDoor = [&] {
        const double door = execToFirstByteMs(home, Launch{}, trouble, doorKiB, &firstScreen);
        if (door >= 0) doorMs.push_back(door);
    };
    for (int round = 0; round < kStartRounds; ++round) {
        // The door's calls floor writes a screen of the size the door sent:
        // the door runs first in the first round.
        if (round % 2 == 0) runDoor();
        const double floor = execToFirstByteMs(home, oneByte, floorTrouble, oneByteKiB);
        if (floor >= 0) oneByteMs.push_back(floor);
        Launch doorCalls;
        doorCalls.program = floorProgram("door_calls");
        doorCalls.arguments = {home.door.string(), std::to_string(firstScreen)};
        const double calls = execToFirstByteMs(home, doorCalls, callsTrouble, callsKiB);
        if (calls >= 0) callsMs.push_back(calls);
        trueMs.push_back(execToExitMs("/bin/true", trueKiB));
        if (round % 2 == 1) runDoor();
    }
    std::string staticFloor =
        oneByteMs.empty() ? "static C one-byte program: " + floorTrouble
                          : format("static C one-byte program %.2f ms", median(oneByteMs));
    staticFloor += callsMs.empty() ? "; static C program making the door's calls: " + callsTrouble
                                   : format("; static C program making the door's calls %.2f ms", median(callsMs));
    const bool doorMeasured = doorMs.size() == kStartRounds;
    BenchTable::floorRow("start-up, exec to first byte", {doorMeasured ? median(doorMs) : -1, "ms"}, "/bin/true",
                         {median(trueMs), "ms"}, 1.3,
                         doorMs.empty() ? "" : format("max %.2f ms", *std::max_element(doorMs.begin(), doorMs.end())),
                         staticFloor, doorMeasured ? "" : trouble);
    BenchTable::floorRow("start-up beside a static C program", {doorMeasured ? median(doorMs) : -1, "ms"},
                         "static C one-byte program", {oneByteMs.empty() ? -1 : median(oneByteMs), "ms"}, 1.8, "", "",
                         doorMeasured ? (oneByteMs.empty() ? floorTrouble : "") : trouble);

    // Peak memory: whole runs (first screen, a second of the prompt, a
    // post, the end) and the floors' runs, every one the child of the same
    // small static parent; medians.
    constexpr int kMemoryRuns = 5;
    const fs::path peakFile = home.root / "peak";
    std::vector<double> doorKiBs, trueKiBs, oneByteKiBs;
    std::string memoryTrouble;
    for (int run = 0; run < kMemoryRuns; ++run) {
        fs::remove(peakFile);
        Launch launch;
        launch.wrapper = {floorProgram("memory_parent"), peakFile.string()};
        Door door = startDoor(home, launch);
        listen(door, 500);
        enterEditor(door);
        type(door, "a line to post\r");
        listen(door, 500);
        leavePrompt(door);
        const double kib = std::atof(readFile(peakFile).c_str());
        if (door.exitCode == 0 && kib > 0) doorKiBs.push_back(kib);
        else if (memoryTrouble.empty()) memoryTrouble = failure(door);
    }
    for (int run = 0; run < kRuns; ++run) {
        for (const bool oneBytePeak : {false, true}) {
            fs::remove(peakFile);
            Launch launch;
            launch.wrapper = {floorProgram("memory_parent"), peakFile.string()};
            launch.program = oneBytePeak ? fs::path(floorProgram("one_byte")) : fs::path("/bin/true");
            Door floorRun = startDoor(home, launch);
            finish(floorRun);
            const double kib = std::atof(readFile(peakFile).c_str());
            if (kib > 0) (oneBytePeak ? oneByteKiBs : trueKiBs).push_back(kib);
        }
    }
    const bool memoryMeasured = doorKiBs.size() == kMemoryRuns && !trueKiBs.empty();
    BenchTable::floorRow("peak memory of a door run", {memoryMeasured ? median(doorKiBs) : -1, "KiB"}, "/bin/true",
                         {trueKiBs.empty() ? -1 : median(trueKiBs), "KiB"}, 1.2,
                         doorKiBs.empty() ? "resident"
                                          : format("resident, max %.0f KiB",
                                                   *std::max_element(doorKiBs.begin(), doorKiBs.end())),
                         oneByteKiBs.empty() ? "" : format("static C one-byte program %.0f KiB", median(oneByteKiBs)),
                         memoryMeasured ? "" : memoryTrouble.empty() ? "no peak from the parent" : memoryTrouble);
    BenchTable::note(format("start-up: %d rounds of remote runs of the door and each floor in turn (the door first in"
                            " every other round), from the child's execve to the first byte on our end of the"
                            " line, medians; the door's calls: its system calls up to its first screen of %zu B"
                            " (door_calls.c), without the virtual PC; memory: ru_maxrss of %d whole runs with one post"
                            " and of %d runs of each floor, every one the child of the same small static parent"
                            " (memory_parent.c), medians",
                            kStartRounds, firstScreen, kMemoryRuns, kRuns));
    fs::remove_all(home.root);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) doorBinary = argv[1];
    if (argc > 2) floors = argv[2];
    signal(SIGPIPE, SIG_IGN);
    // Groups of figures by name; after the programs, names pick some of them.
    const std::vector<std::pair<std::string, void (*)()>> groups = {
        {"writes", writesPerScreen}, {"banner", bannerFrameCpu}, {"idle", idleWakeUps},
        {"echo", keyToEcho},         {"field", keyToField},      {"startup", startUpAndMemory},
        {"instructions", instructionsPerCharacter},
    };
    for (const auto& [name, measure] : groups)
        if (argc <= 3 || std::find(argv + 3, argv + argc, name) != argv + argc) measure();
    return 0;
}
