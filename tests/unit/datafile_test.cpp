// The data-file layer the door and the sysop's tool share: opens that take
// regular files only and never wait, scratch copies that never write through
// what has their name, replaces that keep the old file's mode and a link's
// place, the line rule, the data lock against removal and outsiders, and
// updates that a kill at any step leaves to be finished whole.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "datafiles/datafiles.h"
#include "tests/unit/support.h"

namespace fs = std::filesystem;
using namespace DataFile;

namespace {

class DataFiles : public TempDirTest {
protected:
    DataFiles() : TempDirTest("datafile") {}

    static std::string contentsOf(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    mode_t modeOf(const std::string& name) const {
        struct stat status{};
        lstat(at(name).c_str(), &status);
        return status.st_mode & 07777;
    }
};


// ------------------------------------------------------------------- opens

enum class Kind { Regular, Fifo, LinkToDevice, LinkToRegular, Directory, Missing };

// Each kind of thing at a data file's name, opened each way: a pipe or a
// device is refused at once (never waited on, never read), a link only
// where one may be followed, and the file a refused link points to is
// untouched.
TEST_F(DataFiles, OpensTakeRegularFilesOnlyAndNeverWait) {
    struct Case {
        const char* what;
        Kind kind;
        int read, create, append, createNew;
    };
    const Case cases[] = {
        {"a regular file", Kind::Regular, 0, 0, 0, EEXIST},
        {"a FIFO", Kind::Fifo, kNotAFile, kNotAFile, kNotAFile, EEXIST},
        {"a link to /dev/zero", Kind::LinkToDevice, kNotAFile, kNotAFile, kNotAFile, EEXIST},
        {"a link to a regular file", Kind::LinkToRegular, 0, 0, kNotAFile, EEXIST},
        {"a directory", Kind::Directory, EISDIR, EISDIR, EISDIR, EEXIST},
        {"nothing", Kind::Missing, ENOENT, 0, ENOENT, 0},
    };
    for (const Case& c : cases) {
        for (const Access access : {Access::Read, Access::Create, Access::Append, Access::CreateNew}) {
            SCOPED_TRACE(testing::Message() << c.what << ", access " << static_cast<int>(access));
            fs::remove_all(dir / "F");
            writeFile("elsewhere", "kept\r\n");
            switch (c.kind) {
                case Kind::Regular: writeFile("F", "kept\r\n"); break;
                case Kind::Fifo: ASSERT_EQ(mkfifo(at("F").c_str(), 0644), 0); break;
                case Kind::LinkToDevice: fs::create_symlink("/dev/zero", dir / "F"); break;
                case Kind::LinkToRegular: fs::create_symlink(dir / "elsewhere", dir / "F"); break;
                case Kind::Directory: fs::create_directory(dir / "F"); break;
                case Kind::Missing: break;
            }
            const int expected = access == Access::Read     ? c.read
                                 : access == Access::Create ? c.create
                                 : access == Access::Append ? c.append
                                                            : c.createNew;
            int descriptor = -1;
            EXPECT_EQ(openFile(at("F").c_str(), access, descriptor), expected);
            if (expected == 0) {
                EXPECT_GE(descriptor, 0);
                close(descriptor);
            }
            if (c.kind == Kind::LinkToRegular && access != Access::Create) {
                EXPECT_EQ(readFile("elsewhere"), "kept\r\n");
            }
        }
    }
}

TEST_F(DataFiles, ScratchNeverWritesThroughWhatHasItsName) {
    writeFile("target", "precious");
    const auto planted = [this](int kind) {
        fs::remove_all(dir / "VEXOGRAM.DA$");
        if (kind == 0) fs::create_symlink(dir / "target", dir / "VEXOGRAM.DA$");
        if (kind == 1) {
            ASSERT_EQ(mkfifo(at("VEXOGRAM.DA$").c_str(), 0644), 0);
        }
        if (kind == 2) writeFile("VEXOGRAM.DA$", "left by a killed node");
    };
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        planted(kind);
        int descriptor = -1;
        ASSERT_EQ(createScratch(at("VEXOGRAM.DA$").c_str(), descriptor), 0);
        ASSERT_EQ(writeAll(descriptor, "new", 3), 0);
        close(descriptor);
        EXPECT_FALSE(fs::is_symlink(dir / "VEXOGRAM.DA$"));
        EXPECT_EQ(readFile("VEXOGRAM.DA$"), "new");
        EXPECT_EQ(readFile("target"), "precious");
    }
}

// ------------------------------------------------------------------ replace

TEST_F(DataFiles, ReplaceKeepsTheModeAndALinksPlace) {
    writeFile("VEXOGRAM.STS", "old");
    chmod(at("VEXOGRAM.STS").c_str(), 0600);
    writeFile("VEXOGRAM.TMP", "new");
    chmod(at("VEXOGRAM.TMP").c_str(), 0644);
    ASSERT_EQ(replaceFile(at("VEXOGRAM.TMP").c_str(), at("VEXOGRAM.STS").c_str()), 0);
    EXPECT_EQ(readFile("VEXOGRAM.STS"), "new");
    EXPECT_EQ(modeOf("VEXOGRAM.STS"), 0600u) << "a sysop's chmod 600 is undone";

    // One wall shared by two door directories: the link stays, its target changes.
    fs::create_directory(dir / "shared");
    writeFile("shared/wall", "old wall");
    fs::create_symlink("shared/wall", dir / "VEXOGRAM.DAT");
    writeFile("VEXOGRAM.DA$", "new wall");
    ASSERT_EQ(replaceFile(at("VEXOGRAM.DA$").c_str(), at("VEXOGRAM.DAT").c_str()), 0);
    EXPECT_TRUE(fs::is_symlink(dir / "VEXOGRAM.DAT"));
    EXPECT_EQ(readFile("shared/wall"), "new wall");

    // Something that is no file at the target's place stays as it is.
    fs::remove(dir / "VEXOGRAM.DAT");
    ASSERT_EQ(mkfifo(at("VEXOGRAM.DAT").c_str(), 0644), 0);
    writeFile("VEXOGRAM.DA$", "newer wall");
    EXPECT_EQ(replaceFile(at("VEXOGRAM.DA$").c_str(), at("VEXOGRAM.DAT").c_str()), kNotAFile);
    EXPECT_TRUE(fs::is_fifo(dir / "VEXOGRAM.DAT"));
}

// ------------------------------------------------------------------- lines

// The byte-at-a-time rule the word-at-a-time scan must equal.
LineEnd referenceLineEnd(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (bytes[i] == '\r' || bytes[i] == '\n' || bytes[i] == 26) return LineEnd{i, bytes[i]};
    return LineEnd{count, 0};
}

TEST(LineRule, LineEndsAreFoundWhereTheByteRuleFindsThem) {
    // Mostly printable, with the controls a name may hold and every byte that ends something.
    const uint8_t alphabet[] = {'a', ' ', 0x7F, 0x80, 0xFF, 0x1B, 9, 0, 25, 27, '\r', '\n', 26};
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> bytes(random() % 40);
        for (uint8_t& byte : bytes)
            byte = random() % 4 == 0 ? alphabet[random() % sizeof alphabet] : alphabet[random() % 5];
        const LineEnd want = referenceLineEnd(bytes.data(), bytes.size());
        const LineEnd got = findLineEnd(bytes.data(), bytes.size());
        ASSERT_EQ(got.length, want.length) << "round " << round;
        ASSERT_EQ(got.byte, want.byte) << "round " << round;
    }
}

