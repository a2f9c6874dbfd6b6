// sysop/owner.cpp -- giving up root for the door directory's owner.
#include "sysop/owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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

}  // namespace

Outcome actAsOwnerOf(const std::string& directory) {
    if (geteuid() != 0) return Outcome{};
    struct stat status;
    if (stat(directory.c_str(), &status) != 0) {
        return Outcome::failure("cannot look into " + directory + ": " + std::strerror(errno));
    }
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
