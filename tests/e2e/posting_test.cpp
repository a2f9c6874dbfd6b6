// Posting with the built door: a local caller's post, and many nodes posting
// at once on one data directory without losing a line, a count or a log entry.
//
// Each door runs for a local caller (COM0:) with its keys read from a file on
// standard input and its screen written to a file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "data_files.h"
#include "screen.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using DataFiles::crlfLines;
using DataFiles::decodedCount;
using DataFiles::readFile;
using DataFiles::writeFile;

namespace {

// A BBS home and a door directory with its own copy of the door: the door
// keeps its data beside the real path of its program file, so a link to the
// build tree would put the data there.
class DoorHome {
public:
    DoorHome() {
        root = makeTempDir("posting");
        if (root.empty()) std::abort();
        bbs = root / "bbs";
        door = root / "door";
        fs::create_directories(bbs);
        fs::create_directories(door);
        program = door / "vexograph";
        fs::copy_file(VEXOGRAPH_BINARY, program);
    }
    ~DoorHome() { fs::remove_all(root); }

    void dropFile(int node, const std::string& name) const {
        std::string content = "COM0:\r\n";
        for (int line = 2; line <= 9; ++line) content += "line " + std::to_string(line) + "\r\n";
        content += name + "\r\n";
        writeFile(bbs / ("NODE" + std::to_string(node)) / "DOOR.SYS", content);
    }

