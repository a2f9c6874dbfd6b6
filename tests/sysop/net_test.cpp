// The wall's network side: node addresses, dates and the JAM CRC; the
// stored message and JAM formats against fixtures laid out by hand from the
// format documents; and the sync on scratch door directories and areas.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sysop/check.h"
#include "sysop/lists.h"
#include "sysop/net/bars.h"
#include "sysop/net/ftn.h"
#include "sysop/net/interbbs.h"
#include "sysop/net/jambase.h"
#include "sysop/net/msgarea.h"
#include "sysop/net/settings.h"
#include "sysop/net/sync.h"
#include "sysop/walledit.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using namespace Sysop;
using namespace Sysop::Net;

namespace {

// ------------------------------------------------------------ byte helpers

std::string le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string le32(uint32_t v) { return le16(static_cast<uint16_t>(v & 0xFFFF)) + le16(static_cast<uint16_t>(v >> 16)); }
std::string field(const std::string& text, size_t size) {
    std::string out = text;
    out.resize(size, '\0');
    return out;
}
uint32_t at32(const std::string& bytes, size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[offset + static_cast<size_t>(i)]);
    return v;
}

// A stored message laid out as FTS-0001 gives it: the fields at their
// offsets, numbers little-endian, the text up to a NUL.
std::string storedFixture(const std::string& from, const std::string& date, uint16_t attribute, const std::string& text,
                          const std::string& to = "All", const std::string& subject = "Hello") {
    std::string bytes = field(from, 36) + field(to, 36) + field(subject, 72) + field(date, 20);
    const uint16_t words[13] = {0, 0, 1, 0, 250, 0, 0, 2, 0, 7, 0, attribute, 0};
    for (uint16_t w : words) bytes += le16(w);
    return bytes + text + std::string(1, '\0');
}

// An area's messages gathered whole, for the checks below (the sync itself
// takes them one at a time).
struct AreaScan {
    Outcome outcome;
    bool missing = false;
    std::vector<AreaMessage> messages;
    std::vector<std::string> skipped;
};
template <typename Scan>
AreaScan gather(Scan scan) {
    AreaScan all;
    const MessageSink each = [&all](AreaMessage& m) { all.messages.push_back(m); };
    const SkipSink skipped = [&all](const std::string& why) { all.skipped.push_back(why); };
    const AreaRead read = scan(each, skipped);
    all.outcome = read.outcome;
    all.missing = read.missing;
    return all;
}
AreaScan scanMsgArea(const std::string& directory) {
    return gather([&](const MessageSink& each, const SkipSink& skipped) { return Net::scanMsgArea(directory, each, skipped); });
}
AreaScan scanJamImage(std::string_view headers, std::string_view index, std::string_view texts) {
    return gather([&](const MessageSink& each, const SkipSink& skipped) { return Net::scanJamImage(headers, index, texts, each, skipped); });
}
AreaScan scanJamBase(const std::string& base, int waitMs) {
    return gather([&](const MessageSink& each, const SkipSink& skipped) { return Net::scanJamBase(base, waitMs, each, skipped); });
}

const Address kHere{21, 1, 101, 0};
const Address kThere{21, 1, 102, 0};

// ------------------------------------------------------------------- basics

