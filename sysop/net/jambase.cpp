// sysop/net/jambase.cpp -- JAM message bases read and added to.
#include "sysop/net/jambase.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A file mapped for reading; empty when it has no bytes.
class MappedFile {
public:
    ~MappedFile() {
        if (data_ != nullptr) munmap(data_, size_);
    }
    bool map(int fd) {
        struct stat info {};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
        size_ = static_cast<size_t>(info.st_size);
        if (size_ == 0) return true;
        void* data = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
        if (data == MAP_FAILED) return false;
        data_ = data;
        return true;
    }
    std::string_view bytes() const {
        return data_ == nullptr ? std::string_view{} : std::string_view(static_cast<const char*>(data_), size_);
    }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
};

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
    const bool written = writeAt(fd, baseHeader(static_cast<uint32_t>(stampOf(time(nullptr)))), 0) && fsync(fd) == 0;
    close(fd);
    if (!written) return Outcome::failure(systemError("cannot write", headers));
    for (const char* extension : {".jdt", ".jdx", ".jlr"}) {
        const std::string path = base + extension;
        const int other = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (other < 0) return Outcome::failure(systemError("cannot make", path));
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

bool decodeJamMessage(std::string_view headers, size_t offset, std::string_view texts, JamMessage& message,
                      std::string& why) {
    if (offset > headers.size() || headers.size() - offset < kJamMessageHeaderSize) {
        why = "its header lies past the end of the header file";
        return false;
    }
    const std::string_view header = headers.substr(offset);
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
    const uint32_t textOffset = get32(header, 60);
    const uint32_t textLength = get32(header, 64);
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
    message.dateWritten = static_cast<uint32_t>(post.stamp);
    message.dateProcessed = static_cast<uint32_t>(post.stamp);
    message.attribute = JamAttribute::Local | JamAttribute::TypeEcho;
    message.fields = {
        {JamSubfield::OriginAddress, formatAddress(post.address)},
        {JamSubfield::SenderName, post.from},
        {JamSubfield::ReceiverName, post.to},
        {JamSubfield::Subject, post.subject},
        {JamSubfield::Msgid, post.msgid},
        {JamSubfield::Pid, "VEXoGRAPH"},
        {JamSubfield::FtsKludge, "CHRS: CP437 2"},
    };
    message.text = composeEchoText(post.msgid, post.stamp, post.line, post.origin, post.address,
                                   TextKludges::ChrsAndStamp, 127);
    return message;
}

AreaScan scanJamImage(std::string_view headers, std::string_view index, std::string_view texts) {
    AreaScan scan;
    if (headers.size() < kJamBaseHeaderSize || headers.substr(0, 4) != std::string_view(kSignature, 4)) {
        scan.outcome = Outcome::failure("not a JAM base (its header file has no JAM base header)");
        return scan;
    }
    const uint32_t baseNumber = get32(headers, 20);
    for (size_t record = 0; record + 8 <= index.size(); record += 8) {
        const uint32_t offset = get32(index, record + 4);
        if (offset == kNoMessage) continue;
        const std::string where = "message " + std::to_string(baseNumber + record / 8);
        JamMessage jam;
        std::string why;
        if (!decodeJamMessage(headers, offset, texts, jam, why)) {
            scan.skipped.push_back(where + ": " + why);
            continue;
        }
        if (jam.attribute & JamAttribute::Deleted) continue;
        AreaMessage message;
        message.where = where;
        message.stamp = jam.dateWritten;
        message.text = splitMessageText(jam.text);
        if (const std::string* from = field(jam, JamSubfield::SenderName)) message.from = *from;
        if (const std::string* msgid = field(jam, JamSubfield::Msgid)) message.text.msgid = *msgid;
        const std::string stampKludge = kWallStampKludge;
        for (const JamField& f : jam.fields) {
            if (f.id != JamSubfield::FtsKludge) continue;
            if (f.data.rfind("CHRS: ", 0) == 0) message.text.chrs = f.data.substr(6);
            if (f.data.rfind(stampKludge, 0) == 0 && !message.text.hasWallStamp)
                message.text.hasWallStamp = parseWallStamp(f.data.substr(stampKludge.size()), message.text.wallStamp);
        }
        if (message.text.hasWallStamp) message.stamp = message.text.wallStamp;
        if (const std::string* origin = field(jam, JamSubfield::OriginAddress))
            message.originAddress = parseAddress(*origin, message.sender);
        scan.messages.push_back(std::move(message));
    }
    return scan;
}

AreaScan scanJamBase(const std::string& base, int lockWaitMs) {
    AreaScan scan;
    const std::string headersPath = base + ".jhr";
    const int headersFd = open(headersPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (headersFd < 0) {
        scan.missing = errno == ENOENT;
        if (!scan.missing) scan.outcome = Outcome::failure(systemError("cannot read the JAM base", headersPath));
        return scan;
    }
    if (!lockBase(headersFd, F_RDLCK, lockWaitMs)) {
        close(headersFd);
        scan.outcome = Outcome::failure("the JAM base " + base + " stayed locked by another program (the tosser?) for " +
                                        std::to_string(lockWaitMs / 1000) + " s: try again when it is done");
        return scan;
    }
    const std::string indexPath = base + ".jdx", textsPath = base + ".jdt";
    const int indexFd = open(indexPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    const int textsFd = open(textsPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    {
        MappedFile headers, index, texts;
        if (indexFd < 0 || textsFd < 0) {
            scan.outcome = Outcome::failure(systemError("cannot read the JAM base", indexFd < 0 ? indexPath : textsPath));
        } else if (!headers.map(headersFd) || !index.map(indexFd) || !texts.map(textsFd)) {
            scan.outcome = Outcome::failure("cannot read the JAM base " + base + ": its files are not ordinary files");
        } else {
            scan = scanJamImage(headers.bytes(), index.bytes(), texts.bytes());
            if (!scan.outcome.ok) scan.outcome.message = base + ".jhr: " + scan.outcome.message;
        }
    }
    if (indexFd >= 0) close(indexFd);
    if (textsFd >= 0) close(textsFd);
    close(headersFd);   // also gives the lock back
    return scan;
}

Outcome addJamMessage(const std::string& base, const JamMessage& given, int lockWaitMs, uint32_t& number) {
    Outcome created = createBase(base);
    if (!created.ok) return created;
    const std::string headersPath = base + ".jhr", textsPath = base + ".jdt", indexPath = base + ".jdx";
    const int headersFd = open(headersPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (headersFd < 0) return Outcome::failure(systemError("cannot write the JAM base", headersPath));
    if (!lockBase(headersFd, F_WRLCK, lockWaitMs)) {
        close(headersFd);
        return Outcome::failure("the JAM base " + base + " stayed locked by another program (the tosser?) for " +
                                std::to_string(lockWaitMs / 1000) + " s: try again when it is done");
    }
    const int textsFd = open(textsPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    const int indexFd = open(indexPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    Outcome outcome;
    std::string baseHeaderBytes(kJamBaseHeaderSize, '\0');
    if (textsFd < 0 || indexFd < 0) {
        outcome = Outcome::failure(systemError("cannot write the JAM base", textsFd < 0 ? textsPath : indexPath));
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
