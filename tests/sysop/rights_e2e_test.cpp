// Who may do what in a door directory, tried as a local attacker would try
// it on a machine where the BBS runs: another member of the BBS's group in
// the shared layout (chmod -R g+rwX), the BBS's own user against root, an
// outsider who can open a lock file an older door left open, and a sysop's
// clean-up script that keeps making the lock file anew. Real Unix users,
// made with useradd for each test (names no other test uses) and removed
// after it, run the built door and the built tool.
//
// A slow or failing disk is the door built with fault points (a dynamically
// linked program) under the disk_faults library (LD_PRELOAD).
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sysop/writers.h"
#include "tests/e2e/support/data_files.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kTool = VEXOGRAPH_SYSOP;
const std::string kDoor = VEXOGRAPH_BINARY;
const std::string kFaultDoor = VEXOGRAPH_FAULTS_BINARY;
const std::string kDiskFaults = VEXOGRAPH_DISK_FAULTS;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

#define NEEDS_ROOT()                                                                                       \
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the test makes Unix users (useradd) and runs the door " \
                                        "and the tool as each of them"

std::string crlfLines(const std::vector<std::string>& lines) {
    std::string bytes;
    for (const std::string& line : lines) bytes += line + "\r\n";
    return bytes;
}

std::vector<std::string> linesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    return lines;
}

// ------------------------------------------------------------- real users

// A Unix user the test makes, with the groups he is in.
struct User {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;   // supplementary, looked up before any fork
};

User root() { return User{"root", 0, 0, {0}}; }

// Users and groups made for one test, removed with it. Their names end in
// this process's id, so that two runs at once (the plain and the sanitizer
// build's tests, say) never share a user.
class Users {
public:
    ~Users() {
        for (auto it = users_.rbegin(); it != users_.rend(); ++it) quiet("userdel " + *it);
        for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) quiet("groupdel " + *it);
    }

    gid_t group(const std::string& name) {
        const std::string made = name + suffix();
        if (std::system(("groupadd " + made).c_str()) != 0) return static_cast<gid_t>(-1);
        groups_.push_back(made);
        const struct group* entry = getgrnam(made.c_str());
        return entry != nullptr ? entry->gr_gid : static_cast<gid_t>(-1);
    }

    // A user with a group of his own name, also in `also` (a group made by group()).
    User user(const std::string& name, const std::string& also = "") {
        const std::string login = name + suffix();
        const std::string command = "useradd -M -U -d /nonexistent -s /usr/sbin/nologin " +
                                    (also.empty() ? "" : "-G " + also + suffix() + " ") + login;
        User made;
        if (std::system(command.c_str()) != 0) return made;
        users_.push_back(login);
        const struct passwd* entry = getpwnam(login.c_str());
        if (entry == nullptr) return made;
        made.name = login;
        made.uid = entry->pw_uid;
        made.gid = entry->pw_gid;
        int count = 64;
        made.groups.resize(static_cast<size_t>(count));
        if (getgrouplist(login.c_str(), made.gid, made.groups.data(), &count) < 0) count = 0;
        made.groups.resize(static_cast<size_t>(count));
        return made;
    }

private:
    static std::string suffix() { return "-" + std::to_string(getpid()); }
    static void quiet(const std::string& command) { (void)std::system((command + " >/dev/null 2>&1").c_str()); }
    std::vector<std::string> users_, groups_;
};

// ------------------------------------------------------------ processes

struct Result {
    int code = -1;
    std::string out, err;
    long peakKb = 0;   // the program's peak resident memory
};

// A program run as `user` with its standard input given in full and its
// output caught in files (or its standard output counted and dropped).
class Child {
public:
    Child(const User& user, const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
          const std::string& input, const fs::path& outputs, bool countOutput = false)
        : out_(outputs.string() + ".out"), err_(outputs.string() + ".err") {
        std::vector<std::string> settings = {"PATH=/usr/bin:/bin", "LANG=C", "LC_ALL=C"};
        // The disk_faults library comes before the sanitizers' run-time.
        if (kSanitized) settings.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        for (const std::string& setting : environment) settings.push_back(setting);
        std::vector<char*> argv, envp;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : settings) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        int keys[2];
        int counted[2] = {-1, -1};
        if (pipe(keys) != 0 || (countOutput && pipe(counted) != 0)) std::abort();
        const int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(keys[0], 0);
            dup2(countOutput ? counted[1] : out, 1);
            dup2(err, 2);
            // Only the test holds the keys' end: the program sees the end of its input.
            close(keys[0]);
            close(keys[1]);
            if (countOutput) {
                close(counted[0]);
                close(counted[1]);
            }
            if (user.uid != 0) {
                if (setgroups(user.groups.size(), user.groups.data()) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
                    setresuid(user.uid, user.uid, user.uid) != 0)
                    _exit(126);
            }
            if (!kSanitized && countOutput) {
                // An old reader that holds the whole file fails soon instead
                // of taking the machine's memory.
                struct rlimit space = {1ul << 30, 1ul << 30};
                setrlimit(RLIMIT_AS, &space);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(keys[0]);
        close(out);
        close(err);
        if (countOutput) {
            close(counted[1]);
            counted_ = counted[0];
        }
        // A program that refuses at once may be gone before its keys are
        // written: the write then finds no reader, which its exit code and
        // messages tell, so it must not end the test with SIGPIPE.
        struct sigaction ignore {}, before {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &before);
        if (!input.empty() && write(keys[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()) &&
            errno != EPIPE)
            std::abort();
        sigaction(SIGPIPE, &before, nullptr);
        close(keys[1]);
    }
    ~Child() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (counted_ >= 0) close(counted_);
    }

