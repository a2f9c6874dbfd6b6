// platform/host/line_attachment.h -- the host's record of a line and what
// the line's files (line.cpp, line_streams.cpp, line_tty.cpp,
// line_carrier.cpp) and the rest of the host share about lines. The virtual
// PC sees none of it (platform/line.h).
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>

#include "platform/line.h"
#include "platform/host/line_setting.h"
#include "platform/host/output_stream.h"
#include "platform/host/raw_terminal.h"
#include "platform/host/telnet.h"

namespace Line {

struct LineAttachment {
    LineSetting setting;           // what the sysop asked for
    bool open = false;             // the stream is attached (it stays open to the end of the process)
    bool carrier = false;          // the caller is there: dropped by end of file, hang-up, reset, write error
    int input = -1;                // descriptor the caller's bytes are read from
    int output = -1;               // descriptor the door's bytes are written to
    Host::OutputStream stream;     // `output` as written without ever blocking

    // Terminal streams, held raw and given back by lineRestore.
    Host::RawTerminal terminals[2];  // terminals among input and output (one when both are the same tty)
    int terminalCount = 0;           // entries of `terminals` in use
    bool controllingTerminal = false; // one of them is the door's controlling terminal: its hang-up is the caller's

    // Modem lines (a serial device that has them).
    bool hasModemLines = false;    // TIOCMGET answers: DTR and RTS can be driven
    int foundModemLines = 0;       // TIOCM_DTR/TIOCM_RTS as found, put back by lineRestore
    int appliedModemLines = 0;     // TIOCM_DTR/TIOCM_RTS as last set

    Telnet::TelnetSession telnet;  // the protocol layer of a ",telnet" line

    // A UTF-8 terminal: code page 437 goes out as UTF-8 and comes back to it.
    bool utf8 = false;             // the caller's terminal speaks UTF-8 (set, or found by asking it)
    uint32_t utf8Partial = 0;      // input: the character being gathered, its bits so far
    uint8_t utf8Missing = 0;       // input: continuation bytes it still needs; 0 between characters

    // Input: bytes read from the stream, telnet already taken out.
    uint8_t in[4096] = {};         // received bytes not yet taken
    size_t inNext = 0;             // index of the next byte to take
    size_t inFill = 0;             // end of the bytes held
    unsigned quietLooks = 0;       // entries to let pass before the next look after a fruitless one
    uint64_t lastLookUs = 0;       // when the stream was last polled and found quiet (monotonic); 0: look at the next chance
    uint64_t lastInputMs = 0;      // when the caller's bytes last came in
    bool gone = false;             // the caller is gone (end of file, reset, failed write); the carrier follows
    bool inputEnded = false;       // the stream gave its end (or a read error): nothing more to read

    // Output: bytes for the stream, held so that a screen goes out in few writes.
    uint8_t out[8192] = {};        // bytes not yet written
    size_t outFill = 0;            // bytes held in `out`
    uint32_t writes = 0;           // writes made to the stream so far

