// The soak: 32 remote callers at once, each on a socket pair of its own
// (COM1 attached as fd:3), posting on one data directory for a while, with
// hang-ups at random moments -- at the prompt, half-way through a line, and
// right after Enter, while the post is still on its way.
//
// At the end every post is in the log -- those the door confirmed (it came
// back to its prompt) and those whose caller hung up right after Enter, whose
// bytes the door still takes in as a modem line would deliver them -- every
// post in the log is counted in the statistics, the wall is the log's last
// 17 lines, no post is in the files twice, and no door is left running.
//
// VEXOGRAPH_SOAK_SECONDS sets the time (5 by default; scripts/soak.sh runs
// the full minute).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data_files.h"
#include "local_door.h"

using DataFiles::crlfLines;
using DataFiles::decodedCount;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCallers = 32;

// Each cycle of the door ends with the cursor put on row 24; the first
// banner frame after it means the line is drained and the prompt waits.
const std::string kCycleEnd = "\x1b[24;30H";
const std::string kBannerFrame = "\x1b[22;19H";

// What all callers did, under one mutex.
struct Tally {
    std::mutex mutex;
    std::set<std::string> confirmed;   // posts the door came back from
    std::set<std::string> inFlight;    // Enter sent, then hung up before the door came back
    int sessions = 0;                  // door runs started
    int hangUps = 0;                   // sessions the caller ended by hanging up
    int leftRunning = 0;               // doors still running long after their caller left
    int badExits = 0;                  // doors that ended other than 0 or 1
    std::vector<std::string> problems; // what went wrong, for the report
};

// One door run for one caller: the door on COM1 = fd:3, its caller's end
// held here.
class Session {
public:
    Session(const DoorHome& home, int node, const std::vector<std::string>& environment) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        caller_ = ends[0];
        const std::string program = home.program.string();
        const std::string nodeText = std::to_string(node);
        std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(nodeText.c_str()), nullptr};
        std::vector<char*> envp;
        for (const std::string& setting : environment) envp.push_back(const_cast<char*>(setting.c_str()));
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec: other
            // threads of the test may hold any lock.
            const int devNull = open("/dev/null", O_RDWR);
            dup2(devNull, 0);
            dup2(devNull, 1);
            dup2(devNull, 2);
            if (ends[1] == 3) fcntl(3, F_SETFD, 0); else dup2(ends[1], 3);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(ends[1]);
    }
    ~Session() {
        if (caller_ >= 0) close(caller_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0 && caller_ >= 0; }

    // Reads what the door sends until it stands at a fresh prompt; false
    // when it ends or falls silent first.
    bool waitForPrompt(std::chrono::milliseconds timeout = 20s) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const size_t cycle = received_.find(kCycleEnd, searchFrom_);
            const size_t prompt = cycle == std::string::npos ? cycle : received_.find(kBannerFrame, cycle);
            if (prompt != std::string::npos) {
                searchFrom_ = prompt + kBannerFrame.size();
                return true;
            }
            if (Clock::now() > deadline || !readSome(deadline)) return false;
        }
    }

    void send(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(caller_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    // The caller hangs up: his end of the line is closed.
    void hangUp() {
        close(caller_);
        caller_ = -1;
    }

    // The door's exit code; -1 when it is still running after `timeout`
    // (it is then killed). Whatever the door still sends is taken in.
    int waitExit(std::chrono::milliseconds timeout = 20s) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (Clock::now() > deadline) return -1;
            if (caller_ >= 0) readSome(Clock::now() + 5ms);
            else std::this_thread::sleep_for(2ms);
        }
    }

private:
    bool readSome(Clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd look = {caller_, POLLIN, 0};
        if (poll(&look, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) return true;
        char buffer[16384];
        const ssize_t n = read(caller_, buffer, sizeof buffer);
        if (n <= 0) return false;   // the door ended
        received_.append(buffer, static_cast<size_t>(n));
        // The screens before the last prompt are not needed again.
        if (searchFrom_ > 65536) {
            received_.erase(0, searchFrom_);
            searchFrom_ = 0;
        }
        return true;
    }

    pid_t pid_ = -1;
    int caller_ = -1;
    std::string received_;   // what the door sent and is not yet looked through
    size_t searchFrom_ = 0;  // the next prompt is looked for from here on
};

// One caller: door runs one after the other until the time is up, each with
// a few posts and sometimes a hang-up.
void caller(const DoorHome& home, int node, Clock::time_point end, uint32_t seed, Tally& tally) {
    std::mt19937 random(seed);
    auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
    const std::vector<std::string> environment = {"TALVENOR=" + home.bbs.string(), "VEXOGRAPH_COM1=fd:3", "LANG=C",
                                                  "PATH=/usr/bin:/bin"};
    for (int run = 1; Clock::now() < end; ++run) {
        Session session(home, node, environment);
        if (!session.started()) {
            std::lock_guard<std::mutex> hold(tally.mutex);
            tally.problems.push_back("node " + std::to_string(node) + ": the door could not be started");
            return;
        }
        bool hungUp = false;
        auto note = [&](std::set<std::string> Tally::*where, const std::string& line) {
            std::lock_guard<std::mutex> hold(tally.mutex);
            (tally.*where).insert(line);
        };
        auto problem = [&](const std::string& what) {
            std::lock_guard<std::mutex> hold(tally.mutex);
            tally.problems.push_back("node " + std::to_string(node) + ": " + what);
        };
        if (!session.waitForPrompt()) {
            problem("no prompt");
            hungUp = true;
        }
        const int posts = 1 + static_cast<int>(random() % 4);
        for (int post = 1; post <= posts && !hungUp; ++post) {
            const std::string line = "n" + std::to_string(node) + " r" + std::to_string(run) + " p" + std::to_string(post);
            if (chance(4)) {   // gone at the prompt
                hungUp = true;
            } else if (chance(4)) {   // gone half-way through the line
                session.send("Y" + line.substr(0, line.size() / 2));
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 5));
                hungUp = true;
            } else if (chance(8)) {   // gone right after Enter: the post is in flight
                session.send("Y" + line + "\r");
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3));
                note(&Tally::inFlight, line);
                hungUp = true;
            } else {
                session.send("Y" + line + "\r");
                if (session.waitForPrompt()) {
                    note(&Tally::confirmed, line);   // and the door stands at its next prompt
                } else {
                    note(&Tally::inFlight, line);
                    problem("no prompt after a post");
                    hungUp = true;
                }
            }
        }
        if (hungUp) session.hangUp(); else session.send("N");
        const int code = session.waitExit();
        std::lock_guard<std::mutex> hold(tally.mutex);
        ++tally.sessions;
        if (hungUp) ++tally.hangUps;
        if (code == -1) {
            ++tally.leftRunning;
            tally.problems.push_back("node " + std::to_string(node) + ": a door left running");
        } else if (code != 0 && code != 1) {
            ++tally.badExits;
            tally.problems.push_back("node " + std::to_string(node) + ": exit code " + std::to_string(code));
        }
    }
}

