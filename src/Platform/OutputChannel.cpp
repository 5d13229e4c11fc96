// The output channels behind ConsoleChannel, ReleaseChannel and DebugChannel, the string collector
// and the optional event trace.
#include "Platform/OutputChannel.h"
#include "Platform/MemoryManager.h"
#include "Platform/Mutex.h"
#include "host/Host_Log.h"
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

// Formats nothing itself: it packs the arguments and hands them to the channel's own VPrintf, so
// Printf and Print follow whatever the derived class does with text.
void OutputChannel::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrintf(format, args);
    va_end(args);
}

namespace {
// Both switches are atomic because a print on one thread may read them while another thread sets
// them.
std::atomic<void (*)(const char*)> s_captureSink{nullptr};
std::atomic<bool> s_debugOutput{false};

// DebugChannel: silent until -debugoutput, then the console's twin.
class DebugOutputChannel : public OutputChannel {
public:
    constexpr DebugOutputChannel() = default;
    void VPrintf(const char* format, va_list args) override;
};

// The global channels are built at compile time and never destroyed, so static constructors and
// destructors anywhere in the program may print.
template <class T>
union Immortal {
    // A union does not destroy its member by itself, so with the empty destructor below the
    // channel's own destructor does not run at exit.
    T value;
    constexpr Immortal() : value() {}
    ~Immortal() {}
};
// constinit makes the build fail if either channel would need code at start-up to set it up.
constinit Immortal<ConsoleOutputChannel> s_console;
constinit Immortal<DebugOutputChannel> s_debug;

void DebugOutputChannel::VPrintf(const char* format, va_list args) {
    if (s_debugOutput.load(std::memory_order_relaxed)) s_console.value.VPrintf(format, args);
}
}  // namespace

// Two names for one object: a change to the console channel's printing changes both.
OutputChannel& ConsoleChannel = s_console.value;
OutputChannel& ReleaseChannel = s_console.value;
OutputChannel& DebugChannel = s_debug.value;

void OutputChannel_SetDebugOutput(bool on) { s_debugOutput.store(on); }
bool OutputChannel_IsDebugOutput() { return s_debugOutput.load(); }
void OutputChannel_SetCaptureSink(void (*sink)(const char*)) { s_captureSink.store(sink); }

namespace {
std::atomic<int32_t> s_fileWriteFailures{0};
}

// The reason printed comes from errno, so call this straight after the failed operation, before
// another library call can overwrite it. A null path prints as an empty text.
void Output_FileWriteFailed(const char* what, const char* path) {
    ++s_fileWriteFailures;
    fprintf(stderr, "vantle: the %s could not be written to %s: %s\n", what, path ? path : "", strerror(errno));
}

int32_t Output_FileWriteFailures() { return s_fileWriteFailures.load(); }

void ConsoleOutputChannel::VPrintf(const char* format, va_list args) {
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    // The pointer is loaded once into a local, so a sink switched off between the test and the
    // call cannot turn into a call through null. The sink gets the text with its newline still on.
    if (void (*capture)(const char*) = s_captureSink.load()) capture(text);
    size_t n = strlen(text);
    // Just one newline goes: "a\n\n" is logged as "a\n", and a lone "\n" as an empty entry.
    if (n && text[n - 1] == '\n') text[n - 1] = 0;
    Platform_Log(text);
}

// ---- String channel ------------------------------------------------------------------------------
namespace {
constexpr uint32_t kStringChannelCapacity = 102400;
constexpr size_t kStringChannelPiece = 16384;
}  // namespace

StringOutputChannel::StringOutputChannel() {
    m_text = static_cast<char*>(MM_Alloc(kStringChannelCapacity));
    if (m_text) {
        m_capacity = kStringChannelCapacity;
        m_text[0] = 0;
    }
}

StringOutputChannel::~StringOutputChannel() { MM_Free(m_text); }

void StringOutputChannel::Clear() {
    m_length = 0;
    if (m_text) m_text[0] = 0;
}

