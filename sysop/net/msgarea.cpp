// sysop/net/msgarea.cpp -- stored messages (n.msg) read and written.
#include "sysop/net/msgarea.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Sysop::Net {

namespace {

constexpr size_t kFromSize = 36, kToSize = 36, kSubjectSize = 72, kDateSize = 20;
constexpr const char* kScratchName = ".vexograph-msg.tmp";

void putField(std::string& out, size_t at, const std::string& value, size_t size) {
    const size_t length = std::min(value.size(), size - 1);
    out.replace(at, length, value, 0, length);
}

void putWord(std::string& out, size_t at, uint16_t value) {
    out[at] = static_cast<char>(value & 0xFF);
    out[at + 1] = static_cast<char>(value >> 8);
}

uint16_t getWord(std::string_view in, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | (static_cast<uint8_t>(in[at + 1]) << 8));
}

bool getField(std::string_view in, size_t at, size_t size, std::string& value) {
    const std::string_view field = in.substr(at, size);
    const size_t end = field.find('\0');
    if (end == std::string_view::npos) return false;
    value = std::string(field.substr(0, end));
    return true;
}

// The number of a file named like "12.msg": any letter case, leading zeros
// allowed ("03.MSG" is message 3, as a reader on a case-blind share writes
// it); 0 otherwise.
unsigned messageNumber(const char* name) {
    unsigned number = 0;
    size_t i = 0, digits = 0;
    for (; name[i] >= '0' && name[i] <= '9'; ++i) {
        if (number == 0 && name[i] == '0') continue;
        if (++digits > 9) return 0;
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    if (i == 0 || strcasecmp(name + i, ".msg") != 0) return 0;
    return number;
}

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// The whole file, if it is an ordinary file of at most `limit` bytes.
bool readSmallFile(const std::string& path, size_t limit, std::string& bytes, std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        why = "is not an ordinary file";
        return false;
    }
    if (static_cast<uint64_t>(info.st_size) > limit) {
        close(fd);
        why = "is " + std::to_string(info.st_size) + " bytes, more than any one-liner message";
        return false;
    }
    bytes.assign(static_cast<size_t>(info.st_size), '\0');
    size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    bytes.resize(have);
    close(fd);
    return true;
}

// The area's message files, kept in 4 bytes each (an area may hold a
// hundred thousand): a file named "<number>.msg" is its number; one spelt
// otherwise ("03.MSG") is kOdd and its place among the listing's other
// spellings. Numbers have at most 9 digits, so the top bit is free.
struct MessageFiles {
    static constexpr uint32_t kOdd = 0x80000000u;
    std::vector<uint32_t> files;                          // in number order (then by name)
    std::vector<std::pair<unsigned, std::string>> odd;    // the other spellings, with their numbers

    unsigned number(uint32_t file) const { return (file & kOdd) != 0 ? odd[file & ~kOdd].first : file; }
    std::string name(uint32_t file) const {
        return (file & kOdd) != 0 ? odd[file & ~kOdd].second : std::to_string(file) + ".msg";
    }
    bool empty() const { return files.empty(); }
    size_t size() const { return files.size(); }
    unsigned highest() const { return number(files.back()); }
};

MessageFiles messageFiles(const std::string& directory, bool& missing, std::string& why) {
    MessageFiles files;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        missing = errno == ENOENT;
        why = systemError("cannot read the area", directory);
        return files;
    }
    while (struct dirent* entry = readdir(dir)) {
        const unsigned number = messageNumber(entry->d_name);
        if (number == 0) continue;
        uint32_t file = number;
        if (std::to_string(number) + ".msg" != entry->d_name) {
            file = MessageFiles::kOdd | static_cast<uint32_t>(files.odd.size());
            files.odd.emplace_back(number, entry->d_name);
        }
        files.files.push_back(file);
    }
    closedir(dir);
    std::sort(files.files.begin(), files.files.end(), [&files](uint32_t a, uint32_t b) {
        if ((a | b) & MessageFiles::kOdd) {   // a spelling of its own: the number, then the name decides
            const unsigned na = files.number(a), nb = files.number(b);
            return na != nb ? na < nb : files.name(a) < files.name(b);
        }
        return a < b;
    });
    return files;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

