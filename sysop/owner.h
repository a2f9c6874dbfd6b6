// sysop/owner.h -- the tool run as root acts as the door directory's owner.
//
// The door's user may write in the door directory, and so may plant there a
// symbolic link, a FIFO or a huge file at any name the tool opens. Run as
// root (as the README's setup is), the tool would then write through such a
// link into any file of the system. So before it touches a door directory
// owned by another user, root becomes that user (and his groups): whatever
// is planted there, the tool can do nothing the directory's owner could not.
#pragma once

#include <string>

#include "sysop/doordir.h"

namespace Sysop {

// Unless the process is root: does nothing. As root, in a directory of
// another user: takes that user's identity for good (user, group and
// supplementary groups, with no way back to root), or fails and says why.
// In root's own directory: fails when others, or a group other than root's,
// may write there.
// After a failure the tool does nothing at all in the directory.
Outcome actAsOwnerOf(const std::string& directory);

// The door directory entered for the rest of the run, so that nothing the
// tool does afterwards goes through a path that could be swapped under it:
// the directory is opened once (each component of its real path with
// O_NOFOLLOW, from the root down) and made the working directory, and
// `directory` becomes "." -- every later open, rename and unlink is
// relative to that one directory, wherever its name goes meanwhile. As
// root, every directory above it must be root's or the door directory's
// owner's and writable by nobody else (a root directory with the sticky
// bit, as /tmp, lets nobody move what is not his), as OpenSSH and sudo
// check a path; then root acts as the directory's owner (actAsOwnerOf).
Outcome enterDoorDirectory(std::string& directory);

// The same for a directory that may not exist yet (setup): the owner of the
// nearest directory on its path that does exist.
Outcome actAsOwnerOfPlace(const std::string& directory);

}  // namespace Sysop
