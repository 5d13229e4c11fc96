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
