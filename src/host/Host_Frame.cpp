// The tick source and the run loop. The display link's ticks are spaced by whole periods from the
// first one, and a late tick is fired at once without a catch-up burst, as a display that skipped
// a refresh does. Nothing here knows the game: the tick target is the view's.
#include "host/Host_Frame.h"

#include <algorithm>

#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Platform/Timing.h"
#include "Vantle.h"
#include "host/Host_Display.h"

namespace {

struct TickSource {
    HostTickTarget target = nullptr;
    void* context = nullptr;
    double period = 0;
    bool displayLink = false;
    double due = -1;  // real seconds of the next tick; < 0: the first tick is due now
};

TickSource s_Ticks;
double s_DisplayRefresh = 60.0;
bool s_HeadlessClock = true;
double s_HeadlessSeconds = 0;

HostPollHook s_Poll = nullptr;
bool s_Quit = false;
int32_t s_QuitStatus = 0;
bool s_Fast = false;
int64_t s_TickCount = 0;

double RealSeconds() { return double(Timing_GetMicroseconds()) / 1e6; }

// A source stopped and made again at once (a new frame interval) waits for the tick the old one
// was waiting for; one made later ticks at once.
double s_StoppedDue = -1;
double NextDue() {
    const double due = s_Ticks.target ? s_Ticks.due : s_StoppedDue;
    s_StoppedDue = -1;
    return due > RealSeconds() ? due : -1;
}

}  // namespace

void Host_Ticks_StartDisplayLink(HostTickTarget target, void* context, int32_t framesPerSecond) {
    const double fps = std::clamp(double(framesPerSecond), 1.0, s_DisplayRefresh);
    s_Ticks = TickSource{target, context, 1.0 / fps, true, NextDue()};
}

void Host_Ticks_StartTimer(HostTickTarget target, void* context, double periodSeconds) {
    s_Ticks = TickSource{target, context, periodSeconds > 0 ? periodSeconds : 1.0 / 120.0, false, NextDue()};
}

void Host_Ticks_Stop() {
    s_StoppedDue = s_Ticks.due;
    s_Ticks = TickSource{};
}
bool Host_Ticks_Running() { return s_Ticks.target != nullptr; }
bool Host_Ticks_IsDisplayLink() { return s_Ticks.target && s_Ticks.displayLink; }
double Host_Ticks_Period() { return s_Ticks.target ? s_Ticks.period : 0; }
double Host_Ticks_DisplayRefreshRate() { return s_DisplayRefresh; }
void Host_Ticks_SetDisplayRefreshRate(double hz) { s_DisplayRefresh = hz >= 1 ? hz : 60.0; }

void Host_Clock_SetHeadless(bool headless) { s_HeadlessClock = headless; }
double Host_Clock_Seconds() { return s_HeadlessClock ? s_HeadlessSeconds : RealSeconds(); }
int64_t Host_Clock_Microseconds() {
    return s_HeadlessClock ? int64_t(s_HeadlessSeconds * 1e6 + 0.5) : Timing_GetMicroseconds();
}

void Host_RunLoop_SetPollHook(HostPollHook hook) { s_Poll = hook; }

void Host_RunLoop_RunOnce() {
    if (s_Poll) s_Poll();
    if (s_Quit) return;
    if (!s_Ticks.target) {
        // Nothing ticks while the application is inactive: wait for the window to bring it back.
        if (!s_Fast) Timing_SleepMicroseconds(10000);
        return;
    }
    const double now = RealSeconds();
    if (!s_Fast && s_Ticks.due >= 0 && now < s_Ticks.due) {
        Timing_SleepMicroseconds(int64_t((s_Ticks.due - now) * 1e6));
        return;  // the next turn polls again before it fires
    }
    s_Ticks.due = s_Ticks.due < 0 || now - s_Ticks.due > s_Ticks.period ? now + s_Ticks.period : s_Ticks.due + s_Ticks.period;
    s_HeadlessSeconds += s_Ticks.period;
    ++s_TickCount;
    // The target may stop or replace the source; what it set stays.
    const HostTickTarget target = s_Ticks.target;
    target(s_Ticks.context);
}

int32_t Host_RunLoop_Run(const HostRunLoopOptions& options) {
    s_Fast = options.fast;
    s_Quit = false;
    while (!s_Quit) Host_RunLoop_RunOnce();
    return s_QuitStatus;
}

void Host_RunLoop_Quit(int32_t status) {
    if (s_Quit) return;  // the first reason stands
    s_Quit = true;
    s_QuitStatus = status;
}

bool Host_RunLoop_Quitting() { return s_Quit; }
bool Host_RunLoop_PollQuit() {
    if (s_Poll && !s_Quit) s_Poll();
    return s_Quit;
}
void Host_RunLoop_SetFast(bool fast) { s_Fast = fast; }
void Host_RunLoop_Reset() {
    s_Quit = false;
    s_QuitStatus = 0;
}
int64_t Host_RunLoop_TickCount() { return s_TickCount; }

HostFrameResult Host_RunFrames(int64_t maxFrames, bool fast) {
    HostFrameResult result{0, false, 0};
    g_FramePacing = fast ? 0 : 1;
    g_DisplayLinkRunning = false;
    while (g_GameRunning && !g_GameEndRequested && (maxFrames < 0 || result.frames < maxFrames)) {
        Host_Display_RenderTheScene(Runner_DoFrame);
        ++result.frames;
    }
    result.gameEnded = g_GameEndRequested;
    result.exitCode = g_ExitCode;
    return result;
}
