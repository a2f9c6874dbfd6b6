// The telnet layer of a ",telnet" line on libtelnet: the door's offers, the
// answers to what real clients sent back (captured from each client on a
// fresh connection to a listener that made the door's offers), requests for
// options the door does not do, Enter and byte 255 as data, and the passive
// mode that leaves the options to the BBS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/telnet.h"

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int value : values) text.push_back(static_cast<char>(value));
    return text;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr int BINARY = 0, ECHO_ = 1, SGA = 3, TTYPE = 24, NAWS = 31, LINEMODE = 34, NEW_ENVIRON = 39;

const std::string kOffers =
    bytes({IAC, WILL, ECHO_, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, BINARY, IAC, DO, BINARY});

// A session whose data and wire bytes are kept for the test to read.
class Session {
public:
    explicit Session(Telnet::Negotiation negotiation = Telnet::Negotiation::Door) {
        Telnet::telnetOpen(session_, Telnet::TelnetSink{keepData, keepWire, this}, negotiation);
    }
    ~Session() { Telnet::telnetClose(session_); }

    // The peer's bytes, one read; what the door answered to them.
    std::string receive(const std::string& peer) {
        wire_.clear();
        Telnet::telnetReceive(session_, reinterpret_cast<const uint8_t*>(peer.data()), peer.size());
        return takeWire();
    }
    std::string send(const std::string& door) {
        wire_.clear();
        Telnet::telnetSend(session_, reinterpret_cast<const uint8_t*>(door.data()), door.size());
        return takeWire();
    }
    std::string takeWire() { return std::exchange(wire_, std::string()); }
    std::string takeData() { return std::exchange(data_, std::string()); }

private:
    static void keepData(void* context, const uint8_t* b, size_t n) {
        static_cast<Session*>(context)->data_.append(reinterpret_cast<const char*>(b), n);
    }
    static void keepWire(void* context, const uint8_t* b, size_t n) {
        static_cast<Session*>(context)->wire_.append(reinterpret_cast<const char*>(b), n);
    }
    Telnet::TelnetSession session_;
    std::string data_, wire_;
};

TEST(Telnet, DoorOffersWhatACallersTerminalNeedsAndPassiveOffersNothing) {
    Session door;
    EXPECT_EQ(door.takeWire(), kOffers);
    Session passive(Telnet::Negotiation::Bbs);
    EXPECT_EQ(passive.takeWire(), "");
}

// Each client's reply to the door's offers, as captured (Debian 12:
// inetutils-telnet 2.4, telnet-ssl 0.17, busybox 1.35) on a fresh
// connection, and after a BBS had made the same offers first (the clients
// answer again, not all as RFC 1143 would have them). The door answers by
// RFC 1143 once; the captures show no client replying to that answer, so
// the dialogue ends; and none of it reaches the door as keys.
TEST(Telnet, RealClientOpeningsAreAnsweredOnceAndEndTheDialogue) {
    struct Opening {
        const char* client;
        std::vector<std::string> rounds;    // the client's bytes, read by read
        std::vector<std::string> answers;   // the door's answer to each
    };
    const std::string inetutils = bytes({IAC, DO, ECHO_, IAC, DO, SGA, IAC, WILL, SGA, IAC, DO, BINARY, IAC, WILL, BINARY});
    // busybox answers DO SUPPRESS-GO-AHEAD with DONT, and refuses BINARY both ways.
    const std::string busybox = bytes({IAC, DO, ECHO_, IAC, DO, SGA, IAC, DONT, SGA, IAC, DONT, BINARY, IAC, WONT, BINARY});
    const std::string busyboxAgain = bytes({IAC, DO, SGA, IAC, DONT, SGA, IAC, DONT, BINARY, IAC, WONT, BINARY});
    const Opening kOpenings[] = {
        {"inetutils-telnet", {inetutils}, {""}},
        {"telnet-ssl", {inetutils}, {""}},
        {"busybox telnet", {busybox}, {bytes({IAC, WONT, SGA})}},
        {"inetutils-telnet after a BBS's offers", {inetutils}, {""}},
        {"busybox telnet after a BBS's offers", {busyboxAgain}, {bytes({IAC, WONT, SGA})}},
        // A BBS asked for the terminal type and window size before the door
        // started; telnet-ssl's late answer is refused, its window size ignored.
        {"telnet-ssl after a BBS's DO TTYPE, DO NAWS",
         {bytes({IAC, WILL, TTYPE, IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE}), inetutils},
         {bytes({IAC, DONT, TTYPE, IAC, DONT, NAWS}), ""}},
    };
    for (const Opening& opening : kOpenings) {
        SCOPED_TRACE(opening.client);
        Session door;
        ASSERT_EQ(door.takeWire(), kOffers);
        for (size_t round = 0; round < opening.rounds.size(); ++round) {
            SCOPED_TRACE(round);
            EXPECT_EQ(door.receive(opening.rounds[round]), opening.answers[round]);
        }
        EXPECT_EQ(door.takeData(), "");
        door.receive("Y");
        EXPECT_EQ(door.takeData(), "Y");
    }
}

