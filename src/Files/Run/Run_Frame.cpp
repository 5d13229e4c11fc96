// The frame body: frame rate and budget, the spare-time walk over the pooled script objects, the
// sleep, frame counting, and the locked part (audio, graphics frame, step and draw, room change).
#include "Files/Run/Run_Frame.h"

#include <cmath>

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Pazu_Functions.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/GC.h"
#include "Platform/Mutex.h"
#include "Platform/ScriptObject.h"
#include "Platform/Timing.h"
#include "Vantle.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Video/Video_Main.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Debug/Profiler.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/TimeLine/TimeSource_Main.h"

int32_t g_PendingRoom = ROOM_PENDING_NONE;
bool g_GameRunning = false;
bool g_DebuggerHold = false;

uint8_t g_FramePacing = 1;
uint8_t g_DisplaySyncPacing = 1;
int32_t g_TimingMethod = 1;
uint8_t g_VSyncInterval = 1;
int32_t g_SwapInterval = 1;
float g_DisplayRefreshRate = 60.0f;
bool g_DisplayLinkRunning = false;
int32_t g_DisplayResetCountdown = 0;

int64_t g_FrameStart = 0, g_WakeTime = 0, g_SecondStart = 0, g_StepStart = 0;
int32_t g_FramesThisSecond = 0;
int32_t g_Fps = 0;
int64_t g_DeltaTime = 0;

namespace {

constexpr int64_t kMaxBudget = 1000000;

RunFrameHook s_FrameHook = nullptr;
// The record a frame hook receives; nothing here reads it.
struct FrameContext {
    int64_t frame;
} s_FrameContext{0};

int64_t s_RollbackFrame = -1;
int64_t s_ConfirmedFrame = -1;
bool s_DeferredDestroy = false;

bool NewFormat() { return g_GameHeader.newFormat; }

// The current room's speed, raised to 1 in the room when it is 0 or less; 60 without a room.
int32_t RoomFrameRate() {
    CRoom* room = Room_GetCurrent();
    if (!room) return 60;
    int32_t speed = Room_GetSpeed(room);
    if (speed <= 0) {
        speed = 1;
        Room_SetSpeed(room, speed);
    }
    return speed;
}

// The rate of step 3 of the frame and whether it is known (display-link pacing needs it).
int32_t CurrentRate(bool* known) {
    *known = true;
    if (!NewFormat()) return RoomFrameRate();
    g_GameTimer.Tick();
    if (g_GameTimer.rate > 0.0) return g_GameTimer.GetWholeFPS();
    *known = false;
    return 60;
}

void CountFrame(int64_t now) {
    if (g_SecondStart > now) g_SecondStart = now;
    if (now / 1000000 > g_SecondStart / 1000000) {
        g_Fps = g_FramesThisSecond;
        g_FramesThisSecond = 0;
        g_SecondStart = now;
    }
    ++g_FramesThisSecond;
}

void StepTime() {
    const int64_t now = Timing_GetMicroseconds();
    g_DeltaTime = now - g_StepStart;
    g_StepStart = now;
}

}  // namespace

int32_t Run_GetFrameRate() { return NewFormat() ? g_GameTimer.GetWholeFPS() : RoomFrameRate(); }

int64_t Run_FrameBudget(int32_t rate, int64_t frameStart, int64_t wakeTime, int64_t profilerOverhead) {
    if (rate <= 0) rate = 1;
    const float spent = float(frameStart - wakeTime - profilerOverhead);
    float budget = 1000000.0f / float(rate) - spent;
    if (!(budget > 0.0f)) budget = 0.0f;
    if (budget > float(kMaxBudget)) budget = float(kMaxBudget);
    return int64_t(budget);
}

bool Run_DisplayLinkPaces(float refreshRate, int32_t rate, uint8_t vsyncInterval, int32_t* swapInterval) {
    if (rate <= 0) return false;
    const float r = refreshRate / float(rate);
    const float whole = std::floor(r);
    const float fraction = r - whole;
    if (std::fmin(fraction, 1.0f - fraction) >= 0.1f) return false;
    const int32_t m = int32_t(fraction > 0.5f ? whole + 1.0f : whole);
    if (m > 4) return false;
    *swapInterval = m > vsyncInterval ? m : vsyncInterval;
    return true;
}

