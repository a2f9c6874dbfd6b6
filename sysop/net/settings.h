// sysop/net/settings.h -- where a net run's settings come from: the command
// line, else the door directory's VEXONET.CFG, one setting a line:
//
//     area    /var/spool/ftn/msg/VEXOGRAPH
//     address 21:1/101
//     format  msg
//     origin  The Cyan Ghost BBS
//     bbsname The Cyan Ghost
//
// A relative area path in the file is taken from the door directory.
// Blank lines and lines starting with ';' or '#' are comments.
#pragma once

#include <string>

#include "sysop/net/sync.h"

namespace Sysop::Net {

// What the sysop typed; an empty text was not given.
struct NetOptions {
    std::string area, address, format, origin, bbsName;
};

// The settings from the options and the file; a failure names what is
// missing or wrong and how to give it.
Outcome resolveSettings(const std::string& directory, const NetOptions& given, NetSettings& settings);

}  // namespace Sysop::Net
