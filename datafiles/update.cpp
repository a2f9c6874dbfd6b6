// datafiles/update.cpp -- updates made whole: the redo record's format, its
// commit and its finish, and the points where a test build cuts them.
#include "datafiles/update.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datafiles/anchor.h"
#include "datafiles/files.h"

namespace DataFile {

namespace {

// A test build of the door (VEXOGRAPH_FAULT_STEPS) signals itself at the
// n-th step it reaches, n taken from VEXOGRAPH_FAULT_STEP, with the signal
// VEXOGRAPH_FAULT_SIGNAL names (SIGKILL when it names none): a commit is cut
// exactly there, as a kill -9 or a power loss would cut it, or held there
// (SIGSTOP) with the lock taken. The shipped door is built without it.
#if VEXOGRAPH_FAULT_STEPS
void reached(Step) {
    static long stepsReached = 0;   // counted while VEXOGRAPH_FAULT_STEP is set
    const char* step = std::getenv("VEXOGRAPH_FAULT_STEP");
    if (step == nullptr) {
        stepsReached = 0;
        return;
    }
    const char* number = std::getenv("VEXOGRAPH_FAULT_SIGNAL");
    if (++stepsReached == std::strtol(step, nullptr, 10)) raise(number != nullptr ? std::atoi(number) : SIGKILL);
}
#else
inline void reached(Step) {}
#endif

// The record: text lines, the entry's bytes counted, and a check sum over
// everything before its last line, so that a record cut short by a power
// loss (written but not yet on the disk) is known for what it is.
//   VEXoGRAPH redo record
//   replace <scratch> <target>        (once per replace)
//   append <log> <size before> <entry length>
//   <entry bytes>
//   end <FNV-1a 64 of all the above, hexadecimal>
constexpr const char kRecordHead[] = "VEXoGRAPH redo record\n";
constexpr size_t kRecordCapacity = 4096;
// The longest record: its head, kMostReplaces replaces of two names, the
// append line (two numbers of at most 20 digits) with a whole entry, the end.
static_assert(sizeof kRecordHead + kMostReplaces * (sizeof "replace  \n" + 2 * kNameCapacity) +
                      sizeof "append    \n" + kNameCapacity + 2 * 20 + kEntryCapacity + sizeof "end \n" + 16 <=
                  kRecordCapacity,
              "a redo record of the most an update holds fits its buffer");

uint64_t checkSum(const char* bytes, size_t count) {
    uint64_t sum = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < count; ++i) {
        sum ^= static_cast<uint8_t>(bytes[i]);
        sum *= 0x100000001b3ull;
    }
    return sum;
}

struct Record {
    char bytes[kRecordCapacity];
    size_t length = 0;
    bool fits = true;
    void add(const void* data, size_t count) {
        if (length + count > sizeof bytes) {
            fits = false;
            return;
        }
        std::memcpy(bytes + length, data, count);
        length += count;
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    void addNumber(unsigned long long value) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%llu", value);
        add(digits);
    }
};

void composeRecord(const Update& update, off_t sizeBefore, Record& record) {
    record.add(kRecordHead);
    for (uint8_t i = 0; i < update.replaceCount; ++i) {
        record.add("replace ");
        record.add(update.scratch[i]);
        record.add(" ");
        record.add(update.target[i]);
        record.add("\n");
    }
    if (update.log[0] != '\0') {
        record.add("append ");
        record.add(update.log);
        record.add(" ");
        record.addNumber(static_cast<unsigned long long>(sizeBefore));
        record.add(" ");
        record.addNumber(update.entryLength);
        record.add("\n");
        record.add(update.entry, update.entryLength);
        record.add("\n");
    }
    char end[32];
    std::snprintf(end, sizeof end, "end %016llx\n",
                  static_cast<unsigned long long>(checkSum(record.bytes, record.length)));
    record.add(end);
}

// Takes one word (up to a space or a line end) of the record at `at`.
bool takeWord(const char* bytes, size_t length, size_t& at, char* word, size_t capacity, char stop) {
    size_t n = 0;
    while (at < length && bytes[at] != ' ' && bytes[at] != '\n') {
        if (n + 1 >= capacity) return false;
        word[n++] = bytes[at++];
    }
    word[n] = '\0';
    if (at >= length || bytes[at] != stop || n == 0) return false;
    ++at;
    return true;
}

bool takeNumber(const char* bytes, size_t length, size_t& at, unsigned long long& value, char stop) {
    char digits[24];
    if (!takeWord(bytes, length, at, digits, sizeof digits, stop)) return false;
    value = 0;
    for (const char* d = digits; *d != '\0'; ++d) {
        if (*d < '0' || *d > '9' || value > 0xFFFFFFFFFFFFull) return false;
        value = value * 10 + static_cast<unsigned>(*d - '0');
    }
    return true;
}

// Reads a record back; false for anything that is not a whole record of
// ours (cut short, damaged, or naming files outside the directory).
bool parseRecord(const char* bytes, size_t length, Update& update, off_t& sizeBefore) {
    update = Update{};
    sizeBefore = 0;
    const size_t headLength = sizeof kRecordHead - 1;
    if (length < headLength || std::memcmp(bytes, kRecordHead, headLength) != 0) return false;
    size_t at = headLength;
    for (;;) {
        char word[16];
        const size_t lineStart = at;
        if (!takeWord(bytes, length, at, word, sizeof word, ' ')) return false;
        if (std::strcmp(word, "replace") == 0) {
            if (update.replaceCount >= kMostReplaces) return false;
            char* scratch = update.scratch[update.replaceCount];
            char* target = update.target[update.replaceCount];
            if (!takeWord(bytes, length, at, scratch, kNameCapacity, ' ') ||
                !takeWord(bytes, length, at, target, kNameCapacity, '\n') || !plainName(scratch) || !plainName(target))
                return false;
            ++update.replaceCount;
        } else if (std::strcmp(word, "append") == 0) {
            unsigned long long before = 0;
            unsigned long long count = 0;
            if (update.log[0] != '\0' || !takeWord(bytes, length, at, update.log, kNameCapacity, ' ') ||
                !plainName(update.log) || !takeNumber(bytes, length, at, before, ' ') ||
                !takeNumber(bytes, length, at, count, '\n') || count > kEntryCapacity || at + count + 1 > length ||
                bytes[at + count] != '\n')
                return false;
            std::memcpy(update.entry, bytes + at, count);
            update.entryLength = static_cast<uint16_t>(count);
            sizeBefore = static_cast<off_t>(before);
            at += count + 1;
        } else if (std::strcmp(word, "end") == 0) {
            char sum[24];
            if (!takeWord(bytes, length, at, sum, sizeof sum, '\n') || at != length) return false;
            char expected[24];
            std::snprintf(expected, sizeof expected, "%016llx",
                          static_cast<unsigned long long>(checkSum(bytes, lineStart)));
            return std::strcmp(sum, expected) == 0;
        } else {
            return false;
        }
    }
}

void nameFailed(Path& failedName, const char* path) { copyPath(path, std::strlen(path), failedName); }

// The log's part of a commit: the entry at the log's end (`before`, its
// size when the record was made). A failure cuts the log back to that
// size -- only this commit's own bytes -- and `restored` says whether that
// worked; when it did not, the update can no longer be taken back.
int appendEntry(int log, off_t before, const Update& update, bool& restored) {
    restored = true;
    int error = writeAllAt(log, update.entry, update.entryLength, before);
    if (error == 0) error = syncFile(log);
    if (error != 0) restored = ftruncate(log, before) == 0 && syncFile(log) == 0;
    return error;
}

// The log's part of finishing a record: only ever an append. The entry
// there whole at `before`: nothing to do (finished a second time). Cut off
// part-way (the log ends inside it and what is there is its start): the
// missing rest. Anything else at `before` (a sysop's edit): the whole
// entry at the log's end. No complete line is ever cut.
int finishEntry(int log, off_t before, const Update& update) {
    struct stat status;
    if (fstat(log, &status) != 0) return errno;
    const off_t size = status.st_size;
    const size_t length = update.entryLength;
    const size_t there = static_cast<size_t>(size - before) < length ? static_cast<size_t>(size - before) : length;
    uint8_t found[kEntryCapacity];
    const bool same = pread(log, found, there, before) == static_cast<ssize_t>(there) &&
                      std::memcmp(found, update.entry, there) == 0;
    if (same && there == length) return 0;
    const size_t from = same && size - before == static_cast<off_t>(there) ? there : 0;
    int error = writeAllAt(log, update.entry + from, length - from, size);
    if (error == 0) error = syncFile(log);
    return error;
}

// Opens the log for an update's entry, creating it when missing (the first
// post ever); never through a link. Read too: a second finish looks whether
// the entry is there already.
int openLog(const char* path, int& descriptor) {
    return openRegular(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0666, descriptor);
}

// The host paths of the update's i-th scratch copy and target.
void replacePaths(const char* directory, const Update& update, uint8_t i, Path& scratch, Path& target) {
    resolveIn(directory, update.scratch[i], scratch);
    resolveIn(directory, update.target[i], target);
}

// What an update's step failed at, for the caller's report: nothing, the
// log's entry (taken back, or -- LogKept -- not), or a later step.
enum class FailedAt : uint8_t { Nothing, Log, LogKept, Rest };

// Carries out a recorded update, each step only where it is not yet done:
// the entry into the log, each scratch file in place of its target, the
// directory to the disk, the record away. `log` is open (or -1 for none).
int applyUpdate(const char* directory, const char* recordPath, const Update& update, int log, off_t before,
                bool finishing, FailedAt& failedAt, Path& failedName) {
    failedAt = FailedAt::Nothing;
    int error = 0;
    if (log >= 0) {
        bool restored = true;
        error = finishing ? finishEntry(log, before, update) : appendEntry(log, before, update, restored);
        if (error != 0) {
            failedAt = finishing ? FailedAt::Rest : restored ? FailedAt::Log : FailedAt::LogKept;
            resolveIn(directory, update.log, failedName);
            return error;
        }
        reached(Step::LogAppended);
    }
    failedAt = FailedAt::Rest;
    for (uint8_t i = 0; i < update.replaceCount; ++i) {
        Path scratch;
        Path target;
        Path real;
        replacePaths(directory, update, i, scratch, target);
        struct stat status;
        if (anchoredLstat(scratch, &status) != 0 && errno == ENOENT) continue;   // renamed already
        error = replaceUnsynced(scratch, target, real);
        if (error != 0) {
            nameFailed(failedName, target);
            return error;
        }
        reached(Step::Replaced);
    }
    // Each directory a rename changed goes to the disk, once (the wall and
    // the statistics may be links into another directory).
    Path synced = "";
    for (uint8_t i = 0; i < update.replaceCount; ++i) {
        Path target;
        Path real;
        Path changed;
        resolveIn(directory, update.target[i], target);
        if (replaceTarget(target, real) != 0) continue;
        directoryOf(real, changed);
        if (std::strcmp(changed, synced) == 0) continue;
        error = syncDirectoryOf(real);
        if (error != 0) {
            nameFailed(failedName, changed);
            return error;
        }
        std::strcpy(synced, changed);
    }
    reached(Step::Finished);
    if (anchoredUnlink(recordPath) != 0 && errno != ENOENT) {
        nameFailed(failedName, recordPath);
        return errno;
    }
    failedAt = FailedAt::Nothing;
    return 0;
}

// An entry that could not be appended undoes its update: the log is as it
// was, no file was renamed yet, and the record goes. False when it could
// not go: then the update still happens, finished by the next holder.
bool undoRecord(const char* recordPath) {
    if (anchoredUnlink(recordPath) != 0 && errno != ENOENT) return false;
    return syncDirectoryOf(recordPath) == 0;
}

// An update that did not happen leaves no scratch copy behind either.
void dropScratches(const char* directory, const Update& update) {
    for (uint8_t i = 0; i < update.replaceCount; ++i) {
        Path scratch;
        if (resolveIn(directory, update.scratch[i], scratch)) anchoredUnlink(scratch);
    }
}

}  // namespace

