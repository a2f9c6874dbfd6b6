// The built door under faults: a read-only door directory, a full disk,
// posting doors killed with SIGKILL at random moments, and SIGTERM or SIGHUP
// at each stage of a run. Whatever happens, the data files stay whole: the
// wall has 17 lines, every log line is complete, the statistics parse and
// agree with the log, and no scratch file is left behind.
//
// The read-only directory and the full disk need mounts: as root the test
// takes a mount namespace of its own (the mounts vanish with it); where
// that is not allowed the case is skipped and says why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "data_files.h"
#include "datafiles/datafiles.h"
#include "door_run.h"
#include "local_door.h"
#include "private_mounts.h"
#include "script_door.h"

namespace fs = std::filesystem;
using DataFiles::crlfLines;
using DataFiles::decodedCount;
using DataFiles::readFile;
using DataFiles::writeFile;
using namespace std::chrono_literals;

namespace {

const char* const kDataFiles[] = {"VEXOGRAM.DAT", "VEXOGRAM.LOG", "VEXOGRAM.STS"};
const char* const kScratchFiles[] = {"VEXOGRAM.DA$", "VEXOGRAM.TMP"};

std::string startingWall() {
    std::string wall;
    for (int k = 1; k <= 17; ++k) wall += "old line " + std::to_string(k) + "\r\n";
    return wall;
}

// Every file of the door directory but the program, by name.
std::map<std::string, std::string> snapshot(const DoorHome& home) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(home.door))
        if (entry.path() != home.program) files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

using Node = ScriptDoor;

Node startDoor(const DoorHome& home, int node, const std::string& keys,
               const std::vector<std::string>& environment = {}) {
    return startScriptDoor(home, node, keys, environment);
}

int waitDoor(pid_t pid, std::chrono::milliseconds timeout = 30s) { return waitScriptDoor(pid, timeout); }

// Puts the door built with fault points in the home's door directory; the
// shipped door, kept beside, goes back with `useShippedDoor`.
void useFaultsDoor(const DoorHome& home) {
    fs::copy_file(home.program, home.root / "vexograph", fs::copy_options::skip_existing);
    fs::copy_file(VEXOGRAPH_FAULTS_BINARY, home.program, fs::copy_options::overwrite_existing);
}
void useShippedDoor(const DoorHome& home) {
    fs::copy_file(home.root / "vexograph", home.program, fs::copy_options::overwrite_existing);
}

// ------------------------------------------------------------ read-only

