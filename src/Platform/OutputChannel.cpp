// Minimal channels; the full set (string channel, debugger capture, platform log) replaces this.
#include "Platform/OutputChannel.h"
#include <cstdio>
#include <cstring>

void OutputChannel::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    va_end(args);
}

namespace {
class ConsoleOutputChannel : public OutputChannel {
public:
    void VPrintf(const char* format, va_list args) override {
        char text[1024];
        vsnprintf(text, sizeof text, format, args);
        size_t n = strlen(text);
        if (n && text[n - 1] == '\n') text[n - 1] = 0;
        fprintf(stdout, "%s\n", text);
        fflush(stdout);
    }
};
class NullOutputChannel : public OutputChannel {
public:
    void VPrintf(const char*, va_list) override {}
};
ConsoleOutputChannel g_console;
NullOutputChannel g_null;
}  // namespace

OutputChannel& ConsoleChannel = g_console;
OutputChannel& ReleaseChannel = g_console;
OutputChannel& DebugChannel = g_null;
