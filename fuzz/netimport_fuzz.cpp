// fuzz/netimport_fuzz.cpp -- the sysop tool's whole network sync over an
// echo area of hostile messages: a *.MSG directory of several messages (in
// names of any spelling), or a JAM base of any three files, taken in by the
// sync on a door directory that joined before and has one local post
// waiting, as the BBS's event runs it.
//
// Input: one byte choosing the store and the bar list, then for *.MSG up to
// six messages (each a random-length string, its name's spelling from the
// byte before it), for JAM the .jhr and .jdx as random-length strings and
// the rest as .jdt.
//
// After the sync, whatever it reported: the log and the statistics are as
// they were (foreign posts never enter them), the wall is 17 lines of at
// most 42 characters without a control byte, and holds the local post when
// the sync succeeded; no scratch copy, redo record or descriptor is left;
// the record reads back. A second sync sends nothing again, and finds
// nothing new and changes nothing unless a JAM header pointed past a file's
// end the first time (what the export appended may then complete it).
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "harness.h"
#include "sysop/net/bars.h"
#include "sysop/net/record.h"
#include "sysop/net/stores.h"
#include "sysop/net/sync.h"

namespace {

using namespace Sysop::Net;

const char* const kLog = "Local Caller: from before\r\n";
const char* const kStats = "! Local Caller\r\n";

std::string startingWall() {
    std::string wall;
    for (int k = 1; k <= 17; ++k) wall += "old line " + std::to_string(k) + "\r\n";
    return wall;
}

// Each spelling a reader or a tosser may give a message's name.
std::string messageName(unsigned number, uint8_t spelling) {
    const std::string digits = (spelling & 1 ? "0" : "") + std::to_string(number);
    const char* const extensions[] = {".msg", ".MSG", ".Msg", ".mSg"};
    return digits + extensions[(spelling >> 1) % 4];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Fuzz::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Fuzz::clearDataDir();
    const std::string door = Fuzz::dataDir().substr(0, Fuzz::dataDir().size() - 1);
    const uint8_t choice = input.ConsumeIntegral<uint8_t>();
    NetSettings settings;
    settings.store = findStore(choice & 1 ? "jam" : "msg");
    // The area lies in the door directory itself: the *.MSG files beside
    // the data files (no name of the door's ends in .msg), or the JAM base's
    // four files named AREA.
    settings.area = choice & 1 ? door + "/AREA" : door;
    settings.address = Address{21, 1, 101, 0};
    settings.lockWaitMs = 1000;
    settings.areaLockWaitMs = 100;

    Fuzz::writeFile("VEXOGRAM.DAT", startingWall());
    Fuzz::writeFile("VEXOGRAM.LOG", kLog);
    Fuzz::writeFile("VEXOGRAM.STS", kStats);
    if (choice & 2) Fuzz::writeFile(kBarFile, "21:1/103\r\n21:2/*\r\n");
    const int descriptors = Fuzz::openDescriptors();
    NetReport joined = runNet(door, settings, NetWork::Sync);
    if (!joined.outcome.ok) Fuzz::fault("the join failed: %s", joined.outcome.message.c_str());

    if (choice & 1) {
        const std::string headers = input.ConsumeRandomLengthString(1 << 16);
        const std::string index = input.ConsumeRandomLengthString(1 << 12);
        Fuzz::writeFile("AREA.jhr", headers);
        Fuzz::writeFile("AREA.jdx", index);
        Fuzz::writeFile("AREA.jdt", input.ConsumeRemainingBytesAsString());
    } else {
        for (unsigned number = 2; number < 8 && input.remaining_bytes() > 0; ++number) {
            const uint8_t spelling = input.ConsumeIntegral<uint8_t>();
            Fuzz::writeFile(messageName(number, spelling), input.ConsumeRandomLengthString(1 << 14));
        }
    }
    // A caller posted since the join.
    const std::string log = std::string(kLog) + "Local Caller: the local post\r\n";
    Fuzz::writeFile("VEXOGRAM.LOG", log);

    const NetReport report = runNet(door, settings, NetWork::Sync);
    if (!report.outcome.ok && report.outcome.message.empty()) Fuzz::fault("a failed sync that says nothing");
    if (Fuzz::readFile("VEXOGRAM.LOG") != log) Fuzz::fault("the sync changed the log");
    if (Fuzz::readFile("VEXOGRAM.STS") != kStats) Fuzz::fault("the sync changed the statistics");
    const std::string wall = Fuzz::readFile("VEXOGRAM.DAT");
    const std::vector<std::string> lines = Fuzz::textLines(wall);
    if (lines.size() != 17) Fuzz::fault("a wall of %zu lines", lines.size());
    bool localShown = false;
    for (const std::string& line : lines) {
        if (line.size() > 42) Fuzz::fault("a wall line of %zu characters", line.size());
        for (char c : line)
            if (static_cast<uint8_t>(c) < 32) Fuzz::fault("a control byte on the wall");
        if (line == "the local post") localShown = true;
    }
    if (report.outcome.ok && !localShown) Fuzz::fault("the local post is not on the wall");
    for (const char* left : {kRecordScratch, "VEXOGRAM.DA$", "VEXOGRAM.RDO"})
        if (Fuzz::exists(left)) Fuzz::fault("%s left behind", left);
    if (Fuzz::openDescriptors() != descriptors) Fuzz::fault("descriptors leaked: %s", Fuzz::describeDescriptors().c_str());
    NetRecord record;
    bool missing = false;
    if (!readRecord(door, record, missing).ok || missing) Fuzz::fault("the record does not read back");

    if (report.outcome.ok) {
        // A JAM header that pointed past the end of a file may point at what
        // the export appended since: such a message can be read the second
        // time. Without one, nothing is new.
        bool dangling = false;
        for (const std::string& note : report.notes)
            if ((choice & 1) && note.rfind("not read: ", 0) == 0) dangling = true;
        const NetReport again = runNet(door, settings, NetWork::Sync);
        if (!again.outcome.ok) Fuzz::fault("a second sync failed: %s", again.outcome.message.c_str());
        if (again.exported != 0) Fuzz::fault("a second sync sent %d posts again", again.exported);
        if (!dangling && (again.imported != 0 || again.leftOut != 0))
            Fuzz::fault("a second sync took in %d, left out %d", again.imported, again.leftOut);
        if (!dangling && Fuzz::readFile("VEXOGRAM.DAT") != wall) Fuzz::fault("a second sync changed the wall");
    }
    return 0;
}
