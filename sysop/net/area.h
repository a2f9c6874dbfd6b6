// sysop/net/area.h -- an echo area as the wall's network side sees it,
// whichever message store the tosser keeps it in: the messages read from it,
// each taken apart, and what could not be read, for the sync's report.
#pragma once

#include <string>
#include <vector>

#include "sysop/doordir.h"
#include "sysop/net/ftn.h"

namespace Sysop::Net {

// No one-liner message comes near this size; a bigger one is not read.
inline constexpr size_t kLargestMessage = 64 * 1024;

// One message of the area, read and taken apart.
struct AreaMessage {
    std::string where;      // where it is, for the report: "12.msg", "message 12"
    std::string from;       // the writer's name as the message gives it
    Stamp stamp = 0;        // what it is ordered by: its order stamp kludge, else its date (see Stamp)
    MessageText text;       // MSGID, CHRS, origin and body
    bool originAddress = false;   // JAM: the base named the sender's address (OADDRESS)
    Address sender;               // that address
};

// What reading an area found.
struct AreaScan {
    Outcome outcome;                     // a failure: the area could not be read at all
    bool missing = false;                // there is no such area (yet)
    std::vector<AreaMessage> messages;   // every readable message, in the area's order
    std::vector<std::string> skipped;    // "12.msg: no end of text (NUL)": messages left unread
};

// What a new message of ours holds, in the words both formats share.
struct OutgoingMessage {
    std::string from;       // the writer, at most 35 characters
    std::string to;         // "All"
    std::string subject;    // fixed for every post
    Stamp stamp = 0;        // the export's local time
    std::string msgid;      // this system's address and the post's serial
    Address address;        // this system
    std::string line;       // the one-liner
    std::string origin;     // the origin line's text
};

}  // namespace Sysop::Net
