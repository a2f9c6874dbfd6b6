// tests/sysop/door_dir.h -- what the sysop tool's module tests share: a
// door directory of its own for each test (the temporary directory of
// tests/support/temp_dir.h) with its files written, read back as the tool
// wrote them and as the door's own file layer reads them; a wall of
// numbered lines; and another process holding the data lock.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "sysop/doordir.h"
#include "sysop/walledit.h"
#include "tests/support/temp_dir.h"

// A door directory of its own for each test, removed afterwards.
class DoorDir : public TempDirTest {
public:
    // `name` names the module under test in the directory's name.
    explicit DoorDir(std::string name = "doordir") : TempDirTest(std::move(name)) {}

    void write(const std::string& name, const std::string& bytes) const { writeFile(name, bytes); }
    std::string read(const std::string& name) const { return readFile(name); }
    void writeLines(const std::string& name, const Sysop::Lines& lines) const {
        std::string bytes;
        for (const std::string& line : lines) bytes += line + "\r\n";
        write(name, bytes);
    }
    // The lines of a file the tool wrote: every line must end in CR LF.
    Sysop::Lines linesOf(const std::string& name) const {
        const std::string bytes = read(name);
        Sysop::Lines lines;
        size_t start = 0;
        for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(bytes.substr(start, end - start));
        EXPECT_EQ(start, bytes.size()) << name << " does not end in CR LF";
        return lines;
    }
    // What the door's own file layer reads from a file, line by line.
    Sysop::Lines doorReads(const std::string& name) const {
        Platform::TextFile file;
        Platform::assignFile(file, LongText(at(name).c_str()));
        Platform::openRead(file);
        EXPECT_EQ(Platform::ioResult(), Platform::kIoOk);
        Sysop::Lines lines;
        LongText line;
        while (!Platform::endOfFile(file)) {
            Platform::readLine(file, line);
            lines.emplace_back(reinterpret_cast<const char*>(line.bytes), line.length);
        }
        Platform::closeFile(file);
        Platform::ioResult();
        return lines;
    }
    bool has(const std::string& name) const { return fileExists(name); }
};

inline Sysop::Lines numberedWall() {
    Sysop::Lines wall;
    for (int i = 1; i <= Sysop::kWallLineCount; ++i) wall.push_back("line " + std::to_string(i));
    return wall;
}

// A process other than the test's (fcntl locks are per process) that holds
// the data lock until told to let go.
class LockHolder {
public:
    explicit LockHolder(const std::string& dir) {
        int locked[2], release[2];
        if (pipe(locked) != 0 || pipe(release) != 0) std::abort();
        child_ = fork();
        if (child_ == 0) {
            Sysop::DataLock lock(dir);
            char byte = lock.lock(0).ok ? 'y' : 'n';
            if (::write(locked[1], &byte, 1) != 1) _exit(2);
            if (::read(release[0], &byte, 1) < 0) _exit(2);
            lock.unlock();
            _exit(0);
        }
        close(locked[1]);
        close(release[0]);
        char byte = 0;
        held_ = ::read(locked[0], &byte, 1) == 1 && byte == 'y';
        close(locked[0]);
        release_ = release[1];
    }
    ~LockHolder() { letGo(); }
    bool held() const { return held_; }
    void letGo() {
        if (child_ <= 0) return;
        char byte = 'x';
        if (::write(release_, &byte, 1) != 1) kill(child_, SIGKILL);
        close(release_);
        waitpid(child_, nullptr, 0);
        child_ = -1;
    }

private:
    pid_t child_ = -1;
    int release_ = -1;
    bool held_ = false;
};
