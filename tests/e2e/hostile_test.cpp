// The built door among hostile files and paths: a pipe or a link to a device
// where a data file should be, links planted at scratch names or at the log
// and the lock, the wall and the statistics kept as links on purpose, a
// sysop's chmod, a door directory whose path leaves no room for the data
// files' names, and a file system that gives no locks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "data_files.h"
#include "local_door.h"
#include "script_door.h"

namespace fs = std::filesystem;
using DataFiles::crlfLines;
using DataFiles::readFile;
using namespace std::chrono_literals;

namespace {

std::string startingWall() {
    std::string wall;
    for (int k = 1; k <= 17; ++k) wall += "old line " + std::to_string(k) + "\r\n";
    return wall;
}

// A home whose one node's caller is "Hostile" with a wall, a log and counts.
void furnish(DoorHome& home) {
    home.dropFile(1, "COM0:", "Hostile");
    home.write("VEXOGRAM.DAT", startingWall());
    home.write("VEXOGRAM.LOG", "Somebody: old line 17\r\n");
    home.write("VEXOGRAM.STS", "! Somebody\r\n");
}

const char kPost[] = "Ya hostile post\rN";

enum class Planted { Fifo, LinkToZero, LinkToOutside };

void plant(const DoorHome& home, const std::string& name, Planted what) {
    const fs::path at = home.door / name;
    fs::remove(at);
    switch (what) {
        case Planted::Fifo: ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); break;
        case Planted::LinkToZero: fs::create_symlink("/dev/zero", at); break;
        case Planted::LinkToOutside: fs::create_symlink(home.root / "precious", at); break;
    }
}

// A pipe or a link to /dev/zero in place of a data file: the door neither
// hangs on it (with the lock held, every other node would then fail) nor
// spins on it; it ends within moments with a report that names the file.
// An access list that is no file is simply not there, as for any missing
// list, and the post lands.
TEST(HostileFiles, NoFileButAPipeOrADeviceEndsTheDoorNamingIt) {
    struct Case {
        const char* name;
        bool refused;   // false: the door goes on as without the file
    };
    const Case cases[] = {
        {"VEXOGRAM.DAT", true}, {"VEXOGRAM.LOG", true}, {"VEXOGRAM.STS", true},
        {"VEXOGRAM.LCK", true}, {"VEXOGRAM.RDO", true}, {"NOTOP.CTL", false},
    };
    std::chrono::milliseconds slowest{0};
    for (const Case& c : cases) {
        for (const Planted what : {Planted::Fifo, Planted::LinkToZero}) {
            SCOPED_TRACE(testing::Message() << c.name << (what == Planted::Fifo ? " as a FIFO" : " as a link to /dev/zero"));
            DoorHome home;
            furnish(home);
            plant(home, c.name, what);
            const auto started = std::chrono::steady_clock::now();
            const ScriptDoor door = startScriptDoor(home, 1, kPost);
            const int code = waitScriptDoor(door.pid, 10s);
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            slowest = std::max(slowest, took);
            const std::string errors = readFile(door.run / "errors");
            if (c.refused) {
                EXPECT_EQ(code, 1) << "the door hung or went on: " << errors;
                EXPECT_NE(errors.find(std::string(c.name) + " is not a plain file"), std::string::npos) << errors;
                EXPECT_LT(took, 3s);
                EXPECT_EQ(lockHolderOf(home.door / "VEXOGRAM.LCK"), 0);
            } else {
                EXPECT_EQ(code, 0) << errors;
                EXPECT_NE(home.read("VEXOGRAM.LOG").find("Hostile: a hostile post"), std::string::npos);
            }
        }
    }
    std::printf("[   INFO   ] the slowest refusal took %lld ms\n", static_cast<long long>(slowest.count()));
}

