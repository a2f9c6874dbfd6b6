// platform/host/line.cpp -- the streams that carry remote callers: standard
// input and output, an inherited descriptor, a TCP connection, a serial
// device or pseudo-terminal; with or without the telnet protocol.
#include "platform/pc/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Line {

namespace {

// Telnet's command bytes (RFC 854).
constexpr uint8_t kIac = 255;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kWill = 251;
constexpr uint8_t kDont = 254;

// After a look at the stream found nothing, this many platform entries pass
// before the next look: a door drawing a screen enters the platform several
// times per byte, and a caller's key is still taken within microseconds. An
// idle wait looks at once (lineLookSoon).
constexpr unsigned kQuietEntries = 64;
// A caller who sends a line with Enter and hangs up at once has his bytes
// arrive with the end of the stream. On a modem line they come well before
// the carrier goes and the door has long taken them; here the carrier stays
// up until they are taken and this long after the last of them came in.
// A caller who hangs up with nothing on its way loses the carrier at once.
constexpr uint64_t kCarrierAfterInputMs = 500;
uint64_t carrierAfterInputMs = kCarrierAfterInputMs;   // PcTest::carrierAfterInput changes it

constexpr char kTelnetSuffix[] = ",telnet";

void copyText(char* target, size_t size, const char* source, size_t count) {
    if (count >= size) count = size - 1;
    std::memcpy(target, source, count);
    target[count] = '\0';
}

bool descriptorOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

bool isSocket(int descriptor) {
    struct stat info;
    return fstat(descriptor, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool sameFile(int a, int b) {
    struct stat first, second;
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino && first.st_rdev == second.st_rdev;
}

// Raw as a serial line is for a door: every byte at once and unaltered, no
// echo, no signals from the caller's keys, no output processing; the speed
// stays as the BBS set it. HUPCL is cleared so that the door's closing of the
// line never drops DTR under the caller.
void makeRaw(termios& settings) {
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | HUPCL);
    settings.c_cflag |= CS8;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

void takeTerminal(LineAttachment& line, int descriptor) {
    if (!isatty(descriptor)) return;
    for (int i = 0; i < line.terminalCount; ++i)
        if (sameFile(line.terminals[i], descriptor)) return;
    termios settings;
    if (tcgetattr(descriptor, &settings) != 0) return;
    int slot = line.terminalCount++;
    line.terminals[slot] = descriptor;
    line.savedTerminal[slot] = settings;
    makeRaw(settings);
    tcsetattr(descriptor, TCSANOW, &settings);
    line.terminalsRaw = true;

    int bits = 0;
    if (!line.hasModemLines && ioctl(descriptor, TIOCMGET, &bits) == 0) {
        line.hasModemLines = true;
        line.foundModemLines = bits & (TIOCM_DTR | TIOCM_RTS);
        line.appliedModemLines = line.foundModemLines;
    }
}

bool connectTcp(LineAttachment& line, char* problem, size_t problemSize) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int status = getaddrinfo(line.setting.host, line.setting.service, &hints, &found);
    if (status != 0) {
        std::snprintf(problem, problemSize, "the host cannot be looked up (%s): check the host name",
                      gai_strerror(status));
        return false;
    }
    int error = 0;
    for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
        int socket = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (socket < 0) {
            error = errno;
            continue;
        }
        if (connect(socket, address->ai_addr, address->ai_addrlen) == 0) {
            // The line holds a screen back and writes it whole; Nagle's wait
            // would only delay the echo of a single key.
            int on = 1;
            setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            line.input = line.output = socket;
            freeaddrinfo(found);
            return true;
        }
        error = errno;
        close(socket);
    }
    freeaddrinfo(found);
    std::snprintf(problem, problemSize, "nothing answers there (%s): check that the BBS listens at %s port %s",
                  std::strerror(error), line.setting.host, line.setting.service);
    return false;
}

// Takes the telnet protocol out of what the stream delivered: commands and
// negotiations are skipped, IAC IAC is a data byte 255, and the NUL or LF
// that a telnet client sends after CR is dropped, so Enter arrives as 13.
void takeTelnet(LineAttachment& line, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint8_t byte = bytes[i];
        switch (line.telnetState) {
            case TelnetState::AfterCr:
                line.telnetState = TelnetState::Data;
                if (byte == 0 || byte == '\n') break;
                [[fallthrough]];
            case TelnetState::Data:
                if (byte == kIac) {
                    line.telnetState = TelnetState::Command;
                } else {
                    line.in[line.inFill++] = byte;
                    if (byte == '\r') line.telnetState = TelnetState::AfterCr;
                }
                break;
            case TelnetState::Command:
                if (byte == kIac) {
                    line.in[line.inFill++] = kIac;
                    line.telnetState = TelnetState::Data;
                } else if (byte >= kWill && byte <= kDont) {
                    line.telnetState = TelnetState::Option;
                } else if (byte == kSb) {
                    line.telnetState = TelnetState::Sub;
                } else {
                    line.telnetState = TelnetState::Data;   // NOP, GA, AYT ... carry no data
                }
                break;
            case TelnetState::Option:
                line.telnetState = TelnetState::Data;
                break;
            case TelnetState::Sub:
                if (byte == kIac) line.telnetState = TelnetState::SubCommand;
                break;
            case TelnetState::SubCommand:
                line.telnetState = byte == kSe ? TelnetState::Data : TelnetState::Sub;
                break;
        }
    }
}

}  // namespace

