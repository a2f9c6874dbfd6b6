// tests/e2e/support/door_run.h -- the built door serving a remote caller:
// a COM port attached to a stream whose far end the test holds as the caller.
//
// The door runs in a DoorHome (local_door.h); its DOOR.SYS must name the COM
// port the line is attached as (COM1: by default).
//
// Example:
//   DoorHome home;
//   home.dropFile(1, "COM1:", "Remote Caller");
//   RemoteDoor door(home, {"1"}, {.line = LineKind::Tcp});
//   ASSERT_TRUE(door.waitForText(62, 3, ".:TOP LiNERS:."));
//   door.type("N");
//   EXPECT_EQ(door.waitExit(), 0);
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "local_door.h"
#include "screen.h"

struct telnet_t;
union telnet_event_t;

// How the caller's stream reaches the door.
enum class LineKind {
    Stdio,       // a socket on the door's standard input and output (VEXOGRAPH_COM<n> unset)
    Descriptor,  // a socket the door inherits as descriptor 5 (fd:5)
    Tcp,         // the door connects to a listener of the test's (tcp:127.0.0.1:PORT)
    PtyDevice,   // a pseudo-terminal the door opens by its path
    PtyStdio,    // a pseudo-terminal on the door's standard input and output, as a BBS runs stdio doors
};

struct RemoteOptions {
    LineKind line = LineKind::Stdio;
    bool telnet = false;               // ",telnet" after fd:N or tcp:...
    int port = 1;                      // attached as VEXOGRAPH_COM<port>
    int socketType = SOCK_STREAM;      // SOCK_SEQPACKET: every write of the door arrives as a read of its own
    std::vector<std::string> environment;   // NAME=VALUE pairs added to the door's environment
    bool errorsOnLine = false;         // PtyStdio: standard error is the pty too, as under forkpty
    bool localScreenUnread = false;    // the door's standard output (not the line) is a one-page pipe nobody reads
    int socketBuffer = 0;              // socket lines: the caller's receive buffer (and a socket pair's send buffer
                                       // of the door; TCP: small segments), in bytes; 0: as the system sets them
    std::function<void()> inChild;     // runs in the door's process just before it is started
    int callerBytesPerSecond = 0;      // a caller behind a link this slow reads no faster (0: reads at once)
    std::string typedBeforeStart;      // socket pairs (Stdio, Descriptor): bytes the caller sent before the door
                                       // started, already in the stream when it opens the line
    bool utf8Terminal = false;         // the caller's terminal reads UTF-8 (else code page 437, as a BBS terminal)
    bool terminalAnswers = false;      // the caller's terminal answers what it is asked (the cursor position)
};

class RemoteDoor {
public:
    RemoteDoor(const DoorHome& home, const std::vector<std::string>& arguments, const RemoteOptions& options = {});
    ~RemoteDoor();
    RemoteDoor(const RemoteDoor&) = delete;
    RemoteDoor& operator=(const RemoteDoor&) = delete;

    // Bytes the caller sends.
    void type(const std::string& bytes);
    // Bytes the door sent that wait, unread, at the caller's end.
    size_t unreadBytes() const;
    // Bytes a caller who stopped reading sends: as many as the line takes
    // now, nothing read meanwhile. Returns how many went.
    size_t typeUnread(const std::string& bytes);

    // Reads what the door sends until `done` holds for the caller's screen
    // or the time runs out; true when it held.
    bool waitFor(const std::function<bool(const Screen&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitForText(int column, int row, const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The caller hangs up: the caller's end of the stream is closed.
    void hangUp();

    // Waits for the door to end; its exit code, -1 on a time-out (the door
    // is killed), 128 + n when signal n ended it.
    int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The same for a caller who stopped reading: nothing the door sends is taken meanwhile.
    int waitExitUnread(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    const Screen& screen() const { return screen_; }
    // Everything the caller received (on a telnet line with the protocol in) / the door wrote to standard error /
    // the door's local screen (its standard output when that is not the line).
    const std::string& output() const { return output_; }
    const std::string& errors() const { return errors_; }
    const std::string& localScreen() const { return local_; }
    // Reads of the caller's end that brought bytes: with SOCK_SEQPACKET, the
    // number of writes the door made.
    int reads() const { return reads_; }
    pid_t pid() const { return child_; }
    // For failure messages: the door's process as the system sees it now --
    // running or asleep, and where (a door asleep in poll with the caller's
    // keys taken is waiting for a key that already came), and its CPU time.
    std::string processState() const;

    // Pseudo-terminal lines: the settings of the door's side before the door
    // started, and now.
    const termios& settingsBefore() const { return before_; }
    termios settingsNow() const;

private:
    void pump(std::chrono::milliseconds timeout);

    // A telnet line's caller is a telnet client: it answers the door's
    // negotiation (libtelnet, agreeing to what the door offers) and shows
    // only the data.
    static void onTelnet(telnet_t* telnet, telnet_event_t* event, void* context);
    telnet_t* telnet_ = nullptr;   // the caller's telnet state; null on a raw line
    void sendAnswers();            // what the caller's terminal answered goes back to the door
    bool answers_ = false;         // RemoteOptions::terminalAnswers

    Screen screen_;          // what the caller's terminal shows
    std::string output_;     // raw bytes the caller received
    std::string errors_;     // raw bytes of the door's standard error
    std::string local_;      // raw bytes of the door's standard output, when it is not the line
    int reads_ = 0;          // reads of `caller_` that brought bytes
    int bytesPerSecond_ = 0; // the caller's link, 0 for none
    std::chrono::steady_clock::time_point started_;   // when the caller began to read
    int caller_ = -1;        // the caller's end: socket or pseudo-terminal master
    bool callerAtEnd_ = false;   // the door's side of the stream is closed (or hung up)
    int doorSide_ = -1;      // pseudo-terminal lines: the slave, kept to read its settings
    int errorPipe_ = -1;     // read end of the door's standard error
    int localPipe_ = -1;     // read end of the door's standard output, when it is not the line
    bool localUnread_ = false;   // `localPipe_` is never read (RemoteOptions::localScreenUnread)
    pid_t child_ = -1;       // the door's process; -1 once reaped
    int exitCode_ = -1;      // set once reaped
    termios before_{};       // pseudo-terminal lines: settings at start
};
