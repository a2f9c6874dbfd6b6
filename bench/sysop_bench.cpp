// bench/sysop_bench.cpp -- the sysop tool on a big board: rebuild-stats on a
// posting log of 10 million lines, beside the floor of one memchr pass over
// the same file (read in the same 1 MiB pieces, counting its line ends),
// both from the page cache and measured in this run.
//
//   vexobench_sysop TOOL DOOR
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/table.h"

namespace {

constexpr long kLogLines = 10'000'000;
constexpr int kWriters = 1000;
constexpr int kRuns = 3;   // the best of these is shown, for the tool and the floor alike

double seconds(std::chrono::steady_clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// The posting log as the door writes it: 1000 writers taking turns. With
// `twoWays`, one writer's name holds ": ", so some lines split in two
// places and the tool reads the log twice.
bool writeLog(const std::string& path, bool twoWays) {
    FILE* log = std::fopen(path.c_str(), "wb");
    if (log == nullptr) return false;
    for (long i = 0; i < kLogLines; ++i) {
        const int writer = static_cast<int>(i % kWriters);
        if (twoWays && writer == 7) {
            std::fprintf(log, "Dr: Who %d: post number %ld here\r\n", writer, i);
        } else {
            std::fprintf(log, "Writer %d: post number %ld here\r\n", writer, i);
        }
    }
    return std::fclose(log) == 0;
}

// The floor: every byte of the file read once and its line ends counted.
double memchrPass(const std::string& path, long& lines) {
    std::vector<char> buffer(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    lines = 0;
    for (ssize_t n; (n = read(descriptor, buffer.data(), buffer.size())) > 0;) {
        const char* at = buffer.data();
        const char* end = at + n;
        while ((at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr) {
            ++lines;
            ++at;
        }
    }
    close(descriptor);
    return seconds(std::chrono::steady_clock::now() - start);
}

// One run of the tool; its wall time, peak memory (KiB) and exit code.
struct Run {
    double seconds = -1;
    long peakKb = 0;
    int code = -1;
};

Run runTool(const std::string& tool, const std::string& doorDir) {
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execl(tool.c_str(), tool.c_str(), "-d", doorDir.c_str(), "rebuild-stats", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    run.seconds = seconds(std::chrono::steady_clock::now() - start);
    run.peakKb = usage.ru_maxrss;
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vexobench_sysop TOOL DOOR\n");
        return 2;
    }
    const std::string tool = argv[1];
    char pattern[] = "/tmp/vexobench-sysop-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string doorDir = pattern;
    // A door directory holds the door program; the tool refuses any other.
    const std::string copy = "cp '" + std::string(argv[2]) + "' '" + doorDir + "/vexograph'";
    if (std::system(copy.c_str()) != 0) return 1;

    for (bool twoWays : {false, true}) {
        const std::string log = doorDir + "/VEXOGRAM.LOG";
        BenchTable::progress(std::string("writing a log of 10 million lines") + (twoWays ? ", some splitting two ways" : ""));
        if (!writeLog(log, twoWays)) return 1;
        long lines = 0;
        double floor = 1e9;
        Run best;
        int failedWith = 0;   // the exit code of a run that failed
        for (int i = 0; i < kRuns; ++i) {
            floor = std::min(floor, memchrPass(log, lines));
            const Run run = runTool(tool, doorDir);
            if (run.code != 0) {
                failedWith = run.code;
            } else if (best.seconds < 0 || run.seconds < best.seconds) {
                best = run;
            }
        }
        const std::string figure = std::string("rebuild-stats, 10M log lines") + (twoWays ? " (two passes)" : "");
        BenchTable::floorRow(figure, {failedWith == 0 ? best.seconds * 1000 : -1, "ms"}, "memchr pass",
                             {floor * 1000, "ms"}, 20, BenchTable::format("peak %ld KiB, best of %d", best.peakKb, kRuns),
                             "", failedWith == 0 ? "" : BenchTable::format("the tool exited %d", failedWith));
        if (lines != kLogLines) BenchTable::note(BenchTable::format("the log held %ld lines, not 10 million", lines));
    }
    BenchTable::note("rebuild-stats is held to a few seconds on 10 million lines; the log is never held in memory");
    const std::string remove = "rm -rf '" + doorDir + "'";
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
