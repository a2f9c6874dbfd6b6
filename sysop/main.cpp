// sysop/main.cpp -- vexograph-sysop: the sysop's tool for a door directory.
//
// Exit codes: 0 done; 1 the work could not be done (the reason is on
// standard error); 2 the command line was wrong; 3 `check` found problems.
#include <signal.h>

#include "sysop/cli.h"
#include "sysop/commands/commands.h"

int main(int argc, char** argv) {
    // A data file at the file-size limit: the write fails (EFBIG) and is
    // reported, where SIGXFSZ would end the tool in the middle of a change.
    signal(SIGXFSZ, SIG_IGN);
    Sysop::CommandLine line;
    Sysop::addWallCommands(line);
    Sysop::addWriterCommands(line);
    Sysop::addListCommands(line);
    Sysop::addCheckCommand(line);
    Sysop::addSetupCommand(line);
    Sysop::addNetCommands(line);
    return line.run(argc, argv);
}
