// tests/e2e/support/real_caller.h -- a caller with a real telnet client
// (inetutils-telnet, busybox telnet, telnet-ssl) in a tmux pane of its own,
// calling a stand-in BBS from sysop/examples/.
//
// What the client shows is taken raw from the pane (tmux pipe-pane) and
// rendered on a Screen, so a test reads the caller's terminal as the door's
// other tests do; keys go in through tmux as a person types them.
//
// Example:
//   StandIn bbs({"door32-bbs.py", "--door", home.program, "--once", "--port", "0"});
//   RealCaller caller("inetutils-telnet", bbs.port());
//   ASSERT_TRUE(caller.waitFor(...));
//   caller.type("Y");
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "screen.h"

// A stand-in BBS: python3 running one of sysop/examples/, which announces
// "listening on HOST:PORT" on its first line of output.
class StandIn {
public:
    // `arguments` start with the script's name under sysop/examples/.
    explicit StandIn(const std::vector<std::string>& arguments);
    // Any program that listens on `port` of 127.0.0.1 once started (socat
    // in front of a telnet server); ready once the port is listening.
    StandIn(const std::vector<std::string>& command, int port);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    int port() const { return port_; }
    // Waits for the stand-in to end: its exit code (the door's, with
    // --once), -1 on a time-out (it is killed).
    int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What it wrote to standard error (one line per door run it saw end).
    std::string errors() const;

private:
    pid_t child_ = -1;
    int port_ = 0;
    std::filesystem::path errorFile_;
};

class RealCaller {
public:
    // Starts `client` (a command line, such as "busybox telnet") in a new
    // 80x25 tmux pane, calling 127.0.0.1:`port`. Its tmux server is private.
    // `utf8`: the door is to send the pane UTF-8 (a UTF-8 caller): its
    // output is read as UTF-8, and tmux is told its own terminal is UTF-8 (-u).
    // Either way tmux's panes read UTF-8, as a desktop terminal does.
    RealCaller(const std::string& client, int port, bool utf8 = false);
    ~RealCaller();
    RealCaller(const RealCaller&) = delete;
    RealCaller& operator=(const RealCaller&) = delete;

    // Keys as typed, each sent at once (tmux send-keys -l); Enter is the
    // client's Return key, whatever the client sends for it.
    void type(const std::string& keys);
    void enter();
    // A key by its tmux name ("BSpace", "Left", "Delete"): what the pane's
    // terminal sends for it, as a person's terminal would.
    void key(const std::string& name);

    // Reads what the pane received until `done` holds for it or the time
    // runs out; true when it held.
    bool waitFor(const std::function<bool(const Screen&, const std::string&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

    const Screen& screen() const { return screen_; }
    // Everything the pane received (the door's screen as the client passed it on).
    const std::string& output() const { return output_; }

private:
    void pump();
    std::string tmux(const std::vector<std::string>& arguments) const;

    bool utf8_ = false;                  // the pane's terminal is UTF-8
    std::string server_;                 // tmux -L name of the private server
    std::filesystem::path directory_;    // the pane's output file lives here
    size_t taken_ = 0;                   // bytes of the output file already rendered
    std::string output_;                 // raw bytes the pane received
    Screen screen_;                      // what the client's terminal shows
};

// A client is installed (its program is found on PATH).
bool haveProgram(const std::string& name);

// A TCP port of 127.0.0.1 that nothing listens on at the moment.
int freePort();
