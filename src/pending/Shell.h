// Services of the iOS shell and input that the input unit, the frame and the error path call but
// that are not built yet (gamepads, extensions):
// src/pending/Shell.cpp holds their stand-ins.
#pragma once
#include <cstdint>

// ---- Gamepads ----
// Gamepads: once per frame after the mouse buttons; all slots go at game end.
void Gamepad_Update();
void Gamepad_Shutdown();

// ---- Shell ----
void Platform_OnFatalError();

// ---- Extensions ----
bool Extension_Initialize();
bool Extension_RunFinalFunctions();
// Extension function id for a name, or -1.
int32_t Extension_FindFunction(const char* name);
// Calls an extension function by id (the interpreter's call of an extension entry).
struct RValue;
class CInstance;
void Extension_Call(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* args, RValue* result);
