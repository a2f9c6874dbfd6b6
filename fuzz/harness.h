// fuzz/harness.h -- what every fuzz target shares: a data directory on a RAM
// disk, the door's state as at program start, its deliberate ends caught,
// and the checks that turn a quiet fault into a crash libFuzzer keeps.
//
// A target runs one door operation per input. The door ends on purpose
// through fatalError and dropCarrierExit; those ends come back here through
// HostTest::catchExit as an exit code instead of ending the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Fuzz {

// Once per process (from LLVMFuzzerInitialize or the first input): makes the
// data directory, enters it, captures the local screen and skips pauses.
void start();

// The data directory, ending in '/'.
const std::string& dataDir();

// Every file of the data directory removed.
void clearDataDir();
void writeFile(const std::string& name, const std::string& content);
std::string readFile(const std::string& name);   // "" when missing
bool exists(const std::string& name);
// The names of the data directory's files, sorted.
std::vector<std::string> listDataDir();

// The door's module state as at program start, with the caller's data
// directory set to dataDir(), the name given and port 0; typed keys that an
// earlier input left unread are dropped.
void resetDoor(const std::string& userName = "Fuzz Caller");

// Runs `operation` and returns -1 when it returned, else the exit code the
// door ended with.
int runDoor(void (*operation)());
// runDoor with the data directory as the current directory (a drop file
// named without a directory is looked for there).
int runDoorInDataDir(void (*operation)());

// The local screen written since the last call, checked against the 80x24
// screen from `column`, `row`; a fault ends the run as a crash.
void checkScreen(int column = 1, int row = 1);
// The same for bytes taken elsewhere (the caller's side of a line).
void checkBytes(const std::string& bytes, const char* what, int column = 1, int row = 1);

// Open descriptors of this process: a door operation must leave as many as
// it found, or a file or the data lock leaks.
int openDescriptors();
// Each open descriptor and what it leads to, for a fault's report.
std::string describeDescriptors();

// Reports what went wrong through the sanitizer's report channel (it
// survives -close_fd_mask) and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fault(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A file's lines as the door's text files read them: CR LF, LF or a lone CR
// ends a line; byte 26 ends the file.
std::vector<std::string> textLines(const std::string& content);

// A caller's name as DOOR.SYS line 10 can hold it: `raw` without line ends
// and end-of-file marks, cut to 255 bytes.
std::string callerName(const std::string& raw);

}  // namespace Fuzz