TEST(NetAddress, ParsedAndWrittenAsMsgidsAndOriginsCarryThem) {
    struct Case { const char* text; bool valid; Address address; const char* written; };
    const Case cases[] = {
        {"2:250/1", true, {2, 250, 1, 0}, "2:250/1"},
        {"2:250/1.7", true, {2, 250, 1, 7}, "2:250/1.7"},
        {"21:1/101@fsxnet", true, {21, 1, 101, 0}, "21:1/101"},
        {"1:1/1.0", true, {1, 1, 1, 0}, "1:1/1"},
        {"0:1/1", false, {}, ""},          // zone 0 names nobody
        {"1:1", false, {}, ""},
        {"1:1/1.", false, {}, ""},
        {"70000:1/1", false, {}, ""},
        {"1:1/1x", false, {}, ""},
        {"1:1/123456", false, {}, ""},
    };
    for (const Case& c : cases) {
        Address parsed;
        EXPECT_EQ(parseAddress(c.text, parsed), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_EQ(parsed, c.address) << c.text;
        EXPECT_EQ(formatAddress(parsed), c.written);
    }
    Address fromMsgid;
    EXPECT_TRUE(msgidAddress("2:250/1.7 6b2bf0bc", fromMsgid));
    EXPECT_EQ(fromMsgid, (Address{2, 250, 1, 7}));
    EXPECT_FALSE(msgidAddress("<abc@example.org> 1234", fromMsgid));
    EXPECT_EQ(makeMsgid(kHere, 0x1a2b), "21:1/101 00001a2b");
}

TEST(NetDate, StoredFormRoundTripsAndOldFormsRead) {
    Stamp stamp = 0;
    ASSERT_TRUE(parseFidoDate("01 Jan 00  00:00:00", stamp));
    EXPECT_EQ(stamp, 946684800);   // 2000-01-01 as a Unix time: the fields are counted as UTC
    ASSERT_TRUE(parseFidoDate("31 Dec 99  23:59:59", stamp));
    EXPECT_EQ(stamp, 946684799);
    EXPECT_EQ(fidoDate(1798041597), "23 Dec 26  15:59:57");
    ASSERT_TRUE(parseFidoDate(fidoDate(1798041597), stamp));
    EXPECT_EQ(stamp, 1798041597);
    ASSERT_TRUE(parseFidoDate("Wed 23 Dec 26 15:59", stamp));   // SEAdog
    EXPECT_EQ(stamp, 1798041540);
    for (const char* bad : {"", "23 Xyz 26  15:59:57", "32 Dec 26  15:59:57", "23 Dec 26  25:00:00", "yesterday"})
        EXPECT_FALSE(parseFidoDate(bad, stamp)) << bad;
}

TEST(NetJamCrc, IsTheJamCrcOfTheLowerCaseName) {
    EXPECT_EQ(jamCrc32("123456789"), 0x340BC6D9u);   // the JAMCRC check value
    EXPECT_EQ(jamCrc32("ALL"), jamCrc32("all"));
    EXPECT_NE(jamCrc32("all"), jamCrc32("al"));
}

TEST(NetText, EchomailTextTakenApart) {
    const std::string text =
        "AREA:VEXOGRAPH\r\x01MSGID: 21:1/102 0000abcd\r\x01" "CHRS: UTF-8 4\r\x01VEXOGRAPH: 1798041597\r"
        "  first line\r\nsecond\r\r--- SomeWall 2.0\r * Origin: Far Away (BBS) (21:1/102.3@fsxnet)\r"
        "SEEN-BY: 1/100 101 102\r\x01PATH: 1/102\r";
    const MessageText parts = splitMessageText(text);
    EXPECT_EQ(parts.msgid, "21:1/102 0000abcd");
    EXPECT_EQ(parts.chrs, "UTF-8 4");
    EXPECT_TRUE(parts.hasWallStamp);
    EXPECT_EQ(parts.wallStamp, 1798041597);
    ASSERT_TRUE(parts.hasOrigin);
    EXPECT_EQ(parts.origin, (Address{21, 1, 102, 3}));
    EXPECT_EQ(parts.body, (std::vector<std::string>{"  first line", "second"}));
}

TEST(NetText, WallLineDecodedCleanedAndCut) {
    struct Case { std::vector<std::string> body; const char* chrs; std::string line; const char* note; };
    const std::string x300(300, 'x');
    const Case cases[] = {
        {{"caf\xC3\xA9 \xE2\x94\x80"}, "UTF-8 4", "caf\x82 \xC4", nullptr},      // é and a box line in code page 437
        {{"caf\xE9"}, "LATIN-1 2", "caf\x82", nullptr},
        {{"caf\xE9"}, "ISO-8859-1 2", "caf\x82", nullptr},
        {{"caf\x82"}, "CP437 2", "caf\x82", nullptr},
        {{"caf\x82"}, "", "caf\x82", nullptr},                                      // no CHRS: the PC's own
        {{"caf\x82"}, "CP850 2", "caf\x82", nullptr},                              // through iconv
        {{"caf\xE2\x82\xAC"}, "UTF-8 4", "caf?", nullptr},                          // the PC has no euro sign
        {{"\x1b[2J\x1b[1;31mred\x1b]0;title\x07 \x1b" "cok"}, "CP437 2", "red ok", "escape sequences taken out"},
        {{"bell\x07 tab\there"}, "CP437 2", "bell tabhere", "control characters taken out"},
        {{"Evil " + x300}, "CP437 2", "Evil " + std::string(37, 'x'), "cut from 305 to 42 characters"},
        {{"two", "lines"}, "CP437 2", "two lines", nullptr},
        {{"   ", "\x1b[0m"}, "CP437 2", "", nullptr},                               // nothing left to show
        {{"odd"}, "NO-SUCH-SET 1", "odd", "unknown character set NO-SUCH-SET, read as CP437"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> notes;
        EXPECT_EQ(wallLineFrom(c.body, c.chrs, notes), c.line) << c.body[0];
        if (c.note != nullptr) {
            EXPECT_NE(std::find(notes.begin(), notes.end(), c.note), notes.end()) << c.body[0];
        }
    }
}

TEST(NetText, OurTextHoldsKludgesTearlineAndOriginWithinItsLimit) {
    const std::string text = composeEchoText("21:1/101 00000001", 1798041597, "0900", "hello", "The Cyan Ghost BBS", kHere,
                                             TextKludges::All);
    EXPECT_EQ(text,
              "\x01MSGID: 21:1/101 00000001\r\x01" "CHRS: CP437 2\r\x01PID: VEXoGRAPH\r\x01TZUTC: 0900\r"
              "\x01VEXOGRAPH: 1798041597\r"
              "hello\r--- VEXoGRAPH\r * Origin: The Cyan Ghost BBS (21:1/101)\r");
    const std::string cut = composeEchoText("x", 1, "0000", std::string(42, 'a'), std::string(200, 'o'), kHere,
                                            TextKludges::ChrsAndStamp, 127);
    EXPECT_LE(cut.size(), 127u);
    EXPECT_NE(cut.find(" (21:1/101)\r"), std::string::npos);
    EXPECT_EQ(cut.find("MSGID"), std::string::npos);
    EXPECT_EQ(cut.find("\x01" "CHRS: CP437 2\r"), 0u);
}

// ----------------------------------------------------------- stored messages

TEST(StoredMessage, HandMadeFixtureReadAndWrittenAlike) {
    const std::string fixture = storedFixture("Red Fox", "23 Dec 26  15:59:57", MsgAttribute::Local, "hi\r");
    ASSERT_EQ(fixture.size(), kStoredHeaderSize + 4);
    StoredMessage message;
    std::string why;
    ASSERT_TRUE(decodeStoredMessage(fixture, message, why)) << why;
    EXPECT_EQ(message.from, "Red Fox");
    EXPECT_EQ(message.to, "All");
    EXPECT_EQ(message.subject, "Hello");
    EXPECT_EQ(message.dateTime, "23 Dec 26  15:59:57");
    EXPECT_EQ(message.origNode, 1);
    EXPECT_EQ(message.origNet, 250);
    EXPECT_EQ(message.origZone, 2);
    EXPECT_EQ(message.origPoint, 7);
    EXPECT_EQ(message.attribute, MsgAttribute::Local);
    EXPECT_EQ(message.text, "hi\r");
    EXPECT_EQ(encodeStoredMessage(message), fixture);
}

TEST(StoredMessage, OursIsLocalUnsentWithItsKludges) {
    OutgoingMessage post{"Red Fox", kInterBbsTo, kInterBbsSubject, 1798041597, "21:1/101 00000001", kHere, "hello", "A wall"};
    const std::string bytes = encodeStoredMessage(storedMessageFor(post));
    EXPECT_EQ(bytes.substr(144, 20), field("23 Dec 26  15:59:57", 20));
    const uint16_t attribute = static_cast<uint16_t>(static_cast<uint8_t>(bytes[186]) | static_cast<uint8_t>(bytes[187]) << 8);
    EXPECT_EQ(attribute & MsgAttribute::Local, MsgAttribute::Local);
    EXPECT_EQ(attribute & MsgAttribute::Sent, 0);
    EXPECT_NE(bytes.find("\x01MSGID: 21:1/101 00000001\r"), std::string::npos);
    EXPECT_NE(bytes.find("\x01" "CHRS: CP437 2\r"), std::string::npos);
    EXPECT_EQ(bytes.back(), '\0');
    // A name longer than its field keeps its NUL.
    post.from = std::string(50, 'n');
    StoredMessage read;
    std::string why;
    ASSERT_TRUE(decodeStoredMessage(encodeStoredMessage(storedMessageFor(post)), read, why));
    EXPECT_EQ(read.from, std::string(35, 'n'));
}

TEST(StoredMessage, DamagedMessagesRefusedWithTheirReason) {
    const std::string good = storedFixture("Red Fox", "23 Dec 26  15:59:57", 0, "hi\r");
    std::string noNameEnd = good;
    std::memset(noNameEnd.data(), 'A', 36);
    struct Case { std::string bytes; const char* reason; };
    const Case cases[] = {
        {good.substr(0, 100), "shorter than a message header"},
        {noNameEnd, "damaged header"},
        {good.substr(0, good.size() - 1), "no end of text"},
    };
    for (const Case& c : cases) {
        StoredMessage message;
        std::string why;
        EXPECT_FALSE(decodeStoredMessage(c.bytes, message, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

class ScratchDir : public TempDirTest {
public:
    ScratchDir() : TempDirTest("net") {}
};

using MsgArea = ScratchDir;

TEST_F(MsgArea, ScanReadsPostsAndSaysWhatItSkipped) {
    writeFile("1.msg", storedFixture("CrashMailII", "23 Dec 26  15:00:00", MsgAttribute::Sent, ""));
    writeFile("2.msg", storedFixture("Red Fox", "23 Dec 26  15:59:57", MsgAttribute::Sent,
                                            "\x01MSGID: 21:1/102 00000001\rhello\r * Origin: x (21:1/102)\r"));
    writeFile("3.msg", storedFixture("Cut", "23 Dec 26  15:59:57", 0, "no end").substr(0, kStoredHeaderSize + 6));
    writeFile("4.msg", storedFixture("Big", "23 Dec 26  15:59:57", 0, std::string(10 * 1024 * 1024, 'x')));
    writeFile("5.msg", storedFixture("When", "sometime", 0, "hi\r"));
    writeFile("readme.txt", "not a message");
    const AreaScan scan = scanMsgArea(dir);
    ASSERT_TRUE(scan.outcome.ok) << scan.outcome.message;
    ASSERT_EQ(scan.messages.size(), 1u);   // 1.msg is the high-water mark, never a post
    EXPECT_EQ(scan.messages[0].where, "2.msg");
    EXPECT_EQ(scan.messages[0].from, "Red Fox");
    EXPECT_EQ(claimedStamp(scan.messages[0]), 1798041597);
    EXPECT_EQ(scan.messages[0].text.msgid, "21:1/102 00000001");
    ASSERT_EQ(scan.skipped.size(), 3u);
    EXPECT_NE(scan.skipped[0].find("3.msg: no end of text"), std::string::npos);
    EXPECT_NE(scan.skipped[1].find("4.msg: is 10485951 bytes"), std::string::npos);
    EXPECT_NE(scan.skipped[2].find("5.msg: unreadable date"), std::string::npos);
}

// A reader on a case-blind share, or a tosser of its own habits, spells
// numbers otherwise: each is still its number, read in number order (one
// number spelt twice, by name), and the next message goes above them all.
TEST_F(MsgArea, NamesSpeltOtherwiseAreReadInNumberOrder) {
    const std::string area = at("SPELT");
    fs::create_directories(area);
    const char* names[] = {"10.msg", "0002.msg", "3.msg", "03.MSG", "9.MSG", "0012.Msg", "4.msg.bak", "x.msg"};
    for (const char* name : names)
        writeFile(area + "/" + name, storedFixture(name, "23 Dec 26  15:59:57", MsgAttribute::Sent, "hi\r"));
    const AreaScan scan = scanMsgArea(area);
    ASSERT_TRUE(scan.outcome.ok) << scan.outcome.message;
    std::vector<std::string> order;
    for (const AreaMessage& message : scan.messages) order.push_back(message.where);
    EXPECT_EQ(order, (std::vector<std::string>{"0002.msg", "03.MSG", "3.msg", "9.MSG", "10.msg", "0012.Msg"}));
    unsigned number = 0;
    ASSERT_TRUE(addMsgAreaMessage(area, "next", number).ok);
    EXPECT_EQ(number, 13u);
}

TEST_F(MsgArea, NewMessagesTakeTheNextNumberAndNeverOne) {
    const std::string area = at("VEXOGRAPH");
    unsigned number = 0;
    ASSERT_TRUE(addMsgAreaMessage(area, "a", number).ok);   // the area is made as the tosser would
    EXPECT_EQ(number, 2u);
    writeFile(area + "/7.msg", "the tosser's");
    ASSERT_TRUE(addMsgAreaMessage(area, "b", number).ok);
    EXPECT_EQ(number, 8u);
    EXPECT_EQ(readFile(area + "/7.msg"), "the tosser's");
    EXPECT_EQ(readFile(area + "/8.msg"), "b");
    EXPECT_FALSE(fs::exists(area + "/1.msg"));
    int files = 0;
    for (const auto& entry : fs::directory_iterator(area)) files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 3);   // no scratch copy is left behind
}

// A run killed after linking its scratch copy into the area, before it
// removed that name: the message stays as it was, and the next one is a
// file of its own.
TEST_F(MsgArea, AScratchCopyAKilledRunLeftLinkedIsNeverWrittenThrough) {
    const std::string area = at("VEXOGRAPH");
    unsigned number = 0;
    ASSERT_TRUE(addMsgAreaMessage(area, "first", number).ok);
    ASSERT_EQ(link((area + "/2.msg").c_str(), (area + "/.vexograph-msg.tmp").c_str()), 0);
    ASSERT_TRUE(addMsgAreaMessage(area, "second", number).ok);
    EXPECT_EQ(number, 3u);
    EXPECT_EQ(readFile(area + "/2.msg"), "first");
    EXPECT_EQ(readFile(area + "/3.msg"), "second");
    EXPECT_FALSE(fs::exists(area + "/.vexograph-msg.tmp"));
}

// ---------------------------------------------------------------- JAM bases

// A JAM base laid out by hand: the 1024-byte base header, one message header
// of 76 bytes with its subfields, its index record and its text.
struct JamFixture {
    std::string headers, index, texts;
};
std::string subfield(uint16_t id, const std::string& data) { return le16(id) + le16(0) + le32(static_cast<uint32_t>(data.size())) + data; }
JamFixture jamFixture(uint32_t attribute) {
    JamFixture f;
    f.headers = "JAM" + std::string(1, '\0') + le32(1798000000) + le32(1) + le32(1) + le32(0xFFFFFFFF) + le32(5);
    f.headers.resize(1024, '\0');
    const std::string subfields = subfield(JamSubfield::SenderName, "Red Fox") + subfield(JamSubfield::ReceiverName, "All") +
                                  subfield(JamSubfield::Msgid, "21:1/102 00000009") +
                                  subfield(JamSubfield::FtsKludge, "CHRS: LATIN-1 2") +
                                  subfield(JamSubfield::OriginAddress, "21:1/102");
    f.texts = "caf\xE9\r--- x\r * Origin: far (21:1/102)\r";
    std::string header = "JAM" + std::string(1, '\0') + le16(1) + le16(0) + le32(static_cast<uint32_t>(subfields.size()));
    for (uint32_t v : {0u, jamCrc32("21:1/102 00000009"), 0xFFFFFFFFu, 0u, 0u, 0u, 1798041597u, 0u, 1798041600u, 5u,
                       attribute, 0u, 0u, static_cast<uint32_t>(f.texts.size()), 0xFFFFFFFFu, 0u})
        header += le32(v);
    EXPECT_EQ(header.size(), kJamMessageHeaderSize);
    f.index = le32(jamCrc32("all")) + le32(static_cast<uint32_t>(f.headers.size()));
    f.headers += header + subfields;
    return f;
}

TEST(JamBase, HandMadeFixtureRead) {
    const JamFixture f = jamFixture(JamAttribute::TypeEcho | JamAttribute::Sent);
    const AreaScan scan = scanJamImage(f.headers, f.index, f.texts);
    ASSERT_TRUE(scan.outcome.ok) << scan.outcome.message;
    ASSERT_EQ(scan.messages.size(), 1u);
    const AreaMessage& m = scan.messages[0];
    EXPECT_EQ(m.where, "message 5");   // numbered from the base's BaseMsgNum
    EXPECT_EQ(m.from, "Red Fox");
    EXPECT_EQ(claimedStamp(m), 1798041597);
    EXPECT_EQ(m.text.msgid, "21:1/102 00000009");
    EXPECT_EQ(m.text.chrs, "LATIN-1 2");
    ASSERT_TRUE(m.originAddress);
    EXPECT_EQ(m.sender, kThere);
    EXPECT_EQ(m.text.body, std::vector<std::string>{"caf\xE9"});

    JamMessage decoded;
    std::string why;
    ASSERT_TRUE(decodeJamMessage(f.headers, 1024, f.texts, decoded, why)) << why;
    EXPECT_EQ(encodeJamHeader(decoded, 0), f.headers.substr(1024));   // written back byte for byte
}

TEST(JamBase, DeletedAndDamagedMessagesLeftOut) {
    EXPECT_TRUE(scanJamImage(jamFixture(JamAttribute::Deleted).headers, jamFixture(0).index, jamFixture(0).texts)
                    .messages.empty());
    const JamFixture good = jamFixture(0);
    struct Case { std::string headers, index, texts; const char* reason; };
    std::string noSignature = good.headers;
    noSignature[1024] = 'X';
    std::string longSubfield = good.headers;
    longSubfield.replace(1024 + 76 + 4, 4, le32(100000));
    std::string hugeText = good.headers;
    hugeText.replace(1024 + 64, 4, le32(10 * 1024 * 1024));   // TxtLen: a body of 10 MB
    const Case cases[] = {
        {good.headers, le32(0) + le32(50000), good.texts, "past the end of the header file"},
        {noSignature, good.index, good.texts, "no JAM signature"},
        {longSubfield, good.index, good.texts, "damaged subfield"},
        {good.headers, good.index, good.texts.substr(0, 5), "text lies past the end"},
        {hugeText, good.index, good.texts, "more than any one-liner message"},
    };
    for (const Case& c : cases) {
        const AreaScan scan = scanJamImage(c.headers, c.index, c.texts);
        EXPECT_TRUE(scan.messages.empty()) << c.reason;
        ASSERT_EQ(scan.skipped.size(), 1u) << c.reason;
        EXPECT_NE(scan.skipped[0].find(c.reason), std::string::npos) << scan.skipped[0];
    }
    // An index record of all ones is an empty slot, no message.
    EXPECT_TRUE(scanJamImage(good.headers, le32(0xFFFFFFFF) + le32(0xFFFFFFFF), good.texts).skipped.empty());
    EXPECT_FALSE(scanJamImage("JAM", "", "").outcome.ok);
}

TEST(JamBase, NumbersCrashmailReadsAreMadeOfLowBytes) {
    struct Case { uint32_t value, next; };
    const Case cases[] = {{0, 0}, {0x7F, 0x7F}, {0x80, 0x100}, {0x4C8, 0x500}, {0x7F80, 0x10000}, {0x17F7F, 0x17F7F},
                          {0x8000, 0x10000}, {0x7F7F80, 0x1000000}};
    for (const Case& c : cases) {
        EXPECT_EQ(nextReadableBySignedBytes(c.value), c.next) << std::hex << c.value;
        EXPECT_TRUE(readableBySignedBytes(c.next));
    }
}

using JamWrite = ScratchDir;

TEST_F(JamWrite, AddedMessagesRoundTripAndKeepTheBaseInOrder) {
    const std::string base = at("VEXOGRAPH");
    for (uint32_t k = 0; k < 12; ++k) {
        OutgoingMessage post{"Writer " + std::to_string(k), kInterBbsTo, kInterBbsSubject, 1798041597 + k,
                             makeMsgid(kHere, 100 + k), kHere, "line " + std::to_string(k) + std::string(k * 3, '!'),
                             "An origin that is rather long, so that the text must be padded"};
        uint32_t number = 0;
        ASSERT_TRUE(addJamMessage(base, jamMessageFor(post), 1000, number).ok);
        EXPECT_EQ(number, k + 1);
    }
    const std::string headers = readFile(base + ".jhr"), index = readFile(base + ".jdx");
    EXPECT_EQ(at32(headers, 8), 12u);    // ModCounter
    EXPECT_EQ(at32(headers, 12), 12u);   // ActiveMsgs
    ASSERT_EQ(index.size(), 12u * 8);
    for (size_t k = 0; k < 12; ++k) {
        EXPECT_EQ(at32(index, 8 * k), jamCrc32("ibbs1line"));   // the receiver's name
        const uint32_t offset = at32(index, 8 * k + 4);
        for (uint32_t v : {offset, at32(headers, offset + 8), at32(headers, offset + 60), at32(headers, offset + 64)})
            EXPECT_TRUE(readableBySignedBytes(v)) << std::hex << v;
        EXPECT_EQ(at32(headers, offset + 52), JamAttribute::Local | JamAttribute::TypeEcho);   // local, not sent
        EXPECT_GE(at32(headers, offset + 64), 256u);   // a text past 127 bytes padded to a length crashmail reads
    }
    const AreaScan scan = scanJamBase(base, 1000);
    ASSERT_TRUE(scan.outcome.ok) << scan.outcome.message;
    ASSERT_EQ(scan.messages.size(), 12u);
    for (uint32_t k = 0; k < 12; ++k) {
        const AreaMessage& m = scan.messages[k];
        EXPECT_EQ(m.from, "Writer " + std::to_string(k));
        EXPECT_EQ(m.text.msgid, makeMsgid(kHere, 100 + k));
        EXPECT_EQ(claimedStamp(m), 1798041597 + k);
        EXPECT_EQ(m.text.body, std::vector<std::string>{"line " + std::to_string(k) + std::string(k * 3, '!')});
        EXPECT_TRUE(m.text.hasOrigin);
    }
    EXPECT_TRUE(scan.skipped.empty());
}

TEST_F(JamWrite, ATosserHoldingTheLockIsWaitedForThenNamed) {
    const std::string base = at("VEXOGRAPH");
    OutgoingMessage post{"A", kInterBbsTo, kInterBbsSubject, 1, makeMsgid(kHere, 1), kHere, "x", "o"};
    uint32_t number = 0;
    ASSERT_TRUE(addJamMessage(base, jamMessageFor(post), 1000, number).ok);
    // Another process holds the first byte of .jhr, as a tosser does.
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = open((base + ".jhr").c_str(), O_RDWR);
        struct flock region {};
        region.l_type = F_WRLCK;
        region.l_len = 1;
        fcntl(fd, F_SETLK, &region);
        sleep(5);
        _exit(0);
    }
    usleep(200 * 1000);
    const Outcome locked = addJamMessage(base, jamMessageFor(post), 300, number);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_FALSE(locked.ok);
    EXPECT_NE(locked.message.find("stayed locked"), std::string::npos);
    EXPECT_TRUE(scanJamBase(base, 300).outcome.ok);   // free again once the holder is gone
}

// --------------------------------------------------------------------- sync

class NetSync : public ScratchDir {
public:
    void SetUp() override {
        ScratchDir::SetUp();
        door = at("door");
        fs::create_directory(door);
        settings.area = at("area");
        settings.address = kHere;
        settings.store = findStore("msg");
        settings.origin = "The Test BBS";
        settings.lockWaitMs = 2000;
        settings.areaLockWaitMs = 2000;
    }
    void post(const std::string& name, const std::string& line) {
        std::ofstream(door + "/VEXOGRAM.LOG", std::ios::binary | std::ios::app) << name << ": " << line << "\r\n";
        Lines wall = wallLines();
        wall.erase(wall.begin());
        wall.push_back(line);
        std::string bytes;
        for (const std::string& l : wall) bytes += l + "\r\n";
        writeFile(door + "/VEXOGRAM.DAT", bytes);
    }
    Lines wallLines() const {
        Lines lines;
        std::istringstream in(readFile(door + "/VEXOGRAM.DAT"));
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.size() - 1));
        lines.resize(17);
        return lines;
    }
    // A message of another system in the area, as `to` with `subject`: by
    // default a post in the form earlier versions of this wall sent.
    void foreign(unsigned number, const std::string& from, const std::string& date, const std::string& text,
                 const std::string& to = kPreviousTo, const std::string& subject = kPreviousSubject) {
        fs::create_directories(settings.area);
        writeFile(settings.area + "/" + std::to_string(number) + ".msg",
                  storedFixture(from, date, MsgAttribute::Sent, text, to, subject));
    }
    // Another package's InterBBS one-liner: `kludges`, then the body.
    void oneLiner(unsigned number, const std::string& author, const std::string& date, const std::string& kludges,
                  const std::string& body) {
        foreign(number, author, date, kludges + "Author: " + author + "\rSource: Far Away\r" + body +
                "--- Other BBS\r * Origin: Far Away (21:1/102)\r", kInterBbsTo, kInterBbsSubject);
    }
    NetReport run(NetWork work) {
        NetReport report = runNet(door, settings, work);
        EXPECT_TRUE(report.outcome.ok) << report.outcome.message;
        return report;
    }
    std::string door;
    NetSettings settings;
};

TEST_F(NetSync, JoinKeepsTheWallAndExportsOnlyWhatComesAfter) {
    post("Old Timer", "from before the network");
    NetReport joined = run(NetWork::Sync);
    EXPECT_TRUE(joined.joined);
    EXPECT_EQ(joined.exported, 0);
    post("Red Fox", "hello network");
    NetReport second = run(NetWork::Sync);
    EXPECT_EQ(second.exported, 1);
    const AreaScan scan = scanMsgArea(settings.area);
    ASSERT_EQ(scan.messages.size(), 1u);
    EXPECT_EQ(scan.messages[0].from, "Red Fox");
    EXPECT_EQ(scan.messages[0].to, "IBBS1LINE");
    EXPECT_EQ(scan.messages[0].subject, "InterBBS Oneliner");
    EXPECT_EQ(scan.messages[0].text.body,
              (std::vector<std::string>{"Author: Red Fox", "Source: The Test BBS", "Oneliner: hello network"}));
    Address msgid;
    ASSERT_TRUE(msgidAddress(scan.messages[0].text.msgid, msgid));
    EXPECT_EQ(msgid, kHere);
    const Lines wall = wallLines();
    EXPECT_EQ(wall[15], "from before the network");
    EXPECT_EQ(wall[16], "hello network");
}

TEST_F(NetSync, ForeignPostsOrderedByStampWithoutTouchingLogOrStatistics) {
    run(NetWork::Sync);
    writeFile(door + "/VEXOGRAM.STS", "! Red Fox\r\n");
    post("Red Fox", "mine");
    foreign(2, "Blue Jay", "23 Dec 26  10:00:00", "\x01MSGID: 21:1/102 00000002\rsecond\r");
    foreign(3, "Green Owl", "23 Dec 26  09:00:00", "\x01MSGID: 21:1/102 00000001\rfirst\r");
    foreign(4, "Grey Cat", "23 Dec 26  09:00:00", "\x01MSGID: 21:1/103 00000001\rsame time, other system\r");
    const std::string log = readFile(door + "/VEXOGRAM.LOG"), stats = readFile(door + "/VEXOGRAM.STS");
    NetReport report = run(NetWork::Import);
    EXPECT_EQ(report.imported, 3);
    const Lines wall = wallLines();
    // By stamp, then MSGID; the post not yet exported stays the newest.
    EXPECT_EQ(Lines(wall.end() - 4, wall.end()), (Lines{"first", "same time, other system", "second", "mine"}));
    EXPECT_EQ(readFile(door + "/VEXOGRAM.LOG"), log);
    EXPECT_EQ(readFile(door + "/VEXOGRAM.STS"), stats);
}

TEST_F(NetSync, HostileAndBarredMessagesLeftOutOrCleanedWithAReport) {
    run(NetWork::Sync);
    writeFile(door + "/NOADD.CTL", "spam bot\r\n");
    // NOADD.CTL holds for the writer the one-liner names, whoever sent it.
    foreign(2, "Robot", "23 Dec 26  10:00:00",
            "\x01MSGID: 21:1/102 00000001\rAuthor: |12Spam Bot\rSource: Far\rOneliner: buy now\r", kInterBbsTo,
            kInterBbsSubject);
    foreign(3, "Mallory", "23 Dec 26  10:00:01",
            "\x01MSGID: 21:1/101 deadbeef\rI am you\r * Origin: liar (21:1/101)\r");   // this system's address, not written here
    oneLiner(4, "Eve", "23 Dec 26  10:00:02", "\x01MSGID: 21:1/102 00000002\r",
             "Oneliner: \x1b[31mred " + std::string(30, 'z') + "\r");
    oneLiner(5, "Nobody", "23 Dec 26  10:00:03", "\x01MSGID: 21:1/102 00000003\r", "Oneliner: \x1b[2J\r");
    writeFile(settings.area + "/6.msg", storedFixture("Torn", "23 Dec 26  10:00:04", 0, "x").substr(0, 150));
    writeFile(settings.area + "/7.msg", storedFixture("When", "\x1b]0;owned\x07", 0, "x\r"));
    NetReport report = run(NetWork::Sync);
    EXPECT_EQ(report.imported, 1);
    EXPECT_EQ(report.leftOut, 3);
    std::string notes;
    for (const std::string& note : report.notes) notes += note + "\n";
    EXPECT_NE(notes.find("NOADD.CTL names its writer Spam Bot"), std::string::npos) << notes;
    EXPECT_NE(notes.find("claims to come from this system"), std::string::npos) << notes;
    EXPECT_NE(notes.find("escape sequences taken out"), std::string::npos) << notes;
    EXPECT_NE(notes.find("4.msg"), std::string::npos) << notes;
    EXPECT_NE(notes.find("holds no text"), std::string::npos) << notes;
    EXPECT_NE(notes.find("6.msg: shorter than a message header"), std::string::npos) << notes;
    EXPECT_NE(notes.find("7.msg: unreadable date"), std::string::npos) << notes;
    for (const std::string& note : report.notes)
        for (char c : note) EXPECT_GE(static_cast<uint8_t>(c), 32) << "a control byte would reach the terminal: " << note;
    EXPECT_EQ(wallLines()[16], "red " + std::string(30, 'z'));
    // Seen once, reported once.
    NetReport again = run(NetWork::Sync);
    EXPECT_EQ(again.leftOut, 0);
    EXPECT_EQ(again.imported, 0);
}

TEST_F(NetSync, OneLinersOfOtherPackagesReachTheWallWholeAndInOrder) {
    run(NetWork::Sync);
    const std::string seventy = "Seventy characters make this line far longer than any wall line holds!";
    oneLiner(2, "Alice Far", "23 Dec 26  10:00:00", "\x01MSGID: 21:3/110 5f3a9b21\r\x01" "CHRS: UTF-8 4\r",
             "Oneliner: |14first |07of two\rOneliner: Gr\xC3\xBC\xC3\x9F" "e, second\r");
    oneLiner(3, "Bob", "23 Dec 26  10:00:01", "\x01MSGID: 21:3/110 5f3a9b22\r", "Oneliner: " + seventy + "\r");
    foreign(4, "Old Wall", "23 Dec 26  10:00:02", "\x01MSGID: 21:1/102 00000001\rsent by an earlier version\r");
    NetReport report = run(NetWork::Sync);
    EXPECT_EQ(report.imported, 3);
    EXPECT_EQ(report.leftOut, 0);
    EXPECT_TRUE(report.notes.empty()) << report.notes[0];
    const Lines wall = wallLines();
    EXPECT_EQ(Lines(wall.end() - 5, wall.end()),
              (Lines{"first of two", "Gr\x81\xE1" "e, second", "Seventy characters make this line far",
                     "longer than any wall line holds!", "sent by an earlier version"}));
    NetReport again = run(NetWork::Sync);
    EXPECT_EQ(again.imported, 0);
    EXPECT_FALSE(again.wallChanged);
    // A line of such a post comes off alone.
    ASSERT_TRUE(removeNetPosts(door, 15, "", 1000).outcome.ok);
    EXPECT_EQ(wallLines()[15], "longer than any wall line holds!");
    EXPECT_EQ(wallLines()[14], "Gr\x81\xE1" "e, second");
    // A barred system's posts come off whole, every line of them.
    writeFile(door + "/" + kBarFile, "21:3/110\r\n");
    run(NetWork::Sync);
    const Lines barred = wallLines();
    EXPECT_EQ(barred[16], "sent by an earlier version");
    for (const std::string& line : barred)
        for (const char* gone : {"of two", "second", "Seventy", "longer"}) EXPECT_EQ(line.find(gone), std::string::npos) << line;
}

TEST_F(NetSync, TheEchosOtherTrafficIsLeftAloneAndUnreported) {
    run(NetWork::Sync);
    settings.bbsName = "Cyan Ghost";
    NetRecord record;
    std::string why;
    {
        std::istringstream in(readFile(door + "/" + kRecordFile));
        Lines lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.size() - 1));
        ASSERT_TRUE(parseRecord(lines, record, why)) << why;
    }
    post("Red Fox", "mine");
    const Lines wallBefore = wallLines();
    foreign(2, "Alice", "23 Dec 26  10:00:00", "\x01MSGID: 21:1/102 00000001\rAuthor: Alice\rOneliner: no source\r",
            kInterBbsTo, kInterBbsSubject);
    foreign(3, "ibbslastcall", "23 Dec 26  10:00:01",
            "\x01MSGID: 21:1/102 00000002\r>>> BEGIN\rQWxpY2UsRmFyIEF3YXk=\r>>> END\r", "All", "ibbslastcall-data");
    foreign(4, "Carol", "23 Dec 26  10:00:02", "\x01MSGID: 21:1/102 00000003\rAnyone around tonight?\r", "All", "chat");
    // This BBS's own last callers, under the MSGID its next post would take.
    foreign(5, "ibbslastcall", "23 Dec 26  10:00:03",
            "\x01MSGID: " + makeMsgid(kHere, record.nextSerial) + "\r>>> BEGIN\rUmVkIEZveA==\r>>> END\r"
            " * Origin: The Test BBS (21:1/101)\r", "All", "ibbslastcall-data");
    std::vector<std::string> area;
    for (unsigned n = 2; n <= 5; ++n) area.push_back(readFile(settings.area + "/" + std::to_string(n) + ".msg"));

    NetReport report = run(NetWork::Sync);
    EXPECT_EQ(report.imported, 0);
    EXPECT_EQ(report.leftOut, 0);
    EXPECT_EQ(report.exported, 1);
    EXPECT_TRUE(report.notes.empty()) << report.notes[0];
    EXPECT_EQ(wallLines(), wallBefore);
    for (unsigned n = 2; n <= 5; ++n) EXPECT_EQ(readFile(settings.area + "/" + std::to_string(n) + ".msg"), area[n - 2]);
    // The post went out under the next free MSGID, with the BBS's name.
    const AreaScan scan = scanMsgArea(settings.area);
    ASSERT_EQ(scan.messages.size(), 5u);
    EXPECT_EQ(scan.messages[4].text.msgid, makeMsgid(kHere, record.nextSerial + 1));
    EXPECT_EQ(scan.messages[4].text.body[1], "Source: Cyan Ghost");
    NetReport again = run(NetWork::Sync);
    EXPECT_TRUE(again.notes.empty()) << again.notes[0];
    EXPECT_FALSE(again.wallChanged);
}