void clearUpdate(Update& update) {
    update.replaceCount = 0;
    update.log[0] = '\0';
    update.entryLength = 0;
}

bool hasChanges(const Update& update) { return update.replaceCount > 0 || update.log[0] != '\0'; }

bool addReplace(Update& update, const char* scratchName, const char* targetName) {
    if (update.replaceCount >= kMostReplaces || !plainName(scratchName) || !plainName(targetName)) return false;
    std::strcpy(update.scratch[update.replaceCount], scratchName);
    std::strcpy(update.target[update.replaceCount], targetName);
    ++update.replaceCount;
    return true;
}

bool addAppend(Update& update, const char* logName, const uint8_t* entry, size_t length) {
    if (update.log[0] != '\0' || !plainName(logName) || length > kEntryCapacity) return false;
    std::strcpy(update.log, logName);
    if (length > 0) std::memcpy(update.entry, entry, length);
    update.entryLength = static_cast<uint16_t>(length);
    return true;
}

namespace {

// commitUpdate but for the scratch copies of an update that did not happen.
// `undone` tells whether nothing changed.
int commitOrUndo(const char* directory, const char* recordName, const Update& update, Path& failedName, bool& undone,
                 bool& goesOn) {
    undone = true;
    goesOn = false;
    failedName[0] = '\0';
    reached(Step::Begun);
    Path recordPath;
    if (!resolveIn(directory, recordName, recordPath)) return ENAMETOOLONG;

    // Everything that can be seen to fail is seen before the record is made.
    for (uint8_t i = 0; i < update.replaceCount; ++i) {
        Path scratch;
        Path target;
        replacePaths(directory, update, i, scratch, target);
        static ReplaceCheck check;   // kept off the door's stack
        const int error = checkReplace(scratch, target, check);
        if (error != 0) {
            nameFailed(failedName, check.targetAtFault ? target : scratch);
            return error;
        }
    }
    int log = -1;
    off_t before = 0;
    if (update.log[0] != '\0') {
        Path logPath;
        resolveIn(directory, update.log, logPath);
        int error = openLog(logPath, log);
        struct stat status;
        if (error == 0 && fstat(log, &status) != 0) error = errno;
        if (error != 0) {
            if (log >= 0) close(log);
            nameFailed(failedName, logPath);
            return error;
        }
        before = status.st_size;
    }

    static Record record;   // kept off the door's stack
    record.length = 0;
    record.fits = true;
    composeRecord(update, before, record);
    int descriptor = -1;
    int error = record.fits ? openRegular(recordPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kDoorGroupMode, descriptor)
                            : ENAMETOOLONG;
    if (error == 0) {
        error = writeAll(descriptor, record.bytes, record.length);
        if (error == 0) error = syncFile(descriptor);
        if (close(descriptor) != 0 && error == 0) error = errno;
        if (error == 0) error = syncDirectoryOf(recordPath);
        if (error != 0) anchoredUnlink(recordPath);
    }
    if (error != 0) {
        if (log >= 0) close(log);
        nameFailed(failedName, recordPath);
        // A record already there is another update's, with its scratch copies.
        if (error == EEXIST) undone = false;
        return error;
    }
    reached(Step::RecordWritten);

    FailedAt failedAt;
    error = applyUpdate(directory, recordPath, update, log, before, false, failedAt, failedName);
    if (log >= 0) close(log);
    // Taken back only when both the log and the record could be: else the
    // record and its scratch copies stay, and the next node finishes the
    // whole post (wall, log and count), never a part of it.
    undone = failedAt == FailedAt::Log && undoRecord(recordPath);
    // Made, whoever finishes it: the record is on the disk and was not taken back.
    goesOn = failedAt != FailedAt::Nothing && !undone;
    return error;
}

}  // namespace

