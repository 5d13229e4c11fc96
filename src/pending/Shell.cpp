// STAND-IN for the parts of the iOS shell and input this run-time does not have yet: input recording
// and playback, gestures and in-app purchases. Their modules replace this file.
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
// No in-app purchases: the async event of a purchase has no data map.
int32_t IAP_DataMap() { return -1; }