bool parseSetting(const char* value, LineSetting& setting, char* problem, size_t problemSize) {
    setting = LineSetting();
    if (value == nullptr || value[0] == '\0') value = "stdio";
    copyText(setting.text, sizeof setting.text, value, std::strlen(value));

    size_t length = std::strlen(value);
    const size_t suffix = sizeof kTelnetSuffix - 1;
    if (length > suffix && std::strcmp(value + length - suffix, kTelnetSuffix) == 0) {
        setting.telnet = true;
        length -= suffix;
    }
    char body[256];
    copyText(body, sizeof body, value, length);

    if (std::strcmp(body, "stdio") == 0) {
        setting.kind = Kind::Stdio;
    } else if (std::strncmp(body, "fd:", 3) == 0) {
        char* end = nullptr;
        long number = std::strtol(body + 3, &end, 10);
        if (body[3] < '0' || body[3] > '9' || *end != '\0' || number > 1000000) {
            std::snprintf(problem, problemSize, "names no descriptor: write fd: and its number, as fd:5");
            return false;
        }
        setting.kind = Kind::Descriptor;
        setting.descriptor = static_cast<int>(number);
    } else if (std::strncmp(body, "tcp:", 4) == 0) {
        const char* address = body + 4;
        const char* colon = std::strrchr(address, ':');
        if (colon == nullptr || colon == address || colon[1] == '\0') {
            std::snprintf(problem, problemSize, "needs a host and a port: write tcp:HOST:PORT, as tcp:127.0.0.1:2323");
            return false;
        }
        const char* host = address;
        size_t hostLength = static_cast<size_t>(colon - address);
        if (hostLength >= 2 && host[0] == '[' && host[hostLength - 1] == ']') {   // [::1]:2323
            ++host;
            hostLength -= 2;
        }
        setting.kind = Kind::Tcp;
        copyText(setting.host, sizeof setting.host, host, hostLength);
        copyText(setting.service, sizeof setting.service, colon + 1, std::strlen(colon + 1));
    } else if (body[0] == '/') {
        setting.kind = Kind::Device;
        copyText(setting.path, sizeof setting.path, body, length);
    } else {
        std::snprintf(problem, problemSize,
                      "names no line: set it to stdio, fd:N, tcp:HOST:PORT or a device path such as /dev/ttyS0"
                      " (with ,telnet after fd:N or tcp:HOST:PORT for a telnet stream)");
        return false;
    }
    if (setting.telnet && setting.kind != Kind::Descriptor && setting.kind != Kind::Tcp) {
        std::snprintf(problem, problemSize,
                      "puts ,telnet where it does not belong: it goes only after fd:N or tcp:HOST:PORT (for a telnet"
                      " socket on standard input, write fd:0,telnet)");
        return false;
    }
    return true;
}

