// printf-style text sinks: the console, the discarding debug channel and the string collector.
#pragma once
#include <cstdarg>
#include <cstdint>

class OutputChannel {
public:
    virtual ~OutputChannel() = default;
    virtual bool IsReady() { return true; }
    virtual void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void VPrintf(const char* format, va_list args) = 0;
};

// The three global channels. ConsoleChannel and ReleaseChannel reach the console;
// DebugChannel discards unless -debugoutput switched it on.
extern OutputChannel& ConsoleChannel;
extern OutputChannel& ReleaseChannel;
extern OutputChannel& DebugChannel;
