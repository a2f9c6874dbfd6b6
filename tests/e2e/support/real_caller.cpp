// tests/e2e/support/real_caller.cpp
#include "real_caller.h"

#include "child.h"
#include "tests/support/temp_dir.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

#ifndef VEXOGRAPH_SOURCE_DIR
#error "VEXOGRAPH_SOURCE_DIR must name the source tree"
#endif

namespace {

fs::path scratchDirectory(const char* what) {
    fs::path made = makeTempDir(what);
    if (made.empty()) throw std::runtime_error("no temporary directory");
    return made;
}

// Runs a program to its end and returns what it wrote on standard output
// when `capture`; otherwise its output goes nowhere (a tmux server that a
// command starts keeps what it inherited open for as long as it runs).
std::string run(const std::vector<std::string>& arguments, bool capture = true) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child == 0) {
        int nothing = open("/dev/null", O_RDWR);
        dup2(capture ? out[1] : nothing, 1);
        dup2(nothing, 0);
        dup2(nothing, 2);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        std::vector<std::string> copy = arguments;
        for (std::string& argument : copy) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    waitpid(child, nullptr, 0);
    return text;
}

}  // namespace

int freePort() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    close(probe);
    return ntohs(address.sin_port);
}

bool haveProgram(const std::string& name) {
    return !run({"sh", "-c", "command -v " + name}).empty();
}

StandIn::StandIn(const std::vector<std::string>& arguments) {
    errorFile_ = scratchDirectory("standin") / "errors";
    int announce[2];
    if (pipe(announce) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> command = {"python3", std::string(VEXOGRAPH_SOURCE_DIR) + "/sysop/examples/" + arguments[0]};
    command.insert(command.end(), arguments.begin() + 1, arguments.end());
    child_ = fork();
    if (child_ == 0) {
        dup2(announce[1], 1);
        int errors = open(errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(errors, 2);
        int nothing = open("/dev/null", O_RDONLY);
        dup2(nothing, 0);
        close(announce[0]);
        std::vector<char*> argv;
        for (std::string& argument : command) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp("python3", argv.data());
        _exit(127);
    }
    close(announce[1]);
    std::string banner;
    char c;
    while (read(announce[0], &c, 1) == 1 && c != '\n') banner += c;
    close(announce[0]);
    const std::string kAnnounce = "listening on 127.0.0.1:";
    if (banner.rfind(kAnnounce, 0) != 0) throw std::runtime_error("the stand-in did not start: " + banner + errors());
    port_ = std::stoi(banner.substr(kAnnounce.size()));
}

StandIn::StandIn(const std::vector<std::string>& command, int port) : port_(port) {
    errorFile_ = scratchDirectory("standin") / "errors";
    child_ = fork();
    if (child_ == 0) {
        int errors = open(errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(errors, 2);
        int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, 0);
        dup2(nothing, 1);
        std::vector<std::string> copy = command;
        std::vector<char*> argv;
        for (std::string& argument : copy) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    // Listening once /proc/net/tcp shows the port in state 0A (LISTEN).
    char wanted[48];
    std::snprintf(wanted, sizeof wanted, ":%04X 00000000:0000 0A", port);
    const bool listening = pumpUntil(
        [&] {
            std::ifstream table("/proc/net/tcp");
            std::stringstream all;
            all << table.rdbuf();
            return all.str().find(wanted) != std::string::npos;
        },
        std::chrono::seconds(10), [](std::chrono::milliseconds step) { std::this_thread::sleep_for(step); },
        std::chrono::milliseconds(20));
    if (!listening) throw std::runtime_error("the stand-in does not listen: " + errors());
}

StandIn::~StandIn() {
    if (child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    std::error_code ignored;
    fs::remove_all(errorFile_.parent_path(), ignored);
}

int StandIn::waitExit(std::chrono::milliseconds timeout) {
    return reapChild(child_, timeout, [](std::chrono::milliseconds step) { std::this_thread::sleep_for(step); },
                     std::chrono::milliseconds(20));
}

std::string StandIn::errors() const {
    std::ifstream in(errorFile_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

RealCaller::RealCaller(const std::string& client, int port, bool utf8)
    : utf8_(utf8), screen_(utf8 ? Screen::Input::Utf8 : Screen::Input::Cp437) {
    directory_ = scratchDirectory("caller");
    server_ = "vexograph-" + directory_.filename().string();
    const fs::path output = directory_ / "pane";
    // The client starts once the pane's output is piped, so nothing it
    // shows is missed; the pane stays a moment after it ends.
    const std::string command =
        "while [ ! -e " + (directory_ / "go").string() + " ]; do sleep 0.05; done; exec " + client + " 127.0.0.1 " +
        std::to_string(port);
    tmux({"new-session", "-d", "-x", "80", "-y", "25", "-s", "caller", "sh -c '" + command + "; sleep 30'"});
    tmux({"pipe-pane", "-t", "caller", "cat >> " + output.string()});
    std::ofstream(directory_ / "go") << "";
}

RealCaller::~RealCaller() {
    tmux({"kill-server"});
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

std::string RealCaller::tmux(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {"tmux", "-L", server_, "-f", "/dev/null"};
    if (utf8_) command.push_back("-u");
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command, false);
}

void RealCaller::type(const std::string& keys) { tmux({"send-keys", "-t", "caller", "-l", keys}); }

void RealCaller::enter() { key("Enter"); }

void RealCaller::key(const std::string& name) { tmux({"send-keys", "-t", "caller", name}); }

void RealCaller::pump() {
    std::ifstream in(directory_ / "pane", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(taken_));
    std::stringstream fresh;
    fresh << in.rdbuf();
    const std::string bytes = fresh.str();
    taken_ += bytes.size();
    output_ += bytes;
    screen_.feed(bytes);
}

bool RealCaller::waitFor(const std::function<bool(const Screen&, const std::string&)>& done,
                         std::chrono::milliseconds timeout) {
    return pumpUntil([&] { return done(screen_, output_); }, timeout,
                     [this](std::chrono::milliseconds step) {
                         std::this_thread::sleep_for(step);
                         pump();
                     },
                     std::chrono::milliseconds(20));
}
