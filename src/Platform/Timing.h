// The monotonic microsecond clock and its sleep.
#pragma once
#include <cstdint>

// Reads the host's time base and takes the origin; the clock calls it itself on first use, and
// later calls change nothing.
void Timing_Init();
// Microseconds since the clock's origin.
int64_t Timing_GetMicroseconds();
// Sleeps that long (at most 3 s), sleeping again after early wake-ups; 0 or less returns at once.
void Timing_SleepMicroseconds(int64_t microseconds);
// The first reading in microseconds, mixed into the random seed by randomise.
int64_t Timing_GetStartReading();
// Exact conversion of host ticks to microseconds for a time base of numerator / denominator
// nanoseconds per tick.
int64_t Timing_TicksToMicroseconds(uint64_t ticks, uint32_t numerator, uint32_t denominator);
