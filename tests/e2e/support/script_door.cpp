// tests/e2e/support/script_door.cpp -- doors driven by key files.
#include "script_door.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "data_files.h"

namespace fs = std::filesystem;

ScriptDoor startScriptDoor(const DoorHome& home, int node, const std::string& keys,
                           const std::vector<std::string>& environment, const std::function<void()>& beforeExec,
                           const fs::path& program) {
    const fs::path binary = program.empty() ? home.program : program;
    ScriptDoor door;
    door.run = home.root / ("run" + std::to_string(node));
    fs::create_directories(door.run);
    DataFiles::writeFile(door.run / "keys", keys);
    const std::string nodeText = std::to_string(node);
    door.pid = fork();
    if (door.pid == 0) {
        const int in = open((door.run / "keys").c_str(), O_RDONLY);
        const int out = open((door.run / "screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open((door.run / "errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        setenv("TALVENOR", home.bbs.c_str(), 1);
        setenv("LANG", "C", 1);
        for (int port = 1; port <= 4; ++port) unsetenv(("VEXOGRAPH_COM" + std::to_string(port)).c_str());
        for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
        if (beforeExec) beforeExec();
        execl(binary.c_str(), binary.c_str(), nodeText.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return door;
}

int waitScriptDoor(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool waitStopped(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string status = DataFiles::readFile(stat);
        const size_t paren = status.rfind(')');
        if (paren != std::string::npos && paren + 2 < status.size() && status[paren + 2] == 'T') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

pid_t lockHolderOf(const fs::path& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) return 0;
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool asked = fcntl(descriptor, F_GETLK, &probe) == 0;
    close(descriptor);
    return asked && probe.l_type != F_UNLCK ? probe.l_pid : 0;
}
