// Puts the run-time's process-wide state back as a fresh process has it, so that fixtures that change
// it leave nothing behind for the tests that run after them in the same process.
#pragma once

#include "Files/Code/Code_Error.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/GC.h"
#include "Platform/PlatformPaths.h"

namespace kit {

// The error module: raising (not silent, tables ready), no flags, default options and context, the
// interpreter's own frame walk, no last error text and no pending room from an aborting error.
inline void ResetErrorState() {
    Error_SetSilent(false);
    Error_ClearFlag();
    Error_ClearShownLatch();
    Error_SetOccurred(false);
    Error_SetLastText(nullptr);
    Error_SetVariableTablesReady(true);
    Error_SetFrameWalker(nullptr);
    g_ErrorOptions = ErrorOptions{};
    g_ErrorContext = ErrorContext{};
    g_PendingRoom = -1;
}

// Every container destroyed and every container table back to no slots (the tables keep their memory;
// a game's end leaves the emptied slots, a fresh process has none).
inline void ResetContainers() {
    DsAll_DestroyAll();
    g_DsLists.count = g_DsStacks.count = g_DsMaps.count = 0;
    g_DsQueues.count = g_DsPriorities.count = g_DsGrids.count = 0;
}

// No pending game switch: its package path would otherwise name the save area of later tests.
inline void ResetPendingGame() { Platform_SetPendingGamePath(nullptr); }

// The game-speed timer measuring real frames again, as before any game set its speed.
inline void ResetGameTimer() { g_GameTimer = FrameRateTimer{}; }

// The collector's settings that built-ins write (gc_enable, gc_target_frame_time, gc_collect and the
// thread mode of debug_event) as a fresh process has them: a game's end keeps them, as it must for a
// restart, so a test that turned automatic collection off would leave later tests collecting nothing.
inline void ResetCollectorSettings() {
    g_GC.autoCollect = 1;
    g_GC.collectRequested = 0;
    g_GC.timeBudget = 100;
    g_GC.useThreadPending = 1;
}

}  // namespace kit
