// fuzz/remote_fuzz.cpp -- a remote caller's visit on COM1, from the prompt
// on, with the caller's bytes and behaviour chosen by the input.
//
// Built twice: fuzz_remote attaches COM1 as a raw stream (fd:N), and
// fuzz_remote_telnet as a telnet connection (fd:N,telnet), so that the
// telnet layer takes the bytes first.
//
// The caller is played in the door's own thread: he acts at the door's
// waits (HostTest::callerAtWaits), so a run has no clock but the door's own
// and the same input always gives the same run. Each input starts after the
// title picture: the door's call of drawTitleScreen is linked to nothing
// here (--wrap, fuzz/CMakeLists.txt); the picture's 2.3 KB through the UART
// were most of every input before.
//
// Input: bytes on the line before the door starts (the prompt's drain must
// swallow them), then up to twelve actions:
//  - a turn at a fresh prompt: the answer, and after a Y the line typed
//    into the editor (up to 2500 bytes, backspaces and all) and Enter;
//  - noise at a fresh prompt: any bytes at all (telnet commands included);
//  - a hang-up in the middle of a turn: an answer and part of a line, then
//    the caller's end is shut;
//  - a stall: the caller reads nothing for a number of the door's waits
//    (the door's output backs up, its transmitter waits);
//  - a signal (SIGTERM, SIGHUP or SIGINT from elsewhere) at the next wait.
// After the last action the caller hangs up.
//
// Checks: the door ends by itself (0, 1 for Lost Carrier, 128 + n after a
// signal); what was posted is, post for post, the first 42 characters of
// each line typed before Enter (as the editor takes them: 32 to 255, a
// backspace takes one back), as long as no noise made the door's state
// unknown; the wall, the log and the statistics are whole and agree; no
// character lands outside 80x24 on either screen.
#include <fuzzer/FuzzedDataProvider.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "console/uart.h"
#include "control/datanames.h"
#include "control/driver.h"
#include "harness.h"
#include "tests/e2e/support/data_files.h"
#include "tests/hooks/host_test.h"
#include "tests/hooks/pc_test.h"

#ifndef VEXOGRAPH_FUZZ_TELNET
#define VEXOGRAPH_FUZZ_TELNET 0
#endif

// The picture is skipped: each input starts where the door has drawn it.
// (The mangled name of drawTitleScreen(), which the door's start calls.)
extern "C" void __wrap__Z15drawTitleScreenv() {}

