// tests/support/temp_dir.h -- a directory of its own for each test, removed
// after it, with its files written and read whole: the one fixture every
// test that works on files starts from (the door's units, the sysop tool's
// modules and its network side alike), and the one maker of temporary
// directories the end-to-end helpers build their BBS homes in.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

// A new directory under the tests' temporary directory whose name says
// `what` made it; an empty path when none can be made.
inline std::filesystem::path makeTempDir(const std::string& what) {
    std::string pattern = testing::TempDir() + "vexograph-" + what + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

class TempDirTest : public testing::Test {
protected:
    // `name` goes into the directory's name, so that a directory left behind
    // says which test made it.
    explicit TempDirTest(std::string name) : name_(std::move(name)) {}

    void SetUp() override {
        dir = makeTempDir(name_);
        ASSERT_FALSE(dir.empty()) << "no temporary directory for " << name_ << " in " << testing::TempDir();
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // A file under the directory (a relative name may hold directories,
    // which are made as needed; an absolute one is taken as it is), written
    // or read whole ("" when missing).
    void writeFile(const std::filesystem::path& name, const std::string& content) const {
        const std::filesystem::path path = dir / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    std::string readFile(const std::filesystem::path& name) const {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    bool fileExists(const std::filesystem::path& name) const { return std::filesystem::exists(dir / name); }
    // The full path of a name in the directory, for the door's own calls.
    std::string at(const std::filesystem::path& name) const { return (dir / name).string(); }

    std::filesystem::path dir;   // the test's directory

private:
    std::string name_;           // what the directory's name says of its test
};
