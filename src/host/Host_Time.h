// The host's monotonic time source, its time base, thread count and sleeps.
#pragma once
#include <cstdint>

// Ticks of the monotonic clock; ticks × numerator / denominator gives nanoseconds.
uint64_t Host_GetAbsoluteTime();
void Host_GetTimeBase(uint32_t* numerator, uint32_t* denominator);

// Sleeps the calling thread; early wake-ups are possible.
void Host_SleepMicroseconds(int64_t microseconds);
void Host_SleepNanoseconds(int64_t nanoseconds);

// The number of hardware threads the machine offers this process (its affinity; at least 1).
int Host_GetHardwareThreadCount();
