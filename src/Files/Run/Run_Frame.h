// The frame loop: pacing to the game's frame rate, spending a frame's spare time on pooled script
// objects, and the frame body under the frame lock with the pending room change applied after it.
#pragma once
#include <cstdint>

// Pending room change values (any other value is a room index).
constexpr int32_t ROOM_PENDING_NONE = -1, ROOM_PENDING_END = -100, ROOM_PENDING_RESTART = -200,
                  ROOM_PENDING_ABORT = -400;
extern int32_t g_PendingRoom;
extern bool g_GameRunning;
extern bool g_DebuggerHold;  // frames do no game work while set

// Pacing settings.
extern uint8_t g_FramePacing;      // 0: the frame body never waits
// On: the display link's swap interval may stand in for the frame's wait; off: the frame always
// waits by the clock. A debugger turns it off for a while (on again when it goes).
extern uint8_t g_DisplaySyncPacing;
extern int32_t g_TimingMethod;     // 0 sleep, 1 count display refreshes
extern uint8_t g_VSyncInterval;
extern int32_t g_SwapInterval;     // refreshes per frame asked of the display link
extern float g_DisplayRefreshRate;
extern bool g_DisplayLinkRunning;
extern int32_t g_DisplayResetCountdown;

// Frame timing (microseconds of the monotonic clock).
extern int64_t g_FrameStart, g_WakeTime, g_SecondStart, g_StepStart;
extern int32_t g_FramesThisSecond;
extern int32_t g_Fps;       // frames counted in the last completed second (`fps`)
extern int64_t g_DeltaTime; // time between the last two step starts (`delta_time`)

// One frame; the frame rate for the next tick.
int32_t Run_Frame();
// The frame rate the game wants now: the game-speed timer (new-format data) or the room speed
// (a speed of 0 or less is set to 1 in the room), 60 without a room.
int32_t Run_GetFrameRate();
// The budget of a frame in microseconds: 1,000,000 / rate less the time already spent since the
// wake time (and less nothing for the profiler's own overhead), between 0 and 1,000,000.
int64_t Run_FrameBudget(int32_t rate, int64_t frameStart, int64_t wakeTime, int64_t profilerOverhead);
// Display-link pacing: with the display refresh rate near a whole multiple m (at most 4) of the
// game rate, the display link paces the frames: returns true with the swap interval to use.
bool Run_DisplayLinkPaces(float refreshRate, int32_t rate, uint8_t vsyncInterval, int32_t* swapInterval);

// The game work of one frame.
void Run_ProcessFrame();
// Applies g_PendingRoom; true when the game loop has stopped.
bool Run_HandlePendingRoom();

// Frame stages, for a frame hook that runs the frame's work itself.
void Run_BeginFrameJob();
void Run_InputJob();
void Run_StepJob();
void Run_DrawJob();
void Run_CollectJob();
void Run_PendingRoomJob();
using RunFrameHook = void (*)(void* context);
void Run_SetFrameHook(RunFrameHook hook);
void* Run_GetFrameContext();

// Rollback session values.
void Run_SetRollbackFrame(int64_t frame);
int64_t Run_GetRollbackFrame();
void Run_SetConfirmedFrame(int64_t frame);
int64_t Run_GetConfirmedFrame();
void Run_SetDeferredDestroy(bool on);
bool Run_GetDeferredDestroy();

// Resets the frame timing when the game loop is entered (wake time, second start, fps, step start).
void Run_ResetFrameTiming();