TEST_F(NetSync, AQuietRunChangesNoFile) {
    run(NetWork::Sync);
    post("Red Fox", "one");
    foreign(2, "Blue Jay", "23 Dec 26  10:00:00", "\x01MSGID: 21:1/102 00000002\rtwo\r");
    run(NetWork::Sync);
    std::vector<std::pair<std::string, std::string>> before;
    struct stat info {};
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        stat(entry.path().c_str(), &info);
        before.emplace_back(entry.path(), readFile(entry.path()) + std::to_string(info.st_mtim.tv_nsec));
    }
    NetReport quiet = run(NetWork::Sync);
    EXPECT_FALSE(quiet.wallChanged);
    for (const auto& [path, content] : before) {
        stat(path.c_str(), &info);
        EXPECT_EQ(readFile(path) + std::to_string(info.st_mtim.tv_nsec), content) << path;
    }
}

// A run reads the area on from where the last import's reading ended: an
// old message is not read again (one damaged since says nothing), a new one
// is; an area the tosser purged or renumbered is read whole once more.
TEST_F(NetSync, OnlyWhatCameSinceTheLastReadingIsRead) {
    foreign(2, "Blue Jay", "23 Dec 26  10:00:00", "\x01MSGID: 21:1/102 00000002\rtwo\r");
    EXPECT_EQ(run(NetWork::Sync).imported, 1);
    const auto notes = [](const NetReport& report) {
        std::string all;
        for (const std::string& note : report.notes) all += note + "\n";
        return all;
    };
    // Damaged in place: the directory is as it was, so nothing is listed or read.
    writeFile(settings.area + "/2.msg", "garbage");
    NetReport quiet = run(NetWork::Sync);
    EXPECT_EQ(quiet.imported, 0);
    EXPECT_EQ(notes(quiet).find("2.msg"), std::string::npos) << notes(quiet);
    // A new message: only it is read.
    foreign(3, "Red Fox", "23 Dec 26  11:00:00", "\x01MSGID: 21:1/102 00000003\rthree\r");
    NetReport next = run(NetWork::Sync);
    EXPECT_EQ(next.imported, 1);
    EXPECT_EQ(notes(next).find("2.msg"), std::string::npos) << notes(next);
    // Purged and renumbered: fewer files up to the mark, so all is read (and
    // what is known stays known).
    fs::remove(settings.area + "/3.msg");
    foreign(3, "Cat", "23 Dec 26  12:00:00", "\x01MSGID: 21:1/102 00000004\rfour\r");
    foreign(4, "Dog", "23 Dec 26  13:00:00", "\x01MSGID: 21:1/102 00000005\rfive\r");
    fs::remove(settings.area + "/2.msg");
    NetReport whole = run(NetWork::Sync);
    EXPECT_EQ(whole.imported, 2);
    const Lines wall = wallLines();
    EXPECT_EQ(Lines(wall.end() - 4, wall.end()), (Lines{"two", "three", "four", "five"}));
    // An export-only run reads but records nothing as read: the import after it sees all.
    foreign(5, "Eel", "23 Dec 26  14:00:00", "\x01MSGID: 21:1/102 00000006\rsix\r");
    run(NetWork::Export);
    EXPECT_EQ(run(NetWork::Import).imported, 1);
}

