// platform/host/files.h -- what the host's other files need of the file
// layer (files.cpp).
#pragma once

namespace Host {

// How many FileLocks are held at the moment: the end by a signal waits
// until the last one is given back, so that no file update is cut in half.
int locksHeld();

}  // namespace Host
