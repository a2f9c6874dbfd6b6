// sysop/net/sync.cpp -- a net run: the run lock, and the steps in order.
#include "sysop/net/sync.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "datafiles/lock.h"
#include "datafiles/names.h"
#include "sysop/lists.h"
#include "sysop/net/steps.h"

namespace Sysop::Net {

std::string recordSafe(std::string_view text, size_t limit) {
    std::string safe;
    for (char c : text.substr(0, limit)) safe += static_cast<uint8_t>(c) < 32 ? '?' : c;
    return safe;
}

Outcome RunLock::take(const std::string& directory) {
    DataFile::Path path;
    if (!DataFile::resolveIn(directory.c_str(), kRunLockFile, path))
        return Outcome::failure("the door directory's path is too long: " + directory);
    int error = DataFile::takeLock(lock_, path, kRunLockWaitMs, nullptr);
    if (error == DataFile::kNotAFile || error == ELOOP) {
        // Something other than a file at the name holds no lock of anyone's.
        if (unlink(path) != 0 && errno != ENOENT)
            return Outcome::failure(std::string("cannot remove what stands at ") + path + ": " + std::strerror(errno));
        error = DataFile::takeLock(lock_, path, kRunLockWaitMs, nullptr);
    }
    if (error == 0) return Outcome{};
    if (error == ETIMEDOUT) {
        const long holder = DataFile::lockHolder(path);
        return Outcome::failure("another net run is working on " + directory +
                                (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()) +
                                ": let it finish, or schedule the event less often");
    }
    return Outcome::failure(std::string("cannot take the net run's lock ") + path + ": " +
                            (error == DataFile::kNotAFile ? "it is not an ordinary file" : std::strerror(error)) +
                            " (run as the BBS user, or make the door directory writable for you)");
}

RunLock::~RunLock() { DataFile::releaseLock(lock_); }

NetReport runNet(const std::string& directory, const NetSettings& settings, NetWork work) {
    SyncRun run(directory, settings, work);
    NetReport& report = run.report;
    RunLock runLock;
    report.outcome = runLock.take(directory);
    if (!report.outcome.ok) return report;
    run.now = static_cast<Stamp>(time(nullptr));

    report.outcome = joinStep(run, report.joined);
    if (!report.outcome.ok) return report;
    // Each message is judged as the area is read, so the names are held.
    forEachName(directory, AccessList::Noadd, [&run](std::string_view name, size_t) {
        run.noadd.emplace_back(name);
        return true;
    });
    run.bars = readBarList(directory);
    for (const std::string& entry : run.bars.unreadable)
        report.notes.push_back(std::string(kBarFile) + ": \"" + recordSafe(entry, 80) +
                               "\" is no address or pattern and bars nobody (see check)");

    report.outcome = readArea(run);
    if (!report.outcome.ok) return report;
    // The export goes first, so that the import knows which of this
    // system's messages in the area its posts account for.
    if (work != NetWork::Import) report.outcome = exportStep(run);
    if (work != NetWork::Export && report.outcome.ok) importStep(run);

    // What was sent is recorded even after a failure, so that it is never
    // sent twice. What the wall and the telling of duplicates no longer
    // need is forgotten first.
    pruneRecord(run.record, run.now, &run.bars);
    if (recordLines(run.record) != run.loaded) {
        const Outcome saved = saveRecord(directory, run.record);
        if (!saved.ok) report.outcome = saved;
    }
    if (!report.outcome.ok) return report;
    report.outcome = rebuildStep(directory, run.record, run.bars, settings.lockWaitMs, report.wallChanged);
    return report;
}

}  // namespace Sysop::Net
