// sysop/commands/commands.h -- the tool's command groups. Each adds its
// commands, their options and their work to the command line; the work
// itself (reading, checking, replacing files) is in the tool's modules, and a
// group only turns the sysop's words into calls and the results into output.
//
// A new group: a file of its own with one such function, called from main().
#pragma once

#include "sysop/cli.h"

namespace Sysop {

void addWallCommands(CommandLine& line);     // show, screen, remove, replace
void addWriterCommands(CommandLine& line);   // writers, rebuild-stats
void addListCommands(CommandLine& line);     // notop and noadd: list, add, remove
void addCheckCommand(CommandLine& line);     // check
void addSetupCommand(CommandLine& line);     // setup
void addNetCommands(CommandLine& line);      // net sync, import, export

}  // namespace Sysop
