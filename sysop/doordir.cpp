// sysop/doordir.cpp -- reading, replacing and locking the door's data files
// by the rules every node follows.
#include "sysop/doordir.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace Sysop {

namespace {

constexpr char kEndOfFileMark = 26;   // Ctrl-Z ends a DOS text file

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    if (directory.back() == '/') return directory + name;
    return directory + "/" + name;
}

std::string systemError(int error) { return std::strerror(error); }

bool writeAll(int descriptor, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A file the tool writes belongs to whoever the door's nodes run as: when the
// sysop works as root, the file takes the owner of the one it replaces (or of
// the directory), so that the BBS user can still read it and lock it.
void adoptOwner(int descriptor, const std::string& reference) {
    if (geteuid() != 0) return;
    struct stat status;
    if (stat(reference.c_str(), &status) != 0) return;
    if (fchown(descriptor, status.st_uid, status.st_gid) != 0) {
        // Not fatal: the file is still whole, only its owner stays root.
    }
}

void sleepMs(long milliseconds) {
    struct timespec rest = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

long monotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000L + now.tv_nsec / 1000000L;
}

}  // namespace

std::string resolveName(const std::string& directory, const std::string& name) {
    const std::string written = joinPath(directory, name);
    struct stat status;
    if (lstat(written.c_str(), &status) == 0 || errno != ENOENT) return written;
    DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) return written;
    std::string best;
    while (struct dirent* entry = readdir(listing)) {
        if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;   // ASCII letters only
        if (best.empty() || std::strcmp(entry->d_name, best.c_str()) < 0) best = entry->d_name;
    }
    closedir(listing);
    return best.empty() ? written : joinPath(directory, best);
}

bool dataFileExists(const std::string& directory, const std::string& name) {
    struct stat status;
    return stat(resolveName(directory, name).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

ReadResult readTextFile(const std::string& directory, const std::string& name) {
    ReadResult result;
    const std::string path = resolveName(directory, name);
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT) {
            result.missing = true;
            return result;
        }
        result.outcome = Outcome::failure("cannot read " + path + ": " + systemError(errno) +
                                          " (run as the BBS user, or give that user read access)");
        return result;
    }
    struct stat status;
    if (fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(descriptor);
        result.outcome = Outcome::failure(path + " is a directory, not a data file: move it out of the door directory");
        return result;
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(descriptor, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            close(descriptor);
            result.outcome = Outcome::failure("cannot read " + path + ": " + systemError(error));
            return result;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(descriptor);

    std::string line;
    bool lineOpen = false;   // bytes (or nothing) since the last line end belong to a line
    for (size_t i = 0; i < bytes.size(); ++i) {
        char byte = bytes[i];
        if (byte == kEndOfFileMark) {
            result.endedByByte26 = true;
            result.byte26Line = static_cast<int>(result.lines.size() + 1);
            break;
        }
        if (byte == '\r' || byte == '\n') {
            if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++i;
            } else {
                result.bareLineEnds = true;
            }
            result.lines.push_back(line);
            line.clear();
            lineOpen = false;
            continue;
        }
        line.push_back(byte);
        lineOpen = true;
    }
    if (lineOpen) result.lines.push_back(line);
    return result;
}

Outcome replaceTextFile(const std::string& directory, const std::string& name,
                        const std::string& scratchName, const Lines& lines) {
    const std::string target = resolveName(directory, name);
    const std::string scratch = resolveName(directory, scratchName);
    struct stat old;
    const bool replacing = stat(target.c_str(), &old) == 0;

    int descriptor = open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return Outcome::failure("cannot create " + scratch + ": " + systemError(errno) +
                                " (the door directory must be writable by whoever runs this tool)");
    }
    // The new file keeps the old one's permissions and owner, so the nodes go
    // on reading it as before.
    if (replacing) fchmod(descriptor, old.st_mode & 07777);
    adoptOwner(descriptor, replacing ? target : (directory.empty() ? "." : directory));

    std::string bytes;
    for (const std::string& line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    bool written = writeAll(descriptor, bytes) && fsync(descriptor) == 0;
    int error = errno;
    if (close(descriptor) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        unlink(scratch.c_str());
        return Outcome::failure("cannot write " + scratch + ": " + systemError(error) +
                                " (free space in the door directory); " + target + " is unchanged");
    }
    if (std::rename(scratch.c_str(), target.c_str()) != 0) {
        error = errno;
        unlink(scratch.c_str());
        return Outcome::failure("cannot replace " + target + ": " + systemError(error) +
                                " (check that the door directory is writable); it is unchanged");
    }
    // The rename itself goes to the disk with the directory.
    int dir = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return Outcome{};
}

Outcome DataLock::lock(int waitMs) {
    if (descriptor_ >= 0) return Outcome{};
    const std::string path = resolveName(directory_, kLockFile);
    const bool existed = access(path.c_str(), F_OK) == 0;
    int descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        return Outcome::failure("cannot open the lock file " + path + ": " + systemError(errno) +
                                " (run as the BBS user, or make the door directory and the lock file writable for you)");
    }
    if (!existed) {
        // Every node opens the lock file for writing: it must stay open to all of them.
        fchmod(descriptor, 0666);
        adoptOwner(descriptor, directory_.empty() ? "." : directory_);
    }
    const long deadline = monotonicMs() + waitMs;
    for (;;) {
        struct flock whole;
        std::memset(&whole, 0, sizeof whole);
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;   // l_start 0, l_len 0: the whole file, as the door locks it
        if (fcntl(descriptor, F_SETLK, &whole) == 0) break;
        int error = errno;
        bool busy = error == EACCES || error == EAGAIN || error == EINTR;
        if (!busy) {
            close(descriptor);
            return Outcome::failure("cannot lock " + path + ": " + systemError(error) +
                                    " (on a network file system, make sure its lock service runs)");
        }
        if (monotonicMs() >= deadline) {
            close(descriptor);
            long holder = lockHolder(directory_);
            std::string who = holder > 0 ? " by process " + std::to_string(holder) : "";
            return Outcome::failure("the door's data are locked" + who + " and stayed locked for " +
                                    std::to_string(waitMs / 1000) +
                                    " s: a node is stuck in an update; end that door process and try again");
        }
        sleepMs(1);
    }
    descriptor_ = descriptor;
    return Outcome{};
}

void DataLock::unlock() {
    if (descriptor_ < 0) return;
    struct flock whole;
    std::memset(&whole, 0, sizeof whole);
    whole.l_type = F_UNLCK;
    whole.l_whence = SEEK_SET;
    fcntl(descriptor_, F_SETLK, &whole);
    close(descriptor_);
    descriptor_ = -1;
}

long lockHolder(const std::string& directory) {
    const std::string path = resolveName(directory, kLockFile);
    int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return 0;
    struct flock probe;
    std::memset(&probe, 0, sizeof probe);
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    long holder = 0;
    if (fcntl(descriptor, F_GETLK, &probe) != 0) {
        holder = -1;
    } else if (probe.l_type != F_UNLCK) {
        holder = probe.l_pid > 0 ? static_cast<long>(probe.l_pid) : -1;
    }
    close(descriptor);
    return holder;
}

}  // namespace Sysop
