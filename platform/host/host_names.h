// platform/host/host_names.h -- the host and port of a tcp: setting as
// socket addresses. The door is a static program: the system's name service
// switch (which getaddrinfo loads as shared libraries of the exact C library
// the door was built with) is not used. A host is a numeric IPv4 or IPv6
// address, or a name in /etc/hosts (localhost also without it); the port is
// a number.
#pragma once

#include <sys/socket.h>

#include <cstddef>

namespace Host {

struct HostAddresses {
    sockaddr_storage address[8];   // the addresses, in the order to try them
    socklen_t length[8];           // the size of each
    int count = 0;                 // entries in use
};

// False, with the reason for the sysop in `problem`, when the host or the
// port names nothing this way. `hostsFile` is /etc/hosts but for tests.
bool lookUpHost(const char* host, const char* port, HostAddresses& found, char* problem, size_t problemSize,
                const char* hostsFile = "/etc/hosts");

}  // namespace Host
