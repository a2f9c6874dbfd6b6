// fuzz/netjam_fuzz.cpp -- the sysop tool's reader of JAM message bases over
// any header, index and text files.
//
// Input: the .jhr and .jdx files as two strings of random length, then the
// .jdt file. Every message read must have come from an index record, and
// its wall line must be a one-liner without control bytes, as must every
// wall line a one-liner among them makes.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "harness.h"
#include "sysop/net/interbbs.h"
#include "sysop/net/jambase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Sysop::Net;
    FuzzedDataProvider input(data, size);
    const std::string headers = input.ConsumeRandomLengthString(1 << 20);
    const std::string index = input.ConsumeRandomLengthString(1 << 16);
    const std::string texts = input.ConsumeRemainingBytesAsString();
    size_t given = 0;
    std::vector<AreaMessage> messages;
    scanJamImage(
        headers, index, texts,
        [&](AreaMessage& message) {
            ++given;
            messages.push_back(message);
        },
        [&](const std::string& why) {
            ++given;
            if (why.empty()) Fuzz::fault("a message left unread without a reason");
        });
    if (given > index.size() / 8) Fuzz::fault("more messages than index records");
    for (const AreaMessage& message : messages) {
        std::vector<std::string> notes;
        const std::string line = wallLineFrom(message.text.body, message.text.chrs, notes);
        if (line.size() > 42) Fuzz::fault("a wall line longer than 42 characters");
        for (char c : line)
            if (static_cast<uint8_t>(c) < 32) Fuzz::fault("a control byte on the wall");
        // Whatever form it is in, what it puts on the wall is wall lines.
        const PostForm form = classifyPost(message.to, message.subject, message.text);
        if (form != PostForm::Other)
            for (const std::string& wrapped : readPost(form, message.from, message.text).lines) {
                if (wrapped.empty() || wrapped.size() > 42) Fuzz::fault("a post's wall line empty or longer than 42");
                for (char c : wrapped)
                    if (static_cast<uint8_t>(c) < 32) Fuzz::fault("a control byte on the wall");
            }
    }
    return 0;
}