bool lineOpen(LineAttachment& line, char* problem, size_t problemSize) {
    switch (line.setting.kind) {
        case Kind::Stdio:
            if (!descriptorOpen(STDIN_FILENO) || !descriptorOpen(STDOUT_FILENO)) {
                std::snprintf(problem, problemSize, "standard input or output is closed: have the BBS start the door"
                                                    " with the caller on both");
                return false;
            }
            line.input = STDIN_FILENO;
            line.output = STDOUT_FILENO;
            break;
        case Kind::Descriptor:
            if (!descriptorOpen(line.setting.descriptor)) {
                std::snprintf(problem, problemSize,
                              "descriptor %d is not open: have the BBS pass the caller's connection as descriptor %d",
                              line.setting.descriptor, line.setting.descriptor);
                return false;
            }
            line.input = line.output = line.setting.descriptor;
            break;
        case Kind::Tcp:
            if (!connectTcp(line, problem, problemSize)) return false;
            break;
        case Kind::Device: {
            // Opened without waiting for a carrier the device may not report,
            // and without becoming the door's controlling terminal.
            int descriptor = ::open(line.setting.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (descriptor < 0) {
                std::snprintf(problem, problemSize, "it cannot be opened (%s): check the path and the door's rights on it",
                              std::strerror(errno));
                return false;
            }
            fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
            line.input = line.output = descriptor;
            break;
        }
    }
    line.outputIsSocket = isSocket(line.output);
    takeTerminal(line, line.input);
    takeTerminal(line, line.output);
    line.open = true;
    line.carrier = true;
    return true;
}

void lineLookSoon(LineAttachment& line) { line.quietLooks = 0; }

namespace {

uint64_t nowMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// The carrier of a caller who is gone drops once nothing he sent is left to
// take and his last bytes have had their moment to be read.
void followGone(LineAttachment& line) {
    if (line.gone && !lineByteWaiting(line) && nowMs() >= line.lastInputMs + carrierAfterInputMs)
        line.carrier = false;
}

// The caller is gone: nothing more is sent; what he sent before is still
// read to its end.
void noteGone(LineAttachment& line) {
    line.gone = true;
    followGone(line);
}

}  // namespace

void lineIntake(LineAttachment& line) {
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

    pollfd look = {line.input, POLLIN, 0};
    if (poll(&look, 1, 0) <= 0 || look.revents == 0) {
        line.quietLooks = kQuietEntries;
        return;
    }
    uint8_t raw[sizeof line.in];
    ssize_t n = ::read(line.input, raw, room);
    if (n > 0) {
        line.lastInputMs = nowMs();
        if (line.setting.telnet) {
            takeTelnet(line, raw, static_cast<size_t>(n));
        } else {
            std::memcpy(line.in + line.inFill, raw, static_cast<size_t>(n));
            line.inFill += static_cast<size_t>(n);
        }
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        // End of file, a hung-up terminal (EIO) or a reset connection: the caller is gone.
        line.inputEnded = true;
        noteGone(line);
    }
}

bool lineByteWaiting(const LineAttachment& line) { return line.inNext < line.inFill; }

uint8_t linePeek(const LineAttachment& line) { return line.in[line.inNext]; }

uint8_t lineTake(LineAttachment& line) { return line.in[line.inNext++]; }

size_t lineRoom(const LineAttachment& line) { return sizeof line.out - line.outFill; }

void lineSend(LineAttachment& line, uint8_t byte) {
    if (!line.carrier || line.gone) return;
    const size_t need = line.setting.telnet && byte == kIac ? 2 : 1;
    if (lineRoom(line) < need) lineFlush(line);
    line.out[line.outFill++] = byte;
    if (need == 2) line.out[line.outFill++] = kIac;
}

void lineFlush(LineAttachment& line) {
    size_t sent = 0;
    while (sent < line.outFill && line.carrier && !line.gone) {
        const uint8_t* bytes = line.out + sent;
        size_t count = line.outFill - sent;
        ssize_t n = line.outputIsSocket ? ::send(line.output, bytes, count, MSG_NOSIGNAL)
                                        : ::write(line.output, bytes, count);
        if (n > 0) {
            ++line.writes;
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor the BBS made non-blocking: wait until the caller takes more.
            pollfd room = {line.output, POLLOUT, 0};
            poll(&room, 1, 1000);
        } else {
            noteGone(line);   // reset, broken pipe, hung-up terminal
        }
    }
    line.outFill = 0;
}

void lineSetModem(LineAttachment& line, bool dtr, bool rts) {
    if (!line.hasModemLines || line.terminalCount == 0) return;
    int wanted = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int raise = wanted & ~line.appliedModemLines;
    int lower = line.appliedModemLines & ~wanted;
    if (raise != 0) ioctl(line.terminals[0], TIOCMBIS, &raise);
    if (lower != 0) ioctl(line.terminals[0], TIOCMBIC, &lower);
    line.appliedModemLines = wanted;
}

void lineFoundModem(const LineAttachment& line, bool& dtr, bool& rts) {
    dtr = !line.hasModemLines || (line.foundModemLines & TIOCM_DTR) != 0;
    rts = !line.hasModemLines || (line.foundModemLines & TIOCM_RTS) != 0;
}

void lineRestore(LineAttachment& line) {
    if (!line.open) return;
    if (line.hasModemLines) {
        bool dtr = false, rts = false;
        lineFoundModem(line, dtr, rts);
        lineSetModem(line, dtr, rts);
    }
    if (line.terminalsRaw) {
        for (int i = 0; i < line.terminalCount; ++i) tcsetattr(line.terminals[i], TCSADRAIN, &line.savedTerminal[i]);
        line.terminalsRaw = false;
    }
}

void setCarrierAfterInput(unsigned milliseconds) { carrierAfterInputMs = milliseconds; }

int lineWaitDescriptor(const LineAttachment& line) {
    return line.open && line.carrier && !line.inputEnded ? line.input : -1;
}

}  // namespace Line
