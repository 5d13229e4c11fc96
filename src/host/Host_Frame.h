// The headless stand-in for the display link: ticks game frames while the game loop runs.
#pragma once
#include <cstdint>

// Runs Runner_DoFrame while the game loop flag is set, at most maxFrames times (negative: no limit),
// pacing ticks at intervalMicroseconds (0: back to back). Returns the number of frames run.
int64_t Host_RunFrames(int64_t maxFrames, int64_t intervalMicroseconds);
