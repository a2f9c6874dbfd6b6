// sysop/net/sync.cpp -- import, export and the wall's rebuild.
#include "sysop/net/sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "sysop/lists.h"
#include "sysop/net/jambase.h"
#include "sysop/net/msgarea.h"
#include "sysop/walledit.h"
#include "sysop/writers.h"

namespace Sysop::Net {

namespace {

constexpr size_t kLongestName = 35;     // a stored message's name field holds 35 and its NUL
constexpr size_t kLongestMsgid = 128;

// FNV-1a: enough to tell that the bytes before the checkpoint changed.
uint32_t fingerprint(std::string_view bytes) {
    uint32_t hash = 2166136261u;
    for (char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    return hash;
}

// Nothing of a foreign message may break the record's lines or fields.
std::string recordSafe(std::string_view text, size_t limit) {
    std::string safe;
    for (char c : text.substr(0, limit)) safe += static_cast<uint8_t>(c) < 32 ? '?' : c;
    return safe;
}

// The run lock: one net run at a time in a door directory (a cron job that
// overlaps the event, say). Never waited for.
class RunLock {
public:
    ~RunLock() {
        if (fd_ >= 0) close(fd_);
    }
    Outcome take(const std::string& directory) {
        const std::string path = resolveName(directory, kRunLockFile);
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0)
            return Outcome::failure("cannot open " + path + ": " + std::strerror(errno) +
                                    " (run as the BBS user, or make the door directory writable for you)");
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fcntl(fd_, F_SETLK, &whole) == 0) return Outcome{};
        struct flock holder = whole;
        std::string who;
        if (fcntl(fd_, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK) who = " (process " + std::to_string(holder.l_pid) + ")";
        return Outcome::failure("another net run is working on " + directory + who +
                                ": let it finish, or schedule the event less often");
    }

private:
    int fd_ = -1;
};

bool readRecord(const std::string& directory, NetRecord& record, bool& missing, std::string& why) {
    ReadResult read = readTextFile(directory, kRecordFile);
    if (!read.outcome.ok) {
        why = read.outcome.message;
        return false;
    }
    missing = read.missing;
    if (missing) return true;
    if (!parseRecord(read.lines, record, why)) {
        why = resolveName(directory, kRecordFile) + ": " + why +
              " (restore it from a backup; deleting it makes this system join anew and skip the posts it has not yet sent)";
        return false;
    }
    return true;
}

// The complete lines of VEXOGRAM.LOG from `offset` on, with the offset after
// each; a last line without its line end is a post still being written.
struct LogTail {
    Outcome outcome;
    uint64_t size = 0;
    uint32_t mark = 0;     // the fingerprint of the 64 bytes before the offset (see NetRecord)
    std::vector<std::pair<std::string, uint64_t>> lines;
};
LogTail readLogTail(const std::string& directory, uint64_t offset) {
    LogTail tail;
    tail.mark = fingerprint("");   // a log not yet made is an empty one
    const std::string path = resolveName(directory, kLogFile);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) tail.outcome = Outcome::failure("cannot read " + path + ": " + std::strerror(errno));
        return tail;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        tail.outcome = Outcome::failure(path + " is not an ordinary file");
        return tail;
    }
    tail.size = static_cast<uint64_t>(info.st_size);
    const uint64_t markEnd = std::min(offset, tail.size);
    std::string before(static_cast<size_t>(std::min<uint64_t>(markEnd, 64)), '\0');
    if (pread(fd, before.data(), before.size(), static_cast<off_t>(markEnd - before.size())) ==
        static_cast<ssize_t>(before.size()))
        tail.mark = fingerprint(before);
    if (offset >= tail.size) {
        close(fd);
        return tail;
    }
    std::string bytes(tail.size - offset, '\0');
    size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = pread(fd, bytes.data() + have, bytes.size() - have, static_cast<off_t>(offset + have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    close(fd);
    bytes.resize(have);
    size_t start = 0;
    for (size_t end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        tail.lines.emplace_back(std::move(line), offset + end + 1);
    }
    return tail;
}

std::vector<std::string> knownWriterNames(const std::string& directory) {
    std::vector<std::string> names;
    WritersRead writers = readWriters(directory);
    for (const Writer& writer : writers.writers) names.push_back(writer.name);
    return names;
}

AreaScan scanArea(const NetSettings& settings) {
    return settings.format == AreaFormat::Msg ? scanMsgArea(settings.area)
                                              : scanJamBase(settings.area, settings.areaLockWaitMs);
}

Outcome addToArea(const NetSettings& settings, const OutgoingMessage& post, std::string& where) {
    if (settings.format == AreaFormat::Msg) {
        unsigned number = 0;
        Outcome added = addMsgAreaMessage(settings.area, encodeStoredMessage(storedMessageFor(post)), number);
        where = std::to_string(number) + ".msg";
        return added;
    }
    uint32_t number = 0;
    Outcome added = addJamMessage(settings.area, jamMessageFor(post), settings.areaLockWaitMs, number);
    where = "message " + std::to_string(number);
    return added;
}

// The message's own word on who wrote it: the MSGID's address, else the
// origin line's, else the JAM base's sender address.
bool fromThisSystem(const AreaMessage& message, const Address& self) {
    Address address;
    if (msgidAddress(message.text.msgid, address)) return address == self;
    if (message.text.hasOrigin) return message.text.origin == self;
    return message.originAddress && message.sender == self;
}

// A message without a MSGID is known by what it says.
std::string identity(const AreaMessage& message) {
    if (!message.text.msgid.empty()) return recordSafe(message.text.msgid, kLongestMsgid);
    std::string all = message.from + '\n' + std::to_string(message.stamp);
    for (const std::string& line : message.text.body) all += '\n' + line;
    char text[24];
    std::snprintf(text, sizeof text, "noid %08x", jamCrc32(all));
    return text;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// The posts the wall shows ('L' and 'F'), by stamp, then MSGID.
std::vector<const NetPost*> postsInOrder(const NetRecord& record) {
    std::vector<const NetPost*> shown;
    for (const NetPost& post : record.posts)
        if (post.kind == 'L' || post.kind == 'F') shown.push_back(&post);
    std::sort(shown.begin(), shown.end(), [](const NetPost* a, const NetPost* b) {
        return a->stamp != b->stamp ? a->stamp < b->stamp : a->msgid < b->msgid;
    });
    return shown;
}

// The texts of the posts callers made here since the export. Call it with
// the data lock held, so that no post comes between it and the wall's write.
Outcome pendingPosts(const std::string& directory, const NetRecord& record, Lines& pending) {
    LogTail log = readLogTail(directory, record.logOffset);
    if (!log.outcome.ok) return log.outcome;
    const std::vector<std::string> names = log.lines.empty() ? std::vector<std::string>{} : knownWriterNames(directory);
    for (const auto& [line, after] : log.lines) {
        const LogSplit split = splitLogLine(line, names);
        if (split.valid) pending.push_back(split.text);
    }
    return Outcome{};
}

// The wall written anew from the record when it differs. With the data lock held.
Outcome rebuildWall(const std::string& directory, const NetRecord& record, bool& changed) {
    Lines pending;
    Outcome read = pendingPosts(directory, record, pending);
    if (!read.ok) return read;
    WallRead wall = readWall(directory);
    if (!wall.outcome.ok) return wall.outcome;
    const Lines desired = wallFrom(record, pending);
    changed = false;
    if (!wall.missing && desired == wall.lines) return Outcome{};
    Outcome written = replaceTextFile(directory, kWallFile, kWallScratch, desired);
    changed = written.ok;
    return written;
}

}  // namespace

// ------------------------------------------------------------------ record

Lines recordLines(const NetRecord& record) {
    Lines lines;
    char checkpoint[64];
    std::snprintf(checkpoint, sizeof checkpoint, "checkpoint\t%llu\t%08x\t%08x",
                  static_cast<unsigned long long>(record.logOffset), record.nextSerial, record.logMark);
    lines.push_back(checkpoint);
    for (const std::string& line : record.joinWall) lines.push_back("joined\t" + line);
    for (const NetPost& post : record.posts)
        lines.push_back(std::string(1, post.kind) + "\t" + std::to_string(post.stamp) + "\t" + post.msgid + "\t" + post.text);
    return lines;
}

bool parseRecord(const Lines& lines, NetRecord& record, std::string& why) {
    NetRecord read;
    unsigned long long offset = 0;
    if (lines.empty() ||
        std::sscanf(lines[0].c_str(), "checkpoint\t%llu\t%x\t%x", &offset, &read.nextSerial, &read.logMark) != 3) {
        why = "line 1 is no checkpoint";
        return false;
    }
    read.logOffset = offset;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("joined\t", 0) == 0) {
            read.joinWall.push_back(line.substr(7));
            continue;
        }
        const size_t a = line.find('\t'), b = a == std::string::npos ? a : line.find('\t', a + 1),
                     c = b == std::string::npos ? b : line.find('\t', b + 1);
        if (a != 1 || c == std::string::npos || (line[0] != 'L' && line[0] != 'F' && line[0] != 'S' && line[0] != 'R')) {
            why = "line " + std::to_string(i + 1) + " is damaged";
            return false;
        }
        NetPost post;
        post.kind = line[0];
        post.stamp = std::strtoll(line.c_str() + 2, nullptr, 10);
        post.msgid = line.substr(b + 1, c - b - 1);
        post.text = line.substr(c + 1);
        read.posts.push_back(std::move(post));
    }
    record = std::move(read);
    return true;
}

