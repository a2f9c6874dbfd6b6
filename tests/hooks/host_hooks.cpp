// tests/hooks/host_hooks.cpp -- the host's test hooks. They reach the host
// through its own state records and operations only; the two things a test
// takes over outright (the pause's sleep and the process's end) replace the
// host's weak versions when this library is linked.
#include "tests/hooks/host_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/entry.h"
#include "platform/host/process.h"
#include "platform/host/signals.h"
#include "platform/host/terminal.h"
#include "platform/platform.h"

namespace {

struct HookState {
    std::string captured;               // captureScreen: what the local screen showed since the last takeScreen
    int keysIn = -1;                    // typeKeys: the pipe's end the test writes keys into
    std::vector<std::string> words;     // setCommandLine: the program path, then argument 1 on
    std::vector<char*> argv;            // setCommandLine: `words` as main() would get them
    bool skipPauses = false;            // skipPauses: pauses return at once
    std::jmp_buf* exitCatcher = nullptr;  // catchExit: the end longjmps here instead of ending
    void (*caller)(void*, bool) = nullptr;  // callerAtWaits: acts at each wait, and no wait blocks
    void* callerContext = nullptr;        // ... handed back to it
    unsigned blockingWaits = 0;           // blockingWaits: waits that came to block (with no caller at waits)
};
HookState hooks;

void keepShown(void*, const uint8_t* bytes, size_t count) {
    hooks.captured.append(reinterpret_cast<const char*>(bytes), count);
}

[[noreturn]] void hookFailed(const char* what) {
    std::fprintf(stderr, "test hooks: %s\n", what);
    std::abort();
}

}  // namespace

namespace Host {

void pauseSleep(uint16_t milliseconds) {
    if (hooks.caller != nullptr) hooks.caller(hooks.callerContext, true);
    else if (!hooks.skipPauses) sleepActing(milliseconds);
}

int beforeBlocking(int timeoutMs) {
    if (timeoutMs != 0) ++hooks.blockingWaits;
    if (hooks.caller == nullptr) return timeoutMs;
    hooks.caller(hooks.callerContext, false);
    return 0;
}

void endProcess(uint8_t code) {
    if (hooks.exitCatcher != nullptr) std::longjmp(*hooks.exitCatcher, code + 1);
    _exit(code);
}

}  // namespace Host

namespace HostTest {

void captureScreen() {
    hooks.captured.clear();
    Platform::setScreenSink(keepShown, nullptr);
}

std::string takeScreen() {
    std::string shown;
    shown.swap(hooks.captured);
    return shown;
}

void typeKeys(const std::string& keys) {
    if (hooks.keysIn < 0) {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) hookFailed("no pipe for the typed keys");
        // Room for any one test's or fuzz input's keys: a write that would
        // block is a test's mistake, reported, never a hang.
        fcntl(pipeEnds[1], F_SETPIPE_SZ, 1 << 20);
        fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
        Host::terminalRestore();
        dup2(pipeEnds[0], STDIN_FILENO);
        close(pipeEnds[0]);
        hooks.keysIn = pipeEnds[1];
        Host::keyboardStart();
    }
    if (keys.empty()) return;
    if (write(hooks.keysIn, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        hookFailed("the typed keys do not fit the keyboard pipe");
}

void setCommandLine(const std::string& path, const std::string& arguments) {
    hooks.words.assign(1, path);
    size_t i = 0;
    while (i < arguments.size()) {
        while (i < arguments.size() && arguments[i] == ' ') ++i;
        size_t start = i;
        while (i < arguments.size() && arguments[i] != ' ') ++i;
        if (i > start) hooks.words.push_back(arguments.substr(start, i - start));
    }
    hooks.argv.clear();
    for (std::string& word : hooks.words) hooks.argv.push_back(word.data());
    hooks.argv.push_back(nullptr);
    Host::ProcessState& process = Host::processState;
    process.argumentCount = static_cast<int>(hooks.words.size());
    process.arguments = hooks.argv.data();
    std::snprintf(process.programPath, sizeof process.programPath, "%s", path.c_str());
    process.programPathLooked = true;
    process.programPathFound = true;
}

unsigned idleWaits() { return Host::terminal.idleWaits; }

unsigned blockingWaits() { return hooks.blockingWaits; }

void skipPauses(bool skip) { hooks.skipPauses = skip; }

void catchExit(std::jmp_buf* target) { hooks.exitCatcher = target; }

void signalArrives(int number) {
    Host::signals.pending = number;
    Host::signals.arrived = 1;
}

void forgetSignals() {
    Host::signals.pending = 0;
    Host::signals.hangup = 0;
    Host::signals.arrived = 0;
    Host::signals.endsAtOnce = 0;
    Host::signals.waitDepth = 0;
}

void callerAtWaits(void (*act)(void* context, bool pause), void* context) {
    hooks.caller = act;
    hooks.callerContext = context;
}

}  // namespace HostTest
