// tests/e2e/support/private_mounts.cpp
#include "private_mounts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// /dev once more as a tmpfs holding the same entries (each bound from the
// real one), so that a name can be added to it without touching the real /dev.
std::string rebuildDev(const std::string& scratch) {
    const std::string old = scratch + "/old-dev";
    std::filesystem::create_directories(old);
    if (mount("/dev", old.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return failed("cannot bind /dev");
    if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0) return failed("cannot mount a tmpfs on /dev");
    DIR* entries = opendir(old.c_str());
    if (entries == nullptr) return failed("cannot read the old /dev");
    while (dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string from = old + "/" + name, to = "/dev/" + name;
        struct stat info;
        if (lstat(from.c_str(), &info) != 0) continue;
        if (name == "ptmx") {
            // A bound ptmx finds no pts beside it: the devpts's own ptmx does.
            (void)!symlink("pts/ptmx", to.c_str());
            continue;
        }
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
            if (n > 0) {
                target[n] = '\0';
                (void)!symlink(target, to.c_str());
            }
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            mkdir(to.c_str(), 0755);
        } else {
            const int placeholder = open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (placeholder >= 0) close(placeholder);
        }
        mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr);
    }
    closedir(entries);
    return "";
}

}  // namespace

std::string privateMounts() {
    static const std::string why = [] {
        if (geteuid() != 0) return std::string("needs root for a mount namespace");
        if (unshare(CLONE_NEWNS) != 0) return failed("no mount namespace");
        if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("mounts cannot be made private");
        return std::string();
    }();
    return why;
}

std::string hideProc() {
    std::string why = privateMounts();
    if (!why.empty()) return why;
    if (mount("tmpfs", "/proc", "tmpfs", 0, "mode=555") != 0) return failed("cannot cover /proc");
    return "";
}

std::string hideSystemLog() {
    std::string why = privateMounts();
    if (!why.empty()) return why;
    struct stat info;
    if (lstat("/dev/log", &info) != 0) return "";
    if (mount("/dev/null", "/dev/log", nullptr, MS_BIND, nullptr) != 0) return failed("cannot cover /dev/log");
    return "";
}

TestSystemLog::TestSystemLog() {
    why_ = privateMounts();
    if (!why_.empty()) return;
    scratch_ = makeTempDir("syslog").string();
    if (scratch_.empty()) {
        why_ = failed("no scratch directory");
        return;
    }
    const std::string path = scratch_ + "/log";
    socket_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        why_ = failed("cannot bind the log socket");
        return;
    }
    struct stat info;
    if (lstat("/dev/log", &info) != 0) {
        why_ = rebuildDev(scratch_);
        if (!why_.empty()) return;
        const int placeholder = open("/dev/log", O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        if (placeholder >= 0) close(placeholder);
    }
    if (mount(path.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0) why_ = failed("cannot put the socket at /dev/log");
}

TestSystemLog::~TestSystemLog() {
    if (socket_ >= 0) close(socket_);
    if (!scratch_.empty()) {
        umount2("/dev/log", MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove(scratch_ + "/log", ignored);
    }
}

std::string TestSystemLog::records() {
    char record[4096];
    ssize_t n;
    while (socket_ >= 0 && (n = recv(socket_, record, sizeof record, 0)) > 0) {
        received_.append(record, static_cast<size_t>(n));
        received_ += '\n';
    }
    return received_;
}