int commitUpdate(const char* directory, const char* recordName, const Update& update, Path& failedName,
                 bool* goesOn) {
    bool undone = false;
    bool kept = false;
    const int error = commitOrUndo(directory, recordName, update, failedName, undone, kept);
    if (error != 0 && undone) dropScratches(directory, update);
    if (goesOn != nullptr) *goesOn = error != 0 && kept;
    return error;
}

namespace {

// A record may only finish a post: every replace one of the pairs
// `allowed` holds (each once), its log the one `allowed` names, its entry
// one line; each scratch copy still there a regular file with no other
// name, this user's or the directory owner's; the log's size it names at
// most the log's size, and at a line's end. Anyone who may write the
// directory may plant a record; one that asks for more than that is none
// of a node's.
bool onlyFinishesAPost(const char* directory, const Update& update, off_t before, int log, const Update& allowed) {
    struct stat holder;
    if (anchoredStat(directory, &holder) != 0) return false;
    bool used[kMostReplaces] = {};
    for (uint8_t i = 0; i < update.replaceCount; ++i) {
        uint8_t pair = 0;
        while (pair < allowed.replaceCount && (used[pair] || std::strcmp(update.scratch[i], allowed.scratch[pair]) != 0 ||
                                               std::strcmp(update.target[i], allowed.target[pair]) != 0))
            ++pair;
        if (pair == allowed.replaceCount) return false;
        used[pair] = true;
        Path scratch;
        if (!resolveIn(directory, update.scratch[i], scratch)) return false;
        struct stat status;
        if (anchoredLstat(scratch, &status) != 0) {
            if (errno == ENOENT) continue;   // renamed already
            return false;
        }
        if (!S_ISREG(status.st_mode) || status.st_nlink != 1 ||
            (status.st_uid != geteuid() && status.st_uid != holder.st_uid))
            return false;
    }
    if (update.log[0] == '\0') return true;
    if (std::strcmp(update.log, allowed.log) != 0 || update.entryLength == 0 ||
        update.entry[update.entryLength - 1] != '\n' ||
        std::memchr(update.entry, '\n', update.entryLength - 1u) != nullptr)
        return false;
    struct stat status;
    if (log < 0 || fstat(log, &status) != 0 || before > status.st_size) return false;
    if (before == 0) return true;
    uint8_t last = 0;
    return pread(log, &last, 1, before - 1) == 1 && last == '\n';
}

// A record that is not a node's is put aside (renamed, for the sysop to
// look at), never acted on.
int setRecordAside(const char* directory, const char* recordPath, const char* asideName, Path& failedName) {
    Path aside;
    if (!resolveIn(directory, asideName, aside)) return ENAMETOOLONG;
    if (anchoredRename(recordPath, aside) != 0) {
        nameFailed(failedName, recordPath);
        return errno;
    }
    return syncDirectoryOf(aside);
}

}  // namespace

