// The host's log facility: one entry per console line. The headless host writes to standard output;
// tests may redirect the entries to a sink of their own.
#pragma once

// Writes the text as one log entry; the host adds its own line end.
void Platform_Log(const char* text);

// Receives every log entry instead of standard output while installed; returns the previous sink.
struct HostLogSink {
    void (*write)(void* user, const char* line);
    void* user;
};
HostLogSink Host_SetLogSink(HostLogSink sink);
