// The time-source tree's operations: what the time_source_* built-ins and call_later reach, and what
// the game runner drives every frame. Sources live for the whole process: they survive a game
// restart, and ids are never reused.
#pragma once
#include <cstdint>
#include <vector>

struct RValue;

// ---- Driven by the game runner ----
// Real time since the previous main-loop run (roots 0 and 2) and the game-step delta (root 1).
void TimeSource_AddRealTime(int64_t microseconds);
void TimeSource_AddGameTime(int64_t microseconds);
// The time-source pass: updates the three trees with their time, then fires what has expired.
void TimeSource_DispatchExpired();
// Sources of kinds 2 and 3 (marked ones included).
int32_t TimeSource_Count();
// The game ends: method callbacks and argument copies belong to its heap and go; the sources stay.
void TimeSource_ReleaseScriptValues();

// ---- Operations of the built-ins ----
// `arguments` null for none. Creation answers the new id, -1 on failure.
int32_t TimeSource_Create(int32_t parent, int32_t units, const RValue* callback, const RValue* arguments,
                          int64_t repetitions, int32_t expiryRule, double period);
void TimeSource_Destroy(int32_t id);
void TimeSource_DestroyTree(int32_t id);
void TimeSource_Start(int32_t id);
void TimeSource_Stop(int32_t id);
void TimeSource_Pause(int32_t id);
void TimeSource_Resume(int32_t id);
void TimeSource_Reset(int32_t id);
void TimeSource_Reconfigure(int32_t id, int32_t units, const RValue* callback, const RValue* arguments,
                            int64_t repetitions, int32_t expiryRule, double period);
// Each answers -1 for a missing source (with the console line) or a root.
double TimeSource_GetPeriod(int32_t id);
int64_t TimeSource_GetRepsCompleted(int32_t id);
int64_t TimeSource_GetRepsRemaining(int32_t id);
int32_t TimeSource_GetUnits(int32_t id);
double TimeSource_GetTimeRemaining(int32_t id);
int32_t TimeSource_GetState(int32_t id);
int32_t TimeSource_GetParent(int32_t id);
// False (and nothing written) when the source is not found.
bool TimeSource_GetChildren(int32_t id, std::vector<int32_t>* ids);
bool TimeSource_Exists(int32_t id);
// Moves the id counter (answering where it stood), so that tests can reach its end.
int64_t TimeSource_SetNextIdForTest(int64_t next);
double Time_SecondsToBPM(double x);
double Time_BPMToSeconds(double x);
int32_t CallLater_Create(int32_t units, const RValue* callback, bool loop, double period);
void CallLater_Cancel(int32_t id);
