// sysop/net/msgarea.h -- an echo area kept as stored messages: a directory
// of n.msg files, each a 190-byte header and the text up to a NUL.
//
// Header, all numbers little-endian 16 bits:
//   0 fromUserName[36]  36 toUserName[36]  72 subject[72]
//   144 dateTime[20] "DD Mon YY  HH:MM:SS"
//   164 timesRead  166 destNode  168 origNode  170 cost  172 origNet
//   174 destNet  176 destZone  178 origZone  180 destPoint  182 origPoint
//   184 replyTo  186 attribute  188 nextReply
// The names, subject and date are NUL-terminated within their fields.
// 1.msg may be the tosser's high-water mark (its replyTo is the highest
// message scanned): it is never a post, and this system never writes it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sysop/net/area.h"

namespace Sysop::Net {

inline constexpr size_t kStoredHeaderSize = 190;

// The attribute word's bits.
namespace MsgAttribute {
inline constexpr uint16_t Private = 0x0001;
inline constexpr uint16_t Crash = 0x0002;
inline constexpr uint16_t Received = 0x0004;
inline constexpr uint16_t Sent = 0x0008;          // the tosser's scan has sent it (or it came in)
inline constexpr uint16_t FileAttached = 0x0010;
inline constexpr uint16_t InTransit = 0x0020;
inline constexpr uint16_t Orphan = 0x0040;
inline constexpr uint16_t KillSent = 0x0080;
inline constexpr uint16_t Local = 0x0100;         // written on this system
inline constexpr uint16_t Hold = 0x0200;
}  // namespace MsgAttribute

struct StoredMessage {
    std::string from, to, subject, dateTime;   // without their NULs
    uint16_t timesRead = 0, destNode = 0, origNode = 0, cost = 0, origNet = 0, destNet = 0;
    uint16_t destZone = 0, origZone = 0, destPoint = 0, origPoint = 0, replyTo = 0, attribute = 0, nextReply = 0;
    std::string text;                          // up to (not with) its NUL
};

// The bytes of a stored message: header, text, NUL. Fields too long for
// their place are cut so that their NUL fits.
std::string encodeStoredMessage(const StoredMessage& message);
// Reads a stored message; false with the reason when the header is short or
// a field has no NUL, or the text has no NUL before the end.
bool decodeStoredMessage(std::string_view bytes, StoredMessage& message, std::string& why);

// The stored message a post of ours becomes: local, not sent, so that the
// tosser's scan sends it.
StoredMessage storedMessageFor(const OutgoingMessage& post);

// Every n.msg of the directory from 2 on (any letter case, leading zeros
// allowed), in number order, each taken apart.
AreaRead scanMsgArea(const std::string& directory, const MessageSink& each, const SkipSink& skipped);
// The same from where `mark` (of store "msg" and this directory) says the
// last reading ended: nothing at all when the directory has not changed
// since (its change time), only the numbers above the highest it listed
// when the files up to it are as many as then, else every message; `mark`
// then says where this reading ended.
AreaRead scanMsgAreaFrom(const std::string& directory, ScanMark& mark, const MessageSink& each, const SkipSink& skipped);

// After `mark.added` messages were added, the last as `mark.lastAdded`:
// the directory listed once more, and the mark brought past them when the
// listing holds those and nothing else new.
void settleMsgAreaMark(const std::string& directory, ScanMark& mark);

// Writes the message as the next free number (never 1; one above the
// highest in any spelling; `next`, when given and not 0, is that number as
// this run has already listed it, and is moved on, so that a run lists the
// directory once however many it adds) without ever
// replacing a file: a scratch copy in the directory, handed to the disk,
// linked to its number. `number` gets the number. The directory is made if
// it is missing, as the tosser would make it.
Outcome addMsgAreaMessage(const std::string& directory, const std::string& bytes, unsigned& number,
                          uint32_t* next = nullptr);

}  // namespace Sysop::Net
