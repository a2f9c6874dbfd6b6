// platform/host/process.cpp -- the program as a Linux process: start-up,
// command line, environment, numbers, the clock, signals and the end.
#include "platform/host/process.h"

#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datafiles/anchor.h"
#include "platform/entry.h"
#include "platform/host/signals.h"
#include "platform/host/terminal.h"
#include "platform/machine.h"
#include "platform/platform.h"

namespace {

using Host::processState;

void atProgramEnd() {
    Host::flushAll();
    Host::restoreAll();
}

bool executableFile(const char* path) {
    struct stat info;
    return access(path, X_OK) == 0 && stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Where /proc is not mounted (a chroot, a bare container), the program is
// found as the shell found it: a name with a slash from the working
// directory, a bare name along PATH.
bool programFromName(const char* name, char* path, size_t size) {
    if (name == nullptr || name[0] == '\0') return false;
    char candidate[PATH_MAX];
    if (std::strchr(name, '/') != nullptr) {
        if (!executableFile(name)) return false;
        return realpath(name, path) != nullptr && std::strlen(path) < size;
    }
    const char* search = std::getenv("PATH");
    if (search == nullptr) search = "/bin:/usr/bin";   // what execvp searches without PATH
    for (const char* entry = search;; ++entry) {
        const char* end = std::strchr(entry, ':');
        const size_t length = end != nullptr ? static_cast<size_t>(end - entry) : std::strlen(entry);
        // An empty entry is the working directory.
        std::snprintf(candidate, sizeof candidate, "%.*s%s%s", static_cast<int>(length), entry, length > 0 ? "/" : "",
                      name);
        if (executableFile(candidate)) return realpath(candidate, path) != nullptr && std::strlen(path) < size;
        if (end == nullptr) return false;
        entry = end;
    }
}

void findProgramPath() {
    processState.programPathLooked = true;
    char found[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", found, sizeof found - 1);
    if (n > 0) {
        found[n] = '\0';
    } else if (!programFromName(processState.argumentCount > 0 ? processState.arguments[0] : nullptr, found,
                                sizeof found)) {
        return;
    }
    std::snprintf(processState.programPath, sizeof processState.programPath, "%s", found);
    processState.programPathFound = true;
}

const char* realProgramPath() {
    if (!processState.programPathLooked) findProgramPath();
    if (!processState.programPathFound) {
        char message[512];
        std::snprintf(message, sizeof message,
                      "the door cannot tell where its program is: /proc is not mounted here, and the name it was"
                      " started by (%.200s) is not found from the working directory or along PATH: have the BBS"
                      " start it by its full path, or mount /proc",
                      processState.argumentCount > 0 && processState.arguments[0] != nullptr ? processState.arguments[0]
                                                                                            : "none");
        Host::fatalReport(message);
    }
    return processState.programPath;
}

// Started as root (a listener run as root, a sysop trying the door out),
// the door would make its data files root's in the BBS user's directory,
// and every later run as that user would fail on them; worse, it would
// follow whatever that user (or a member of his group) planted there with
// root's rights. So before it opens anything it becomes the door
// directory's owner for good: that user, with the directory's group as its
// only group (a static program asks no name service for the user's other
// groups, and the door needs none beyond its directory). In root's own door
// directory it stays root, unless others may plant files there: then it
// refuses, as the sysop tool does.
void actAsDoorDirectoryOwner() {
    if (geteuid() != 0 || !processState.programPathFound) return;
    char directory[sizeof processState.programPath];
    std::snprintf(directory, sizeof directory, "%s", processState.programPath);
    char* slash = std::strrchr(directory, '/');
    if (slash == nullptr) return;
    *(slash == directory ? slash + 1 : slash) = '\0';
    struct stat status;
    char message[sizeof directory + 400];
    if (stat(directory, &status) != 0) {
        std::snprintf(message, sizeof message, "Unable to look into the door directory %.3800s: %s", directory,
                      std::strerror(errno));
        Host::fatalReport(message);
    }
    if (status.st_uid == 0) {
        // Root stays root only where nobody else can change what its paths
        // lead to: the directory and every directory above it root's and
        // writable by nobody else (a root directory with the sticky bit, as
        // /tmp, lets nobody move what is not his).
        char above[sizeof directory];
        std::snprintf(above, sizeof above, "%s", directory);
        for (char* cut = std::strrchr(above, '/'); cut != nullptr; cut = std::strrchr(above, '/')) {
            *(cut == above ? cut + 1 : cut) = '\0';
            struct stat parent;
            if (stat(above, &parent) != 0 || parent.st_uid != 0 ||
                ((parent.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (parent.st_mode & S_ISVTX) == 0)) {
                std::snprintf(message, sizeof message,
                              "The door directory %.1800s belongs to root, but %.1800s above it may be changed by "
                              "another user, so the door will not run there as root: start it as the user the BBS "
                              "runs doors as, or make every directory above it root's (chmod go-w)",
                              directory, above);
                Host::fatalReport(message);
            }
            if (cut == above) break;
        }
        if ((status.st_mode & S_IWOTH) == 0 && ((status.st_mode & S_IWGRP) == 0 || status.st_gid == 0)) return;
        std::snprintf(message, sizeof message,
                      "The door directory %.3800s belongs to root but others may write in it, so the door will not "
                      "run there as root: give it to the user the BBS runs doors as (chown -R USER: DIR) and start "
                      "the door as that user",
                      directory);
        Host::fatalReport(message);
    }
    const gid_t group = status.st_gid;
    if (setgroups(1, &group) != 0 || setresgid(group, group, group) != 0 ||
        setresuid(status.st_uid, status.st_uid, status.st_uid) != 0 || setuid(0) == 0) {
        std::snprintf(message, sizeof message,
                      "Unable to become the owner of the door directory %.3800s (user id %u): %s; start the door as "
                      "that user",
                      directory, static_cast<unsigned>(status.st_uid), std::strerror(errno));
        Host::fatalReport(message);
    }
}

// The door directory opened once, here: every data file is reached through
// that descriptor from now on, so a directory above it that is renamed or
// swapped while the door runs leads nowhere else. Where it cannot be
// opened, the door goes on by paths (the first open of a data file then
// reports what is wrong).
void anchorDoorDirectory() {
    if (!processState.programPathFound) return;
    char directory[sizeof processState.programPath];
    std::snprintf(directory, sizeof directory, "%s", processState.programPath);
    char* slash = std::strrchr(directory, '/');
    if (slash == nullptr || slash == directory) return;
    *slash = '\0';
    DataFile::anchorDirectory(directory);
}

// splitmix64: small, fast and well mixed even from seeds that differ only in
// their low bits (two draws a few microseconds apart).
uint64_t nextRandom() {
    uint64_t z = (processState.randomState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int hexDigit(uint8_t b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

}  // namespace

namespace Host {

ProcessState processState;

uint64_t monotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint64_t monotonicUs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

uint64_t runningMs() {
    struct timespec ran;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ran);
    return static_cast<uint64_t>(ran.tv_sec) * 1000u + static_cast<uint64_t>(ran.tv_nsec) / 1000000u;
}

void enterPlatform() {
    actOnSignal();
    Pc::machineEnter();
}

bool enterPlatformQuickly() { return !signalArrived() && Pc::machineEnterQuickly(); }

void restoreAll() {
    Pc::machineRestore();
    terminalRestore();
}

void sleepActing(uint16_t milliseconds) {
    const uint64_t deadline = monotonicMs() + milliseconds;
    for (uint64_t now = monotonicMs(); now < deadline; now = monotonicMs())
        pollWaiting(nullptr, 0, static_cast<int>(deadline - now));
}

void fatalReport(const char* message) {
    const char* parts[] = {"\r\nVEXoGRAPH ERROR: ", message, "\r\n\r\n"};
    for (const char* part : parts) Platform::reportWrite(reinterpret_cast<const uint8_t*>(part), std::strlen(part));
    Platform::exitProcess(1);
}

__attribute__((weak, noinline)) void pauseSleep(uint16_t milliseconds) { sleepActing(milliseconds); }

__attribute__((weak, noinline)) void endProcess(uint8_t code) { _exit(code); }

}  // namespace Host

namespace Platform {

void platformStart(int argumentCount, char** arguments) {
    processState.argumentCount = argumentCount;
    processState.arguments = arguments;
    // Looked up before the door can change its working directory.
    findProgramPath();
    actAsDoorDirectoryOwner();
    Host::catchSignals();
    Host::terminalStart();
    Pc::machineStart();
    // Last: the terminal and the lines start as they did before the door
    // kept a descriptor of its directory (opened before them, it moved the
    // numbers their descriptors get, and a hang-up of the sysop's terminal
    // beside a caller's line then ended the call).
    anchorDoorDirectory();
    // A door that returns from main() instead of calling exitProcess still
    // leaves the terminal as it found it.
    std::atexit(atProgramEnd);
}

LongText paramStr(uint8_t index) {
    Host::enterPlatform();
    if (index == 0) return programPath();
    if (index >= processState.argumentCount || processState.arguments == nullptr) return LongText();
    return LongText(processState.arguments[index]);
}

LongText programPath() {
    Host::enterPlatform();
    return LongText(realProgramPath());
}

LongText getEnv(const char* name) {
    Host::enterPlatform();
    const char* value = std::getenv(name);
    return LongText(value != nullptr ? value : "");
}

bool textToInteger(const LongText& text, int32_t& value) {
    Host::enterPlatform();
    size_t i = 0;
    while (i < text.length && text.bytes[i] == ' ') ++i;
    bool negative = false;
    if (i < text.length && (text.bytes[i] == '+' || text.bytes[i] == '-')) {
        negative = text.bytes[i] == '-';
        ++i;
    }
    bool hex = i < text.length && text.bytes[i] == '$';
    if (hex) ++i;
    if (i >= text.length) return false;   // no digit at all
    uint64_t magnitude = 0;
    for (; i < text.length; ++i) {
        int digit = hex ? hexDigit(text.bytes[i]) : (text.bytes[i] >= '0' && text.bytes[i] <= '9' ? text.bytes[i] - '0' : -1);
        if (digit < 0) return false;
        magnitude = magnitude * (hex ? 16u : 10u) + static_cast<uint64_t>(digit);
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    if (hex) {
        // A hexadecimal value is the 32-bit pattern, as the run-time library reads it: $FFFFFFFF is -1.
        uint32_t bits = static_cast<uint32_t>(magnitude);
        if (negative) bits = 0u - bits;
        value = static_cast<int32_t>(bits);
        return true;
    }
    if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

LongText integerToText(int32_t value) {
    Host::enterPlatform();
    char digits[12];
    int n = 0;
    int64_t rest = value < 0 ? -static_cast<int64_t>(value) : value;
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest > 0);
    LongText text;
    if (value < 0) text.append('-');
    while (n > 0) text.append(static_cast<uint8_t>(digits[--n]));
    return text;
}

void exitProcess(uint8_t code) {
    Host::flushAll();
    Host::restoreAll();
    Host::endProcess(code);
}

void pauseMs(uint16_t milliseconds) {
    Host::enterPlatform();
    Host::flushAll();
    Host::noteActivity();
    if (milliseconds == 0) return;
    Host::pauseSleep(milliseconds);
    // As on the PC, whose driver sent each character at the line's pace,
    // the door goes on once the caller's link has taken what was sent: the
    // pause lasts at least as long as that.
    Pc::machineDrain();
    Pc::machineTimePassed();
    Host::enterPlatform();
}

void randomize() {
    Host::enterPlatform();
    struct timeval now;
    gettimeofday(&now, nullptr);
    processState.randomState = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

uint16_t randomBelow(uint16_t limit) {
    Host::enterPlatform();
    if (limit == 0) return 0;
    // Draws below the largest multiple of `limit` only, so every result is equally likely.
    uint32_t span = 0x10000u - 0x10000u % limit;
    for (;;) {
        uint32_t draw = static_cast<uint32_t>(nextRandom() >> 48);
        if (draw < span) return static_cast<uint16_t>(draw % limit);
    }
}

double sine(double radians) {
    Host::enterPlatform();
    return std::sin(radians);
}

}  // namespace Platform
