// bench/net_bench.cpp -- the wall network's cost in what is new, each
// figure beside its floor measured in this run:
//  - `net export` of N posts into a *.MSG area at two sizes, beside a C++
//    loop writing the same messages with the same steps and fsyncs (scratch
//    copy, write, fsync, link, unlink, the directory's fsync): its cost per
//    message at both sizes shows it linear;
//  - `net sync` with nothing new over an area of 100k old messages (*.MSG
//    and JAM), beside the tool's own --version;
//  - the import of a JAM base of 100k messages, beside a read of the base
//    as any reader walks it (the index in pieces, each header, its
//    subfields and its text by pread);
//  - the peak memory of each run, beside --version's.
//
//   vexobench_net TOOL DOOR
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
#include <ctime>
#include <string>
#include <vector>

#include "bench/table.h"
#include "bench/tool_run.h"
#include "sysop/net/ftn.h"
#include "sysop/net/interbbs.h"
#include "sysop/net/jambase.h"
#include "sysop/net/msgarea.h"

using namespace Sysop::Net;

namespace {

constexpr int kSmallExport = 500;
constexpr int kLargeExport = 2000;
constexpr int kOldMessages = 100'000;
constexpr int kRuns = 9;   // the best of these for the quick runs

double seconds(std::chrono::steady_clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

using BenchTool::Run;
using BenchTool::runTool;

// A door directory of its own, with the door program.
std::string doorDirectory(const std::string& door, const std::string& root, const std::string& name) {
    const std::string directory = root + "/" + name;
    const std::string copy = "mkdir -p '" + directory + "' && cp '" + door + "' '" + directory + "/vexograph'";
    return std::system(copy.c_str()) == 0 ? directory : "";
}

std::vector<std::string> net(const std::string& directory, const char* work, const std::string& area, const char* format) {
    return {"-d", directory, "net", work, "--area", area, "--format", format, "--address", "21:1/101"};
}

bool appendLines(const std::string& path, int count, const char* pattern) {
    FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return false;
    for (int i = 0; i < count; ++i) std::fprintf(file, pattern, i);
    return std::fclose(file) == 0;
}

// A foreign one-liner as the tosser stores it, written `ago` seconds back.
StoredMessage foreignStored(int serial, Stamp ago) {
    StoredMessage message;
    message.from = "Far Writer";
    message.to = kPreviousTo;
    message.subject = kPreviousSubject;
    message.dateTime = fidoDate(static_cast<LocalStamp>(std::time(nullptr) - ago));
    message.origZone = 21;
    message.origNet = 1;
    message.origNode = 102;
    message.attribute = MsgAttribute::Sent;
    char text[96];
    std::snprintf(text, sizeof text, "\x01MSGID: 21:1/102 %08x\rpost number %d from far away\r", serial, serial);
    message.text = text;
    return message;
}

// 100k old messages in a *.MSG directory, written plainly (no fsync: the
// area is the board the runs are measured on, not a figure).
bool writeMsgArea(const std::string& directory, int count) {
    if (std::system(("mkdir -p '" + directory + "'").c_str()) != 0) return false;
    for (int i = 0; i < count; ++i) {
        const std::string bytes = encodeStoredMessage(foreignStored(i + 1, count - i));
        FILE* file = std::fopen((directory + "/" + std::to_string(i + 2) + ".msg").c_str(), "wb");
        if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
            return false;
    }
    return true;
}

void put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A JAM base of `count` foreign one-liners, written in one go.
bool writeJamBase(const std::string& base, int count) {
    std::string headers = "JAM";
    headers += '\0';
    for (uint32_t value : {static_cast<uint32_t>(std::time(nullptr)), static_cast<uint32_t>(count),
                           static_cast<uint32_t>(count), 0xFFFFFFFFu, 1u})
        put32(headers, value);
    headers.resize(kJamBaseHeaderSize, '\0');
    std::string texts, index;
    for (int i = 0; i < count; ++i) {
        JamMessage message;
        message.dateWritten = static_cast<uint32_t>(std::time(nullptr) - (count - i));
        message.messageNumber = static_cast<uint32_t>(i + 1);
        message.attribute = JamAttribute::TypeEcho | JamAttribute::Sent;
        char msgid[32];
        std::snprintf(msgid, sizeof msgid, "21:1/102 %08x", i + 1);
        message.fields = {{JamSubfield::OriginAddress, "21:1/102"}, {JamSubfield::SenderName, "Far Writer"},
                          {JamSubfield::ReceiverName, kPreviousTo}, {JamSubfield::Subject, kPreviousSubject},
                          {JamSubfield::Msgid, msgid}};
        message.text = "post number " + std::to_string(i + 1) + " from far away\r";
        put32(index, jamCrc32("all"));
        put32(index, static_cast<uint32_t>(headers.size()));
        headers += encodeJamHeader(message, static_cast<uint32_t>(texts.size()));
        texts += message.text;
    }
    for (const auto& [extension, bytes] : {std::pair<const char*, const std::string*>{".jhr", &headers}, {".jdt", &texts},
                                           {".jdx", &index}}) {
        FILE* file = std::fopen((base + extension).c_str(), "wb");
        if (file == nullptr || std::fwrite(bytes->data(), 1, bytes->size(), file) != bytes->size() || std::fclose(file) != 0)
            return false;
    }
    FILE* lastRead = std::fopen((base + ".jlr").c_str(), "wb");
    return lastRead != nullptr && std::fclose(lastRead) == 0;
}

double cpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The floor of an export: the same messages written the way the area
// takes them, each made whole on disk before the next. `cpu` gets the CPU
// it took (the kernel's share of the fsyncs included).
double writeMessagesFloor(const std::string& directory, int count, double& cpu) {
    if (std::system(("rm -rf '" + directory + "' && mkdir -p '" + directory + "'").c_str()) != 0) return -1;
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const int dir = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < count; ++i) {
        StoredMessage message = foreignStored(i + 1, 0);
        const std::string bytes = encodeStoredMessage(message);
        const std::string scratch = directory + "/.scratch", path = directory + "/" + std::to_string(i + 2) + ".msg";
        const int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || fsync(fd) != 0 ||
            close(fd) != 0 || link(scratch.c_str(), path.c_str()) != 0 || unlink(scratch.c_str()) != 0 || fsync(dir) != 0)
            return -1;
    }
    close(dir);
    cpu = cpuSeconds() - cpuStart;
    return seconds(std::chrono::steady_clock::now() - start);
}

