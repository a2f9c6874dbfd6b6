// wall/title.h -- the title picture that paints the door's one screen layout,
// and the empty frame restored after each line entry.
#pragma once

#include "platform/platform.h"

// The picture as one ANSI stream cut into chunks of at most 117 bytes; chunk
// boundaries mean nothing and may fall inside an escape sequence.
extern const Text<117> titlePicture[];
extern const int titlePictureChunks;

void drawTitleScreen();
void drawEmptyFrame();
