// tests/e2e/support/door_run.cpp
#include "door_run.h"

#include "child.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <libtelnet.h>

extern char** environ;

namespace {

// The descriptor number a door inherits its line on with LineKind::Descriptor.
constexpr int kInheritedLine = 5;

void closeOnExec(int descriptor) { fcntl(descriptor, F_SETFD, FD_CLOEXEC); }

// A listener on 127.0.0.1 at a port the system picks.
int listenLocally(int& port, int receiveBuffer) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before listen(), these pass to the accepted connection. A small
    // segment size keeps the door's end from growing its send buffer to
    // megabytes, as it does for loopback's 64 KB segments.
    if (receiveBuffer > 0) {
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const int segment = 536;
        setsockopt(listener, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    port = ntohs(address.sin_port);
    return listener;
}

// The test's environment with `settings` put over it (NAME=VALUE; NAME= with
// nothing after it removes NAME).
std::vector<std::string> doorEnvironment(const std::vector<std::string>& settings) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    for (const std::string& setting : settings) {
        const std::string name = setting.substr(0, setting.find('=') + 1);
        std::erase_if(environment, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (setting.size() > name.size()) environment.push_back(setting);
    }
    return environment;
}

}  // namespace

RemoteDoor::RemoteDoor(const DoorHome& home, const std::vector<std::string>& arguments,
                       const RemoteOptions& options)
    : answers_(options.terminalAnswers),
      screen_(options.utf8Terminal ? Screen::Input::Utf8 : Screen::Input::Cp437) {
    const std::string variable = "VEXOGRAPH_COM" + std::to_string(options.port) + "=";
    const std::string telnet = options.telnet ? ",telnet" : "";
    std::vector<std::string> settings = {"TALVENOR=" + home.bbs.string(), "TERM=ansi", "LANG=C", "LC_ALL=C"};

    int doorEnd = -1;     // the end of the line the door gets
    int listener = -1;    // LineKind::Tcp
    const bool pty = options.line == LineKind::PtyDevice || options.line == LineKind::PtyStdio;
    if (!options.typedBeforeStart.empty() && (pty || options.line == LineKind::Tcp))
        throw std::runtime_error("bytes typed before the start are for socket-pair lines only");
    if (pty) {
        winsize size{};
        size.ws_row = Screen::kRows;
        size.ws_col = Screen::kColumns;
        char path[256];
        if (openpty(&caller_, &doorSide_, path, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
        closeOnExec(caller_);
        closeOnExec(doorSide_);
        tcgetattr(doorSide_, &before_);
        doorEnd = doorSide_;
        if (options.line == LineKind::PtyDevice) settings.push_back(variable + path);
        else settings.push_back(variable);
    } else if (options.line == LineKind::Tcp) {
        int port = 0;
        listener = listenLocally(port, options.socketBuffer);
        settings.push_back(variable + "tcp:127.0.0.1:" + std::to_string(port) + telnet);
    } else {
        int pair[2];
        if (socketpair(AF_UNIX, options.socketType | SOCK_CLOEXEC, 0, pair) != 0)
            throw std::runtime_error("socketpair failed");
        caller_ = pair[0];
        doorEnd = pair[1];
        if (options.socketBuffer > 0) {
            setsockopt(doorEnd, SOL_SOCKET, SO_SNDBUF, &options.socketBuffer, sizeof options.socketBuffer);
            setsockopt(caller_, SOL_SOCKET, SO_RCVBUF, &options.socketBuffer, sizeof options.socketBuffer);
        }
        // Keys the caller typed before the door was started are in the
        // stream from its first look, whenever this process gets the CPU.
        if (!options.typedBeforeStart.empty() &&
            ::send(caller_, options.typedBeforeStart.data(), options.typedBeforeStart.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(options.typedBeforeStart.size()))
            throw std::runtime_error("the bytes typed before the start do not fit the socket pair");
        if (options.line == LineKind::Descriptor)
            settings.push_back(variable + "fd:" + std::to_string(kInheritedLine) + telnet);
        else
            settings.push_back(variable);
    }
    for (const std::string& extra : options.environment) settings.push_back(extra);
    std::vector<std::string> environment = doorEnvironment(settings);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argumentTexts = {home.program.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argumentTexts) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int errorPipe[2], localPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0 || pipe2(localPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (options.localScreenUnread) fcntl(localPipe[1], F_SETPIPE_SZ, 4096);
    localUnread_ = options.localScreenUnread;
    const bool lineIsStdio = options.line == LineKind::Stdio || options.line == LineKind::PtyStdio;

    child_ = fork();
    if (child_ == 0) {
        if (options.line == LineKind::PtyStdio) {
            setsid();
            ioctl(doorEnd, TIOCSCTTY, 0);
        }
        if (lineIsStdio) {
            dup2(doorEnd, 0);
            dup2(doorEnd, 1);
        } else {
            int nothing = open("/dev/null", O_RDONLY);
            dup2(nothing, 0);
            dup2(localPipe[1], 1);
            if (options.line == LineKind::Descriptor) {
                // dup2 onto itself would keep close-on-exec.
                if (doorEnd == kInheritedLine) fcntl(doorEnd, F_SETFD, 0);
                else dup2(doorEnd, kInheritedLine);
            }
        }
        dup2(options.errorsOnLine && options.line == LineKind::PtyStdio ? doorEnd : errorPipe[1], 2);
        if (options.inChild) options.inChild();
        execve(home.program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(errorPipe[1]);
    close(localPipe[1]);
    errorPipe_ = errorPipe[0];
    if (lineIsStdio) close(localPipe[0]);
    else localPipe_ = localPipe[0];
    if (!pty && doorEnd >= 0) close(doorEnd);

    if (listener >= 0) {
        pollfd waiting = {listener, POLLIN, 0};
        if (poll(&waiting, 1, 10000) > 0) caller_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
    }
    for (int descriptor : {caller_, errorPipe_, localPipe_})
        if (descriptor >= 0) fcntl(descriptor, F_SETFL, O_NONBLOCK);
    bytesPerSecond_ = options.callerBytesPerSecond;
    started_ = std::chrono::steady_clock::now();
    if (options.telnet) {
        static const telnet_telopt_t kClient[] = {
            {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
            {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
            {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
            {-1, 0, 0},
        };
        telnet_ = telnet_init(kClient, onTelnet, 0, this);
    }
}

void RemoteDoor::onTelnet(telnet_t*, telnet_event_t* event, void* context) {
    RemoteDoor& door = *static_cast<RemoteDoor*>(context);
    if (event->type == TELNET_EV_DATA) {
        door.screen_.feed(std::string(event->data.buffer, event->data.size));
        door.sendAnswers();
    } else if (event->type == TELNET_EV_SEND) {
        size_t sent = 0;
        while (door.caller_ >= 0 && sent < event->data.size) {
            ssize_t n = ::send(door.caller_, event->data.buffer + sent, event->data.size - sent, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        }
    }
}

void RemoteDoor::sendAnswers() {
    if (!answers_) return;
    const std::string answer = screen_.takeAnswers();
    if (answer.empty()) return;
    if (telnet_ != nullptr) {
        telnet_send(telnet_, answer.data(), answer.size());
        return;
    }
    size_t sent = 0;
    while (caller_ >= 0 && sent < answer.size()) {
        ssize_t n = ::send(caller_, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(caller_, answer.data() + sent, answer.size() - sent);
        if (n > 0) sent += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
}

RemoteDoor::~RemoteDoor() {
    if (telnet_ != nullptr) telnet_free(telnet_);
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    for (int descriptor : {caller_, doorSide_, errorPipe_, localPipe_})
        if (descriptor >= 0) close(descriptor);
}

void RemoteDoor::type(const std::string& bytes) {
    size_t sent = 0;
    while (caller_ >= 0 && sent < bytes.size()) {
        ssize_t n = ::send(caller_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) n = ::write(caller_, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) sent += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR) break;
        else pump(std::chrono::milliseconds(5));
    }
}

size_t RemoteDoor::unreadBytes() const {
    int waiting = 0;
    if (caller_ < 0 || ioctl(caller_, FIONREAD, &waiting) != 0) return 0;
    return static_cast<size_t>(waiting);
}

size_t RemoteDoor::typeUnread(const std::string& bytes) {
    size_t sent = 0;
    while (caller_ >= 0 && sent < bytes.size()) {
        ssize_t n = ::send(caller_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK) n = ::write(caller_, bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    return sent;
}

void RemoteDoor::pump(std::chrono::milliseconds timeout) {
    static char buffer[1 << 17];   // larger than any write of the door, so a record is never cut
    // A slow caller reads what his link has delivered by now, no more; with
    // nothing due he waits for the next byte instead of watching the line.
    size_t allowance = sizeof buffer;
    if (bytesPerSecond_ > 0) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        const size_t delivered = static_cast<size_t>(seconds * bytesPerSecond_);
        allowance = delivered > output_.size() ? std::min(delivered - output_.size(), sizeof buffer) : 0;
        const auto nextByte = std::chrono::milliseconds(1000 / bytesPerSecond_ + 1);
        if (allowance == 0 && timeout > nextByte) timeout = nextByte;
    }
    // A stream at its end is not watched again, so waiting never spins on it.
    pollfd watched[3] = {{callerAtEnd_ || allowance == 0 ? -1 : caller_, POLLIN, 0},
                         {errorPipe_, POLLIN, 0},
                         {localUnread_ ? -1 : localPipe_, POLLIN, 0}};
    if (poll(watched, 3, static_cast<int>(timeout.count())) <= 0) return;
    auto drain = [&](int& descriptor, bool atEnd, size_t most, const std::function<void(const char*, size_t)>& take) {
        if (descriptor < 0 || atEnd) return false;
        ssize_t n = 0;
        while (most > 0 && (n = ::read(descriptor, buffer, most)) > 0) {
            take(buffer, static_cast<size_t>(n));
            if (bytesPerSecond_ > 0 && descriptor == caller_) most -= static_cast<size_t>(n);
        }
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
    };
    if (drain(caller_, callerAtEnd_ || allowance == 0, allowance, [&](const char* bytes, size_t count) {
            ++reads_;
            std::string chunk(bytes, count);
            output_ += chunk;
            if (telnet_ != nullptr) {
                telnet_recv(telnet_, bytes, count);
            } else {
                screen_.feed(chunk);
                sendAnswers();
            }
        }))
        callerAtEnd_ = true;
    if (drain(errorPipe_, false, sizeof buffer, [&](const char* bytes, size_t count) { errors_.append(bytes, count); })) {
        close(errorPipe_);
        errorPipe_ = -1;
    }
    if (!localUnread_ && drain(localPipe_, false, sizeof buffer,
                               [&](const char* bytes, size_t count) { local_.append(bytes, count); })) {
        close(localPipe_);
        localPipe_ = -1;
    }
}

bool RemoteDoor::waitFor(const std::function<bool(const Screen&)>& done, std::chrono::milliseconds timeout) {
    return pumpUntil([&] { return done(screen_); }, timeout, [this](std::chrono::milliseconds wait) { pump(wait); },
                     std::chrono::milliseconds(20));
}

bool RemoteDoor::waitForText(int column, int row, const std::string& text, std::chrono::milliseconds timeout) {
    return waitFor([&](const Screen& s) { return s.text(column, row, static_cast<int>(text.size())) == text; },
                   timeout);
}

void RemoteDoor::hangUp() {
    pump(std::chrono::milliseconds(0));
    if (caller_ >= 0) close(caller_);
    caller_ = -1;
}

int RemoteDoor::waitExit(std::chrono::milliseconds timeout) {
    if (child_ < 0) return exitCode_;
    exitCode_ = reapChild(child_, timeout, [this](std::chrono::milliseconds wait) { pump(wait); },
                          std::chrono::milliseconds(5));
    return exitCode_;
}

int RemoteDoor::waitExitUnread(std::chrono::milliseconds timeout) {
    if (child_ < 0) return exitCode_;
    exitCode_ = reapChild(child_, timeout, [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); },
                          std::chrono::milliseconds(2));
    return exitCode_;
}

termios RemoteDoor::settingsNow() const {
    termios now{};
    if (doorSide_ >= 0) tcgetattr(doorSide_, &now);
    return now;
}

std::string RemoteDoor::processState() const {
    if (child_ < 0) return "ended with " + std::to_string(exitCode_);
    const std::string proc = "/proc/" + std::to_string(child_);
    std::ifstream statFile(proc + "/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state, then utime and
    // stime as the 12th and 13th.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return "not to be seen in " + proc;
    std::istringstream fields(stat.substr(close + 1));
    std::string state, field;
    fields >> state;
    long ticks = 0;
    for (int i = 2; i <= 13 && fields >> field; ++i)
        if (i >= 12) ticks += std::stol(field);
    std::ifstream wchanFile(proc + "/wchan");
    std::string wchan;
    std::getline(wchanFile, wchan);
    return "state " + state + (wchan.empty() || wchan == "0" ? "" : " in " + wchan) + ", " +
           std::to_string(ticks * 1000 / sysconf(_SC_CLK_TCK)) + " ms of CPU";
}