std::string encodeStoredMessage(const StoredMessage& message) {
    std::string out(kStoredHeaderSize, '\0');
    putField(out, 0, message.from, kFromSize);
    putField(out, 36, message.to, kToSize);
    putField(out, 72, message.subject, kSubjectSize);
    putField(out, 144, message.dateTime, kDateSize);
    const uint16_t words[13] = {message.timesRead, message.destNode, message.origNode,  message.cost,
                                message.origNet,   message.destNet,  message.destZone,  message.origZone,
                                message.destPoint, message.origPoint, message.replyTo, message.attribute,
                                message.nextReply};
    for (size_t i = 0; i < 13; ++i) putWord(out, 164 + 2 * i, words[i]);
    // The text cannot hold a NUL: it would end the message early.
    std::string text = message.text;
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    out += text;
    out += '\0';
    return out;
}

bool decodeStoredMessage(std::string_view bytes, StoredMessage& message, std::string& why) {
    if (bytes.size() < kStoredHeaderSize) {
        why = "shorter than a message header (" + std::to_string(bytes.size()) + " bytes)";
        return false;
    }
    StoredMessage read;
    if (!getField(bytes, 0, kFromSize, read.from) || !getField(bytes, 36, kToSize, read.to) ||
        !getField(bytes, 72, kSubjectSize, read.subject) || !getField(bytes, 144, kDateSize, read.dateTime)) {
        why = "damaged header (a name, subject or date without its end)";
        return false;
    }
    uint16_t* words[13] = {&read.timesRead, &read.destNode, &read.origNode,  &read.cost,    &read.origNet,
                           &read.destNet,   &read.destZone, &read.origZone,  &read.destPoint, &read.origPoint,
                           &read.replyTo,   &read.attribute, &read.nextReply};
    for (size_t i = 0; i < 13; ++i) *words[i] = getWord(bytes, 164 + 2 * i);
    const std::string_view text = bytes.substr(kStoredHeaderSize);
    const size_t end = text.find('\0');
    if (end == std::string_view::npos) {
        why = "no end of text (NUL): damaged, or still being written";
        return false;
    }
    read.text = std::string(text.substr(0, end));
    message = std::move(read);
    return true;
}

StoredMessage storedMessageFor(const OutgoingMessage& post) {
    StoredMessage message;
    message.from = post.from;
    message.to = post.to;
    message.subject = post.subject;
    const PostDate date = postDate(post.stamp);
    message.dateTime = fidoDate(date.local);
    message.origZone = post.address.zone;
    message.origNet = post.address.net;
    message.origNode = post.address.node;
    message.origPoint = post.address.point;
    message.attribute = MsgAttribute::Local;
    message.text = composeEchoText(post.msgid, post.stamp, date.tzutc, post.body, post.origin, post.address, TextKludges::All);
    return message;
}

namespace {

constexpr const char* kStoreName = "msg";

void readMessages(const std::string& directory, const MessageFiles& files, unsigned above,
                  const MessageSink& each, const SkipSink& skipped);

}  // namespace

AreaRead scanMsgArea(const std::string& directory, const MessageSink& each, const SkipSink& skipped) {
    ScanMark whole;
    return scanMsgAreaFrom(directory, whole, each, skipped);
}

AreaRead scanMsgAreaFrom(const std::string& directory, ScanMark& mark, const MessageSink& each, const SkipSink& skipped) {
    AreaRead read;
    const bool ours = mark.store == kStoreName && mark.area == directory;
    // The change time is taken before the listing: a message added while
    // the directory is listed changes it again, and the next run looks.
    struct stat info {};
    if (stat(directory.c_str(), &info) == 0 && ours && mark.values[2] == static_cast<uint64_t>(info.st_mtim.tv_sec) &&
        mark.values[3] == static_cast<uint64_t>(info.st_mtim.tv_nsec)) {
        mark.nextNumber = static_cast<uint32_t>(std::max<uint64_t>(mark.values[0] + 1, 2));
        return read;   // nothing was added, renamed or taken away
    }
    std::string why;
    const MessageFiles files = messageFiles(directory, read.missing, why);
    if (!why.empty()) {
        if (!read.missing) read.outcome = Outcome::failure(why);
        mark = ScanMark{};
        return read;
    }
    // The files up to the highest number listed last time are as many as
    // then: they are the same messages, and only higher numbers are new.
    // Fewer or more (the tosser purged or renumbered the area): all is read.
    unsigned above = 0;
    if (ours) {
        const uint64_t upTo = static_cast<uint64_t>(
            std::count_if(files.files.begin(), files.files.end(), [&](uint32_t f) { return files.number(f) <= mark.values[0]; }));
        if (upTo == mark.values[1]) above = static_cast<unsigned>(mark.values[0]);
    }
    readMessages(directory, files, above, each, skipped);
    mark.store = kStoreName;
    mark.area = directory;
    mark.values[0] = files.empty() ? 0 : files.highest();
    mark.values[1] = files.size();
    mark.values[2] = static_cast<uint64_t>(info.st_mtim.tv_sec);
    mark.values[3] = static_cast<uint64_t>(info.st_mtim.tv_nsec);
    mark.nextNumber = static_cast<uint32_t>(std::max<uint64_t>(mark.values[0] + 1, 2));
    return read;
}

