// sysop/cli.cpp -- the parser, the choice of the command to run, and the
// tool's messages.
#include "sysop/cli.h"

#include <iostream>

#include "sysop/charset.h"
#include "sysop/setup.h"

namespace Sysop {

CommandLine::CommandLine()
    : app_("The sysop's tool for a VEXoGRAPH door directory: see and moderate the wall, list the writers, "
           "rebuild the statistics, keep NOTOP.CTL and NOADD.CTL, check every data file, set up a door "
           "directory. Works under the same lock as the door's nodes, so it is safe while callers post.\n\n"
           "Exit codes: 0 done, 1 failed (reason on standard error), 2 wrong command line, 3 check found problems.",
           kToolName) {
    app_.require_subcommand(1, 1);
    // The global options are also taken after a command's name (`show -d
    // DIR`): every command passes what it does not know to the tool.
    app_.fallthrough();
    app_.add_option("-d,--door-dir", options_.directory,
                    "the door directory: the door program's directory, where its data files are")
        ->envname("VEXOGRAPH_DIR")
        ->capture_default_str();
    app_.add_option("--lock-wait", options_.lockWaitSeconds, "seconds to wait for a node's update to finish")
        ->check(CLI::Range(0.0, 600.0))
        ->capture_default_str();
}

CLI::App* CommandLine::group(CLI::App* parent, const std::string& name, const std::string& description) {
    CLI::App* group = (parent != nullptr ? parent : &app_)->add_subcommand(name, description);
    group->require_subcommand(1, 1);
    return group;
}

CLI::App* CommandLine::command(CLI::App* parent, const std::string& name, const std::string& description,
                               std::function<int()> run, Needs needs) {
    CLI::App* command = (parent != nullptr ? parent : &app_)->add_subcommand(name, description);
    commands_.push_back(Command{command, std::move(run), needs});
    return command;
}

int CommandLine::run(int argc, char** argv) {
    try {
        app_.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // A mistyped command reads as a stray word, which CLI11 reports as a
        // missing command; name the word instead.
        const std::vector<std::string> stray = app_.remaining();
        if (error.get_exit_code() != 0 && app_.get_subcommands().empty() && !stray.empty()) {
            std::cerr << kToolName << ": there is no command \"" << stray.front() << "\"\n"
                      << "Run with --help for the commands.\n";
            return kExitUsage;
        }
        const int code = app_.exit(error);
        return code == 0 ? kExitDone : kExitUsage;
    }
    for (const Command& command : commands_) {
        if (!command.app->parsed()) continue;
        if (command.needs == Needs::DoorDirectory) {
            Outcome found = findDoorDirectory(options_.directory);
            if (!found.ok) return fail(found.message);
        }
        return command.run();
    }
    return kExitUsage;
}

// ---------------------------------------------------- talking to the sysop

std::string shown(const std::string& cp437) { return toTerminal(cp437, localeIsUtf8()); }

int fail(const std::string& cp437Message) {
    std::cerr << kToolName << ": " << shown(cp437Message) << "\n";
    return kExitFailed;
}

void warn(const std::string& cp437Message) { std::cerr << kToolName << ": " << shown(cp437Message) << "\n"; }

bool argumentText(const std::string& typed, std::string& cp437, int& exitCode) {
    Outcome converted = fromArgument(typed, localeIsUtf8(), cp437);
    if (!converted.ok) {
        exitCode = fail(converted.message);
        return false;
    }
    return true;
}

}  // namespace Sysop
