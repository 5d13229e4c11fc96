// Headless log back end: one line per entry on standard output, or a sink that a test installed.
#include "host/Host_Log.h"
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
// A plain std::mutex: it is constant-initialised, so logging works during static construction.
std::mutex s_logLock;
HostLogSink s_sink{nullptr, nullptr};
// The last line of the last entry that had one (the console cuts entries at 1023 characters).
char s_lastEntry[1024] = "";

void RememberLastLine(const char* text) {
    size_t end = strlen(text);
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    size_t start = end;
    while (start > 0 && text[start - 1] != '\n') --start;
    if (start == end) return;
    const size_t n = end - start < sizeof s_lastEntry - 1 ? end - start : sizeof s_lastEntry - 1;
    memcpy(s_lastEntry, text + start, n);
    s_lastEntry[n] = 0;
}
}  // namespace

HostLogSink Host_SetLogSink(HostLogSink sink) {
    std::lock_guard<std::mutex> hold(s_logLock);
    HostLogSink previous = s_sink;
    s_sink = sink;
    return previous;
}

void Host_Log_LastEntry(char* out, size_t size) {
    if (!out || size == 0) return;
    std::lock_guard<std::mutex> hold(s_logLock);
    snprintf(out, size, "%s", s_lastEntry);
}

void Platform_Log(const char* text) {
    if (!text) text = "";
    std::lock_guard<std::mutex> hold(s_logLock);
    RememberLastLine(text);
    if (s_sink.write) {
        s_sink.write(s_sink.user, text);
        return;
    }
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}
