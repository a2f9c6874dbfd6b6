// bench/sysop_bench.cpp -- the sysop tool on a big board: `writers` and
// `writers --json` over statistics of a million writers, `check` and
// `rebuild-stats` over those and a posting log of 10 million lines, each
// beside the floor of one memchr pass over the files it reads (read in the
// same 1 MiB pieces, counting their line ends), both from the page cache and
// measured in this run; and the peak memory of each beside the statistics
// file's size. The same log over a thousand writers, its runs taken in
// turns with the big board's, shows what a line costs at either size. And the peak memory of a network sync over a JAM index
// of two million records and over a log grown by a hole of 1 GiB, beside a
// quiet sync's.
//
//   vexobench_sysop TOOL DOOR
#include <fcntl.h>
#include <sys/mman.h>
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
#include "bench/tool_run.h"

namespace {

constexpr long kLogLines = 10'000'000;
constexpr long kManyWriters = 1'000'000;
constexpr long kFewWriters = 1000;
constexpr int kRuns = 3;   // the best time of these is shown, for the tool and the floor alike

double seconds(std::chrono::steady_clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// A board as the door leaves it: a log of `lines` posts by `writers`
// writers (each posts first in turn, then in a scattered order), and the
// statistics that log gives, in order of first post, so that rebuild-stats
// writes the same file again. With `twoWays`, one writer's name holds ": ",
// so his lines split in two places and the tool reads the log twice.
bool writeBoard(const std::string& directory, long writers, long lines, bool twoWays) {
    std::vector<int> counts(static_cast<size_t>(writers), 0);
    auto nameOf = [&](long writer, char* name, size_t room) {
        std::snprintf(name, room, twoWays && writer == 7 ? "Dr: Who %ld" : "Writer %ld", writer);
    };
    FILE* log = std::fopen((directory + "/VEXOGRAM.LOG").c_str(), "wb");
    if (log == nullptr) return false;
    char name[64];
    for (long i = 0; i < lines; ++i) {
        const long writer = i < writers ? i : static_cast<long>((static_cast<uint64_t>(i) * 2654435761u) % writers);
        ++counts[static_cast<size_t>(writer)];
        nameOf(writer, name, sizeof name);
        std::fprintf(log, "%s: post number %ld here\r\n", name, i);
    }
    if (std::fclose(log) != 0) return false;
    FILE* stats = std::fopen((directory + "/VEXOGRAM.STS").c_str(), "wb");
    if (stats == nullptr) return false;
    for (long writer = 0; writer < writers && writer < lines; ++writer) {
        const int count = std::min(counts[static_cast<size_t>(writer)], 32767);
        nameOf(writer, name, sizeof name);
        std::fprintf(stats, "%c%c%s\r\n", 32 + count % 220, 32 + count / 220, name);
    }
    return std::fclose(stats) == 0;
}

// The floor: every byte of the files read once and their line ends counted.
double memchrPass(const std::vector<std::string>& paths, long& lines) {
    std::vector<char> buffer(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    lines = 0;
    for (const std::string& path : paths) {
        int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        for (ssize_t n; (n = read(descriptor, buffer.data(), buffer.size())) > 0;) {
            const char* at = buffer.data();
            const char* end = at + n;
            while ((at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr) {
                ++lines;
                ++at;
            }
        }
        close(descriptor);
    }
    return seconds(std::chrono::steady_clock::now() - start);
}

double bestMemchrPass(const std::vector<std::string>& paths, long& lines) {
    double best = 1e9;
    for (int i = 0; i < kRuns; ++i) best = std::min(best, memchrPass(paths, lines));
    return best;
}

// Runs of the tool; check exits 3 when it finds problems, and the board has none.
using BenchTool::Run;
Run runTool(const std::string& tool, const std::vector<std::string>& arguments, int runs = kRuns) {
    return BenchTool::runTool(tool, arguments, runs);
}

std::vector<std::string> inDirectory(const std::string& doorDir, const std::vector<std::string>& words) {
    std::vector<std::string> arguments = {"-d", doorDir};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return arguments;
}

long fileBytes(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? static_cast<long>(status.st_size) : -1;
}

std::string mib(double kib) { return BenchTable::format("%.1f MiB", kib / 1024); }

// A run's time beside its floor.
void timeRow(const std::string& figure, const Run& run, const std::string& floorName, double floor, double goal,
             long lines) {
    const std::string perLine = lines > 0 ? BenchTable::format(", %.0f ns a line", run.seconds * 1e9 / static_cast<double>(lines)) : "";
    BenchTable::floorRow(figure, {run.seconds * 1000, "ms"}, floorName, {floor * 1000, "ms"}, goal,
                         BenchTable::format("best of %d%s", kRuns, perLine.c_str()), "",
                         run.failedWith == 0 ? "" : BenchTable::format("the tool exited %d", run.failedWith));
}

// Runs of two boards taken in turns, so that the machine's load at the
// moment moves both: the best of each.
void inTurns(const std::string& tool, const std::vector<std::string>& one, const std::vector<std::string>& other,
             Run& first, Run& second) {
    for (int i = 0; i < kRuns; ++i) {
        for (const auto& [into, arguments] : {std::pair<Run*, const std::vector<std::string>*>{&first, &one}, {&second, &other}}) {
            const Run run = runTool(tool, *arguments, 1);
            if (run.failedWith != 0) into->failedWith = run.failedWith;
            if (into->seconds < 0 || run.seconds < into->seconds) {
                into->seconds = run.seconds;
                into->cpu = run.cpu;
            }
            into->peakKb = std::max(into->peakKb, run.peakKb);
        }
    }
}

// The time a line read of the big board beside the small one's.
void perLineRow(const std::string& figure, const Run& many, long manyLines, const Run& few, long fewLines) {
    const auto nsALine = [](const Run& run, long lines) { return run.seconds * 1e9 / static_cast<double>(lines); };
    BenchTable::floorRow(figure, {nsALine(many, manyLines), "ns"}, "a line at 1k writers", {nsALine(few, fewLines), "ns"}, 1.2,
                         BenchTable::format("in turns, best of %d", kRuns), "",
                         many.failedWith != 0 || few.failedWith != 0
                             ? BenchTable::format("the tool exited %d", many.failedWith != 0 ? many.failedWith : few.failedWith)
                             : "");
}

// What a bigger board costs a line in memory alone, whatever the tool's
// design: its writers' names, as many bytes as the statistics, have to be
// held in memory fresh from the kernel, and each log line has to read its
// writer's at least once, somewhere in all of it. That least, timed here
// for a table of `bytes`: the memory mapped and filled once, then one read
// of a cache line at random for each of `lines` lines (the best of
// kRuns), in seconds.
double memoryOwnShare(size_t bytes, long lines) {
    constexpr size_t kHugePage = 2u << 20;
    const size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    const size_t cacheLines = std::max<size_t>(bytes / 64, 1);
    double best = -1;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = std::chrono::steady_clock::now();
        void* memory = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return -1;
        madvise(memory, mapped, MADV_HUGEPAGE);   // as the tool asks for its big tables
        auto* bytesAt = static_cast<volatile uint8_t*>(memory);
        std::memset(memory, 1, bytes);
        uint64_t sum = 0;
        for (long line = 0; line < lines; ++line) {
            uint64_t h = static_cast<uint64_t>(line) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
            sum += bytesAt[(h % cacheLines) * 64];
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        munmap(memory, mapped);
        if (sum != static_cast<uint64_t>(lines)) return -1;   // every byte read is a 1
        if (best < 0 || seconds < best) best = seconds;
    }
    return best;
}

// The time a line at 1M writers takes beyond a line at 1k, beside the
// memory's own share of that (memoryOwnShare over each board's statistics).
void beyondRow(const std::string& figure, const Run& many, long manyLines, const Run& few, long fewLines, double memoryMany,
               double memoryFew) {
    const double beyond = (many.seconds / static_cast<double>(manyLines) - few.seconds / static_cast<double>(fewLines)) * 1e9;
    const double memory = (memoryMany - memoryFew) * 1e9 / static_cast<double>(kLogLines);
    const bool measured = many.seconds > 0 && few.seconds > 0 && memoryMany > 0 && memoryFew > 0;
    BenchTable::row(figure, measured ? BenchTable::format("+%.1f ns a line", beyond) : "not measured",
                    measured ? BenchTable::format("the memory's own share +%.1f ns a line", memory) : "-", "-", "-");
}

// A run's peak memory beside the statistics file: at most twice its size,
// plus what the tool takes to start at all (its --version, measured here)
// and 2 MiB of buffers.
void memoryRow(const std::string& figure, const Run& run, long statisticsBytes, const Run& start) {
    const double statisticsKib = static_cast<double>(statisticsBytes) / 1024.0;
    const double peakKib = static_cast<double>(run.peakKb), startKib = static_cast<double>(start.peakKb);
    const double allowed = 2 * statisticsKib + startKib + 2048;
    BenchTable::row(figure, mib(peakKib) + BenchTable::format(" (%.2fx the statistics)", peakKib / statisticsKib),
                    "statistics " + mib(statisticsKib) + "; --version " + mib(startKib),
                    "<= 2x statistics + --version + 2 MiB (" + mib(allowed) + ")",
                    run.failedWith == 0 ? BenchTable::verdict(peakKib <= allowed) : "NOT met");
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
    if (!writeHugeIndex(base) || runTool(tool, inDirectory(doorDir, sync), 1).failedWith != 0) return false;   // the join: nothing is read yet
    if (truncate((base + ".jdx").c_str(), 0) != 0) return false;
    const Run quiet = runTool(tool, inDirectory(doorDir, sync), 1);
    if (!writeHugeIndex(base)) return false;
    const Run huge = runTool(tool, inDirectory(doorDir, sync), 1);
    const Run quietAgain = runTool(tool, inDirectory(doorDir, sync), 1);
    const long floorKb = std::min(quiet.peakKb, quietAgain.peakKb);
    BenchTable::floorRow("net sync, JAM index of 2M records", {huge.failedWith == 0 ? static_cast<double>(huge.peakKb) : -1, "KiB"},
                         "a quiet sync", {static_cast<double>(floorKb), "KiB"}, 2,
                         BenchTable::format("peak memory; %.1f s", huge.seconds), "",
                         huge.failedWith == 0 ? "" : BenchTable::format("the tool exited %d", huge.failedWith));
    BenchTable::progress("a log grown by a hole of 1 GiB");
    struct stat info {};
    if (stat(log.c_str(), &info) != 0 || truncate(log.c_str(), info.st_size + (off_t{1} << 30)) != 0) return false;
    const Run hole = runTool(tool, inDirectory(doorDir, sync), 1);
    BenchTable::floorRow("net sync, log grown by a 1 GiB hole", {hole.failedWith == 0 ? static_cast<double>(hole.peakKb) : -1, "KiB"},
                         "a quiet sync", {static_cast<double>(floorKb), "KiB"}, 2,
                         BenchTable::format("peak memory; %.1f s", hole.seconds), "",
                         hole.failedWith == 0 ? "" : BenchTable::format("the tool exited %d", hole.failedWith));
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
    const std::string statsFile = doorDir + "/VEXOGRAM.STS", logFile = doorDir + "/VEXOGRAM.LOG";
    auto command = [&](std::initializer_list<const char*> words) {
        std::vector<std::string> arguments = {"-d", doorDir};
        for (const char* word : words) arguments.emplace_back(word);
        return arguments;
    };
    const Run start = runTool(tool, {"--version"});

    BenchTable::progress("writing a board of 1 million writers and 10 million log lines");
    if (!writeBoard(doorDir, kManyWriters, kLogLines, false)) return 1;
    long statsLines = 0, allLines = 0;
    const double statsFloor = bestMemchrPass({statsFile}, statsLines);
    const double bothFloor = bestMemchrPass({statsFile, logFile}, allLines);
    const long manyLines = allLines;
    const long statisticsBytes = fileBytes(statsFile);

    // The same log by a thousand writers, in a door directory of its own, so
    // that the two boards' runs can be taken in turns.
    BenchTable::progress("writing a board of 1000 writers and 10 million log lines");
    const std::string fewDir = doorDir + "/few";
    if (std::system(("mkdir '" + fewDir + "' && cp '" + std::string(argv[2]) + "' '" + fewDir + "/vexograph'").c_str()) != 0 ||
        !writeBoard(fewDir, kFewWriters, kLogLines, false))
        return 1;
    long fewLines = 0;
    const double fewFloor = bestMemchrPass({fewDir + "/VEXOGRAM.STS", fewDir + "/VEXOGRAM.LOG"}, fewLines);
    const auto inFew = [&](const char* word) { return std::vector<std::string>{"-d", fewDir, word}; };

    const Run writers = runTool(tool, command({"writers"}));
    const Run json = runTool(tool, command({"writers", "--json"}));
    timeRow("writers, 1M writers", writers, "memchr pass of the statistics", statsFloor, 30, 0);
    timeRow("writers --json, 1M writers", json, "memchr pass of the statistics", statsFloor, 30, 0);
    Run check, fewCheck, rebuild, fewRebuild;
    inTurns(tool, command({"check"}), inFew("check"), check, fewCheck);
    timeRow("check, 1M writers, 10M log lines", check, "memchr pass of both files", bothFloor, 20, kLogLines);
    inTurns(tool, command({"rebuild-stats"}), inFew("rebuild-stats"), rebuild, fewRebuild);
    timeRow("rebuild-stats, 1M writers, 10M log lines", rebuild, "memchr pass of both files", bothFloor, 20, kLogLines);
    memoryRow("writers peak memory, 1M writers", writers, statisticsBytes, start);
    memoryRow("writers --json peak memory, 1M writers", json, statisticsBytes, start);
    memoryRow("check peak memory, 1M writers", check, statisticsBytes, start);
    memoryRow("rebuild-stats peak memory, 1M writers", rebuild, statisticsBytes, start);
    if (fileBytes(statsFile) != statisticsBytes) BenchTable::note("rebuild-stats wrote statistics of another size");
    if (statsLines != kManyWriters || allLines != kManyWriters + kLogLines)
        BenchTable::note(BenchTable::format("the board held %ld and %ld lines, not as written", statsLines, allLines));

    BenchTable::progress("the same, one writer's name holding \": \" (two passes over the log)");
    if (!writeBoard(doorDir, kManyWriters, kLogLines, true)) return 1;
    const double twoWaysFloor = bestMemchrPass({statsFile, logFile}, allLines);
    timeRow("rebuild-stats, 1M writers, 10M lines, two passes", runTool(tool, command({"rebuild-stats"})),
            "memchr pass of both files", twoWaysFloor, 20, kLogLines);

    timeRow("check, 1k writers, 10M log lines", fewCheck, "memchr pass of both files", fewFloor, 20, kLogLines);
    timeRow("rebuild-stats, 1k writers, 10M log lines", fewRebuild, "memchr pass of both files", fewFloor, 20, kLogLines);
    perLineRow("check, a line at 1M writers beside 1k", check, manyLines, fewCheck, fewLines);
    perLineRow("rebuild-stats, a line at 1M writers beside 1k", rebuild, manyLines, fewRebuild, fewLines);
    const double memoryMany = memoryOwnShare(static_cast<size_t>(statisticsBytes), kLogLines);
    const double memoryFew = memoryOwnShare(static_cast<size_t>(fileBytes(fewDir + "/VEXOGRAM.STS")), kLogLines);
    beyondRow("check, a line at 1M writers beyond 1k", check, manyLines, fewCheck, fewLines, memoryMany, memoryFew);
    beyondRow("rebuild-stats, a line at 1M writers beyond 1k", rebuild, manyLines, fewRebuild, fewLines, memoryMany,
              memoryFew);

    BenchTable::note("the sysop tool's boards: statistics of \"Writer N\" names in order of first post, a log of "
                     "10 million lines \"Writer N: post number I here\"; rebuild-stats writes the statistics "
                     "anew each run (and hands them to the disk); ns a line compares the 1k and 1M boards");
    BenchTable::note("a line at 1M writers beside 1k: the run's time over the lines it reads, statistics and log "
                     "(11.0M lines at 1M writers, 10.0M at 1k), the two boards' runs taken in turns; the work a line "
                     "is taken as the same when the 1M board's is within 1.2x the 1k board's (the 1M board's log "
                     "lines are 3 bytes longer, and each of its statistics lines is a writer to add)");
    BenchTable::note("the memory's own share: what any tool pays a line for a bigger board, timed by itself: fresh "
                     "memory of the statistics' size filled once, and one read of a cache line of it at random for "
                     "each of the 10M log lines; the 1M board's beyond the 1k board's");
    std::remove(statsFile.c_str());
    std::remove(logFile.c_str());
    if (!netRows(tool, doorDir)) BenchTable::note("the network sync's rows could not be set up");
    const std::string remove = "rm -rf '" + doorDir + "'";
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