// A door directory the door may read but not write: a read-only bind mount
// (root can write anywhere else), or the directory's write bits taken away
// for anyone else. Empty when it holds, else why it could not be had.
std::string makeReadOnly(const DoorHome& home) {
    if (geteuid() == 0) {
        std::string why = privateMounts();
        if (!why.empty()) return why;
        if (mount(home.door.c_str(), home.door.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, home.door.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return std::string("no read-only bind mount: ") + std::strerror(errno);
    } else {
        fs::permissions(home.door, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    const fs::path probe = home.door / "probe";
    const int made = open(probe.c_str(), O_WRONLY | O_CREAT, 0644);
    if (made >= 0) {
        close(made);
        unlink(probe.c_str());
        return "the door directory stays writable";
    }
    return "";
}

struct ReadOnlyCase {
    const char* what;
    bool wallExists;   // false: the door must create the wall before it can show it
};

// The door cannot post (or, without a wall, not even start): it ends with
// an error that names the directory and says what to do, and every file is
// as it was.
TEST(ReadOnlyDirectory, EndsWithAClearErrorAndChangesNothing) {
    const ReadOnlyCase cases[] = {{"a post to an existing wall", true}, {"a door without its wall", false}};
    for (const ReadOnlyCase& c : cases) {
        SCOPED_TRACE(c.what);
        DoorHome home;
        home.dropFile(1, "COM0:", "Read Only");
        if (c.wallExists) {
            home.write("VEXOGRAM.DAT", startingWall());
            home.write("VEXOGRAM.LOG", "Somebody: old line 17\r\n");
            home.write("VEXOGRAM.STS", "! Somebody\r\n");
            home.write("VEXOGRAM.LCK", "");
        }
        const std::string why = makeReadOnly(home);
        if (!why.empty()) GTEST_SKIP() << "no read-only directory to test with: " << why;
        const auto before = snapshot(home);

        const Node door = startDoor(home, 1, "Ya post that cannot land\rN");
        EXPECT_EQ(waitDoor(door.pid), 1);
        const std::string errors = readFile(door.run / "errors");
        EXPECT_NE(errors.find("VEXoGRAPH ERROR: "), std::string::npos) << errors;
        EXPECT_NE(errors.find(home.door.string()), std::string::npos) << "the error names the directory: " << errors;
        EXPECT_NE(errors.find("writable"), std::string::npos) << "the error says what to do: " << errors;
        EXPECT_EQ(snapshot(home), before);
    }
}

// ------------------------------------------------------------ full disk

// The door directory on a small RAM disk of its own, with the program, the
// data files and a filler that takes all the room but `freePages` pages.
class FullDisk : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        const std::string why = privateMounts();
        if (!why.empty()) GTEST_SKIP() << why;
        if (mount("tmpfs", home.door.c_str(), "tmpfs", 0, "size=64m,mode=755") != 0)
            GTEST_SKIP() << "no tmpfs to fill: " << std::strerror(errno);
        fs::copy_file(VEXOGRAPH_BINARY, home.program);
        home.dropFile(1, "COM0:", "Full Disk");
    }

    // Fills the disk, then gives back `pages` pages of 4096 bytes.
    void fill(int pages) {
        const fs::path filler = home.door / "filler";
        const int out = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(out, 0);
        const std::string block(65536, 'f');
        size_t written = 0;
        for (size_t chunk = block.size(); chunk > 0; chunk /= 2) {
            for (;;) {
                const ssize_t n = ::write(out, block.data(), chunk);
                if (n <= 0) break;
                written += static_cast<size_t>(n);
            }
        }
        close(out);
        const size_t give = static_cast<size_t>(pages) * 4096;
        fs::resize_file(filler, written > give ? written - give : 0);
    }

    DoorHome home;
};

// Whatever room is left -- none, or a page or a few for some of the post's
// files -- the post either lands whole or the door ends with an error that
// says the disk is full; each of the wall, the log and the statistics is its
// old content or its new content, never a part of either.
TEST_F(FullDisk, EveryFileKeepsItsOldContentOrGetsItsNewOneWhole) {
    // Logs that end exactly on a page boundary need a new page for any append.
    const std::string oldLog = std::string(4096 - 2, 'x') + "\r\n";
    const std::string line = "posted on a full disk";
    for (int pages = 0; pages <= 3; ++pages) {
        SCOPED_TRACE(testing::Message() << pages << " pages free");
        std::remove((home.door / "filler").c_str());
        for (const char* name : kScratchFiles) std::remove((home.door / name).c_str());
        home.write("VEXOGRAM.DAT", startingWall());
        home.write("VEXOGRAM.LOG", oldLog);
        home.write("VEXOGRAM.STS", "! Somebody\r\n");
        home.write("VEXOGRAM.LCK", "");
        fill(pages);

        const Node door = startDoor(home, 1, "Y" + line + "\rN");
        const int code = waitDoor(door.pid);
        const std::string errors = readFile(door.run / "errors");
        if (pages == 0) {
            EXPECT_EQ(code, 1) << "nothing can be written on a disk without room";
        }
        if (code == 1) {
            EXPECT_NE(errors.find("Unable to write "), std::string::npos) << errors;
            EXPECT_NE(errors.find("free space"), std::string::npos) << errors;
        } else {
            EXPECT_EQ(code, 0) << errors;
        }

        const std::string newWall = startingWall().substr(std::string("old line 1\r\n").size()) + line + "\r\n";
        const std::string wall = home.read("VEXOGRAM.DAT");
        const std::string log = home.read("VEXOGRAM.LOG");
        const std::string stats = home.read("VEXOGRAM.STS");
        EXPECT_TRUE(wall == startingWall() || wall == newWall) << wall;
        EXPECT_TRUE(log == oldLog || log == oldLog + "Full Disk: " + line + "\r\n") << log.substr(4000);
        EXPECT_TRUE(stats == "! Somebody\r\n" || stats == "! Somebody\r\n! Full Disk\r\n") << stats;
        if (code == 0) {
            EXPECT_EQ(wall, newWall);
            EXPECT_EQ(stats, "! Somebody\r\n! Full Disk\r\n");
        }
        for (const char* name : kScratchFiles) EXPECT_FALSE(home.exists(name)) << name << " left behind";
    }
}

// No inode left on the door directory's disk (a tmpfs mounted with a few
// inodes, all taken): the scratch copy cannot be made. The door says the
// disk is full -- not "Share violation" after 4000 tries, which would send
// the sysop looking for a node that is not there -- and changes nothing.
TEST(NoInodes, LeftAreReportedAsAFullDisk) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string why = privateMounts();
    if (!why.empty()) GTEST_SKIP() << why;
    DoorHome home;
    if (mount("tmpfs", home.door.c_str(), "tmpfs", 0, "size=16m,nr_inodes=64,mode=755") != 0)
        GTEST_SKIP() << "no tmpfs with few inodes: " << std::strerror(errno);
    fs::copy_file(VEXOGRAPH_BINARY, home.program);
    home.dropFile(1, "COM0:", "No Inode");
    home.write("VEXOGRAM.DAT", startingWall());
    home.write("VEXOGRAM.LOG", "Somebody: old line 17\r\n");
    home.write("VEXOGRAM.STS", "! Somebody\r\n");
    home.write("VEXOGRAM.LCK", "");
    ASSERT_EQ(link((home.door / "VEXOGRAM.LCK").c_str(), (home.door / ".VEXOGRAM.LCK").c_str()), 0);
    chmod((home.door / "VEXOGRAM.LCK").c_str(), 0660);
    for (int k = 0;; ++k) {   // every inode left taken
        const int made = open((home.door / ("inode" + std::to_string(k))).c_str(), O_WRONLY | O_CREAT, 0644);
        if (made < 0) {
            ASSERT_EQ(errno, ENOSPC);
            break;
        }
        close(made);
    }
    const auto before = snapshot(home);
    const Node door = startDoor(home, 1, "Ya post without an inode\rN");
    EXPECT_EQ(waitDoor(door.pid), 1);
    const std::string errors = readFile(door.run / "errors");
    EXPECT_NE(errors.find("Unable to write "), std::string::npos) << errors;
    EXPECT_NE(errors.find("disk full"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Share violation"), std::string::npos) << errors;
    EXPECT_EQ(snapshot(home), before);
}

// ------------------------------------------------------------ kill -9

// What one round of killed and surviving posts left in the data directory.
struct DataCheck {
    std::map<std::string, int> logCounts;    // log entries per writer
    std::map<std::string, int> statCounts;   // counts in VEXOGRAM.STS per writer
};

// Every data file parses, the wall has 17 whole lines, each a line that was
// posted or one of the start; every log line is whole and a post that was
// made. Fills `check` with what the log and the statistics say per writer.
void expectWholeData(const DoorHome& home, const std::set<std::string>& posted, DataCheck& check) {
    bool whole = false;
    const std::vector<std::string> wall = crlfLines(home.read("VEXOGRAM.DAT"), &whole);
    EXPECT_TRUE(whole) << "the wall has a cut line";
    EXPECT_EQ(wall.size(), 17u) << "the wall does not have 17 lines";
    for (const std::string& line : wall)
        EXPECT_TRUE(line.rfind("old line ", 0) == 0 || posted.count(line) > 0) << "wall line '" << line << "' never posted";

    const std::vector<std::string> log = crlfLines(home.read("VEXOGRAM.LOG"), &whole);
    EXPECT_TRUE(whole) << "the log has a cut line";
    check.logCounts.clear();
    for (const std::string& entry : log) {
        const size_t colon = entry.find(": ");
        ASSERT_NE(colon, std::string::npos) << "log line '" << entry << "'";
        EXPECT_GT(posted.count(entry.substr(colon + 2)), 0u) << "log line '" << entry << "' never posted";
        ++check.logCounts[entry.substr(0, colon)];
    }

    const std::vector<std::string> stats = crlfLines(home.read("VEXOGRAM.STS"), &whole);
    EXPECT_TRUE(whole) << "the statistics have a cut line";
    check.statCounts.clear();
    for (const std::string& line : stats) {
        ASSERT_GE(line.size(), 3u) << "statistics line '" << line << "'";
        EXPECT_EQ(check.statCounts.count(line.substr(2)), 0u) << "writer '" << line.substr(2) << "' counted twice";
        check.statCounts[line.substr(2)] = decodedCount(line);
    }
    // A killed post may leave its scratch copy behind; nothing reads it, and
    // the next post writes it anew.
}

// Finishes a post that a killed node left cut short, as the next node (or
// the sysop's tool) does when it takes the lock; true when there was one.
bool finishLeftPost(const DoorHome& home) {
    DataFile::Update post;   // what a post's record may ask for
    DataFile::addReplace(post, "VEXOGRAM.DA$", "VEXOGRAM.DAT");
    DataFile::addReplace(post, "VEXOGRAM.TMP", "VEXOGRAM.STS");
    DataFile::addAppend(post, "VEXOGRAM.LOG", nullptr, 0);
    DataFile::FinishResult found;
    DataFile::Path failed;
    EXPECT_EQ(DataFile::finishUpdate(home.door.c_str(), "VEXOGRAM.RDO", post, "VEXOGRAM.RDX", found, failed), 0) << failed;
    EXPECT_FALSE(found.setAside);
    return found.found;
}

// The wall, the log and the statistics tell one story: each writer counted
// as often as logged, and the wall the last 17 of the starting lines and the
// logged posts, in the log's order.
void expectAgreement(const DoorHome& home, const DataCheck& check, const std::string& when) {
    for (const auto& [writer, logged] : check.logCounts)
        EXPECT_EQ(check.statCounts.count(writer) ? check.statCounts.at(writer) : 0, logged) << writer << " " << when;
    for (const auto& [writer, counted] : check.statCounts)
        EXPECT_EQ(check.logCounts.count(writer) ? check.logCounts.at(writer) : 0, counted) << writer << " " << when;
    std::vector<std::string> story = crlfLines(startingWall());
    for (const std::string& entry : crlfLines(home.read("VEXOGRAM.LOG"))) story.push_back(entry.substr(entry.find(": ") + 2));
    const std::vector<std::string> last17(story.end() - 17, story.end());
    EXPECT_EQ(crlfLines(home.read("VEXOGRAM.DAT")), last17) << "the wall " << when;
}

// Rounds of four nodes posting at once; three of them are killed with
// SIGKILL at a random moment of their run. A post is one update of three
// files (wall, log, count), and a kill can fall anywhere in it: once the
// post a killed node left cut short is finished, as the next holder of the
// lock finishes it, the three files agree after every round; no file is
// ever cut, and the lock a killed node held never blocks the next one --
// every surviving post lands.
TEST(KillNine, PostingDoorsKilledAtRandomLeaveFilesThatAgree) {
    constexpr int kRounds = 100;
    constexpr int kNodes = 4;
    DoorHome home;
    home.write("VEXOGRAM.DAT", startingWall());
    for (int node = 1; node <= kNodes; ++node) home.dropFile(node, "COM0:", "Writer " + std::to_string(node));

    std::mt19937 random(20261223);
    std::uniform_int_distribution<int> moment(0, 60000);   // microseconds after the start
    std::set<std::string> posted;
    std::map<std::string, int> survived;   // posts that must have landed, per writer
    std::map<std::string, int> killed;     // posts that were killed, per writer
    int kills = 0;          // doors that SIGKILL ended
    int killedPosting = 0;  // ... whose post landed all the same (it was committed when the kill came)
    int finished = 0;       // posts cut short by a kill and finished by the next holder of the lock
    for (int round = 1; round <= kRounds; ++round) {
        std::vector<Node> doors;
        for (int node = 1; node <= kNodes; ++node) {
            const std::string line = "round " + std::to_string(round) + " node " + std::to_string(node);
            posted.insert(line);
            doors.push_back(startDoor(home, node, "Y" + line + "\rN"));
        }
        std::vector<std::pair<int, int>> killsAt;   // (microseconds, node index)
        for (int k = 1; k < kNodes; ++k) killsAt.push_back({moment(random), k});
        std::sort(killsAt.begin(), killsAt.end());
        const auto started = std::chrono::steady_clock::now();
        for (const auto& [at, index] : killsAt) {
            std::this_thread::sleep_until(started + std::chrono::microseconds(at));
            kill(doors[index].pid, SIGKILL);
        }
        for (int index = 0; index < kNodes; ++index) {
            const std::string writer = "Writer " + std::to_string(index + 1);
            const int code = waitDoor(doors[index].pid);
            if (index == 0) {
                ASSERT_EQ(code, 0) << "round " << round << ": the surviving node did not post: "
                                   << readFile(doors[index].run / "errors");
                ++survived[writer];
            } else if (code == 128 + SIGKILL) {
                ++kills;
                ++killed[writer];
            } else {
                ASSERT_EQ(code, 0) << "round " << round << ": " << readFile(doors[index].run / "errors");
                ++survived[writer];   // it ended before its kill came
            }
        }

        if (finishLeftPost(home)) ++finished;
        DataCheck check;
        expectWholeData(home, posted, check);
        expectAgreement(home, check, "after round " + std::to_string(round));
        const std::string logNow = home.read("VEXOGRAM.LOG");
        for (int index = 1; index < kNodes; ++index) {
            const std::string line = "round " + std::to_string(round) + " node " + std::to_string(index + 1);
            if (logNow.find(": " + line + "\r\n") != std::string::npos) ++killedPosting;
        }
        for (int node = 1; node <= kNodes; ++node) {
            const std::string writer = "Writer " + std::to_string(node);
            EXPECT_GE(check.logCounts[writer], survived[writer]) << writer << " in round " << round;
            EXPECT_LE(check.logCounts[writer], survived[writer] + killed[writer]) << writer << " in round " << round;
        }
        if (HasFailure()) FAIL() << "stopped after round " << round;
    }
    RecordProperty("kills", kills);
    std::printf("[   INFO   ] %d doors killed with SIGKILL, %d of them (and some that ended before their kill) "
                "with their post landed, %d posts cut short and finished by the next holder of the lock; the wall, "
                "the log and the statistics agreed after every round\n",
                kills, killedPosting, finished);
}

pid_t lockHolder(const fs::path& path) { return lockHolderOf(path); }

// A post killed at each step of its commit, as a kill -9 or a power loss
// could cut it: before its redo record is on the disk, after it, after the
// log entry, after each rename, with all done but the record's removal.
// The next node to post finishes the cut post first (when it was
// committed) and then posts its own: the wall, the log and the counts then
// agree, and hold the killed post whole or not at all.
TEST(KillNine, AtEveryStepOfACommitTheNextNodeFinishesThePost) {
    constexpr int kSteps = 6;   // begun, record written, logged, two renames, finished
    for (int step = 1; step <= kSteps; ++step) {
        SCOPED_TRACE(testing::Message() << "killed at step " << step);
        DoorHome home;
        home.dropFile(1, "COM0:", "Killed");
        home.dropFile(2, "COM0:", "Next");
        home.write("VEXOGRAM.DAT", startingWall());
        useFaultsDoor(home);
        const Node killed = startDoor(home, 1, "Ythe cut post\rN", {"VEXOGRAPH_FAULT_STEP=" + std::to_string(step)});
        ASSERT_EQ(waitDoor(killed.pid), 128 + SIGKILL) << readFile(killed.run / "errors");
        EXPECT_EQ(home.exists("VEXOGRAM.RDO"), step > 1) << "the record is on the disk from step 2 on";

        useShippedDoor(home);
        const Node next = startDoor(home, 2, "Ythe next post\rN");
        ASSERT_EQ(waitDoor(next.pid), 0) << readFile(next.run / "errors");
        const std::set<std::string> posted = {"the cut post", "the next post"};
        DataCheck check;
        expectWholeData(home, posted, check);
        expectAgreement(home, check, "after the next post");
        EXPECT_EQ(check.logCounts["Killed"], step > 1 ? 1 : 0);
        EXPECT_EQ(check.logCounts["Next"], 1);
        EXPECT_FALSE(home.exists("VEXOGRAM.RDO"));
        for (const char* name : kScratchFiles) EXPECT_FALSE(home.exists(name)) << name << " left behind";
    }
}

// A post whose commit fails after its redo record is on the disk (here the
// wall's rename: a bind mount over VEXOGRAM.DAT makes it EBUSY) is made all
// the same, by the next node that takes the lock: the door says no
// "Unable to write" and ends as after any post, and the next node's post
// finds the cut one finished first.
TEST(CommitGoesOn, AFailureAfterTheRecordIsNoFailedPost) {
    if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
    const std::string why = privateMounts();
    if (!why.empty()) GTEST_SKIP() << why;
    DoorHome home;
    home.dropFile(1, "COM0:", "First");
    home.dropFile(2, "COM0:", "Next");
    home.write("VEXOGRAM.DAT", startingWall());
    useFaultsDoor(home);
    const Node first = startDoor(home, 1, "Ythe post that goes on\rN",
                                 {"VEXOGRAPH_FAULT_STEP=2", "VEXOGRAPH_FAULT_SIGNAL=" + std::to_string(SIGSTOP)});
    ASSERT_TRUE(waitStopped(first.pid)) << "the door never reached its record";
    ASSERT_TRUE(home.exists("VEXOGRAM.RDO"));
    const fs::path cover = home.root / "cover";
    writeFile(cover, startingWall());
    const fs::path wall = home.door / "VEXOGRAM.DAT";
    ASSERT_EQ(mount(cover.c_str(), wall.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    kill(first.pid, SIGCONT);
    const int ended = waitDoor(first.pid);
    umount2(wall.c_str(), MNT_DETACH);
    const std::string errors = readFile(first.run / "errors");
    EXPECT_EQ(ended, 0) << errors;
    EXPECT_EQ(errors.find("Unable to"), std::string::npos) << errors;
    EXPECT_TRUE(home.exists("VEXOGRAM.RDO")) << "the record stays for the next node";

    useShippedDoor(home);
    const Node next = startDoor(home, 2, "Ythe next post\rN");
    ASSERT_EQ(waitDoor(next.pid), 0) << readFile(next.run / "errors");
    DataCheck check;
    expectWholeData(home, {"the post that goes on", "the next post"}, check);
    expectAgreement(home, check, "after the next post");
    EXPECT_EQ(check.logCounts["First"], 1);
    EXPECT_FALSE(home.exists("VEXOGRAM.RDO"));
}

// A sysop's clean-up script removes VEXOGRAM.LCK again and again while eight
// nodes post forty lines each: a node that finds its lock file gone (or a
// new one at its name) takes the lock again, before and right before its
// commit, so no two nodes are ever inside an update at once and all 320
// posts are counted.
TEST(LockFile, RemovedAgainAndAgainWhileNodesPostLosesNothing) {
    constexpr int kNodes = 8;
    constexpr int kPosts = 40;
    DoorHome home;
    home.write("VEXOGRAM.DAT", startingWall());
    std::set<std::string> posted;
    std::vector<Node> doors;
    for (int node = 1; node <= kNodes; ++node) {
        home.dropFile(node, "COM0:", "Writer " + std::to_string(node));
        std::string keys;
        for (int post = 1; post <= kPosts; ++post) {
            const std::string line = "node " + std::to_string(node) + " post " + std::to_string(post);
            posted.insert(line);
            keys += "Y" + line + "\r";
        }
        doors.push_back(startDoor(home, node, keys + "N"));
    }
    std::atomic<bool> running{true};
    std::atomic<int> removals{0};
    std::thread cleaner([&] {
        while (running) {
            if (unlink((home.door / "VEXOGRAM.LCK").c_str()) == 0) ++removals;
            std::this_thread::sleep_for(2ms);
        }
    });
    for (const Node& door : doors)
        EXPECT_EQ(waitDoor(door.pid, 120s), 0) << readFile(door.run / "errors");
    running = false;
    cleaner.join();

    DataCheck check;
    expectWholeData(home, posted, check);
    expectAgreement(home, check, "at the end");
    int counted = 0;
    for (const auto& [writer, count] : check.statCounts) counted += count;
    EXPECT_EQ(counted, kNodes * kPosts);
    EXPECT_EQ(crlfLines(home.read("VEXOGRAM.LOG")).size(), static_cast<size_t>(kNodes * kPosts));
    EXPECT_GT(removals, 10) << "the lock file was hardly ever removed";
    std::printf("[   INFO   ] %d of %d posts counted, the lock file removed %d times meanwhile\n", counted,
                kNodes * kPosts, removals.load());
}

// A node killed while it holds the data lock: the door built with fault
// points stops itself at the start of its commit, inside the lock, and is
// killed there. The next node then takes the lock and posts at once; the
// killed node's post never happened.
TEST(KillNine, ALockHeldByAKilledNodeNeverBlocksTheNext) {
    DoorHome home;
    home.dropFile(1, "COM0:", "Killed Holder");
    home.dropFile(2, "COM0:", "Next Node");
    home.write("VEXOGRAM.DAT", startingWall());
    useFaultsDoor(home);
    const Node holder = startDoor(home, 1, "Ynever posted\rN",
                                  {"VEXOGRAPH_FAULT_STEP=1", "VEXOGRAPH_FAULT_SIGNAL=" + std::to_string(SIGSTOP)});
    ASSERT_TRUE(waitStopped(holder.pid)) << "node 1 never reached its commit";
    ASSERT_EQ(lockHolder(home.door / "VEXOGRAM.LCK"), holder.pid) << "node 1 does not hold the lock";
    kill(holder.pid, SIGKILL);
    EXPECT_EQ(waitDoor(holder.pid), 128 + SIGKILL);
    EXPECT_EQ(lockHolder(home.door / "VEXOGRAM.LCK"), 0) << "the lock outlived its holder";

    useShippedDoor(home);
    const Node next = startDoor(home, 2, "Yafter the kill\rN");
    EXPECT_EQ(waitDoor(next.pid), 0) << readFile(next.run / "errors");
    EXPECT_EQ(home.read("VEXOGRAM.LOG"), "Next Node: after the kill\r\n");
    EXPECT_EQ(home.read("VEXOGRAM.STS"), "! Next Node\r\n");
    for (const char* name : kScratchFiles) EXPECT_FALSE(home.exists(name)) << name << " left behind";
}

// ------------------------------------------------------------ signals

// Where in its run the door is when the signal comes.
enum class Stage { Title, Prompt, Editor, WaitingForTheLock, Posting };

struct SignalCase {
    Stage stage;
    const char* what;
};

const SignalCase kSignalCases[] = {
    {Stage::Title, "at the title"},
    {Stage::Prompt, "at the prompt"},
    {Stage::Editor, "in the editor"},
    {Stage::WaitingForTheLock, "waiting for another node's lock"},
    {Stage::Posting, "in the middle of a post"},
};

// Holds VEXOGRAM.LCK as another node posting would.
class HeldLock {
public:
    explicit HeldLock(const fs::path& path) : descriptor_(open(path.c_str(), O_RDWR | O_CREAT, 0666)) {
        struct flock whole{};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        fcntl(descriptor_, F_SETLK, &whole);
    }
    ~HeldLock() { close(descriptor_); }

private:
    int descriptor_;
};

// SIGTERM and SIGHUP at each stage: the door ends with 128 + the signal,
// the terminal is as it was found, and no scratch or cut file remains. A
// post under way when the signal comes is finished first.
TEST(Signals, EveryStageEndsCleanly) {
    for (const int number : {SIGTERM, SIGHUP}) {
        for (const SignalCase& c : kSignalCases) {
            SCOPED_TRACE(testing::Message() << strsignal(number) << " " << c.what);
            DoorHome home;
            home.dropFile(1, "COM0:", "Signalled");
            home.write("VEXOGRAM.DAT", startingWall());
            home.write("VEXOGRAM.LOG", "Somebody: old line 17\r\n");
            // In the middle of a post: the door built with fault points
            // stops itself there, with the lock held and the post prepared.
            std::vector<std::string> environment;
            if (c.stage == Stage::Posting) {
                useFaultsDoor(home);
                environment = {"VEXOGRAPH_FAULT_STEP=1", "VEXOGRAPH_FAULT_SIGNAL=" + std::to_string(SIGSTOP)};
            }
            LocalDoor door(home, {"1"}, environment);
            const std::string line = "cut short";
            bool posted = false;   // the post must have landed whole

            switch (c.stage) {
                case Stage::Title:
                    break;
                case Stage::Prompt:
                    ASSERT_TRUE(door.waitForText(19, 22, "[WANNA ADD TO THE WaLL]"));
                    std::this_thread::sleep_for(50ms);
                    break;
                case Stage::Editor:
                    ASSERT_TRUE(door.waitForText(19, 22, "[WANNA ADD TO THE WaLL]"));
                    door.type("Y");
                    ASSERT_TRUE(door.waitForText(8, 22, "\xfe[\xfa\xfa"));
                    door.type("half a li");
                    ASSERT_TRUE(door.waitForText(10, 22, "half a li"));
                    break;
                case Stage::WaitingForTheLock:
                case Stage::Posting: {
                    ASSERT_TRUE(door.waitForText(19, 22, "[WANNA ADD TO THE WaLL]"));
                    door.type("Y" + line);
                    ASSERT_TRUE(door.waitForText(10, 22, line));
                    if (c.stage == Stage::WaitingForTheLock) {
                        HeldLock lock(home.door / "VEXOGRAM.LCK");
                        door.type("\r");
                        std::this_thread::sleep_for(100ms);
                        door.signal(number);
                        EXPECT_EQ(door.waitExit(), 128 + number);
                        break;
                    }
                    door.type("\r");
                    ASSERT_TRUE(waitStopped(door.pid())) << "the post never reached its commit";
                    door.signal(number);
                    door.signal(SIGCONT);
                    posted = true;
                    break;
                }
            }
            if (c.stage != Stage::WaitingForTheLock) {
                door.signal(number);
                EXPECT_EQ(door.waitExit(), 128 + number);
            }

            const termios before = door.settingsBefore();
            const termios now = door.settingsNow();
            EXPECT_EQ(now.c_lflag, before.c_lflag) << "the terminal is left raw";
            EXPECT_EQ(now.c_iflag, before.c_iflag);
            EXPECT_EQ(now.c_oflag, before.c_oflag);
            for (const char* name : kScratchFiles) EXPECT_FALSE(home.exists(name)) << name << " left behind";
            bool whole = false;
            const std::vector<std::string> wall = crlfLines(home.read("VEXOGRAM.DAT"), &whole);
            EXPECT_TRUE(whole);
            ASSERT_EQ(wall.size(), 17u);
            const std::string log = home.read("VEXOGRAM.LOG");
            if (posted) {
                EXPECT_EQ(wall.back(), line);
                EXPECT_EQ(log, "Somebody: old line 17\r\nSignalled: " + line + "\r\n");
                EXPECT_EQ(home.read("VEXOGRAM.STS"), "! Signalled\r\n");
            } else {
                EXPECT_EQ(home.read("VEXOGRAM.DAT"), startingWall());
                EXPECT_EQ(log, "Somebody: old line 17\r\n");
                EXPECT_FALSE(home.exists("VEXOGRAM.STS"));
            }
        }
    }
}

// A remote caller whose line is a terminal (a BBS that runs the door on
// stdio under a pty, or a serial device): SIGTERM and SIGHUP at the title,
// the prompt and in the editor end the door with 128 + the signal and give
// the line back as it was found -- line mode, echo, HUPCL and all.
TEST(Signals, RemoteTerminalLineIsGivenBackAtEveryStage) {
    for (const LineKind kind : {LineKind::PtyStdio, LineKind::PtyDevice}) {
        for (const int number : {SIGTERM, SIGHUP}) {
            for (const Stage stage : {Stage::Title, Stage::Prompt, Stage::Editor}) {
                SCOPED_TRACE(testing::Message() << (kind == LineKind::PtyStdio ? "pty on stdio, " : "pty device, ")
                                                << strsignal(number) << ", stage " << static_cast<int>(stage));
                DoorHome home;
                home.dropFile(1, "COM1:", "Remote Signalled");
                home.write("VEXOGRAM.DAT", startingWall());
                RemoteOptions options;
                options.line = kind;
                RemoteDoor door(home, {"1"}, options);
                if (stage != Stage::Title) {
                    ASSERT_TRUE(door.waitForText(19, 22, "[WANNA ADD TO THE WaLL]"));
                }
                if (stage == Stage::Editor) {
                    door.type("Yhalf a li");
                    ASSERT_TRUE(door.waitForText(10, 22, "half a li"));
                }
                kill(door.pid(), number);
                EXPECT_EQ(door.waitExit(), 128 + number);
                const termios before = door.settingsBefore();
                const termios now = door.settingsNow();
                EXPECT_EQ(now.c_lflag, before.c_lflag) << "the line is left raw";
                EXPECT_EQ(now.c_iflag, before.c_iflag);
                EXPECT_EQ(now.c_oflag, before.c_oflag);
                EXPECT_EQ(now.c_cflag, before.c_cflag) << "HUPCL or the character size is not given back";
                for (const char* name : kScratchFiles) EXPECT_FALSE(home.exists(name)) << name << " left behind";
                EXPECT_EQ(home.read("VEXOGRAM.DAT"), startingWall());
                EXPECT_FALSE(home.exists("VEXOGRAM.LOG"));
            }
        }
    }
}

}  // namespace
