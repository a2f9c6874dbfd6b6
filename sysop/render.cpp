// sysop/render.cpp -- drawing through the door library and catching what it
// draws (the platform's screen sink) instead of letting it reach the screen.
#include "sysop/render.h"

#include <cstdio>
#include <random>

#include "console/ansi.h"
#include "console/console.h"
#include "control/access.h"
#include "control/caller.h"
#include "effects/effects.h"
#include "stats/topten.h"
#include "platform/platform.h"
#include "wall/title.h"
#include "wall/wall.h"

namespace Sysop {

namespace {

constexpr int kWallCentreColumn = 31;   // a line starts at 31 - length div 2
constexpr int kWallFirstColumn = 10;    // where a 42-character line starts
constexpr int kScreenColumns = 80;

// The SGR sequence that puts the terminal in the colour the renderer
// believes it shows, after the tool has written something of its own: a
// style may leave a character bare, to keep the colour of the one before.
std::string colourInForce() {
    std::string sgr = "\x1b[0";
    if (colourState.bright) sgr += ";1";
    if (colourState.blink) sgr += ";5";
    sgr += ";3" + std::to_string(colourState.foreground);
    sgr += ";4" + std::to_string(colourState.background) + "m";
    return sgr;
}

// What the door's code shows on the local screen while one of these lives is
// kept here instead of reaching standard output.
class ScreenCatch {
public:
    ScreenCatch() { Platform::setScreenSink(keep, &shown_); }
    ~ScreenCatch() { Platform::setScreenSink(nullptr, nullptr); }
    ScreenCatch(const ScreenCatch&) = delete;
    ScreenCatch& operator=(const ScreenCatch&) = delete;

    // What was shown since the last take.
    std::string take() {
        std::string shown;
        shown.swap(shown_);
        return shown;
    }

private:
    static void keep(void* context, const uint8_t* bytes, size_t count) {
        static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
    }
    std::string shown_;
};

}  // namespace

uint8_t randomStyle() {
    std::random_device source;
    std::uniform_int_distribution<int> pick(1, kStyleCount);
    return static_cast<uint8_t>(pick(source));
}

std::string renderWallForTerminal(const Lines& wall, uint8_t style) {
    consoleInit();
    resetEffectState();
    ScreenCatch shown;
    std::string out;
    for (size_t i = 0; i < wall.size(); ++i) {
        LongText bytes;
        bytes.assign(reinterpret_cast<const uint8_t*>(wall[i].data()), wall[i].size());
        int column = kWallCentreColumn - bytes.length / 2;
        if (column < 1) column = 1;
        char place[24];
        std::snprintf(place, sizeof place, "%2zu  ", i + 1);
        out += "\x1b[0m";
        out += place;
        out += colourInForce();
        if (bytes.length > 0) out += std::string(static_cast<size_t>(column > kWallFirstColumn ? column - kWallFirstColumn : 0), ' ');
        drawEffectLineUpTo(bytes, style, static_cast<uint8_t>(kScreenColumns - column + 1));
        out += shown.take();
        out += "\x1b[0m\n";
    }
    return out;
}

Outcome useDoorDirectory(const std::string& directory, const std::string& callerName) {
    std::string dataDir = directory;
    if (dataDir.empty() || dataDir.back() != '/') dataDir += '/';
    if (dataDir.size() > LongText::capacity() - 12) {
        return Outcome::failure("the door directory's path is longer than the door can use (" +
                                std::to_string(LongText::capacity() - 12) + " characters): move the door to a shorter path");
    }
    consoleInit();
    callerInfo = CallerInfo{};
    callerInfo.dataDir.assign(dataDir.c_str());
    callerInfo.userName.assign(reinterpret_cast<const uint8_t*>(callerName.data()), callerName.size());
    return Outcome{};
}

Outcome renderDoorScreen(const std::string& directory, uint8_t style, const std::string& callerName, bool titleOnly,
                         std::string& screen) {
    Outcome usable = useDoorDirectory(directory, callerName);
    if (!usable.ok) return usable;
    ScreenCatch shown;
    drawTitleScreen();
    if (!titleOnly) {
        readAccessLists();
        // A door directory with no wall yet shows an empty wall; the preview
        // does not create the file, the door's first run does.
        if (dataFileExists(directory, kWallFile)) drawWallInStyle(style);
        drawTopTen();
    }
    screen = shown.take();
    screen += "\x1b[0m";
    return Outcome{};
}

}  // namespace Sysop
