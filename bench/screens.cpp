// bench/screens.cpp -- bytes on the line per screen.
//
// Draws the door's screens in this process with the local screen caught in
// memory, exactly as the door sends them to a caller, and sets each against
// the same screen encoded naively: a full colour sequence in front of every
// character. The ratio is what the remembered colour state and the
// ready-made sequences save a caller on a slow line.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/sample_board.h"
#include "bench/screen_catch.h"
#include "bench/table.h"
#include "console/ansi.h"
#include "console/console.h"
#include "control/caller.h"
#include "control/driver.h"
#include "stats/topten.h"
#include "wall/title.h"
#include "wall/wall.h"

namespace fs = std::filesystem;
using BenchTable::format;

namespace {

// Colour as a terminal keeps it: what SGR sequences have set.
struct Pen {
    bool bright = false;
    bool blink = false;
    int foreground = 7;   // ANSI colour number 0 to 7
    int background = 0;
};

void applySgr(Pen& pen, const std::string& parameters) {
    size_t at = 0;
    do {
        size_t end = parameters.find(';', at);
        if (end == std::string::npos) end = parameters.size();
        const int value = end > at ? std::stoi(parameters.substr(at, end - at)) : 0;
        if (value == 0) pen = Pen{};
        else if (value == 1) pen.bright = true;
        else if (value == 5) pen.blink = true;
        else if (value == 22) pen.bright = false;
        else if (value == 25) pen.blink = false;
        else if (value >= 30 && value <= 37) pen.foreground = value - 30;
        else if (value >= 40 && value <= 47) pen.background = value - 40;
        at = end + 1;
    } while (at <= parameters.size());
}

// The same screen with the door's colour sequences taken out and a complete
// one ("\e[0;1;5;36;40m", reset first, so it does not depend on what came
// before) put in front of every character. Cursor and clear sequences and
// control bytes pass as they are.
std::string naive(const std::string& stream) {
    std::string out;
    Pen pen;
    for (size_t i = 0; i < stream.size(); ++i) {
        const char byte = stream[i];
        if (byte == '\x1b' && i + 1 < stream.size() && stream[i + 1] == '[') {
            size_t end = i + 2;
            while (end < stream.size() && (stream[end] < 0x40 || stream[end] > 0x7e)) ++end;
            if (end < stream.size() && stream[end] == 'm') applySgr(pen, stream.substr(i + 2, end - i - 2));
            else out.append(stream, i, end - i + 1);
            i = end;
            continue;
        }
        if (static_cast<unsigned char>(byte) < 32) {
            out.push_back(byte);
            continue;
        }
        out += "\x1b[0;";
        if (pen.bright) out += "1;";
        if (pen.blink) out += "5;";
        out += format("3%d;4%dm", pen.foreground, pen.background);
        out.push_back(byte);
    }
    return out;
}

// A data directory holding the sample board.
fs::path makeDataDirectory() {
    char pattern[] = "/tmp/vexobench-screens-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    std::ofstream(dir / "VEXOGRAM.DAT", std::ios::binary) << SampleBoard::wallFile();
    std::ofstream(dir / "VEXOGRAM.STS", std::ios::binary) << SampleBoard::statisticsFile();
    return dir;
}

// The first screen of a door run with the wall in `style`: the title
// picture, the wall, the top ten, the cursor placed on the prompt row and
// the first banner frame, from the colours of program start.
std::string firstScreen(uint8_t style) {
    resetColourState();
    drawTitleScreen();
    drawWallInStyle(style);
    drawTopTen();
    consoleWrite(ansiGoto(30, 24));
    consoleWrite(ansiGoto(19, 22));
    consoleWrite(bannerFrames[2]);
    return BenchScreen::takeScreen();
}

// One wall display on its own, from the light grey on black that the title
// picture leaves behind.
std::string wallDisplay(uint8_t style) {
    resetColourState();
    drawWallInStyle(style);
    return BenchScreen::takeScreen();
}

std::string ratioCell(size_t sent, size_t naiveBytes) {
    return format("naive %zu B = %.1fx", naiveBytes, static_cast<double>(naiveBytes) / static_cast<double>(sent));
}

}  // namespace

int main() {
    BenchTable::progress("bytes per screen ...");
    const fs::path dir = makeDataDirectory();
    callerInfo = {};
    callerInfo.dataDir = (dir.string() + "/").c_str();
    callerInfo.userName = SampleBoard::kCaller;
    consoleInit();
    BenchScreen::catchScreen();

    size_t fewest = SIZE_MAX, most = 0, sum = 0, naiveSum = 0;
    for (uint8_t style = 1; style <= 15; ++style) {
        const std::string screen = firstScreen(style);
        fewest = std::min(fewest, screen.size());
        most = std::max(most, screen.size());
        sum += screen.size();
        naiveSum += naive(screen).size();
    }
    BenchTable::row("bytes, first screen", format("%zu B (15 styles: %zu-%zu)", sum / 15, fewest, most),
                    ratioCell(sum / 15, naiveSum / 15));

    for (uint8_t style = 1; style <= 15; ++style) {
        const std::string wall = wallDisplay(style);
        BenchTable::row(format("bytes, wall in style %d", style), format("%zu B", wall.size()),
                        ratioCell(wall.size(), naive(wall).size()));
    }

    BenchTable::note("first screen: title picture, wall, top ten, prompt and first banner frame; naive: a full"
                     " colour sequence (\\e[0;1;5;3F;4Bm) before every character");
    fs::remove_all(dir);
    return 0;
}
