// platform/host/telnet.cpp -- the telnet reader and writer (RFC 854): the
// door negotiates nothing and answers no option; a peer's negotiation is
// taken out of the data and left unanswered, which telnet allows.
#include "platform/host/telnet.h"

namespace Telnet {

namespace {

// Telnet's command bytes (RFC 854).
constexpr uint8_t kIac = 255;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kWill = 251;
constexpr uint8_t kDont = 254;

void deliver(TelnetSession& session, uint8_t byte) { session.sink.data(session.sink.context, &byte, 1); }

}  // namespace

void telnetStart(TelnetSession& session, const TelnetSink& sink) {
    session = TelnetSession();
    session.sink = sink;
}

void telnetReceive(TelnetSession& session, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t byte = bytes[i];
        switch (session.state) {
            case TelnetState::AfterCr:
                session.state = TelnetState::Data;
                if (byte == 0 || byte == '\n') break;
                [[fallthrough]];
            case TelnetState::Data:
                if (byte == kIac) {
                    session.state = TelnetState::Command;
                } else {
                    deliver(session, byte);
                    if (byte == '\r') session.state = TelnetState::AfterCr;
                }
                break;
            case TelnetState::Command:
                if (byte == kIac) {
                    deliver(session, kIac);
                    session.state = TelnetState::Data;
                } else if (byte >= kWill && byte <= kDont) {
                    session.state = TelnetState::Option;
                } else if (byte == kSb) {
                    session.state = TelnetState::Sub;
                } else {
                    session.state = TelnetState::Data;   // NOP, GA, AYT ... carry no data
                }
                break;
            case TelnetState::Option:
                session.state = TelnetState::Data;
                break;
            case TelnetState::Sub:
                if (byte == kIac) session.state = TelnetState::SubCommand;
                break;
            case TelnetState::SubCommand:
                session.state = byte == kSe ? TelnetState::Data : TelnetState::Sub;
                break;
        }
    }
}

void telnetSend(TelnetSession& session, const uint8_t* bytes, size_t count) {
    static constexpr uint8_t kDoubled[2] = {kIac, kIac};
    size_t start = 0;
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] != kIac) continue;
        if (i > start) session.sink.wire(session.sink.context, bytes + start, i - start);
        session.sink.wire(session.sink.context, kDoubled, 2);
        start = i + 1;
    }
    if (count > start) session.sink.wire(session.sink.context, bytes + start, count - start);
}

}  // namespace Telnet
