// platform/host/terminal.h -- the local screen (standard output) and the
// local keyboard (standard input) as the host's other files and the test
// harness (tests/hooks) reach them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/host/keys.h"
#include "platform/host/output_stream.h"
#include "platform/host/raw_terminal.h"
#include "platform/platform.h"

namespace Host {

// The fields every shown byte and every look reads come first, together.
struct TerminalState {
    // Idle detection.
    unsigned fruitlessPolls = 0;                // looks for input that found none since the last activity
    uint64_t lastLookAt = 0;                    // the machine's clock at the last of them
    uint64_t fruitlessSinceRunningMs = 0;       // the door's running time when the run of them reached kPollsBeforeIdle
    bool waited = false;                        // an idle wait came since the last activity
    unsigned idleWaits = 0;                     // idle waits the looks have led to so far

    // Screen.
    bool screenUtf8 = false;                    // standard output is a UTF-8 terminal: show code page 437 as UTF-8
    bool screenDiscarded = false;               // standard output is the null device: the local copy is never made
    Platform::ScreenSink sink = nullptr;        // setScreenSink: shown bytes go here instead of standard output
    void* sinkContext = nullptr;                // handed back to `sink`
    size_t screenFill = 0;                      // bytes held in `screen` (last in the record)
    OutputStream screenStream;                  // standard output, written without blocking
    OutputStream reportStream;                  // standard error, for the fatal report
    uint8_t reportLine[512] = {};               // the fatal report's line being gathered for the system log and the file
    size_t reportFill = 0;                      // bytes held in `reportLine`
    char reportFile[256] = {};                  // keepReportsIn: where the reports are kept; empty for nowhere

    // Keyboard.
    bool keyboardLive = false;                  // standard input is read as the keyboard (started, not at end of file)
    bool keyboardEnded = false;                 // standard input reached its end or failed: no key will ever come
    RawTerminal keyboard;                       // the keyboard terminal, held raw while the door runs
    HostKeys::KeyboardMode keyMode;             // how raw keyboard bytes are decoded
    uint8_t raw[64] = {};                       // keyboard bytes read but not yet decoded (a sequence cut off)
    size_t rawFill = 0;                         // bytes held in `raw`
    uint64_t rawSinceMs = 0;                    // when the bytes now in `raw` arrived
    uint8_t keys[256] = {};                     // decoded keys not yet read, a ring
    size_t keyHead = 0;                         // ring index of the next key to read
    size_t keyCount = 0;                        // keys held in the ring

    // Last, so that the fields above share a page or two: a door whose
    // standard output is the null device never touches this buffer.
    uint8_t screen[8192] = {};                  // bytes for standard output not yet written
};
extern TerminalState terminal;

// Readies the local screen and keyboard at program start.
void terminalStart();

// An idle wait is about to block for `timeoutMs` (-1: no limit); returns
// how long it may. The door's own (weak) version returns it as it is; the
// test hooks put a caller here who acts at each of the door's waits.
int beforeBlocking(int timeoutMs);

// Takes standard input as the keyboard as it is now: a terminal is held raw
// and its keys decoded, anything else is read byte for byte as typed keys.
void keyboardStart();

// Puts the keyboard terminal's settings back; idempotent.
void terminalRestore();

// Writes what the local screen buffer holds.
void screenFlush();

// The standard input descriptor when it serves as the local keyboard, else -1.
int keyboardDescriptor();

// A SIGHUP came: true when it is the local caller's terminal hanging up
// (no line is in use and the keyboard terminal reports a hang-up), so that
// the door ends as for a caller who left, at its next look for a key. Safe
// in a signal handler.
bool keyboardNoteHangup();

// The fatal report's bytes, line by line, to the system log (facility user,
// ident "vexograph") when `toSystemLog`, and to the reports' file.
void reportLines(const uint8_t* bytes, size_t count, bool toSystemLog);

// One report's line appended to the reports' file, the oldest dropped to
// keep it within its size; nothing happens when it cannot be had.
void keepReport(const char* path, const char* line);

}  // namespace Host
