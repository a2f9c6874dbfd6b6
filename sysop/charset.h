// sysop/charset.h -- the door's files hold code page 437; the sysop's
// terminal and command line speak the locale's character set.
#pragma once

#include <string>

#include "sysop/doordir.h"

namespace Sysop {

// The locale's character set is UTF-8 (LANG, LC_ALL, LC_CTYPE). Asked once.
bool localeIsUtf8();

// Code page 437 bytes as the terminal shows them: UTF-8 in a UTF-8 locale
// (bytes below 128, controls and escape sequences included, pass as they
// are), else the bytes unchanged.
std::string toTerminal(const std::string& cp437, bool utf8);

// A text typed on the command line as the door would store it: in a UTF-8
// locale each character becomes its code page 437 byte, and a character the
// PC cannot show is refused; else the bytes are taken as they are.
Outcome fromArgument(const std::string& typed, bool utf8, std::string& cp437);

}  // namespace Sysop
