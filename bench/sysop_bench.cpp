// bench/sysop_bench.cpp -- the sysop tool on a big board: rebuild-stats on a
// posting log of 10 million lines, beside the floor of one memchr pass over
// the same file (read in the same 1 MiB pieces, counting its line ends),
// both from the page cache and measured in this run; and the peak memory of
// a network sync over a JAM index of two million records and over a log
// grown by a hole of 1 GiB, beside a quiet sync's.
//
//   vexobench_sysop TOOL DOOR
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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

Run runTool(const std::string& tool, const std::string& doorDir, std::vector<std::string> words = {"rebuild-stats"}) {
    Run run;
    const auto start = std::chrono::steady_clock::now();
    words.insert(words.begin(), {tool, "-d", doorDir});
    std::vector<char*> arguments;
    for (std::string& word : words) arguments.push_back(word.data());
    arguments.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execv(tool.c_str(), arguments.data());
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

void put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A JAM base of two foreign one-liners whose index names them in turn, two
// million records in all: every record is read, every message judged.
bool writeHugeIndex(const std::string& base) {
    std::string headers = "JAM";
    headers += '\0';
    for (uint32_t value : {0u, 0u, 2u, 0xFFFFFFFFu, 1u}) put32(headers, value);
    headers.resize(1024, '\0');
    std::string texts;
    uint32_t offsets[2];
    for (uint32_t k = 0; k < 2; ++k) {
        std::string fields;
        const auto field = [&fields](uint16_t id, const std::string& data) {
            fields += static_cast<char>(id & 0xFF);
            fields += static_cast<char>(id >> 8);
            fields += std::string(2, '\0');
            put32(fields, static_cast<uint32_t>(data.size()));
            fields += data;
        };
        field(0, "21:1/102");
        field(2, "Far Writer");
        field(3, "IBBS1LINE");
        field(4, "21:1/102 0000000" + std::to_string(k));
        field(6, "InterBBS Oneliner");
        // An InterBBS one-liner, as the sync takes in.
        const std::string text = "Author: Far Writer\rSource: Far\rOneliner: far post " + std::to_string(k) + "\r";
        offsets[k] = static_cast<uint32_t>(headers.size());
        headers += "JAM";
        headers += '\0';
        headers += std::string("\x01\0\0\0", 4);
        put32(headers, static_cast<uint32_t>(fields.size()));
        for (uint32_t value : {0u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0u, 0u, 0u, 1798041597u + k, 0u, 0u, k + 1, 0x01000000u, 0u,
                               static_cast<uint32_t>(texts.size()), static_cast<uint32_t>(text.size()), 0xFFFFFFFFu, 0u})
            put32(headers, value);
        headers += fields;
        texts += text;
    }
    std::string record[2];
    for (int k = 0; k < 2; ++k) {
        put32(record[k], 0);
        put32(record[k], offsets[k]);
    }
    FILE* index = std::fopen((base + ".jdx").c_str(), "wb");
    if (index == nullptr) return false;
    for (int i = 0; i < 1'000'000; ++i) {
        std::fwrite(record[0].data(), 1, 8, index);
        std::fwrite(record[1].data(), 1, 8, index);
    }
    const bool written = std::fclose(index) == 0;
    for (const auto& [extension, bytes] : {std::pair<const char*, std::string>{".jhr", headers}, {".jdt", texts}, {".jlr", ""}}) {
        FILE* file = std::fopen((base + extension).c_str(), "wb");
        if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
            return false;
    }
    return written;
}

// The sync's peak memory on a huge area and a huge log tail, beside a quiet
// sync's on the same door directory.
bool netRows(const std::string& tool, const std::string& doorDir) {
    const std::string log = doorDir + "/VEXOGRAM.LOG";
    FILE* start = std::fopen(log.c_str(), "wb");
    if (start == nullptr || std::fputs("Old Timer: from before the network\r\n", start) < 0 || std::fclose(start) != 0)
        return false;
    const std::string base = doorDir + "/VEXOGRAPH";
    const std::vector<std::string> sync = {"net", "sync", "--area", base, "--format", "jam", "--address", "21:1/101"};
    BenchTable::progress("a JAM index of two million records");
    if (!writeHugeIndex(base) || runTool(tool, doorDir, sync).code != 0) return false;   // the join: nothing is read yet
    truncate((base + ".jdx").c_str(), 0);
    const Run quiet = runTool(tool, doorDir, sync);
    if (!writeHugeIndex(base)) return false;
    const Run huge = runTool(tool, doorDir, sync);
    const Run quietAgain = runTool(tool, doorDir, sync);
    const long floorKb = std::min(quiet.peakKb, quietAgain.peakKb);
    BenchTable::floorRow("net sync, JAM index of 2M records", {huge.code == 0 ? static_cast<double>(huge.peakKb) : -1, "KiB"},
                         "a quiet sync", {static_cast<double>(floorKb), "KiB"}, 2,
                         BenchTable::format("peak memory; %.1f s", huge.seconds), "",
                         huge.code == 0 ? "" : BenchTable::format("the tool exited %d", huge.code));
    BenchTable::progress("a log grown by a hole of 1 GiB");
    struct stat info {};
    if (stat(log.c_str(), &info) != 0 || truncate(log.c_str(), info.st_size + (off_t{1} << 30)) != 0) return false;
    const Run hole = runTool(tool, doorDir, sync);
    BenchTable::floorRow("net sync, log grown by a 1 GiB hole", {hole.code == 0 ? static_cast<double>(hole.peakKb) : -1, "KiB"},
                         "a quiet sync", {static_cast<double>(floorKb), "KiB"}, 2,
                         BenchTable::format("peak memory; %.1f s", hole.seconds), "",
                         hole.code == 0 ? "" : BenchTable::format("the tool exited %d", hole.code));
    BenchTable::note("the network sync reads areas one message and logs one line at a time: its memory stays that of a quiet sync");
    return true;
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
    std::remove((doorDir + "/VEXOGRAM.LOG").c_str());
    std::remove((doorDir + "/VEXOGRAM.STS").c_str());
    if (!netRows(tool, doorDir)) BenchTable::note("the network sync's rows could not be set up");
    const std::string remove = "rm -rf '" + doorDir + "'";
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
