// The step passes of a game frame in their fixed order, the draw pass, the application of pending
// instance changes between passes, and the pass counter that keeps new instances out of a pass.
#pragma once
#include <cstdint>

class CInstance;

// Advanced at the start of every event pass; instances record it when they are made.
extern int64_t g_PassCounter;
// Counted up after every draw pass.
extern int32_t g_DrawCounter;
// Particle systems whose layer element must be placed again.
void Run_QueueParticleRelayer(int32_t particleSystem);
// Takes a destroyed system off that list: its slot may hold another system before the list is applied.
void Run_ForgetParticleSystem(int32_t particleSystem);

void Run_Step();
void Run_Draw();
void UpdateActiveLists();

enum StepKind : int32_t { STEP_NORMAL = 0, STEP_BEGIN = 1, STEP_END = 2 };
void HandleStep(int32_t kind);
void HandleAlarm();
// Friction, gravity, paths and speeds (or the physics world); true in a physics room.
bool HandleInstanceMovement(bool anyPath);
void Run_Timelines();
void Run_TimeSources();
void Run_Joystick();
void Run_ForgetInstance(CInstance* instance);

// Runs visit for every instance that has the event (type, subtype), object types in list order and
// each one's instances oldest first, skipping instances flagged 0x100003 or made during the pass.
// The pass counter is advanced first.
void Run_EventPass(int32_t type, int32_t subtype, void (*visit)(CInstance* instance, void* user), void* user);
