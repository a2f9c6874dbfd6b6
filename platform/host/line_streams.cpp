// platform/host/line_streams.cpp -- the four kinds of stream a line can be:
// standard input and output, an inherited descriptor, a TCP connection the
// door makes, a serial device or pseudo-terminal opened by path.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/host_names.h"
#include "platform/host/line_attachment.h"
#include "platform/host/process.h"
#include "platform/host/signals.h"

namespace Line {

namespace {

bool descriptorOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

// The door waits this long for the BBS to take its connection, then says so.
constexpr int kConnectLimitSeconds = 10;

// Waits for a non-blocking connect to finish by `deadlineMs`. 0 once
// connected; -1 with `error` set when refused; -2 when the time is up.
int awaitConnect(int socket, uint64_t deadlineMs, int& error) {
    for (;;) {
        const uint64_t now = Host::monotonicMs();
        if (now >= deadlineMs) return -2;
        pollfd done = {socket, POLLOUT, 0};
        if (Host::pollWaiting(&done, 1, static_cast<int>(deadlineMs - now)) <= 0) continue;
        socklen_t size = sizeof error;
        if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        return error == 0 ? 0 : -1;
    }
}

bool connectTcp(LineAttachment& line, char* problem, size_t problemSize) {
    Host::HostAddresses found;
    if (!Host::lookUpHost(line.setting.host, line.setting.service, found, problem, problemSize)) return false;
    const uint64_t deadline = Host::monotonicMs() + kConnectLimitSeconds * 1000u;
    int error = 0;
    bool timedOut = false;
    for (int at = 0; at < found.count && !timedOut; ++at) {
        const sockaddr* address = reinterpret_cast<const sockaddr*>(&found.address[at]);
        int socket = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (socket < 0) {
            error = errno;
            continue;
        }
        int result = connect(socket, address, found.length[at]);
        if (result != 0 && errno == EINPROGRESS) {
            result = awaitConnect(socket, deadline, error);
            timedOut = result == -2;
        } else if (result != 0) {
            error = errno;
        }
        if (result == 0) {
            fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) & ~O_NONBLOCK);
            // The line holds a screen back and writes it whole; Nagle's wait
            // would only delay the echo of a single key.
            int on = 1;
            setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            line.input = line.output = socket;
            return true;
        }
        close(socket);
    }
    if (timedOut) {
        std::snprintf(problem, problemSize,
                      "nothing took the connection to %s port %s within %d seconds: check that the BBS listens"
                      " there and accepts its door's connection",
                      line.setting.host, line.setting.service, kConnectLimitSeconds);
    } else {
        std::snprintf(problem, problemSize, "nothing answers there (%s): check that the BBS listens at %s port %s",
                      std::strerror(error), line.setting.host, line.setting.service);
    }
    return false;
}

// What a descriptor is, in a sysop's words, for a report.
const char* kindOfStream(const struct stat& info, int descriptor) {
    if (S_ISREG(info.st_mode)) return "a regular file";
    if (S_ISFIFO(info.st_mode)) return "a pipe";
    if (S_ISDIR(info.st_mode)) return "a directory";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    if (S_ISCHR(info.st_mode)) return isatty(descriptor) ? "a terminal" : "a device that is no terminal";
    return "neither a socket nor a terminal";
}

// A descriptor the BBS names as the caller's connection must be one: the
// screens would otherwise be written into a file it happened to leave open,
// or drawn on the sysop's own screen. On 0, 1 and 2 (the door's standard
// streams) only the kind of stream the comm type names is his; above them a
// socket or a terminal of the door's own.
bool handedOverIsConnection(int descriptor, Handover expected, char* problem, size_t problemSize) {
    if (expected == Handover::Any) return true;
    struct stat info;
    if (fstat(descriptor, &info) != 0) return true;   // an open descriptor; its use will tell
    const bool socket = S_ISSOCK(info.st_mode);
    const bool terminal = S_ISCHR(info.st_mode) && isatty(descriptor);
    const bool standard = descriptor <= STDERR_FILENO;
    bool fits = socket || terminal;
    if (standard) fits = expected == Handover::Socket ? socket : terminal;
    if (fits) return true;
    const char* wanted = expected == Handover::Socket ? "the caller's socket (comm type 2)"
                                                      : "the caller's serial line or terminal (comm type 1)";
    if (standard && (socket || terminal)) {
        std::snprintf(problem, problemSize,
                      "descriptor %d is the door's own standard %s, %s, not %s: have the BBS write the number of"
                      " the caller's connection there",
                      descriptor, descriptor == 0 ? "input" : descriptor == 1 ? "output" : "error",
                      kindOfStream(info, descriptor), wanted);
    } else {
        std::snprintf(problem, problemSize,
                      "descriptor %d is %s, not a caller's connection: have the BBS write the number of %s there",
                      descriptor, kindOfStream(info, descriptor), wanted);
    }
    return false;
}

}  // namespace

bool openStream(LineAttachment& line, char* problem, size_t problemSize) {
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
            if (!handedOverIsConnection(line.setting.descriptor, line.setting.handover, problem, problemSize))
                return false;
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
            // It stays non-blocking: the description is the door's own, and
            // it is only read after poll() has said there is something.
            line.input = line.output = descriptor;
            break;
        }
    }
    return true;
}

}  // namespace Line
