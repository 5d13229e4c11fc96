// The game-speed timer.
#include "Platform/FrameRateTimer.h"
#include "Platform/Timing.h"
#include "Platform/Saturate.h"

#include <cstdint>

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

namespace {

// A rate so small that one frame lasts longer than this (a game speed read from a damaged package, or
// set by a game to a tiny positive value) is held to it: the duration must stay an integer, and the
// tick time and the accumulated time must not wrap.
constexpr int64_t kLongestFrame = 1'000'000'000'000;  // microseconds, about eleven and a half days

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
    return sum;
}

}  // namespace

int64_t FrameRateTimer::Tick() {
    int64_t next;
    if (rate > 0.0) {
        const double duration = (1.0 / rate) * 1000000.0;
        lastFrameDuration = duration < double(kLongestFrame) ? int64_t(duration) : kLongestFrame;
        next = SaturatingAdd(lastTick, lastFrameDuration);
    } else {
        next = Timing_GetMicroseconds();
        lastFrameDuration = next - lastTick;
    }
    accumulated = SaturatingAdd(accumulated, lastFrameDuration);
    lastTick = next;
    return next;
}

double FrameRateTimer::GetFPS() const {
    if (rate > 0.0) return rate;
    if (lastFrameDuration < 1) return 30.0;
    return 1000000.0 / double(lastFrameDuration);
}

int32_t FrameRateTimer::GetWholeFPS() const {
    return Saturate_Int32(GetFPS());
}
