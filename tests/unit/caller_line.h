// tests/unit/caller_line.h -- a COM port attached to one end of a socket
// pair, with the test playing the caller at the other end.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/entry.h"
#include "tests/hooks/pc_test.h"

struct CallerLine {
    int caller = -1;   // the caller's end
    int door = -1;     // the door's end, named by VEXOGRAPH_COM<port>
    int port = 0;      // 1 to 4

    // Makes the pair and names the door's end as fd:N (with `suffix`, such as
    // ",telnet"). The machine reads it at its next resetMachine.
    void attach(int comPort, const std::string& suffix = "") {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        caller = pair[0];
        door = pair[1];
        port = comPort;
        fcntl(caller, F_SETFL, O_NONBLOCK);
        setenv(variable().c_str(), ("fd:" + std::to_string(door) + suffix).c_str(), 1);
    }

    void detach() {
        if (caller >= 0) ::close(caller);
        if (door >= 0) ::close(door);
        caller = door = -1;
        unsetenv(variable().c_str());
    }

    std::string variable() const { return "VEXOGRAPH_COM" + std::to_string(port); }

    // Bytes from the caller; the line is read at the next platform entry.
    void send(const std::string& bytes) {
        ASSERT_EQ(write(caller, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        PcTest::lookAtLines();
    }

    // What reached the caller once the door waits (everything held is sent).
    std::string received() {
        Host::flushAll();
        std::string bytes;
        char buffer[8192];
        ssize_t n;
        while ((n = read(caller, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
        return bytes;
    }

    // The caller stops sending: the door reads the end of the stream, while
    // the caller can still read what was sent before.
    void hangUp() {
        shutdown(caller, SHUT_WR);
        PcTest::lookAtLines();
    }

    // The caller is gone altogether: writes to the line fail.
    void close() {
        ::close(caller);
        caller = -1;
    }
};
