// sysop/net/jambase.h -- an echo area kept as a JAM message base: BASE.jhr
// (headers), BASE.jdt (texts), BASE.jdx (index), BASE.jlr (last-read).
//
// .jhr starts with a 1024-byte base header: "JAM\0", DateCreated,
// ModCounter, ActiveMsgs, PasswordCRC, BaseMsgNum (32-bit little-endian
// each), then reserved bytes. Each message header is 76 bytes:
//   0 "JAM\0"  4 Revision(16)=1  6 reserved(16)  8 SubfieldLen  12 TimesRead
//   16 MSGIDcrc  20 REPLYcrc  24 ReplyTo  28 Reply1st  32 ReplyNext
//   36 DateWritten  40 DateReceived  44 DateProcessed  48 MessageNumber
//   52 Attribute  56 Attribute2  60 TxtOffset  64 TxtLen  68 PasswordCRC
//   72 Cost
// followed by SubfieldLen bytes of subfields: LoID(16) HiID(16) DatLen(32)
// and DatLen bytes. .jdx holds one 8-byte record per message number from
// BaseMsgNum on: the CRC of the recipient's lower-case name and the offset
// of the header in .jhr (all ones: no message).
//
// crashmail as Debian builds it reads every byte of these 32-bit numbers as
// a signed character when it scans a base for messages to send: a byte of
// 0x80 or more comes out 256 too small, so a header at offset 0x04C8 is
// looked for at 0x03C8, and what it writes back is wrong as well. So every
// number this system writes that crashmail reads back (the header and text
// offsets, the lengths) is made of bytes below 0x80: headers and texts start
// at such offsets (the bytes skipped are zero and belong to no message),
// the subfields are filled up to such a length with a subfield no reader
// knows, and the text is filled up to such a length by a kludge no reader
// knows (kFillKludge). A correct reader sees an ordinary base. crashmail also reads the
// kludge subfield's number 2000 as 1744 and so leaves every such kludge out
// of what it sends, and it carries the date on wrongly: so a post's CHRS
// and order stamp travel as kludge lines in the text as well, which every
// tosser passes on byte for byte (and tosses into subfields at the far end).
//
// Whoever changes the base holds an fcntl write lock on the first byte of
// .jhr; this system also holds a read lock on it while it reads, so that a
// tosser's half-written message is never taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sysop/net/area.h"

namespace Sysop::Net {

inline constexpr size_t kJamBaseHeaderSize = 1024;
// The kludge that fills a post's text up to a length crashmail reads right
// ("\x01VEXOGRAPH-FILL: 00000"): readers hide kludges, tossers pass them on.
inline constexpr const char* kFillKludge = "VEXOGRAPH-FILL: ";
inline constexpr size_t kJamMessageHeaderSize = 76;

namespace JamAttribute {
inline constexpr uint32_t Local = 0x00000001;
inline constexpr uint32_t InTransit = 0x00000002;
inline constexpr uint32_t Private = 0x00000004;
inline constexpr uint32_t Read = 0x00000008;
inline constexpr uint32_t Sent = 0x00000010;        // the tosser's scan has sent it (or it came in)
inline constexpr uint32_t TypeEcho = 0x01000000;    // echomail
inline constexpr uint32_t Deleted = 0x80000000;
}  // namespace JamAttribute

namespace JamSubfield {
inline constexpr uint16_t OriginAddress = 0;
inline constexpr uint16_t DestinationAddress = 1;
inline constexpr uint16_t SenderName = 2;
inline constexpr uint16_t ReceiverName = 3;
inline constexpr uint16_t Msgid = 4;
inline constexpr uint16_t ReplyId = 5;
inline constexpr uint16_t Subject = 6;
inline constexpr uint16_t Pid = 7;
inline constexpr uint16_t FtsKludge = 2000;
inline constexpr uint16_t SeenBy = 2001;
inline constexpr uint16_t Path = 2002;
inline constexpr uint16_t Filler = 0xFFFF;     // this system's padding (see above): no reader knows it
}  // namespace JamSubfield

// Every byte of the number is below 0x80 (see above).
bool readableBySignedBytes(uint32_t value);
// The smallest such number not below `value`.
uint32_t nextReadableBySignedBytes(uint32_t value);

struct JamField {
    uint16_t id = 0;       // LoID
    std::string data;
};

struct JamMessage {
    uint32_t msgidCrc = 0xFFFFFFFFu, replyCrc = 0xFFFFFFFFu;
    uint32_t replyTo = 0, reply1st = 0, replyNext = 0;
    uint32_t dateWritten = 0, dateReceived = 0, dateProcessed = 0;
    uint32_t messageNumber = 0, attribute = 0, attribute2 = 0;
    uint32_t passwordCrc = 0xFFFFFFFFu, cost = 0, timesRead = 0;
    std::vector<JamField> fields;
    std::string text;
};

// The header and subfields of a message whose text stands at `textOffset`.
std::string encodeJamHeader(const JamMessage& message, uint32_t textOffset);
// Reads a header and its subfields (the bytes from the header's start on;
// more may follow): the message but its text, and where the text is.
bool decodeJamHeader(std::string_view header, JamMessage& message, uint32_t& textOffset, uint32_t& textLength,
                     std::string& why);
// Reads the header at `offset` of .jhr's bytes and its text from .jdt's;
// false with the reason when either is damaged or out of bounds, or the
// subfields or the text are longer than kLargestMessage.
bool decodeJamMessage(std::string_view headers, size_t offset, std::string_view texts, JamMessage& message,
                      std::string& why);

// The JAM message a post of ours becomes: local echomail, not sent.
JamMessage jamMessageFor(const OutgoingMessage& post);

// Every message of a base given as the bytes of its three files, in number
// order, taken apart (the fuzz target reads bases this way).
AreaRead scanJamImage(std::string_view headers, std::string_view index, std::string_view texts,
                      const MessageSink& each, const SkipSink& skipped);
// The base at `base` (the path without its extension), under the read lock:
// its files opened without blocking and never through a link, read in
// bounded pieces (never mapped: a file the tosser cuts meanwhile makes a
// message unreadable, never the sync crash).
AreaRead scanJamBase(const std::string& base, int lockWaitMs, const MessageSink& each, const SkipSink& skipped);

// The same from where `mark` (of store "jam" and this base) says the last
// reading ended: only the base header when neither its counter nor its
// index has changed since, only the index records past those read when the
// base is the same one (first number, creation date) and its index has not
// shrunk, else every message; `mark` then says where this reading ended.
AreaRead scanJamBaseFrom(const std::string& base, int lockWaitMs, ScanMark& mark, const MessageSink& each,
                         const SkipSink& skipped);

// Adds the message under the write lock: text, header, then the index record
// that makes it visible, then the base header's counts. A missing base is
// made first, as the tosser would make it. `number` gets its number.
// `mark`, when given and at the base as it was before the add, is brought
// past the message.
Outcome addJamMessage(const std::string& base, const JamMessage& message, int lockWaitMs, uint32_t& number,
                      ScanMark* mark = nullptr);

}  // namespace Sysop::Net
