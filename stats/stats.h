// stats/stats.h -- the writers' statistics VEXOGRAM.STS and its update.
#pragma once

// Adds one to the caller's count, creating the file or his line when needed.
void recordPost();
