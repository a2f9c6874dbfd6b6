// sysop/check.cpp -- checks of the wall, the statistics, the log, the two
// control files, the lock and the directory itself.
#include "sysop/check.h"

#include "sysop/net/bars.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

#include "sysop/linestream.h"
#include "sysop/lists.h"
#include "sysop/setup.h"
#include "sysop/walledit.h"
#include "sysop/writers.h"
#include "stats/countcode.h"

namespace Sysop {

namespace {

constexpr size_t kLongestCentredLine = 61;   // the longest line the wall still centres

// A damaged file may hold a fault on every one of millions of lines: this
// many findings of one file are told one by one, the rest only counted.
constexpr int kMostFindingsPerFile = 100;

struct Checker {
    std::string directory;
    CheckReport report;
    std::map<std::string, std::pair<int, int>> perFile;   // file -> findings told, problems and notes left untold

    void add(bool problem, const std::string& file, long line, const std::string& what) {
        auto& [told, untold] = perFile[file];
        if (told >= kMostFindingsPerFile) {
            ++untold;
            if (problem) ++untoldProblems;
            return;
        }
        ++told;
        report.findings.push_back(Finding{problem, file, static_cast<int>(line), what});
    }
    int untoldProblems = 0;

    // One finding for what was left untold of each file.
    void sumUp() {
        for (const auto& [file, counts] : perFile) {
            if (counts.second == 0) continue;
            report.findings.push_back(Finding{untoldProblems > 0, file, 0,
                                              std::to_string(counts.second) + " more findings like those above are not "
                                              "listed one by one"});
        }
    }
    void problem(const std::string& file, long line, const std::string& what) { add(true, file, line, what); }
    void note(const std::string& file, long line, const std::string& what) { add(false, file, line, what); }

    // The name the file has on disk (the door takes it in any letter case).
    std::string shown(const char* name) const {
        std::string path = resolveName(directory, name);
        size_t slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }

    // Held in memory, each line cut where the door's texts end.
    CutLines read(const char* name, size_t mostLines = SIZE_MAX) {
        CutLines file = readCutLines(directory, name, kDoorTextCut, mostLines);
        reportReading(name, file.outcome, file.endedByByte26, file.byte26Line, file.bareLineEnds);
        return file;
    }

    void reportReading(const char* name, const Outcome& outcome, bool endedByByte26, int byte26Line, bool bareLineEnds) {
        if (!outcome.ok) problem(shown(name), 0, outcome.message);
        if (endedByByte26) {
            problem(shown(name), byte26Line,
                    "a byte 26 (Ctrl-Z) ends the file here for the door: whatever follows is never read; remove that byte");
        }
        if (bareLineEnds) {
            note(shown(name), 0, "some lines end in LF or CR alone (an editor's doing); the door reads them, and writes CR LF");
        }
    }

    void checkDirectory() {
        std::map<std::string, std::vector<std::string>> variants;
        DIR* listing = opendir(directory.c_str());
        if (listing == nullptr) return;
        static const char* const kNames[] = {kWallFile, kLogFile, kStatsFile, kLockFile, kNotopFile, kNoaddFile};
        while (struct dirent* entry = readdir(listing)) {
            for (const char* name : kNames)
                if (strcasecmp(entry->d_name, name) == 0) variants[name].push_back(entry->d_name);
        }
        closedir(listing);
        for (auto& [name, found] : variants) {
            if (found.size() < 2) continue;
            std::sort(found.begin(), found.end());
            std::string all;
            for (const std::string& one : found) all += (all.empty() ? "" : ", ") + one;
            problem(found.front(), 0, "several files are named " + name + " in different letter case (" + all +
                                          "); the door uses " + shown(name.c_str()) +
                                          " only: merge what the others hold into it and delete them");
        }
        if (access(directory.c_str(), W_OK) != 0) {
            problem("", 0, "the directory is not writable for you: the door replaces its files by renaming "
                           "new copies into this directory, so it must be writable for the user the BBS runs the door as");
        }
        for (const char* scratch : {kWallScratch, kStatsScratch, DataName::kNotopScratch, DataName::kNoaddScratch,
                                    Net::kBarScratch}) {
            if (dataFileExists(directory, scratch)) {
                note(shown(scratch), 0, "a scratch copy left by an update that was cut short; harmless (the next update "
                                        "writes it anew), and it may be deleted");
            }
        }
    }

