// Headless time back end over CLOCK_MONOTONIC: its ticks are nanoseconds, so the time base is 1/1.
#include "host/Host_Time.h"
#include <ctime>
#include <cerrno>
#include <sched.h>
#include <unistd.h>

uint64_t Host_GetAbsoluteTime() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

void Host_GetTimeBase(uint32_t* numerator, uint32_t* denominator) {
    *numerator = 1;
    *denominator = 1;
}

void Host_SleepNanoseconds(int64_t nanoseconds) {
    if (nanoseconds <= 0) return;
    timespec wait{time_t(nanoseconds / 1000000000), long(nanoseconds % 1000000000)};
    nanosleep(&wait, nullptr);  // an interrupted sleep returns early; callers re-check the clock
}

void Host_SleepMicroseconds(int64_t microseconds) {
    if (microseconds > 0) Host_SleepNanoseconds(microseconds * 1000);
}

int Host_GetHardwareThreadCount() {
    // The processors this process may run on: a machine shared out by affinity (taskset, a container
    // given two cores) offers the program those alone, as a device with that many cores would, so the
    // job workers (h - 2 of them, each polling) do not outnumber the cores they share.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int n = CPU_COUNT(&allowed);
        if (n > 0) return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}
