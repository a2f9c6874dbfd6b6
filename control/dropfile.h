// control/dropfile.h -- the command line (vexograph NODE [DROPFILE]), the
// drop file it leads to (DOOR.SYS or DOOR32.SYS), the caller's port and name
// taken from it, and the data directory.
#pragma once

// Sets userName, portNumber and dataDir of callerInfo, or ends the door.
// Asked with --help or --version instead of a node, the program answers on
// standard output and ends with exit code 0.
void readDropFile();
