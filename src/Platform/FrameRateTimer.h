// The game-speed timer: a fixed rate (an ideal clock) or the measured rate of real frames.
#pragma once
#include <cstdint>

class FrameRateTimer {
public:
    constexpr FrameRateTimer() = default;
    // rate > 0 fixes the speed in frames per second; 0 or less measures real frame times.
    void Init(double rate);
    void Reset();
    // Advances to the next frame and returns the new tick time (microseconds).
    int64_t Tick();
    // The fixed rate; else 30 until a frame was measured, then 1,000,000 / the last frame's duration.
    double GetFPS() const;
    // GetFPS as whole frames per second, held inside int32 (a damaged package's speed may be huge).
    int32_t GetWholeFPS() const;

    int64_t accumulated = 0;
    int64_t lastTick = 0;
    double rate = 0.0;
    int64_t lastFrameDuration = 0;
};

// The game-wide timer that the frame body ticks once per frame.
extern FrameRateTimer g_GameTimer;
