// sysop/setup.cpp -- copying the door program into a door directory.
#include "sysop/setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "control/datanames.h"

namespace Sysop {

namespace {

std::string realPathOf(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

bool isProgram(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string installedDoorProgram() {
    const std::string self = realPathOf("/proc/self/exe");
    if (self.empty()) return {};
    const std::string here = self.substr(0, self.rfind('/'));
    for (const std::string& candidate : {here + "/" + kDoorProgramName, here + "/../lib/vexograph/" + kDoorProgramName}) {
        if (isProgram(candidate)) return realPathOf(candidate);
    }
    return {};
}

Outcome findDoorDirectory(const std::string& directory) {
    struct stat status;
    if (stat(directory.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return Outcome::failure("there is no door directory " + directory +
                                    ": name the directory that holds the door program and its data files (-d DIR), "
                                    "or make one with `vexograph-sysop setup DIR`");
        }
        return Outcome::failure("cannot look into " + directory + ": " + std::strerror(errno));
    }
    if (!S_ISDIR(status.st_mode)) {
        return Outcome::failure(directory + " is not a directory: name the door directory, the one that holds the "
                                "door program and its data files (-d DIR)");
    }
    if (dataFileExists(directory, DataName::kPackagedCopyMarker)) {
        return Outcome::failure(directory + " is where the package keeps its copy of the door, which is no door "
                                "directory (nothing may be written here): make one with `vexograph-sysop setup DIR`");
    }
    const std::string program = directory + "/" + kDoorProgramName;
    if (!isProgram(program)) {
        return Outcome::failure(directory + " holds no door program (" + kDoorProgramName +
                                "), so it is no door directory: the door keeps its data beside its program. Name the "
                                "door's directory (-d DIR), or make this one with `vexograph-sysop setup " +
                                directory + "`");
    }
    return Outcome{};
}

Outcome setupDoorDirectory(const std::string& directory, const std::string& program, std::string& installedAs) {
    if (!isProgram(program)) {
        return Outcome::failure("the door program " + program + " is not there or not executable: name it with --program");
    }
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        return Outcome::failure("cannot create the door directory " + directory + ": " + error.message());
    }
    const std::string directoryReal = realPathOf(directory);
    const std::string target = directoryReal + "/" + kDoorProgramName;
    installedAs = target;
    if (realPathOf(program) == realPathOf(target)) {
        return Outcome::failure(directoryReal + " is where the door program itself lies; give each door directory a place "
                                "of its own, such as /srv/bbs/doors/vexograph");
    }
    const std::string scratch = target + ".new";
    int source = open(program.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return Outcome::failure("cannot read " + program + ": " + std::strerror(errno));
    // A copy left by a setup cut short, or anything planted at the name, is
    // removed, never written through.
    unlink(scratch.c_str());
    int copy = open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (copy < 0) {
        int why = errno;
        close(source);
        return Outcome::failure("cannot write into " + directoryReal + ": " + std::strerror(why) +
                                " (run as a user who may write there)");
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = write(copy, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    int why = errno;
    // The copy keeps the program's time, so that `check` can tell a copy
    // made before an upgrade by its older time.
    struct stat programStatus;
    ok = ok && fstat(source, &programStatus) == 0;
    const struct timespec times[2] = {programStatus.st_atim, programStatus.st_mtim};
    ok = ok && fchmod(copy, 0755) == 0 && futimens(copy, times) == 0 && fsync(copy) == 0;
    if (close(copy) != 0) ok = false;
    close(source);
    if (!ok || std::rename(scratch.c_str(), target.c_str()) != 0) {
        if (why == 0) why = errno;
        unlink(scratch.c_str());
        return Outcome::failure("cannot put the door program into " + directoryReal + ": " + std::strerror(why) +
                                " (free space there, and run as a user who may write there)");
    }
    return Outcome{};
}

}  // namespace Sysop
