// STAND-IN for the debugger link, which this run-time does not have yet: no debugger ever connects
// (so the link's parts of the debugger replies are empty and a breakpoint's condition never holds),
// messages for the debugger are dropped, and a debugger packet reaching a server is ignored. The
// debugger link replaces this file.
#include "pending/Networking.h"

#include "Files/Code/Code_Debug.h"
#include "Files/Code/VM_Break.h"
#include "Files/Function/Function_Misc.h"

void ProcessDebugPacket(DebugLinkRecord*, IBuffer*, const uint8_t*, int32_t) {}
void Debug_SetConnected(bool) {}
void DebuggerDestroyIPSocket() {}

bool DebugServer_Start(const char*, int32_t) { return false; }
void DebugServer_Stop() {}
void Debug_Tick() {}
bool Debug_GameRestarted() { return false; }
void Debug_QueueMessage(int32_t, const char*) {}
bool Debug_IsConnected() { return false; }
void Debug_ShowErrorBox(const char*) {}
bool Debug_MessagesEnabled() { return false; }
void Debug_AddMessage(int32_t, const char*) {}

bool Debug_EvaluateCondition(const uint8_t*, uint32_t, double*) { return false; }
void Debug_SetPaused(bool) {}
void Debug_WaitWhilePaused() {}

int32_t Debug_FirstUnsentVariableId() { return 0; }
void Debug_WriteLinkState(IBuffer*) {}
void Debug_WriteCapturedOutput(IBuffer*) {}
void Debug_WriteGraphicsInfo(IBuffer*, bool) {}
void Debug_WriteErrorMessage(IBuffer*) {}
void Debug_WriteRenderState(IBuffer*) {}