    // The door directory's copy of the door against the one installed with
    // the tool. Setup keeps the packaged program's time on its copy, so a
    // copy that differs and is older was made before an upgrade.
    void checkProgram(const std::string& packaged) {
        const std::string copy = directory + "/" + kDoorProgramName;
        struct stat link;
        char copyReal[PATH_MAX], packagedReal[PATH_MAX];
        if (lstat(copy.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && realpath(copy.c_str(), copyReal) != nullptr) {
            problem(kDoorProgramName, 0, std::string("the door program here is a link to ") + copyReal +
                                             ": the door keeps its data beside the real program, so it works on the data "
                                             "there, not here. Put a copy here instead: `vexograph-sysop setup " +
                                             directory + "`");
            return;
        }
        if (packaged.empty()) return;
        if (realpath(copy.c_str(), copyReal) == nullptr || realpath(packaged.c_str(), packagedReal) == nullptr) return;
        if (std::string(copyReal) == packagedReal) return;   // the tool's own door directory
        if (sameBytes(copyReal, packagedReal)) return;
        struct stat copyStatus, packagedStatus;
        if (stat(copyReal, &copyStatus) != 0 || stat(packagedReal, &packagedStatus) != 0) return;
        if (copyStatus.st_mtime < packagedStatus.st_mtime) {
            problem(kDoorProgramName, 0, std::string("the door here is older than the one installed with this tool (") +
                                             packagedReal + "): after an upgrade, run `vexograph-sysop setup " + directory +
                                             "` again so that callers get the new door (the data stays as it is)");
        } else {
            note(kDoorProgramName, 0, std::string("the door here differs from the one installed with this tool (") +
                                          packagedReal + ") and is newer: a build of your own? `vexograph-sysop setup " +
                                          directory + "` puts the installed one here");
        }
    }

    static bool sameBytes(const char* a, const char* b) {
        std::ifstream left(a, std::ios::binary), right(b, std::ios::binary);
        if (!left || !right) return true;   // nothing to tell
        char one[65536], other[65536];
        for (;;) {
            left.read(one, sizeof one);
            right.read(other, sizeof other);
            if (left.gcount() != right.gcount() || std::memcmp(one, other, static_cast<size_t>(left.gcount())) != 0) return false;
            if (left.gcount() == 0) return true;
        }
    }

    void checkLock() {
        const std::string path = resolveName(directory, kLockFile);
        struct stat status;
        if (lstat(path.c_str(), &status) != 0) return;   // every node creates it when it first posts
        int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (descriptor < 0) {
            problem(shown(kLockFile), 0, "cannot be opened for writing by you; every node opens it so to post: "
                                         "make it readable and writable for the user and group the BBS runs the door as "
                                         "(chmod 660)");
            return;
        }
        close(descriptor);
        if ((status.st_mode & 0007) != 0) {
            note(shown(kLockFile), 0, "others than the door's user and group may open it (and could hold every post up); "
                                      "the next node to post replaces it with one only they can open");
        }
        const long holder = lockHolder(directory);
        if (holder > 0) {
            note(shown(kLockFile), 0, "held right now by process " + std::to_string(holder) +
                                          ": a node in the middle of a post, or, if it stays so, a stuck one to end "
                                          "(kill " + std::to_string(holder) + ")");
        }
        if (dataFileExists(directory, kRedoRecordFile)) {
            note(shown(kRedoRecordFile), 0, "a post was cut short (a node killed, or a power loss, in the middle of it); "
                                        "it is finished, whole, when the lock is next taken -- by this check too");
        }
    }

    // Run with the lock held: taking it sets aside a record that was no post's.
    void checkRecordAside() {
        if (dataFileExists(directory, kRecordAsideFile)) {
            problem(shown(kRecordAsideFile), 0,
                    "a redo record that asked for more than finishing a post (files other than the wall's and the "
                    "statistics' scratch copies, a scratch copy that is someone else's or has a second name, a log "
                    "size that would cut the log) was set aside, not acted on: someone who may write the door "
                    "directory made it; see who (ls -l), then remove it");
        }
    }

    void checkWall() {
        // The door reads 17 lines; the rest only counts.
        CutLines wall = read(kWallFile, kWallLineCount);
        if (wall.missing) {
            note(kWallFile, 0, "there is no wall yet; the door creates it, 17 empty lines, when it first shows the wall");
            return;
        }
        const std::string file = shown(kWallFile);
        if (wall.lineCount > kWallLineCount) {
            problem(file, kWallLineCount + 1, "the wall holds " + std::to_string(wall.lineCount) +
                                                  " lines; the door shows the first 17 and drops the rest at the next post");
        } else if (wall.lineCount < kWallLineCount) {
            note(file, 0, "the wall holds " + std::to_string(wall.lineCount) +
                              " lines, not 17; the door shows the missing ones as empty slots and writes 17 at the next post");
        }
        for (size_t i = 0; i < wall.lines.size() && i < kWallLineCount; ++i) {
            const std::string& line = wall.lines[i];
            const size_t length = wall.fullLengths[i];
            const int number = static_cast<int>(i + 1);
            if (length > kLongestCentredLine) {
                problem(file, number, "the line is " + std::to_string(length) +
                                          " characters long: the door cuts it at the screen's edge, and to 42 at the next post; "
                                          "shorten it with `replace " + std::to_string(number) + "`");
            } else if (length > kOneLinerLength) {
                problem(file, number, "the line is " + std::to_string(length) +
                                          " characters long, more than a caller can type (42): the door cuts it to 42 at the next "
                                          "post; shorten it with `replace " + std::to_string(number) + "`");
            }
            if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 32; })) {
                problem(file, number, "the line holds a control character, which the door sends to callers as it is "
                                      "and which can upset their screens; replace or remove the line");
            }
        }
    }

