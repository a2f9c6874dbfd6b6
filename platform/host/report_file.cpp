// platform/host/report_file.cpp -- the fatal reports kept in the door's
// directory: one line each, with its time and node, the newest last, the
// file never larger than a few kilobytes. It is only a second copy for a
// sysop whose BBS or machine keeps none: a report that cannot be kept there
// is still given where it always was, and nothing here waits for long.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/host/process.h"
#include "platform/host/terminal.h"

namespace Host {

namespace {

// Room for some twenty reports of the longest kind.
constexpr size_t kMostBytes = 4096;
// Two nodes failing at once take turns; after this many tries of 10 ms the
// report is added without trimming the file.
constexpr int kLockTries = 20;

bool lockWhole(int descriptor) {
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        if (fcntl(descriptor, F_SETLK, &whole) == 0) return true;
        const struct timespec moment = {0, 10 * 1000 * 1000};
        nanosleep(&moment, nullptr);
    }
    return false;
}

bool writeAll(int descriptor, const char* bytes, size_t count, off_t at) {
    while (count > 0) {
        const ssize_t n = pwrite(descriptor, bytes, count, at);
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// The node the door was started for, as given (shown, not trusted).
void nodeOf(char* node, size_t size) {
    const char* argument = processState.argumentCount > 1 ? processState.arguments[1] : "";
    size_t n = 0;
    for (; argument[n] != '\0' && n + 1 < size && n < 8; ++n)
        node[n] = argument[n] > ' ' && argument[n] < 127 ? argument[n] : '?';
    node[n] = '\0';
}

}  // namespace

void keepReport(const char* path, const char* line) {
    char entry[640];
    const time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &utc);
    char node[16];
    nodeOf(node, sizeof node);
    int length = std::snprintf(entry, sizeof entry, "%s node %s: %s\n", stamp, node, line);
    if (length <= 0) return;
    size_t count = static_cast<size_t>(length) < sizeof entry ? static_cast<size_t>(length) : sizeof entry - 1;
    entry[count - 1] = '\n';
    // A control byte in a quoted value would steer the terminal it is shown on.
    for (size_t i = 0; i + 1 < count; ++i)
        if (static_cast<unsigned char>(entry[i]) < ' ' || entry[i] == 127) entry[i] = '?';

    // Never through a link, never a pipe or a device that could make the door wait.
    const int file = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (file < 0) return;
    struct stat info;
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(file);
        return;
    }
    const bool locked = lockWhole(file);
    if (locked) fstat(file, &info);
    const size_t size = static_cast<size_t>(info.st_size);
    const size_t keep = kMostBytes - count;
    if (!locked || size <= keep) {
        writeAll(file, entry, count, static_cast<off_t>(size));
        close(file);
        return;
    }
    // The newest whole lines that leave room for this one, moved to the front.
    char kept[kMostBytes];
    const ssize_t n = pread(file, kept, keep, static_cast<off_t>(size - keep));
    size_t start = 0;
    if (n > 0) {
        const void* lineEnd = std::memchr(kept, '\n', static_cast<size_t>(n));
        start = lineEnd != nullptr ? static_cast<size_t>(static_cast<const char*>(lineEnd) - kept) + 1
                                   : static_cast<size_t>(n);
    }
    const size_t held = n > 0 ? static_cast<size_t>(n) - start : 0;
    std::memcpy(kept + start + held, entry, count);
    if (writeAll(file, kept + start, held + count, 0)) {
        if (ftruncate(file, static_cast<off_t>(held + count)) != 0) {
            // The tail is an older copy of lines already at the front: it only wastes room.
        }
    }
    close(file);
}

}  // namespace Host
