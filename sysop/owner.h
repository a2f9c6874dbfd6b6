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

// The same for a directory that may not exist yet (setup): the owner of the
// nearest directory on its path that does exist.
Outcome actAsOwnerOfPlace(const std::string& directory);

}  // namespace Sysop
