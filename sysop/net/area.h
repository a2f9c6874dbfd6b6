// sysop/net/area.h -- an echo area as the wall's network side sees it,
// whichever message store the tosser keeps it in: each message read from it
// and taken apart, handed on one at a time (an area may be far larger than
// the memory a sync may take), and what could not be read, for the report.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "sysop/doordir.h"
#include "sysop/net/ftn.h"

namespace Sysop::Net {

// No one-liner message comes near this size: a message's text is read up
// to here and the rest left unread, and subfields beyond it make a header
// no post of ours.
inline constexpr size_t kLargestMessage = 64 * 1024;

// One message of the area, read and taken apart.
struct AreaMessage {
    std::string where;      // where it is, for the report: "12.msg", "message 12"
    std::string from;       // the writer's name as the message gives it
    std::string to;         // whom it is to: "IBBS1LINE" for a one-liner
    std::string subject;
    LocalStamp dated = 0;   // its date as the store gives it: the writer's local time
    MessageText text;       // MSGID, CHRS, TZUTC, order stamp, origin and body
    bool originAddress = false;   // JAM: the base named the sender's address (OADDRESS)
    Address sender;               // that address
};

// The moment the message says it was written: its order stamp kludge, else
// its date turned into UTC by its TZUTC kludge (a date without one is taken
// as UTC). What its clock claims; see arrivedStamp for what is believed.
Stamp claimedStamp(const AreaMessage& message);

// Reading an area hands each readable message, in the area's order, to the
// caller's function (the message may be taken from) and each unreadable one's
// reason ("12.msg: no end of text (NUL)") to the other.
using MessageSink = std::function<void(AreaMessage&)>;
using SkipSink = std::function<void(const std::string&)>;

// Where the last reading of an area ended, kept in the network record so
// that the next run reads only what came since, and a run with nothing new
// reads nothing (its cost a process start, not a read of every old message).
// What the values mean is each store's own (stores.h): for a *.MSG directory
// the highest number listed, how many message files were listed and the
// directory's change time; for a JAM base the index records read, its
// modification counter, first number and creation date. A mark of another
// store or area, or one the area no longer fits (packed, renumbered,
// made anew), has the area read whole.
struct ScanMark {
    std::string store;               // the store's name; empty: none yet
    std::string area;                // the area's path as the settings give it
    uint64_t values[4] = {0, 0, 0, 0};
    // Not recorded: what this run learnt for adding to the area (the next
    // free *.MSG number; 0 when the run has not listed the directory).
    uint32_t nextNumber = 0;
    uint32_t added = 0;              // messages this run added (the *.MSG mark is settled after them)
    uint32_t lastAdded = 0;          // the number of the last
    bool sameAs(const ScanMark& other) const {
        return store == other.store && area == other.area && values[0] == other.values[0] &&
               values[1] == other.values[1] && values[2] == other.values[2] && values[3] == other.values[3];
    }
};

// What reading an area ended with.
struct AreaRead {
    Outcome outcome;        // a failure: the area could not be read (at all, or on to its end)
    bool missing = false;   // there is no such area (yet)
};

// What a new message of ours holds, in the words both formats share.
struct OutgoingMessage {
    std::string from;       // the writer, at most 35 characters
    std::string to;         // kInterBbsTo (interbbs.h)
    std::string subject;    // kInterBbsSubject
    Stamp stamp = 0;        // the moment of the export (UTC)
    std::string msgid;      // this system's address and the post's serial
    Address address;        // this system
    std::string body;       // its lines, separated by CR (interBbsBody)
    std::string origin;     // the origin line's text
};

// The date a store writes for a post, in this system's zone, and that
// zone's TZUTC value.
struct PostDate {
    LocalStamp local = 0;
    std::string tzutc;
};
PostDate postDate(Stamp moment);

}  // namespace Sysop::Net
