// sysop/net/jambase.cpp -- JAM message bases read and added to.
#include "sysop/net/jambase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace Sysop::Net {

namespace {

constexpr const char kSignature[4] = {'J', 'A', 'M', '\0'};
constexpr uint32_t kNoMessage = 0xFFFFFFFFu;

uint32_t get32(std::string_view in, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(in[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(in[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(in[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(in[at + 3])) << 24;
}
uint16_t get16(std::string_view in, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1]) << 8);
}
void put32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
}

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Opens one of the base's files: never through a link, never blocking (a
// FIFO planted at the name must not hang the sync while it holds the base's
// lock and the tosser waits for it), and only an ordinary file. -1 with
// `why` set otherwise.
int openBaseFile(const std::string& path, int flags, std::string& why, bool& missing) {
    const int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        missing = errno == ENOENT;
        why = systemError(errno == ELOOP ? "a link stands at the JAM base's file (never followed):" : "cannot open the JAM base's file", path);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        why = path + " is not an ordinary file (a FIFO, a device or a directory): the JAM base is damaged or "
                     "tampered with; remove that name and let the tosser make the base anew";
        return -1;
    }
    // Reads and writes from here on wait for the disk as usual.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Reads `count` bytes at `offset` into `bytes`; false when the file holds
// fewer (it was cut meanwhile, or the offset lies past its end).
bool readAt(int fd, std::string& bytes, size_t count, uint64_t offset) {
    bytes.resize(count);
    size_t have = 0;
    while (have < count) {
        const ssize_t got = pread(fd, bytes.data() + have, count - have, static_cast<off_t>(offset + have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<size_t>(got);
    }
    bytes.resize(have);
    return have == count;
}

// The lock every JAM program takes: the first byte of .jhr. Tried again every
// 50 ms until `waitMs` has passed, as a tosser retries while another holds it.
bool lockBase(int fd, short type, int waitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        struct flock region {};
        region.l_type = type;
        region.l_whence = SEEK_SET;
        region.l_start = 0;
        region.l_len = 1;
        if (fcntl(fd, F_SETLK, &region) == 0) return true;
        if (errno != EACCES && errno != EAGAIN && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool writeAt(int fd, const std::string& bytes, off_t offset) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = pwrite(fd, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

off_t fileSize(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? info.st_size : -1;
}

std::string baseHeader(uint32_t created) {
    std::string header(kSignature, 4);
    put32(header, created);       // DateCreated
    put32(header, 0);             // ModCounter
    put32(header, 0);             // ActiveMsgs
    put32(header, kNoMessage);    // PasswordCRC: none
    put32(header, 1);             // BaseMsgNum
    header.resize(kJamBaseHeaderSize, '\0');
    return header;
}

// Makes the four files of a new base; an existing one is left as it is.
Outcome createBase(const std::string& base) {
    const std::string headers = base + ".jhr";
    const int fd = open(headers.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return Outcome{};
        return Outcome::failure(systemError("cannot make the JAM base", headers));
    }
    const bool written = writeAt(fd, baseHeader(static_cast<uint32_t>(postDate(time(nullptr)).local)), 0) && fsync(fd) == 0;
    close(fd);
    if (!written) return Outcome::failure(systemError("cannot write", headers));
    for (const char* extension : {".jdt", ".jdx", ".jlr"}) {
        const std::string path = base + extension;
        std::string why;
        bool missing = false;
        const int other = openBaseFile(path, O_RDWR | O_CREAT, why, missing);
        if (other < 0) return Outcome::failure(why);
        close(other);
    }
    return Outcome{};
}

const std::string* field(const JamMessage& message, uint16_t id) {
    for (const JamField& f : message.fields)
        if (f.id == id) return &f.data;
    return nullptr;
}

}  // namespace

bool readableBySignedBytes(uint32_t value) { return (value & 0x80808080u) == 0; }

uint32_t nextReadableBySignedBytes(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        if (((value >> shift) & 0x80u) != 0) {
            // Carry into the next byte up and clear this one and those below.
            const uint64_t step = uint64_t{1} << (shift + 8);
            value = static_cast<uint32_t>(((uint64_t{value} + step) & ~(step - 1)));
            shift = -8;   // look at every byte again after the carry
        }
    }
    return value;
}

std::string encodeJamHeader(const JamMessage& message, uint32_t textOffset) {
    std::string subfields;
    const auto addField = [&subfields](uint16_t id, const std::string& data) {
        put16(subfields, id);
        put16(subfields, 0);
        put32(subfields, static_cast<uint32_t>(data.size()));
        subfields += data;
    };
    for (const JamField& f : message.fields) addField(f.id, f.data);
    if (!readableBySignedBytes(static_cast<uint32_t>(subfields.size()))) {
        size_t filler = 0;
        while (!readableBySignedBytes(static_cast<uint32_t>(subfields.size() + 8 + filler))) ++filler;
        addField(JamSubfield::Filler, std::string(filler, '\0'));
    }
    std::string out(kSignature, 4);
    put16(out, 1);   // Revision
    put16(out, 0);
    put32(out, static_cast<uint32_t>(subfields.size()));
    for (uint32_t value : {message.timesRead, message.msgidCrc, message.replyCrc, message.replyTo, message.reply1st,
                           message.replyNext, message.dateWritten, message.dateReceived, message.dateProcessed,
                           message.messageNumber, message.attribute, message.attribute2, textOffset,
                           static_cast<uint32_t>(message.text.size()), message.passwordCrc, message.cost})
        put32(out, value);
    return out + subfields;
}

bool decodeJamHeader(std::string_view header, JamMessage& message, uint32_t& textOffset, uint32_t& textLength,
                     std::string& why) {
    if (header.size() < kJamMessageHeaderSize) {
        why = "its header lies past the end of the header file";
        return false;
    }
    if (header.substr(0, 4) != std::string_view(kSignature, 4)) {
        why = "damaged header (no JAM signature)";
        return false;
    }
    JamMessage read;
    const uint32_t subfieldLength = get32(header, 8);
    uint32_t* words[] = {&read.timesRead,     &read.msgidCrc,     &read.replyCrc,      &read.replyTo,
                         &read.reply1st,      &read.replyNext,    &read.dateWritten,   &read.dateReceived,
                         &read.dateProcessed, &read.messageNumber, &read.attribute,    &read.attribute2};
    for (size_t i = 0; i < 12; ++i) *words[i] = get32(header, 12 + 4 * i);
    textOffset = get32(header, 60);
    textLength = get32(header, 64);
    read.passwordCrc = get32(header, 68);
    read.cost = get32(header, 72);
    if (subfieldLength > header.size() - kJamMessageHeaderSize || subfieldLength > kLargestMessage) {
        why = "damaged header (its subfields run past the end of the file)";
        return false;
    }
    std::string_view subfields = header.substr(kJamMessageHeaderSize, subfieldLength);
    while (!subfields.empty()) {
        if (subfields.size() < 8) {
            why = "damaged subfield (a short subfield header)";
            return false;
        }
        const uint32_t length = get32(subfields, 4);
        if (length > subfields.size() - 8) {
            why = "damaged subfield (longer than the header holds)";
            return false;
        }
        read.fields.push_back(JamField{get16(subfields, 0), std::string(subfields.substr(8, length))});
        subfields.remove_prefix(8 + length);
    }
    if (textLength > kLargestMessage) {
        why = "a text of " + std::to_string(textLength) + " bytes, more than any one-liner message";
        return false;
    }
    message = std::move(read);
    return true;
}

bool decodeJamMessage(std::string_view headers, size_t offset, std::string_view texts, JamMessage& message,
                      std::string& why) {
    if (offset > headers.size()) {
        why = "its header lies past the end of the header file";
        return false;
    }
    uint32_t textOffset = 0, textLength = 0;
    JamMessage read;
    if (!decodeJamHeader(headers.substr(offset), read, textOffset, textLength, why)) return false;
    if (textOffset > texts.size() || textLength > texts.size() - textOffset) {
        why = "its text lies past the end of the text file";
        return false;
    }
    read.text = std::string(texts.substr(textOffset, textLength));
    message = std::move(read);
    return true;
}

JamMessage jamMessageFor(const OutgoingMessage& post) {
    JamMessage message;
    message.msgidCrc = jamCrc32(post.msgid);
    // JAM dates are the writer's local time; the zone goes with them.
    const PostDate date = postDate(post.stamp);
    message.dateWritten = static_cast<uint32_t>(date.local);
    message.dateProcessed = static_cast<uint32_t>(date.local);
    message.attribute = JamAttribute::Local | JamAttribute::TypeEcho;
    message.fields = {
        {JamSubfield::OriginAddress, formatAddress(post.address)},
        {JamSubfield::SenderName, post.from},
        {JamSubfield::ReceiverName, post.to},
        {JamSubfield::Subject, post.subject},
        {JamSubfield::Msgid, post.msgid},
        {JamSubfield::Pid, "VEXoGRAPH"},
        {JamSubfield::FtsKludge, "CHRS: CP437 2"},
        {JamSubfield::FtsKludge, "TZUTC: " + date.tzutc},
    };
    message.text = composeEchoText(post.msgid, post.stamp, date.tzutc, post.body, post.origin, post.address,
                                   TextKludges::ChrsAndStamp);
    // A one-liner's text is longer than 127 bytes: its length is made one
    // crashmail reads right (see jambase.h) by a kludge line of filling
    // before the body, which readers hide and tossers pass on. (A line of
    // blanks would show, and a newsreader gateway takes a line that ends in
    // a blank as one that goes on: the tearline came out indented.)
    const size_t length = message.text.size();
    if (!readableBySignedBytes(static_cast<uint32_t>(length))) {
        const std::string fill = std::string("\x01") + kFillKludge;
        const size_t least = length + fill.size() + 1;
        const size_t padded = nextReadableBySignedBytes(static_cast<uint32_t>(least));
        message.text = composeEchoText(post.msgid, post.stamp, date.tzutc,
                                       fill + std::string(padded - least, '0') + "\r" + post.body, post.origin,
                                       post.address, TextKludges::ChrsAndStamp);
    }
    return message;
}

namespace {

// The message a header and its text give, in the words every store shares.
AreaMessage areaMessageOf(JamMessage& jam, std::string where) {
    AreaMessage message;
    message.where = std::move(where);
    message.dated = jam.dateWritten;
    message.text = splitMessageText(jam.text);
    if (const std::string* from = field(jam, JamSubfield::SenderName)) message.from = *from;
    if (const std::string* to = field(jam, JamSubfield::ReceiverName)) message.to = *to;
    if (const std::string* subject = field(jam, JamSubfield::Subject)) message.subject = *subject;
    if (const std::string* msgid = field(jam, JamSubfield::Msgid)) message.text.msgid = *msgid;
    const std::string stampKludge = kWallStampKludge;
    for (const JamField& f : jam.fields) {
        if (f.id != JamSubfield::FtsKludge) continue;
        if (f.data.rfind("CHRS: ", 0) == 0) message.text.chrs = f.data.substr(6);
        if (f.data.rfind("TZUTC: ", 0) == 0 && !message.text.hasTzutc)
            message.text.hasTzutc = parseTzutc(f.data.substr(7), message.text.tzutcSeconds);
        if (f.data.rfind(stampKludge, 0) == 0 && !message.text.hasWallStamp)
            message.text.hasWallStamp = parseWallStamp(f.data.substr(stampKludge.size()), message.text.wallStamp);
    }
    if (const std::string* origin = field(jam, JamSubfield::OriginAddress))
        message.originAddress = parseAddress(*origin, message.sender);
    return message;
}

// How many index records are read at once: 32 KiB.
constexpr size_t kIndexChunk = 4096;

// The base's messages from its three open files, read in bounded pieces:
// the index a chunk at a time, each header, its subfields and its text by
// itself (none longer than kLargestMessage). A file cut meanwhile only makes
// its messages unreadable.
// `mark`, when given, says from which index record on (and is brought up
// to where the reading ended, see scanJamBaseFrom).
AreaRead scanJamFiles(int headersFd, int indexFd, int textsFd, const MessageSink& each, const SkipSink& skipped,
                      ScanMark* mark = nullptr, const std::string& area = "") {
    AreaRead read;
    std::string baseHeader, chunk, header, text;
    if (!readAt(headersFd, baseHeader, kJamBaseHeaderSize, 0) || baseHeader.compare(0, 4, kSignature, 4) != 0) {
        read.outcome = Outcome::failure("not a JAM base (its header file has no JAM base header)");
        if (mark != nullptr) *mark = ScanMark{};
        return read;
    }
    const uint32_t baseNumber = get32(baseHeader, 20);
    const off_t headersSize = fileSize(headersFd);
    uint64_t from = 0;
    if (mark != nullptr) {
        const off_t indexSize = fileSize(indexFd);
        const uint64_t records = indexSize < 0 ? 0 : static_cast<uint64_t>(indexSize) / 8;
        const uint64_t counter = get32(baseHeader, 8), created = get32(baseHeader, 4);
        const bool sameBase = mark->store == "jam" && mark->area == area && mark->values[2] == baseNumber &&
                              mark->values[3] == created && records >= mark->values[0];
        if (sameBase && mark->values[1] == counter && records == mark->values[0]) return read;   // nothing is new
        from = sameBase ? mark->values[0] : 0;
        mark->store = "jam";
        mark->area = area;
        mark->values[0] = records;
        mark->values[1] = counter;
        mark->values[2] = baseNumber;
        mark->values[3] = created;
    }
    uint64_t lastOffset = UINT64_MAX;   // the header just read: a run of records naming it is one message
    for (uint64_t first = from;; first += kIndexChunk) {
        readAt(indexFd, chunk, kIndexChunk * 8, first * 8);
        for (size_t record = 0; record + 8 <= chunk.size(); record += 8) {
            const uint32_t offset = get32(chunk, record + 4);
            if (offset == kNoMessage || offset == lastOffset) continue;
            lastOffset = offset;
            const std::string where = "message " + std::to_string(baseNumber + first + record / 8);
            JamMessage jam;
            std::string why;
            uint32_t textOffset = 0, textLength = 0;
            // The fixed header first; its subfields only once their length is known sane.
            bool good = offset < static_cast<uint64_t>(headersSize) &&
                        readAt(headersFd, header, kJamMessageHeaderSize, offset);
            if (good) {
                const uint32_t subfieldLength = get32(header, 8);
                if (subfieldLength <= kLargestMessage) {
                    std::string subfields;
                    readAt(headersFd, subfields, subfieldLength, uint64_t{offset} + kJamMessageHeaderSize);
                    header += subfields;
                }
                good = decodeJamHeader(header, jam, textOffset, textLength, why);
            } else {
                why = "its header lies past the end of the header file";
            }
            if (good && !readAt(textsFd, text, textLength, textOffset)) {
                why = "its text lies past the end of the text file";
                good = false;
            }
            if (!good) {
                skipped(where + ": " + why);
                continue;
            }
            jam.text = std::move(text);
            if (jam.attribute & JamAttribute::Deleted) continue;
            AreaMessage message = areaMessageOf(jam, where);
            each(message);
        }
        if (chunk.size() < kIndexChunk * 8) break;
    }
    return read;
}

// A file of the given bytes that no other program sees, for a base given as bytes.
int memoryFile(std::string_view bytes) {
    const int fd = memfd_create("jam", MFD_CLOEXEC);
    if (fd >= 0 && !writeAt(fd, std::string(bytes), 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

AreaRead scanJamImage(std::string_view headers, std::string_view index, std::string_view texts,
                      const MessageSink& each, const SkipSink& skipped) {
    AreaRead read;
    const int fds[3] = {memoryFile(headers), memoryFile(index), memoryFile(texts)};
    if (fds[0] < 0 || fds[1] < 0 || fds[2] < 0)
        read.outcome = Outcome::failure(std::string("cannot hold the base: ") + std::strerror(errno));
    else
        read = scanJamFiles(fds[0], fds[1], fds[2], each, skipped);
    for (int fd : fds)
        if (fd >= 0) close(fd);
    return read;
}

AreaRead scanJamBase(const std::string& base, int lockWaitMs, const MessageSink& each, const SkipSink& skipped) {
    ScanMark whole;
    return scanJamBaseFrom(base, lockWaitMs, whole, each, skipped);
}

AreaRead scanJamBaseFrom(const std::string& base, int lockWaitMs, ScanMark& mark, const MessageSink& each,
                         const SkipSink& skipped) {
    AreaRead read;
    std::string why;
    const int headersFd = openBaseFile(base + ".jhr", O_RDONLY, why, read.missing);
    if (headersFd < 0) {
        if (!read.missing) read.outcome = Outcome::failure(why);
        mark = ScanMark{};
        return read;
    }
    if (!lockBase(headersFd, F_RDLCK, lockWaitMs)) {
        close(headersFd);
        read.outcome = Outcome::failure("the JAM base " + base + " stayed locked by another program (the tosser?) for " +
                                        std::to_string(lockWaitMs / 1000) + " s: try again when it is done");
        return read;
    }
    bool missing = false;
    const int indexFd = openBaseFile(base + ".jdx", O_RDONLY, why, missing);
    const int textsFd = indexFd < 0 ? -1 : openBaseFile(base + ".jdt", O_RDONLY, why, missing);
    if (indexFd < 0 || textsFd < 0) {
        read.outcome = Outcome::failure(why);
    } else {
        read = scanJamFiles(headersFd, indexFd, textsFd, each, skipped, &mark, base);
        if (!read.outcome.ok) read.outcome.message = base + ".jhr: " + read.outcome.message;
    }
    if (indexFd >= 0) close(indexFd);
    if (textsFd >= 0) close(textsFd);
    close(headersFd);   // also gives the lock back
    return read;
}

Outcome addJamMessage(const std::string& base, const JamMessage& given, int lockWaitMs, uint32_t& number,
                      ScanMark* mark) {
    Outcome created = createBase(base);
    if (!created.ok) return created;
    const std::string headersPath = base + ".jhr", textsPath = base + ".jdt", indexPath = base + ".jdx";
    std::string why;
    bool missing = false;
    const int headersFd = openBaseFile(headersPath, O_RDWR, why, missing);
    if (headersFd < 0) return Outcome::failure(why);
    if (!lockBase(headersFd, F_WRLCK, lockWaitMs)) {
        close(headersFd);
        return Outcome::failure("the JAM base " + base + " stayed locked by another program (the tosser?) for " +
                                std::to_string(lockWaitMs / 1000) + " s: try again when it is done");
    }
    const int textsFd = openBaseFile(textsPath, O_RDWR | O_CREAT, why, missing);
    const int indexFd = textsFd < 0 ? -1 : openBaseFile(indexPath, O_RDWR | O_CREAT, why, missing);
    Outcome outcome;
    std::string baseHeaderBytes(kJamBaseHeaderSize, '\0');
    if (textsFd < 0 || indexFd < 0) {
        outcome = Outcome::failure(why);
    } else if (pread(headersFd, baseHeaderBytes.data(), kJamBaseHeaderSize, 0) != static_cast<ssize_t>(kJamBaseHeaderSize) ||
               baseHeaderBytes.compare(0, 4, kSignature, 4) != 0) {
        outcome = Outcome::failure(headersPath + " is not a JAM base (no JAM base header): check the area's path");
    } else {
        const off_t textOffset = fileSize(textsFd) < 0 ? -1 : nextReadableBySignedBytes(static_cast<uint32_t>(fileSize(textsFd)));
        const off_t headerOffset =
            fileSize(headersFd) < 0 ? -1 : nextReadableBySignedBytes(static_cast<uint32_t>(fileSize(headersFd)));
        const off_t indexSize = fileSize(indexFd);
        JamMessage message = given;
        const uint32_t baseNumber = get32(baseHeaderBytes, 20);
        message.messageNumber = baseNumber + static_cast<uint32_t>(indexSize / 8);
        std::string record;
        put32(record, jamCrc32(field(message, JamSubfield::ReceiverName) ? *field(message, JamSubfield::ReceiverName) : ""));
        put32(record, static_cast<uint32_t>(headerOffset));
        // The index record last: until it is there no reader sees the message,
        // so a crash before it leaves only unreferenced bytes.
        if (textOffset < 0 || headerOffset < 0 || indexSize < 0 || fileSize(headersFd) > 0x7F000000 || fileSize(textsFd) > 0x7F000000) {
            outcome = Outcome::failure("cannot add to the JAM base " + base + ": its files are too large or unreadable");
        } else if (!writeAt(textsFd, message.text, textOffset) || fdatasync(textsFd) != 0 ||
                   !writeAt(headersFd, encodeJamHeader(message, static_cast<uint32_t>(textOffset)), headerOffset) ||
                   fdatasync(headersFd) != 0 || !writeAt(indexFd, record, indexSize - indexSize % 8) ||
                   fdatasync(indexFd) != 0) {
            outcome = Outcome::failure(systemError("cannot write the JAM base", base) + " (disk full?)");
        } else {
            std::string counts;
            put32(counts, get32(baseHeaderBytes, 8) + 1);    // ModCounter
            put32(counts, get32(baseHeaderBytes, 12) + 1);   // ActiveMsgs
            if (!writeAt(headersFd, counts, 8) || fdatasync(headersFd) != 0) {
                outcome = Outcome::failure(systemError("cannot update the JAM base header", headersPath));
            } else if (mark != nullptr && mark->store == "jam" && mark->area == base &&
                       mark->values[0] == static_cast<uint64_t>(indexSize / 8) &&
                       mark->values[1] == get32(baseHeaderBytes, 8) && mark->values[2] == baseNumber &&
                       mark->values[3] == get32(baseHeaderBytes, 4) && indexSize % 8 == 0) {
                // Nobody changed the base since it was read: only this message is new, and it is ours.
                mark->values[0] += 1;
                mark->values[1] = get32(baseHeaderBytes, 8) + 1;
            }
            number = message.messageNumber;
        }
    }
    if (textsFd >= 0) close(textsFd);
    if (indexFd >= 0) close(indexFd);
    close(headersFd);   // also gives the lock back
    return outcome;
}

}  // namespace Sysop::Net