// The floor of a JAM import: the base read as a reader walks it.
double readJamFloor(const std::string& base, long& messages) {
    const auto start = std::chrono::steady_clock::now();
    const int headers = open((base + ".jhr").c_str(), O_RDONLY | O_CLOEXEC);
    const int index = open((base + ".jdx").c_str(), O_RDONLY | O_CLOEXEC);
    const int texts = open((base + ".jdt").c_str(), O_RDONLY | O_CLOEXEC);
    messages = 0;
    std::vector<char> chunk(4096 * 8), header(kJamMessageHeaderSize + 4096), text(4096);
    char base1024[kJamBaseHeaderSize];
    if (pread(headers, base1024, sizeof base1024, 0) != static_cast<ssize_t>(sizeof base1024)) return -1;
    for (off_t at = 0;; at += static_cast<off_t>(chunk.size())) {
        const ssize_t got = pread(index, chunk.data(), chunk.size(), at);
        if (got <= 0) break;
        for (ssize_t record = 0; record + 8 <= got; record += 8) {
            uint32_t offset;
            std::memcpy(&offset, chunk.data() + record + 4, 4);
            if (pread(headers, header.data(), kJamMessageHeaderSize, offset) != static_cast<ssize_t>(kJamMessageHeaderSize))
                return -1;
            uint32_t subfields, textOffset, textLength;
            std::memcpy(&subfields, header.data() + 8, 4);
            std::memcpy(&textOffset, header.data() + 60, 4);
            std::memcpy(&textLength, header.data() + 64, 4);
            if (pread(headers, header.data() + kJamMessageHeaderSize, std::min<size_t>(subfields, 4096),
                      offset + kJamMessageHeaderSize) < 0 ||
                pread(texts, text.data(), std::min<size_t>(textLength, text.size()), textOffset) < 0)
                return -1;
            ++messages;
        }
    }
    close(headers);
    close(index);
    close(texts);
    return seconds(std::chrono::steady_clock::now() - start);
}

