// fuzz/wall_fuzz.cpp -- the wall display over any VEXOGRAM.DAT, in any style.
//
// Input: the style number (the display's own 1 to 15 and a few outside),
// then the wall file's bytes, or no file at all. Every character must land
// on the screen, and the display never changes a wall that exists.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "harness.h"
#include "wall/wall.h"

namespace {

uint8_t wallStyle = 0;   // the style of the input under way
void drawInStyle() { drawWallInStyle(wallStyle); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    wallStyle = input.ConsumeIntegralInRange<uint8_t>(0, 17);
    const bool present = input.ConsumeBool();
    const std::string wall = input.ConsumeRemainingBytesAsString();

    Fuzz::resetDoor();
    Fuzz::clearDataDir();
    if (present) Fuzz::writeFile("VEXOGRAM.DAT", wall);

    const int descriptors = Fuzz::openDescriptors();
    if (Fuzz::runDoor(drawInStyle) != -1) Fuzz::fault("drawWall ended the door");
    if (Fuzz::openDescriptors() != descriptors) Fuzz::fault("drawWall leaves a descriptor open");
    Fuzz::checkScreen();

    const std::string after = Fuzz::readFile("VEXOGRAM.DAT");
    if (present && after != wall) Fuzz::fault("drawWall changed an existing wall");
    if (!present) {
        std::string fresh;
        for (int k = 0; k < 17; ++k) fresh += "\r\n";
        if (after != fresh) Fuzz::fault("a missing wall is not created as 17 empty lines");
    }
    return 0;
}
