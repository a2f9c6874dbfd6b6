// control/dropfile.h -- finds DOOR.SYS from the node number and TALVENOR,
// takes the caller's port and name from it, and works out the data directory.
#pragma once

// The package puts this file beside its own copy of the door, where nothing
// may be written: a door that finds it beside itself refuses to run there.
// Each door directory gets a copy of the door without it (vexograph-sysop setup).
inline constexpr const char* kPackagedCopyMarker = "PACKAGED.TXT";

// Sets userName, portNumber and dataDir of callerInfo, or ends the door.
void readDropFile();
