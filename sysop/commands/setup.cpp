// sysop/commands/setup.cpp -- the setup command: a door directory with a
// copy of the door of its own.
#include <iostream>
#include <memory>

#include "sysop/commands/commands.h"
#include "sysop/owner.h"
#include "sysop/setup.h"

namespace Sysop {

namespace {

struct SetupOptions {
    std::string directory;   // the door directory to make
    std::string program;     // the door program to copy; empty for the one installed with the tool
};

int runSetup(const SetupOptions& options) {
    std::string program = options.program.empty() ? installedDoorProgram() : options.program;
    if (program.empty()) {
        return fail("no door program was installed with this tool (looked beside it and in ../lib/vexograph): "
                    "name it with --program");
    }
    // As root, the directory (or the nearest one above it that exists)
    // is worked in as its owner.
    Outcome owner = actAsOwnerOfPlace(options.directory);
    if (!owner.ok) return fail(owner.message);
    std::string installedAs;
    Outcome done = setupDoorDirectory(options.directory, program, installedAs);
    if (!done.ok) return fail(done.message);
    std::cout << "Copied the door to " << installedAs << ".\n"
              << "Let the BBS start it as:  " << installedAs << " NODE DROPFILE\n"
              << "with the caller's DOOR.SYS or DOOR32.SYS (see the README), as a user who may write in "
              << installedAs.substr(0, installedAs.rfind('/')) << ".\n";
    return kExitDone;
}

}  // namespace

void addSetupCommand(CommandLine& line) {
    auto options = std::make_shared<SetupOptions>();
    CLI::App* setup = line.command(nullptr, "setup",
                                   "make a door directory: a copy of the door program of its own "
                                   "(the door keeps its data beside its program)",
                                   [options] { return runSetup(*options); }, Needs::Nothing);
    setup->add_option("DIRECTORY", options->directory, "the door directory to make or update")->required();
    setup->add_option("--program", options->program, "the door program to copy (default: the one installed with this tool)");
}

}  // namespace Sysop
