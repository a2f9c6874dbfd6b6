// InterBBS one-liners: which messages of a shared echo are posts, their
// texts made into clean wall lines, and this wall's posts written so that a
// reader of the format that shares no code with the tool reads them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sysop/net/ftn.h"
#include "sysop/net/interbbs.h"
#include "sysop/net/jambase.h"
#include "sysop/net/msgarea.h"
#include "tests/support/temp_dir.h"

using namespace Sysop;
using namespace Sysop::Net;

namespace {

using Lines = std::vector<std::string>;

// A message text as another package's tosser leaves it in the area.
MessageText textOf(const std::string& raw) { return splitMessageText(raw); }

TEST(InterBbsForm, OnlyOneLinersAndOurOwnPostsArePosts) {
    const std::string oneLiner = "\x01MSGID: 21:3/110 5f3a9b21\rAuthor: |15Alice Far\rSource: |09Far |15Away B\r"
                                 "Oneliner: hello\r--- Mystic BBS\r * Origin: Far Away (21:3/110)\r";
    const std::string ours = "\x01MSGID: 21:1/102 00000007\r\x01VEXOGRAPH: 1798041597\rAuthor: Red Fox\r"
                             "Source: The Far BBS\rOneliner: hi\r--- VEXoGRAPH\r * Origin: The Far BBS (21:1/102)\r";
    struct Case { const char* what; const char* to; const char* subject; std::string text; PostForm form; };
    const Case cases[] = {
        {"another package's one-liner", "IBBS1LINE", "InterBBS Oneliner", oneLiner, PostForm::InterBbs},
        {"names in another case, a padded field", "ibbs1line  ", "INTERBBS ONELINER ", oneLiner, PostForm::InterBbs},
        {"our own post", "IBBS1LINE", "InterBBS Oneliner", ours, PostForm::Ours},
        {"the previous version's post", "All", "VEXoGRAPH one-liner", "\x01VEXOGRAPH: 1\rhi\r", PostForm::Previous},
        {"no Source line", "IBBS1LINE", "InterBBS Oneliner", "Author: Alice\rOneliner: hello\r", PostForm::Other},
        {"no Author line", "IBBS1LINE", "InterBBS Oneliner", "Source: Far\rOneliner: hello\r", PostForm::Other},
        {"an Author of colour codes alone", "IBBS1LINE", "InterBBS Oneliner", "Author: |15 \rSource: Far\rOneliner: x\r",
         PostForm::Other},
        {"last-callers data", "ibbslastcall", "ibbslastcall-data",
         ">>> BEGIN\rAlice\rFar Away\r>>> END\r", PostForm::Other},
        {"a one-liner's lines to someone", "Bob", "InterBBS Oneliner", oneLiner, PostForm::Other},
        {"a chat message", "All", "lunch?", "Anyone up for lunch?\r", PostForm::Other},
        {"an old post's subject to someone", "Bob", "VEXoGRAPH one-liner", "hi\r", PostForm::Other},
    };
    for (const Case& c : cases) EXPECT_EQ(classifyPost(c.to, c.subject, textOf(c.text)), c.form) << c.what;
}

TEST(InterBbsRead, TheirOneLinersBecomeCleanWallLinesInOrder) {
    const std::string seventy = "Seventy characters make this line far longer than any wall line holds!";
    ASSERT_EQ(seventy.size(), 70u);
    struct Case {
        const char* what;
        PostForm form;
        std::string text;
        const char* writer;
        const char* source;
        Lines lines;
    };
    const Case cases[] = {
        {"pipe codes out of names and texts", PostForm::InterBbs,
         "Author: |15Alice Far\rSource: |09Far |15Away B\rOneliner: |14Hello |07from |12far\r", "Alice Far", "Far Away B",
         {"Hello from far"}},
        {"two lines in order, other lines not part of it", PostForm::InterBbs,
         "Author: Alice\rSource: Far\rOneliner: first\rsome other line\rOneliner: second\r", "Alice", "Far",
         {"first", "second"}},
        {"decoded by its CHRS, escapes out", PostForm::InterBbs,
         "\x01" "CHRS: UTF-8 4\rAuthor: J\xC3\xBCrgen\rSource: K\xC3\xB6ln\rOneliner: \x1b[1;31mGr\xC3\xBC\xC3\x9F" "e\r",
         "J\x81rgen", "K\x94ln", {"Gr\x81\xE1" "e"}},
        {"a long line whole in lines of at most 42", PostForm::InterBbs,
         "Author: A\rSource: S\rOneliner: " + seventy + "\r", "A", "S",
         {"Seventy characters make this line far", "longer than any wall line holds!"}},
        {"blank texts make no line", PostForm::InterBbs, "Author: A\rSource: S\rOneliner:   \rOneliner: |07\r", "A", "S",
         {}},
        {"our post keeps its bars and its caller's blanks", PostForm::Ours,
         "\x01VEXOGRAPH: 5\rAuthor: Red Fox\rSource: Far\rOneliner:   a |09 b\r", "Red Fox", "Far", {"  a |09 b"}},
        {"a previous-form post read as before", PostForm::Previous,
         "\x01VEXOGRAPH: 5\r" + seventy + "\r", "Sender", "", {seventy.substr(0, 42)}},
    };
    for (const Case& c : cases) {
        const WallPost post = readPost(c.form, "Sender", textOf(c.text));
        EXPECT_EQ(post.writer, c.writer) << c.what;
        EXPECT_EQ(post.source, c.source) << c.what;
        EXPECT_EQ(post.lines, c.lines) << c.what;
    }
    const WallPost escaped = readPost(PostForm::InterBbs, "x", textOf(
        "Author: A\x1b[5m\rSource: S\rOneliner: \x1b[2Jone\rOneliner: \x1b[0mtwo\r"));
    EXPECT_EQ(escaped.notes, Lines{"escape sequences taken out"});
}

TEST(InterBbsRead, PipeCodesOutOtherBarsKept) {
    struct Case { const char* text; const char* kept; };
    const Case cases[] = {
        {"|09Far |15Away", "Far Away"},
        {"|00a|23b", "ab"},
        {"|24 and |99 are no colours", "|24 and |99 are no colours"},
        {"a | b || c", "a | b || c"},
        {"|9 one digit, |0", "|9 one digit, |0"},
        {"||0909", ""},                  // the inner code out brings an outer one together
        {"|1|0707", "7"},                 // |07 out, then the |10 it leaves
    };
    for (const Case& c : cases) EXPECT_EQ(withoutPipeCodes(c.text), c.kept) << c.text;
}

TEST(InterBbsRead, WrappedAtWordsEveryWordOnTheWall) {
    const std::string x100(100, 'x');
    const std::string a42(42, 'a');
    struct Case { std::string text; Lines lines; };
    const Case cases[] = {
        {"  fits as it stands  ", {"  fits as it stands  "}},
        {a42, {a42}},
        {a42 + " next", {a42, "next"}},                                    // a word that ends at the edge fits
        {std::string(41, 'a') + " bc", {std::string(41, 'a'), "bc"}},
        {"word " + x100, {"word", x100.substr(0, 42), x100.substr(0, 42), x100.substr(0, 16)}},
        {"   " + x100, {"   " + x100.substr(0, 39), x100.substr(0, 42), x100.substr(0, 19)}},
        {std::string(30, 'b') + "      " + std::string(20, 'c') + "      ",
         {std::string(30, 'b'), std::string(20, 'c')}},
        {std::string(50, ' '), {}},
        {std::string(50, ' ') + "word", {"word"}},                        // blanks wider than a line are no line
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrapWallText(c.text), c.lines) << c.text;
}

// ---------------------------------------------------------- what goes out

std::string readerScript() { return std::string(VEXOGRAPH_SOURCE_DIR) + "/tests/e2e/network/ibbs_reader.py"; }

// What the independent reader prints for the files, one object a message.
std::vector<nlohmann::json> readWithTheReader(const std::string& kind, const std::string& path) {
    const std::string command = "python3 '" + readerScript() + "' " + kind + " '" + path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    for (size_t got; pipe != nullptr && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    const int status = pipe != nullptr ? pclose(pipe) : -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::vector<nlohmann::json> messages;
    for (size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        messages.push_back(nlohmann::json::parse(output.substr(start, end - start)));
    return messages;
}

class InterBbsWrite : public TempDirTest {
protected:
    InterBbsWrite() : TempDirTest("interbbs") {}
};

TEST_F(InterBbsWrite, OurPostIsAOneLinerThatAnotherReaderReads) {
    OutgoingMessage post;
    post.from = "Red Fox";
    post.to = kInterBbsTo;
    post.subject = kInterBbsSubject;
    post.stamp = 1798041597;
    post.msgid = makeMsgid(Address{21, 1, 101, 0}, 7);
    post.address = Address{21, 1, 101, 0};
    post.body = interBbsBody("Red Fox", "The Cyan Ghost BBS", "  spaced | bar");
    post.origin = "The Cyan Ghost BBS";

    writeFile("2.msg", encodeStoredMessage(storedMessageFor(post)));
    uint32_t number = 0;
    ASSERT_TRUE(addJamMessage(at("VEX"), jamMessageFor(post), 1000, number).ok);

    for (const auto& [kind, path] : {std::pair{"msg", at("2.msg")}, std::pair{"jam", at("VEX")}}) {
        const std::vector<nlohmann::json> read = readWithTheReader(kind, path);
        ASSERT_EQ(read.size(), 1u) << kind;
        const nlohmann::json& message = read[0];
        EXPECT_EQ(message["from"], "Red Fox") << kind;
        EXPECT_EQ(message["to"], "IBBS1LINE") << kind;
        EXPECT_EQ(message["subject"], "InterBBS Oneliner") << kind;
        EXPECT_EQ(message["author"], "Red Fox") << kind;
        EXPECT_EQ(message["source"], "The Cyan Ghost BBS") << kind;
        EXPECT_EQ(message["oneliners"], nlohmann::json::array({"  spaced | bar"})) << kind;
        // What this wall's own order and de-duplication need goes along.
        const auto& kludges = message["kludges"];
        EXPECT_NE(std::find(kludges.begin(), kludges.end(), "MSGID: 21:1/101 00000007"), kludges.end()) << kind;
        EXPECT_NE(std::find(kludges.begin(), kludges.end(), "CHRS: CP437 2"), kludges.end()) << kind;
        EXPECT_NE(std::find(kludges.begin(), kludges.end(), "VEXOGRAPH: 1798041597"), kludges.end()) << kind;
    }

    // And this wall reads it back as its own post, the caller's line whole.
    const MessageText text = splitMessageText(storedMessageFor(post).text);
    ASSERT_EQ(classifyPost(post.to, post.subject, text), PostForm::Ours);
    EXPECT_EQ(readPost(PostForm::Ours, post.from, text).lines, Lines{"  spaced | bar"});
}

}  // namespace
