// The headless stand-in for the display link: ticks game frames while the game loop runs.
#pragma once
#include <cstdint>

struct HostFrameResult {
    int64_t frames;   // frames run
    bool gameEnded;   // game_end wrote its line (exitCode holds its code)
    int32_t exitCode;
};

// Runs Runner_DoFrame while the game loop flag is set, at most maxFrames times (negative: no
// limit), and stops after the frame in which game_end wrote its line. With fast set the frame body
// does not wait for its frame budget.
HostFrameResult Host_RunFrames(int64_t maxFrames, bool fast);
