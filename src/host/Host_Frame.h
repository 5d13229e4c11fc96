// The host's tick source and run loop: a display link (ticks at the display's refresh divided by a
// frame interval) or a repeating timer, fired by a run loop that also polls the window. Headless,
// the clock the view reads advances by one tick period per tick, so what the view measures does not
// depend on how busy the machine is; in a window it is the monotonic clock.
#pragma once
#include <cstdint>

using HostTickTarget = void (*)(void* context);

// ---- The tick source ----
// A display link at framesPerSecond (clamped to 1 ... the display's refresh rate).
void Host_Ticks_StartDisplayLink(HostTickTarget target, void* context, int32_t framesPerSecond);
// A repeating timer.
void Host_Ticks_StartTimer(HostTickTarget target, void* context, double periodSeconds);
void Host_Ticks_Stop();
bool Host_Ticks_Running();
bool Host_Ticks_IsDisplayLink();
// Seconds between two ticks of the running source (0 when none runs).
double Host_Ticks_Period();
// The refresh rate a display link follows: the window's mode, else 60.
double Host_Ticks_DisplayRefreshRate();
void Host_Ticks_SetDisplayRefreshRate(double hz);

// ---- The clock the view and the renderer read ----
// Headless (the default): starts at 0 and advances one period before each tick. Otherwise real.
void Host_Clock_SetHeadless(bool headless);
double Host_Clock_Seconds();
int64_t Host_Clock_Microseconds();

// ---- The run loop ----
struct HostRunLoopOptions {
    bool fast = false;  // fire ticks back to back instead of waiting for their time
};
// A hook the loop calls every turn before a tick (window events; may quit the loop).
using HostPollHook = void (*)();
void Host_RunLoop_SetPollHook(HostPollHook hook);
// Runs until Host_RunLoop_Quit; returns the status given there.
int32_t Host_RunLoop_Run(const HostRunLoopOptions& options);
// One turn of the loop: polls, then fires the tick when it is due (at once when fast). Used by
// waits that must keep the display ticking (a modal message box), re-entrantly.
void Host_RunLoop_RunOnce();
void Host_RunLoop_Quit(int32_t status);
// Whether turns fire their ticks at once (set by Host_RunLoop_Run; for RunOnce callers).
void Host_RunLoop_SetFast(bool fast);
// Forgets a quit so the loop can run again (tests).
void Host_RunLoop_Reset();
// Polls the host as a turn of the run loop does (events, signals, the window's close) without firing
// a tick: for waits inside a tick, such as the wait for a debugger. True once the run is ending.
bool Host_RunLoop_PollQuit();
bool Host_RunLoop_Quitting();
// Ticks fired since the loop started (tests).
int64_t Host_RunLoop_TickCount();

// ---- Frames without the shell ----
struct HostFrameResult {
    int64_t frames;   // frames run
    bool gameEnded;   // game_end wrote its line (exitCode holds its code)
    int32_t exitCode;
};
// Runs Runner_DoFrame on the display, with no view or driver around it, while the game loop flag is
// set, at most maxFrames times (negative: no limit), stopping after the frame in which game_end
// wrote its line. For in-process runs of a started runner (tests, benchmarks).
HostFrameResult Host_RunFrames(int64_t maxFrames, bool fast);
