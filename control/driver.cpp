// control/driver.cpp -- one door run: start-up, the cycle, the end.
#include "control/driver.h"

#include "console/ansi.h"
#include "console/console.h"
#include "control/access.h"
#include "control/caller.h"
#include "control/dropfile.h"
#include "stats/topten.h"
#include "wall/entry.h"
#include "wall/title.h"
#include "wall/wall.h"

// Two highlights start at the brackets, meet on "TO" (slot 11, bright white)
// and move back out. The frames carry their own colours and bypass the
// remembered colour state. A literal is split after each \x escape that a
// hex digit follows.
constinit const Text<90> bannerFrames[kBannerFrameCount + 1] = {
    "",
    /* 1 */ "\x1b[40m\x1b[0m\x1b[1;36m[\x1b[0;36mW\x1b[1;30mANNA ADD TO THE WaL\x1b[0;36mL\x1b[1m]",
    /* 2 */ "\x1b[0m\x1b[1;36m[W\x1b[0;36mA\x1b[1;30mNNA ADD TO THE Wa\x1b[0;36mL\x1b[1mL]",
    /* 3 */ "\x1b[0m\x1b[36m[\x1b[1mWA\x1b[0;36mN\x1b[1;30mNA ADD TO THE W\x1b[0;36ma\x1b[1mLL\x1b[0;36m]",
    /* 4 */ "\x1b[37m\x1b[1;30m[\x1b[0;36mW\x1b[1mAN\x1b[0;36mN\x1b[1;30mA ADD TO THE \x1b[0;36mW\x1b[1maL\x1b[0;36mL\x1b[1;30m]",
    /* 5 */ "\x1b[0m\x1b[1;30m[W\x1b[0;36mA\x1b[1mNN\x1b[0;36mA \x1b[1;30mADD TO THE \x1b[36mWa\x1b[0;36mL\x1b[1;30mL]",
    /* 6 */ "\x1b[0m\x1b[1;30m[WA\x1b[0;36mN\x1b[1mNA \x1b[30mADD TO TH\x1b[0;36mE \x1b[1mW\x1b[0;36ma\x1b[1;30mLL]",
    /* 7 */ "\x1b[0m\x1b[1;30m[WAN\x1b[0;36mN\x1b[1mA \x1b[0;36mA\x1b[1;30mDD TO T\x1b[0;36mH\x1b[1mE \x1b[0;36mW\x1b[1;30maLL]",
    /* 8 */ "\x1b[0m\x1b[1;30m[WANN\x1b[0;36mA \x1b[1mA\x1b[0;36mD\x1b[1;30mD TO \x1b[0;36mT\x1b[1mHE \x1b[30mWaLL]",
    /* 9 */ "\x1b[0m\x1b[1;30m[WANNA \x1b[36mAD\x1b[0;36mD \x1b[1;30mTO \x1b[36mTH\x1b[0;36mE \x1b[1;30mWaLL]",
    /* 10 */ "\x1b[0m\x1b[1;30m[WANNA \x1b[0;36mA\x1b[1mDD \x1b[30mT\x1b[0;36mO \x1b[1mT\x1b[0;36mH\x1b[1;30mE WaLL]",
    /* 11 */ "\x1b[0m\x1b[1;30m[WANNA A\x1b[36mDD \x1b[37mTO \x1b[36mT\x1b[30mHE WaLL]",
    /* 12 */ "\x1b[0m\x1b[1;30m[WANNA \x1b[0;36mA\x1b[1mDD \x1b[30mT\x1b[0;36mO \x1b[1mT\x1b[0;36mH\x1b[1;30mE WaLL]",
    /* 13 */ "\x1b[0m\x1b[1;30m[WANNA \x1b[36mAD\x1b[0;36mD \x1b[1;30mTO \x1b[36mTH\x1b[0;36mE \x1b[1;30mWaLL]",
    /* 14 */ "\x1b[0m\x1b[1;30m[WANN\x1b[0;36mA \x1b[1mA\x1b[0;36mD\x1b[1;30mD TO \x1b[0;36mT\x1b[1mHE \x1b[30mWaLL]",
    /* 15 */ "\x1b[0m\x1b[1;30m[WAN\x1b[0;36mN\x1b[1mA \x1b[0;36mA\x1b[1;30mDD TO T\x1b[0;36mH\x1b[1mE \x1b[0;36mW\x1b[1;30maLL]",
    /* 16 */ "\x1b[0m\x1b[1;30m[WA\x1b[0;36mN\x1b[1mNA \x1b[30mADD TO TH\x1b[0;36mE \x1b[1mW\x1b[0;36ma\x1b[1;30mLL]",
    /* 17 */ "\x1b[0m\x1b[1;30m[W\x1b[0;36mA\x1b[1mNN\x1b[0;36mA \x1b[1;30mADD TO THE \x1b[36mWa\x1b[0;36mL\x1b[1;30mL]",
    /* 18 */ "\x1b[0m\x1b[1;30m[\x1b[0;36mW\x1b[1mAN\x1b[0;36mN\x1b[1;30mA ADD TO THE \x1b[0;36mW\x1b[1maL\x1b[0;36mL\x1b[1;30m]",
    /* 19 */ "\x1b[0m\x1b[36m[\x1b[1mWA\x1b[0;36mN\x1b[1;30mNA ADD TO THE W\x1b[0;36ma\x1b[1mLL\x1b[0;36m]",
};

namespace {

// Shown once, on row 24, to a caller whose name is on NOTOP.CTL.
constinit const LongText kHiddenNotice(
    "\xfe\xfa" "YOUR\xfa\x1b[31mNAME\x1b[30m\xfa" "WiLL\xfa\x1b[31mNOT\x1b[30m\xfa" "BE\xfa"
    "\x1b[31mDiSPLAYED\x1b[30m\xfa" "iN\xfa" "THE\xfa" "TOPLiST! /The Staff\xfa\xfe");

bool isYes(uint8_t key) { return key == 'Y' || key == 'y'; }

}  // namespace

void promptWait() {
    const bool remote = callerInfo.portNumber != 0;
    int frame = 1;
    for (;;) {
        consoleWrite(ansiGoto(19, 22));
        if (++frame == kBannerFrameCount + 1) frame = 1;
        consoleWrite(bannerFrames[frame]);
        Platform::pauseMs(30);
        if (remote) requireCarrier();
        if (remote ? inputReady() : Platform::keyAvailable()) return;
    }
}

void doorRun() {
    consoleInit();
    readDropFile();
    openLine(callerInfo.portNumber);
    drawTitleScreen();
    readAccessLists();
    if (callerInfo.hiddenFromTop) {
        consoleWrite(ansiGoto(1, 24));
        consoleWrite(ansiColour(8, 0));
        consoleWrite(kHiddenNotice);
    }

    const bool remote = callerInfo.portNumber != 0;
    uint8_t answer = 0;
    do {
        drawWall();
        drawTopTen();
        consoleWrite(ansiGoto(30, 24));
        if (remote) {
            // Keys typed while the wall was drawn must not answer the prompt.
            while (inputReady()) readChar();
            promptWait();
            answer = readChar();
        } else {
            promptWait();
            answer = Platform::readKey();
        }
        if (isYes(answer)) {
            enterLine();
            drawEmptyFrame();
        }
    } while (isYes(answer));

    consoleWrite(ansiColour(7, 0));
    consoleWrite(ansiClearScreen());
    closeLine();
    Platform::exitProcess(0);
}