// A quick run beside --version, taken in turns so that the machine's load
// at the moment moves both: the best of each.
void besideVersion(const std::string& tool, const std::vector<std::string>& arguments, Run& run, Run& version) {
    for (int i = 0; i < kRuns; ++i) {
        const Run one = runTool(tool, arguments, 1), start = runTool(tool, {"--version"}, 1);
        for (const auto& [into, from] : {std::pair<Run*, const Run*>{&run, &one}, {&version, &start}}) {
            if (from->failedWith != 0) into->failedWith = from->failedWith;
            if (into->seconds < 0 || from->seconds < into->seconds) into->seconds = from->seconds;
            into->peakKb = std::max(into->peakKb, from->peakKb);
        }
    }
}

std::string mib(long kib) { return BenchTable::format("%.1f MiB", static_cast<double>(kib) / 1024); }

void memoryRow(const std::string& figure, const Run& run, const Run& start) {
    const long allowed = start.peakKb + 4096;
    BenchTable::row(figure, mib(run.peakKb), "--version " + mib(start.peakKb), "<= --version + 4 MiB",
                    run.failedWith == 0 ? BenchTable::verdict(run.peakKb <= allowed) : "NOT met");
}

// The wall took the area's newest message in: the run read what it was timed on.
bool wallShows(const std::string& directory, int serial) {
    FILE* wall = std::fopen((directory + "/VEXOGRAM.DAT").c_str(), "rb");
    if (wall == nullptr) return false;
    std::string bytes(1 << 16, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), wall));
    std::fclose(wall);
    return bytes.find("post number " + std::to_string(serial) + " from far away") != std::string::npos;
}

