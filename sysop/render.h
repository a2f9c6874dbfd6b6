// sysop/render.h -- the wall and the door's screen drawn by the door's own
// renderer (the door library's title picture, wall display, effect styles
// and top-ten panel), so the sysop sees exactly what callers see.
#pragma once

#include <cstdint>
#include <string>

#include "sysop/doordir.h"

namespace Sysop {

inline constexpr int kStyleCount = 15;

// Points the door library at a door directory, as the door's start-up would
// for a caller of this name: callerInfo's data directory and name, the
// console started. Fails when the path is too long for the door's texts.
Outcome useDoorDirectory(const std::string& directory, const std::string& callerName);

// A style as the door picks one for each display: uniform over 1 to 15.
uint8_t randomStyle();

// The 17 wall lines for a terminal, one text line each: the line's place,
// then the line centred as on the door's screen and drawn in `style` (code
// page 437 bytes and colour sequences; the caller converts the character set).
std::string renderWallForTerminal(const Lines& wall, uint8_t style);

// The door's screen as a caller sees it at the prompt: the title picture,
// then (unless `titleOnly`) the wall in `style` and the top-ten panel with
// `callerName`'s own count. Raw code page 437 and ANSI, as the door sends it.
Outcome renderDoorScreen(const std::string& directory, uint8_t style, const std::string& callerName, bool titleOnly,
                         std::string& screen);

}  // namespace Sysop
