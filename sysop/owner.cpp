// sysop/owner.cpp -- giving up root for the door directory's owner.
#include "sysop/owner.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace Sysop {

namespace {

Outcome becomeUser(uid_t user, gid_t directoryGroup, const std::string& directory) {
    const std::string who = "the owner of " + directory + " (user id " + std::to_string(user) + ")";
    // The user's own groups, so that a door directory kept for a group of
    // BBS users stays reachable; a user without an entry in the password
    // file gets the directory's group alone.
    gid_t group = directoryGroup;
    errno = 0;
    const struct passwd* entry = getpwuid(user);
    int grouped;
    if (entry != nullptr) {
        group = entry->pw_gid;
        grouped = initgroups(entry->pw_name, group);
    } else {
        grouped = setgroups(1, &group);
    }
    if (grouped != 0 || setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0) {
        return Outcome::failure("cannot act as " + who + ": " + std::strerror(errno) +
                                "; as root the tool works in a door directory only as its owner. Run it as that user");
    }
    // No way back: a process that could become root again is no safer.
    if (setuid(0) == 0 || geteuid() != user || getuid() != user) {
        return Outcome::failure("cannot give up root for good to act as " + who + "; nothing was done");
    }
    return Outcome{};
}

// Root in a directory described by `status`: becomes its owner, or stays
// root where that is safe.
Outcome actAsOwnerWith(const struct stat& status, const std::string& directory) {
    if (status.st_uid != 0) return becomeUser(status.st_uid, status.st_gid, directory);
    // Root's own directory: root may work there only if nobody else may
    // plant anything in it (a group other than root's, or everybody).
    if ((status.st_mode & S_IWOTH) != 0 || ((status.st_mode & S_IWGRP) != 0 && status.st_gid != 0)) {
        return Outcome::failure(directory + " belongs to root but others may write in it, so root cannot trust what "
                                "it holds: give it to the user the BBS runs doors as (chown -R USER: " + directory +
                                ") and run the tool as root again, or as that user");
    }
    return Outcome{};
}

}  // namespace

Outcome actAsOwnerOf(const std::string& directory) {
    if (geteuid() != 0) return Outcome{};
    struct stat status;
    if (stat(directory.c_str(), &status) != 0) {
        return Outcome::failure("cannot look into " + directory + ": " + std::strerror(errno));
    }
    return actAsOwnerWith(status, directory);
}

namespace {

// A directory above the door directory that someone other than root and
// the directory's owner could change: rename the door directory away and
// put his own in its place.
bool othersMayChange(const struct stat& above, uid_t owner) {
    if (above.st_uid != 0 && above.st_uid != owner) return true;
    if ((above.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
    // Sticky and root's: nobody may move an entry that is not his own.
    return !((above.st_mode & S_ISVTX) != 0 && above.st_uid == 0);
}

}  // namespace

Outcome enterDoorDirectory(std::string& directory) {
    char* real = realpath(directory.c_str(), nullptr);
    if (real == nullptr) return Outcome::failure("cannot look into " + directory + ": " + std::strerror(errno));
    const std::string path = real;
    std::free(real);
    // Each component from the root down, none of them a link: what is opened
    // is what was checked.
    struct Above {
        std::string path;
        struct stat status;
    };
    std::vector<Above> above;
    int at = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string walked = "/";
    for (size_t start = 1; at >= 0 && start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        struct stat status;
        if (fstat(at, &status) == 0) above.push_back(Above{walked, status});
        const std::string component = path.substr(start, end - start);
        const int next = openat(at, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        close(at);
        at = next;
        walked += (walked.size() > 1 ? "/" : "") + component;
        if (at < 0) {
            return Outcome::failure("cannot open " + walked + ": " + std::strerror(error) +
                                    (error == ELOOP || error == ENOTDIR ? " (it changed while the tool looked at it)" : ""));
        }
        start = end + 1;
    }
    if (at < 0) return Outcome::failure("cannot open /: " + std::string(std::strerror(errno)));
    struct stat status;
    if (fstat(at, &status) != 0) {
        const int error = errno;
        close(at);
        return Outcome::failure("cannot look into " + path + ": " + std::strerror(error));
    }
    if (geteuid() == 0) {
        for (const Above& one : above) {
            if (!othersMayChange(one.status, status.st_uid)) continue;
            close(at);
            return Outcome::failure(one.path + ", above the door directory " + path +
                                    ", may be changed by another user than root and the door directory's owner, who "
                                    "could put a directory of his own in its place: as root the tool works only in a "
                                    "door directory whose every parent is root's or its owner's and writable by no "
                                    "one else (chown root: and chmod go-w " + one.path + "), or run it as the owner");
        }
    }
    if (fchdir(at) != 0) {
        const int error = errno;
        close(at);
        return Outcome::failure("cannot enter " + path + ": " + std::strerror(error));
    }
    close(at);   // the working directory holds it from here on
    if (geteuid() == 0) {
        Outcome owner = actAsOwnerWith(status, path);
        if (!owner.ok) return owner;
    }
    directory = ".";
    return Outcome{};
}

Outcome actAsOwnerOfPlace(const std::string& directory) {
    std::filesystem::path place = std::filesystem::absolute(directory).lexically_normal();
    struct stat status;
    while (stat(place.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        if (place == place.root_path()) return Outcome{};
        place = place.parent_path();
    }
    return actAsOwnerOf(place.string());
}

}  // namespace Sysop