// The same for a JAM base: its counter and index say what is new; a base
// made anew is read whole.
TEST_F(NetSync, AJamBaseIsReadOnFromItsLastIndexRecord) {
    settings.store = findStore("jam");
    settings.area = (dir / "VEXOGRAPH").string();
    run(NetWork::Sync);
    const auto add = [&](uint32_t serial, const std::string& line) {
        OutgoingMessage their{"Blue Jay", kPreviousTo, kPreviousSubject, 1798041597 + serial, makeMsgid(kThere, serial), kThere, line, "o"};
        uint32_t number = 0;
        ASSERT_TRUE(addJamMessage(settings.area, jamMessageFor(their), 1000, number).ok);
    };
    add(1, "one");
    EXPECT_EQ(run(NetWork::Sync).imported, 1);
    post("Red Fox", "ours");
    EXPECT_EQ(run(NetWork::Sync).exported, 1);
    const std::string record = readFile(door + "/" + kRecordFile);
    EXPECT_EQ(run(NetWork::Sync).imported, 0);
    EXPECT_EQ(readFile(door + "/" + kRecordFile), record) << "our own message is not read back as new";
    add(2, "two");
    EXPECT_EQ(run(NetWork::Sync).imported, 1);
    // Made anew (another creation date): read whole, what is known stays known.
    for (const char* extension : {".jhr", ".jdt", ".jdx", ".jlr"}) fs::remove(settings.area + extension);
    sleep(1);
    add(1, "one");
    add(3, "three");
    EXPECT_EQ(run(NetWork::Sync).imported, 1);
    const Lines wall = wallLines();
    EXPECT_EQ(Lines(wall.end() - 4, wall.end()), (Lines{"one", "two", "three", "ours"}));   // by stamp: ours is today
}

