// fuzz/netmsg_fuzz.cpp -- the sysop tool's reader of stored messages (n.msg)
// over any bytes a tosser's area might hold.
//
// Input: the file's bytes. A message that reads must write back to bytes
// that read as the same message, and the wall line made from it must be a
// one-liner: at most 42 characters, none of them a control byte; so must
// every wall line it makes when it is a one-liner.
#include <string>

#include "harness.h"
#include "sysop/net/interbbs.h"
#include "sysop/net/msgarea.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Sysop::Net;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    StoredMessage message;
    std::string why;
    if (!decodeStoredMessage(bytes, message, why)) {
        if (why.empty()) Fuzz::fault("a stored message refused without a reason");
        return 0;
    }
    StoredMessage again;
    if (!decodeStoredMessage(encodeStoredMessage(message), again, why) || again.from != message.from ||
        again.text != message.text || again.attribute != message.attribute || again.dateTime != message.dateTime)
        Fuzz::fault("a stored message does not read back as written");
    Stamp stamp = 0;
    parseFidoDate(message.dateTime, stamp);
    const MessageText text = splitMessageText(message.text);
    std::vector<std::string> notes;
    const std::string line = wallLineFrom(text.body, text.chrs, notes);
    if (line.size() > 42) Fuzz::fault("a wall line longer than 42 characters");
    for (char c : line)
        if (static_cast<uint8_t>(c) < 32) Fuzz::fault("a control byte on the wall");
    // Read as a one-liner, its texts become wall lines of at most 42.
    const PostForm form = classifyPost(message.to, message.subject, text);
    if (form != PostForm::Other)
        for (const std::string& wrapped : readPost(form, message.from, text).lines) {
            if (wrapped.empty() || wrapped.size() > 42) Fuzz::fault("a post's wall line empty or longer than 42");
            for (char c : wrapped)
                if (static_cast<uint8_t>(c) < 32) Fuzz::fault("a control byte on the wall");
        }
    return 0;
}
