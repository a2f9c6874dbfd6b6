// platform/host/line_tty.cpp -- a line whose stream is a terminal: a serial
// device, or the pty a BBS gives a stdio door. It is held raw with HUPCL
// cleared while the door has it, and MCR's DTR and RTS reach the modem lines
// where the device has them.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/host/line_attachment.h"

namespace Line {

void holdTerminal(LineAttachment& line, int descriptor) {
    if (!isatty(descriptor)) return;
    for (int i = 0; i < line.terminalCount; ++i)
        if (Host::sameStream(line.terminals[i].descriptor, descriptor)) return;
    if (!Host::holdRawTerminal(line.terminals[line.terminalCount], descriptor)) return;
    ++line.terminalCount;
    const pid_t session = getsid(0);
    if (session >= 0 && tcgetsid(descriptor) == session) line.controllingTerminal = true;

    int bits = 0;
    if (!line.hasModemLines && ioctl(descriptor, TIOCMGET, &bits) == 0) {
        line.hasModemLines = true;
        line.foundModemLines = bits & (TIOCM_DTR | TIOCM_RTS);
        line.appliedModemLines = line.foundModemLines;
    }
}

void lineSetModem(LineAttachment& line, bool dtr, bool rts) {
    if (!line.hasModemLines || line.terminalCount == 0) return;
    int wanted = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int raise = wanted & ~line.appliedModemLines;
    int lower = line.appliedModemLines & ~wanted;
    if (raise != 0) ioctl(line.terminals[0].descriptor, TIOCMBIS, &raise);
    if (lower != 0) ioctl(line.terminals[0].descriptor, TIOCMBIC, &lower);
    line.appliedModemLines = wanted;
}

void lineFoundModem(const LineAttachment& line, bool& dtr, bool& rts) {
    dtr = !line.hasModemLines || (line.foundModemLines & TIOCM_DTR) != 0;
    rts = !line.hasModemLines || (line.foundModemLines & TIOCM_RTS) != 0;
}

void giveBackTerminals(LineAttachment& line, bool drain) {
    if (line.hasModemLines) {
        bool dtr = false, rts = false;
        lineFoundModem(line, dtr, rts);
        lineSetModem(line, dtr, rts);
    }
    for (int i = 0; i < line.terminalCount; ++i) {
        if (!drain && line.terminals[i].raw) tcflush(line.terminals[i].descriptor, TCOFLUSH);
        Host::giveBackTerminal(line.terminals[i], drain);
    }
}

}  // namespace Line