Lines wallFrom(const NetRecord& record, const Lines& pending) {
    const std::vector<const NetPost*> shown = postsInOrder(record);
    Lines all(kWallLineCount, "");
    all.insert(all.end(), record.joinWall.begin(), record.joinWall.end());
    for (const NetPost* post : shown) all.push_back(post->text);
    all.insert(all.end(), pending.begin(), pending.end());
    return Lines(all.end() - kWallLineCount, all.end());
}

// -------------------------------------------------------------------- run

NetReport runNet(const std::string& directory, const NetSettings& settings, NetWork work) {
    NetReport report;
    RunLock runLock;
    report.outcome = runLock.take(directory);
    if (!report.outcome.ok) return report;

    NetRecord record;
    bool missing = false;
    std::string why;
    if (!readRecord(directory, record, missing, why)) {
        report.outcome = Outcome::failure(why);
        return report;
    }
    const Lines loaded = missing ? Lines{} : recordLines(record);

    if (missing) {
        // Joining: the posts logged so far and the wall as it is belong to
        // this BBS alone; from now on posts go out.
        DataLock lock(directory);
        report.outcome = lock.lock(settings.lockWaitMs);
        if (!report.outcome.ok) return report;
        WallRead wall = readWall(directory);
        LogTail log = readLogTail(directory, UINT64_MAX);
        if (!wall.outcome.ok || !log.outcome.ok) {
            report.outcome = !wall.outcome.ok ? wall.outcome : log.outcome;
            return report;
        }
        record.logOffset = log.size;
        record.logMark = log.mark;
        record.joinWall = wall.lines;
        record.nextSerial = static_cast<uint32_t>(time(nullptr));
        report.outcome = replaceTextFile(directory, kRecordFile, kRecordScratch, recordLines(record));
        if (!report.outcome.ok) return report;
        report.joined = true;
        report.notes.push_back("joined the network as " + formatAddress(settings.address) +
                               ": the wall's lines stay at the top until network posts push them off, and posts from now on are sent");
    }

    AreaScan scan = scanArea(settings);
    if (!scan.outcome.ok) {
        report.outcome = scan.outcome;
        return report;
    }
    // What a message says reaches the sysop's terminal only without its
    // control bytes.
    for (const std::string& skipped : scan.skipped) report.notes.push_back("not read: " + recordSafe(skipped, 200));
    if (scan.missing)
        report.notes.push_back("there is no area " + settings.area + " yet: it is made when the first post is sent or arrives");

    std::set<std::string> known;
    for (const NetPost& post : record.posts) known.insert(post.msgid);
    // This system's messages in the area by MSGID: what an export that was
    // cut short had already written.
    std::map<std::string, const AreaMessage*> ours;
    for (const AreaMessage& message : scan.messages)
        if (fromThisSystem(message, settings.address)) ours.emplace(identity(message), &message);

    // The export goes first, so that the import of the same run knows which
    // of this system's messages in the area its posts account for.
    if (work != NetWork::Import) {
        // The log is read under the nodes' lock: a post is whole only once its
        // update is done (taking the lock finishes one a killed node left),
        // and a post that failed is cut off the log again. The messages are
        // written after the lock is given back, so no node waits on the tosser.
        LogTail log;
        {
            DataLock lock(directory);
            report.outcome = lock.lock(settings.lockWaitMs);
            if (!report.outcome.ok) return report;
            log = readLogTail(directory, record.logOffset);
            if (log.outcome.ok && (log.size < record.logOffset || log.mark != record.logMark)) {
                // Lines taken from the middle of a line would go out as posts.
                report.notes.push_back(std::string(kLogFile) + " is not as it was at the last export (cut, edited or "
                                       "replaced?): posts are sent from its end on");
                log = readLogTail(directory, UINT64_MAX);
                record.logOffset = log.size;
                record.logMark = log.mark;
            }
        }
        if (!log.outcome.ok) {
            report.outcome = log.outcome;
            return report;
        }
        const std::vector<std::string> names = knownWriterNames(directory);
        for (const auto& [line, after] : log.lines) {
            const LogSplit split = splitLogLine(line, names);
            if (!split.valid) {
                report.notes.push_back("not sent: a log line that is no post: " + recordSafe(line, 200));
                record.logOffset = after;
                continue;
            }
            OutgoingMessage post;
            post.from = split.name.substr(0, kLongestName);
            post.to = "All";
            post.subject = kSubject;
            post.address = settings.address;
            post.line = split.text;
            post.origin = settings.origin;
            for (;;) {
                post.msgid = makeMsgid(settings.address, record.nextSerial);
                const auto found = ours.find(post.msgid);
                if (found == ours.end()) break;
                const std::vector<std::string>& body = found->second->text.body;
                const bool same = found->second->from == post.from &&
                                  (body.empty() ? post.line.find_first_not_of(' ') == std::string::npos
                                                : body.size() == 1 && body[0] == post.line);
                if (same) break;   // written by a run that was cut short
                report.notes.push_back("left out " + found->second->where + ": it claims this system's MSGID " +
                                       post.msgid + " but was not written here");
                record.posts.push_back(NetPost{'S', found->second->stamp, post.msgid, "claims this system's address"});
                known.insert(post.msgid);
                ++report.leftOut;
                ++record.nextSerial;
            }
            const auto found = ours.find(post.msgid);
            std::string where;
            if (found != ours.end()) {
                post.stamp = found->second->stamp;
            } else {
                post.stamp = stampOf(time(nullptr));
                Outcome added = addToArea(settings, post, where);
                if (!added.ok) {
                    report.outcome = added;
                    break;   // what was sent so far is recorded below
                }
                ++report.exported;
            }
            record.posts.push_back(NetPost{'L', post.stamp, post.msgid, post.line});
            known.insert(post.msgid);
            ++record.nextSerial;
            record.logOffset = after;
        }
        if (!log.lines.empty()) record.logMark = readLogTail(directory, record.logOffset).mark;
    }

    if (work != NetWork::Export && report.outcome.ok) {
        ListRead noadd = readList(directory, AccessList::Noadd);
        for (const AreaMessage& message : scan.messages) {
            const std::string id = identity(message);
            if (known.count(id) != 0) continue;
            if (fromThisSystem(message, settings.address)) {
                // Not one this system recorded: someone else uses its address,
                // or an export that was cut short wrote it and its post is
                // still waiting in the log (the next export takes it).
                Address address;
                const size_t space = message.text.msgid.find(' ');
                const bool serialUsed =
                    !msgidAddress(message.text.msgid, address) || space == std::string::npos ||
                    std::strtoul(message.text.msgid.c_str() + space + 1, nullptr, 16) < record.nextSerial;
                if (work == NetWork::Sync || serialUsed) {
                    report.notes.push_back("left out " + message.where + ": it claims to come from this system (" +
                                           formatAddress(settings.address) + ") but was not written here");
                    record.posts.push_back(NetPost{'S', message.stamp, id, "claims this system's address"});
                    ++report.leftOut;
                    known.insert(id);
                }
                continue;
            }
            std::vector<std::string> cleaned;
            const std::string text = wallLineFrom(message.text.body, message.text.chrs, cleaned);
            std::string leftOut;
            if (text.empty()) leftOut = "it holds no text";
            for (const std::string& name : noadd.names)
                if (sameCaller(name, message.from)) leftOut = "NOADD.CTL names its writer " + recordSafe(message.from, 36);
            if (!leftOut.empty()) {
                report.notes.push_back("left out " + message.where + ": " + leftOut);
                record.posts.push_back(NetPost{'S', message.stamp, id, recordSafe(leftOut, 80)});
                ++report.leftOut;
            } else {
                if (!cleaned.empty())
                    report.notes.push_back("cleaned " + message.where + " from " + recordSafe(message.from, 36) + ": " +
                                           joined(cleaned));
                record.posts.push_back(NetPost{'F', message.stamp, id, text});
                ++report.imported;
            }
            known.insert(id);
        }
    }

    if (recordLines(record) != loaded) {
        Outcome saved = replaceTextFile(directory, kRecordFile, kRecordScratch, recordLines(record));
        if (!saved.ok) {
            report.outcome = saved;
            return report;
        }
    }
    if (!report.outcome.ok) return report;

    // The wall, under the door's lock: the posts callers made since the
    // export are on it already and stay the newest.
    DataLock lock(directory);
    report.outcome = lock.lock(settings.lockWaitMs);
    if (!report.outcome.ok) return report;
    report.outcome = rebuildWall(directory, record, report.wallChanged);
    return report;
}

