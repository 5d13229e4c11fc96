// The headless display-link stand-in: one tick per frame; the frame body paces itself to the
// game's frame rate (unless told not to wait) and the host stops once game_end has been called.
#include "host/Host_Frame.h"

#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Vantle.h"
#include "host/Host_Display.h"

HostFrameResult Host_RunFrames(int64_t maxFrames, bool fast) {
    HostFrameResult result{0, false, 0};
    g_FramePacing = fast ? 0 : 1;
    // Nothing drives a display link here: the frame body sleeps for its budget itself.
    g_DisplayLinkRunning = false;
    while (g_GameRunning && !g_GameEndRequested && (maxFrames < 0 || result.frames < maxFrames)) {
        Host_Display_RenderTheScene(Runner_DoFrame);
        ++result.frames;
    }
    result.gameEnded = g_GameEndRequested;
    result.exitCode = g_ExitCode;
    return result;
}
