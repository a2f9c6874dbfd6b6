// fuzz/remote_fuzz.cpp -- a whole door run for a remote caller on COM1,
// with whatever bytes the caller's side of the line sends.
//
// Built twice: fuzz_remote attaches COM1 as a raw stream (fd:N), and
// fuzz_remote_telnet as a telnet connection (fd:N,telnet), so that the
// telnet reader takes the bytes first.
//
// Input: the bytes that are on the line before the door starts (the
// prompt's drain must swallow them), then up to eight turns. A turn is sent
// when the door has drained the line and animates its prompt: the first
// byte answers the prompt, the rest is typed into the editor after a Y, and
// an Enter always follows, so that every turn ends the editor. After the
// last turn the caller hangs up. The door must end by itself (normally,
// or through the carrier's loss), never put a character outside 80x24 on
// either screen, and leave whole data files and no scratch file.
#include <fuzzer/FuzzedDataProvider.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "control/driver.h"
#include "harness.h"
#include "tests/hooks/host_test.h"
#include "tests/hooks/pc_test.h"

#ifndef VEXOGRAPH_FUZZ_TELNET
#define VEXOGRAPH_FUZZ_TELNET 0
#endif

namespace {

constexpr bool kTelnet = VEXOGRAPH_FUZZ_TELNET != 0;
constexpr int kMostTurns = 8;

// Every cycle of the door ends its panel with the cursor put on row 24 and
// then, once the line is drained, draws the first banner frame on row 22.
const std::string kCycleEnd = "\x1b[24;30H";
const std::string kBannerFrame = "\x1b[22;19H";

// Ends a turn's typing. On a telnet stream an IAC SE first closes any
// command or subnegotiation the turn left open, so the Enter is data.
std::string enterFor() { return kTelnet ? std::string("\xff\xf0\r") : std::string("\r"); }

// The caller's side: takes in everything the door sends (so that the door
// never blocks on a full stream) and sends each turn when the door stands at
// a fresh prompt -- or has said nothing for a while, as it does waiting in
// the editor for bytes that early ones left it wanting (the UART takes them
// in at line speed, so the drain only swallows those already in). Any
// moment is one a caller might pick; the checks hold for all of them.
void caller(int line, std::vector<std::string> turns, std::string* received) {
    constexpr auto kQuiet = std::chrono::milliseconds(30);
    size_t turn = 0;
    size_t searchFrom = 0;   // the next prompt is looked for from here on
    bool open = true;
    auto quietSince = std::chrono::steady_clock::now();
    for (;;) {
        pollfd look = {line, POLLIN, 0};
        poll(&look, 1, 5);
        char buffer[16384];
        const ssize_t n = (look.revents & (POLLIN | POLLHUP)) ? read(line, buffer, sizeof buffer) : -1;
        if (n == 0) break;   // the door's end is closed: the run is over
        if (n > 0) {
            received->append(buffer, static_cast<size_t>(n));
            quietSince = std::chrono::steady_clock::now();
        }
        if (!open) continue;
        const size_t cycle = received->find(kCycleEnd, searchFrom);
        size_t prompt = cycle == std::string::npos ? cycle : received->find(kBannerFrame, cycle);
        // A turn that did not answer the prompt (telnet commands only, keys
        // the door drains) leaves the banner going: two frames after it, the
        // door has looked at it and still stands there.
        if (prompt == std::string::npos) {
            const size_t first = received->find(kBannerFrame, searchFrom);
            if (first != std::string::npos) prompt = received->find(kBannerFrame, first + kBannerFrame.size());
        }
        const bool quiet = std::chrono::steady_clock::now() - quietSince > kQuiet;
        if (prompt == std::string::npos && !quiet) continue;
        searchFrom = prompt != std::string::npos ? prompt + kBannerFrame.size() : received->size();
        quietSince = std::chrono::steady_clock::now();
        if (turn < turns.size()) {
            const std::string& bytes = turns[turn++];
            if (send(line, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
                open = false;
        } else {
            shutdown(line, SHUT_WR);   // the caller hangs up
            open = false;
        }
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string early = input.ConsumeRandomLengthString(512);
    std::vector<std::string> turns;
    while (input.remaining_bytes() > 0 && turns.size() < kMostTurns)
        turns.push_back(input.ConsumeRandomLengthString(256) + enterFor());

    Fuzz::resetDoor("");
    Fuzz::clearDataDir();
    Fuzz::writeFile("DOOR.SYS", dropFile());
    HostTest::setCommandLine(Fuzz::dataDir() + "vexograph", "1");
    const int descriptors = Fuzz::openDescriptors();

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) Fuzz::fault("no socket pair");
    std::string setting = "fd:" + std::to_string(ends[1]) + (kTelnet ? ",telnet" : "");
    setenv("VEXOGRAPH_COM1", setting.c_str(), 1);
    PcTest::resetMachine();
    // Each input ends with its caller gone; a few milliseconds still let the
    // door take what he sent just before, without half a second per input.
    PcTest::carrierAfterInput(10);
    if (!early.empty() && write(ends[0], early.data(), early.size()) != static_cast<ssize_t>(early.size()))
        Fuzz::fault("the early bytes do not fit the stream");

    std::string received;
    std::thread far(caller, ends[0], turns, &received);
    const int code = Fuzz::runDoorInDataDir(wholeRun);
    PcTest::resetMachine();   // the line is given back and let go of
    close(ends[1]);
    far.join();
    close(ends[0]);
    if (Fuzz::openDescriptors() != descriptors)
        Fuzz::fault("a remote run leaves a descriptor open: %s", Fuzz::describeDescriptors().c_str());

    // Normal end or a carrier-loss end (silent, 0; or "Lost Carrier", 1).
    if (code != 0 && code != 1) Fuzz::fault("the door ended with exit code %d", code);
    // The door's five offers, and at most one answer to each request the caller made.
    size_t requests = static_cast<size_t>(std::count(early.begin(), early.end(), '\xff'));
    for (const std::string& turn : turns) requests += static_cast<size_t>(std::count(turn.begin(), turn.end(), '\xff'));
    Fuzz::checkBytes(kTelnet ? telnetData(received, 5 + requests) : received, "the caller's screen");
    Fuzz::checkScreen();

    // A caller who hangs up during the title leaves before the wall is made.
    const std::vector<std::string> wall = Fuzz::textLines(Fuzz::readFile("VEXOGRAM.DAT"));
    if (Fuzz::exists("VEXOGRAM.DAT") && wall.size() != 17)
        Fuzz::fault("the wall has %zu lines after a remote run", wall.size());
    for (const std::string& line : wall)
        if (line.size() > 42) Fuzz::fault("a posted wall line of %zu characters", line.size());
    const std::string log = Fuzz::readFile("VEXOGRAM.LOG");
    if (!log.empty() && log.substr(log.size() - 2) != "\r\n") Fuzz::fault("the log ends in a cut line");
    for (const char* scratch : {"VEXOGRAM.DA$", "VEXOGRAM.TMP"})
        if (Fuzz::exists(scratch)) Fuzz::fault("%s left behind", scratch);
    return 0;
}
