// sysop/cli.h -- the tool's command line as its command groups see it: the
// options every command takes, the commands each group adds, and what they
// share to talk to the sysop (exit codes, messages, texts typed and shown).
//
// A command group is one function that adds its commands to the line (see
// sysop/commands/commands.h); main() calls each group's function once.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <nlohmann/json.hpp>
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
                                   // ("." once the tool has entered it, see enterDoorDirectory)
    std::string shownDirectory;    // ... as the sysop named it, for what the tool tells him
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

    // An option that takes one of `values` (and completes to them).
    CLI::Option* choices(CLI::Option* option, const std::vector<std::string>& values);
    // An option that completes to `values` but is checked where its value is
    // used (the same value may also come from a settings file).
    CLI::Option* offers(CLI::Option* option, const std::vector<std::string>& values);

    // Parses the line and runs the chosen command; the exit code. A line
    // that begins with the hidden word __complete is bash's completion
    // asking for the words that may follow (sysop/completion).
    int run(int argc, char** argv);

    // The words that may stand in place of the last of `words` (the tool's
    // arguments, the last one being typed): the commands, options or values
    // that begin with it. "@directory" and "@file" ask for names on disk.
    std::vector<std::string> complete(const std::vector<std::string>& words);

private:
    struct Command {
        CLI::App* app;               // the parsed command
        std::function<int()> run;    // its work
        Needs needs;                 // what it needs before it runs
    };
    CLI::App app_;                   // the parser; owns every command
    GlobalOptions options_;          // filled while the line is parsed
    std::vector<Command> commands_;  // every command, in the order added
    std::vector<std::pair<CLI::Option*, std::vector<std::string>>> choices_;   // options' values offered on completion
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

// Colour on standard output: `choice` is auto, always or never; auto means a
// terminal, unless NO_COLOR is set to something.
bool colourWanted(const std::string& choice);

// ------------------------------------------------------------ --json output
//
// What `--json` prints: one JSON document on standard output. Texts from the
// door's files are code page 437 and come out as their Unicode characters
// (JSON is UTF-8 whatever the locale). The field names are part of the
// tool's interface (vexograph-sysop(1), JSON OUTPUT): add fields, never rename.

// The door directory as a JSON document names it: its absolute path, so a
// script that keeps the document knows which directory it was about.
std::string jsonDirectory(const std::string& directory);

std::string jsonText(const std::string& cp437);
void printJson(const nlohmann::ordered_json& document);

}  // namespace Sysop
