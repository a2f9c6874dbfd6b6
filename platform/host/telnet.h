// platform/host/telnet.h -- the telnet protocol of a line set up with
// ",telnet" or ",telnet-passive": what the peer sends is taken apart into the
// caller's data and protocol, and the door's data is made safe for the wire.
// The line sees only this interface: the bytes it reads go in, and the layer
// hands back data for the door and bytes for the wire through the line's sink.
#pragma once

#include <cstddef>
#include <cstdint>

struct telnet_t;   // libtelnet's state tracker

namespace Telnet {

// Where the layer hands its results. Both are called synchronously from
// telnetOpen, telnetReceive and telnetSend.
struct TelnetSink {
    void (*data)(void* context, const uint8_t* bytes, size_t count);   // the caller's bytes, protocol taken out
    void (*wire)(void* context, const uint8_t* bytes, size_t count);   // bytes to write to the peer
    void* context;                                                     // handed back to both
};

// Who negotiates the connection's options.
enum class Negotiation : uint8_t {
    Door,   // ",telnet": the door offers what it needs and answers every request (RFC 1143)
    Bbs,    // ",telnet-passive": the BBS has negotiated and keeps control; the door sends no option
};

struct TelnetSession {
    TelnetSink sink = {};                       // where data and wire bytes go
    telnet_t* protocol = nullptr;               // libtelnet: the reader and the options' RFC 1143 states
    Negotiation negotiation = Negotiation::Door;  // who negotiates
    bool afterCr = false;                       // the last data byte was CR: a NUL or LF next is its partner
    // The peer's stream as far as subnegotiations go, read beside the library:
    // one longer than the library holds would have the rest of its bytes
    // taken for data, so from a length on they are dropped up to IAC SE.
    uint8_t scan = 0;                           // where the peer's stream stands: data, after IAC, option, in SB, SB after IAC
    uint32_t subBytes = 0;                      // bytes of the subnegotiation under way
    uint8_t subOption = 0;                      // the option it is of
};

// A new connection. Negotiating, the door offers at once what a caller's
// terminal needs of it: it echoes (WILL ECHO), neither side sends go-ahead
// (WILL and DO SUPPRESS-GO-AHEAD), and code page 437 passes as 8-bit bytes
// both ways (WILL and DO BINARY). A session started before is ended first.
void telnetOpen(TelnetSession& session, const TelnetSink& sink, Negotiation negotiation);

// Ends the session and lets go of what the library holds; safe to repeat.
void telnetClose(TelnetSession& session);

// Bytes read from the peer: commands, negotiations and subnegotiations are
// taken out (and answered, when the door negotiates), IAC IAC is a data
// byte 255, and CR NUL, CR LF and CR alone each arrive as one CR (Enter).
// A peer that compresses its stream unasked (MCCP) may make more data than
// came in: the sink must bound what it keeps.
void telnetReceive(TelnetSession& session, const uint8_t* bytes, size_t count);

// The door's bytes for the caller: IAC is doubled.
void telnetSend(TelnetSession& session, const uint8_t* bytes, size_t count);

}  // namespace Telnet
