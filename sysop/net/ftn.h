// sysop/net/ftn.h -- what every FidoNet-technology message store shares:
// node addresses, the stored message date, the JAM name CRC, and the text of
// an echomail message taken apart into kludges, body, tearline and origin.
//
// Echomail text is lines ended by CR; a line that starts with byte 1 is a
// kludge ("\x01MSGID: 2:250/1 6a1b2c3d"), "SEEN-BY:" lines and the "AREA:"
// line belong to the transport, "---" is the tearline and " * Origin: " the
// origin line, which ends with the writing system's address in brackets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Sysop::Net {

// A node address zone:net/node.point (the point 0 for a node itself).
struct Address {
    uint16_t zone = 0;
    uint16_t net = 0;
    uint16_t node = 0;
    uint16_t point = 0;
    bool operator==(const Address&) const = default;
};

// "2:250/1", "2:250/1.7", also with a domain after '@' (ignored). The zone
// may not be 0; each number must fit in 16 bits.
bool parseAddress(std::string_view text, Address& address);
// The address as written in a MSGID and an origin line: no ".0" for a node.
std::string formatAddress(const Address& address);

// A moment as every system orders posts by it: seconds since 1970 in UTC,
// whatever zone the writer's clock is set to.
using Stamp = int64_t;

// A date as a message store writes it: the writer's local date and time,
// counted in seconds as if it were UTC (a stored message's text date, a JAM
// base's DateWritten). Only with the writer's offset from UTC (the TZUTC
// kludge) does it name a moment.
using LocalStamp = int64_t;
// The local date and time of `moment` in this system's zone, and the offset
// from UTC in force then (seconds east of Greenwich).
LocalStamp localStampOf(Stamp moment, int& offsetSeconds);

// "23 Dec 26  15:48:43": the date of a stored message (19 characters).
std::string fidoDate(LocalStamp stamp);
// Reads that form, and the SEAdog one ("Wed 23 Dec 26 15:48"); false for
// anything else. Two-digit years 80 to 99 are 1980 to 1999, 00 to 79 are
// 2000 to 2079.
bool parseFidoDate(std::string_view text, LocalStamp& stamp);

// The value of a TZUTC kludge ("0900", "-0700", "+0530"): the writer's
// offset from UTC in seconds; false for anything else (an offset beyond 14
// hours included).
bool parseTzutc(std::string_view text, int& offsetSeconds);
// This system's TZUTC value for an offset: "0900", "-0700".
std::string formatTzutc(int offsetSeconds);

// How far a foreign clock may run ahead of ours before its stamp is taken
// for a lie: a post stamped later than its arrival plus this is placed at
// its arrival, so that it can reach the top of a wall once, never hold it.
inline constexpr Stamp kClockSlack = 5 * 60;
Stamp arrivedStamp(Stamp claimed, Stamp arrival);

// JAM's CRC-32 of a name or MSGID: the bytes with ASCII letters folded to
// lower case, CRC-32 (reflected, polynomial 0xEDB88320) started at all ones
// and not inverted at the end.
uint32_t jamCrc32(std::string_view text);

// The text of an echomail message as the wall reads it.
struct MessageText {
    std::string msgid;                 // the MSGID kludge's value ("2:250/1 6a1b2c3d"), empty when none
    std::string chrs;                  // the CHRS kludge's value ("UTF-8 4"), empty when none
    bool hasOrigin = false;            // an origin line with a readable address was found
    Address origin;                    // the address at the end of the origin line
    bool hasWallStamp = false;         // the message carries this system's order stamp (kWallStampKludge)
    Stamp wallStamp = 0;               // that stamp
    bool hasTzutc = false;             // the writer gave his offset from UTC (TZUTC kludge)
    int tzutcSeconds = 0;              // that offset, seconds east of Greenwich
    std::vector<std::string> body;     // the other lines, in order, without their CR
};

// The kludge in which a wall post carries the stamp it is ordered by
// ("\x01VEXOGRAPH: 1798041597", UTC seconds). The message's date would do, but a tosser
// may carry a date on wrongly (see jambase.h), and a kludge passes every
// tosser byte for byte.
inline constexpr const char* kWallStampKludge = "VEXOGRAPH: ";
// Takes the text apart. A line feed after a CR and the soft line end 0x8D
// (which CP437 text cannot hold as a character in a kludge) are left to the
// caller's cleaning; only CR ends a line here.
MessageText splitMessageText(std::string_view text);

// A text as the wall can show it: decoded from `chrs` (CP437, IBMPC, UTF-8,
// LATIN-1/ISO-8859-1 and anything iconv knows) into code page 437, escape
// sequences and control bytes taken out; not cut. `notes` gets a word for
// each thing that was cleaned.
std::string cleanedText(std::string_view text, std::string_view chrs, std::vector<std::string>& notes);

// The wall's one-liner from a message's body: the lines joined by a space,
// decoded from `chrs` (CP437, IBMPC, UTF-8, LATIN-1/ISO-8859-1 and anything
// iconv knows) into code page 437, escape sequences and control bytes taken
// out, cut to 42 characters; empty when only blanks are left. `notes` gets a
// word for each thing that was cleaned.
std::string wallLineFrom(const std::vector<std::string>& body, std::string_view chrs,
                         std::vector<std::string>& notes);

// An echomail message's text as this system writes it: the kludges, the
// body (its lines separated by CR), the tearline and the origin line, whose
// text is cut so that the
// whole stays within `longest` bytes. A stored message holds the MSGID, CHRS,
// PID and order stamp kludges in its text; a JAM base keeps kludges in
// subfields, and the CHRS and the order stamp go in its text too, for a
// tosser that drops kludge subfields (see jambase.h).
enum class TextKludges { All, ChrsAndStamp };
// `tzutc` is this system's TZUTC value at the post's date.
std::string composeEchoText(const std::string& msgid, Stamp stamp, const std::string& tzutc, const std::string& body,
                            const std::string& origin, const Address& address, TextKludges kludges,
                            size_t longest = 4096);

// The digits of an order stamp kludge; false for anything else.
bool parseWallStamp(std::string_view digits, Stamp& stamp);

// The MSGID that this system gives its post number `serial`.
std::string makeMsgid(const Address& address, uint32_t serial);
// The address a MSGID names; false when its first word is no FTN address.
bool msgidAddress(std::string_view msgid, Address& address);

}  // namespace Sysop::Net