    // What of ours the stream still holds for the caller (line_queue.cpp).
    uint8_t queueKind = 0;         // how the stream's queue is read; 0 until first asked
    uint32_t queueWritesSeen = 0;  // `writes` when the queue was last read
    bool queueBacklogged = false;  // then: more than about a banner frame waited
    bool queueDrained = true;      // then: the far side had taken everything (TCP: all but a frame)
};

// One COM port's setting and whether its line is in use. The lines
// themselves (their buffers are most of their size) are kept apart, in
// LinesState::line, so that reading the four settings at power-on touches
// a page or two, not one for every port.
struct LinePort {
    LineSetting setting;           // VEXOGRAPH_COM<n> as read at power-on, or as the door wired the port
    bool settingValid = false;     // the setting names a line
    char settingProblem[512] = {}; // why not, for the sysop
    char settingOrigin[300] = {};  // where the setting came from: "VEXOGRAPH_COM<n>" or a drop file's line
    bool attached = false;         // the port's line is open and handed to the PC
    bool lineUsed = false;         // the port's line has held a stream or an attempt at one: cleared before the next
};

struct LinesState {
    LinePort port[kLines];                      // COM1 to COM4
    LineAttachment line[kLines];                // each port's stream, once attached (lineOf)
    Charset charset = Charset::Cp437;           // VEXOGRAPH_CHARSET, for every line whose setting names none
    bool charsetValid = true;                   // VEXOGRAPH_CHARSET names a character set
    char charsetText[64] = {};                  // its value as written (cut), for the report
    volatile sig_atomic_t hangup[kLines] = {};  // the signal handler saw this line hang up; not yet handed on
    bool stdioOwned = false;                    // a line in use reads standard input or writes standard output
    bool poweredOn = false;                     // linesPowerOn ran before: a port may hold an earlier run's state
};
extern LinesState lines;

// The line of one of lines.port.
inline LineAttachment& lineOf(const LinePort& port) { return lines.line[&port - lines.port]; }

// ---------------------------------------------- for the rest of the host

// The descriptors the idle wait should watch for line input, each once, and
// every line is read at its next intake; returns how many were written to
// `descriptors` (at most `capacity`).
int linesWaitDescriptors(int* descriptors, int capacity);

// A line attached to standard input or output is in use: standard output
// then belongs to the caller (no local screen) and standard input is the
// caller's line, not the local keyboard.
bool linesOwnStdio();

// A line carries a caller: the local screen is then only the sysop's copy.
bool linesInUse();

// `descriptor` is the stream of a line in use (the caller's terminal or socket).
bool linesCarry(int descriptor);

// For the SIGHUP handler (only what a handler may do): marks each line whose
// stream reports a hang-up, or that is the door's controlling terminal when
// the signal is that terminal's (`fromTerminal`: the kernel sent it). True
// when there was one: the signal is then the caller hanging up, not someone
// ending the door.
bool linesNoteHangup(bool fromTerminal);
// The lines the handler marked lose their caller (their carrier drops once
// what he sent is taken).
void linesTakeHangup();
// The end by a signal: what each line holds goes out as far as its stream
// takes it at once; the rest is dropped.
void linesSendAtOnce();
// The end by a signal, also from a handler: output queued in each tty line
// is dropped and every line is given back at once, without waiting for the
// caller to take anything.
void linesGiveBackAtOnce();

// How long after a caller's last bytes came in his carrier may drop once he
// is gone (500 ms; tests that run many callers may shorten it).
void setCarrierAfterInput(unsigned milliseconds);

// Milliseconds until the carrier of a caller who is gone is due to drop (a
// wait must wake then: nothing on his stream will wake it), -1 for none.
int linesWakeWithinMs();

// ------------------------------------------------ among the line's files

// line_streams.cpp: opens the stream the setting names and sets `input`
// and `output`. False, with the reason in `problem`.
bool openStream(LineAttachment& line, char* problem, size_t problemSize);

// line_tty.cpp: a stream descriptor that is a terminal is held raw (once
// when input and output are the same tty) and its modem lines are read.
void holdTerminal(LineAttachment& line, int descriptor);
// line_tty.cpp: the terminals and modem lines back as found; `drain`: once
// the output queued in them has gone out (see giveBackTerminal).
void giveBackTerminals(LineAttachment& line, bool drain);

// line_charset.cpp: one byte of code page 437 for a UTF-8 terminal, as its
// character (bytes below 0x80 as they are), to `send`.
void sendAsUtf8(LineAttachment& line, uint8_t byte, void (*send)(LineAttachment&, uint8_t));
// line_charset.cpp: the caller's UTF-8 as code page 437, each character one
// byte (a few punctuation marks as their ASCII form), into line.in.
void takeUtf8(LineAttachment& line, const uint8_t* bytes, size_t count);
// line_charset.cpp: asks the terminal whether it shows UTF-8 (VEXOGRAPH_CHARSET=auto).
bool askTerminalForUtf8(LineAttachment& line);

// line.cpp: takes in what the stream holds now, without waiting.
void lineReadNow(LineAttachment& line);

// line_carrier.cpp: the caller's bytes came in now.
void noteInput(LineAttachment& line);
// line_carrier.cpp: the caller is gone; nothing more is sent, and the
// carrier drops once what he sent before is taken.
void noteGone(LineAttachment& line);
// line_carrier.cpp: the carrier of a gone caller drops when its time has come.
void followGone(LineAttachment& line);

}  // namespace Line
