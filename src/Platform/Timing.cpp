// The microsecond clock over the host's monotonic ticks. Ticks are converted exactly with the
// time base (a truncated fixed-point factor would run measurably slow).
#include "Platform/Timing.h"
#include "host/Host_Time.h"
#include <algorithm>
#include <mutex>

namespace {
// The first clock call fixes the time base and origin once, and Timing_GetMicroseconds then
// reports readings relative to that origin. The sleep measures its progress with the same clock.
uint32_t s_numerator = 1;
uint64_t s_denominatorUs = 1000;  // denominator × 1000: ticks × numerator / this = microseconds
int64_t s_origin = 0;
int64_t s_startReading = 0;
std::once_flag s_initOnce;

int64_t ReadMicroseconds() {
    // The 128-bit product keeps large tick counts from overflowing; at 125/3, 24 ticks give 3000 /
    // 3000 = 1.
    return int64_t((unsigned __int128)Host_GetAbsoluteTime() * s_numerator / s_denominatorUs);
}
}  // namespace

int64_t Timing_TicksToMicroseconds(uint64_t ticks, uint32_t numerator, uint32_t denominator) {
    if (denominator == 0) return 0;
    return int64_t((unsigned __int128)ticks * numerator / (uint64_t(denominator) * 1000));
}

void Timing_Init() {
    std::call_once(s_initOnce, [] {
        uint32_t numerator = 1, denominator = 1;
        Host_GetTimeBase(&numerator, &denominator);
        // A zero denominator would divide by zero below, so either zero falls back to one
        // nanosecond per tick.
        if (numerator == 0 || denominator == 0) numerator = denominator = 1;
        s_numerator = numerator;
        s_denominatorUs = uint64_t(denominator) * 1000;
        // Read only after the scale is stored, since ReadMicroseconds uses it.
        s_origin = ReadMicroseconds();
        s_startReading = s_origin;
    });
}

int64_t Timing_GetMicroseconds() {
    Timing_Init();
    return ReadMicroseconds() - s_origin;
}

int64_t Timing_GetStartReading() {
    Timing_Init();
    return s_startReading;
}

void Timing_SleepMicroseconds(int64_t microseconds) {
    if (microseconds <= 0) return;
    int64_t remaining = std::min<int64_t>(microseconds, 3000000);
    int64_t previous = Timing_GetMicroseconds();
    while (remaining >= 1) {
        Host_SleepMicroseconds(remaining);
        int64_t now = Timing_GetMicroseconds();
        // Subtracts measured time: of 1000 asked, waking after 400 leaves 600; oversleeping gives
        // zero or less and ends the loop.
        remaining -= now - previous;
        previous = now;
    }
}
