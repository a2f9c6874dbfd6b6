// tests/e2e/support/local_door.h -- the built door in a temporary BBS home,
// run for a local caller on a pseudo-terminal of its own.
//
// Example:
//   DoorHome home;
//   home.dropFile(7, "COM0:", "Test Caller");
//   LocalDoor door(home, {"7"});
//   ASSERT_TRUE(door.waitForText(62, 3, ".:TOP LiNERS:."));
//   door.type("N");
//   EXPECT_EQ(door.waitExit(), 0);
#pragma once

#include <termios.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "screen.h"

// A BBS home (TALVENOR) and a door directory holding a copy of the built
// door: the door keeps its data files beside its own program file.
class DoorHome {
public:
    DoorHome();
    ~DoorHome();
    DoorHome(const DoorHome&) = delete;
    DoorHome& operator=(const DoorHome&) = delete;

    // NODE<node>/DOOR.SYS with `port` on line 1 and `name` on line 10.
    void dropFile(int node, const std::string& port, const std::string& name);

    // A file of the door directory, read whole ("" when missing) or written.
    std::string read(const std::string& name) const;
    void write(const std::string& name, const std::string& content) const;
    bool exists(const std::string& name) const;

    std::filesystem::path root;   // everything of this home, removed at the end
    std::filesystem::path bbs;    // what TALVENOR names
    std::filesystem::path door;   // the door directory: program and data files
    std::filesystem::path program;  // door / "vexograph"
};

class LocalDoor {
public:
    // Starts the door on a new 80x25 pseudo-terminal with TALVENOR set to
    // the home's BBS directory (unless `talvenor` says otherwise) and
    // standard error on a pipe of its own. `environment` adds NAME=VALUE pairs.
    LocalDoor(const DoorHome& home, const std::vector<std::string>& arguments,
              const std::vector<std::string>& environment = {});
    ~LocalDoor();
    LocalDoor(const LocalDoor&) = delete;
    LocalDoor& operator=(const LocalDoor&) = delete;

    // Keys typed on the door's terminal.
    void type(const std::string& keys);

    // Reads the door's output until `done` holds for the screen or the time
    // runs out; true when it held.
    bool waitFor(const std::function<bool(const Screen&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForText(int column, int row, const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Waits for the door to end and returns its exit code (-1 on a time-out,
    // when the door is killed; 128 + n when a signal n ended it).
    int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Sends a signal to the door.
    void signal(int number) const;
    // The terminal hangs up, as when its window is closed: our side of the
    // pseudo-terminal is closed. The kernel's SIGHUP reaches the door.
    void hangUp();
    pid_t pid() const { return child_; }

    const Screen& screen() const { return screen_; }
    // Everything the door wrote to its terminal / to standard error so far.
    const std::string& output() const { return output_; }
    const std::string& errors() const { return errors_; }
    // The terminal's settings as they were before the door started.
    const termios& settingsBefore() const { return before_; }
    // The terminal's settings now.
    termios settingsNow() const;

private:
    void pump(std::chrono::milliseconds timeout);

    Screen screen_;          // what the local screen shows
    std::string output_;     // raw bytes written to the terminal
    std::string errors_;     // raw bytes written to standard error
    int master_ = -1;        // our side of the pseudo-terminal
    int slave_ = -1;         // the door's side, kept open to read its settings
    int errorPipe_ = -1;     // read end of the door's standard error
    pid_t child_ = -1;       // the door's process; -1 once reaped
    int exitCode_ = -1;      // set once reaped
    termios before_{};       // settings at start
};
