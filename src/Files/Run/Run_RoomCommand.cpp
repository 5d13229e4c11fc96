// Room changes are asked for here and applied by the frame after it ends; game_end runs the
// game's end scripts once and leaves the game running.
#include "Files/Run/Run_RoomCommand.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Files/Debug/Debug_NetworkInterface.h"

// Room commands leave the current room alone and record the wish in g_PendingRoom, as a room index
// or as a marker for abort or restart. Once an end or abort is pending, room_goto is refused.
// Run_GameEnd takes the exit code, writes the release line and then runs the end scripts through
// Command_GameEnd, with g_GameEnding raised meanwhile to stop it from re-entering. Run_InitGlobals
// gives the variables defined here the same starting values as their initialisers, so the two have
// to be changed together.
int32_t g_TransitionKind = 0;
double g_Score = 0, g_Lives = -1, g_Health = 100;
bool g_ShowScore = true, g_ShowLives = false, g_ShowHealth = false;
int32_t g_ViewCurrent = 0, g_CursorSprite = -1, g_GameId = 0;
int64_t g_FrameCounter = 0;
bool g_DrawEventsEnabled = true;

int32_t g_ApplicationSurface = APPLICATION_SURFACE_NONE;
int32_t g_ApplicationWidth = -1, g_ApplicationHeight = -1;
int32_t g_ApplicationPendingWidth = -1, g_ApplicationPendingHeight = -1;
bool g_ApplicationSurfaceDrawEnable = true;

int32_t g_ExitCode = 0;
bool g_GameEndRequested = false;
bool g_GameEnding = false;

namespace {

constexpr int32_t kCaptionCount = 3;
// Each entry is null or a copy owned by this array; replacing or clearing it frees the old text.
char* s_Captions[kCaptionCount] = {};
bool s_ScoreDisplay = false;

// Nulling each entry lets this run again without a double free, as when Run_InitGlobals follows
// Run_FreeGlobals.
void FreeCaptions() {
    for (char*& caption : s_Captions) {
        MM_Free(caption);
        caption = nullptr;
    }
}

// Resets the recorded state only; no surface is released here.
void ResetApplicationSurface() {
    g_ApplicationSurface = APPLICATION_SURFACE_NONE;
    g_ApplicationWidth = g_ApplicationHeight = -1;
    g_ApplicationSurfaceDrawEnable = true;
    g_ApplicationPendingWidth = g_ApplicationPendingHeight = -1;
}

// A pending restart does not count, so a later room_goto can still replace it.
bool Exiting() { return g_PendingRoom == ROOM_PENDING_END || g_PendingRoom == ROOM_PENDING_ABORT; }

// Asks for index when the room exists; else raises the error and marks the game to abort.
void GotoExisting(int32_t index, const char* missingFormat) {
    if (Exiting()) {
        ConsoleChannel.Printf("Unable to change room when exiting the game\n");
        return;
    }
    // The index is stored first and replaced by the abort marker when the room does not exist, so
    // the abort is already pending while the error is reported.
    g_PendingRoom = index;
    g_TransitionKind = 0;
    if (Room_Exists(index)) return;
    g_PendingRoom = ROOM_PENDING_ABORT;
    Error_Report(missingFormat, index);
}

}  // namespace

void Command_RoomGoto(int32_t index) { GotoExisting(index, "Unexisting room number: %d"); }

void Command_RoomGotoPrevious() {
    // This end-of-order test comes before the exiting test in GotoExisting, so at the first room
    // the abort marker is set whatever was pending.
    if (Room_GetCurrentIndex() == Room_First()) {
        g_PendingRoom = ROOM_PENDING_ABORT;
        Error_Report("Moving to previous room before the first room.");
        return;
    }
    Command_RoomGoto(Room_Previous(Room_GetCurrentIndex()));
}

void Command_RoomGotoNext() {
    if (Room_GetCurrentIndex() == Room_Last()) {
        g_PendingRoom = ROOM_PENDING_ABORT;
        Error_Report("Moving to next room after the last room.");
        return;
    }
    Command_RoomGoto(Room_Next(Room_GetCurrentIndex()));
}

