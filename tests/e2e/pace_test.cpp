// tests/e2e/pace_test.cpp -- the door at the pace of its caller's line: a
// paste of any length is taken as fast as the door can hold it, and a
// caller behind a slow link is never more than about a banner frame behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "door_run.h"
#include "local_door.h"

namespace {

using namespace std::chrono_literals;

const std::string kDots(42, '\xfa');
const std::string kBanner = "[WANNA ADD TO THE WaLL]";

class Pace : public testing::Test {
protected:
    void SetUp() override { home.dropFile(1, "COM1:", "Remote Caller"); }
    DoorHome home;
};

// Regression: a pasted line of 1000 characters filled the door's receive
// ring and its Enter was lost; the door then waited in the editor forever.
// So did one full of backspaces, each of whose echoes lets fifteen more
// characters in. And a long one, now and then, on a loaded machine: the
// door took its looks at the keyboard between the bytes it took from its
// ring for waiting, and slept with the Enter still in the ring. A paste ends with its Enter and posts its first 42
// characters as the editor takes them, whatever its length and however the
// stream delivers it.
TEST_F(Pace, PasteOfAnyLengthPostsItsFirst42Characters) {
    struct Paste {
        std::string typed;
        std::string posted;
    };
    std::string printable;
    for (size_t i = 0; i < 4000; ++i) printable.push_back(static_cast<char>('!' + (i * 7) % 94));
    std::string backspaces;
    for (int i = 0; i < 300; ++i) backspaces += "ab\b";
    const Paste kPastes[] = {
        {printable.substr(0, 1000), printable.substr(0, 42)},
        {printable, printable.substr(0, 42)},
        {backspaces, std::string(41, 'a')},   // at 41, each b finds the field full and the backspace takes an a
    };
    for (const Paste& paste : kPastes) {
        SCOPED_TRACE(paste.typed.size());
        RemoteOptions options;
        options.line = LineKind::Descriptor;
        RemoteDoor door(home, {"1"}, options);
        ASSERT_TRUE(door.waitForText(62, 3, ".:TOP LiNERS:.")) << door.errors();
        door.type("Y");
        ASSERT_TRUE(door.waitForText(10, 22, kDots)) << door.screen().dump();
        const size_t beforePaste = door.output().size();
        door.type(paste.typed + "\r");
        // What a failure needs to tell a lost key from a slow door: what
        // came back for the paste, whether the door is still at work, and
        // what the files hold.
        auto whatHappened = [&] {
            std::string wall = home.read("VEXOGRAM.DAT");
            while (!wall.empty() && (wall.back() == '\n' || wall.back() == '\r')) wall.pop_back();
            return std::to_string(door.output().size() - beforePaste) + " bytes came back for the paste; the door: " +
                   door.processState() + "; the log: '" + home.read("VEXOGRAM.LOG") + "'; the wall's last line: '" +
                   wall.substr(wall.rfind('\n') + 1) + "'\n" + door.screen().dump();
        };
        ASSERT_TRUE(door.waitFor([&](const Screen&) { return home.read("VEXOGRAM.LOG").find("\r\n") != std::string::npos; },
                                 10s))
            << "the Enter was lost: " << whatHappened();
        ASSERT_TRUE(door.waitForText(19, 22, kBanner)) << "back at the prompt: " << whatHappened();
        door.type("N");
        EXPECT_EQ(door.waitExit(), 0) << door.errors();
        // The files once the door has ended: the log's entry and the wall's
        // rename are two steps of one post, not one moment.
        EXPECT_EQ(home.read("VEXOGRAM.LOG"), "Remote Caller: " + paste.posted + "\r\n");
        EXPECT_TRUE(home.read("VEXOGRAM.DAT").ends_with(paste.posted + "\r\n"));
        home.write("VEXOGRAM.LOG", "");
    }
}

// Regression: a caller at 9600 bit/s sat at the prompt, pressed Y, and the
// entry field reached him 40 s later: the banner frames had piled up in the
// socket's buffers. Now the banner waits for the caller's link, so the field
// comes after at most the frame on its way. (The figure itself, 9600 and 2400
// bit/s after 20 s, is in the benchmark; here a generous bound catches the
// pile-up, which after these seconds would take several more.)
TEST_F(Pace, SlowCallerGetsTheFieldSoonAfterSittingAtThePrompt) {
    // A UTF-8 caller's screens are longer on the wire (a block is three
    // bytes): his link is waited for all the same.
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8 caller" : "code page 437 caller");
        RemoteOptions options;
        options.line = LineKind::Descriptor;
        options.callerBytesPerSecond = 960;   // 9600 bit/s
        options.utf8Terminal = utf8;
        if (utf8) options.environment = {"VEXOGRAPH_CHARSET=utf-8"};
        RemoteDoor door(home, {"1"}, options);
        ASSERT_TRUE(door.waitForText(62, 3, ".:TOP LiNERS:.", 30s)) << door.errors();
        const auto seated = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - seated < 6s) door.waitFor([](const Screen&) { return false; }, 100ms);
        const size_t behind = door.output().size();
        door.type("Y");
        const auto pressed = std::chrono::steady_clock::now();
        ASSERT_TRUE(door.waitForText(10, 22, kDots, 20s)) << door.screen().dump();
        const auto waited = std::chrono::steady_clock::now() - pressed;
        EXPECT_LT(waited, 2s) << "the field came after "
                              << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms, "
                              << door.output().size() - behind << " bytes after the key";
        door.hangUp();
        const int code = door.waitExit(5s);
        EXPECT_TRUE(code == 0 || code == 1) << "exit " << code << door.errors();
    }
}

}  // namespace