// Requests for what the door does not do are refused; a request to switch off
// what is on is followed and confirmed; one for the state already in force
// gets no answer (RFC 1143), however often it comes.
TEST(Telnet, RequestsAreAnsweredByRfc1143) {
    struct Request {
        const char* what;
        std::string peer;
        std::string answer;
    };
    const std::string agreed = bytes({IAC, DO, ECHO_, IAC, DO, SGA, IAC, WILL, SGA, IAC, DO, BINARY, IAC, WILL, BINARY});
    const Request kRequests[] = {
        {"DO TTYPE", bytes({IAC, DO, TTYPE}), bytes({IAC, WONT, TTYPE})},
        {"WILL NAWS", bytes({IAC, WILL, NAWS}), bytes({IAC, DONT, NAWS})},
        {"DO LINEMODE", bytes({IAC, DO, LINEMODE}), bytes({IAC, WONT, LINEMODE})},
        {"WILL LINEMODE", bytes({IAC, WILL, LINEMODE}), bytes({IAC, DONT, LINEMODE})},
        {"WILL ECHO: the client must not echo", bytes({IAC, WILL, ECHO_}), bytes({IAC, DONT, ECHO_})},
        {"DO ECHO again", bytes({IAC, DO, ECHO_, IAC, DO, ECHO_}), ""},
        {"DONT ECHO", bytes({IAC, DONT, ECHO_}), bytes({IAC, WONT, ECHO_})},
        {"WONT SGA", bytes({IAC, WONT, SGA}), bytes({IAC, DONT, SGA})},
        {"WONT and DONT of what is off", bytes({IAC, WONT, TTYPE, IAC, DONT, NAWS}), ""},
    };
    for (const Request& request : kRequests) {
        SCOPED_TRACE(request.what);
        Session door;
        door.takeWire();
        ASSERT_EQ(door.receive(agreed), "");
        EXPECT_EQ(door.receive(request.peer), request.answer);
        EXPECT_EQ(door.takeData(), "");
    }
}