void Command_RoomRestart() { Command_RoomGoto(Room_GetCurrentIndex()); }

void Command_GameEnd() {
    // Leaving before the guard below exists keeps the script count, so a later call can still run
    // the scripts.
    if (Debug_GameRestarted()) return;
    g_GameEnding = true;
    // The destructor runs on every way out of the function, an exception included. Zeroing the
    // count is what makes the scripts run once, as a later call finds none to run.
    struct Done {
        ~Done() {
            g_GamePackage.gameEndCount = 0;
            g_GameEnding = false;
        }
    } done;
    const uint8_t* list = g_GamePackage.gameEndScripts;
    CInstance* global = reinterpret_cast<CInstance*>(GC_GetGlobalObject());
    for (uint32_t i = 0; list && i < g_GamePackage.gameEndCount; ++i) {
        int32_t index;
        // Entries are 4 bytes each in a byte array, so memcpy reads them without needing
        // alignment.
        __builtin_memcpy(&index, list + 4 * i, 4);
        // The low 31 bits are the index and the top bit is passed as a separate flag: 0x80000005
        // gives index 5 and flag 1.
        CCode* code = CCode_Create(index & 0x7FFFFFFF, (index >> 31) & 1);
        RValue result = {{0}, 0, KIND_UNDEFINED};
        // Declared after the result and the code, so at the end of each pass, or when a script
        // throws, the result is freed first and then the code.
        struct Release {
            CCode* code;
            RValue* result;
            ~Release() {
                RValue_Free(result);
                CCode_Destroy(code);
            }
        } release{code, &result};
        Code_Run(global, global, code, &result, 0);
    }
}

void Command_GameRestart() {
    // Set without asking whether the game is exiting, so a restart replaces any pending request.
    g_PendingRoom = ROOM_PENDING_RESTART;
    if (g_GameHeader.newFormat && !g_GameHeader.debugDisabled) Debug_QueueMessage(2, "Game restarted");
}

void Run_GameEnd(bool hasCode, int32_t code) {
    // The code is stored before the re-entry test, so an end script that calls this can still
    // change the exit code without starting the scripts again.
    if (hasCode) g_ExitCode = code;
    if (g_GameEnding) return;
    // Without a code from the caller, the one stored earlier is written.
    ReleaseChannel.Printf("###game_end###%d\n", g_ExitCode);
    g_GameEndRequested = true;
    Command_GameEnd();
}

const char* Run_GetCaption(int32_t which) { return which >= 0 && which < kCaptionCount ? s_Captions[which] : nullptr; }

void Run_SetCaption(int32_t which, const char* text) {
    if (which < 0 || which >= kCaptionCount) return;
    // The copy is made before the old text is freed, so passing the pointer from Run_GetCaption
    // for the same entry works.
    char* copy = text ? String_Duplicate(text) : nullptr;
    MM_Free(s_Captions[which]);
    s_Captions[which] = copy;
}

bool Run_GetScoreDisplayFlag() { return s_ScoreDisplay; }
void Run_SetScoreDisplayFlag(bool on) { s_ScoreDisplay = on; }

void Run_InitGlobals() {
    // The score and lives captions start empty; only the health caption has a text.
    FreeCaptions();
    Run_SetCaption(2, "Health: ");
    s_ScoreDisplay = false;
    g_GameRunning = false;
    g_TransitionKind = 0;
    g_Score = 0;
    g_ShowScore = true;
    g_Lives = -1;
    g_ShowLives = false;
    g_Health = 100;
    g_ShowHealth = false;
    g_ViewCurrent = 0;
    g_CursorSprite = -1;
    g_FrameCounter = 0;
    g_DrawEventsEnabled = true;
    g_GameId = 0;
    g_ExitCode = 0;
    g_GameEndRequested = false;
    g_GameEnding = false;
    ResetApplicationSurface();
}

// Score, lives, health and the other legacy values keep their contents here; Run_InitGlobals
// resets them.
void Run_FreeGlobals() {
    FreeCaptions();
    LoadSave_SetWorkingDirectory(nullptr);
    g_GameId = 0;
    g_GameEndRequested = false;
    ResetApplicationSurface();
}
