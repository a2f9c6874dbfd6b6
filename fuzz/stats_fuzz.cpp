// fuzz/stats_fuzz.cpp -- VEXOGRAM.STS with any content, through the top-ten
// panel and a post's count update, with the caller's name and NOTOP.CTL.
// The panel must draw what the eleven-pass ranking draws.
//
// Input: the caller's name, NOTOP.CTL's bytes, then VEXOGRAM.STS's bytes
// (no file at all when the input says so). The panel must stay on its part
// of the screen; the update must count the caller, keep every other line and
// leave no scratch file.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "tests/support/topten_reference.h"
#include "console/ansi.h"
#include "control/access.h"
#include "control/caller.h"
#include "harness.h"
#include "stats/stats.h"
#include "stats/topten.h"
#include "tests/hooks/host_test.h"

namespace {

// The two rankings of one run, module state as the door's own is.
TopTenRanking onePass;
TopTenRanking elevenPasses;

int decoded(const std::string& line) {
    if (line.size() < 2) return 0;
    return static_cast<int16_t>((static_cast<uint8_t>(line[0]) - 32) + (static_cast<uint8_t>(line[1]) - 32) * 220);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string name = Fuzz::callerName(input.ConsumeRandomLengthString(300));
    const bool notop = input.ConsumeBool();
    const std::string notopText = notop ? input.ConsumeRandomLengthString(2048) : "";
    const bool stats = input.ConsumeBool();
    const std::string statsText = input.ConsumeRemainingBytesAsString();

    Fuzz::resetDoor(name);
    Fuzz::clearDataDir();
    if (notop) Fuzz::writeFile("NOTOP.CTL", notopText);
    if (stats) Fuzz::writeFile("VEXOGRAM.STS", statsText);
    if (Fuzz::runDoor(readAccessLists) != -1) Fuzz::fault("readAccessLists ended the door");
    Fuzz::checkScreen();

    const int descriptors = Fuzz::openDescriptors();
    // The one-read ranking ranks what the eleven passes it replaced rank.
    if (Fuzz::runDoor([] { rankTopTenInElevenPasses(elevenPasses); }) != -1) Fuzz::fault("the eleven passes ended the door");
    if (Fuzz::runDoor([] { rankTopTen(onePass); }) != -1) Fuzz::fault("rankTopTen ended the door");
    if (!rankingDifference(onePass, elevenPasses).empty())
        Fuzz::fault("rankTopTen ranks otherwise than the eleven passes: %s", rankingDifference(onePass, elevenPasses).c_str());
    resetColourState();
    if (Fuzz::runDoor(drawTopTen) != -1) Fuzz::fault("drawTopTen ended the door");
    const std::string panel = HostTest::takeScreen();
    Fuzz::checkBytes(panel, "the top-ten panel");
    if (Fuzz::runDoor(recordPost) != -1) Fuzz::fault("recordPost ended the door");
    if (Fuzz::openDescriptors() != descriptors) Fuzz::fault("the panel or the update leaves a descriptor open");
    if (Fuzz::exists("VEXOGRAM.TMP")) Fuzz::fault("VEXOGRAM.TMP left behind");
    if (Fuzz::runDoor(drawTopTen) != -1) Fuzz::fault("drawTopTen ended the door after a post");
    Fuzz::checkScreen();

    // Every line the door could read is still there, in its place; the
    // caller's lines counted up by one (up to the highest count), and a
    // caller without a line has one more line at the end, counting 1.
    // A writer is known by the first 253 bytes of his name, all his line holds.
    const std::string writer = name.substr(0, 253);
    std::vector<std::string> before = Fuzz::textLines(stats ? statsText : "");
    for (std::string& line : before) line = line.substr(0, 255);
    const std::vector<std::string> after = Fuzz::textLines(Fuzz::readFile("VEXOGRAM.STS"));
    bool counted = false;
    size_t i = 0;
    for (; i < before.size(); ++i) {
        if (i >= after.size()) Fuzz::fault("line %zu of VEXOGRAM.STS lost by a post", i + 1);
        const bool caller = (before[i].size() > 2 ? before[i].substr(2) : "") == writer;
        if (!caller) {
            if (after[i] != before[i]) Fuzz::fault("line %zu of VEXOGRAM.STS changed by another writer's post", i + 1);
            continue;
        }
        counted = true;
        // A count the door never writes (a damaged or hand-edited file) starts
        // again from nothing; the highest count stays where it is.
        const int old = decoded(before[i]);
        const int expected = old < 1 ? 1 : old < 32767 ? old + 1 : 32767;
        if (after[i].substr(2) != writer || decoded(after[i]) != expected)
            Fuzz::fault("line %zu counts %d after a post, not %d", i + 1, decoded(after[i]), expected);
    }
    if (!counted) {
        if (i >= after.size() || after[i] != std::string("\x21\x20") + writer)
            Fuzz::fault("a new writer's line is not the last line, counting 1");
        ++i;
    }
    if (after.size() != i) Fuzz::fault("VEXOGRAM.STS has %zu lines after a post, not %zu", after.size(), i);
    return 0;
}
