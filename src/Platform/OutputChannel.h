// printf-style text sinks: the console, the discarding debug channel, the string collector and the
// event trace. (A ready-made text becomes a run-time error through Error_ReportText, Code_Error.h.)
#pragma once
#include <cstdarg>
#include <cstdint>

class OutputChannel {
public:
    constexpr OutputChannel() = default;
    virtual ~OutputChannel() = default;
    virtual bool IsReady() { return true; }
    virtual void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void VPrintf(const char* format, va_list args) = 0;
    // Prints a text as it is. Text that comes from a game is never a format.
    void Print(const char* text) { Printf("%s", text ? text : ""); }
};

// Discards everything.
class NullOutputChannel : public OutputChannel {
public:
    constexpr NullOutputChannel() = default;
    void VPrintf(const char*, va_list) override {}
};

// One platform log entry per print (cut to 1023 characters, one trailing newline removed), copied
// to the debugger's capture while capture is on. Safe on any thread.
class ConsoleOutputChannel : public OutputChannel {
public:
    constexpr ConsoleOutputChannel() = default;
    void VPrintf(const char* format, va_list args) override;
};

// Collects everything printed into one growing text (main thread only).
class StringOutputChannel : public OutputChannel {
public:
    StringOutputChannel();
    ~StringOutputChannel() override;
    StringOutputChannel(const StringOutputChannel&) = delete;
    StringOutputChannel& operator=(const StringOutputChannel&) = delete;
    void VPrintf(const char* format, va_list args) override;

    const char* Text() const { return m_text ? m_text : ""; }
    uint32_t Length() const { return m_length; }
    uint32_t Capacity() const { return m_capacity; }
    void Clear();

private:
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    char* m_text = nullptr;
};

// The three global channels. ConsoleChannel and ReleaseChannel reach the console;
// DebugChannel discards unless -debugoutput switched it on.
extern OutputChannel& ConsoleChannel;
extern OutputChannel& ReleaseChannel;
extern OutputChannel& DebugChannel;

// The -debugoutput switch: from now on DebugChannel prints like the console (false silences it again).
void OutputChannel_SetDebugOutput(bool on);
bool OutputChannel_IsDebugOutput();

// Output capture for an attached debugger: while a sink is set, every console print is handed to it
// before it reaches the log. Null turns capture off.
void OutputChannel_SetCaptureSink(void (*sink)(const char* text));

// An output file the user asked for (the input record, the profile) could not be written: said in
// one line on standard error, and the run's exit status is not 0 (the host reads the count at the end).
void Output_FileWriteFailed(const char* what, const char* path);
int32_t Output_FileWriteFailures();

// Event trace. Without a sink (the normal case) EventLog_Printf does nothing; EventLog_Open installs
// a file sink that appends "EVNT", the 32-bit length and the text for each call.
void EventLog_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
bool EventLog_Open(const char* path);
void EventLog_Close();