// Whatever the size of the read-ahead, even one byte (a CR at the end of
// one buffer, its LF at the start of the next), the lines are the rule's.
TEST_F(DataFiles, ReaderCutsLinesAndCrossesBufferEdges) {
    const std::string inputs[] = {
        "",          "one",          "one\r\ntwo\r\n", "a\rb\nc\r\n\r\n", "\r\n\n\r",        "x\x1ayz\r\n",
        "\x1a",      "long line here", "cr at end\r",  "tab\tin\x01it\n", "ab\r\n\x1a\r\nc", "a\r\r\nb",
    };
    for (const std::string& input : inputs) {
        for (const uint32_t room : {1u, 2u, 3u, 5u, 4096u}) {
            SCOPED_TRACE(testing::Message() << "'" << input << "' through " << room << " bytes");
            writeFile("FILE", input);
            int descriptor = -1;
            ASSERT_EQ(openFile(at("FILE").c_str(), Access::Read, descriptor), 0);
            std::vector<uint8_t> buffer(room);
            LineReader reader;
            reader.descriptor = descriptor;
            reader.buffer = buffer.data();
            reader.capacity = room;
            std::vector<std::string> lines;
            uint8_t line[6];
            size_t length = 0;
            size_t fullLength = 0;
            while (!atEndOfFile(reader)) {
                ASSERT_TRUE(readLine(reader, line, sizeof line, length, fullLength));
                lines.emplace_back(reinterpret_cast<const char*>(line), length);
                EXPECT_EQ(length, std::min<size_t>(fullLength, sizeof line));
            }
            EXPECT_FALSE(readLine(reader, line, sizeof line, length, fullLength));
            close(descriptor);
            EXPECT_EQ(lines, referenceLines(input, sizeof line));
            EXPECT_EQ(reader.cutShortBy26, input.find('\x1a') != std::string::npos);
        }
    }
}

