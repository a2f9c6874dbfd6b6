// sysop/doordir.cpp -- reading, replacing and locking the door's data files
// through the door's own data-file layer, with messages for the sysop.
#include "sysop/doordir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "datafiles/datafiles.h"
#include "sysop/linestream.h"

namespace Sysop {

namespace {

std::string pathOf(const std::string& directory, const std::string& name) {
    DataFile::Path path;
    if (!DataFile::resolveIn(directory.empty() ? "." : directory.c_str(), name.c_str(), path))
        return directory + "/" + name;
    return path;
}

std::string systemError(int error) {
    if (error == DataFile::kNotAFile) return "not a plain file (a pipe, a device, or a link where none may be)";
    if (error == DataFile::kForeignLink) {
        return "a link the tool will not write through: only the door directory's owner may make one, to a file of "
               "his in a directory only he may write (remove the link)";
    }
    return std::strerror(error);
}

std::string directoryOrDot(const std::string& directory) { return directory.empty() ? "." : directory; }

// A new file the tool makes as root belongs to the directory's owner, so
// that the BBS user can still read it and lock it. (A replaced file takes
// the owner of the one it replaces, as the door's rule has it.)
void adoptDirectoryOwner(int descriptor, const std::string& directory) {
    if (geteuid() != 0) return;
    struct stat status;
    if (stat(directoryOrDot(directory).c_str(), &status) != 0) return;
    if (fchown(descriptor, status.st_uid, status.st_gid) != 0) {
        // Not fatal: the file is still whole, only its owner stays root.
    }
}

}  // namespace

std::string resolveName(const std::string& directory, const std::string& name) { return pathOf(directory, name); }

bool dataFileExists(const std::string& directory, const std::string& name) {
    struct stat status;
    return stat(resolveName(directory, name).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

ReadResult readTextFile(const std::string& directory, const std::string& name) {
    CutLines read = readCutLines(directory, name, kLongestLine);
    return ReadResult{read.outcome,       std::move(read.lines), read.missing,
                      read.endedByByte26, read.byte26Line,       read.bareLineEnds};
}

Outcome replaceTextFile(const std::string& directory, const std::string& name,
                        const std::string& scratchName, const Lines& lines) {
    ReplaceStream copy(directory, name, scratchName);
    for (const std::string& line : lines)
        if (!copy.add(line)) break;
    return copy.finish();
}

ReplaceStream::ReplaceStream(const std::string& directory, const std::string& name, const std::string& scratchName)
    : target_(resolveName(directory, name)), scratch_(resolveName(directory, scratchName)) {
    DataFile::Path real;
    struct stat old;
    const bool replacing = DataFile::replaceTarget(target_.c_str(), real) == 0 && lstat(real, &old) == 0;
    const int error = DataFile::createScratch(scratch_.c_str(), descriptor_);
    if (error != 0) {
        descriptor_ = -1;
        outcome_ = Outcome::failure("cannot create " + scratch_ + ": " + systemError(error) +
                                    " (the door directory must be writable by whoever runs this tool)");
        return;
    }
    if (!replacing) adoptDirectoryOwner(descriptor_, directory);
    buffer_.reserve(kBufferBytes);
}

ReplaceStream::~ReplaceStream() {
    if (descriptor_ < 0) return;
    close(descriptor_);
    unlink(scratch_.c_str());
}

bool ReplaceStream::flush() {
    if (descriptor_ < 0) return false;
    const int error = DataFile::writeAll(descriptor_, buffer_.data(), buffer_.size());
    buffer_.clear();
    if (error == 0) return true;
    outcome_ = Outcome::failure("cannot write " + scratch_ + ": " + systemError(error) +
                                " (free space in the door directory); " + target_ + " is unchanged");
    close(descriptor_);
    descriptor_ = -1;
    unlink(scratch_.c_str());
    return false;
}

bool ReplaceStream::add(std::string_view line) {
    if (descriptor_ < 0) return false;
    buffer_.append(line);
    buffer_ += "\r\n";
    return buffer_.size() < kBufferBytes || flush();
}

Outcome ReplaceStream::finish() {
    if (descriptor_ < 0 || !flush()) return outcome_;
    int error = DataFile::syncFile(descriptor_);
    if (close(descriptor_) != 0 && error == 0) error = errno;
    descriptor_ = -1;
    if (error != 0) {
        unlink(scratch_.c_str());
        return outcome_ = Outcome::failure("cannot write " + scratch_ + ": " + systemError(error) +
                                           " (free space in the door directory); " + target_ + " is unchanged");
    }
    error = DataFile::replaceFile(scratch_.c_str(), target_.c_str());
    if (error != 0) {
        unlink(scratch_.c_str());
        return outcome_ = Outcome::failure(
                   "cannot replace " + target_ + ": " + systemError(error) +
                   (error == EXDEV ? " (it is a link to another file system: keep the file it points to beside the door)"
                                   : " (check that the door directory is writable)") +
                   "; it is unchanged");
    }
    return outcome_;
}

Outcome DataLock::lock(int waitMs) {
    if (lock_.descriptor >= 0) return Outcome{};
    const std::string path = resolveName(directory_, kLockFile);
    const int error = DataFile::takeLock(lock_, path.c_str(), static_cast<uint32_t>(waitMs), nullptr);
    if (error == ETIMEDOUT) {
        const long holder = lockHolder(directory_);
        const std::string who = holder > 0 ? " by process " + std::to_string(holder) : "";
        return Outcome::failure("the door's data are locked" + who + " and stayed locked for " +
                                std::to_string(waitMs / 1000) +
                                " s: a node is stuck in an update; end that door process and try again");
    }
    if (error == ENOLCK) {
        return Outcome::failure("cannot lock " + path +
                                ": the file system gives no locks (ENOLCK); on NFS, start its lock service");
    }
    if (error != 0) {
        return Outcome::failure("cannot open the lock file " + path + ": " + systemError(error) +
                                (error == DataFile::kNotAFile
                                     ? ": remove it"
                                     : " (run as the BBS user, or make the door directory and the lock file writable for you)"));
    }
    // A post a node left cut short is finished before anything is read.
    // What a post's record may ask for, and nothing more (a record that asks
    // for anything else is set aside; `check` reports it).
    static DataFile::Update allowed;
    DataFile::clearUpdate(allowed);
    DataFile::addReplace(allowed, kWallScratch, kWallFile);
    DataFile::addReplace(allowed, kStatsScratch, kStatsFile);
    DataFile::addAppend(allowed, kLogFile, nullptr, 0);
    DataFile::FinishResult found;
    DataFile::Path failed;
    const std::string directory = directoryOrDot(directory_);
    const int finished =
        DataFile::finishUpdate(directory.c_str(), kRedoRecordFile, allowed, kRecordAsideFile, found, failed);
    if (finished != 0) {
        DataFile::releaseLock(lock_);
        return Outcome::failure("cannot finish the post a node left cut short (" + resolveName(directory_, kRedoRecordFile) +
                                "): " + std::string(failed) + ": " + systemError(finished) +
                                " (free space, or make the door directory writable for you)");
    }
    return Outcome{};
}

void DataLock::unlock() { DataFile::releaseLock(lock_); }

long lockHolder(const std::string& directory) { return DataFile::lockHolder(resolveName(directory, kLockFile).c_str()); }

}  // namespace Sysop