// Someone who may write the door directory plants links where the door
// writes, pointing at a file he wants overwritten. At a scratch name the
// link is removed and a new scratch file made: the post lands, the file the
// link named is untouched. At the log, the lock file or the redo record,
// no link is ever followed: the door refuses, naming it, and touches nothing.
TEST(HostileFiles, PlantedLinksAreNeverWrittenThrough) {
    struct Case {
        const char* name;
        bool refused;
    };
    const Case cases[] = {
        {"VEXOGRAM.DA$", false}, {"VEXOGRAM.TMP", false}, {"VEXOGRAM.LC$", false},
        {"VEXOGRAM.LOG", true},  {"VEXOGRAM.LCK", true},  {"VEXOGRAM.RDO", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoorHome home;
        furnish(home);
        DataFiles::writeFile(home.root / "precious", "not the door's\n");
        plant(home, c.name, Planted::LinkToOutside);
        const ScriptDoor door = startScriptDoor(home, 1, kPost);
        const int code = waitScriptDoor(door.pid, 10s);
        const std::string errors = readFile(door.run / "errors");
        EXPECT_EQ(readFile(home.root / "precious"), "not the door's\n");
        if (c.refused) {
            EXPECT_EQ(code, 1) << errors;
            EXPECT_NE(errors.find(c.name), std::string::npos) << errors;
            EXPECT_EQ(home.read("VEXOGRAM.DAT"), startingWall());
        } else {
            EXPECT_EQ(code, 0) << errors;
            EXPECT_EQ(crlfLines(home.read("VEXOGRAM.DAT")).back(), "a hostile post");
        }
    }
}

// A sysop shares one wall and one set of counts between two door
// directories with links, and keeps the files private with chmod 600: a
// post replaces the files the links point to, the links stay links, and
// every file keeps its mode.
TEST(HostileFiles, WallAndCountsKeptAsLinksAndModesStay) {
    DoorHome home;
    home.dropFile(1, "COM0:", "Sharer");
    const fs::path shared = home.root / "shared";
    DataFiles::writeFile(shared / "wall", startingWall());
    DataFiles::writeFile(shared / "counts", "! Somebody\r\n");
    fs::create_symlink("../shared/wall", home.door / "VEXOGRAM.DAT");
    fs::create_symlink(shared / "counts", home.door / "VEXOGRAM.STS");
    home.write("VEXOGRAM.LOG", "");
    chmod((shared / "wall").c_str(), 0600);
    chmod((shared / "counts").c_str(), 0640);
    chmod((home.door / "VEXOGRAM.LOG").c_str(), 0600);

    const ScriptDoor door = startScriptDoor(home, 1, "Yshared line\rN");
    ASSERT_EQ(waitScriptDoor(door.pid, 10s), 0) << readFile(door.run / "errors");
    EXPECT_TRUE(fs::is_symlink(home.door / "VEXOGRAM.DAT"));
    EXPECT_TRUE(fs::is_symlink(home.door / "VEXOGRAM.STS"));
    EXPECT_EQ(crlfLines(readFile(shared / "wall")).back(), "shared line");
    EXPECT_EQ(readFile(shared / "counts"), "! Somebody\r\n! Sharer\r\n");
    const auto mode = [](const fs::path& path) {
        struct stat status{};
        lstat(path.c_str(), &status);
        return status.st_mode & 07777;
    };
    EXPECT_EQ(mode(shared / "wall"), 0600u);
    EXPECT_EQ(mode(shared / "counts"), 0640u);
    EXPECT_EQ(mode(home.door / "VEXOGRAM.LOG"), 0600u);
}

// A door directory deeper than the door's 255-byte paths hold with the
// longest data file name after it: refused with a report that names the
// path and the limit, and no data file is written anywhere (cut, the names
// of the wall, the log and the counts would run into one another). One
// byte shorter, the door runs.
TEST(PathFit, DoorDirectoryTooLongForItsFilesIsRefused) {
    const size_t kLongestThatFits = 255 - 13 - 1;   // the directory, its '/', then .VEXOGRAM.LCK
    for (const size_t length : {kLongestThatFits, kLongestThatFits + 1, size_t{250}}) {
        SCOPED_TRACE(testing::Message() << "a door directory of " << length << " bytes");
        DoorHome home;
        home.dropFile(1, "COM0:", "Deep");
        fs::path deep = home.root;
        while (deep.string().size() < length) {
            const size_t room = length - deep.string().size() - 1;   // less the '/'
            deep /= std::string(std::min<size_t>(room, 60), 'd');
        }
        ASSERT_EQ(deep.string().size(), length);
        fs::create_directories(deep);
        fs::copy_file(home.program, deep / "vexograph");
        const ScriptDoor door = startScriptDoor(home, 1, "Ydeep line\rN", {}, {}, deep / "vexograph");
        const int code = waitScriptDoor(door.pid, 10s);
        const std::string errors = readFile(door.run / "errors");
        int dataFiles = 0;
        for (const auto& entry : fs::recursive_directory_iterator(deep.parent_path()))
            if (entry.path().filename().string().find("VEXOGRAM") != std::string::npos) ++dataFiles;
        if (length == kLongestThatFits) {
            EXPECT_EQ(code, 0) << errors;
            EXPECT_EQ(crlfLines(readFile(deep / "VEXOGRAM.DAT")).back(), "deep line");
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_NE(errors.find("Path too long"), std::string::npos) << errors;
            EXPECT_NE(errors.find("255 bytes"), std::string::npos) << errors;
            EXPECT_NE(errors.find(home.root.string()), std::string::npos) << "the report names the path: " << errors;
            EXPECT_EQ(dataFiles, 0) << "a data file was written";
        }
    }
}

// The kernel refuses every record lock with ENOLCK, as NFS does without its
// lock service: a seccomp filter makes fcntl's F_SETLK and F_SETLKW fail so.
bool refuseLocks() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLK, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETLKW, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOLCK),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST(Locks, NoLockServiceIsReportedByItsName) {
    DoorHome home;
    furnish(home);
    const ScriptDoor door = startScriptDoor(home, 1, kPost, {}, [] {
        if (!refuseLocks()) _exit(99);
    });
    const int code = waitScriptDoor(door.pid, 10s);
    if (code == 99) GTEST_SKIP() << "no seccomp filter can be set here";
    const std::string errors = readFile(door.run / "errors");
    EXPECT_EQ(code, 1) << errors;
    EXPECT_NE(errors.find("ENOLCK"), std::string::npos) << errors;
    EXPECT_NE(errors.find("lock service"), std::string::npos) << errors;
    EXPECT_NE(errors.find((home.door / "VEXOGRAM.LCK").string()), std::string::npos) << errors;
    EXPECT_EQ(home.read("VEXOGRAM.DAT"), startingWall());
}