// VEXONET.DAT stays bounded: old posts and all but the newest are
// forgotten, never what the wall shows, and a message older than what is
// remembered (a late duplicate of a forgotten post) is ignored.
TEST(NetRecord, PruningKeepsTheWallAndWhatIsNew) {
    const Stamp now = 1800000000;
    NetRecord record;
    record.joinWall = Lines(17, "");
    for (int i = 0; i < 3; ++i)   // a quiet wall's old posts
        record.posts.push_back(NetPost{'F', now - 400 * 86400 + i, "21:1/102 0000000" + std::to_string(i), "old " + std::to_string(i)});
    for (size_t i = 0; i < kKeptPosts + 500; ++i)   // then a busy month, all left out
        record.posts.push_back(NetPost{'S', now - 30 * 86400 + static_cast<Stamp>(i), "id " + std::to_string(i), "barred"});
    const Lines wallBefore = wallFrom(record, {});
    ASSERT_TRUE(pruneRecord(record, now, nullptr));
    EXPECT_EQ(wallFrom(record, {}), wallBefore);
    EXPECT_LE(record.posts.size(), kKeptPosts + 3);
    EXPECT_GE(record.posts.size(), kKeptPosts);
    EXPECT_EQ(record.posts.back().msgid, "id " + std::to_string(kKeptPosts + 499)) << "the newest stay";
    EXPECT_EQ(record.prunedBefore, now - 30 * 86400 + 500);
    EXPECT_FALSE(pruneRecord(record, now, nullptr)) << "nothing more to forget";
    // The record's lines keep it all, the mark of the last reading too.
    record.scan.store = "msg";
    record.scan.area = "/some where/area";
    record.scan.values[0] = 12;
    record.scan.values[3] = 999999999;
    NetRecord again;
    std::string why;
    ASSERT_TRUE(parseRecord(recordLines(record), again, why)) << why;
    EXPECT_EQ(recordLines(again), recordLines(record));
    EXPECT_TRUE(again.scan.sameAs(record.scan));
    EXPECT_EQ(again.prunedBefore, record.prunedBefore);
}