int soakSeconds() {
    const char* setting = std::getenv("VEXOGRAPH_SOAK_SECONDS");
    const int seconds = setting != nullptr ? std::atoi(setting) : 0;
    return seconds > 0 ? seconds : 5;
}

TEST(Soak, ThirtyTwoRemoteCallersLoseNoPost) {
    DoorHome home;
    for (int node = 1; node <= kCallers; ++node) home.dropFile(node, "COM1:", "Soak Caller " + std::to_string(node));
    const int seconds = soakSeconds();
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    Tally tally;
    std::vector<std::thread> callers;
    for (int node = 1; node <= kCallers; ++node)
        callers.emplace_back(caller, std::cref(home), node, end, 7919u * static_cast<uint32_t>(node), std::ref(tally));
    for (std::thread& t : callers) t.join();

    // The files: one log line per post, each post once, counted per writer.
    const std::vector<std::string> log = crlfLines(home.read("VEXOGRAM.LOG"));
    std::map<std::string, int> logged;     // log entries per writer
    std::set<std::string> inLog;           // posted lines found in the log
    int twice = 0;
    for (const std::string& entry : log) {
        const size_t colon = entry.find(": ");
        ASSERT_NE(colon, std::string::npos) << entry;
        ++logged[entry.substr(0, colon)];
        if (!inLog.insert(entry.substr(colon + 2)).second) ++twice;
    }
    std::map<std::string, int> counted;
    for (const std::string& line : crlfLines(home.read("VEXOGRAM.STS"))) {
        ASSERT_GE(line.size(), 3u);
        counted[line.substr(2)] += decodedCount(line);
    }
    const std::vector<std::string> wall = crlfLines(home.read("VEXOGRAM.DAT"));
    std::vector<std::string> lastPosts;
    for (size_t i = log.size() >= 17 ? log.size() - 17 : 0; i < log.size(); ++i)
        lastPosts.push_back(log[i].substr(log[i].find(": ") + 2));

    int lost = 0;
    for (const std::string& line : tally.confirmed)
        if (inLog.count(line) == 0) ++lost;
    for (const std::string& line : tally.inFlight)
        if (inLog.count(line) == 0) ++lost;
    int strays = 0;   // log lines no caller ever sent
    for (const std::string& line : inLog)
        if (tally.confirmed.count(line) == 0 && tally.inFlight.count(line) == 0) ++strays;
    int inFlightLanded = 0;
    for (const std::string& line : tally.inFlight) inFlightLanded += static_cast<int>(inLog.count(line));
    int uncounted = 0;
    for (const auto& [writer, entries] : logged) uncounted += entries - counted[writer];
    int countedPosts = 0;
    for (const auto& [writer, count] : counted) countedPosts += count;

    const int tried = static_cast<int>(tally.confirmed.size() + tally.inFlight.size());
    std::printf("[   INFO   ] soak of %d s, %d callers: %d door runs, %d hung up; posts tried %d (%zu confirmed, "
                "%zu in flight at a hang-up, %d of those landed); found in the log %zu, in the statistics %d, "
                "on the wall %zu of the last 17; lost %d; doors left running %d\n",
                seconds, kCallers, tally.sessions, tally.hangUps, tried, tally.confirmed.size(), tally.inFlight.size(),
                inFlightLanded, inLog.size(), countedPosts, wall.size(), lost, tally.leftRunning);
    RecordProperty("posts_tried", tried);
    RecordProperty("posts_lost", lost);
    RecordProperty("doors_left_running", tally.leftRunning);

    for (const std::string& problem : tally.problems) ADD_FAILURE() << problem;
    EXPECT_GT(tally.confirmed.size(), 0u);
    EXPECT_EQ(lost, 0) << "posts missing from the log";
    EXPECT_EQ(twice, 0) << "posts logged twice";
    EXPECT_EQ(strays, 0) << "log lines nobody posted";
    EXPECT_EQ(uncounted, 0) << "logged posts the statistics do not count";
    EXPECT_EQ(countedPosts, static_cast<int>(log.size()));
    EXPECT_EQ(wall, lastPosts) << "the wall is not the log's last 17 posts";
    EXPECT_EQ(tally.leftRunning, 0);
    EXPECT_EQ(tally.badExits, 0);
    EXPECT_FALSE(home.exists("VEXOGRAM.TMP"));
    EXPECT_FALSE(home.exists("VEXOGRAM.DA$"));
}

}  // namespace
