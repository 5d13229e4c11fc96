// Services of the iOS shell and input (touch, keyboard, virtual keys, extensions)
// that the frame, the error path and the global built-in variables call. This run-time has no shell
// or input yet: src/pending/Shell.cpp holds their stand-ins.
#pragma once
#include <cstdint>

// ---- Input passes of the frame ----
void IO_Update();
void IO_Clear();
void HandleKeyboard();
void HandleMouse();
void VirtualKeys_Draw();

// ---- Input state of a device (0 ... 9) ----
// Buttons: 0 for a device outside 0 ... 9; the setters store only buttons 1 ... 5.
int32_t IO_GetMouseButton(int32_t device);
int32_t IO_GetLastButton(int32_t device);
void IO_SetMouseButton(int32_t button, int32_t device);
void IO_SetLastButton(int32_t button, int32_t device);
// The key held (stored only for 0 ... 255) and the last key pressed.
int32_t IO_GetCurrentKey();
void IO_SetCurrentKey(int32_t key);
int32_t IO_GetLastKey();
void IO_SetLastKey(int32_t key);
// The last character typed (a code point).
int32_t IO_GetLastChar();
void IO_SetLastChar(int32_t code);
// The typed text (UTF-8, never null); the setter keeps at most 1,024 characters, null gives none.
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* text);
// The on-screen keyboard's text changed: it replaces the typed text (code points).
void IO_SetTypedText(const uint32_t* codes, int32_t count);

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