void StringOutputChannel::VPrintf(const char* format, va_list args) {
    char piece[kStringChannelPiece];
    int written = vsnprintf(piece, sizeof piece, format, args);
    if (written <= 0) return;
    // vsnprintf returns the length the whole text would have had, not what it stored. A print of
    // 20000 characters therefore counts as the 16383 that fit in the piece.
    uint32_t n = uint32_t(std::min<size_t>(size_t(written), sizeof piece - 1));
    // The sum is made in 64 bits so it cannot wrap. With 102390 characters held and 10 more
    // coming, 102402 reaches the 102400 limit and the block grows to 102400 + 10 + 1024 = 103434
    // bytes.
    if (uint64_t(m_length) + n + 2 >= m_capacity) {
        uint32_t capacity = m_capacity + n + 1024;
        char* grown = static_cast<char*>(MM_ReAlloc(m_text, capacity));
        if (!grown) return;  // the out-of-memory report has been made; the piece is dropped
        m_text = grown;
        m_capacity = capacity;
    }
    memcpy(m_text + m_length, piece, n);
    m_length += n;
    m_text[m_length] = 0;
}

// ---- Event trace ---------------------------------------------------------------------------------
namespace {
struct EventLogSink {
    char path[1024];
    char* buffer = nullptr;  // records waiting for the next write; null writes each record at once
    size_t used = 0;
    size_t capacity = 0;
};
constexpr size_t kEventLogBuffer = 65536;
EventLogSink* s_eventLog = nullptr;

// Made on first use and never deleted, so the trace can still be locked while the program exits.
Mutex& EventLogLock() {
    static Mutex* lock = new Mutex("EventLog");
    return *lock;
}

// Opens, appends and closes on each call, so no file stays open between writes and an existing
// trace file is extended, not replaced.
void EventLogWrite(const EventLogSink& sink, const void* bytes, size_t n) {
    if (!n) return;
    if (FILE* file = fopen(sink.path, "ab")) {
        fwrite(bytes, 1, n, file);
        fclose(file);
    }
}

// With no buffer, used stays 0 and the write returns before it touches the null pointer.
void EventLogFlush(EventLogSink& sink) {
    EventLogWrite(sink, sink.buffer, sink.used);
    sink.used = 0;
}
}  // namespace

bool EventLog_Open(const char* path) {
    // Checked before the running trace is closed, so a refused path leaves that trace as it was.
    // The limit also makes the strcpy below fit: at most 1023 characters and the zero.
    if (!path || strlen(path) >= sizeof(EventLogSink::path)) return false;
    EventLog_Close();
    MutexLock hold(EventLogLock());
    EventLogSink* sink = new EventLogSink;
    strcpy(sink->path, path);
    sink->buffer = static_cast<char*>(MM_Alloc(kEventLogBuffer));
    sink->capacity = sink->buffer ? kEventLogBuffer : 0;
    s_eventLog = sink;
    return true;
}

// Buffered records reach the file when the buffer fills or here, so a trace must be closed to be
// complete. Calling it with no trace open does nothing, which EventLog_Open relies on.
void EventLog_Close() {
    MutexLock hold(EventLogLock());
    if (!s_eventLog) return;
    EventLogFlush(*s_eventLog);
    MM_Free(s_eventLog->buffer);
    delete s_eventLog;
    s_eventLog = nullptr;
}

void EventLog_Printf(const char* format, ...) {
    MutexLock hold(EventLogLock());
    if (!s_eventLog) return;
    char text[512];
    va_list args;
    va_start(args, format);
    int written = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (written < 0) return;
    // Text beyond 511 characters is cut, and the stored length is that of the cut text, so a
    // reader can step from record to record. "hit 5" gives length 5 and a record of 13 bytes.
    int32_t length = int32_t(std::min<size_t>(size_t(written), sizeof text - 1));
    char record[8 + sizeof text];
    memcpy(record, "EVNT", 4);
    memcpy(record + 4, &length, 4);
    memcpy(record + 8, text, size_t(length));
    size_t n = 8 + size_t(length);
    EventLogSink& sink = *s_eventLog;
    if (!sink.buffer) {
        EventLogWrite(sink, record, n);
        return;
    }
    // A record is at most 8 + 511 = 519 bytes, so after a flush it fits the 65536-byte buffer.
    // Records are not split between two writes.
    if (sink.used + n > sink.capacity) EventLogFlush(sink);
    memcpy(sink.buffer + sink.used, record, n);
    sink.used += n;
}