NetRemoval removeNetPosts(const std::string& directory, int place, const std::string& text, int lockWaitMs) {
    NetRemoval removal;
    RunLock runLock;
    removal.outcome = runLock.take(directory);
    if (!removal.outcome.ok) return removal;
    NetRecord record;
    bool missing = false;
    std::string why;
    if (!readRecord(directory, record, missing, why) || missing) {
        removal.outcome = Outcome::failure(missing ? "this door directory has not joined a wall network (no " +
                                                         std::string(kRecordFile) + "): use remove instead"
                                                   : why);
        return removal;
    }
    DataLock lock(directory);
    removal.outcome = lock.lock(lockWaitMs);
    if (!removal.outcome.ok) return removal;
    // What stands in each wall place: a line of the join, a post, or a post
    // not yet sent.
    Lines pending;
    removal.outcome = pendingPosts(directory, record, pending);
    if (!removal.outcome.ok) return removal;
    std::vector<const NetPost*> order = postsInOrder(record);
    struct Place { int joinLine = -1; const NetPost* post = nullptr; bool pending = false; };
    std::vector<Place> places(kWallLineCount);
    for (size_t i = 0; i < record.joinWall.size(); ++i) places.push_back(Place{static_cast<int>(i), nullptr, false});
    for (const NetPost* post : order) places.push_back(Place{-1, post, false});
    for (size_t i = 0; i < pending.size(); ++i) places.push_back(Place{-1, nullptr, true});
    places.erase(places.begin(), places.end() - kWallLineCount);
    std::vector<Place> chosen;
    if (place != 0) {
        if (place < 1 || place > kWallLineCount) {
            removal.outcome = Outcome::failure("a wall line is numbered 1 (the oldest) to 17 (the newest)");
            return removal;
        }
        chosen.push_back(places[static_cast<size_t>(place - 1)]);
        if (chosen[0].pending) {
            removal.outcome = Outcome::failure("line " + std::to_string(place) +
                                               " is a post of this BBS not yet sent: run net sync first, then remove it");
            return removal;
        }
        const bool emptyJoinLine =
            chosen[0].joinLine >= 0 && record.joinWall[static_cast<size_t>(chosen[0].joinLine)].empty();
        if ((chosen[0].joinLine < 0 && chosen[0].post == nullptr) || emptyJoinLine) {
            removal.outcome = Outcome::failure("line " + std::to_string(place) + " is an empty slot");
            return removal;
        }
    } else {
        for (size_t i = 0; i < record.joinWall.size(); ++i)
            if (record.joinWall[i] == text && !text.empty()) chosen.push_back(Place{static_cast<int>(i), nullptr, false});
        for (const NetPost* post : order)
            if (post->text == text) chosen.push_back(Place{-1, post, false});
        if (chosen.empty()) {
            removal.outcome = Outcome::failure("no network post reads \"" + text + "\"");
            return removal;
        }
    }
    for (const Place& p : chosen) {
        if (p.joinLine >= 0) {
            removal.removed.push_back(record.joinWall[static_cast<size_t>(p.joinLine)]);
            record.joinWall[static_cast<size_t>(p.joinLine)].clear();
            continue;
        }
        NetPost& post = record.posts[static_cast<size_t>(p.post - record.posts.data())];
        removal.removed.push_back(post.text);
        post.kind = 'R';
    }
    removal.outcome = replaceTextFile(directory, kRecordFile, kRecordScratch, recordLines(record));
    if (!removal.outcome.ok) return removal;
    bool changed = false;
    removal.outcome = rebuildWall(directory, record, changed);
    return removal;
}

}  // namespace Sysop::Net