// Everything a telnet peer can put in the stream besides data is taken out;
// Enter is one CR however it comes; IAC IAC is byte 255. The same whether
// the bytes come in one read or one byte a read.
TEST(Telnet, DataComesOutWithoutProtocolAndEnterAsOneCr) {
    struct Stream {
        const char* what;
        std::string peer;
        std::string data;
    };
    const Stream kStreams[] = {
        {"CR NUL, CR LF, CR alone", std::string("a\r\0b\r\nc\rd", 9), "a\rb\rc\rd"},
        {"two Enters", std::string("\r\0\r\0\r\n\r", 7), "\r\r\r\r"},
        {"LF and NUL not after CR", std::string("\n\0x", 3), std::string("\n\0x", 3)},
        {"IAC IAC", bytes({'a', IAC, IAC, 'b', IAC, IAC, IAC, IAC}), "a\xff" "b\xff\xff"},
        {"commands", bytes({'a', IAC, 241, IAC, 246, IAC, 249, IAC, 242, IAC, 244, 'b'}), "ab"},
        {"subnegotiations", bytes({'a', IAC, SB, TTYPE, 0, 'A', 'N', 'S', 'I', IAC, SE, 'b', IAC, SB, NEW_ENVIRON, 0, 0,
                                   'U', 'S', 'E', 'R', 1, 'x', IAC, SE, 'c', IAC, SB, NAWS, 0, IAC, IAC, 0, 25, IAC, SE, 'd'}),
         "abcd"},
        {"Enter split by a command", bytes({'a', '\r', IAC, 241, 0, 'b'}), "a\rb"},
        {"cp437 and 255", bytes({0xb0, 0xdb, IAC, IAC, 0x80}), "\xb0\xdb\xff\x80"},
    };
    for (const Stream& stream : kStreams) {
        SCOPED_TRACE(stream.what);
        for (bool byteByByte : {false, true}) {
            Session door;
            door.takeWire();
            if (byteByByte) {
                for (char c : stream.peer) door.receive(std::string(1, c));
            } else {
                door.receive(stream.peer);
            }
            EXPECT_EQ(door.takeData(), stream.data) << (byteByByte ? "byte by byte" : "one read");
        }
    }
}

TEST(Telnet, DoorsBytesGoOutWithIacDoubled) {
    Session door;
    door.takeWire();
    EXPECT_EQ(door.send(bytes({'x', IAC, '\r', 0, '\n', IAC, IAC})), bytes({'x', IAC, IAC, '\r', 0, '\n', IAC, IAC, IAC, IAC}));
    EXPECT_EQ(door.send(""), "");
}

// A BBS that keeps control of the options: the door answers nothing, yet
// the protocol still never reaches it as keys.
TEST(Telnet, PassiveSessionAnswersNothingAndStillTakesTheProtocolOut) {
    Session passive(Telnet::Negotiation::Bbs);
    EXPECT_EQ(passive.receive(bytes({IAC, DO, TTYPE, IAC, WILL, NAWS, IAC, DO, ECHO_, 'Y', IAC, IAC, '\r', 0})), "");
    EXPECT_EQ(passive.takeData(), "Y\xff\r");
    EXPECT_EQ(passive.send("\xff"), "\xff\xff");
}

}  // namespace

namespace {

// A subnegotiation longer than the library keeps, never closed in time: its
// bytes are protocol to the end (IAC SE), not keys, in whichever pieces
// they arrive; the data around it is the caller's.
TEST(Telnet, OverlongSubnegotiationIsDroppedUpToItsEnd) {
    for (const bool passive : {false, true}) {
        for (const size_t piece : {size_t{1} << 20, size_t{997}}) {
            SCOPED_TRACE(std::string(passive ? "passive" : "negotiating") + ", pieces of " + std::to_string(piece));
            Session session(passive ? Telnet::Negotiation::Bbs : Telnet::Negotiation::Door);
            std::string stream = "A" + bytes({IAC, SB, TTYPE});
            for (int i = 0; i < 40000; ++i) stream += static_cast<char>('a' + i % 26);
            stream += bytes({IAC, IAC}) + "tail" + bytes({IAC, SE}) + "B" + bytes({IAC, IAC}) + "C";
            for (size_t at = 0; at < stream.size(); at += piece) session.receive(stream.substr(at, piece));
            const std::string data = session.takeData();
            EXPECT_TRUE(data == "AB\xff" "C") << data.size() << " bytes: " << testing::PrintToString(data.substr(0, 40));
        }
    }
}

}  // namespace
