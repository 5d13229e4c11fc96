// The small pieces the rollback session layer stands on: one player's input record, the per-player
// input queue, the rollback log with its environment switches and time stamps, the assertion stop
// and the platform calls (process id, environment switch, error-stream line, debugger trap).
#pragma once
#include <cstdint>

constexpr int32_t GAMEINPUT_MAX_BYTES = 10;
constexpr int32_t GAMEINPUT_MAX_PLAYERS = 3;
// The largest input a record holds: bytes per player times players in one record.
constexpr int32_t GAMEINPUT_MAX_SIZE = GAMEINPUT_MAX_BYTES * GAMEINPUT_MAX_PLAYERS;

struct GameInput {
    int32_t frame;
    int32_t reserved;
    int32_t size;
    uint8_t bits[GAMEINPUT_MAX_SIZE];
    // A size of 0 or above 30 stops the process with the assertion.
    void Init(const uint8_t* newBits, int32_t newSize);
};

struct InputQueue {
    static constexpr int32_t kLength = 128;
    int32_t id = -1;
    uint8_t firstFrame = 1;
    int32_t frameIndices[7] = {-1, -1, -1, -1, -1, -1, -1};
    int32_t reserved = 0;
    GameInput inputs[kLength];
    GameInput prediction;

    explicit InputQueue(int32_t inputSize, int32_t playerId = -1) { Init(playerId, inputSize); }
    void Init(int32_t playerId, int32_t inputSize);
};

// printf-style line of the rollback log ("ggpo_log", "ggpo_log_file").
void Rollback_Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Milliseconds since the first call (monotonic; the first call answers 0).
int32_t Rollback_Millis();
// Forgets the decided switches and the time base, for a process that changed its environment (a
// test's child process).
void Rollback_LogForget();
int32_t Rollback_GetPid();
bool Rollback_ConfigBool(const char* name);
void Rollback_ErrorLine(const char* text);
// The debugger trap: raised only while a debugger traces the process, so that a run without one
// goes on after a reported mismatch.
void Rollback_DebugBreak();
// Prints the assertion on the log and the error stream and ends the process with status 1.
[[noreturn]] void Rollback_Assert(const char* expression, const char* path, int32_t line);
