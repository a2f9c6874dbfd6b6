// bench/topten_bench.cpp -- the top-ten panel against the number of writers.
//
// Times drawTopTen, the one-read panel the door draws, on statistics files of
// 100 to 1 000 000 writers, with the local screen caught in memory (a store
// a byte, in room kept from draw to draw) so that output costs nothing real,
// beside its floor measured in the same run: one read of the whole file and
// a memchr pass over it for its line ends, the least any reader of the file
// must do. The eleven-pass ranking it replaced
// is timed too, up to 100 000 writers. Before timing, both rank each file
// once and must rank alike: the same lines, places, counts and numbers.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/screen_catch.h"
#include "bench/table.h"
#include "tests/support/topten_reference.h"
#include "console/ansi.h"
#include "console/console.h"
#include "control/caller.h"
#include "stats/countcode.h"
#include "stats/topten.h"

namespace fs = std::filesystem;
using BenchTable::format;

namespace {

constexpr int kWriterCounts[] = {100, 10000, 100000, 1000000};
// The eleven passes take long enough beyond this to slow the whole bench.
constexpr int kMostWritersForElevenPasses = 100000;
// The goal: the panel within this many times its floor.
constexpr double kGoalRatio = 3.0;

// The hidden names of NOTOP.CTL, in another letter case than the file has
// them; the first is among the heaviest writers, so hiding is exercised.
const char* const kHidden[] = {"WRITER 0000003", "writer 0000077", "Writer 0099999"};

std::string nameOf(int writer) { return format("Writer %07d", writer); }

// A board's statistics as they grow: most writers have a few lines, a few
// have thousands, many counts are equal, and the heaviest writers are spread
// through the file rather than at its start.
std::string statisticsFile(int writers) {
    std::mt19937 random(static_cast<unsigned>(writers));
    std::string content;
    for (int writer = 1; writer <= writers; ++writer) {
        const double share = std::generate_canonical<double, 32>(random);
        int count = 1 + static_cast<int>(share * share * share * share * 60);
        if (random() % 97 == 0) count = 1000 + static_cast<int>(random() % 31000);
        if (writer == 3) count = 32000;
        const CountChars code = encodeCount(static_cast<int16_t>(count));
        content += std::string{static_cast<char>(code.first), static_cast<char>(code.second)};
        content += nameOf(writer) + "\r\n";
    }
    return content;
}

struct Board {
    fs::path dir;         // its data directory, holding VEXOGRAM.STS
    std::string panel;    // what drawTopTen drew on it
    bool sameAsElevenPasses = false;
};
std::map<int, Board> boards;

void useBoard(int writers) {
    callerInfo.dataDir = (boards[writers].dir.string() + "/").c_str();
    callerInfo.userName = nameOf(writers / 2).c_str();
    callerInfo.hiddenNameCount = 0;
    for (const char* name : kHidden) callerInfo.hiddenNames[callerInfo.hiddenNameCount++] = name;
}

// The floor: the whole file in one read, and its line ends found with
// memchr. Returns the lines found, so that the pass cannot be left out.
size_t readAndFindLineEnds(const fs::path& path, std::vector<char>& buffer) {
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0) return 0;
    struct stat status {};
    fstat(descriptor, &status);
    buffer.resize(static_cast<size_t>(status.st_size));
    const ssize_t got = read(descriptor, buffer.data(), buffer.size());
    close(descriptor);
    size_t lines = 0;
    const char* at = buffer.data();
    const char* end = at + (got > 0 ? got : 0);
    while ((at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr) {
        ++lines;
        ++at;
    }
    return lines;
}

std::string drawn(void (*draw)()) {
    resetColourState();
    draw();
    return BenchScreen::takeScreen();
}

// The ten ranks as the panel shows them, read back from its stream: the name
// after each rank's position on column 62, the count after the next position.
std::string rankingOf(const std::string& panel) {
    std::string ranking;
    for (int row = 5; row <= 14; ++row) {
        const std::string place = format("\x1b[%d;62H", row);
        size_t at = panel.find(place);
        if (at == std::string::npos) break;
        at += place.size();
        auto skipSequences = [&]() {
            while (at < panel.size() && panel[at] == '\x1b') at = panel.find_first_of("Hm", at) + 1;
        };
        skipSequences();
        const size_t nameEnd = panel.find('\x1b', at);
        const std::string name = panel.substr(at, nameEnd - at);
        if (name.empty()) break;
        at = nameEnd;
        skipSequences();
        const std::string count = panel.substr(at, panel.find('\x1b', at) - at);
        ranking += (ranking.empty() ? "" : ", ") + name + " " + count;
    }
    return ranking;
}

// Keeps what the benchmark library measured, and sends its own report to
// standard error, where progress goes.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                secondsPerCall[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> secondsPerCall;
};


}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    BenchTable::progress("top ten against the number of writers ...");

    consoleInit();
    BenchScreen::catchScreen();
    for (int writers : kWriterCounts) {
        char pattern[] = "/tmp/vexobench-topten-XXXXXX";
        Board& board = boards[writers];
        board.dir = mkdtemp(pattern);
        std::ofstream(board.dir / "VEXOGRAM.STS", std::ios::binary) << statisticsFile(writers);
        useBoard(writers);
        board.panel = drawn(drawTopTen);
        TopTenRanking onePass, elevenPasses;
        board.sameAsElevenPasses = rankTopTen(onePass) && rankTopTenInElevenPasses(elevenPasses) &&
                                   rankingDifference(onePass, elevenPasses).empty();
    }
    std::vector<char> buffer;

    for (int writers : kWriterCounts) {
        benchmark::RegisterBenchmark(format("drawTopTen/%d", writers).c_str(), [writers](benchmark::State& state) {
            useBoard(writers);
            size_t shown = 0;
            for (auto _ : state) {
                resetColourState();
                drawTopTen();
                shown = BenchScreen::dropScreen();
                benchmark::DoNotOptimize(shown);
            }
            if (shown != boards[writers].panel.size()) state.SkipWithError("the timed panels are not the panel drawn first");
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(format("readAndMemchr/%d", writers).c_str(), [writers, &buffer](benchmark::State& state) {
            const fs::path path = boards[writers].dir / "VEXOGRAM.STS";
            for (auto _ : state) benchmark::DoNotOptimize(readAndFindLineEnds(path, buffer));
        })->Unit(benchmark::kMillisecond);
        if (writers > kMostWritersForElevenPasses) continue;
        benchmark::RegisterBenchmark(format("elevenPasses/%d", writers).c_str(), [writers](benchmark::State& state) {
            useBoard(writers);
            TopTenRanking ranking;
            for (auto _ : state) benchmark::DoNotOptimize(rankTopTenInElevenPasses(ranking));
        })->Unit(benchmark::kMillisecond);
    }
    Collector collector;
    collector.SetOutputStream(&std::cerr);
    collector.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    for (int writers : kWriterCounts) {
        const double onePass = collector.secondsPerCall[format("drawTopTen/%d", writers)];
        const double floor = collector.secondsPerCall[format("readAndMemchr/%d", writers)];
        const auto elevenPasses = collector.secondsPerCall.find(format("elevenPasses/%d", writers));
        const std::string scale = elevenPasses == collector.secondsPerCall.end()
                                      ? ""
                                      : "eleven passes " + BenchTable::shown({elevenPasses->second * 1000, "ms"});
        BenchTable::floorRow(format("top ten, %d writers", writers), {onePass * 1000, "ms"}, "read + memchr pass",
                             {floor * 1000, "ms"}, kGoalRatio, "", scale,
                             boards[writers].sameAsElevenPasses ? "" : "the ranking differs from the eleven passes'");
    }
    for (int writers : kWriterCounts)
        BenchTable::note(format("top ten of %d writers: %s", writers, rankingOf(boards[writers].panel).c_str()));
    for (auto& [writers, board] : boards) fs::remove_all(board.dir);
    return 0;
}
