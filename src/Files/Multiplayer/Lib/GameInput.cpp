// Input records and queues, the rollback log and the assertion stop.
#include "Files/Multiplayer/Lib/GameInput.h"

#include <signal.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Prepares the input records and queues, and carries the log, clock and assertion stop around
// them. Records start at frame -1 with zeroed bits, and a queue readies its records through the
// same initialiser, so a bad size ends the process there. An assertion reports through the log and
// then the error stream before exiting. The log decides its switches once and takes its time
// stamps from the shared millisecond clock, so both keep their state until they are forgotten
// together.
void GameInput::Init(const uint8_t* newBits, int32_t newSize) {
    if (newSize == 0) Rollback_Assert("new_size", "multiplayer/lib/game_input", 15);
    if (newSize < 0 || newSize > GAMEINPUT_MAX_SIZE)
        Rollback_Assert("new_size <= GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS", "multiplayer/lib/game_input", 16);
    frame = -1;
    reserved = -1;
    size = newSize;
    std::memset(bits, 0, sizeof bits);
    if (newBits) std::memcpy(bits, newBits, size_t(newSize));
}

void InputQueue::Init(int32_t playerId, int32_t inputSize) {
    id = playerId;
    firstFrame = 1;
    for (int32_t& index : frameIndices) index = -1;
    reserved = 0;
    for (GameInput& input : inputs) input.Init(nullptr, inputSize);
    prediction.Init(nullptr, inputSize);
}

namespace {

bool s_LogDecided = false, s_LogOn = false, s_LogToFile = false;
int32_t s_LogBase = 0;
FILE* s_LogFile = nullptr;

bool s_MillisStarted = false;
timespec s_MillisBase;

}  // namespace

// The next log call reads the switches and sets its time base again; reopening the same file name
// then truncates it.
void Rollback_LogForget() {
    s_LogDecided = s_LogOn = s_LogToFile = false;
    if (s_LogFile) std::fclose(s_LogFile);
    s_LogFile = nullptr;
    s_MillisStarted = false;
}

int32_t Rollback_Millis() {
    bool& started = s_MillisStarted;
    timespec& base = s_MillisBase;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!started) {
        started = true;
        base = now;
        return 0;
    }
    // The nanosecond part may be negative and still comes out right: from 1.9 s to 2.1 s is 1 *
    // 1000 - 800 = 200 ms.
    return int32_t((int64_t(now.tv_sec) - int64_t(base.tv_sec)) * 1000 +
                   (int64_t(now.tv_nsec) - int64_t(base.tv_nsec)) / 1000000);
}

int32_t Rollback_GetPid() { return int32_t(getpid()); }

bool Rollback_ConfigBool(const char* name) {
    const char* value = getenv(name);
    return value && strcasecmp(value, "true") == 0;
}

void Rollback_ErrorLine(const char* text) {
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

void Rollback_DebugBreak() {
    // A trap with nobody tracing would end the game; the report has been written already.
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return;
    char line[256];
    long tracer = 0;
    while (fgets(line, sizeof line, status))
        if (!strncmp(line, "TracerPid:", 10)) tracer = strtol(line + 10, nullptr, 10);
    fclose(status);
    if (tracer != 0) raise(SIGTRAP);
}

void Rollback_Log(const char* format, ...) {
    if (!s_LogDecided) {
        s_LogDecided = true;
        s_LogOn = Rollback_ConfigBool("ggpo_log");
        // The file switch counts only while the log itself is on.
        s_LogToFile = s_LogOn && Rollback_ConfigBool("ggpo_log_file");
        if (s_LogOn) s_LogBase = Rollback_Millis();
    }
    if (!s_LogOn) return;
    if (s_LogToFile && !s_LogFile) {
        char name[64];
        snprintf(name, sizeof name, "log-%d.log", Rollback_GetPid());
        s_LogFile = fopen(name, "w");
    }
    // If the file could not be opened, the line goes to stdout and the next call tries to open it
    // again.
    FILE* out = s_LogFile ? s_LogFile : stdout;
    const int32_t t = Rollback_Millis() - s_LogBase;
    // Whole seconds, then three digits of milliseconds: 12045 prints as "12.045".
    fprintf(out, "%d.%03d : ", t / 1000, t % 1000);
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
    fflush(out);
}

void Rollback_Assert(const char* expression, const char* path, int32_t line) {
    char text[1024];
    snprintf(text, sizeof text, "Assertion: %s @ %s:%d (pid:%d)", expression, path, line, Rollback_GetPid());
    Rollback_Log("%s\n\n\n\n", text);
    Rollback_ErrorLine(text);
    // _exit does not flush stdio buffers, so pending output has to be written first.
    fflush(stdout);
    // A failed assertion is a failure: the status says so.
    _exit(1);
}
