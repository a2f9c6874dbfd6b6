// tests/e2e/support/private_mounts.h -- mounts that only this test process
// and the doors it starts see: a mount namespace of the process's own (each
// test runs in a process of its own under ctest), and what the tests build
// in it: a machine without /proc, a system log the test reads.
#pragma once

#include <string>

// Takes the mount namespace, once. Empty on success, else why not (the
// test is then skipped, saying so).
std::string privateMounts();

// /proc covered by an empty directory, as in a chroot or a bare container:
// for a child about to start a door (a sanitizer in the test process itself
// needs /proc to the end). Empty on success, else why not.
std::string hideProc();

// No system log: /dev/log, where it is, covered by /dev/null, so that a
// program's record goes nowhere (as in a container without a log daemon).
// Empty on success, else why not.
std::string hideSystemLog();

// The system log as a program reaches it (/dev/log), received by the test:
// a datagram socket in a scratch directory, put at /dev/log in the private
// mounts (/dev is rebuilt as a copy holding it). Skipped tests say why.
class TestSystemLog {
public:
    TestSystemLog();
    ~TestSystemLog();
    TestSystemLog(const TestSystemLog&) = delete;
    TestSystemLog& operator=(const TestSystemLog&) = delete;

    // Empty when the log is in place, else why it is not.
    const std::string& unavailable() const { return why_; }

    // Every record received so far, one per line, as the program sent it
    // ("<11>Mon dd hh:mm:ss vexograph[pid]: text").
    std::string records();

private:
    std::string why_;        // why the log could not be put in place
    std::string scratch_;    // the directory of the socket
    int socket_ = -1;        // the receiving end
    std::string received_;   // records taken so far
};
