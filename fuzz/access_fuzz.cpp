// fuzz/access_fuzz.cpp -- NOTOP.CTL and NOADD.CTL as a sysop may write them:
// any bytes, any length, any line ends, with the caller's name.
//
// Input: the caller's name, which files exist, then NOTOP.CTL's bytes, then
// NOADD.CTL's. Both files are optional and never fatal when they exist.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "control/access.h"
#include "control/caller.h"
#include "control/sharedfile.h"
#include "harness.h"

namespace {

std::string folded(const uint8_t* bytes, size_t count) {
    std::string text(reinterpret_cast<const char*>(bytes), count);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string name = Fuzz::callerName(input.ConsumeRandomLengthString(300));
    const bool notop = input.ConsumeBool();
    const bool noadd = input.ConsumeBool();
    const std::string notopText = input.ConsumeRandomLengthString(4096);
    const std::string noaddText = input.ConsumeRemainingBytesAsString();

    Fuzz::resetDoor(name);
    Fuzz::clearDataDir();
    if (notop) Fuzz::writeFile("NOTOP.CTL", notopText);
    if (noadd) Fuzz::writeFile("NOADD.CTL", noaddText);

    const int descriptors = Fuzz::openDescriptors();
    const int code = Fuzz::runDoor(readAccessLists);
    if (code != -1) Fuzz::fault("readAccessLists ended the door with exit code %d", code);
    if (Fuzz::openDescriptors() != descriptors) Fuzz::fault("readAccessLists leaves a descriptor open");
    Fuzz::checkScreen();

    if (callerInfo.hiddenNameCount > kHiddenNameSlots) Fuzz::fault("%u hidden names", callerInfo.hiddenNameCount);
    if (!notop && (callerInfo.hiddenNameCount != 0 || callerInfo.hiddenFromTop))
        Fuzz::fault("hidden names without NOTOP.CTL");
    if (notop && callerInfo.hiddenNameCount == 0) Fuzz::fault("NOTOP.CTL read as no line at all");
    if (!noadd && callerInfo.addBarred) Fuzz::fault("barred without NOADD.CTL");

    // The caller is hidden exactly when one of the stored names is his, both
    // cut as a statistics line holds a writer's name (253 bytes).
    const std::string caller = folded(callerInfo.userName.bytes, callerInfo.userName.length).substr(0, 253);
    bool found = false;
    for (uint8_t i = 0; i < callerInfo.hiddenNameCount && !found; ++i)
        found = folded(callerInfo.hiddenNames[i].bytes, callerInfo.hiddenNames[i].length) == caller;
    if (found != callerInfo.hiddenFromTop)
        Fuzz::fault(found ? "a stored name is the caller's, but he is not hidden" : "caller hidden, but no stored name is his");
    // Each line found, stored in file order: the stored names are the file's first lines.
    const std::vector<std::string> lines = Fuzz::textLines(notop ? notopText : "");
    for (uint8_t i = 0; i < callerInfo.hiddenNameCount && i < lines.size(); ++i) {
        const std::string stored(reinterpret_cast<const char*>(callerInfo.hiddenNames[i].bytes),
                                 callerInfo.hiddenNames[i].length);
        if (stored != lines[i].substr(0, 253)) Fuzz::fault("hidden name %u is not line %u of NOTOP.CTL", i + 1, i + 1);
    }
    return 0;
}
