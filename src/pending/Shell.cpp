// STAND-IN for the parts of the iOS shell and input this run-time does not have yet: input recording
// and playback, gamepads, gestures and extensions. Their modules replace this file.
#include "pending/Shell.h"

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Pending.h"
#include "Files/Run/Run_Command.h"
#include "Files/Variable/Variable_Instance.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

// ---- Input recording and playback: no file is ever opened, nothing is recorded or played ----
void IO_OpenInputFiles() {
    if (g_CommandLine.record) Pending_Notice("-record");
    if (g_CommandLine.playback) Pending_Notice("-playback");
}
void IO_CloseInputFiles() {}
bool IO_PlaybackFileActive() { return false; }
bool IO_RecordFileActive() { return false; }
void IO_ReadFrameFromFile() {}
void IO_WriteFrameToFile() {}
bool InputReplay_IsRecording() { return false; }
bool InputReplay_IsPlaying() { return false; }
void InputReplay_RecordFrame() {}
void InputReplay_PlayFrame() {}

// ---- Gestures: no gesture recognised ----
void Gesture_ProcessFrame() {}

// ---- Shell ----
void Platform_OnFatalError() {}
// No in-app purchases: the async event of a purchase has no data map.
int32_t IAP_DataMap() { return -1; }

// ---- Extensions and external calls: no extension package is loaded ----
bool Extension_Initialize() { return true; }
bool Extension_RunFinalFunctions() { return true; }
int32_t Extension_FindFunction(const char*) { return -1; }
int32_t Extension_Find(const char*) { return -1; }
void Extension_GetOptions(int32_t, RValue* out) { RValue_NewStruct(out); }
int32_t Extension_GetOptionCount(int32_t) { return -1; }
void Extension_GetOptionNames(int32_t, RValue*) {}
void Extension_GetOptionValue(int32_t, const char*, RValue*) {}
void Extension_Call(int32_t id, CInstance*, CInstance*, int32_t, RValue*, RValue*) {
    Error_Report("extension function %d :: not yet available in this run-time", id);
}

// The external-call table holds no native functions: every definition fails and a call of an id
// the table does not hold answers 0.
int32_t External_Define(const char*, const char*, int32_t, int32_t, const bool*, int32_t) { return -1; }
void External_Call(CInstance*, CInstance*, int32_t, int32_t, RValue*, RValue* result) { RValue_SetReal(result, 0.0); }
void External_Free(const char*) {}
