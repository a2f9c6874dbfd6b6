// tests/e2e/support/local_door.cpp
#include "local_door.h"

#include "child.h"
#include "data_files.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

#ifndef VEXOGRAPH_BINARY
#error "VEXOGRAPH_BINARY must name the built door"
#endif

DoorHome::DoorHome() {
    root = makeTempDir("e2e");
    if (root.empty()) throw std::runtime_error("no temporary directory for a BBS home");
    bbs = root / "bbs";
    door = root / "door";
    program = door / "vexograph";
    fs::create_directories(bbs);
    fs::create_directories(door);
    fs::copy_file(VEXOGRAPH_BINARY, program);
}

DoorHome::~DoorHome() {
    std::error_code ignored;
    fs::permissions(door, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root, ignored);
}

void DoorHome::dropFile(int node, const std::string& port, const std::string& name) {
    std::string content = port + "\r\n";
    for (int line = 2; line <= 9; ++line) content += "0\r\n";
    content += name + "\r\n" + "0\r\n";
    DataFiles::writeFile(bbs / ("NODE" + std::to_string(node)) / "DOOR.SYS", content);
}

std::string DoorHome::read(const std::string& name) const { return DataFiles::readFile(door / name); }

void DoorHome::write(const std::string& name, const std::string& content) const {
    DataFiles::writeFile(door / name, content);
}

bool DoorHome::exists(const std::string& name) const { return fs::exists(door / name); }

LocalDoor::LocalDoor(const DoorHome& home, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment) {
    winsize size{};
    size.ws_row = Screen::kRows;
    size.ws_col = Screen::kColumns;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    tcgetattr(slave_, &before_);
    int errorPipe[2];
    if (pipe(errorPipe) != 0) throw std::runtime_error("pipe failed");

    std::vector<std::string> settings = {"TALVENOR=" + home.bbs.string(), "TERM=ansi", "LANG=C", "LC_ALL=C"};
    for (const std::string& extra : environment) settings.push_back(extra);

    child_ = fork();
    if (child_ == 0) {
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
        dup2(slave_, 0);
        dup2(slave_, 1);
        dup2(errorPipe[1], 2);
        close(master_);
        close(errorPipe[0]);
        if (slave_ > 2) close(slave_);
        close(errorPipe[1]);
        for (const std::string& setting : settings) putenv(const_cast<char*>(setting.c_str()));
        for (const std::string& setting : settings)
            if (setting.rfind("TALVENOR=", 0) == 0 && setting.size() == 9) unsetenv("TALVENOR");
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(home.program.c_str()));
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(home.program.c_str(), argv.data());
        _exit(127);
    }
    close(errorPipe[1]);
    errorPipe_ = errorPipe[0];
    fcntl(master_, F_SETFL, O_NONBLOCK);
    fcntl(errorPipe_, F_SETFL, O_NONBLOCK);
}

LocalDoor::~LocalDoor() {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
    if (errorPipe_ >= 0) close(errorPipe_);
}

void LocalDoor::type(const std::string& keys) {
    size_t sent = 0;
    while (sent < keys.size()) {
        ssize_t n = ::write(master_, keys.data() + sent, keys.size() - sent);
        if (n > 0) sent += static_cast<size_t>(n);
        else pump(std::chrono::milliseconds(5));
    }
}

// Takes in whatever the door wrote within `timeout`.
void LocalDoor::pump(std::chrono::milliseconds timeout) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {errorPipe_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return;
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(master_, buffer, sizeof buffer)) > 0) {
        std::string chunk(buffer, static_cast<size_t>(n));
        output_ += chunk;
        screen_.feed(chunk);
    }
    while ((n = ::read(errorPipe_, buffer, sizeof buffer)) > 0) errors_.append(buffer, static_cast<size_t>(n));
}

bool LocalDoor::waitFor(const std::function<bool(const Screen&)>& done, std::chrono::milliseconds timeout) {
    return pumpUntil([&] { return done(screen_); }, timeout, [this](std::chrono::milliseconds wait) { pump(wait); },
                     std::chrono::milliseconds(20));
}

bool LocalDoor::waitForText(int column, int row, const std::string& text, std::chrono::milliseconds timeout) {
    return waitFor([&](const Screen& s) { return s.text(column, row, static_cast<int>(text.size())) == text; },
                   timeout);
}

int LocalDoor::waitExit(std::chrono::milliseconds timeout) {
    if (child_ < 0) return exitCode_;
    exitCode_ = reapChild(child_, timeout, [this](std::chrono::milliseconds wait) { pump(wait); },
                          std::chrono::milliseconds(10));
    return exitCode_;
}

void LocalDoor::signal(int number) const {
    if (child_ > 0) kill(child_, number);
}

void LocalDoor::hangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

termios LocalDoor::settingsNow() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}
