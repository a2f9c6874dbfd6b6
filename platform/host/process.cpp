// platform/host/process.cpp -- the program as a Linux process: start-up,
// command line, environment, numbers, the clock, signals and the end.
#include "platform/host/process.h"

#include <signal.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/host/entry.h"
#include "platform/host/files.h"
#include "platform/host/terminal.h"
#include "platform/pc/machine.h"
#include "platform/platform.h"

namespace {

using Host::processState;

// The terminating signal that arrived, 0 for none. The handler does nothing
// else: the end itself (flush, restore, exit) runs at the next platform entry,
// where it cannot cut a file update in half.
volatile sig_atomic_t pendingSignal = 0;

void recordSignal(int number) { pendingSignal = number; }

[[noreturn]] void endBySignal(int number) {
    Host::flushAll();
    Host::restoreAll();
    _exit(128 + number);
}

void atProgramEnd() {
    Host::flushAll();
    Host::restoreAll();
}

void catchSignals() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = recordSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;   // no SA_RESTART: a blocked poll or pause wakes to act on it
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A caller's dropped socket must show as a failed write, never kill the door.
    signal(SIGPIPE, SIG_IGN);
}

const char* realProgramPath() {
    if (!processState.programPathKnown) {
        ssize_t n = readlink("/proc/self/exe", processState.programPath, sizeof processState.programPath - 1);
        processState.programPath[n > 0 ? n : 0] = '\0';
        processState.programPathKnown = true;
    }
    return processState.programPath;
}

// splitmix64: small, fast and well mixed even from seeds that differ only in
// their low bits (two draws a few microseconds apart).
uint64_t nextRandom() {
    uint64_t z = (processState.randomState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

int hexDigit(uint8_t b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

}  // namespace

namespace Host {

ProcessState processState;

uint64_t monotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

void actOnSignal() {
    int number = pendingSignal;
    if (number != 0 && locksHeld() == 0) endBySignal(number);
}

void enterPlatform() {
    actOnSignal();
    Pc::machineEnter();
}

void restoreAll() {
    Pc::machineRestore();
    terminalRestore();
}

void sleepActing(uint16_t milliseconds) {
    struct timespec rest = {milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&rest, &rest) != 0 && errno == EINTR) actOnSignal();
}

__attribute__((weak)) void pauseSleep(uint16_t milliseconds) { sleepActing(milliseconds); }

__attribute__((weak)) void endProcess(uint8_t code) { _exit(code); }

}  // namespace Host

namespace Platform {

void platformStart(int argumentCount, char** arguments) {
    processState.argumentCount = argumentCount;
    processState.arguments = arguments;
    realProgramPath();
    catchSignals();
    Host::terminalStart();
    Pc::machineStart();
    // A door that returns from main() instead of calling exitProcess still
    // leaves the terminal as it found it.
    std::atexit(atProgramEnd);
}

LongText paramStr(uint8_t index) {
    Host::enterPlatform();
    if (index == 0) return programPath();
    if (index >= processState.argumentCount || processState.arguments == nullptr) return LongText();
    return LongText(processState.arguments[index]);
}

LongText programPath() {
    Host::enterPlatform();
    return LongText(realProgramPath());
}

LongText getEnv(const char* name) {
    Host::enterPlatform();
    const char* value = std::getenv(name);
    return LongText(value != nullptr ? value : "");
}

bool textToInteger(const LongText& text, int32_t& value) {
    Host::enterPlatform();
    size_t i = 0;
    while (i < text.length && text.bytes[i] == ' ') ++i;
    bool negative = false;
    if (i < text.length && (text.bytes[i] == '+' || text.bytes[i] == '-')) {
        negative = text.bytes[i] == '-';
        ++i;
    }
    bool hex = i < text.length && text.bytes[i] == '$';
    if (hex) ++i;
    if (i >= text.length) return false;   // no digit at all
    uint64_t magnitude = 0;
    for (; i < text.length; ++i) {
        int digit = hex ? hexDigit(text.bytes[i]) : (text.bytes[i] >= '0' && text.bytes[i] <= '9' ? text.bytes[i] - '0' : -1);
        if (digit < 0) return false;
        magnitude = magnitude * (hex ? 16u : 10u) + static_cast<uint64_t>(digit);
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    if (hex) {
        // A hexadecimal value is the 32-bit pattern, as the run-time library reads it: $FFFFFFFF is -1.
        uint32_t bits = static_cast<uint32_t>(magnitude);
        if (negative) bits = 0u - bits;
        value = static_cast<int32_t>(bits);
        return true;
    }
    if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
    return true;
}

LongText integerToText(int32_t value) {
    Host::enterPlatform();
    char digits[12];
    int n = 0;
    int64_t rest = value < 0 ? -static_cast<int64_t>(value) : value;
    do {
        digits[n++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest > 0);
    LongText text;
    if (value < 0) text.append('-');
    while (n > 0) text.append(static_cast<uint8_t>(digits[--n]));
    return text;
}

void exitProcess(uint8_t code) {
    Host::flushAll();
    Host::restoreAll();
    Host::endProcess(code);
}

void pauseMs(uint16_t milliseconds) {
    Host::enterPlatform();
    Host::flushAll();
    Host::noteActivity();
    if (milliseconds == 0) return;
    Host::pauseSleep(milliseconds);
    Host::enterPlatform();
}

void randomize() {
    Host::enterPlatform();
    struct timeval now;
    gettimeofday(&now, nullptr);
    processState.randomState = static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_usec);
}

uint16_t randomBelow(uint16_t limit) {
    Host::enterPlatform();
    if (limit == 0) return 0;
    // Draws below the largest multiple of `limit` only, so every result is equally likely.
    uint32_t span = 0x10000u - 0x10000u % limit;
    for (;;) {
        uint32_t draw = static_cast<uint32_t>(nextRandom() >> 48);
        if (draw < span) return static_cast<uint16_t>(draw % limit);
    }
}

double sine(double radians) {
    Host::enterPlatform();
    return std::sin(radians);
}

}  // namespace Platform