TEST_F(NetSync, AMessageOlderThanWhatIsRememberedIsIgnored) {
    foreign(2, "Blue Jay", "23 Dec 26  10:00:00", "\x01MSGID: 21:1/102 00000002\rtwo\r");
    run(NetWork::Sync);
    run(NetWork::Sync);
    NetRecord record;
    bool missing = true;
    ASSERT_TRUE(readRecord(door, record, missing).ok);
    ASSERT_FALSE(missing);
    record.prunedBefore = 1798020000 + 3600;   // 10:00 and 11:00 that day forgotten
    ASSERT_TRUE(saveRecord(door, record).ok);
    foreign(3, "Red Fox", "23 Dec 26  10:30:00", "\x01MSGID: 21:1/102 00000003\rlate copy\r");
    foreign(4, "Red Fox", "23 Dec 26  12:00:00", "\x01MSGID: 21:1/102 00000004\rnew\r");
    EXPECT_EQ(run(NetWork::Sync).imported, 1);
    EXPECT_EQ(wallLines()[16], "new");
}

TEST_F(NetSync, AnExportCutShortIsFinishedWithoutASecondCopy) {
    run(NetWork::Sync);
    const std::string record = readFile(door + "/" + kRecordFile);
    post("Red Fox", "one");
    post("Red Fox", "two");
    run(NetWork::Export);
    // As if the run died after the messages were on disk, before the record
    // was replaced.
    writeFile(door + "/" + kRecordFile, record);
    NetReport rerun = run(NetWork::Sync);
    EXPECT_EQ(rerun.exported, 0);
    EXPECT_EQ(rerun.leftOut, 0);
    const AreaScan scan = scanMsgArea(settings.area);
    EXPECT_EQ(scan.messages.size(), 2u);
    const Lines wall = wallLines();
    EXPECT_EQ(Lines(wall.end() - 3, wall.end()), (Lines{"", "one", "two"}));
}

TEST_F(NetSync, ALogEditedBeforeTheCheckpointSendsNoHalfLines) {
    run(NetWork::Sync);
    post("Red Fox", "first post");
    post("Red Fox", "second post");
    run(NetWork::Sync);
    // The sysop takes the first line out with an editor; a caller posts.
    writeFile(door + "/VEXOGRAM.LOG", "Red Fox: second post\r\n");
    post("Blue Jay", "third post, after the edit");
    NetReport report = run(NetWork::Sync);
    EXPECT_EQ(report.exported, 0);
    std::string notes;
    for (const std::string& note : report.notes) notes += note + "\n";
    EXPECT_NE(notes.find("is not as it was at the last export"), std::string::npos) << notes;
    EXPECT_EQ(scanMsgArea(settings.area).messages.size(), 2u);
    // From then on the log is followed again.
    post("Blue Jay", "fourth post");
    EXPECT_EQ(run(NetWork::Sync).exported, 1);
}

TEST_F(NetSync, AnotherRunAtTheSameTimeIsRefused) {
    run(NetWork::Sync);
    const int fd = open((door + "/" + kRunLockFile).c_str(), O_RDWR);
    const pid_t holder = fork();
    if (holder == 0) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        fcntl(fd, F_SETLK, &whole);
        sleep(5);
        _exit(0);
    }
    usleep(200 * 1000);
    NetReport refused = runNet(door, settings, NetWork::Sync);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(fd);
    EXPECT_FALSE(refused.outcome.ok);
    EXPECT_NE(refused.outcome.message.find("another net run"), std::string::npos) << refused.outcome.message;
}

TEST_F(NetSync, ANetworkPostRemovedByTheSysopStaysOff) {
    run(NetWork::Sync);
    foreign(2, "Spam Bot", "23 Dec 26  10:00:00", "\x01MSGID: 21:1/102 00000001\rbuy cheap stuff\r");
    foreign(3, "Blue Jay", "23 Dec 26  10:00:01", "\x01MSGID: 21:1/102 00000002\rhello\r");
    run(NetWork::Sync);
    ASSERT_EQ(wallLines()[15], "buy cheap stuff");
    // The wall's own removal is undone by the next sync: the record still
    // holds the post.
    ASSERT_TRUE(removeWallLines(door, LineChoice{16, ""}, 1000).outcome.ok);
    run(NetWork::Sync);
    EXPECT_EQ(wallLines()[15], "buy cheap stuff");
    // The network's removal lasts.
    NetRemoval removal = removeNetPosts(door, 16, "", 1000);
    ASSERT_TRUE(removal.outcome.ok) << removal.outcome.message;
    EXPECT_EQ(removal.removed, Lines{"buy cheap stuff"});
    const auto newestTwo = [this] {
        const Lines wall = wallLines();
        return Lines(wall.end() - 2, wall.end());
    };
    EXPECT_EQ(newestTwo(), (Lines{"", "hello"}));
    run(NetWork::Sync);
    EXPECT_EQ(newestTwo(), (Lines{"", "hello"}));
    EXPECT_TRUE(removeNetPosts(door, 0, "hello", 1000).outcome.ok);
    EXPECT_EQ(wallLines()[16], "");
    // A post not yet sent, an empty slot and an unknown text are refused.
    post("Red Fox", "not sent yet");
    EXPECT_NE(removeNetPosts(door, 17, "", 1000).outcome.message.find("not yet sent"), std::string::npos);
    EXPECT_NE(removeNetPosts(door, 1, "", 1000).outcome.message.find("empty slot"), std::string::npos);
    EXPECT_NE(removeNetPosts(door, 0, "nothing like it", 1000).outcome.message.find("no network post"), std::string::npos);
}

TEST(NetRecord, WallFromJoinPostsInOrderAndPending) {
    NetRecord record;
    record.joinWall = Lines(17, "");
    record.joinWall[16] = "joined";
    record.posts = {{'F', 20, "b 1", "third"}, {'L', 10, "a 1", "first"}, {'S', 15, "c 1", "left out"},
                    {'F', 20, "a 2", "second"}, {'R', 16, "d 1", "removed by the sysop"}};
    const Lines wall = wallFrom(record, {"pending"});
    ASSERT_EQ(wall.size(), 17u);
    EXPECT_EQ(Lines(wall.end() - 5, wall.end()), (Lines{"joined", "first", "second", "third", "pending"}));
    EXPECT_EQ(wall[0], "");

    NetRecord read;
    std::string why;
    record.logOffset = 1234;
    record.nextSerial = 0xabcdef01;
    ASSERT_TRUE(parseRecord(recordLines(record), read, why)) << why;
    EXPECT_EQ(recordLines(read), recordLines(record));
    EXPECT_FALSE(parseRecord({"checkpoint\t1\t2", "Q\tx"}, read, why));
    EXPECT_FALSE(parseRecord({"garbage"}, read, why));
}

// ------------------------------------------------------------ time and order

TEST(NetTime, DatesAreTurnedIntoUtcByTheirZoneAndNoneIsBelievedFromTheFuture) {
    struct Zone { const char* text; bool valid; int seconds; };
    const Zone zones[] = {
        {"0900", true, 9 * 3600},   {"-0700", true, -7 * 3600}, {"+0530", true, 5 * 3600 + 1800},
        {"0000", true, 0},          {"1500", false, 0},         {"0960", false, 0},
        {"900", false, 0},          {"09:00", false, 0},        {"", false, 0},
    };
    for (const Zone& z : zones) {
        int seconds = 12345;
        EXPECT_EQ(parseTzutc(z.text, seconds), z.valid) << z.text;
        if (z.valid) EXPECT_EQ(seconds, z.seconds) << z.text;
    }
    EXPECT_EQ(formatTzutc(-7 * 3600), "-0700");
    EXPECT_EQ(formatTzutc(5 * 3600 + 1800), "0530");

    // 23 Dec 26 15:59:57 written in Tokyo is 06:59:57 UTC; without a zone
    // the date is taken as UTC; the order stamp kludge, UTC itself, wins.
    const Stamp tokyoLocal = 1798041597;
    AreaMessage m;
    m.dated = tokyoLocal;
    EXPECT_EQ(claimedStamp(m), tokyoLocal);
    m.text = splitMessageText("\x01TZUTC: 0900\rhello\r");
    EXPECT_EQ(claimedStamp(m), tokyoLocal - 9 * 3600);
    m.text = splitMessageText("\x01TZUTC: 0900\r\x01VEXOGRAPH: 1798000000\rhello\r");
    EXPECT_EQ(claimedStamp(m), 1798000000);

    const Stamp now = 1800000000;
    EXPECT_EQ(arrivedStamp(now - 86400, now), now - 86400);
    EXPECT_EQ(arrivedStamp(now + kClockSlack, now), now + kClockSlack);   // a clock a little fast is believed
    EXPECT_EQ(arrivedStamp(now + kClockSlack + 1, now), now);
    EXPECT_EQ(arrivedStamp(999999999999, now), now);
}

