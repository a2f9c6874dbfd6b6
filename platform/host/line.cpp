// platform/host/line.cpp -- the lines of COM1 to COM4 as the virtual PC uses
// them: attached on first use from their settings, bytes taken in and held
// for the UART, bytes gathered and written in few writes, given back at the
// end. The streams themselves are opened in line_streams.cpp; a terminal's
// raw mode is line_tty.cpp's, the carrier's timing line_carrier.cpp's and
// the telnet protocol telnet.cpp's.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/line_attachment.h"
#include "platform/host/process.h"
#include "platform/host/signals.h"

namespace Line {

LinesState lines;

namespace {

// After a look at the stream found nothing, this many of the machine's looks
// at the line pass before the stream is polled again: the machine looks at
// every character a UART sends and at least every few dozen entries, so a
// busy door asks the kernel seldom. Keys typed ahead (before a screen, or
// as it began) are in the receive ring when the door drains it before its
// prompt. An idle wait looks at once (linesWaitDescriptors), and so does
// the first look after a pause and the one after a look that found input.
constexpr unsigned kQuietEntries = 64;
// ... and at least this long: while the door draws (the first screen, each
// banner frame after the look that followed its pause) the machine's looks
// come some dozens in a few microseconds, and the stream has nothing new
// to say so soon. A key is still taken within a fraction of a millisecond.
constexpr uint64_t kQuietUs = 250;

// What comes in is kept while there is room, as a UART overruns: a read
// takes no more than fits, but a telnet peer's unasked compression can
// unfold a few bytes into megabytes.
void takeData(void* context, const uint8_t* bytes, size_t count) {
    LineAttachment& line = *static_cast<LineAttachment*>(context);
    if (line.utf8) {
        takeUtf8(line, bytes, count);
        return;
    }
    const size_t room = sizeof line.in - line.inFill;
    if (count > room) count = room;
    std::memcpy(line.in + line.inFill, bytes, count);
    line.inFill += count;
}

// False when the byte is lost.
bool putByte(LineAttachment& line, uint8_t byte) {
    if (line.outFill == sizeof line.out) lineFlush(line);
    // Still full: a file lock is held and the caller takes nothing. The
    // lock is not kept waiting for him; he has lost this byte already.
    if (line.outFill == sizeof line.out) return false;
    line.out[line.outFill++] = byte;
    return true;
}

void putOnWire(void* context, const uint8_t* bytes, size_t count) {
    LineAttachment& line = *static_cast<LineAttachment*>(context);
    for (size_t i = 0; i < count; ++i)
        if (!putByte(line, bytes[i])) return;
}

// Out of line, so that the plain stream's byte (every character a UART
// sends) takes no address and needs no stack frame.
__attribute__((noinline)) void sendByTelnet(LineAttachment& line, uint8_t byte) {
    Telnet::telnetSend(line.telnet, &byte, 1);
}

// One byte of a UTF-8 character, on the line's own protocol.
void sendOnLine(LineAttachment& line, uint8_t byte) {
    if (line.setting.telnet) {
        sendByTelnet(line, byte);
    } else {
        putByte(line, byte);
    }
}

// A stream the poll says is gone: its readers reported a hang-up.
bool reportsHangup(int descriptor) {
    pollfd look = {descriptor, POLLIN | POLLRDHUP, 0};
    return poll(&look, 1, 0) > 0 && (look.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

// A line as the program starts it, from one that held a stream. Out of
// line: the fresh record it is made from is the size of the line, and the
// frames of those who call it stay small (their callees' stack pages are
// the ones the start-up touches).
__attribute__((noinline)) void clearLine(LineAttachment& line) { line = LineAttachment(); }

}  // namespace

void linesPowerOn() {
    for (int i = 0; i < kLines; ++i) {
        LinePort& port = lines.port[i];
        char name[] = "VEXOGRAPH_COM1";
        name[13] = static_cast<char>('1' + i);
        // At the first power-on every port is as the program started it:
        // its line (12 KB of buffers) need not be cleared, nor its pages
        // touched, before the door's first screen.
        if (lines.poweredOn) {
            Telnet::telnetClose(lineOf(port).telnet);
            if (port.lineUsed) clearLine(lineOf(port));
            port = LinePort();
        }
        port.settingValid = parseSetting(std::getenv(name), port.setting, port.settingProblem,
                                         sizeof port.settingProblem);
        std::snprintf(port.settingOrigin, sizeof port.settingOrigin, "%s", name);
    }
    lines.stdioOwned = false;
    const char* charset = std::getenv("VEXOGRAPH_CHARSET");
    lines.charsetValid = parseCharset(charset, lines.charset);
    std::snprintf(lines.charsetText, sizeof lines.charsetText, "%s", charset != nullptr ? charset : "");
    lines.poweredOn = true;
}

void lineWire(int index, int descriptor, bool telnet, const char* origin) {
    LinePort& port = lines.port[index];
    if (port.attached) return;   // a port in use keeps its stream
    port.settingValid =
        descriptorSetting(descriptor, telnet, port.setting, port.settingProblem, sizeof port.settingProblem);
    // Handed over by the BBS as the caller's connection: it must be one.
    port.setting.handover = telnet ? Handover::Socket : Handover::Terminal;
    std::snprintf(port.settingOrigin, sizeof port.settingOrigin, "%s", origin);
}

void lineWireNamed(int index, const char* setting, const char* origin) {
    LinePort& port = lines.port[index];
    if (port.attached) return;   // a port in use keeps its stream
    port.settingValid = parseSetting(setting, port.setting, port.settingProblem, sizeof port.settingProblem);
    std::snprintf(port.settingOrigin, sizeof port.settingOrigin, "%s", origin);
}

LineAttachment* lineAttach(int index, char* report, size_t reportSize) {
    LinePort& port = lines.port[index];
    if (port.attached) return &lineOf(port);
    if (!port.settingValid) {
        // A setting from the environment reads as it was set; one from the
        // command line or a drop file is named with where it came from.
        if (std::strncmp(port.settingOrigin, "VEXOGRAPH_", 10) == 0) {
            std::snprintf(report, reportSize, "COM%d cannot be used: %s=%s %s", index + 1, port.settingOrigin,
                          port.setting.text, port.settingProblem);
        } else {
            std::snprintf(report, reportSize, "COM%d cannot be used: %s (%s) %s", index + 1, port.setting.text,
                          port.settingOrigin, port.settingProblem);
        }
        return nullptr;
    }
    if (!port.setting.utf8 && !lines.charsetValid) {
        std::snprintf(report, reportSize,
                      "COM%d cannot be used: VEXOGRAPH_CHARSET=%s names no character set: set it to cp437, utf-8 or"
                      " auto (or leave it unset for cp437)",
                      index + 1, lines.charsetText);
        return nullptr;
    }
    LineAttachment& line = lineOf(port);
    if (port.lineUsed) {
        Telnet::telnetClose(line.telnet);
        clearLine(line);
    }
    port.lineUsed = true;
    line.setting = port.setting;
    char problem[512];
    if (!openStream(line, problem, sizeof problem)) {
        std::snprintf(report, reportSize, "COM%d is attached to %s (%s), but %s", index + 1, port.setting.text,
                      port.settingOrigin, problem);
        return nullptr;
    }
    Host::outputStreamOpen(line.stream, line.output);
    holdTerminal(line, line.input);
    holdTerminal(line, line.output);
    if (line.setting.telnet)
        Telnet::telnetOpen(line.telnet, Telnet::TelnetSink{takeData, putOnWire, &line},
                           line.setting.telnetPassive ? Telnet::Negotiation::Bbs : Telnet::Negotiation::Door);
    line.open = true;
    line.carrier = true;
    // The character set, asked of the terminal only when the sysop says so:
    // without a setting the stream is the PC's bytes exactly.
    if (line.setting.utf8 || lines.charset == Charset::Utf8) {
        line.utf8 = true;
    } else if (lines.charset == Charset::Auto) {
        line.utf8 = askTerminalForUtf8(line);
    }
    port.attached = true;
    lines.stdioOwned = lines.stdioOwned || line.input == STDIN_FILENO || line.input == STDOUT_FILENO ||
                       line.output == STDIN_FILENO || line.output == STDOUT_FILENO;
    return &line;
}

namespace {

__attribute__((noinline)) void lookAtStream(LineAttachment& line) {
    if (!line.open || !line.carrier) return;
    if (line.gone) followGone(line);
    if (!line.carrier || line.inputEnded) return;
    if (line.quietLooks > 0) {
        --line.quietLooks;
        return;
    }
    if (line.inNext == line.inFill) line.inNext = line.inFill = 0;
    if (line.inNext > 0 && line.inFill == sizeof line.in) {
        std::memmove(line.in, line.in + line.inNext, line.inFill - line.inNext);
        line.inFill -= line.inNext;
        line.inNext = 0;
    }
    size_t room = sizeof line.in - line.inFill;
    if (room == 0) return;

    const uint64_t now = Host::monotonicUs();
    if (line.lastLookUs != 0 && now - line.lastLookUs < kQuietUs) {
        line.quietLooks = kQuietEntries;
        return;
    }
    pollfd look = {line.input, POLLIN, 0};
    if (poll(&look, 1, 0) <= 0 || look.revents == 0) {
        line.quietLooks = kQuietEntries;
        line.lastLookUs = now;
        return;
    }
    line.lastLookUs = 0;   // more may follow at once: a paste, a telnet peer's burst
    uint8_t raw[sizeof line.in];
    ssize_t n = ::read(line.input, raw, room);
    if (n > 0) {
        noteInput(line);
        if (line.setting.telnet) {
            Telnet::telnetReceive(line.telnet, raw, static_cast<size_t>(n));
        } else {
            takeData(&line, raw, static_cast<size_t>(n));
        }
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        // End of file, a hung-up terminal (EIO) or a reset connection: the caller is gone.
        line.inputEnded = true;
        noteGone(line);
    }
}

}  // namespace

void lineReadNow(LineAttachment& line) {
    line.quietLooks = 0;
    line.lastLookUs = 0;
    lookAtStream(line);
}

// Asked at every look the machine takes (once or twice per character a
// screen sends): a quiet look costs a count, in line.
bool lineLookPasses(LineAttachment& line) {
    if (line.quietLooks == 0 || line.gone) return false;
    --line.quietLooks;
    return true;
}

void lineIntake(LineAttachment& line) {
    if (lineLookPasses(line)) return;
    lookAtStream(line);
}

bool lineByteWaiting(const LineAttachment& line) { return line.inNext < line.inFill; }

uint8_t linePeek(const LineAttachment& line) { return line.in[line.inNext]; }

uint8_t lineTake(LineAttachment& line) { return line.in[line.inNext++]; }

size_t lineRoom(const LineAttachment& line) { return sizeof line.out - line.outFill; }

bool lineSendEmpty(const LineAttachment& line) { return line.outFill == 0; }

namespace {

// Out of line too, so that the plain byte's path stays small enough to be
// taken into the UART's character out.
__attribute__((noinline)) void sendInUtf8(LineAttachment& line, uint8_t byte) { sendAsUtf8(line, byte, sendOnLine); }

}  // namespace

void lineSend(LineAttachment& line, uint8_t byte) {
    if (!line.carrier || line.gone) return;
    if (line.utf8 && byte >= 0x80) {
        sendInUtf8(line, byte);
    } else if (line.setting.telnet) {
        sendByTelnet(line, byte);
    } else {
        putByte(line, byte);
    }
}

void lineFlush(LineAttachment& line) {
    size_t sent = 0;
    while (sent < line.outFill && line.carrier && !line.gone) {
        const long n = Host::writeAtOnce(line.stream, line.out + sent, line.outFill - sent);
        if (n > 0) {
            ++line.writes;
            sent += static_cast<size_t>(n);
        } else if (n < 0) {
            noteGone(line);   // reset, broken pipe, hung-up terminal
        } else if (Host::mayWaitForCaller()) {
            // The caller takes his time; a signal, or his hanging up, ends the wait.
            Host::waitWritable(line.stream, -1);
        } else {
            break;   // what is left goes at the next flush, once the lock is given back
        }
    }
    if (sent < line.outFill && line.carrier && !line.gone) {
        std::memmove(line.out, line.out + sent, line.outFill - sent);
        line.outFill -= sent;
    } else {
        line.outFill = 0;
    }
}

void lineRestore(LineAttachment& line) {
    if (line.open) giveBackTerminals(line, true);
}

int linesWaitDescriptors(int* descriptors, int capacity) {
    int count = 0;
    for (LinePort& port : lines.port) {
        if (!port.attached) continue;
        LineAttachment& line = lineOf(port);
        line.quietLooks = 0;
        line.lastLookUs = 0;
        if (!line.open || !line.carrier || line.inputEnded || count >= capacity) continue;
        bool known = false;
        for (int i = 0; i < count; ++i) known = known || descriptors[i] == line.input;
        if (!known) descriptors[count++] = line.input;
    }
    return count;
}

// Asked for every byte shown on the local screen: kept up to date as lines
// are attached.
bool linesOwnStdio() { return lines.stdioOwned; }

bool linesInUse() {
    for (const LinePort& port : lines.port)
        if (port.attached) return true;
    return false;
}

bool linesCarry(int descriptor) {
    for (const LinePort& port : lines.port)
        if (port.attached && (Host::sameStream(descriptor, lineOf(port).input) || Host::sameStream(descriptor, lineOf(port).output)))
            return true;
    return false;
}

void linesLookSoon() {
    for (LinePort& port : lines.port)
        if (port.attached) {
            lineOf(port).quietLooks = 0;
            lineOf(port).lastLookUs = 0;
        }
}

bool linesNoteHangup(bool fromTerminal) {
    bool any = false;
    for (int i = 0; i < kLines; ++i) {
        const LinePort& port = lines.port[i];
        if (!port.attached) continue;
        // A caller already gone (his hang-up read before the signal came)
        // still makes this signal his.
        if (lineOf(port).gone || (fromTerminal && lineOf(port).controllingTerminal) || reportsHangup(lineOf(port).input)) {
            lines.hangup[i] = 1;
            any = true;
        }
    }
    return any;
}

void linesTakeHangup() {
    for (int i = 0; i < kLines; ++i) {
        if (!lines.hangup[i]) continue;
        lines.hangup[i] = 0;
        if (lines.port[i].attached) noteGone(lineOf(lines.port[i]));
    }
}

void linesSendAtOnce() {
    for (LinePort& port : lines.port) {
        LineAttachment& line = lineOf(port);
        if (!port.attached || line.gone) continue;
        size_t sent = 0;
        long n;
        while (sent < line.outFill && (n = Host::writeAtOnce(line.stream, line.out + sent, line.outFill - sent)) > 0)
            sent += static_cast<size_t>(n);
        line.outFill = 0;
    }
}

void linesGiveBackAtOnce() {
    for (LinePort& port : lines.port)
        if (port.attached) giveBackTerminals(lineOf(port), false);
}

}  // namespace Line

