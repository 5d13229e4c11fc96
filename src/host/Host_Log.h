// The host's log facility: one entry per console line. The headless host writes to standard output;
// tests may redirect the entries to a sink of their own.
#pragma once
#include <cstddef>

// Writes the text as one log entry; the host adds its own line end.
void Platform_Log(const char* text);

// Receives every log entry instead of standard output while installed; returns the previous sink.
struct HostLogSink {
    void (*write)(void* user, const char* line);
    void* user;
};
HostLogSink Host_SetLogSink(HostLogSink sink);

// The last non-empty entry written (its last line, without the line end), cut to fit `size`: what
// a failed step printed last is usually its reason, which the host repeats on standard error.
void Host_Log_LastEntry(char* out, size_t size);