std::string failure(const Run& run) { return run.failedWith == 0 ? "" : BenchTable::format("the tool exited %d", run.failedWith); }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vexobench_net TOOL DOOR\n");
        return 2;
    }
    const std::string tool = argv[1], door = argv[2];
    char pattern[] = "/tmp/vexobench-net-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const std::string root = pattern;
    const Run version = runTool(tool, {"--version"}, kRuns);

    // Exports of two sizes, each beside its floor, taken in turns and shown
    // by their medians: the disk's pace (shared, and moving) moves both alike.
    constexpr int kExportRounds = 5;
    const int sizes[2] = {kSmallExport, kLargeExport};
    std::vector<double> exportTimes[2], floorTimes[2], exportCpu[2], floorCpu[2];
    Run exports[2];
    for (int round = 0; round < kExportRounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            BenchTable::progress(BenchTable::format("net export of %d posts, round %d", sizes[k], round + 1));
            const std::string name = BenchTable::format("export%d-%d", k, round);
            const std::string directory = doorDirectory(door, root, name);
            const std::string area = root + "/" + name + "-area";
            if (directory.empty() || runTool(tool, net(directory, "sync", area, "msg"), 1).failedWith != 0) return 1;   // the join
            if (!appendLines(directory + "/VEXOGRAM.LOG", sizes[k], "Red Fox: post number %d here\r\n")) return 1;
            const Run run = runTool(tool, net(directory, "export", area, "msg"), 1);
            if (run.failedWith != 0) exports[k].failedWith = run.failedWith;
            exports[k].peakKb = std::max(exports[k].peakKb, run.peakKb);
            exportTimes[k].push_back(run.seconds);
            exportCpu[k].push_back(run.cpu / sizes[k]);
            double cpu = 0;
            floorTimes[k].push_back(writeMessagesFloor(root + "/floorarea", sizes[k], cpu));
            floorCpu[k].push_back(cpu / sizes[k]);
            if (std::system(("rm -rf '" + directory + "' '" + area + "'").c_str()) != 0) return 1;
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (int k = 0; k < 2; ++k) {
        const double measured = median(exportTimes[k]), floor = median(floorTimes[k]);
        BenchTable::floorRow(BenchTable::format("net export, %d posts (*.MSG)", sizes[k]), {measured * 1000, "ms"},
                             "writing them with the same fsyncs", {floor * 1000, "ms"}, 1.5,
                             BenchTable::format("%.2f ms a post; median of %d", measured * 1000 / sizes[k], kExportRounds),
                             "", failure(exports[k]));
    }
    // Linear in N: the CPU a post (which the disk's waits do not blur)
    // beside the floor's at each size stays the same; a listing of the area
    // per message made it grow with N.
    for (int k = 0; k < 2; ++k)
        BenchTable::floorRow(BenchTable::format("net export, CPU a post, %d posts", sizes[k]),
                             {median(exportCpu[k]) * 1e6, "us"}, "the floor's", {median(floorCpu[k]) * 1e6, "us"}, 1.5,
                             BenchTable::format("median of %d", kExportRounds), "", failure(exports[k]));
    memoryRow(BenchTable::format("net export peak memory, %d posts", kLargeExport), exports[1], version);

    // A quiet sync over 100k old messages, each store.
    BenchTable::progress("a *.MSG area of 100k old messages");
    const std::string msgDoor = doorDirectory(door, root, "msgdoor");
    const std::string msgArea = root + "/msgarea";
    if (msgDoor.empty() || !writeMsgArea(msgArea, kOldMessages)) return 1;
    const Run msgFirst = runTool(tool, net(msgDoor, "sync", msgArea, "msg"), 1);   // the join reads them all once
    if (!wallShows(msgDoor, kOldMessages)) BenchTable::note("the first sync did not take the *.MSG area's newest message in");
    Run msgQuiet, msgVersion;
    besideVersion(tool, net(msgDoor, "sync", msgArea, "msg"), msgQuiet, msgVersion);
    BenchTable::floorRow("net sync, nothing new, 100k old messages (*.MSG)", {msgQuiet.seconds * 1000, "ms"},
                         "--version", {msgVersion.seconds * 1000, "ms"}, 3,
                         BenchTable::format("best of %d, in turns with --version", kRuns), "", failure(msgQuiet));
    memoryRow("net sync peak memory, first reading of 100k (*.MSG)", msgFirst, version);
    memoryRow("net sync peak memory, nothing new (*.MSG)", msgQuiet, version);

    BenchTable::progress("a JAM base of 100k messages");
    const std::string jamDoor = doorDirectory(door, root, "jamdoor");
    const std::string base = root + "/VEXOGRAPH";
    if (jamDoor.empty() || !writeJamBase(base, kOldMessages)) return 1;
    if (runTool(tool, net(jamDoor, "sync", root + "/nothing", "jam"), 1).failedWith != 0) return 1;   // the join, elsewhere
    const Run jamImport = runTool(tool, net(jamDoor, "import", base, "jam"), 1);
    if (!wallShows(jamDoor, kOldMessages)) BenchTable::note("the JAM import did not take the base's newest message in");
    long messages = 0;
    double jamFloor = 1e9;
    for (int i = 0; i < kRuns; ++i) jamFloor = std::min(jamFloor, readJamFloor(base, messages));
    BenchTable::floorRow("net import, JAM base of 100k messages", {jamImport.seconds * 1000, "ms"},
                         "a read of the base", {jamFloor * 1000, "ms"}, 3,
                         BenchTable::format("%.1f us a message", jamImport.seconds * 1e6 / kOldMessages), "",
                         failure(jamImport));
    Run jamQuiet, jamVersion;
    besideVersion(tool, net(jamDoor, "sync", base, "jam"), jamQuiet, jamVersion);
    BenchTable::floorRow("net sync, nothing new, 100k old messages (JAM)", {jamQuiet.seconds * 1000, "ms"}, "--version",
                         {jamVersion.seconds * 1000, "ms"}, 3, BenchTable::format("best of %d, in turns with --version", kRuns),
                         "", failure(jamQuiet));
    memoryRow("net import peak memory, JAM base of 100k", jamImport, version);
    memoryRow("net sync peak memory, nothing new (JAM)", jamQuiet, version);
    if (messages != kOldMessages) BenchTable::note(BenchTable::format("the JAM base held %ld messages", messages));

    BenchTable::note(BenchTable::format("net: exports of %d and %d posts stand for 100k (each post costs its fsyncs, "
                                        "about a millisecond here); each beside its floor and the CPU a post at both "
                                        "sizes show it linear; the areas of 100k old messages are written by the "
                                        "benchmark itself",
                                        kSmallExport, kLargeExport));
    const std::string remove = "rm -rf '" + root + "'";
    return std::system(remove.c_str()) == 0 ? 0 : 1;
}
