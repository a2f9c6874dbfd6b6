// platform/host/line_streams.cpp -- the four kinds of stream a line can be:
// standard input and output, an inherited descriptor, a TCP connection the
// door makes, a serial device or pseudo-terminal opened by path.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/line_attachment.h"

namespace Line {

namespace {

bool descriptorOpen(int descriptor) { return fcntl(descriptor, F_GETFD) != -1; }

bool isSocket(int descriptor) {
    struct stat info;
    return fstat(descriptor, &info) == 0 && S_ISSOCK(info.st_mode);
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
    return true;
}

}  // namespace Line