int32_t Run_Frame() {
    FrameArena_Reset();

    int64_t now = Timing_GetMicroseconds();
    g_Profiler.StartFrame();
    const int64_t elapsed = now - g_FrameStart;
    TimeSource_AddRealTime(elapsed);
    g_FrameStart = now;
    if (g_FrameStart < g_WakeTime) g_WakeTime = g_FrameStart;

    bool known = true;
    const int32_t rate = CurrentRate(&known);
    int64_t budget = 0;
    if (!NewFormat() || g_GameTimer.rate > 0.0)
        budget = Run_FrameBudget(rate, g_FrameStart, g_WakeTime, g_ProfilerActive ? g_ProfilerOverhead : 0);

    if (g_FramePacing) {
        if (g_TimingMethod == 1 && g_DisplayLinkRunning) {
            // With display pacing off (a debugger attached) the clock wait alone paces: the link
            // goes back to its base interval, not one left from an earlier room's speed.
            g_SwapInterval = g_VSyncInterval;
            int32_t swap = 0;
            if (g_DisplaySyncPacing && known && Run_DisplayLinkPaces(g_DisplayRefreshRate, rate, g_VSyncInterval, &swap)) {
                budget = 0;
                g_SwapInterval = swap;
            }
        }
        // Spare time: the job workers take no main-thread time here, so the budget goes to deleting
        // pooled script objects, and what is left is slept away.
        GR_TimingBar_Begin(0xFF804040u, "TimingWait");
        ProfilePassScope wait(PROFILE_PASS_ROOM_SPEED_SYNC);
        int64_t left = budget > 0 ? ObjectPool_DeleteForBudget(budget) : 0;
        Timing_SleepMicroseconds(left);
        GR_TimingBar_End();
    }

    now = Timing_GetMicroseconds();
    g_WakeTime = now;
    CountFrame(now);

    MutexLock frameLock(g_pBufferMutex);
    try {
        Audio_Tick();
        if (g_DebuggerHold) {
            Debug_Tick();
            g_Profiler.EndFrame();
            return Run_GetFrameRate();
        }
        if (g_DisplayResetCountdown > 1) {
            GR_D3D_ResetPending();
            --g_DisplayResetCountdown;
        } else if (g_DisplayResetCountdown == 1) {
            GR_D3D_Reset();
            g_DisplayResetCountdown = 0;
        }
        Start_Frame();
        // The video's clock runs with the game's frames; its start and end events reach this frame.
        Video_Tick();
        Run_ProcessFrame();
        IO_VirtualKeysDraw();
        End_Frame(g_PendingRoom < 0 && g_DrawEventsEnabled);
        if (Runner_GameSwitchPending()) g_PendingRoom = ROOM_PENDING_ABORT;
        const bool ended = Run_HandlePendingRoom();
        // Between frames no event code runs: deleted object types nothing refers to can go.
        if (Object_DeletedCount() > 0) Object_ReapDeleted();
        if (ended) {
            g_Profiler.EndFrame();  // the frame the game ended in is counted with its step
            return 60;
        }
        Debug_Tick();
        g_Profiler.EndFrame();
        return g_GameRunning ? Run_GetFrameRate() : 60;
    } catch (const PZVSLException& e) {
        g_Profiler.EndFrame();
        Exception_HandleUncaught(e.value);
    }
}

void Run_ProcessFrame() {
    if (s_FrameHook) {
        s_FrameHook(&s_FrameContext);
        return;
    }
    Run_BeginFrameJob();
    Game_LoadQueued();
    GR_TimingBar_Begin(0xFF00FF00u, "IO&Pazu");
    Run_InputJob();
    GR_TimingBar_End();
    // The step's time is measured only in a profiled frame; the flag may change inside the step.
    const bool profiled = g_ProfilerActive;
    if (profiled) g_Profiler.StepStart();
    Run_StepJob();
    if (profiled && g_ProfilerActive) g_Profiler.StepEnd();
    Run_DrawJob();
    GR_TimingBar_Begin(0xFFFF0000u, "Garbage Collector");
    Run_CollectJob();
    GR_TimingBar_End();
}

void Run_BeginFrameJob() {
    StepTime();
    GR_TimingBar_Begin(0xFFFF0000u, "Garbage Collector");
    GR_TimingBar_End();
    g_RenderStateManager.ForceFlush();
}

void Run_InputJob() {
    IO_Update();
    OS_UpdatePauseEvent();
}

void Run_StepJob() { Run_Step(); }
void Run_DrawJob() { Run_Draw(); }

void Run_CollectJob() {
    GC_SetFramesPaced(g_FramePacing != 0);
    if (g_PendingRoom == ROOM_PENDING_NONE) GC_Collect(-1);
}

void Run_PendingRoomJob() { Run_HandlePendingRoom(); }

bool Run_HandlePendingRoom() {
    switch (g_PendingRoom) {
        case ROOM_PENDING_NONE:
            return false;
        case ROOM_PENDING_END:
        case ROOM_PENDING_ABORT:
            g_GameRunning = false;
            return true;
        case ROOM_PENDING_RESTART:
            Run_EndGame();
            Gamepad_ReportConnected();
            GameData_ReloadTags();
            Run_StartFirstRoom();
            Debug_ReinstallBreakpoints();
            return false;
        default:
            SwitchRoom(g_PendingRoom);
            return false;
    }
}

void Run_SetFrameHook(RunFrameHook hook) { s_FrameHook = hook; }
void* Run_GetFrameContext() { return &s_FrameContext; }

void Run_SetRollbackFrame(int64_t frame) { s_RollbackFrame = frame; }
int64_t Run_GetRollbackFrame() { return s_RollbackFrame; }
void Run_SetConfirmedFrame(int64_t frame) { s_ConfirmedFrame = frame; }
int64_t Run_GetConfirmedFrame() { return s_ConfirmedFrame; }
void Run_SetDeferredDestroy(bool on) { s_DeferredDestroy = on; }
bool Run_GetDeferredDestroy() { return s_DeferredDestroy; }

void Run_ResetFrameTiming() {
    const int64_t now = Timing_GetMicroseconds();
    g_WakeTime = now;
    g_SecondStart = now;
    g_Fps = 0;
    g_FramesThisSecond = 0;
    g_StepStart = now;
    g_FrameStart = now;
}
