// tests/e2e/support/script_door.h -- the built door for a local caller
// whose keys come from a file (read byte for byte), its screen and its
// errors going to files: many at once, for posting storms and faults.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "local_door.h"

struct ScriptDoor {
    pid_t pid = -1;
    std::filesystem::path run;   // the keys, screen and errors of this door
};

// Starts the home's door (or `program`, when given) as node `node` typing
// `keys`. `environment` adds NAME=VALUE pairs; `beforeExec` runs in the
// child just before the door is started (to limit it, say).
ScriptDoor startScriptDoor(const DoorHome& home, int node, const std::string& keys,
                           const std::vector<std::string>& environment = {},
                           const std::function<void()>& beforeExec = {},
                           const std::filesystem::path& program = {});

// The door's exit code, 128 + n when signal n ended it, -1 when it hung
// (it is then killed).
int waitScriptDoor(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Waits until process `pid` is stopped (SIGSTOP), as /proc tells.
bool waitStopped(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The process that holds the data lock on `path`, 0 when none does.
pid_t lockHolderOf(const std::filesystem::path& path);
