// The game-speed timer.
#include "Platform/FrameRateTimer.h"
#include "Platform/Timing.h"

constinit FrameRateTimer g_GameTimer;

void FrameRateTimer::Init(double newRate) {
    rate = newRate;
    Reset();
}

void FrameRateTimer::Reset() {
    accumulated = 0;
    lastFrameDuration = 0;
    lastTick = rate > 0.0 ? Timing_GetMicroseconds() : 0;
}

int64_t FrameRateTimer::Tick() {
    int64_t next;
    if (rate > 0.0) {
        lastFrameDuration = int64_t((1.0 / rate) * 1000000.0);
        next = lastTick + lastFrameDuration;
    } else {
        next = Timing_GetMicroseconds();
        lastFrameDuration = next - lastTick;
    }
    accumulated += lastFrameDuration;
    lastTick = next;
    return next;
}

double FrameRateTimer::GetFPS() const {
    if (rate > 0.0) return rate;
    if (lastFrameDuration < 1) return 30.0;
    return 1000000.0 / double(lastFrameDuration);
}