// The log at the process's file-size limit (RLIMIT_FSIZE): the post's entry
// does not fit. The door is not ended by SIGXFSZ with its terminal raw; it
// reports a full disk, and the log keeps its old size -- no torn entry for
// the next post to be glued onto -- and nothing else of the post is changed.
TEST(Limits, FileSizeLimitReadsAsAFullDisk) {
    DoorHome home;
    furnish(home);
    const std::string oldLog = std::string(4998, 'x') + "\r\n";
    home.write("VEXOGRAM.LOG", oldLog);
    const ScriptDoor door = startScriptDoor(home, 1, kPost, {}, [&oldLog] {
        signal(SIGXFSZ, SIG_DFL);   // as a BBS would start it: the door must see to it itself
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = oldLog.size() + 8;
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    const int code = waitScriptDoor(door.pid, 10s);
    const std::string errors = readFile(door.run / "errors");
    EXPECT_EQ(code, 1) << "ended by signal " << code - 128 << ": " << errors;
    EXPECT_NE(errors.find("Unable to write " + (home.door / "VEXOGRAM.LOG").string()), std::string::npos) << errors;
    EXPECT_NE(errors.find("disk full"), std::string::npos) << errors;
    EXPECT_EQ(home.read("VEXOGRAM.LOG"), oldLog);
    EXPECT_EQ(home.read("VEXOGRAM.DAT"), startingWall());
    EXPECT_EQ(home.read("VEXOGRAM.STS"), "! Somebody\r\n");
    for (const char* name : {"VEXOGRAM.RDO", "VEXOGRAM.DA$", "VEXOGRAM.TMP"}) EXPECT_FALSE(home.exists(name)) << name;
}

}  // namespace
