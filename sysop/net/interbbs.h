// sysop/net/interbbs.h -- the InterBBS one-liner: the echomail message in
// which BBSes of many packages share their one-liner walls over a network's
// data echo, read into wall lines and written for this wall's posts.
//
// Such a message goes To "IBBS1LINE" with the subject "InterBBS Oneliner",
// from the writer's name, and its body says who wrote it, on which BBS, and
// what:
//
//     Author: |15Alice
//     Source: |09Far |15Away BBS
//     Oneliner: Hello from far away
//
// One or more Oneliner lines may follow (those packages allow about ten, of
// up to about 80 characters); other body and kludge lines are no part of it.
// Author, Source and the texts may hold pipe colour codes ('|' and two
// digits, |00 to |23), which a wall that draws no colours takes out. A
// message without both an Author and a Source line is no one-liner: a
// malformed post from one BBS must not break every wall.
//
// The same echo carries other packages' data (last callers, game scores)
// and people's messages. Only one-liners and this wall's own posts are
// posts; everything else is left alone, unread and unreported.
//
// Nothing here touches a file: the sync reads the area and hands each
// message's fields over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sysop/net/ftn.h"

namespace Sysop::Net {

inline constexpr const char* kInterBbsTo = "IBBS1LINE";
inline constexpr const char* kInterBbsSubject = "InterBBS Oneliner";
// Earlier versions of this wall sent each post To All under this subject,
// with the line itself as the body. Walls that share an area across an
// upgrade keep reading them.
inline constexpr const char* kPreviousTo = "All";
inline constexpr const char* kPreviousSubject = "VEXoGRAPH one-liner";

// The longest line the wall shows.
inline constexpr size_t kWallLineWidth = 42;

// What a message of the echo is to the wall.
enum class PostForm {
    Other,      // not a post: left alone
    Previous,   // an earlier version's post (To All, kPreviousSubject, the line as the body)
    InterBbs,   // an InterBBS one-liner written by another package
    Ours,       // an InterBBS one-liner written by this wall: it carries the order stamp kludge
};

// The message's form from its receiver name, subject and text. Names and
// subject are compared without regard to letter case or trailing blanks.
PostForm classifyPost(std::string_view to, std::string_view subject, const MessageText& text);

// A post as the wall takes it in.
struct WallPost {
    std::string writer;               // who wrote it: the Author line, or the previous form's sender name
    std::string source;               // the BBS it was written on (the Source line); empty for the previous form
    std::vector<std::string> lines;   // the wall lines it makes, oldest first; none when it holds no text
    std::vector<std::string> notes;   // a word for each thing that was cleaned, each once
};

// The wall lines of a message of form `form` (not Other), whose sender name
// is `from`. An InterBBS one-liner's texts are decoded from its CHRS, their
// escape sequences, control bytes and pipe codes taken out, and each is
// wrapped into wall lines (see wrapWallText). This wall's own posts keep
// '|' as written, since the wall that sent one shows its caller's line
// byte for byte and every wall must show the same. A previous-form post is
// read as that version read it: its body as one line, cut at 42.
WallPost readPost(PostForm form, std::string_view from, const MessageText& text);

// The text without pipe colour codes (|00 to |23); a code that only forms
// once an inner one is gone ("||0909") goes too. Other '|' stay.
std::string withoutPipeCodes(std::string_view text);

// A text as consecutive wall lines of at most kWallLineWidth characters,
// broken at blanks (the blanks at a break are dropped), a word longer than
// a line cut where the line ends, so every word reaches the wall. A text
// that fits is one line as it stands; blanks alone make no line.
std::vector<std::string> wrapWallText(std::string_view text);

// The body of this wall's post: the Author, Source and Oneliner lines,
// separated by CR, as composeEchoText takes a body.
std::string interBbsBody(std::string_view author, std::string_view source, std::string_view line);

}  // namespace Sysop::Net