namespace {

constexpr bool kTelnet = VEXOGRAPH_FUZZ_TELNET != 0;
constexpr size_t kMostActions = 12;
constexpr size_t kLongestLine = 2500;
constexpr size_t kMostEarly = 128;      // fits the receive ring, and comes in while the first screen is drawn
constexpr int kWaitsWithoutPrompt = 4;  // idle waits after which an unknown state counts as the door waiting
constexpr long kMostWaits = 200000;     // a door that never ends is a fault, not a hang of the fuzzer

// Every cycle of the door ends its panel with the cursor put on row 24 and
// then draws the banner frames on row 22.
const std::string kCycleEnd = "\x1b[24;30H";
const std::string kBannerFrame = "\x1b[22;19H";

enum class Kind : uint8_t { Turn, Noise, HangUpMidTurn, Stall, Signal };

struct Action {
    Kind kind;
    std::string bytes;    // what is sent (Turn, Noise, HangUpMidTurn)
    std::string posted;   // Turn: what the door must post ("" when nothing)
    int count = 0;        // Stall: waits; Signal: the signal
};

// The line as the editor takes it: bytes 32 to 255 while it has room, a
// backspace (8, or 127 as today's terminals send it) takes one back,
// everything else is ignored. (Typed lines hold no ESC: how much of an
// escape sequence the editor skips depends on when its bytes come, which
// noise turns try.)
std::string edited(const std::string& typed) {
    std::string line;
    for (char c : typed) {
        const uint8_t byte = static_cast<uint8_t>(c);
        if (byte == 8 || byte == 127) {
            if (!line.empty()) line.pop_back();
        } else if (byte >= 32 && byte != 127 && line.size() < 42) {
            line.push_back(c);
        }
    }
    return line;
}

// A line typed on the wire: a data byte 255 is IAC IAC on a telnet stream,
// whose Enter is CR NUL.
std::string onTheWire(const std::string& typed) {
    std::string wire;
    for (char c : typed) {
        wire.push_back(c);
        if (kTelnet && static_cast<uint8_t>(c) == 0xFF) wire.push_back(c);
    }
    return wire;
}
std::string enter() { return kTelnet ? std::string("\r\0", 2) : std::string("\r"); }

// A line a caller types: anything but Enter and ESC.
std::string typedLine(FuzzedDataProvider& input) {
    std::string typed = input.ConsumeRandomLengthString(kLongestLine);
    typed.erase(std::remove_if(typed.begin(), typed.end(), [](char c) { return c == '\r' || c == '\x1b'; }),
                typed.end());
    return typed;
}

std::vector<Action> actionsOf(FuzzedDataProvider& input) {
    std::vector<Action> actions;
    while (input.remaining_bytes() > 0 && actions.size() < kMostActions) {
        Action action{};
        switch (input.ConsumeIntegralInRange<int>(0, 7)) {
            case 0:
            case 1:
            case 2: {   // a turn, mostly one that answers Y
                action.kind = Kind::Turn;
                const char answer = input.ConsumeBool() ? 'Y' : input.PickValueInArray({'y', 'N', 'n', '\r', ' '});
                const std::string typed = typedLine(input);
                if (answer == 'Y' || answer == 'y') {
                    action.bytes = std::string(1, answer) + onTheWire(typed) + enter();
                    action.posted = edited(typed);
                } else {
                    action.bytes = std::string(1, answer);
                }
                break;
            }
            case 3:
                action.kind = Kind::Noise;
                action.bytes = input.ConsumeRandomLengthString(kLongestLine);
                break;
            case 4: {
                action.kind = Kind::HangUpMidTurn;
                action.bytes = "Y" + onTheWire(typedLine(input));
                break;
            }
            case 5:
            case 6:
                action.kind = Kind::Stall;
                action.count = input.ConsumeIntegralInRange<int>(1, 60);
                break;
            default:
                action.kind = Kind::Signal;
                action.count = input.PickValueInArray({SIGTERM, SIGHUP, SIGINT});
                break;
        }
        actions.push_back(action);
    }
    return actions;
}

struct Caller {
    int line = -1;                      // the caller's end of the stream
    std::vector<Action> actions;        // what he does, in order
    size_t next = 0;                    // the action he takes next
    std::string received;               // everything the door sent him
    size_t actedAt = 0;                 // received.size() when he last sent
    int stall = 0;                      // waits left that he reads nothing in
    int quietWaits = 0;                 // idle waits since he last sent, without a fresh prompt
    bool gone = false;                  // he hung up
    bool exact = true;                  // the door's state is known: posts can be foretold
    std::vector<std::string> posts;     // what the door must have posted, in order
    int signal = 0;                     // the signal sent, 0 for none
    long waits = 0;                     // the door's waits so far
};
Caller caller;

void readWhatCame() {
    char buffer[65536];
    ssize_t n;
    while ((n = recv(caller.line, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        caller.received.append(buffer, static_cast<size_t>(n));
}

// The door has taken in everything the caller sent: nothing waits in the
// socket, the line, the UART or the driver's ring. At an idle wait it then
// waits for his keys (other idle waits wait for his reading, or for time).
bool allTaken() {
    int queued = 0;
    if (ioctl(caller.line, SIOCOUTQ, &queued) != 0) queued = 0;
    return queued == 0 && !PcTest::inputPending(1) && uartDriver.ringHead == uartDriver.ringTail;
}

// The door stands at a prompt drawn since the caller last sent: a cycle's
// end and a banner frame after it, or two frames (his last bytes did not
// answer it, and it has looked at them since).
bool freshPrompt() {
    const size_t cycle = caller.received.find(kCycleEnd, caller.actedAt);
    if (cycle != std::string::npos && caller.received.find(kBannerFrame, cycle) != std::string::npos) return true;
    const size_t first = caller.received.find(kBannerFrame, caller.actedAt);
    return first != std::string::npos && caller.received.find(kBannerFrame, first + 1) != std::string::npos;
}

void send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(caller.line, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) Fuzz::fault("the caller's bytes do not fit the stream");
        sent += static_cast<size_t>(n);
    }
    caller.actedAt = caller.received.size();
    caller.quietWaits = 0;
}

void hangUp() {
    if (caller.gone) return;
    shutdown(caller.line, SHUT_WR);
    caller.gone = true;
}

void act(void*, bool pause) {
    if (++caller.waits > kMostWaits) Fuzz::fault("the door waits on and on (%ld waits)", caller.waits);
    if (caller.stall > 0) {
        --caller.stall;
        return;
    }
    // An idle wait with the door's output still unread is the door waiting
    // for him to read (its transmitter held, a pause's drain), not for keys.
    int unread = 0;
    if (ioctl(caller.line, FIONREAD, &unread) != 0) unread = 0;
    readWhatCame();
    if (caller.gone) return;
    // The door waits for his keys: at a fresh prompt, or idle with all he
    // sent taken in and nothing of its own on the way (a few such waits in a
    // row, when its state is unknown).
    const bool idleForKeys = !pause && unread == 0 && allTaken() &&
                             ++caller.quietWaits > (caller.exact ? 0 : kWaitsWithoutPrompt);
    const bool waiting = freshPrompt() || idleForKeys;
    if (caller.next == caller.actions.size()) {
        if (waiting || !caller.exact) hangUp();   // done
        return;
    }
    const Action& action = caller.actions[caller.next];
    if (action.kind == Kind::Stall || action.kind == Kind::Signal) {
        ++caller.next;
        if (action.kind == Kind::Stall) caller.stall = action.count;
        else if (caller.signal == 0) caller.signal = action.count, HostTest::signalArrives(action.count);
        return;
    }
    if (!waiting) return;
    ++caller.next;
    send(action.bytes);
    switch (action.kind) {
        case Kind::Turn:
            if (!action.posted.empty()) caller.posts.push_back(action.posted);
            break;
        case Kind::Noise:
            caller.exact = false;
            break;
        case Kind::HangUpMidTurn:
            hangUp();
            break;
        default:
            break;
    }
}

void wholeRun() { doorRun(); }

// What the caller's terminal shows of a telnet stream: IAC IAC is a data
// byte 255, IAC WILL/WONT/DO/DONT and an option are the door's negotiation.
// The door sends no other command, so any other IAC is a fault; and the
// whole negotiation is bounded: a door that answers its answers would loop.
std::string telnetData(const std::string& stream, size_t mostNegotiations) {
    std::string data;
    size_t negotiations = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(stream[i]);
        const uint8_t next = i + 1 < stream.size() ? static_cast<uint8_t>(stream[i + 1]) : 0;
        if (byte != 0xFF) {
            data.push_back(stream[i]);
        } else if (next == 0xFF) {
            data.push_back(stream[i++]);
        } else if (next >= 0xFB && next <= 0xFE && i + 2 < stream.size()) {
            ++negotiations;
            i += 2;
        } else {
            Fuzz::fault("the door sent IAC not doubled at byte %zu of the stream", i);
        }
    }
    if (negotiations > mostNegotiations)
        Fuzz::fault("the door negotiated %zu times, for at most %zu requests", negotiations, mostNegotiations);
    return data;
}

std::string dropFile() {
    std::string content = "COM1:\r\n";
    for (int line = 2; line <= 9; ++line) content += "0\r\n";
    return content + "Remote Caller\r\n0\r\n";
}

// The data files as a post leaves them: the wall's 17 lines end with the
// newest posts in order, the log holds every post once and whole, and the
// statistics count as many lines as the log holds.
void checkFiles(const std::vector<std::string>& expected) {
    // A redo record left behind is a post the door began and did not finish.
    for (const char* scratch : {DataName::kWallScratch, DataName::kStatsScratch, DataName::kRecord})
        if (Fuzz::exists(scratch)) Fuzz::fault("%s left behind", scratch);
    const std::vector<std::string> wall = Fuzz::textLines(Fuzz::readFile("VEXOGRAM.DAT"));
    if (Fuzz::exists("VEXOGRAM.DAT") && wall.size() != 17)
        Fuzz::fault("the wall has %zu lines after a remote run", wall.size());
    for (const std::string& line : wall)
        if (line.size() > 42) Fuzz::fault("a posted wall line of %zu characters", line.size());
    const std::string log = Fuzz::readFile("VEXOGRAM.LOG");
    bool whole = true;
    const std::vector<std::string> logged = DataFiles::crlfLines(log, &whole);
    if (!whole) Fuzz::fault("the log ends in a cut line");
    int counted = 0;
    for (const std::string& line : DataFiles::crlfLines(Fuzz::readFile("VEXOGRAM.STS")))
        if (line.size() >= 2) counted += DataFiles::decodedCount(line);
    if (counted != static_cast<int>(logged.size()))
        Fuzz::fault("the statistics count %d lines, the log holds %zu", counted, logged.size());
    std::vector<std::string> posted;
    for (const std::string& line : logged) {
        const std::string prefix = "Remote Caller: ";
        if (line.compare(0, prefix.size(), prefix) != 0) Fuzz::fault("a log line of another caller");
        posted.push_back(line.substr(prefix.size()));
    }
    for (size_t i = 0; i < posted.size() && i < 17; ++i)
        if (wall[16 - i] != posted[posted.size() - 1 - i]) Fuzz::fault("the wall does not end with the posts of the log");
    if (!caller.exact) return;
    if (posted != expected) {
        size_t at = 0;
        while (at < posted.size() && at < expected.size() && posted[at] == expected[at]) ++at;
        const std::string made = at < posted.size() ? "\"" + posted[at] + "\"" : "nothing";
        const std::string typed = at < expected.size() ? "\"" + expected[at] + "\"" : "nothing";
        Fuzz::fault("%zu posts made for %zu lines typed; post %zu is %s for %s typed", posted.size(), expected.size(),
                    at + 1, made.c_str(), typed.c_str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::string early = input.ConsumeRandomLengthString(kMostEarly);
    // On a telnet stream the early bytes may end inside a command: IAC SE
    // twice closes whatever they left open (an option's byte, a
    // subnegotiation), so that the first turn's answer is data. A
    // subnegotiation that starts compression (MCCP, options 85 and 86) would
    // make every later byte zlib's: noise turns try that, the early bytes
    // ask for the terminal type instead.
    if (kTelnet && !early.empty()) {
        for (size_t at = early.find("\xff\xfa"); at != std::string::npos; at = early.find("\xff\xfa", at + 1))
            if (at + 2 < early.size() && (early[at + 2] == 85 || early[at + 2] == 86)) early[at + 2] = 24;
        early += "\xff\xf0\xff\xf0";
    }
    caller = Caller();
    caller.actions = actionsOf(input);

    Fuzz::resetDoor("");
    HostTest::forgetSignals();
    Fuzz::clearDataDir();
    Fuzz::writeFile("DOOR.SYS", dropFile());
    HostTest::setCommandLine(Fuzz::dataDir() + "vexograph", "1");
    const int descriptors = Fuzz::openDescriptors();

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) Fuzz::fault("no socket pair");
    caller.line = ends[0];
    const std::string setting = "fd:" + std::to_string(ends[1]) + (kTelnet ? ",telnet" : "");
    setenv("VEXOGRAPH_COM1", setting.c_str(), 1);
    PcTest::resetMachine();
    // Each input ends with its caller gone: his last bytes are taken at once.
    PcTest::carrierAfterInput(0);
    if (!early.empty()) send(early);
    caller.actedAt = 0;

    HostTest::callerAtWaits(act, nullptr);
    const int code = Fuzz::runDoorInDataDir(wholeRun);
    HostTest::callerAtWaits(nullptr, nullptr);
    HostTest::forgetSignals();
    PcTest::resetMachine();   // the line is given back and let go of
    readWhatCame();
    close(ends[1]);
    close(ends[0]);
    if (Fuzz::openDescriptors() != descriptors)
        Fuzz::fault("a remote run leaves a descriptor open: %s", Fuzz::describeDescriptors().c_str());

    // Normal end or a carrier-loss end (silent, 0; or "Lost Carrier", 1);
    // after a signal from elsewhere, 128 + its number.
    if (caller.signal != 0) {
        if (code != 128 + caller.signal) Fuzz::fault("the door ended with exit code %d after signal %d", code, caller.signal);
    } else if (code != 0 && code != 1) {
        Fuzz::fault("the door ended with exit code %d", code);
    }
    // The door's five offers, and at most one answer to each request the caller made.
    size_t requests = static_cast<size_t>(std::count(early.begin(), early.end(), '\xff'));
    for (const Action& action : caller.actions)
        requests += static_cast<size_t>(std::count(action.bytes.begin(), action.bytes.end(), '\xff'));
    Fuzz::checkBytes(kTelnet ? telnetData(caller.received, 5 + requests) : caller.received, "the caller's screen");
    Fuzz::checkScreen();
    // A signal may end the door before its last turn is posted (it comes at
    // the door's next wait, which may be inside the turn): what was posted
    // is then the beginning of what was typed.
    std::vector<std::string> expected = caller.posts;
    const size_t logged = DataFiles::crlfLines(Fuzz::readFile("VEXOGRAM.LOG")).size();
    if (caller.signal != 0 && logged < expected.size()) expected.resize(logged);
    checkFiles(expected);
    // What the caller kept goes now, not at the next input: a run that frees
    // what it allocated is not run a second time by libFuzzer's leak search.
    Caller gone;
    std::swap(caller, gone);
    return 0;
}
