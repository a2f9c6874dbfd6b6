// fuzz/harness.cpp -- the fuzz targets' shared ground.
#include "harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "console/console.h"
#include "control/caller.h"
#include "effects/effects.h"
#include "platform/platform.h"
#include "screen.h"
#include "tests/hooks/host_test.h"

namespace Fuzz {

namespace {

struct HarnessState {
    bool started = false;        // start() has run
    std::string dataDir;         // the data directory, ending in '/'
    std::jmp_buf exitTarget;     // where a caught exitProcess lands
};
HarnessState harness;

void removeDataDir() {
    for (const std::string& name : listDataDir()) unlink((harness.dataDir + name).c_str());
    rmdir(harness.dataDir.c_str());
}

}  // namespace

void start() {
    if (harness.started) return;
    harness.started = true;
    // A RAM disk keeps the door's commit (fsync) of every scratch file cheap.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    std::string pattern = std::string(base) + "/vexograph-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) fault("cannot make a data directory under %s", base);
    harness.dataDir = std::string(buffer.data()) + "/";
    atexit(removeDataDir);
    // As the door's own start does: a caller's dropped stream shows as a
    // failed write, never as a SIGPIPE that ends the fuzzer without a word.
    signal(SIGPIPE, SIG_IGN);
    unsetenv("TALVENOR");
    HostTest::captureScreen();
    HostTest::skipPauses(true);
    HostTest::typeKeys("");   // the keyboard is what targets type, never the fuzzer's standard input
}

const std::string& dataDir() { return harness.dataDir; }

std::vector<std::string> listDataDir() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(harness.dataDir.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void clearDataDir() {
    for (const std::string& name : listDataDir()) unlink((harness.dataDir + name).c_str());
}

void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(harness.dataDir + name, std::ios::binary) << content;
}

std::string readFile(const std::string& name) {
    std::ifstream in(harness.dataDir + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool exists(const std::string& name) {
    struct stat status;
    return stat((harness.dataDir + name).c_str(), &status) == 0;
}

void resetDoor(const std::string& userName) {
    start();
    callerInfo = {};
    callerInfo.dataDir = harness.dataDir.c_str();
    callerInfo.userName.assign(reinterpret_cast<const uint8_t*>(userName.data()), userName.size());
    consoleInit();
    resetEffectState();
    while (Platform::keyAvailable()) Platform::readKey();
    // A pause is activity: the looks for a key above never add up to the
    // idle wait the host makes a door that keeps finding none.
    Platform::pauseMs(0);
    HostTest::takeScreen();
}

namespace {

// The descriptors open now, the listing's own left out.
std::set<int> descriptorSet() {
    std::set<int> open;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(dir)) open.insert(std::atoi(entry->d_name));
        closedir(dir);
    }
    return open;
}

// setjmp's frame is this one alone: nothing here changes between the
// setjmp and a longjmp that comes back to it.
int runCatching(void (*operation)()) {
    int caught = setjmp(harness.exitTarget);
    if (caught != 0) {
        HostTest::catchExit(nullptr);
        return caught - 1;
    }
    HostTest::catchExit(&harness.exitTarget);
    operation();
    HostTest::catchExit(nullptr);
    return -1;
}

}  // namespace

int runDoor(void (*operation)()) {
    const std::set<int> before = descriptorSet();
    const int code = runCatching(operation);
    // The end of a process closes its files. The door may end with one open:
    // a caller who hangs up while the wall is drawn ends the door in the
    // middle of its reading the wall file. Those are closed here as the end
    // would close them; a door operation that returns must close its own.
    if (code != -1)
        for (int descriptor : descriptorSet())
            if (before.count(descriptor) == 0) close(descriptor);
    return code;
}

int runDoorInDataDir(void (*operation)()) {
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here < 0 || chdir(harness.dataDir.c_str()) != 0) fault("cannot enter %s", harness.dataDir.c_str());
    const int code = runDoor(operation);
    if (fchdir(here) != 0) fault("cannot go back to the fuzzer's directory");
    close(here);
    return code;
}

// The caller's terminal as the test suites read it, watching for what has no
// place on the door's 80x24 screen; the cursor starts where the operation
// found it.
void checkBytes(const std::string& bytes, const char* what, int column, int row) {
    Screen screen(Screen::Input::Cp437, Screen::Watch::DoorScreen);
    screen.feed("\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H");
    screen.feed(bytes);
    if (!screen.fault().empty()) fault("%s leaves the 80x24 screen: %s", what, screen.fault().c_str());
}

void checkScreen(int column, int row) { checkBytes(HostTest::takeScreen(), "the local screen", column, row); }

std::string describeDescriptors() {
    std::string all;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
            all += std::string(entry->d_name) + "=" + target + " ";
        }
        closedir(dir);
    }
    return all;
}

int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count - 1;   // the listing's own descriptor
}

void fault(const char* format, ...) {
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    std::string summary = std::string("VEXoGRAPH fuzz fault: ") + message;
    __sanitizer_report_error_summary(summary.c_str());
    std::fprintf(stderr, "%s\n", summary.c_str());
    abort();
}

std::vector<std::string> textLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t end = content.find('\x1a');
    if (end == std::string::npos) end = content.size();
    size_t i = 0;
    while (i < end) {
        size_t stop = i;
        while (stop < end && content[stop] != '\r' && content[stop] != '\n') ++stop;
        lines.push_back(content.substr(i, stop - i));
        if (stop < end && content[stop] == '\r' && stop + 1 < end && content[stop + 1] == '\n') ++stop;
        i = stop + 1;
    }
    return lines;
}

std::string callerName(const std::string& raw) {
    std::string kept;
    for (char c : raw)
        if (c != '\r' && c != '\n' && c != '\x1a') kept.push_back(c);
    return kept.substr(0, 255);
}

}  // namespace Fuzz