    // The exit code (128 + n for a signal), or -1 when it did not end in `limit` (it is killed).
    int wait(std::chrono::seconds limit = 60s) {
        if (counted_ >= 0) {
            static char bytes[1 << 16];
            for (ssize_t n; (n = read(counted_, bytes, sizeof bytes)) > 0;) {
                for (ssize_t i = 0; i < n; ++i) lines_ += bytes[i] == '\n';
                if (head_.size() < 4096) head_.append(bytes, static_cast<size_t>(std::min<ssize_t>(n, 4096)));
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (auto pause = 1ms; std::chrono::steady_clock::now() < deadline; pause = std::min(pause * 2, 50ms)) {
            int status = 0;
            struct rusage usage {};
            if (wait4(pid_, &status, WNOHANG, &usage) == pid_) {
                ended_ = true;
                peakKb_ = usage.ru_maxrss;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(pause);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        ended_ = true;
        return -1;
    }
    Result result(std::chrono::seconds limit = 60s) {
        Result r;
        r.code = wait(limit);
        r.out = DataFiles::readFile(out_);
        r.err = DataFiles::readFile(err_);
        r.peakKb = peakKb_;
        return r;
    }
    long countedLines() const { return lines_; }
    const std::string& countedHead() const { return head_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int counted_ = -1;
    long lines_ = 0;
    std::string head_;
    long peakKb_ = 0;
    std::string out_, err_;
};

// A piece of the test's own code run as `user` in a process of its own
// until it returns or is killed (a swapper, a lock's holder).
class Actor {
public:
    template <typename Body>
    Actor(const User& user, Body body) {
        int ready[2];
        if (pipe(ready) != 0) std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            if (setgroups(user.groups.size(), user.groups.data()) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
                setresuid(user.uid, user.uid, user.uid) != 0)
                _exit(126);
            body(ready[1]);
            _exit(0);
        }
        close(ready[1]);
        ready_ = ready[0];
    }
    ~Actor() { stop(); }
    // Waits for the body to say it is ready (one byte written to its descriptor).
    bool ready() {
        char byte;
        return read(ready_, &byte, 1) == 1;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(ready_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int ready_ = -1;
};

// ------------------------------------------------------------- the place

// A BBS on this machine: a place for its files (root's, 0755 so that every
// test user can reach what is his), its home with the drop files, and a
// door directory.
class Bbs {
public:
    Bbs() {
        root = makeTempDir("rights");
        if (root.empty()) std::abort();
        chmod(root.c_str(), 0755);
        home = root / "bbs";
        fs::create_directories(home);
        door = root / "door";
        fs::create_directories(door);
        chmod(home.c_str(), 0755);
        chmod(door.c_str(), 0755);
    }
    ~Bbs() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The door program in `directory` (the door directory unless told), as
    // `owner` has it; the fault-point door where a test slows or fails its disk.
    void installDoor(const User& owner, bool faultPoints = false, fs::path directory = {}) const {
        if (directory.empty()) directory = door;
        const fs::path program = directory / "vexograph";
        fs::copy_file(faultPoints ? kFaultDoor : kDoor, program, fs::copy_options::overwrite_existing);
        chown(program.c_str(), owner.uid, owner.gid);
        chmod(program.c_str(), 0755);
    }

    // The door directory as a board shares it: the BBS user's, his group
    // may write it, and what is made in it takes the group (set-group-ID).
    bool shareDoorDirectory(const User& owner, gid_t group) const {
        return chown(door.c_str(), owner.uid, group) == 0 && chmod(door.c_str(), 02775) == 0;
    }

    // NODE<node>/DOOR.SYS for a local caller of that name.
    void dropFile(int node, const std::string& name) const {
        const fs::path directory = home / ("NODE" + std::to_string(node));
        fs::create_directories(directory);
        chmod(directory.c_str(), 0755);
        DataFiles::writeFile(directory / "DOOR.SYS", crlfLines({"COM0:", "0", "0", "0", "0", "0", "0", "0", "0", name, "0"}));
        chmod((directory / "DOOR.SYS").c_str(), 0644);
    }

    // A data file of the door directory, written as `owner` has it.
    void put(const std::string& name, const std::string& bytes, const User& owner, mode_t mode = 0664) const {
        DataFiles::writeFile(door / name, bytes);
        chown((door / name).c_str(), owner.uid, owner.gid);
        chmod((door / name).c_str(), mode);
    }
    std::string get(const std::string& name) const { return DataFiles::readFile(door / name); }

    // One post by the caller of `node` through the door run as `user`.
    Result post(const User& user, int node, const std::string& line, const std::vector<std::string>& environment = {},
                const fs::path& program = {}) const {
        std::vector<std::string> settings = {"TALVENOR=" + home.string()};
        settings.insert(settings.end(), environment.begin(), environment.end());
        const fs::path run = program.empty() ? door / "vexograph" : program;
        Child child(user, {run.string(), std::to_string(node)}, settings, "Y" + line + "\rN",
                    root / ("node" + std::to_string(node)));
        return child.result();
    }

    // The tool run as `user` on the door directory (or `directory`).
    Result tool(const User& user, std::vector<std::string> arguments, const fs::path& directory = {},
                const std::vector<std::string>& environment = {}) const {
        arguments.insert(arguments.begin(), {kTool, "-d", (directory.empty() ? door : directory).string()});
        Child child(user, arguments, environment, "", root / "tool");
        return child.result();
    }

    fs::path root, home, door;
};

std::vector<std::string> numberedWall(const std::string& what) {
    std::vector<std::string> wall;
    for (int i = 1; i <= 17; ++i) wall.push_back(what + " " + std::to_string(i));
    return wall;
}

// The wall after `posted` went onto `wall`.
std::vector<std::string> pushed(std::vector<std::string> wall, const std::string& posted) {
    wall.erase(wall.begin());
    wall.push_back(posted);
    return wall;
}

// Each writer's count in the statistics.
std::map<std::string, int> countsOf(const fs::path& door) {
    std::map<std::string, int> counts;
    for (const Sysop::Writer& writer : Sysop::readWriters(door.string()).writers) counts[writer.name] = writer.count;
    return counts;
}

// A redo record as a node writes it, its check sum right (FNV-1a 64 over
// everything before its last line).
std::string redoRecord(const std::vector<std::pair<std::string, std::string>>& replaces, const std::string& log,
                       size_t sizeBefore, const std::string& entry) {
    std::string body = "VEXoGRAPH redo record\n";
    for (const auto& [scratch, target] : replaces) body += "replace " + scratch + " " + target + "\n";
    if (!log.empty())
        body += "append " + log + " " + std::to_string(sizeBefore) + " " + std::to_string(entry.size()) + "\n" + entry + "\n";
    uint64_t sum = 0xcbf29ce484222325ull;
    for (const char byte : body) {
        sum ^= static_cast<uint8_t>(byte);
        sum *= 0x100000001b3ull;
    }
    char end[32];
    std::snprintf(end, sizeof end, "end %016llx\n", static_cast<unsigned long long>(sum));
    return body + end;
}

// ----------------------------------------- links at the data files' names

// In the shared layout a member of the BBS's group may make any name in the
// door directory. A link he makes at a data file's name is never written
// through: the next post is refused with a report that names the link, and
// the file it points to (here the door user's ~/.bashrc) stays as it was.
// A link the directory's owner made to a file of his in a directory only he
// may write is his way of keeping the wall elsewhere, and is followed.
TEST(GroupMember, LinkAtADataFileNameIsFollowedOnlyAsTheOwnerWants) {
    NEEDS_ROOT();
    Users users;
    const gid_t shared = users.group("vx23l-board");
    const User bbs = users.user("vx23l-bbs", "vx23l-board");
    const User mate = users.user("vx23l-mate", "vx23l-board");
    ASSERT_FALSE(bbs.name.empty() || mate.name.empty());
    Bbs board;
    board.installDoor(bbs);
    ASSERT_TRUE(board.shareDoorDirectory(bbs, shared));
    board.dropFile(1, "Caller");
    // The door user's home, his own, and two more places a link may lead to.
    const fs::path homeDir = board.root / "home";
    const fs::path ownPlace = board.root / "own";      // only bbs may write here
    const fs::path groupPlace = board.root / "group";  // the group may write here too
    const fs::path matePlace = board.root / "mate";    // mate's own
    for (const auto& [place, owner, group, mode] :
         {std::tuple{homeDir, bbs.uid, bbs.gid, 0755}, std::tuple{ownPlace, bbs.uid, bbs.gid, 0755},
          std::tuple{groupPlace, bbs.uid, shared, 02775}, std::tuple{matePlace, mate.uid, mate.gid, 0755}}) {
        fs::create_directories(place);
        ASSERT_EQ(chown(place.c_str(), owner, group), 0);
        ASSERT_EQ(chmod(place.c_str(), static_cast<mode_t>(mode)), 0);
    }
    const std::string shell = "echo the door user's own shell start-up\n";

    struct Case {
        const char* what;
        const char* name;    // the data file's name the link is at
        const User* maker;   // who made the link
        fs::path target;     // where it points
        const User* owner;   // whose file that is
        bool followed;
    };
    const Case cases[] = {
        {"a group member's link to the door user's ~/.bashrc", "VEXOGRAM.DAT", &mate, homeDir / ".bashrc", &bbs, false},
        {"a group member's link at the statistics", "VEXOGRAM.STS", &mate, homeDir / ".bashrc", &bbs, false},
        {"the owner's link to a file of his in a directory the group may write", "VEXOGRAM.DAT", &bbs,
         groupPlace / "wall", &bbs, false},
        {"the owner's link to another user's file", "VEXOGRAM.DAT", &bbs, matePlace / "wall", &mate, false},
        {"the owner's link to a file of his in a directory only he may write", "VEXOGRAM.DAT", &bbs,
         ownPlace / "wall", &bbs, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"VEXOGRAM.DAT", "VEXOGRAM.LOG", "VEXOGRAM.STS", "VEXOGRAM.RDO", "VEXOGRAM.DA$", "VEXOGRAM.TMP"})
            fs::remove(board.door / name);
        const std::string before = c.name == std::string("VEXOGRAM.DAT") ? crlfLines(numberedWall("wall line")) : shell;
        DataFiles::writeFile(c.target, before);
        ASSERT_EQ(chown(c.target.c_str(), c.owner->uid, c.owner->gid), 0);
        chmod(c.target.c_str(), 0644);
        if (c.name != std::string("VEXOGRAM.DAT")) board.put("VEXOGRAM.DAT", crlfLines(numberedWall("wall line")), bbs);
        fs::create_symlink(c.target, board.door / c.name);
        ASSERT_EQ(lchown((board.door / c.name).c_str(), c.maker->uid, c.maker->gid), 0);

        const Result posted = board.post(bbs, 1, "a caller's post");
        if (c.followed) {
            EXPECT_EQ(posted.code, 0) << posted.err;
            EXPECT_EQ(linesOf(DataFiles::readFile(c.target)), pushed(numberedWall("wall line"), "a caller's post"));
        } else {
            EXPECT_NE(posted.code, 0) << "the post went through the link";
            EXPECT_NE(posted.err.find(c.name), std::string::npos) << "the report does not name the link: " << posted.err;
            EXPECT_EQ(DataFiles::readFile(c.target), before) << "the file the link points to was written";
            EXPECT_TRUE(fs::is_symlink(board.door / c.name));
        }
        // The tool, run as root, keeps the same rule where it writes (the wall).
        if (!c.followed && c.name == std::string("VEXOGRAM.DAT")) {
            const Result replaced = board.tool(root(), {"replace", "17", "--with", "the sysop's line"});
            EXPECT_NE(replaced.code, 0);
            EXPECT_EQ(DataFiles::readFile(c.target), before) << "the tool wrote through the link";
        }
    }
}

// ------------------------------------------------------ planted records

// What a planted redo record may do: finish a post, nothing more. Each of
// these asks for more (a file of the planter's renamed over the wall, the
// log put in the wall's place, the log cut back into the post before, a
// scratch name that is another file's second name, a scratch copy of
// somebody else's); each is set aside, reported by `check`, and the next
// post goes on the files as they were. A record a node really left is
// finished as ever.
TEST(GroupMember, PlantedRedoRecordCanOnlyFinishAPost) {
    NEEDS_ROOT();
    Users users;
    const gid_t shared = users.group("vx23r-board");
    const User bbs = users.user("vx23r-bbs", "vx23r-board");
    const User mate = users.user("vx23r-mate", "vx23r-board");
    ASSERT_FALSE(bbs.name.empty() || mate.name.empty());
    Bbs board;
    board.installDoor(bbs);
    ASSERT_TRUE(board.shareDoorDirectory(bbs, shared));
    board.dropFile(1, "Caller");
    const fs::path outside = board.root / "outside";   // a file of the door user's elsewhere
    const std::string oldLog = "Ann: one\r\nBob: the post before\r\n";
    const std::vector<std::string> wall = numberedWall("wall line");
    const std::string evilWall = crlfLines(numberedWall("the planter's line"));

    struct Case {
        const char* what;
        bool setAside;
        // Plants the record (and what it names); gives the wall it should leave
        // before the next post.
        std::function<void()> plant;
        std::vector<std::string> wallBefore;
        std::string logBefore;
    };
    const std::string cutEntry = "Cut: a post cut short\r\n";
    const Case cases[] = {
        {"a file of the planter's named as the wall's scratch copy", true,
         [&] {
             board.put("EVIL", evilWall, mate);
             board.put("VEXOGRAM.RDO", redoRecord({{"EVIL", "VEXOGRAM.DAT"}}, "", 0, ""), mate);
         },
         wall, oldLog},
        {"the log in the wall's place", true,
         [&] { board.put("VEXOGRAM.RDO", redoRecord({{"VEXOGRAM.LOG", "VEXOGRAM.DAT"}}, "", 0, ""), mate); }, wall,
         oldLog},
        {"a log size that cuts into the post before", true,
         [&] {
             board.put("VEXOGRAM.RDO", redoRecord({}, "VEXOGRAM.LOG", oldLog.size() - 8, "Mal: a planted line\r\n"), mate);
         },
         wall, oldLog},
        {"a log size past the log's end", true,
         [&] {
             board.put("VEXOGRAM.RDO", redoRecord({}, "VEXOGRAM.LOG", oldLog.size() + 100, "Mal: a planted line\r\n"),
                       mate);
         },
         wall, oldLog},
        {"a scratch name that is a second name of a file outside", true,
         [&] {
             DataFiles::writeFile(outside, evilWall);
             chown(outside.c_str(), bbs.uid, bbs.gid);
             chmod(outside.c_str(), 0600);
             fs::create_hard_link(outside, board.door / "VEXOGRAM.DA$");
             board.put("VEXOGRAM.RDO", redoRecord({{"VEXOGRAM.DA$", "VEXOGRAM.DAT"}}, "", 0, ""), mate);
         },
         wall, oldLog},
        {"a scratch copy the planter made", true,
         [&] {
             board.put("VEXOGRAM.DA$", evilWall, mate);
             board.put("VEXOGRAM.RDO", redoRecord({{"VEXOGRAM.DA$", "VEXOGRAM.DAT"}}, "", 0, ""), mate);
         },
         wall, oldLog},
        {"a post a node left cut short", false,
         [&] {
             board.put("VEXOGRAM.DA$", crlfLines(pushed(wall, "a post cut short")), bbs);
             board.put("VEXOGRAM.RDO",
                       redoRecord({{"VEXOGRAM.DA$", "VEXOGRAM.DAT"}}, "VEXOGRAM.LOG", oldLog.size(), cutEntry), bbs, 0660);
         },
         pushed(wall, "a post cut short"), oldLog + cutEntry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"VEXOGRAM.RDO", "VEXOGRAM.RDX", "VEXOGRAM.DA$", "VEXOGRAM.TMP", "EVIL", "VEXOGRAM.STS"})
            fs::remove(board.door / name);
        fs::remove(outside);
        board.put("VEXOGRAM.DAT", crlfLines(wall), bbs);
        board.put("VEXOGRAM.LOG", oldLog, bbs);
        c.plant();

        // root's check finds the record first (and, as root, acts as the
        // directory's owner); then a caller posts.
        const Result checked = board.tool(root(), {"check"});
        if (c.setAside) {
            EXPECT_EQ(checked.code, 3) << checked.out << checked.err;
            EXPECT_NE((checked.out + checked.err).find("VEXOGRAM.RDX"), std::string::npos)
                << "check does not report the record set aside: " << checked.out << checked.err;
            EXPECT_TRUE(fs::exists(board.door / "VEXOGRAM.RDX"));
        } else {
            EXPECT_FALSE(fs::exists(board.door / "VEXOGRAM.RDX"));
        }
        EXPECT_FALSE(fs::exists(board.door / "VEXOGRAM.RDO")) << checked.out << checked.err;
        EXPECT_EQ(linesOf(board.get("VEXOGRAM.DAT")), c.wallBefore);
        EXPECT_EQ(board.get("VEXOGRAM.LOG"), c.logBefore);

        const Result posted = board.post(bbs, 1, "the next post");
        EXPECT_EQ(posted.code, 0) << posted.err;
        EXPECT_EQ(linesOf(board.get("VEXOGRAM.DAT")), pushed(c.wallBefore, "the next post"));
        EXPECT_EQ(board.get("VEXOGRAM.LOG"), c.logBefore + "Caller: the next post\r\n");
        if (fs::exists(outside)) {
            struct stat status;
            ASSERT_EQ(stat(outside.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0600u) << "the file outside took the wall's mode";
            EXPECT_EQ(DataFiles::readFile(outside), evilWall);
        }
    }
    // The planted record also goes aside when the post finds it before any check.
    fs::remove(board.door / "VEXOGRAM.RDX");
    board.put("EVIL", evilWall, mate);
    board.put("VEXOGRAM.RDO", redoRecord({{"EVIL", "VEXOGRAM.DAT"}}, "", 0, ""), mate);
    const std::vector<std::string> before = linesOf(board.get("VEXOGRAM.DAT"));
    const Result posted = board.post(bbs, 1, "one more post");
    EXPECT_EQ(posted.code, 0) << posted.err;
    EXPECT_EQ(linesOf(board.get("VEXOGRAM.DAT")), pushed(before, "one more post"));
    EXPECT_TRUE(fs::exists(board.door / "VEXOGRAM.RDX"));
    EXPECT_EQ(DataFiles::readFile(board.door / "EVIL"), evilWall);
}

// ----------------------------------------------------- a swapped parent

// The door directory is root's (0755, so the tool trusts it as root) in a
// directory of the BBS user's, who swaps it with one of his own again and
// again (renameat2 RENAME_EXCHANGE); his has the wall linked to a file only
// root may write. Root's `replace 17` never writes that file: a path the
// BBS user may change is no way to root's door directory.
TEST(SwappedParent, ToolAsRootNeverFollowsAParentSwappedUnderIt) {
    NEEDS_ROOT();
    Users users;
    const User bbs = users.user("vx23s-bbs");
    ASSERT_FALSE(bbs.name.empty());
    Bbs board;
    const fs::path parent = board.root / "doors";
    const fs::path door = parent / "wall";
    const fs::path his = parent / "his";
    fs::create_directories(door);
    fs::create_directories(his);
    ASSERT_EQ(chown(parent.c_str(), bbs.uid, bbs.gid), 0);
    ASSERT_EQ(chmod(door.c_str(), 0755), 0);
    ASSERT_EQ(chown(his.c_str(), bbs.uid, bbs.gid), 0);
    board.installDoor(root(), false, door);
    board.installDoor(bbs, false, his);
    DataFiles::writeFile(door / "VEXOGRAM.DAT", crlfLines(numberedWall("root's wall line")));
    const fs::path secret = board.root / "secret";
    DataFiles::writeFile(secret, "root's own file\n");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    fs::create_symlink(secret, his / "VEXOGRAM.DAT");
    ASSERT_EQ(lchown((his / "VEXOGRAM.DAT").c_str(), bbs.uid, bbs.gid), 0);

    const std::string a = door.string();
    const std::string b = his.string();
    Actor swapper(bbs, [&](int ready) {
        if (write(ready, "!", 1) != 1) _exit(1);
        for (;;) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    ASSERT_TRUE(swapper.ready());
    int parentNamed = 0;   // refusals that name the parent another user may change
    std::string report;
    for (int run = 0; run < 1000 && DataFiles::readFile(secret) == "root's own file\n"; ++run) {
        const Result replaced = board.tool(root(), {"replace", "17", "--with", "through the swap"}, door);
        if (replaced.code != 0) {
            report = replaced.err;
            if (replaced.err.find(parent.string() + ", above the door directory") != std::string::npos) ++parentNamed;
        }
    }
    swapper.stop();
    struct stat status;
    ASSERT_EQ(stat(secret.c_str(), &status), 0);
    EXPECT_EQ(DataFiles::readFile(secret), "root's own file\n") << "root's file was written through the swapped directory";
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // The layout itself is refused while root's directory is at the name: its
    // parent is the BBS user's. (With his own there, the tool acts as he.)
    EXPECT_GT(parentNamed, 0) << report;
}

// The door keeps to the directory it started in: stopped in the middle of a
// post (its scratch copies written), its directory's parent renamed away and
// a new directory put where the door directory was, it finishes the post in
// the directory it opened -- nothing lands in the new one.
TEST(SwappedParent, DoorKeepsToTheDirectoryItStartedIn) {
    NEEDS_ROOT();
    Users users;
    const User bbs = users.user("vx23p-bbs");
    ASSERT_FALSE(bbs.name.empty());
    Bbs board;
    const fs::path parent = board.root / "doors";
    const fs::path door = parent / "wall";
    fs::create_directories(door);
    ASSERT_EQ(chown(parent.c_str(), bbs.uid, bbs.gid), 0);
    ASSERT_EQ(chown(door.c_str(), bbs.uid, bbs.gid), 0);
    board.installDoor(bbs, true, door);
    board.dropFile(1, "Caller");
    DataFiles::writeFile(door / "VEXOGRAM.DAT", crlfLines(numberedWall("wall line")));
    chown((door / "VEXOGRAM.DAT").c_str(), bbs.uid, bbs.gid);

    Child node(bbs, {(door / "vexograph").string(), "1"},
               {"TALVENOR=" + board.home.string(), "VEXOGRAPH_FAULT_STEP=1", "VEXOGRAPH_FAULT_SIGNAL=19"},
               "Ythe post across the move\rN", board.root / "node");
    const auto stopped = [&] {
        const std::string stat = DataFiles::readFile("/proc/" + std::to_string(node.pid()) + "/stat");
        const size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
    };
    for (int i = 0; i < 500 && !stopped(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(stopped()) << "the door never reached its commit";
    const fs::path moved = board.root / "doors.moved";
    fs::rename(parent, moved);
    fs::create_directories(door);
    ASSERT_EQ(chown(parent.c_str(), bbs.uid, bbs.gid), 0);
    ASSERT_EQ(chown(door.c_str(), bbs.uid, bbs.gid), 0);
    kill(node.pid(), SIGCONT);
    const Result posted = node.result();
    EXPECT_EQ(posted.code, 0) << posted.err;
    EXPECT_EQ(DataFiles::readFile(moved / "wall" / "VEXOGRAM.LOG"), "Caller: the post across the move\r\n");
    EXPECT_EQ(linesOf(DataFiles::readFile(moved / "wall" / "VEXOGRAM.DAT")), pushed(numberedWall("wall line"), "the post across the move"));
    EXPECT_TRUE(fs::is_empty(door)) << "the post went into the directory put in the door directory's place";
}

// ------------------------------------------------------ a replaced lock

// While four nodes post (25 posts each, every fsync 30 ms: a slow disk), a
// group member's clean-up script puts a new file in place of the lock file
// every 50-150 ms, by one name, the other or both. Whatever it does, no two
// nodes commit at once: every post told done is in the log once, counted,
// and was on the wall in its turn (the wall holds the log's last 17), and
// every post told failed is in none of them.
class ReplacedLock : public testing::TestWithParam<int> {};

TEST_P(ReplacedLock, TwoNodesNeverCommitAtOnce) {
    NEEDS_ROOT();
    const int which = GetParam();   // 1: VEXOGRAM.LCK, 2: .VEXOGRAM.LCK, 3: both
    const std::string tag = "vx23k" + std::to_string(which);
    Users users;
    const gid_t shared = users.group(tag + "-board");
    const User bbs = users.user(tag + "-bbs", tag + "-board");
    const User mate = users.user(tag + "-mate", tag + "-board");
    ASSERT_FALSE(bbs.name.empty() || mate.name.empty());
    Bbs board;
    board.installDoor(bbs, true);
    ASSERT_TRUE(board.shareDoorDirectory(bbs, shared));
    const fs::path faults = board.root / "disk_faults.so";
    fs::copy_file(kDiskFaults, faults);
    chmod(faults.c_str(), 0755);
    constexpr int kNodes = 4;
    constexpr int kPosts = 25;
    for (int node = 1; node <= kNodes; ++node) board.dropFile(node, "Node " + std::to_string(node));

    const std::string door = board.door.string();
    Actor cleaner(mate, [&](int ready) {
        std::mt19937 random(static_cast<unsigned>(getpid()));
        umask(0);
        if (write(ready, "!", 1) != 1) _exit(1);
        for (int round = 0;; ++round) {
            for (const char* name : {"VEXOGRAM.LCK", ".VEXOGRAM.LCK"}) {
                if ((which == 1 && name[0] == '.') || (which == 2 && name[0] != '.')) continue;
                const std::string fresh = door + "/lock.new" + std::to_string(round);
                const int made = open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0660);
                if (made >= 0) close(made);
                rename(fresh.c_str(), (door + "/" + name).c_str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 101));
        }
    });
    ASSERT_TRUE(cleaner.ready());

    std::vector<std::vector<int>> codes(kNodes);   // each node's posts, told done (0) or failed
    std::vector<std::string> reports(kNodes);
    std::vector<std::thread> nodes;
    for (int n = 0; n < kNodes; ++n) {
        nodes.emplace_back([&, n] {
            for (int post = 0; post < kPosts; ++post) {
                const Result posted = board.post(
                    bbs, n + 1, "post " + std::to_string(post) + " of node " + std::to_string(n + 1),
                    {"LD_PRELOAD=" + faults.string(), "VEXOGRAPH_SLOW_SYNC_MS=30"});
                codes[n].push_back(posted.code);
                if (posted.code != 0) reports[n] += posted.err;
            }
        });
    }
    for (std::thread& node : nodes) node.join();
    cleaner.stop();

    const std::vector<std::string> log = linesOf(board.get("VEXOGRAM.LOG"));
    std::map<std::string, int> inLog;
    for (const std::string& line : log) ++inLog[line];
    std::map<std::string, int> counted = countsOf(board.door);
    int failed = 0;
    for (int n = 0; n < kNodes; ++n) {
        const std::string writer = "Node " + std::to_string(n + 1);
        int done = 0;
        for (int post = 0; post < kPosts; ++post) {
            const std::string entry = writer + ": post " + std::to_string(post) + " of node " + std::to_string(n + 1);
            const int logged = inLog.count(entry) != 0 ? inLog[entry] : 0;
            if (codes[n][post] == 0) {
                ++done;
                EXPECT_EQ(logged, 1) << entry << " was told done";
            } else {
                ++failed;
                EXPECT_EQ(logged, 0) << entry << " was told it failed";
            }
        }
        EXPECT_EQ(counted[writer], done) << writer << "'s count; failures: " << reports[n];
    }
    EXPECT_EQ(log.size(), inLog.size()) << "a post is in the log twice";
    std::vector<std::string> lastTexts;
    for (size_t i = log.size() > 17 ? log.size() - 17 : 0; i < log.size(); ++i)
        lastTexts.push_back(log[i].substr(log[i].find(": ") + 2));
    EXPECT_EQ(linesOf(board.get("VEXOGRAM.DAT")), lastTexts) << "the wall is not the log's last 17 posts";
    EXPECT_EQ(failed, 0) << "posts were told they failed: " << reports[0] << reports[1] << reports[2] << reports[3];
}

INSTANTIATE_TEST_SUITE_P(ByName, ReplacedLock, testing::Values(1, 2, 3), [](const testing::TestParamInfo<int>& named) {
    return std::string(named.param == 1 ? "LockFile" : named.param == 2 ? "SecondName" : "BothNames");
});

// ------------------------------------------------------ two faults at once

// A post whose step fails and whose undo fails too (the log's write finds
// the disk full and the record cannot be removed; the log's fsync fails and
// it cannot be cut back) cannot be taken back: the record and its scratch
// copies stay, the caller is told his post is made, and the next node
// finishes the whole post -- wall, log and count -- before its own.
TEST(DoubleFault, UndoThatCannotFinishLeavesTheWholePostToTheNextNode) {
    NEEDS_ROOT();
    Users users;
    const User bbs = users.user("vx23d-bbs");
    ASSERT_FALSE(bbs.name.empty());
    const char* faults[] = {"pwrite@VEXOGRAM.LOG=ENOSPC,unlink@VEXOGRAM.RDO=EIO",
                            "fsync@VEXOGRAM.LOG=EIO,ftruncate@VEXOGRAM.LOG=EIO"};
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        Bbs board;
        board.installDoor(bbs, true);
        ASSERT_EQ(chown(board.door.c_str(), bbs.uid, bbs.gid), 0);
        const fs::path library = board.root / "disk_faults.so";
        fs::copy_file(kDiskFaults, library);
        chmod(library.c_str(), 0755);
        board.dropFile(1, "First");
        board.dropFile(2, "Second");
        const std::vector<std::string> wall = numberedWall("wall line");
        board.put("VEXOGRAM.DAT", crlfLines(wall), bbs);
        board.put("VEXOGRAM.LOG", "Old: an old post\r\n", bbs);

        const Result first = board.post(bbs, 1, "the first post",
                                        {"LD_PRELOAD=" + library.string(), std::string("VEXOGRAPH_FAILING_CALLS=") + fault});
        // The post cannot be taken back, so it is made: the caller is told
        // so, and the record waits for the next node.
        EXPECT_EQ(first.code, 0) << first.err;
        EXPECT_TRUE(fs::exists(board.door / "VEXOGRAM.RDO")) << "no fault came";
        const Result second = board.post(bbs, 2, "the second post");
        ASSERT_EQ(second.code, 0) << second.err;
        // A post told it was made is whole (wall, log, count).
        const std::string log = board.get("VEXOGRAM.LOG");
        const bool made = log.find("First: the first post") != std::string::npos;
        EXPECT_TRUE(made) << "the record was not kept for the next node";
        EXPECT_EQ(log, "Old: an old post\r\n" + std::string(made ? "First: the first post\r\n" : "") +
                           "Second: the second post\r\n");
        std::vector<std::string> expected = wall;
        if (made) expected = pushed(expected, "the first post");
        EXPECT_EQ(linesOf(board.get("VEXOGRAM.DAT")), pushed(expected, "the second post"));
        std::map<std::string, int> counted = countsOf(board.door);
        EXPECT_EQ(counted["First"], made ? 1 : 0);
        EXPECT_EQ(counted["Second"], 1);
        EXPECT_FALSE(fs::exists(board.door / "VEXOGRAM.RDO"));
    }
}

// ------------------------------------------------------ the door as root

// Started as root (a listener run as root, a sysop trying it out) in the BBS
// user's door directory, the door becomes that user for good before it
// opens anything: whatever it makes is his, and his next run works. In
// root's own directory that others may write, or below a directory another
// user may change, it refuses and says why.
TEST(DoorAsRoot, BecomesTheDirectorysOwnerOrRefuses) {
    NEEDS_ROOT();
    Users users;
    const gid_t shared = users.group("vx23o-board");
    const User bbs = users.user("vx23o-bbs", "vx23o-board");
    ASSERT_FALSE(bbs.name.empty());
    {
        Bbs board;
        board.installDoor(bbs);
        ASSERT_EQ(chown(board.door.c_str(), bbs.uid, bbs.gid), 0);
        board.dropFile(1, "Root Caller");
        board.dropFile(2, "Bbs Caller");
        const Result asRoot = board.post(root(), 1, "posted by a door started as root");
        EXPECT_EQ(asRoot.code, 0) << asRoot.err;
        for (const auto& entry : fs::directory_iterator(board.door)) {
            struct stat status;
            ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, bbs.uid) << entry.path() << " is root's";
        }
        const Result asBbs = board.post(bbs, 2, "posted by the BBS user");
        EXPECT_EQ(asBbs.code, 0) << asBbs.err;
        EXPECT_EQ(board.get("VEXOGRAM.LOG"),
                  "Root Caller: posted by a door started as root\r\nBbs Caller: posted by the BBS user\r\n");
    }
    struct Case {
        const char* what;
        gid_t group;
        mode_t mode;
        bool parentTheUsers;   // the directory above it is the BBS user's
    };
    const Case refused[] = {{"root's, everybody may write", 0, 0777, false},
                            {"root's, a BBS group may write", shared, 0775, false},
                            {"root's, in a directory of the BBS user's", 0, 0755, true}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        Bbs board;
        board.installDoor(root());
        ASSERT_EQ(chown(board.door.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(board.door.c_str(), c.mode), 0);
        if (c.parentTheUsers) ASSERT_EQ(chown(board.root.c_str(), bbs.uid, bbs.gid), 0);
        board.dropFile(1, "Root Caller");
        const Result asRoot = board.post(root(), 1, "posted as root");
        EXPECT_EQ(asRoot.code, 1);
        EXPECT_NE(asRoot.err.find("will not run there as root"), std::string::npos) << asRoot.err;
        EXPECT_FALSE(fs::exists(board.door / "VEXOGRAM.LCK"));
        EXPECT_FALSE(fs::exists(board.door / "VEXOGRAM.DAT"));
    }
}

// telnetd runs its login program as root: the stand-in that writes the
// node's DOOR.SYS and starts the door writes as the door directory's owner,
// so the BBS user's later runs can use them.
TEST(DoorAsRoot, TelnetdStandInWritesTheNodesFilesAsTheOwner) {
    NEEDS_ROOT();
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs python3";
    Users users;
    const User bbs = users.user("vx23t-bbs");
    ASSERT_FALSE(bbs.name.empty());
    Bbs board;
    board.installDoor(bbs);
    ASSERT_EQ(chown(board.door.c_str(), bbs.uid, bbs.gid), 0);
    ASSERT_EQ(chown(board.home.c_str(), bbs.uid, bbs.gid), 0);
    Child script(root(),
                 {"/usr/bin/python3", std::string(VEXOGRAPH_SOURCE_DIR) + "/sysop/examples/telnetd-door.py", "--door",
                  (board.door / "vexograph").string(), "--home", board.home.string()},
                 {}, "N", board.root / "telnetd");
    // The caller's stream ends after his key: the door ends as for a hang-up.
    const Result ran = script.result();
    EXPECT_NE(ran.err.find("Lost Carrier"), std::string::npos) << ran.code << ": " << ran.err;
    for (const fs::path& made : {board.home / "NODE1", board.home / "NODE1" / "DOOR.SYS", board.home / "NODE1" / "node.lck"}) {
        struct stat status;
        ASSERT_EQ(lstat(made.c_str(), &status), 0) << made;
        EXPECT_EQ(status.st_uid, bbs.uid) << made << " is root's";
    }
    for (const auto& entry : fs::directory_iterator(board.door)) {
        struct stat status;
        ASSERT_EQ(lstat(entry.path().c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, bbs.uid) << entry.path() << " is root's";
    }
}

// ------------------------------------------------------ an outsider's lock

// An older door left the lock file open to everybody (0666). An outsider,
// no member of the BBS's group, opens it and holds a write lock on it: the
// next post still goes through (no "Share violation" after ten seconds),
// and the lock file is one the outsider cannot open any more.
TEST(OutsiderLock, WriteLockOnALockFileOthersMayOpenHoldsNoPostHostage) {
    NEEDS_ROOT();
    Users users;
    const User bbs = users.user("vx23w-bbs");
    const User outsider = users.user("vx23w-out");
    ASSERT_FALSE(bbs.name.empty() || outsider.name.empty());
    Bbs board;
    board.installDoor(bbs);
    ASSERT_EQ(chown(board.door.c_str(), bbs.uid, bbs.gid), 0);
    board.dropFile(1, "Caller");
    board.put("VEXOGRAM.LCK", "", bbs, 0666);
    ASSERT_EQ(link((board.door / "VEXOGRAM.LCK").c_str(), (board.door / ".VEXOGRAM.LCK").c_str()), 0);
    const std::string lockPath = (board.door / "VEXOGRAM.LCK").string();
    Actor holder(outsider, [&](int ready) {
        const int held = open(lockPath.c_str(), O_RDWR);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (held < 0 || fcntl(held, F_SETLK, &whole) != 0) _exit(1);
        if (write(ready, "!", 1) != 1) _exit(1);
        for (;;) pause();
    });
    ASSERT_TRUE(holder.ready());
    const Result posted = board.post(bbs, 1, "past the outsider");
    EXPECT_EQ(posted.code, 0) << posted.err;
    EXPECT_EQ(board.get("VEXOGRAM.LOG"), "Caller: past the outsider\r\n");
    struct stat status;
    ASSERT_EQ(stat(lockPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0007, 0u) << "the lock file is still open to others";
}

// ------------------------------------------------------ the tool's memory

// The control lists are read and edited in bounded memory, whatever they
// hold: 100 MB of empty lines is listed line by line, and a name is added
// to it, each in a few MiB.
TEST(ToolMemory, ListsOfAnySizeAreReadAndEditedInAFewMiB) {
    NEEDS_ROOT();
    Users users;
    const User bbs = users.user("vx23m-bbs");
    ASSERT_FALSE(bbs.name.empty());
    Bbs board;
    board.installDoor(bbs);
    ASSERT_EQ(chown(board.door.c_str(), bbs.uid, bbs.gid), 0);
    constexpr size_t kBytes = 100u << 20;
    {
        std::ofstream notop(board.door / "NOTOP.CTL", std::ios::binary);
        std::string chunk;
        for (int i = 0; i < (1 << 19); ++i) chunk += "\r\n";
        for (size_t written = 0; written < kBytes; written += chunk.size()) notop << chunk;
    }
    chown((board.door / "NOTOP.CTL").c_str(), bbs.uid, bbs.gid);
    const long mostKb = kSanitized ? 64 * 1024 : 16 * 1024;

    Child listing(root(), {kTool, "-d", board.door.string(), "notop", "list"}, {}, "", board.root / "list", true);
    const Result listed = listing.result(120s);
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listing.countedLines(), static_cast<long>(kBytes / 2));
    EXPECT_EQ(listing.countedHead().substr(0, 1), "\n");
    EXPECT_LE(listed.peakKb, mostKb) << "notop list held the file";
    std::printf("[   INFO   ] notop list on 100 MB of empty lines: peak %ld KiB\n", listed.peakKb);

    Child adding(root(), {kTool, "-d", board.door.string(), "notop", "add", "Late Name"}, {}, "", board.root / "add", true);
    const Result added = adding.result(120s);
    EXPECT_EQ(added.code, 0) << added.err;
    EXPECT_LE(added.peakKb, mostKb) << "notop add held the file";
    std::printf("[   INFO   ] notop add on it: peak %ld KiB\n", added.peakKb);
    EXPECT_EQ(fs::file_size(board.door / "NOTOP.CTL"), kBytes + std::string("Late Name\r\n").size());
    std::ifstream back(board.door / "NOTOP.CTL", std::ios::binary);
    back.seekg(-static_cast<std::streamoff>(std::string("\r\nLate Name\r\n").size()), std::ios::end);
    std::string tail(std::string("\r\nLate Name\r\n").size(), '\0');
    back.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    EXPECT_EQ(tail, "\r\nLate Name\r\n");
}

}  // namespace
