// fuzz/editor_fuzz.cpp -- the one-liner editor under any keys a caller can
// type, and the post it makes.
//
// Input: whether the caller is barred, then the keys (Enter is typed twice
// after them, so that every input ends the line, even one that ends in the
// 0 of an extended key). The echo must stay in the field, and the post must
// put exactly the edited line on the wall, in the log and in the count.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "control/caller.h"
#include "harness.h"
#include "tests/hooks/host_test.h"
#include "wall/entry.h"

namespace {

const char kCaller[] = "Fuzz Caller";

std::string oldWall() {
    std::string wall;
    for (int k = 1; k <= 17; ++k) wall += "line " + std::to_string(k) + "\r\n";
    return wall;
}

// The line the keys make up to the first Enter: a backspace (8 or 127)
// takes back the last character, an extended key (0 and the key after it)
// and an escape sequence (ESC, then [ or O, parameter bytes 0x20-0x3F and a
// final byte 0x40-0x7E, ESC [ [ taking one more) mean nothing, any other
// byte from 32 up is typed while there is room for it, every other byte
// means nothing. All keys are there at once, as a terminal sends them.
std::string editedLine(const std::string& keys) {
    std::string line;
    size_t i = 0;
    auto at = [&](size_t k) { return static_cast<uint8_t>(keys[k]); };
    while (i < keys.size()) {
        const uint8_t key = at(i++);
        if (key == 13) break;
        if (key == 0) {
            if (i < keys.size()) ++i;
        } else if (key == 27) {
            if (i >= keys.size() || (at(i) != '[' && at(i) != 'O')) continue;   // the next byte is a key
            const bool csi = at(i++) == '[';
            bool first = true;
            while (i < keys.size()) {
                const uint8_t b = at(i);
                if (b >= 0x40 && b <= 0x7e) {
                    ++i;
                    if (csi && first && b == '[') {
                        first = false;
                        continue;
                    }
                    break;
                }
                if (b < 0x20 || b > 0x3f) break;   // not part of it: the next key
                ++i;
                first = false;
            }
        } else if (key == 8 || key == 127) {
            if (!line.empty()) line.pop_back();
        } else if (key >= 32 && line.size() < 42) {
            line.push_back(static_cast<char>(key));
        }
    }
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool barred = input.ConsumeIntegralInRange<uint8_t>(0, 15) == 0;
    const std::string keys = input.ConsumeRemainingBytesAsString();

    Fuzz::resetDoor(kCaller);
    callerInfo.addBarred = barred;
    Fuzz::clearDataDir();
    const std::string wall = oldWall();
    Fuzz::writeFile("VEXOGRAM.DAT", wall);
    HostTest::typeKeys(keys + "\r\r");

    const int descriptors = Fuzz::openDescriptors();
    if (Fuzz::runDoor(enterLine) != -1) Fuzz::fault("enterLine ended the door");
    if (Fuzz::openDescriptors() != descriptors) Fuzz::fault("enterLine leaves a descriptor open");
    // The prompt leaves the cursor on row 24 before the field is drawn.
    Fuzz::checkScreen(30, 24);

    const std::string line = barred ? "" : editedLine(keys);
    const std::string newWall = Fuzz::readFile("VEXOGRAM.DAT");
    if (line.empty()) {
        if (newWall != wall || Fuzz::exists("VEXOGRAM.LOG") || Fuzz::exists("VEXOGRAM.STS"))
            Fuzz::fault("a line not posted changed a file");
        return 0;
    }
    std::string expectedWall = wall.substr(wall.find("\r\n") + 2) + line + "\r\n";
    if (newWall != expectedWall) Fuzz::fault("the wall after a post is not the old lines 2-17 and the new line");
    if (Fuzz::readFile("VEXOGRAM.LOG") != std::string(kCaller) + ": " + line + "\r\n")
        Fuzz::fault("the log does not hold the posted line");
    if (Fuzz::readFile("VEXOGRAM.STS") != std::string("\x21\x20") + kCaller + "\r\n")
        Fuzz::fault("the first post does not count 1");
    const std::vector<std::string> left = Fuzz::listDataDir();
    for (const std::string& name : left)
        if (name != "VEXOGRAM.DAT" && name != "VEXOGRAM.LOG" && name != "VEXOGRAM.STS" && name != "VEXOGRAM.LCK" &&
            name != ".VEXOGRAM.LCK")   // the lock file's second name
            Fuzz::fault("%s left in the data directory after a post", name.c_str());
    return 0;
}
