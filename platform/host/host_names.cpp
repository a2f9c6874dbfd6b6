// platform/host/host_names.cpp -- a tcp: setting's host looked up the way a
// static program can: numeric, or in /etc/hosts.
#include "platform/host/host_names.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Host {

namespace {

// A numeric address into `found` with `port`; false when `text` is none.
bool addNumeric(const char* text, uint16_t port, HostAddresses& found) {
    if (found.count == 8) return true;
    sockaddr_storage& storage = found.address[found.count];
    std::memset(&storage, 0, sizeof storage);
    sockaddr_in& v4 = reinterpret_cast<sockaddr_in&>(storage);
    if (inet_pton(AF_INET, text, &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        found.length[found.count++] = sizeof v4;
        return true;
    }
    sockaddr_in6& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    if (inet_pton(AF_INET6, text, &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        found.length[found.count++] = sizeof v6;
        return true;
    }
    return false;
}

// One line of a hosts file: an address, then its names; '#' starts a comment.
void matchHostsLine(char* line, const char* host, uint16_t port, HostAddresses& found) {
    if (char* comment = std::strchr(line, '#')) *comment = '\0';
    char* rest = nullptr;
    const char* address = strtok_r(line, " \t\r", &rest);
    if (address == nullptr) return;
    for (const char* name = strtok_r(nullptr, " \t\r", &rest); name != nullptr; name = strtok_r(nullptr, " \t\r", &rest)) {
        if (strcasecmp(name, host) == 0) {
            addNumeric(address, port, found);
            return;
        }
    }
}

// Every line of `path` naming `host`, in the file's order. A line longer
// than the buffer is skipped whole.
void searchHostsFile(const char* path, const char* host, uint16_t port, HostAddresses& found) {
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    char buffer[4096];
    char line[1024];
    size_t fill = 0;
    bool skipping = false;
    ssize_t n;
    while ((n = ::read(file, buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                line[fill] = '\0';
                if (!skipping) matchHostsLine(line, host, port, found);
                fill = 0;
                skipping = false;
            } else if (fill + 1 < sizeof line) {
                line[fill++] = buffer[i];
            } else {
                skipping = true;
            }
        }
    }
    line[fill] = '\0';
    if (fill > 0 && !skipping) matchHostsLine(line, host, port, found);
    ::close(file);
}

}  // namespace

bool lookUpHost(const char* host, const char* port, HostAddresses& found, char* problem, size_t problemSize,
                const char* hostsFile) {
    found.count = 0;
    char* end = nullptr;
    const long number = std::strtol(port, &end, 10);
    if (port[0] < '0' || port[0] > '9' || *end != '\0' || number < 1 || number > 65535) {
        std::snprintf(problem, problemSize, "names no port: write the port's number, as tcp:127.0.0.1:2323");
        return false;
    }
    const uint16_t portNumber = static_cast<uint16_t>(number);
    if (addNumeric(host, portNumber, found)) return true;
    searchHostsFile(hostsFile, host, portNumber, found);
    // localhost is the machine itself (RFC 6761), with or without the file.
    if (found.count == 0 && strcasecmp(host, "localhost") == 0) {
        addNumeric("127.0.0.1", portNumber, found);
        addNumeric("::1", portNumber, found);
    }
    if (found.count > 0) return true;
    std::snprintf(problem, problemSize,
                  "the host %s cannot be looked up: the door takes a numeric address or a name in %s (it does not"
                  " ask a name server): write the BBS's address, or add the name to %s",
                  host, hostsFile, hostsFile);
    return false;
}

}  // namespace Host
