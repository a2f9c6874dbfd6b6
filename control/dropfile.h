// control/dropfile.h -- finds DOOR.SYS from the node number and TALVENOR,
// takes the caller's port and name from it, and works out the data directory.
#pragma once

// Sets userName, portNumber and dataDir of callerInfo, or ends the door.
void readDropFile();
