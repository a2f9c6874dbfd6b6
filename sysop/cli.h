// sysop/cli.h -- the tool's command line as its command groups see it: the
// options every command takes, the commands each group adds, and what they
// share to talk to the sysop (exit codes, messages, texts typed and shown).
//
// A command group is one function that adds its commands to the line (see
// sysop/commands/commands.h); main() calls each group's function once.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "sysop/doordir.h"

namespace Sysop {

inline constexpr int kExitDone = 0;      // done
inline constexpr int kExitFailed = 1;    // the work could not be done; the reason is on standard error
inline constexpr int kExitUsage = 2;     // the command line was wrong
inline constexpr int kExitProblems = 3;  // `check` found problems

inline constexpr const char* kToolName = "vexograph-sysop";

// The options every command takes, before or after the command's name.
struct GlobalOptions {
    std::string directory = ".";   // the door directory: the door program's directory, where its data files are
    double lockWaitSeconds = 10;   // how long to wait for a node's update to finish
    int lockWaitMs() const { return static_cast<int>(lockWaitSeconds * 1000.0); }
};

// What a command needs before it runs.
enum class Needs {
    DoorDirectory,   // an existing door directory, one that holds the door program
    Nothing,         // nothing (setup makes its directory)
};

// The tool's command line: CLI11's parser with the global options, and the
// work of every command it knows.
class CommandLine {
public:
    CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    const GlobalOptions& options() const { return options_; }

    // A name that only holds commands, as `notop` holds `list`, `add` and
    // `remove`; `parent` is null for the tool itself.
    CLI::App* group(CLI::App* parent, const std::string& name, const std::string& description);

    // A command under `parent` (null for the tool itself, or a group): `run`
    // does its work once the line is parsed and returns the exit code. Its
    // options are added to the returned command by the caller.
    CLI::App* command(CLI::App* parent, const std::string& name, const std::string& description,
                      std::function<int()> run, Needs needs = Needs::DoorDirectory);

    // Parses the line and runs the chosen command; the exit code.
    int run(int argc, char** argv);

private:
    struct Command {
        CLI::App* app;               // the parsed command
        std::function<int()> run;    // its work
        Needs needs;                 // what it needs before it runs
    };
    CLI::App app_;                   // the parser; owns every command
    GlobalOptions options_;          // filled while the line is parsed
    std::vector<Command> commands_;  // every command, in the order added
};

// ---------------------------------------------------- talking to the sysop

// Code page 437 as the sysop's terminal shows it (UTF-8 in a UTF-8 locale).
std::string shown(const std::string& cp437);

// The message on standard error after the tool's name; returns kExitFailed.
int fail(const std::string& cp437Message);

// A warning on standard error after the tool's name; the work goes on.
void warn(const std::string& cp437Message);

// A text typed on the command line in the door's character set; false (and
// the message shown, `exitCode` set) when the door could not store it.
bool argumentText(const std::string& typed, std::string& cp437, int& exitCode);

}  // namespace Sysop