// ------------------------------------------------------------------ the lock

TEST_F(DataFiles, NewLockFileOpensToTheDoorsUserAndGroupOnly) {
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
        fs::remove(dir / "VEXOGRAM.LCK");
        const mode_t old = umask(mask);
        Lock lock;
        EXPECT_EQ(takeLock(lock, at("VEXOGRAM.LCK").c_str(), 100, nullptr), 0);
        umask(old);
        EXPECT_EQ(modeOf("VEXOGRAM.LCK"), 0660u) << "umask " << mask;
        releaseLock(lock);
    }
}

// Somebody who may only read a lock file left open to all (as an older door
// made it) takes a read lock on it, which would hold up every post. The
// lock file is replaced by one only the door's user and group can open,
// and the lock is had at once.
TEST_F(DataFiles, AnOutsidersReadLockHoldsNothingUp) {
    writeFile("VEXOGRAM.LCK", "");
    chmod(at("VEXOGRAM.LCK").c_str(), 0644);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    const pid_t outsider = fork();
    if (outsider == 0) {
        alarm(10);
        const int descriptor = open(at("VEXOGRAM.LCK").c_str(), O_RDONLY);
        struct flock whole{};
        whole.l_type = F_RDLCK;
        whole.l_whence = SEEK_SET;
        if (fcntl(descriptor, F_SETLK, &whole) == 0) (void)!write(ready[1], "r", 1);
        pause();
        _exit(0);
    }
    char mark = 0;
    ASSERT_EQ(read(ready[0], &mark, 1), 1);
    ASSERT_NE(lockHolder(at("VEXOGRAM.LCK").c_str()), 0) << "the read lock is not seen";
    Lock lock;
    EXPECT_EQ(takeLock(lock, at("VEXOGRAM.LCK").c_str(), 5000, nullptr), 0);
    EXPECT_TRUE(lockStillHeld(lock, at("VEXOGRAM.LCK").c_str()));
    EXPECT_EQ(modeOf("VEXOGRAM.LCK"), 0660u);
    EXPECT_FALSE(fs::exists(dir / "VEXOGRAM.LC$"));
    releaseLock(lock);
    kill(outsider, SIGKILL);
    waitpid(outsider, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

// The tool takes a lock inside another: the second is had at once, and the
// directory stays locked for other processes until the last one goes.
TEST_F(DataFiles, SecondLockOfOneProcessSharesTheFirst) {
    const std::string path = at("VEXOGRAM.LCK");
    const auto otherProcessGetsIt = [&] {
        fflush(nullptr);
        return childExit(inChild([&] {
                   Lock lock;
                   _exit(takeLock(lock, path.c_str(), 100, nullptr) == 0 ? 0 : 1);
               })) == 0;
    };
    Lock outer;
    Lock inner;
    ASSERT_EQ(takeLock(outer, path.c_str(), 100, nullptr), 0);
    ASSERT_EQ(takeLock(inner, path.c_str(), 100, nullptr), 0);
    releaseLock(outer);
    EXPECT_FALSE(otherProcessGetsIt()) << "the inner lock no longer keeps others out";
    releaseLock(inner);
    EXPECT_TRUE(otherProcessGetsIt());
}

// A sysop's clean-up removes VEXOGRAM.LCK, or both its names, while one
// node holds it and another waits: the waiter still waits for the holder
// (the lock is also held on the directory, which no removal touches), and
// the holder still holds the lock -- the same file brought back by its
// second name, or, with both gone, the new one locked at once.
TEST_F(DataFiles, RemovedLockFileIsBroughtBackOrNoticed) {
    for (const bool bothNames : {false, true}) {
        SCOPED_TRACE(bothNames ? "both names removed" : "VEXOGRAM.LCK removed");
        int ready[2];
        int release[2];
        int lettingGo[2];   // the holder's word that it is about to let go
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        ASSERT_EQ(pipe(lettingGo), 0);
        fflush(nullptr);
        const pid_t holder = fork();
        if (holder == 0) {
            alarm(10);
            Lock lock;
            if (takeLock(lock, at("VEXOGRAM.LCK").c_str(), 100, nullptr) != 0) _exit(2);
            (void)!write(ready[1], "h", 1);
            char byte = 0;
            (void)!read(release[0], &byte, 1);
            const bool held = lockStillHeld(lock, at("VEXOGRAM.LCK").c_str());
            (void)!write(lettingGo[1], "g", 1);
            _exit(held ? 4 : 3);   // the lock goes with the process
        }
        char mark = 0;
        ASSERT_EQ(read(ready[0], &mark, 1), 1);
        const pid_t remover = fork();
        if (remover == 0) {
            usleep(100000);
            unlink(at("VEXOGRAM.LCK").c_str());
            if (bothNames) unlink(at(".VEXOGRAM.LCK").c_str());
            usleep(200000);
            (void)!write(release[1], "r", 1);   // the holder lets go after the removal
            _exit(0);
        }
        Lock lock;
        EXPECT_EQ(takeLock(lock, at("VEXOGRAM.LCK").c_str(), 5000, nullptr), 0);
        // Asked of the holder's word, not of whether it is gone: a process
        // lets go of its locks before a wait can see it has ended.
        struct pollfd word = {lettingGo[0], POLLIN, 0};
        EXPECT_EQ(poll(&word, 1, 0), 1) << "the waiter had the lock while the holder held it";
        int status = 0;
        waitpid(holder, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << "the holder lost its lock: " << status;
        EXPECT_TRUE(lockStillHeld(lock, at("VEXOGRAM.LCK").c_str()));
        EXPECT_TRUE(fs::exists(dir / "VEXOGRAM.LCK"));
        EXPECT_TRUE(fs::equivalent(dir / "VEXOGRAM.LCK", dir / ".VEXOGRAM.LCK"));
        waitpid(remover, nullptr, 0);
        releaseLock(lock);
        for (const int descriptor : {ready[0], ready[1], release[0], release[1], lettingGo[0], lettingGo[1]}) close(descriptor);
    }
}

// ------------------------------------------------------------ whole updates

// A post in small: the wall and the statistics replaced, one entry logged.
class Updates : public DataFiles {
protected:
    void SetUp() override {
        DataFiles::SetUp();
        update = Update{};
        writeFile("VEXOGRAM.DAT", "old wall\r\n");
        writeFile("VEXOGRAM.STS", "old counts\r\n");
        writeFile("VEXOGRAM.LOG", "A: first\r\n");
        ASSERT_TRUE(addReplace(update, "VEXOGRAM.DA$", "VEXOGRAM.DAT"));
        ASSERT_TRUE(addReplace(update, "VEXOGRAM.TMP", "VEXOGRAM.STS"));
        const std::string entry = "B: second\r\n";
        ASSERT_TRUE(addAppend(update, "VEXOGRAM.LOG", reinterpret_cast<const uint8_t*>(entry.data()), entry.size()));
    }
    void prepare() const {
        writeFile("VEXOGRAM.DA$", "new wall\r\n");
        writeFile("VEXOGRAM.TMP", "new counts\r\n");
    }
    bool unchanged() const {
        return readFile("VEXOGRAM.DAT") == "old wall\r\n" && readFile("VEXOGRAM.STS") == "old counts\r\n" &&
               readFile("VEXOGRAM.LOG") == "A: first\r\n";
    }
    bool done() const {
        return readFile("VEXOGRAM.DAT") == "new wall\r\n" && readFile("VEXOGRAM.STS") == "new counts\r\n" &&
               readFile("VEXOGRAM.LOG") == "A: first\r\nB: second\r\n" && !fs::exists(dir / "VEXOGRAM.RDO");
    }
    // Commits in a child process that the fault point kills at `step`.
    int commitKilledAt(int step) const {
        return childExit(inChild([&] {
            setenv("VEXOGRAPH_FAULT_STEP", std::to_string(step).c_str(), 1);
            Path failed;
            _exit(commitUpdate(dir.c_str(), "VEXOGRAM.RDO", update, failed) == 0 ? 0 : 1);
        }));
    }
    int finish(bool& found) const {
        Path failed;
        FinishResult result;
        const int error = finishUpdate(dir.c_str(), "VEXOGRAM.RDO", postShape(), "VEXOGRAM.RDX", result, failed);
        found = result.found;
        return error;
    }
    // The FNV-1a sum a record closes with, for a record made by hand.
    static std::string recordSumOf(const std::string& body) {
        uint64_t sum = 0xcbf29ce484222325ull;
        for (const char c : body) {
            sum ^= static_cast<uint8_t>(c);
            sum *= 0x100000001b3ull;
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(sum));
        return hex;
    }
    // What a post's record may ask for.
    static const Update& postShape() {
        static Update shape;
        clearUpdate(shape);
        addReplace(shape, "VEXOGRAM.DA$", "VEXOGRAM.DAT");
        addReplace(shape, "VEXOGRAM.TMP", "VEXOGRAM.STS");
        addAppend(shape, "VEXOGRAM.LOG", nullptr, 0);
        return shape;
    }

    Update update;
};

// Killed at every step of its commit (the record written, the entry logged,
// each rename, all done but the record's removal), the update is either not
// begun (no record: nothing changed) or finished whole by whoever comes
// next; finished a second time, nothing more changes. Killed again while it
// is being finished, the one after that still finishes it.
TEST_F(Updates, KilledAtAnyStepItIsFinishedWholeOnce) {
    constexpr int kSteps = 6;   // begun, record, log, two renames, finished
    for (int step = 1; step <= kSteps; ++step) {
        for (int finishKilledAt = 0; finishKilledAt <= 2; ++finishKilledAt) {
            SCOPED_TRACE(testing::Message() << "commit killed at step " << step << ", its finish at step "
                                            << finishKilledAt);
            SetUp();
            prepare();
            ASSERT_EQ(commitKilledAt(step), 128 + SIGKILL);
            const bool recorded = fs::exists(dir / "VEXOGRAM.RDO");
            EXPECT_EQ(recorded, step > 1);
            if (!recorded) {
                EXPECT_TRUE(unchanged());
            }
            if (finishKilledAt > 0) {
                EXPECT_EQ(childExit(inChild([&] {
                              setenv("VEXOGRAPH_FAULT_STEP", std::to_string(finishKilledAt).c_str(), 1);
                              bool found = false;
                              _exit(finish(found));
                          })),
                          recorded ? 128 + SIGKILL : 0);
            }
            bool found = false;
            ASSERT_EQ(finish(found), 0);
            EXPECT_EQ(found, recorded);
            EXPECT_TRUE(recorded ? done() : unchanged()) << readFile("VEXOGRAM.LOG");
            ASSERT_EQ(finish(found), 0);
            EXPECT_FALSE(found);
            EXPECT_TRUE(recorded ? done() : unchanged()) << "finished twice";
            TearDown();
        }
    }
    SetUp();
}

// A log entry torn by a crash in the middle of its write is cut and written
// again whole; a record cut short (never whole on the disk) is no update.
TEST_F(Updates, TornEntryIsMendedAndTornRecordIsNoUpdate) {
    prepare();
    ASSERT_EQ(commitKilledAt(2), 128 + SIGKILL);   // the record is on the disk, nothing else
    writeFile("VEXOGRAM.LOG", "A: first\r\nB: sec");
    bool found = false;
    ASSERT_EQ(finish(found), 0);
    EXPECT_TRUE(done()) << readFile("VEXOGRAM.LOG");

    TearDown();
    SetUp();
    prepare();
    ASSERT_EQ(commitKilledAt(2), 128 + SIGKILL);
    const std::string record = readFile("VEXOGRAM.RDO");
    writeFile("VEXOGRAM.RDO", record.substr(0, record.size() - 5));
    ASSERT_EQ(finish(found), 0);
    EXPECT_TRUE(found);
    EXPECT_TRUE(unchanged());
    EXPECT_FALSE(fs::exists(dir / "VEXOGRAM.RDO"));
}

// Whoever may write the data directory could plant a record: one that names
// a file outside it is no record of ours and moves nothing.
TEST_F(Updates, RecordNamingAFileOutsideIsRefused) {
    fs::create_directory(dir / "inside");
    writeFile("outside", "precious");
    writeFile("inside/VEXOGRAM.DA$", "planted");
    const std::string body = "VEXoGRAPH redo record\nreplace VEXOGRAM.DA$ ../outside\n";
    writeFile("inside/VEXOGRAM.RDO", body + "end " + recordSumOf(body) + "\n");
    FinishResult found;
    Path failed;
    EXPECT_EQ(finishUpdate((dir / "inside").c_str(), "VEXOGRAM.RDO", postShape(), "VEXOGRAM.RDX", found, failed), 0);
    EXPECT_EQ(readFile("outside"), "precious");
    EXPECT_FALSE(fs::exists(dir / "inside/VEXOGRAM.RDO"));

    // The same record naming files inside is carried out: the sum is right.
    const std::string good = "VEXoGRAPH redo record\nreplace VEXOGRAM.DA$ VEXOGRAM.DAT\n";
    writeFile("inside/VEXOGRAM.RDO", good + "end " + recordSumOf(good) + "\n");
    EXPECT_EQ(finishUpdate((dir / "inside").c_str(), "VEXOGRAM.RDO", postShape(), "VEXOGRAM.RDX", found, failed), 0);
    EXPECT_EQ(contentsOf(dir / "inside/VEXOGRAM.DAT"), "planted");
}

// Finishing a record only ever appends to the log: the missing entry, or
// its missing rest; a line that is there stays, whatever the record's log
// size says. A size inside a line or past the log's end is no post's: the
// record is set aside and the log left alone.
TEST_F(Updates, FinishingOnlyAppendsToTheLog) {
    const std::string before = "A: first\r\n";   // the log when the record was made
    const std::string entry = "B: second\r\n";
    struct Case {
        const char* what;
        std::string logFound;   // the log when the record is found
        size_t sizeBefore;      // what the record says it was
        std::string logAfter;   // "" for: set aside, log unchanged
    };
    const Case cases[] = {
        {"the entry missing", before, before.size(), before + entry},
        {"the entry's first half there", before + entry.substr(0, 5), before.size(), before + entry},
        {"the entry there whole", before + entry, before.size(), before + entry},
        {"a sysop's line after the size", before + "X: y\r\n", before.size(), before + "X: y\r\n" + entry},
        {"a size inside a line", before, before.size() - 3, ""},
        {"a size past the log's end", before, before.size() + 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        prepare();
        writeFile("VEXOGRAM.LOG", c.logFound);
        const std::string body = "VEXoGRAPH redo record\nreplace VEXOGRAM.DA$ VEXOGRAM.DAT\nappend VEXOGRAM.LOG " +
                                 std::to_string(c.sizeBefore) + " " + std::to_string(entry.size()) + "\n" + entry + "\n";
        writeFile("VEXOGRAM.RDO", body + "end " + recordSumOf(body) + "\n");
        Path failed;
        FinishResult result;
        ASSERT_EQ(finishUpdate(dir.c_str(), "VEXOGRAM.RDO", postShape(), "VEXOGRAM.RDX", result, failed), 0) << failed;
        EXPECT_TRUE(result.found);
        EXPECT_EQ(result.setAside, c.logAfter.empty());
        EXPECT_EQ(readFile("VEXOGRAM.LOG"), c.logAfter.empty() ? c.logFound : c.logAfter);
        EXPECT_EQ(readFile("VEXOGRAM.DAT"), c.logAfter.empty() ? "old wall\r\n" : "new wall\r\n");
        EXPECT_EQ(fs::exists(dir / "VEXOGRAM.RDX"), c.logAfter.empty());
        EXPECT_FALSE(fs::exists(dir / "VEXOGRAM.RDO"));
        TearDown();
    }
    SetUp();
}

// An entry that does not fit (a full disk, here the file-size limit) leaves
// the log as long as it was, changes no other file and leaves no record and
// no scratch copy.
TEST_F(Updates, FailedAppendChangesNothing) {
    prepare();
    const std::string oldLog = std::string(4094, 'x') + "\r\n";   // longer than the record, which must still fit
    writeFile("VEXOGRAM.LOG", oldLog);
    const int code = childExit(inChild([&] {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = readFile("VEXOGRAM.LOG").size() + 4;
        setrlimit(RLIMIT_FSIZE, &limit);
        Path failed;
        const int error = commitUpdate(dir.c_str(), "VEXOGRAM.RDO", update, failed);
        _exit(error == EFBIG && std::string(failed).find("VEXOGRAM.LOG") != std::string::npos ? 0 : 1);
    }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile("VEXOGRAM.LOG"), oldLog);
    EXPECT_EQ(readFile("VEXOGRAM.DAT"), "old wall\r\n");
    EXPECT_EQ(readFile("VEXOGRAM.STS"), "old counts\r\n");
    EXPECT_FALSE(fs::exists(dir / "VEXOGRAM.RDO"));
    EXPECT_FALSE(fs::exists(dir / "VEXOGRAM.DA$"));
    EXPECT_FALSE(fs::exists(dir / "VEXOGRAM.TMP"));
}

}  // namespace
