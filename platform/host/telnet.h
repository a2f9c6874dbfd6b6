// platform/host/telnet.h -- the telnet protocol of a line set up with
// ",telnet": what the peer sends is taken apart into the caller's data and
// protocol, and the door's data is made safe for the wire. The line sees
// only this interface: the bytes it reads go in, and the layer hands back
// data for the door and bytes for the wire through the line's sink.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Telnet {

// Where the layer hands its results. Both are called synchronously from
// telnetReceive and telnetSend.
struct TelnetSink {
    void (*data)(void* context, const uint8_t* bytes, size_t count);   // the caller's bytes, protocol taken out
    void (*wire)(void* context, const uint8_t* bytes, size_t count);   // bytes to write to the peer
    void* context;                                                     // handed back to both
};

// Where the reader stands between two reads of the stream.
enum class TelnetState : uint8_t {
    Data,         // plain bytes
    Command,      // after IAC
    Option,       // after IAC WILL/WONT/DO/DONT: the option byte follows
    Sub,          // inside IAC SB ... : skipped up to IAC SE
    SubCommand,   // IAC inside a subnegotiation
    AfterCr,      // after CR: a NUL or LF that follows is the CR's partner, not data
};

struct TelnetSession {
    TelnetSink sink = {};                      // where data and wire bytes go
    TelnetState state = TelnetState::Data;     // the reader between reads
};

// A new connection: the reader at plain data, results to `sink`.
void telnetStart(TelnetSession& session, const TelnetSink& sink);

// Bytes read from the peer: commands and negotiations are skipped, IAC IAC is
// a data byte 255, and the NUL or LF a telnet client sends after CR is
// dropped, so Enter arrives as 13. Never hands on more data bytes than came in.
void telnetReceive(TelnetSession& session, const uint8_t* bytes, size_t count);

// The door's bytes for the caller: IAC is doubled.
void telnetSend(TelnetSession& session, const uint8_t* bytes, size_t count);

}  // namespace Telnet