int finishUpdate(const char* directory, const char* recordName, const Update& allowed, const char* asideName,
                 FinishResult& result, Path& failedName) {
    result = FinishResult{};
    failedName[0] = '\0';
    Path recordPath;
    if (!resolveIn(directory, recordName, recordPath)) return ENAMETOOLONG;
    int descriptor = -1;
    int error = openRegular(recordPath, O_RDONLY | O_NOFOLLOW, 0, descriptor);
    if (error == ENOENT) return 0;
    if (error != 0) {
        nameFailed(failedName, recordPath);
        return error;
    }
    result.found = true;
    static Record record;
    ssize_t n;
    do {
        n = read(descriptor, record.bytes, sizeof record.bytes);
    } while (n < 0 && errno == EINTR);
    error = n < 0 ? errno : 0;
    close(descriptor);
    if (error != 0) {
        nameFailed(failedName, recordPath);
        return error;
    }
    static Update update;
    off_t before = 0;
    if (!parseRecord(record.bytes, static_cast<size_t>(n), update, before)) {
        // Never whole on the disk, so nothing of it was done: it is no update.
        undoRecord(recordPath);
        return 0;
    }
    int log = -1;
    if (update.log[0] != '\0' && std::strcmp(update.log, allowed.log) == 0) {
        Path logPath;
        resolveIn(directory, update.log, logPath);
        error = openLog(logPath, log);
        if (error != 0) {
            nameFailed(failedName, logPath);
            return error;
        }
    }
    if (!onlyFinishesAPost(directory, update, before, log, allowed)) {
        if (log >= 0) close(log);
        result.setAside = true;
        return setRecordAside(directory, recordPath, asideName, failedName);
    }
    // A step that fails here leaves the record: some of it may be done
    // already, so it can only be carried forward, by the next holder.
    FailedAt failedAt;
    error = applyUpdate(directory, recordPath, update, log, before, true, failedAt, failedName);
    if (log >= 0) close(log);
    return error;
}

}  // namespace DataFile
