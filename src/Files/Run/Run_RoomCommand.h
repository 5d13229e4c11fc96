// Room and game commands: the cores of room_goto and its relatives, game_end's end scripts and
// game_restart, the current-room pointer's companions and the game-wide legacy variables.
#pragma once
#include <cstdint>

// Legacy game variables (read by the built-in variables and saved games).
extern int32_t g_TransitionKind;
extern double g_Score, g_Lives, g_Health;
extern bool g_ShowScore, g_ShowLives, g_ShowHealth;
extern int32_t g_ViewCurrent, g_CursorSprite, g_GameId;
extern int64_t g_FrameCounter;
extern bool g_DrawEventsEnabled;  // draw_enable_drawevent

// The application surface state: its surface id (APPLICATION_SURFACE_NONE until one is made), its
// size and a pending resize (-1 by -1 when unknown or none), and application_surface_draw_enable.
constexpr int32_t APPLICATION_SURFACE_NONE = int32_t(0xFEEEDEADu);
extern int32_t g_ApplicationSurface;
extern int32_t g_ApplicationWidth, g_ApplicationHeight;
extern int32_t g_ApplicationPendingWidth, g_ApplicationPendingHeight;
extern bool g_ApplicationSurfaceDrawEnable;

// The legacy captions (caption_score 0, caption_lives 1, caption_health 2; null when none) and the
// score-display flag; saved with the game. Run_SetCaption copies the text (null clears it).
const char* Run_GetCaption(int32_t which);
void Run_SetCaption(int32_t which, const char* text);
bool Run_GetScoreDisplayFlag();
void Run_SetScoreDisplayFlag(bool on);

// game_end: the exit code last given, whether the game-end line was written (the headless host
// stops after that frame) and whether the end scripts are running now.
extern int32_t g_ExitCode;
extern bool g_GameEndRequested;
extern bool g_GameEnding;

void Command_RoomGoto(int32_t index);
void Command_RoomGotoPrevious();
void Command_RoomGotoNext();
void Command_RoomRestart();
// Runs the game-end scripts once per game.
void Command_GameEnd();
void Command_GameRestart();
// game_end's whole effect: the code, the release line and the end scripts.
void Run_GameEnd(bool hasCode, int32_t code);

void Run_InitGlobals();
void Run_FreeGlobals();
