// Weak stand-ins for the services of other modules that the built-in table, the argument getters and
// the error path call; each owner's real definition replaces its stand-in at link time.
#include "Files/Code/Code_Seams.h"

#include <cstdio>
#include <cstdlib>

#include "Files/Code/Code_Error.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

#define SEAM __attribute__((weak))

SEAM int32_t Extension_FindFunction(const char*) { return -1; }

SEAM int32_t ScriptObject_Kind(CScriptObject*) { return 0; }
SEAM bool ScriptArray_IsImmutable(CScriptArray*) { return false; }

SEAM void VM_EndCode(VMExec*) {}
SEAM void Method_Invoke(CInstance*, CInstance*, RValue*, int32_t, RValue*, RValue**) {}
SEAM bool VM_WalkErrorFrames(VMErrorFrameVisitor, void*) { return false; }

SEAM const char* Event_Name(int32_t, int32_t) { return "<Unknown Event>"; }
SEAM const char* Object_GetName(int32_t) { return "<undefined>"; }
SEAM const char* TimeLine_GetName(int32_t) { return "<undefined>"; }
SEAM const char* Room_GetName(int32_t) { return "<undefined>"; }

SEAM void IO_Clear() {}
SEAM void Platform_OnFatalError() {}
SEAM void ShowMessage(const char* text) { ConsoleChannel.Printf("Vantle: %s\n", text); }
SEAM bool Debug_IsConnected() { return false; }
SEAM void Debug_ShowErrorBox(const char*) {}

SEAM int32_t g_PendingRoom = -1;
