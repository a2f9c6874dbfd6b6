// platform/host/telnet.cpp -- the telnet protocol on Debian's libtelnet:
// the reader (RFC 854), the options' negotiation by the Q method of RFC 1143,
// and the door's own part on top of it: the options it offers, and Enter
// taken as one CR however the client sends it.
#include "platform/host/telnet.h"

// libtelnet.h uses size_t without including its header.
#include <cstddef>

#include <libtelnet.h>

namespace Telnet {

namespace {

// The options the door takes part in. ECHO: the door echoes what the caller
// types (it draws every character itself), and never lets the client echo.
// SUPPRESS-GO-AHEAD both ways: character at a time, no half-duplex turns.
// BINARY both ways: code page 437 is 8-bit. Every other option is refused by
// the library: WONT to a DO, DONT to a WILL.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

constexpr uint8_t kCr = '\r';

// The peer's stream as the scan beside the library sees it.
enum Scan : uint8_t { kData, kAfterIac, kOption, kSubOption, kSub, kSubAfterIac, kCompressed };
constexpr uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDont = 254, kCompress2 = 86;
// The library holds a subnegotiation of up to 16 KB; no option the door
// could use sends more than a few hundred bytes. Beyond this length the
// library is handed no more of it, only its end.
constexpr uint32_t kLongestSub = 8192;

// The caller's bytes, with Enter made one CR: a telnet client sends it as
// CR NUL or CR LF (RFC 854), a few as CR alone, and the partner may come in
// a later read than its CR.
void takeData(TelnetSession& session, const uint8_t* bytes, size_t count) {
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        const bool partner = session.afterCr && (bytes[i] == 0 || bytes[i] == '\n');
        session.afterCr = bytes[i] == kCr;
        if (!partner) continue;
        if (i > start) session.sink.data(session.sink.context, bytes + start, i - start);
        start = i + 1;
    }
    if (count > start) session.sink.data(session.sink.context, bytes + start, count - start);
}

void onEvent(telnet_t*, telnet_event_t* event, void* context) {
    TelnetSession& session = *static_cast<TelnetSession*>(context);
    switch (event->type) {
        case TELNET_EV_DATA:
            takeData(session, reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
            break;
        case TELNET_EV_SEND:
            session.sink.wire(session.sink.context, reinterpret_cast<const uint8_t*>(event->data.buffer),
                              event->data.size);
            break;
        default:
            // Negotiations are the library's to answer; commands (NOP, AYT,
            // GA, ...), subnegotiations and a malformed sequence carry no data
            // for the door. The reader goes on with the next byte either way.
            break;
    }
}

}  // namespace

void telnetOpen(TelnetSession& session, const TelnetSink& sink, Negotiation negotiation) {
    telnetClose(session);
    session.sink = sink;
    session.negotiation = negotiation;
    session.afterCr = false;
    session.scan = kData;
    session.subBytes = 0;
    // Proxy mode: the library takes the protocol apart but answers nothing,
    // so a BBS that keeps control of the options sees no word from the door.
    const unsigned char flags = negotiation == Negotiation::Bbs ? TELNET_FLAG_PROXY : 0;
    session.protocol = telnet_init(kOptions, onEvent, flags, &session);
    if (session.protocol == nullptr || negotiation == Negotiation::Bbs) return;
    telnet_negotiate(session.protocol, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(session.protocol, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(session.protocol, TELNET_DO, TELNET_TELOPT_SGA);
    telnet_negotiate(session.protocol, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(session.protocol, TELNET_DO, TELNET_TELOPT_BINARY);
}

void telnetClose(TelnetSession& session) {
    if (session.protocol != nullptr) telnet_free(session.protocol);
    session.protocol = nullptr;
}

void telnetReceive(TelnetSession& session, const uint8_t* bytes, size_t count) {
    // Without the library's state (it could not be had) the bytes are
    // dropped rather than shown raw: protocol would reach the door as keys.
    if (session.protocol == nullptr || count == 0) return;
    size_t start = 0;   // the first byte not yet handed to the library
    auto handOver = [&](size_t end) {
        if (end > start) telnet_recv(session.protocol, reinterpret_cast<const char*>(bytes + start), end - start);
        start = end;
    };
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = bytes[i];
        const bool overlong = session.subBytes > kLongestSub;
        switch (session.scan) {
            case kData: session.scan = byte == kIac ? kAfterIac : kData; break;
            case kAfterIac:
                session.scan = byte == kSb ? kSubOption : byte >= kWill && byte <= kDont ? kOption : kData;
                session.subBytes = 0;
                break;
            case kOption: session.scan = kData; break;
            case kSubOption:
                session.scan = byte == kIac ? kSubAfterIac : kSub;
                session.subOption = byte;
                break;
            case kSub:
                if (byte == kIac) {
                    session.scan = kSubAfterIac;
                } else {
                    ++session.subBytes;
                }
                break;
            case kSubAfterIac:
                // From the end of IAC SB COMPRESS2 on, what comes is
                // compressed: the library unfolds it, and only it can read it.
                session.scan = byte != kSe ? kSub : session.subOption == kCompress2 ? kCompressed : kData;
                if (byte != kSe) ++session.subBytes;
                break;
            case kCompressed: break;
        }
        if (!overlong) continue;
        // Dropped, the IAC SE that ends it included; the library, left in
        // the subnegotiation, is handed its end.
        handOver(i);
        start = i + 1;
        if (session.scan == kData || session.scan == kCompressed) {
            static const char kEnd[] = {static_cast<char>(kIac), static_cast<char>(kSe)};
            telnet_recv(session.protocol, kEnd, sizeof kEnd);
            session.subBytes = 0;
        }
    }
    handOver(count);
}

void telnetSend(TelnetSession& session, const uint8_t* bytes, size_t count) {
    if (session.protocol == nullptr || count == 0) return;
    telnet_send(session.protocol, reinterpret_cast<const char*>(bytes), count);
}

}  // namespace Telnet