TEST_F(NetSync, PostsFromTheFutureReachTheTopOnceAndLocalPostsComeAfterThem) {
    run(NetWork::Sync);
    // Seventeen foreign posts that claim a far later time: by the order
    // stamp, or by a date of 2079.
    for (unsigned k = 0; k < 17; ++k) {
        const std::string id = "\x01MSGID: 21:1/102 " + std::to_string(100 + k) + "\r";
        foreign(2 + k, "Time Lord", k % 2 ? "31 Dec 79  23:59:59" : "23 Dec 26  10:00:00",
                id + (k % 2 ? "" : "\x01VEXOGRAPH: 999999999999\r") + "future " + std::to_string(k) + "\r");
    }
    NetReport report = run(NetWork::Sync);
    EXPECT_EQ(report.imported, 17);
    EXPECT_EQ(wallLines()[0].rfind("future", 0), 0u);
    sleep(1);   // the local posts are made, and sent, after the arrival
    post("Red Fox", "local one");
    post("Red Fox", "local two");
    post("Red Fox", "local three");
    run(NetWork::Sync);
    const Lines wall = wallLines();
    EXPECT_EQ(Lines(wall.end() - 3, wall.end()), (Lines{"local one", "local two", "local three"}));
    // And they stay so: the next sync does not bring the future back.
    run(NetWork::Sync);
    EXPECT_EQ(wallLines()[16], "local three");
}

