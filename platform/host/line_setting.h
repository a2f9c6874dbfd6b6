// platform/host/line_setting.h -- one VEXOGRAPH_COM<n> value: which stream
// carries the caller of COM port n, and whether it speaks telnet.
#pragma once

#include <cstddef>
#include <cstdint>


namespace Line {

enum class Kind : uint8_t {
    Stdio,        // "stdio": standard input and output
    Descriptor,   // "fd:N": an inherited descriptor, read and written both ways
    Tcp,          // "tcp:HOST:PORT": a connection the door makes
    Device,       // a path: serial device or pseudo-terminal, opened raw
};

// What a stream handed over as the caller's must be, for the BBS to be
// believed: a file or a pipe at the number would have the screens written
// into it, and the door's own standard streams are the sysop's screen.
enum class Handover : uint8_t {
    Any,        // the sysop's own setting: taken as written
    Terminal,   // a serial line or terminal (on 0, 1 or 2 only a terminal)
    Socket,     // a socket (on 0, 1 or 2 only a socket)
};

// The character set of the caller's terminal.
enum class Charset : uint8_t {
    Cp437,   // the PC's own: bytes pass as they are (the default)
    Utf8,    // ",utf8" or VEXOGRAPH_CHARSET=utf-8: screens sent as UTF-8, the caller's UTF-8 taken back to code page 437
    Auto,    // VEXOGRAPH_CHARSET=auto: the terminal is asked once, when the line opens
};

// One VEXOGRAPH_COM<n> value as the sysop wrote it.
struct LineSetting {
    Kind kind = Kind::Stdio;
    bool telnet = false;       // ",telnet" or ",telnet-passive": the stream speaks the telnet protocol
    bool telnetPassive = false;  // ",telnet-passive": the BBS negotiates the options, the door never does
    bool utf8 = false;         // ",utf8": the caller's terminal speaks UTF-8
    int descriptor = -1;       // fd:N
    Handover handover = Handover::Any;  // fd:N handed over by a BBS: what it must be
    char text[256] = {};       // the value as written, for messages ("stdio" when unset)
    char host[256] = {};       // tcp: host name or address
    char service[32] = {};     // tcp: port
    char path[256] = {};       // device path
};

// Reads a setting; an empty or missing value means stdio. False, with a
// sysop's explanation in `problem`, when the value names no attachment.
bool parseSetting(const char* value, LineSetting& setting, char* problem, size_t problemSize);

// The setting of an inherited descriptor, speaking telnet or not, as
// parseSetting reads "fd:N" and "fd:N,telnet" (its text written so).
bool descriptorSetting(int descriptor, bool telnet, LineSetting& setting, char* problem, size_t problemSize);

// Reads VEXOGRAPH_CHARSET's value: cp437, utf-8 (or utf8) or auto, in any
// letter case; empty or missing is cp437. False for anything else.
bool parseCharset(const char* value, Charset& charset);

}  // namespace Line
