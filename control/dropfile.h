// control/dropfile.h -- the command line (vexograph NODE [DROPFILE
// [LINE]]), the drop file it leads to (DOOR.SYS or DOOR32.SYS), the
// caller's port and name taken from it (VEXOGRAPH_NAME choosing the name),
// the line named on the command line, and the data directory.
#pragma once

// Sets userName, portNumber and dataDir of callerInfo, wires a LINE given
// on the command line to the caller's port, and from the first step on has
// fatal reports kept beside the program; or ends the door.
// Asked with --help or --version instead of a node, the program answers on
// standard output and ends with exit code 0.
void readDropFile();
