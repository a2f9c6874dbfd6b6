// tests/unit/data_dir.h -- a test in a temporary data directory of its own:
// the caller's record reset to point at it, the console started (its local
// screen caught unless a test wants it left alone), and the directory's
// files read and written whole. Also the small helpers the statistics tests
// share: a count's two characters, and a file-size limit that plays a full
// disk.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/console.h"
#include "control/caller.h"
#include "stats/countcode.h"
#include "tests/hooks/host_test.h"

class DataDirTest : public testing::Test {
protected:
    // `name` goes into the directory's name, so that a directory left behind
    // says which test made it; `userName` is the caller's name for the run.
    explicit DataDirTest(const char* name, const char* userName = "Test Caller", bool catchScreen = true)
        : name_(name), userName_(userName), catchScreen_(catchScreen) {}

    void SetUp() override {
        std::string pattern = "/tmp/vexograph-" + name_ + "-XXXXXX";
        dir = mkdtemp(pattern.data());
        callerInfo = {};
        callerInfo.dataDir = (dir.string() + "/").c_str();
        callerInfo.userName = userName_;
        consoleInit();
        if (catchScreen_) {
            HostTest::captureScreen();
            HostTest::takeScreen();
        }
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A file of the data directory, written or read whole ("" when missing).
    // (Not named read and write, which would hide the system calls in a test.)
    void writeFile(const std::string& name, const std::string& content) const {
        std::ofstream(dir / name, std::ios::binary) << content;
    }
    std::string readFile(const std::string& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool fileExists(const std::string& name) const { return std::filesystem::exists(dir / name); }

    std::filesystem::path dir;   // the data directory, removed after the test

private:
    std::string name_;           // what the directory's name says of its test
    const char* userName_;       // the caller's name the test starts with
    bool catchScreen_;           // the local screen caught (and emptied) at the start
};

// A count's two characters as the statistics file holds them.
inline std::string countChars(int count) {
    const CountChars code = encodeCount(static_cast<int16_t>(count));
    return std::string{static_cast<char>(code.first), static_cast<char>(code.second)};
}

// No file of this process may grow beyond `bytes`: a write past it fails
// as on a full disk (instead of raising SIGXFSZ).
inline void limitFileSize(rlim_t bytes) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}
