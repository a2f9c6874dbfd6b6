// stats/topten.h -- the top-ten table, the total of lines and the caller's count.
#pragma once

void drawTopTen();
