// Services of the frame loop, rooms, audio, graphics and the debugger link that start-up and the
// chunk pass call. Runner_Seams.cpp keeps weak stand-ins (they do nothing) for those not built yet;
// the owners' definitions with the same signatures replace them. Run_Start and Run_EndGame are
// defined by the room module (Files/Room/Room_Switch.cpp).
#pragma once
#include <cstdint>

// Frame loop and room switching.
extern bool g_GameRunning;   // the game loop runs; the shell keeps ticking frames while it is set
void Run_Start();            // enters the first room
int32_t Run_Frame();         // one frame; its result
void Run_EndGame();          // room-end and game-end events, audio shut down, a full collection
void Run_InitGlobals();      // game-wide run state and caption texts
void Run_FreeGlobals();
// Variables: the store of the global variables' initial values.
void Variable_Global_Init();
// Debugger link: opens the server on address:port; false when it cannot.
bool DebugServer_Start(const char* address, int32_t port);
void DebugServer_Stop();