    // Starts the door for `node` with `keys` as its keyboard.
    pid_t start(int node, const std::string& keys) const {
        const fs::path run = root / ("run" + std::to_string(node));
        writeFile(run / "keys", keys);
        const std::string nodeText = std::to_string(node);
        const pid_t pid = fork();
        if (pid == 0) {
            const int in = open((run / "keys").c_str(), O_RDONLY);
            const int out = open((run / "screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open((run / "errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            setenv("TALVENOR", bbs.c_str(), 1);
            for (int port = 1; port <= 4; ++port) unsetenv(("VEXOGRAPH_COM" + std::to_string(port)).c_str());
            execl(program.c_str(), program.c_str(), nodeText.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // The door's exit code, or -1 when it had to be stopped because it hung.
    static int wait(pid_t pid) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        for (;;) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string screen(int node) const { return readFile(root / ("run" + std::to_string(node)) / "screen"); }
    std::string errors(int node) const { return readFile(root / ("run" + std::to_string(node)) / "errors"); }
    std::string data(const std::string& name) const { return readFile(door / name); }

    fs::path root, bbs, door, program;
};

std::string oldWall() {
    std::string wall;
    for (int line = 1; line <= 17; ++line) wall += "old line " + std::to_string(line) + "\r\n";
    return wall;
}

TEST(Posting, LocalCallerPostsOneLine) {
    DoorHome home;
    home.dropFile(1, "Local Caller");
    writeFile(home.door / "VEXOGRAM.DAT", oldWall());
    const pid_t door = home.start(1, "Yhello from the local node\rN");
    ASSERT_EQ(DoorHome::wait(door), 0) << home.errors(1);
    EXPECT_EQ(home.errors(1), "");

    const std::vector<std::string> wall = crlfLines(home.data("VEXOGRAM.DAT"));
    ASSERT_EQ(wall.size(), 17u);
    EXPECT_EQ(wall.front(), "old line 2");
    EXPECT_EQ(wall.back(), "hello from the local node");
    EXPECT_EQ(home.data("VEXOGRAM.LOG"), "Local Caller: hello from the local node\r\n");
    EXPECT_EQ(home.data("VEXOGRAM.STS"), "! Local Caller\r\n");
    EXPECT_FALSE(fs::exists(home.door / "VEXOGRAM.TMP"));
    EXPECT_FALSE(fs::exists(home.door / "VEXOGRAM.DA$"));

    // The panel drawn after the post, on the screen as it stood before the
    // door cleared it on the way out: the caller ranked first with one line.
    const std::string output = home.screen(1);
    const size_t clear = output.rfind("\x1b[2J");
    ASSERT_NE(clear, std::string::npos);
    Screen screen;
    screen.feed(output.substr(0, clear));
    EXPECT_EQ(screen.text(62, 5, 12), "Local Caller") << screen.dump();
    EXPECT_EQ(screen.foreground(62, 5), 11);
    EXPECT_EQ(screen.text(79, 5, 1), "1");
    EXPECT_EQ(screen.foreground(79, 5), 9);
    EXPECT_EQ(screen.text(79, 22, 1), "1");
    EXPECT_EQ(screen.text(68, 23, 13), "YOURS:[\xfa\xfa\xfa\xfa" "1]");
}

// Sixteen nodes post fifty lines each, all at once. Every post holds the data
// lock from reading the wall to counting the writer, so nothing is lost: the
// log has every line once and each writer's in his order, every writer is
// counted fifty times, and the wall is the last seventeen posts of the log.
TEST(Posting, SixteenNodesAtOnceLoseNothing) {
    constexpr int kNodes = 16;
    constexpr int kLines = 50;
    DoorHome home;
    writeFile(home.door / "VEXOGRAM.DAT", oldWall());
    std::vector<pid_t> doors;
    for (int node = 1; node <= kNodes; ++node) home.dropFile(node, "Writer " + std::to_string(node));
    for (int node = 1; node <= kNodes; ++node) {
        std::string keys;
        for (int line = 1; line <= kLines; ++line)
            keys += "Ynode " + std::to_string(node) + " line " + std::to_string(line) + "\r";
        doors.push_back(home.start(node, keys + "N"));
    }
    for (int node = 1; node <= kNodes; ++node) {
        EXPECT_EQ(DoorHome::wait(doors[node - 1]), 0) << "node " << node << ": " << home.errors(node);
        EXPECT_EQ(home.errors(node), "") << "node " << node;
    }

    const std::vector<std::string> log = crlfLines(home.data("VEXOGRAM.LOG"));
    EXPECT_EQ(log.size(), static_cast<size_t>(kNodes * kLines));
    std::map<int, int> nextLine;   // node -> the line number his next entry must carry
    std::vector<std::string> posted;
    for (const std::string& entry : log) {
        int node = 0, line = 0;
        char rest = 0;
        ASSERT_EQ(sscanf(entry.c_str(), "Writer %d: node %*d line %d%c", &node, &line, &rest), 2) << entry;
        ASSERT_EQ(entry, "Writer " + std::to_string(node) + ": node " + std::to_string(node) + " line " + std::to_string(line));
        EXPECT_EQ(line, ++nextLine[node]) << entry;
        posted.push_back(entry.substr(entry.find(": ") + 2));
    }
    for (int node = 1; node <= kNodes; ++node) EXPECT_EQ(nextLine[node], kLines) << "node " << node;

    const std::vector<std::string> stats = crlfLines(home.data("VEXOGRAM.STS"));
    EXPECT_EQ(stats.size(), static_cast<size_t>(kNodes));
    std::map<std::string, int> counts;
    int total = 0;
    for (const std::string& line : stats) {
        ASSERT_GE(line.size(), 3u);
        counts[line.substr(2)] += decodedCount(line);
        total += decodedCount(line);
    }
    std::map<std::string, int> expected;
    for (int node = 1; node <= kNodes; ++node) expected["Writer " + std::to_string(node)] = kLines;
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(total, kNodes * kLines);

    const std::vector<std::string> wall = crlfLines(home.data("VEXOGRAM.DAT"));
    ASSERT_EQ(wall.size(), 17u);
    ASSERT_GE(posted.size(), 17u);
    EXPECT_EQ(wall, std::vector<std::string>(posted.end() - 17, posted.end()));
    EXPECT_FALSE(fs::exists(home.door / "VEXOGRAM.TMP"));
    EXPECT_FALSE(fs::exists(home.door / "VEXOGRAM.DA$"));
}

}  // namespace
