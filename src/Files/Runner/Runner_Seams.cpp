// Weak stand-ins for the services listed in Runner_Seams.h.
#include "Files/Runner/Runner_Seams.h"

#define SEAM __attribute__((weak))

SEAM bool g_GameRunning = false;
SEAM int32_t Run_Frame() { return 60; }
SEAM void Run_InitGlobals() {}
SEAM void Run_FreeGlobals() {}
SEAM void Variable_Global_Init() {}
SEAM bool DebugServer_Start(const char*, int32_t) { return false; }
SEAM void DebugServer_Stop() {}
