// tests/unit/support.h -- what the unit tests share: the door's texts as
// std::string and back, and a test in a data directory of its own (the
// temporary directory of tests/support/temp_dir.h, the caller's record
// pointing at it, the console started, its local screen caught). Also the
// small helpers the file and statistics tests share: the line rule written
// plainly, a count's two characters, and a file-size limit that plays a
// full disk.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "console/console.h"
#include "control/caller.h"
#include "platform/text.h"
#include "stats/countcode.h"
#include "tests/hooks/host_test.h"
#include "tests/support/temp_dir.h"

// A text's bytes as a string, and a string (its first bytes, up to the
// capacity) as a text.
template <size_t N>
std::string str(const Text<N>& text) {
    return std::string(reinterpret_cast<const char*>(text.bytes), text.length);
}
inline LongText text(const std::string& bytes) {
    LongText t;
    t.assign(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return t;
}

// Runs `child` in a forked process with a 10-second dead man's alarm and
// returns its wait status; childExit turns that into its exit code, or
// 128 + the signal that ended it.
template <typename F>
int inChild(F child) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(10);
        child();
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}
inline int childExit(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// A test in a temporary data directory: the caller's record reset to point
// at it, the console started and its local screen caught (and emptied)
// unless the test wants it left alone.
class DataDirTest : public TempDirTest {
protected:
    // `userName` is the caller's name for the run.
    explicit DataDirTest(const char* name, const char* userName = "Test Caller", bool catchScreen = true)
        : TempDirTest(name), userName_(userName), catchScreen_(catchScreen) {}

    void SetUp() override {
        TempDirTest::SetUp();
        callerInfo = {};
        callerInfo.dataDir = (dir.string() + "/").c_str();
        callerInfo.userName = userName_;
        consoleInit();
        if (catchScreen_) {
            HostTest::captureScreen();
            HostTest::takeScreen();
        }
    }

private:
    const char* userName_;       // the caller's name the test starts with
    bool catchScreen_;           // the local screen caught (and emptied) at the start
};

// A count's two characters as the statistics file holds them.
inline std::string countChars(int count) {
    const CountChars code = encodeCount(static_cast<int16_t>(count));
    return std::string{static_cast<char>(code.first), static_cast<char>(code.second)};
}

// Lines as the door reads them, cut at `capacity`: CR LF, LF or CR end a
// line, 26 ends the file, a last line needs no end.
inline std::vector<std::string> referenceLines(const std::string& bytes, size_t capacity) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        if (byte == 26) break;
        if (byte == '\r' || byte == '\n') {
            if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            lines.push_back(line.substr(0, capacity));
            line.clear();
            open = false;
            continue;
        }
        line += byte;
        open = true;
    }
    if (open) lines.push_back(line.substr(0, capacity));
    return lines;
}

// No file of this process may grow beyond `bytes`: a write past it fails
// as on a full disk (instead of raising SIGXFSZ).
inline void limitFileSize(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}
