// platform/host/raw_terminal.cpp -- the one raw-mode set-up of the door's
// terminals, and their give-back.
#include "platform/host/raw_terminal.h"

#include "platform/host/signals.h"

namespace Host {

bool holdRawTerminal(RawTerminal& terminal, int descriptor) {
    terminal = RawTerminal();
    termios settings;
    if (tcgetattr(descriptor, &settings) != 0) return false;
    terminal.descriptor = descriptor;
    terminal.found = settings;
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    terminal.raw = tcsetattr(descriptor, TCSANOW, &settings) == 0;
    return true;
}

void giveBackTerminal(RawTerminal& terminal, bool drain) {
    if (!terminal.raw) return;
    if (drain && mayWaitForCaller()) {
        // The queued output goes out first, however long the caller takes:
        // a signal ends this wait like any other.
        beginWait();
        tcsetattr(terminal.descriptor, TCSADRAIN, &terminal.found);
        endWait();
    } else {
        tcsetattr(terminal.descriptor, TCSANOW, &terminal.found);
    }
    terminal.raw = false;
}

}  // namespace Host