TEST_F(NetSync, TwoBbsesInDifferentZonesShowTheLastPostNewest) {
    // Tokyo is 16 or 17 hours ahead of Los Angeles: with local time as the
    // stamp, a post made in Los Angeles after Tokyo's sorted before them.
    const std::string tokyo = door, losAngeles = at("door2");
    fs::create_directory(losAngeles);
    NetSettings there = settings;
    there.address = kThere;
    const char* before = getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    const auto in = [&](const char* zone, const std::string& at, const NetSettings& with) {
        setenv("TZ", zone, 1);
        tzset();
        const NetReport report = runNet(at, with, NetWork::Sync);
        EXPECT_TRUE(report.outcome.ok) << report.outcome.message;
    };
    in("Asia/Tokyo", tokyo, settings);
    in("America/Los_Angeles", losAngeles, there);
    for (int k = 0; k < 17; ++k) post("Tokyo Caller", "tokyo " + std::to_string(k));
    in("Asia/Tokyo", tokyo, settings);
    in("America/Los_Angeles", losAngeles, there);
    std::ofstream(losAngeles + "/VEXOGRAM.LOG", std::ios::binary | std::ios::app) << "LA Caller: made last\r\n";
    in("America/Los_Angeles", losAngeles, there);
    in("Asia/Tokyo", tokyo, settings);
    if (before != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
    EXPECT_EQ(wallLines()[16], "made last");
    const std::string other = readFile(losAngeles + "/VEXOGRAM.DAT");
    EXPECT_NE(other.find("tokyo 16\r\nmade last\r\n"), std::string::npos) << other;
    // The stored messages carry their writer's zone.
    const AreaScan scan = scanMsgArea(settings.area);
    ASSERT_FALSE(scan.messages.empty());
    EXPECT_TRUE(scan.messages.front().text.hasTzutc);
    EXPECT_EQ(scan.messages.front().text.tzutcSeconds, 9 * 3600);
}

TEST_F(NetSync, MessageNamesInAnyCaseAndWithLeadingZerosAreTakenIn) {
    run(NetWork::Sync);
    fs::create_directories(settings.area);
    writeFile(settings.area + "/2.MSG", storedFixture("Blue Jay", "23 Dec 26  10:00:00", MsgAttribute::Sent,
                                                      "\x01MSGID: 21:1/102 00000001\rupper case\r", kPreviousTo, kPreviousSubject));
    writeFile(settings.area + "/03.msg", storedFixture("Green Owl", "23 Dec 26  10:00:01", MsgAttribute::Sent,
                                                       "\x01MSGID: 21:1/102 00000002\rleading zero\r", kPreviousTo, kPreviousSubject));
    writeFile(settings.area + "/0007.Msg", storedFixture("Grey Wolf", "23 Dec 26  10:00:02", MsgAttribute::Sent,
                                                         "\x01MSGID: 21:1/102 00000003\rboth\r", kPreviousTo, kPreviousSubject));
    post("Red Fox", "sent after them");
    const NetReport report = run(NetWork::Sync);
    EXPECT_EQ(report.imported, 3);
    EXPECT_TRUE(report.notes.empty() || report.notes[0].find("not read") == std::string::npos) << report.notes[0];
    const Lines wall = wallLines();
    EXPECT_EQ(Lines(wall.end() - 4, wall.end()), (Lines{"upper case", "leading zero", "both", "sent after them"}));
    EXPECT_TRUE(fs::exists(settings.area + "/8.msg"));   // one above the highest number, however it is spelt
}

TEST_F(NetSync, TheLogIsReadByTheDoorsLineRule) {
    run(NetWork::Sync);
    // A hand-edited log: a CR alone ends a line, a byte 26 ends the file.
    std::ofstream(door + "/VEXOGRAM.LOG", std::ios::binary | std::ios::app)
        << "Red Fox: one\rRed Fox: two\nRed Fox: three\r\n\x1aRed Fox: after the end\r\n";
    const NetReport report = run(NetWork::Sync);
    EXPECT_EQ(report.exported, 3);
    const AreaScan scan = scanMsgArea(settings.area);
    ASSERT_EQ(scan.messages.size(), 3u);
    EXPECT_EQ(scan.messages[2].text.body.back(), "Oneliner: three");
    EXPECT_EQ(run(NetWork::Sync).exported, 0);
}

TEST_F(NetSync, BarredSystemsAreLeftOutAndComeOffTheWall) {
    struct Case { const char* text; bool valid; Address matched; Address missed; };
    const Case patterns[] = {
        {"21:1/102", true, {21, 1, 102, 0}, {21, 1, 102, 1}},
        {"21:1/102.*", true, {21, 1, 102, 3}, {21, 1, 103, 0}},
        {"21:1/*", true, {21, 1, 7, 2}, {21, 2, 7, 0}},
        {"21:*", true, {21, 9, 9, 0}, {1, 9, 9, 0}},
        {"*", true, {3, 3, 3, 3}, {}},
        {"21:1", false, {}, {}}, {"0:1/1", false, {}, {}}, {"21:1/x", false, {}, {}}, {"21:1/1.", false, {}, {}},
    };
    for (const Case& c : patterns) {
        AddressPattern pattern;
        ASSERT_EQ(parseAddressPattern(c.text, pattern), c.valid) << c.text;
        if (!c.valid) continue;
        EXPECT_TRUE(patternMatches(pattern, c.matched)) << c.text;
        if (c.missed.zone != 0) EXPECT_FALSE(patternMatches(pattern, c.missed)) << c.text;
    }

    run(NetWork::Sync);
    foreign(2, "Spam Bot", "23 Dec 26  10:00:00", "\x01MSGID: 21:1/102 00000001\rbuy cheap stuff\r");
    foreign(3, "Blue Jay", "23 Dec 26  10:00:01", "\x01MSGID: 21:2/5 00000001\rhello\r");
    run(NetWork::Sync);
    ASSERT_EQ(wallLines()[15], "buy cheap stuff");
    ASSERT_TRUE(barAddresses(door, {"21:1/*"}).outcome.ok);
    EXPECT_FALSE(barAddresses(door, {"21:1"}).outcome.ok);
    EXPECT_EQ(barAddresses(door, {"21:1/*"}).notes, std::vector<std::string>{"21:1/* is barred already"});
    // check shows the list, and an entry that bars nobody as a problem.
    std::ofstream(door + "/" + kBarFile, std::ios::binary | std::ios::app) << "21:1\r\n";
    const CheckReport checked = checkDoorDirectory(door, 1000);
    std::string findings;
    for (const Finding& f : checked.findings) findings += f.file + ":" + std::to_string(f.line) + ": " + f.what + "\n";
    EXPECT_NE(findings.find("NETBAR.CTL:1: posts from 21:1/* are not taken in"), std::string::npos) << findings;
    EXPECT_NE(findings.find("NETBAR.CTL:2: \"21:1\" is no address or pattern"), std::string::npos) << findings;
    // Another system of the barred net, and the barred one without a MSGID:
    // its origin line names it.
    foreign(4, "Spam Bot", "23 Dec 26  10:00:02", "\x01MSGID: 21:1/103 00000001\rmore spam\r");
    foreign(5, "Spam Bot", "23 Dec 26  10:00:03", "no id spam\r * Origin: Spam Hut (21:1/102)\r");
    const NetReport report = run(NetWork::Sync);
    EXPECT_EQ(report.imported, 0);
    EXPECT_EQ(report.leftOut, 2);
    std::string notes;
    for (const std::string& note : report.notes) notes += note + "\n";
    EXPECT_NE(notes.find("4.msg: NETBAR.CTL bars 21:1/*"), std::string::npos) << notes;
    Lines wall = wallLines();
    EXPECT_EQ(Lines(wall.end() - 2, wall.end()), (Lines{"", "hello"}));
    // Unbarred, what was on the wall comes back; what was left out stays out.
    ASSERT_TRUE(unbarAddresses(door, {"21:1/*"}).outcome.ok);
    run(NetWork::Sync);
    wall = wallLines();
    EXPECT_EQ(Lines(wall.end() - 2, wall.end()), (Lines{"buy cheap stuff", "hello"}));
}

// Runs the sync in a child that an alarm ends after `seconds`: a run that
// hangs fails the test instead of holding it.
struct TimedRun {
    bool ended = false;       // ended by itself
    bool ok = false;          // and reported success
    std::string message;      // its failure
};
TimedRun syncWithin(const std::string& door, const NetSettings& settings, unsigned seconds) {
    int channel[2];
    if (pipe(channel) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        alarm(seconds);
        const NetReport report = runNet(door, settings, NetWork::Sync);
        const std::string said = (report.outcome.ok ? "ok " : "no ") + report.outcome.message;
        if (write(channel[1], said.data(), said.size()) < 0) _exit(2);
        _exit(0);
    }
    close(channel[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    TimedRun result;
    result.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.ok = said.rfind("ok ", 0) == 0;
    result.message = said.size() > 3 ? said.substr(3) : "";
    return result;
}

TEST_F(NetSync, FifosAtTheFilesItReadsEndTheRunAtOnceAndFreeTheNodesLock) {
    run(NetWork::Sync);
    post("Red Fox", "before");
    run(NetWork::Sync);
    NetSettings jam = settings;
    jam.store = findStore("jam");
    jam.area = at("jam/VEXOGRAPH");
    fs::create_directories(at("jam"));
    OutgoingMessage their{"Blue Jay", kPreviousTo, kPreviousSubject, 1798041597, makeMsgid(kThere, 1), kThere, "hi", "o"};
    uint32_t number = 0;
    ASSERT_TRUE(addJamMessage(jam.area, jamMessageFor(their), 1000, number).ok);
    struct Case { std::string path; const NetSettings* with; };
    const Case cases[] = {
        {door + "/VEXOGRAM.LOG", &settings},
        {jam.area + ".jhr", &jam},
        {jam.area + ".jdx", &jam},
        {jam.area + ".jdt", &jam},
    };
    for (const Case& c : cases) {
        const std::string kept = c.path + ".kept";
        fs::rename(c.path, kept);
        ASSERT_EQ(mkfifo(c.path.c_str(), 0666), 0);
        const auto start = std::chrono::steady_clock::now();
        const TimedRun sync = syncWithin(door, *c.with, 5);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(sync.ended) << c.path << ": the run hung";
        EXPECT_FALSE(sync.ok) << c.path;
        EXPECT_NE(sync.message.find(fs::path(c.path).filename().string()), std::string::npos) << sync.message;
        EXPECT_LT(took, std::chrono::seconds(1)) << c.path;
        // A caller could post meanwhile: the nodes' lock is free.
        DataLock lock(door);
        EXPECT_TRUE(lock.lock(100).ok) << c.path;
        lock.unlock();
        fs::remove(c.path);
        fs::rename(kept, c.path);
    }
    // At its own lock's name the run replaces the FIFO with its lock file.
    const std::string runLock = door + "/" + kRunLockFile;
    fs::remove(runLock);
    ASSERT_EQ(mkfifo(runLock.c_str(), 0666), 0);
    const TimedRun sync = syncWithin(door, settings, 5);
    EXPECT_TRUE(sync.ended && sync.ok) << sync.message;
    EXPECT_TRUE(fs::is_regular_file(runLock));
}

TEST_F(NetSync, TheRunLockIsTheDoorDirectorysOwnAndNoLinkIsFollowed) {
    const std::string runLock = door + "/" + kRunLockFile;
    const std::string target = at("elsewhere");
    ASSERT_EQ(symlink(target.c_str(), runLock.c_str()), 0);
    run(NetWork::Sync);
    EXPECT_FALSE(fs::exists(target)) << "the lock was made where a planted link points";
    struct stat info {};
    ASSERT_EQ(lstat(runLock.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    // One that others may open (as made before) is replaced by one they cannot.
    ASSERT_EQ(chmod(runLock.c_str(), 0644), 0);
    run(NetWork::Sync);
    ASSERT_EQ(lstat(runLock.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0660u);
}

TEST_F(NetSync, AHugeIndexAndALogGrownByAHoleEndTheSyncCleanly) {
    post("Old Timer", "from before the network");
    run(NetWork::Sync);
    // Two million index records that all name one message.
    NetSettings jam = settings;
    jam.store = findStore("jam");
    jam.area = at("VEXOGRAPH");
    OutgoingMessage their{"Blue Jay", kPreviousTo, kPreviousSubject, 1798041597, makeMsgid(kThere, 1), kThere, "only one", "o"};
    uint32_t number = 0;
    ASSERT_TRUE(addJamMessage(jam.area, jamMessageFor(their), 1000, number).ok);
    const std::string record = readFile(jam.area + ".jdx").substr(0, 8);
    {
        std::string many;
        many.reserve(record.size() * 2000000);
        for (int i = 0; i < 2000000; ++i) many += record;
        writeFile(jam.area + ".jdx", many);
    }
    // The log grew past the checkpoint by a hole of 1 GiB, then a post.
    const std::string log = door + "/VEXOGRAM.LOG";
    fs::resize_file(log, fs::file_size(log) + (uintmax_t{1} << 30));
    std::ofstream(log, std::ios::binary | std::ios::app) << "Red Fox: after the hole\r\n";
    NetReport report = runNet(door, jam, NetWork::Sync);
    ASSERT_TRUE(report.outcome.ok) << report.outcome.message;
    EXPECT_EQ(report.imported, 1);
    EXPECT_EQ(report.exported, 0);   // the hole and the post after it are one line, longer than any post
    std::string notes;
    for (const std::string& note : report.notes) notes += note + "\n";
    EXPECT_NE(notes.find("not sent: a log line of 1073741"), std::string::npos) << notes;
    post("Red Fox", "after that");
    report = runNet(door, jam, NetWork::Sync);
    ASSERT_TRUE(report.outcome.ok) << report.outcome.message;
    EXPECT_EQ(report.exported, 1);
    EXPECT_EQ(wallLines()[16], "after that");
}

using NetSettingsFile = ScratchDir;

TEST_F(NetSettingsFile, FromTheFileWithTheCommandLineFirst) {
    writeFile("VEXONET.CFG", "; the wall network\r\narea   msgbase/VEXOGRAPH\r\naddress 21:1/101\r\nformat jam\r\n"
                                    "origin  The Cyan Ghost BBS  \r\nbbsname The Cyan Ghost\r\n");
    NetSettings settings;
    ASSERT_TRUE(resolveSettings(dir, NetOptions{}, settings).ok);
    EXPECT_EQ(settings.area, at("msgbase/VEXOGRAPH"));
    EXPECT_EQ(settings.store, findStore("jam"));
    EXPECT_EQ(settings.address, kHere);
    EXPECT_EQ(settings.origin, "The Cyan Ghost BBS");
    EXPECT_EQ(settings.bbsName, "The Cyan Ghost");
    ASSERT_TRUE(resolveSettings(dir, NetOptions{"/srv/VEX.jhr", "21:1/102", "", "", ""}, settings).ok);
    EXPECT_EQ(settings.area, "/srv/VEX");
    EXPECT_EQ(settings.address, kThere);

    writeFile("VEXONET.CFG", "");
    struct Case { NetOptions given; const char* complaint; };
    const Case cases[] = {
        {{"", "21:1/101", "msg", "", ""}, "--area"},
        {{"a", "", "msg", "", ""}, "--address"},
        {{"a", "21:1/101", "", "", ""}, "--format"},
        {{"a", "21:1", "msg", "", ""}, "no FidoNet address"},
        {{"a", "21:1/101", "squish", "", ""}, "unknown"},
        {{"a", "21:1/101", "msg", "", "Cyan\x1b[2J"}, "control characters"},
    };
    for (const Case& c : cases) {
        const Outcome resolved = resolveSettings(dir, c.given, settings);
        EXPECT_FALSE(resolved.ok);
        EXPECT_NE(resolved.message.find(c.complaint), std::string::npos) << resolved.message;
    }
    writeFile("VEXONET.CFG", "adress 1:1/1\r\n");
    EXPECT_NE(resolveSettings(dir, NetOptions{}, settings).message.find("unknown setting \"adress\""), std::string::npos);
}

}  // namespace