    // Streamed into the tally the log's check counts against: a million
    // writers are never held as lines.
    void checkStatistics(LogTally& tally) {
        LineStream stats(directory, kStatsFile, kDoorTextCut);
        if (stats.missing()) {
            note(kStatsFile, 0, "there are no statistics yet (nobody has posted): the top ten stays empty until the first post");
            return;
        }
        const std::string file = shown(kStatsFile);
        if (stats.outcome().ok) tally.expectStatistics(stats.path());
        tally.watchStatistics([this, &file](const StatisticsLineSeen& seen) { checkStatisticsLine(file, seen); });
        std::string_view line;
        size_t fullLength = 0;
        while (stats.next(line, fullLength)) tally.statisticsLine(line, stats.lineNumber());
        tally.endStatistics();
        reportReading(kStatsFile, stats.outcome(), stats.endedByByte26(), stats.byte26Line(), stats.bareLineEnds());
    }

    void checkStatisticsLine(const std::string& file, const StatisticsLineSeen& seen) {
        const std::string_view line = seen.line;
        const long number = seen.number;
        if (line.size() < 2) {
            problem(file, number, "the line is too short to hold a count; the door counts it as 0; "
                                  "run `rebuild-stats` or delete the line");
            return;
        }
        const std::string name(line.substr(2));
        const int count = decodeCount(static_cast<uint8_t>(line[0]), static_cast<uint8_t>(line[1]));
        if (line.size() == 2) note(file, number, "a writer without a name (DOOR.SYS gave an empty name)");
        if (count <= 0) {
            problem(file, number, "the count characters decode to " + std::to_string(count) +
                                      ", which no post ever gives: the writer is never shown; run `rebuild-stats`");
        } else if (count > kHighestPlaced) {
            note(file, number, "a count of " + std::to_string(count) +
                                   " is above 32000, and the top ten never places such a count");
        }
        if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; })) {
            note(file, number, "the name holds a control character, which the top ten shows to callers as it is");
        }
        if (seen.repeatOf != 0) {
            problem(file, number, "\"" + name + "\" is listed already on line " + std::to_string(seen.repeatOf) +
                                      ": each post counts up both lines; run `rebuild-stats` to merge them");
            return;
        }
        if (seen.caseTwinOf != 0) {
            note(file, number, "\"" + name + "\" differs from line " + std::to_string(seen.caseTwinOf) +
                                   " only in letter case: the door counts them as two writers, and a caller of either "
                                   "name sees the later one's count as his own");
        }
    }

    void checkLog(LogTally& tally, bool statsMissing) {
        // Streamed: a log may hold millions of lines.
        LineStream log(directory, kLogFile, kLongestLogLine);
        if (log.missing()) {
            if (!statsMissing) note(kLogFile, 0, "there is no posting log, so the statistics cannot be rebuilt from it");
            return;
        }
        const std::string file = shown(kLogFile);
        Rebuild rebuild = rebuildFromLog(log, tally);
        reportReading(kLogFile, log.outcome(), log.endedByByte26(), log.byte26Line(), log.bareLineEnds());
        if (!log.outcome().ok) return;
        if (!rebuild.outcome.ok) {
            problem(file, 0, rebuild.outcome.message);
            return;
        }
        for (long number : rebuild.invalidLines) {
            problem(file, number, "not a post: a log line is the writer's name, \": \" and a text of 1 to 42 characters; "
                                  "`rebuild-stats` skips it");
        }
        for (size_t i = 0; i < rebuild.guessedLines.size(); ++i) {
            note(file, rebuild.guessedLines[i], "the line splits into writer and text in more than one place; "
                                                "`rebuild-stats` takes the writer as \"" + rebuild.guessedNames[i] + "\"");
        }
        if (rebuild.invalidCount > static_cast<long>(rebuild.invalidLines.size())) {
            problem(file, 0, std::to_string(rebuild.invalidCount) + " lines in all are no post");
        }
        if (statsMissing) {
            if (rebuild.writerCount() > 0) {
                problem(kStatsFile, 0, "the statistics are missing although the log holds posts: the top ten is empty; "
                                       "run `rebuild-stats`");
            }
            return;
        }
        const Rebuild::Differences differences = rebuild.differences();
        const size_t changed = differences.changed, dropped = differences.dropped, added = differences.added;
        if (changed > 0 || dropped > 0 || added > 0) {
            note(shown(kStatsFile), 0, "the statistics and the log disagree (" + std::to_string(changed) +
                                           " counts differ, " + std::to_string(added) + " writers only in the log, " +
                                           std::to_string(dropped) +
                                           " only in the statistics); `rebuild-stats --dry-run` shows what a rebuild would change "
                                           "(a log that was cut short would lower counts)");
        }
    }

    // NETBAR.CTL: which systems the network's import shuts out.
    void checkBars() {
        const Net::BarList bars = Net::readBarList(directory);
        if (bars.missing) return;
        const std::string shownName = shown(Net::kBarFile);
        if (!bars.outcome.ok) {
            problem(shownName, 0, bars.outcome.message);
            return;
        }
        for (size_t i = 0; i < bars.entries.size(); ++i) {
            const std::string& entry = bars.entries[i];
            Net::AddressPattern pattern;
            if (Net::parseAddressPattern(entry, pattern))
                note(shownName, static_cast<int>(i + 1), "posts from " + entry + " are not taken in, and what it put on "
                                                         "the wall comes off at the next sync");
            else
                problem(shownName, static_cast<int>(i + 1), "\"" + entry + "\" is no address or pattern and bars nobody: "
                                                            "write it as 21:1/101, 21:1/101.*, 21:1/* or 21:*");
        }
    }

    // The door's last fatal reports, which its BBS may have shown nobody:
    // the newest few, each with its time and node as the door wrote them.
    void checkReports() {
        constexpr size_t kShownReports = 10;
        constexpr size_t kLongestReport = 1024;
        CutLines file = readCutLines(directory, kReportsFile, kLongestReport);
        if (file.missing) return;
        const std::string name = shown(kReportsFile);
        if (!file.outcome.ok) {
            problem(name, 0, file.outcome.message);
            return;
        }
        const size_t first = file.lines.size() > kShownReports ? file.lines.size() - kShownReports : 0;
        for (size_t i = first; i < file.lines.size(); ++i) {
            if (file.lines[i].empty()) continue;
            note(name, static_cast<long>(i + 1), "the door ended with a fatal report: " + file.lines[i]);
        }
    }

    void checkList(AccessList list) {
        const char* name = listFileName(list);
        CutLines file = read(name);
        if (file.missing) return;
        const std::string shownName = shown(name);
        if (file.lines.empty()) {
            note(shownName, 0, "the file is empty; the door reads it as one empty name, which matches only callers "
                               "whose DOOR.SYS gives no name");
            return;
        }
        std::map<std::string, int> seen;
        for (size_t i = 0; i < file.lines.size(); ++i) {
            const std::string& line = file.lines[i];
            const int number = static_cast<int>(i + 1);
            const bool read = list == AccessList::Noadd || number <= kNotopLinesRead;
            if (!read) {
                if (number == kNotopLinesRead + 1) {
                    problem(shownName, number, "the door reads only the first 50 names of " + std::string(DataName::kNotop) + ": the " +
                                                   std::to_string(file.lines.size() - kNotopLinesRead) +
                                                   " names from here on are shown in the top ten; remove names no longer needed");
                }
                continue;
            }
            if (line.empty()) {
                note(shownName, number, "an empty line: it matches only callers whose DOOR.SYS gives no name");
                continue;
            }
            if (line.front() == ' ' || line.back() == ' ') {
                note(shownName, number, "\"" + line + "\" begins or ends with a blank: it matches a caller only if DOOR.SYS "
                                        "gives his name with the same blanks");
            }
            std::string key = line;
            for (char& c : key)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            auto [first, fresh] = seen.emplace(key, number);
            if (!fresh) note(shownName, number, "\"" + line + "\" is listed already on line " + std::to_string(first->second));
        }
    }
};

}  // namespace

int CheckReport::problems() const {
    return static_cast<int>(std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return f.problem; }));
}

CheckReport checkDoorDirectory(const std::string& directory, int lockWaitMs, const std::string& packagedDoor) {
    Checker checker;
    checker.directory = directory;
    struct stat status;
    if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        checker.report.outcome = Outcome::failure(directory + " is not a directory: name the door directory, "
                                                  "the one that holds the door program and its data files");
        return checker.report;
    }
    checker.checkDirectory();
    checker.checkProgram(packagedDoor);
    checker.checkLock();
    DataLock lock(directory);
    Outcome locked = lock.lock(lockWaitMs);
    if (!locked.ok) checker.problem(checker.shown(kLockFile), 0, locked.message + " (the files below were read without it)");
    checker.checkRecordAside();
    checker.checkWall();
    LogTally tally(false);
    const bool statsMissing = !dataFileExists(directory, kStatsFile);
    checker.checkStatistics(tally);
    checker.checkLog(tally, statsMissing);
    checker.checkList(AccessList::Notop);
    checker.checkList(AccessList::Noadd);
    checker.checkBars();
    checker.checkReports();
    checker.sumUp();
    return checker.report;
}

}  // namespace Sysop
