// platform/pc/line.h -- the far side of a COM port: the stream that carries
// the caller's bytes on this machine (standard input and output, an inherited
// descriptor, a TCP connection, a serial device or a pseudo-terminal).
//
// The UART model and the FOSSIL service move bytes to and from a line; the
// line meets the host. Implemented in platform/host/line*.cpp.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>

namespace Line {

enum class Kind : uint8_t {
    Stdio,        // "stdio": standard input and output
    Descriptor,   // "fd:N": an inherited descriptor, read and written both ways
    Tcp,          // "tcp:HOST:PORT": a connection the door makes
    Device,       // a path: serial device or pseudo-terminal, opened raw
};

// One VEXOGRAPH_COM<n> value as the sysop wrote it.
struct LineSetting {
    Kind kind = Kind::Stdio;
    bool telnet = false;       // ",telnet": the stream speaks the telnet protocol
    int descriptor = -1;       // fd:N
    char text[256] = {};       // the value as written, for messages ("stdio" when unset)
    char host[256] = {};       // tcp: host name or address
    char service[32] = {};     // tcp: port
    char path[256] = {};       // device path
};

// Reads a setting; an empty or missing value means stdio. False, with a
// sysop's explanation in `problem`, when the value names no attachment.
bool parseSetting(const char* value, LineSetting& setting, char* problem, size_t problemSize);

// Where the telnet reader stands between two reads of the stream.
enum class TelnetState : uint8_t {
    Data,         // plain bytes
    Command,      // after IAC
    Option,       // after IAC WILL/WONT/DO/DONT: the option byte follows
    Sub,          // inside IAC SB ... : skipped up to IAC SE
    SubCommand,   // IAC inside a subnegotiation
    AfterCr,      // after CR: a NUL or LF that follows is the CR's partner, not data
};

struct LineAttachment {
    LineSetting setting;           // what the sysop asked for
    bool open = false;             // the stream is attached (it stays open to the end of the process)
    bool carrier = false;          // the caller is there: dropped by end of file, hang-up, reset, write error
    int input = -1;                // descriptor the caller's bytes are read from
    int output = -1;               // descriptor the door's bytes are written to
    bool outputIsSocket = false;   // writes use send(MSG_NOSIGNAL)

    // Terminal streams: settings as found, given back by lineRestore.
    int terminals[2] = {-1, -1};   // terminal descriptors among input and output (one when both are the same tty)
    termios savedTerminal[2] = {}; // their settings as found
    int terminalCount = 0;         // entries of `terminals` in use
    bool terminalsRaw = false;     // raw mode and cleared HUPCL are in force

    // Modem lines (a serial device that has them).
    bool hasModemLines = false;    // TIOCMGET answers: DTR and RTS can be driven
    int foundModemLines = 0;       // TIOCM_DTR/TIOCM_RTS as found, put back by lineRestore
    int appliedModemLines = 0;     // TIOCM_DTR/TIOCM_RTS as last set

    // Input: bytes read from the stream, telnet already taken out.
    uint8_t in[4096] = {};         // received bytes not yet taken
    size_t inNext = 0;             // index of the next byte to take
    size_t inFill = 0;             // end of the bytes held
    TelnetState telnetState = TelnetState::Data;  // telnet reader between reads
    unsigned quietLooks = 0;       // entries to let pass before the next look after a fruitless one
    uint64_t lastInputMs = 0;      // when the caller's bytes last came in
    bool gone = false;             // the caller is gone (end of file, reset, failed write); the carrier follows
    bool inputEnded = false;       // the stream gave its end (or a read error): nothing more to read

    // Output: bytes for the stream, held so that a screen goes out in few writes.
    uint8_t out[8192] = {};        // bytes not yet written
    size_t outFill = 0;            // bytes held in `out`
    uint32_t writes = 0;           // writes made to the stream so far
};

// Opens the stream the setting names, takes a terminal into raw mode with
// HUPCL cleared and reads the modem lines. False, with the reason in
// `problem`, when it cannot be opened; the door cannot serve that port.
bool lineOpen(LineAttachment& line, char* problem, size_t problemSize);

// Takes in what the stream holds, without waiting. At most every few
// platform entries after a look found nothing, unless lineLookSoon was called.
void lineIntake(LineAttachment& line);
// The next intake reads the stream (the door is about to wait for it).
void lineLookSoon(LineAttachment& line);

bool lineByteWaiting(const LineAttachment& line);
uint8_t linePeek(const LineAttachment& line);   // only when a byte is waiting
uint8_t lineTake(LineAttachment& line);         // only when a byte is waiting

// Queues one byte for the caller (an IAC doubled on a telnet stream); a full
// buffer is written out first. Dropped once the carrier is gone.
void lineSend(LineAttachment& line, uint8_t byte);
// Writes everything held, waiting for the stream to take it.
void lineFlush(LineAttachment& line);
// Room for this many more bytes before lineSend has to write.
size_t lineRoom(const LineAttachment& line);

// Drives DTR and RTS where the device has modem lines.
void lineSetModem(LineAttachment& line, bool dtr, bool rts);
// The modem lines as the device had them when opened (both up elsewhere).
void lineFoundModem(const LineAttachment& line, bool& dtr, bool& rts);

// Gives the stream back as it was found: terminal settings (with HUPCL),
// modem lines. The stream stays open, so the caller is not hung up.
void lineRestore(LineAttachment& line);

// The descriptor to wake on for input; -1 when there is nothing to wait for.
int lineWaitDescriptor(const LineAttachment& line);

// How long after a caller's last bytes came in his carrier may drop once he
// is gone (500 ms; tests that run many callers may shorten it).
void setCarrierAfterInput(unsigned milliseconds);

}  // namespace Line