namespace {

void readMessages(const std::string& directory, const MessageFiles& files, unsigned above,
                  const MessageSink& each, const SkipSink& skipped) {
    std::string bytes, why;
    for (const uint32_t entry : files.files) {
        if (files.number(entry) < 2) continue;   // the high-water mark, never a post
        if (files.number(entry) <= above) continue;   // read by an earlier run
        const std::string name = files.name(entry);
        StoredMessage stored;
        if (!readSmallFile(directory + "/" + name, kLargestMessage, bytes, why) ||
            !decodeStoredMessage(bytes, stored, why)) {
            skipped(name + ": " + why);
            continue;
        }
        AreaMessage message;
        message.where = name;
        message.from = stored.from;
        message.to = stored.to;
        message.subject = stored.subject;
        if (!parseFidoDate(stored.dateTime, message.dated)) {
            skipped(name + ": unreadable date \"" + stored.dateTime + "\"");
            continue;
        }
        message.text = splitMessageText(stored.text);
        each(message);
    }
}

}  // namespace

void settleMsgAreaMark(const std::string& directory, ScanMark& mark) {
    if (mark.added == 0 || mark.store != kStoreName || mark.area != directory) return;
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0) return;
    bool missing = false;
    std::string why;
    const MessageFiles files = messageFiles(directory, missing, why);
    if (!why.empty() || files.empty()) return;
    if (files.size() != mark.values[1] + mark.added || files.highest() != mark.lastAdded) return;
    mark.values[0] = files.highest();
    mark.values[1] = files.size();
    mark.values[2] = static_cast<uint64_t>(info.st_mtim.tv_sec);
    mark.values[3] = static_cast<uint64_t>(info.st_mtim.tv_nsec);
    mark.added = 0;
}

Outcome addMsgAreaMessage(const std::string& directory, const std::string& bytes, unsigned& number, uint32_t* next) {
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST)
        return Outcome::failure(systemError("cannot make the area's directory", directory));
    // One above the highest number in any spelling: "7.MSG" and "0008.msg"
    // are messages 7 and 8 to every reader. Listed once per run: a number
    // someone took since is passed over by the link below.
    unsigned first = next != nullptr ? *next : 0;
    if (first == 0) {
        bool missing = false;
        std::string why;
        const MessageFiles files = messageFiles(directory, missing, why);
        if (!why.empty()) return Outcome::failure(why);
        first = files.empty() ? 2 : std::max(files.highest() + 1, 2u);
    }
    const std::string scratch = directory + "/" + kScratchName;
    // A run killed between the link below and the unlink after it leaves the
    // scratch copy as a second name of a message in the area: written
    // through, it would turn that message into this one. It is removed
    // first, and the copy made new.
    if (unlink(scratch.c_str()) != 0 && errno != ENOENT)
        return Outcome::failure(systemError("cannot remove the scratch copy a killed run left", scratch));
    const int fd = open(scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Outcome::failure(systemError("cannot write in the area", scratch));
    if (!writeAll(fd, bytes) || fsync(fd) != 0) {
        const Outcome failed = Outcome::failure(systemError("cannot write", scratch) + " (disk full?)");
        close(fd);
        unlink(scratch.c_str());
        return failed;
    }
    close(fd);
    // A link never replaces a file: a number the tosser took meanwhile is
    // passed over.
    unsigned candidate = first;
    for (int attempt = 0;; ++attempt, ++candidate) {
        const std::string path = directory + "/" + std::to_string(candidate) + ".msg";
        if (link(scratch.c_str(), path.c_str()) == 0) break;
        if (errno != EEXIST || attempt > 10000) {
            const Outcome failed = Outcome::failure(systemError("cannot add", path));
            unlink(scratch.c_str());
            return failed;
        }
    }
    unlink(scratch.c_str());
    const int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    number = candidate;
    if (next != nullptr) *next = candidate + 1;
    return Outcome{};
}

}  // namespace Sysop::Net
