// bench/posting_bench.cpp -- one post, timed by itself: the door's own
// posting (postLine: the data lock, the wall's and the statistics' scratch
// copies, the redo record, the log entry, the renames, each with its fsync)
// against 1, 1000, 10 000 and 100 000 writers in VEXOGRAM.STS, by 1 node and
// by 16 nodes posting at once on one data directory. Beside each, its floor
// measured in the same run: the same steps in bulk C (one read and one write
// per file, the same fsyncs, no checks), and the same floor without the redo
// record's steps, which shows what the record costs.
//
//   vexobench_posting [DIRECTORY]
//
// The data directories are made in DIRECTORY (by default the one this
// program is in), so the fsyncs meet the disk the build is on.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/table.h"
#include "console/console.h"
#include "control/caller.h"
#include "stats/countcode.h"
#include "wall/entry.h"

namespace fs = std::filesystem;
using BenchTable::format;

namespace {

constexpr double kSecondsPerRun = 0.3;   // each node posts for this long in a run
constexpr int kRounds = 3;               // runs of each poster, taken in turns; the best counts

uint64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

std::string writerName(int index) { return format("Writer %06d", index); }

std::string slurp(const fs::path& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return bytes;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

void spill(const fs::path& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// A data directory with a full wall and `writers` writers of 1 to 3000
// posts each; the log holds one line.
fs::path makeBoard(const fs::path& where, int writers) {
    const fs::path dir = where / format("posting-%d-%d", writers, static_cast<int>(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string wall;
    for (int k = 1; k <= 17; ++k) wall += format("wall line %d of the bench board", k) + "\r\n";
    spill(dir / "VEXOGRAM.DAT", wall);
    std::string stats;
    for (int i = 0; i < writers; ++i) {
        const CountChars code = encodeCount(static_cast<int16_t>(1 + (i * 7919) % 3000));
        stats += static_cast<char>(code.first);
        stats += static_cast<char>(code.second);
        stats += writerName(i) + "\r\n";
    }
    spill(dir / "VEXOGRAM.STS", stats);
    spill(dir / "VEXOGRAM.LOG", "Writer 000000: the first line\r\n");
    return dir;
}

int totalCount(const fs::path& dir) {
    const std::string stats = slurp(dir / "VEXOGRAM.STS");
    int total = 0;
    for (size_t start = 0; start < stats.size();) {
        const size_t end = stats.find("\r\n", start);
        if (end == std::string::npos || end - start < 2) break;
        total += decodeCount(static_cast<uint8_t>(stats[start]), static_cast<uint8_t>(stats[start + 1]));
        start = end + 2;
    }
    return total;
}

// ------------------------------------------------------------ the floor

// The post in bulk C: the same files and the same fsyncs as the door's, one
// read and one write per file, no checks of names, links or modes. With
// `record`, the redo record's steps as well (the record written and
// synchronised with its directory, the log synchronised, the directory
// synchronised after the renames, the record removed); without, the steps
// of a post as it was before there was a record.
struct FloorFiles {
    std::string wall, stats, scratch;   // buffers kept across posts
};

bool readWhole(const std::string& path, std::string& into) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    struct stat status{};
    fstat(descriptor, &status);
    into.resize(static_cast<size_t>(status.st_size));
    const bool whole = read(descriptor, into.data(), into.size()) == static_cast<ssize_t>(into.size());
    close(descriptor);
    return whole;
}

bool writeScratch(const std::string& path, const char* bytes, size_t count) {
    unlink(path.c_str());
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) return false;
    const bool whole = write(descriptor, bytes, count) == static_cast<ssize_t>(count) && fsync(descriptor) == 0;
    return close(descriptor) == 0 && whole;
}

void syncDirectory(const std::string& dir) {
    const int descriptor = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fsync(descriptor);
    close(descriptor);
}

bool floorPost(const std::string& dir, const std::string& name, const std::string& line, bool record, FloorFiles& files) {
    const int lock = open((dir + "/VEXOGRAM.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (lock < 0 || fcntl(lock, F_SETLKW, &whole) != 0) return false;

    // The wall: lines 2 to 17 and the new one.
    if (!readWhole(dir + "/VEXOGRAM.DAT", files.wall)) return false;
    const size_t second = files.wall.find("\r\n") + 2;
    files.scratch.assign(files.wall, second, std::string::npos);
    files.scratch += line + "\r\n";
    if (!writeScratch(dir + "/VEXOGRAM.DA$", files.scratch.data(), files.scratch.size())) return false;

    // The statistics: the writer's two count characters counted up in place.
    if (!readWhole(dir + "/VEXOGRAM.STS", files.stats)) return false;
    const std::string key = name + "\r\n";
    const auto startsALine = [&files](size_t at) { return at == 2 || (at > 2 && files.stats[at - 3] == '\n'); };
    size_t at = files.stats.find(key);
    while (at != std::string::npos && !startsALine(at)) at = files.stats.find(key, at + 1);
    if (at == std::string::npos) return false;
    const int count = (static_cast<uint8_t>(files.stats[at - 2]) - 32) + (static_cast<uint8_t>(files.stats[at - 1]) - 32) * 220 + 1;
    files.stats[at - 2] = static_cast<char>(32 + (count <= 220 ? count : count % 220));
    files.stats[at - 1] = static_cast<char>(32 + (count <= 220 ? 0 : count / 220));
    if (!writeScratch(dir + "/VEXOGRAM.TMP", files.stats.data(), files.stats.size())) return false;

    const std::string entry = name + ": " + line + "\r\n";
    if (record) {
        const std::string redo = "VEXoGRAPH redo record\nreplace VEXOGRAM.DA$ VEXOGRAM.DAT\nreplace VEXOGRAM.TMP "
                                 "VEXOGRAM.STS\nappend VEXOGRAM.LOG 0 " + std::to_string(entry.size()) + "\n" + entry +
                                 "\nend 0000000000000000\n";
        if (!writeScratch(dir + "/VEXOGRAM.RDO", redo.data(), redo.size())) return false;
        syncDirectory(dir);
    }
    const int log = open((dir + "/VEXOGRAM.LOG").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log < 0 || write(log, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) return false;
    if (record) fsync(log);
    close(log);
    if (rename((dir + "/VEXOGRAM.DA$").c_str(), (dir + "/VEXOGRAM.DAT").c_str()) != 0 ||
        rename((dir + "/VEXOGRAM.TMP").c_str(), (dir + "/VEXOGRAM.STS").c_str()) != 0)
        return false;
    if (record) {
        syncDirectory(dir);
        unlink((dir + "/VEXOGRAM.RDO").c_str());
    }
    whole.l_type = F_UNLCK;
    fcntl(lock, F_SETLK, &whole);
    close(lock);
    return true;
}

// ------------------------------------------------------------- the runs

enum class Poster { Door, Floor, FloorWithoutRecord };

// One node: posts as `writer` until `deadline`, then says how many it made
// (or -1 when one failed) on `report`.
[[noreturn]] void postUntil(Poster poster, const fs::path& dir, int writer, uint64_t deadline, int report) {
    const std::string name = writerName(writer);
    const std::string line = "a line of the posting bench";
    FloorFiles files;
    callerInfo = {};
    callerInfo.dataDir = (dir.string() + "/").c_str();
    callerInfo.userName = name.c_str();
    consoleInit();
    int posts = 0;
    while (nowNs() < deadline) {
        if (poster == Poster::Door) {
            postLine(Text<42>(line.c_str()));
        } else if (!floorPost(dir.string(), name, line, poster == Poster::Floor, files)) {
            posts = -1;
            break;
        }
        ++posts;
    }
    (void)!write(report, &posts, sizeof posts);
    _exit(0);
}

struct Result {
    double msPerPost = -1;   // wall time over every post made by all nodes
    int posts = 0;
    bool whole = false;      // every post counted in the statistics and logged
};

Result run(Poster poster, const fs::path& where, int writers, int nodes) {
    const fs::path dir = makeBoard(where, writers);
    const int before = totalCount(dir);
    int reports[2];
    if (pipe(reports) != 0) return {};
    const uint64_t start = nowNs();
    const uint64_t deadline = start + static_cast<uint64_t>(kSecondsPerRun * 1e9);
    std::vector<pid_t> children;
    for (int node = 0; node < nodes; ++node) {
        const pid_t child = fork();
        if (child == 0) postUntil(poster, dir, (writers / 2 + node * 7) % writers, deadline, reports[1]);
        children.push_back(child);
    }
    Result result;
    bool failed = false;
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        int posts = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || read(reports[0], &posts, sizeof posts) != sizeof posts ||
            posts < 0)
            failed = true;
        else
            result.posts += posts;
    }
    const uint64_t end = nowNs();
    close(reports[0]);
    close(reports[1]);
    if (!failed && result.posts > 0) result.msPerPost = static_cast<double>(end - start) / 1e6 / result.posts;
    int logged = -1;   // the log's first line was there before
    const std::string log = slurp(dir / "VEXOGRAM.LOG");
    for (size_t at = 0; (at = log.find("\r\n", at)) != std::string::npos; at += 2) ++logged;
    result.whole = !failed && totalCount(dir) - before == result.posts && logged == result.posts;
    fs::remove_all(dir);
    return result;
}

// A run that lost or failed a post spoils the figure for good.
void keepBest(Result& best, const Result& next) {
    const bool spoiled = best.posts > 0 && !best.whole;
    if (spoiled) return;
    if (!next.whole || best.msPerPost < 0 || (next.msPerPost > 0 && next.msPerPost < best.msPerPost)) best = next;
}

std::string fileSystemOf(const fs::path& where) {
    struct statfs status{};
    if (statfs(where.c_str(), &status) != 0) return "unknown";
    switch (static_cast<unsigned long>(status.f_type)) {
        case 0xEF53: return "ext4";
        case 0x01021994: return "tmpfs (fsync costs nothing there)";
        case 0x9123683E: return "btrfs";
        case 0x58465342: return "xfs";
        case 0x794C7630: return "overlayfs";
        case 0x6969: return "NFS";
        default: return format("type 0x%lx", static_cast<unsigned long>(status.f_type));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path where = argc > 1 ? fs::path(argv[1]) : fs::canonical("/proc/self/exe").parent_path();
    BenchTable::note("posting: each figure is the wall time of every post the nodes made in " +
                     format("%.1f s", kSecondsPerRun) + ", over their number (the best of " +
                     format("%d runs taken in turns with its floors", kRounds) + "), in data directories on " +
                     fileSystemOf(where));
    for (const int nodes : {1, 16}) {
        for (const int writers : {1, 1000, 10000, 100000}) {
            BenchTable::progress(format("posting: %d writers, %d node%s ...", writers, nodes, nodes == 1 ? "" : "s"));
            // The disk's fsync time wanders from moment to moment: the three
            // take turns, and each keeps its best run.
            Result door, floor, bare;
            for (int round = 0; round < kRounds; ++round) {
                keepBest(door, run(Poster::Door, where, writers, nodes));
                keepBest(floor, run(Poster::Floor, where, writers, nodes));
                keepBest(bare, run(Poster::FloorWithoutRecord, where, writers, nodes));
            }
            const std::string figure = format("one post, %d writer%s, %d node%s", writers, writers == 1 ? "" : "s",
                                              nodes, nodes == 1 ? "" : "s at once");
            BenchTable::floorRow(figure, {door.msPerPost, "ms"}, "the same steps in bulk C", {floor.msPerPost, "ms"},
                                 1.3, format("%.0f posts/s", door.msPerPost > 0 ? 1000 / door.msPerPost : 0.0),
                                 format("without the redo record %.2f ms", bare.msPerPost),
                                 door.whole ? "" : format("%d posts, not all counted or logged", door.posts));
            if (nodes == 1 && (writers == 1 || writers == 100000)) {
                BenchTable::row(format("the redo record's steps, %d writer%s", writers, writers == 1 ? "" : "s"),
                                format("+%.2f ms per post", floor.msPerPost - bare.msPerPost),
                                format("bulk C %.2f ms with them, %.2f ms without", floor.msPerPost, bare.msPerPost));
            }
        }
    }
    return 0;
}
