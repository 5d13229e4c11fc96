// Headless log back end: one line per entry on standard output, or a sink that a test installed.
#include "host/Host_Log.h"
#include <cstdio>
#include <mutex>

namespace {
// A plain std::mutex: it is constant-initialised, so logging works during static construction.
std::mutex s_logLock;
HostLogSink s_sink{nullptr, nullptr};
}  // namespace

HostLogSink Host_SetLogSink(HostLogSink sink) {
    std::lock_guard<std::mutex> hold(s_logLock);
    HostLogSink previous = s_sink;
    s_sink = sink;
    return previous;
}

void Platform_Log(const char* text) {
    if (!text) text = "";
    std::lock_guard<std::mutex> hold(s_logLock);
    if (s_sink.write) {
        s_sink.write(s_sink.user, text);
        return;
    }
    fputs(text, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}
