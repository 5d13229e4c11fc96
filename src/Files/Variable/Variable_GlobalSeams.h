// Services of the input, graphics, asset and audio modules that the global built-in variables read
// and write. Variable_GlobalSeams.cpp keeps weak stand-ins until each owner defines them.
#pragma once
#include <cstdint>

class CScriptObject;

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
// Hands the keyboard text to the on-screen keyboard view, when it exists.
void Shell_SetKeyboardUIset(const char* text);

// ---- Graphics ----
// The room position of a device seen through the view under it.
int32_t GR_Window_ViewsMouseX(int32_t device);
int32_t GR_Window_ViewsMouseY(int32_t device);
// Marks the view and projection matrices as needing a rebuild.
void GR_D3D_SetMatricesChanged();
// The measured frame rate: 1,000,000 / the last frame's duration in microseconds.
float GR_DebugOverlay_GetFPS();

// ---- Assets ----
// The image size of a background resource; false when there is no background with that index.
bool Background_GetSize(int32_t index, int32_t* width, int32_t* height);

// ---- Audio ----
// The main bus of the bus mixer (a struct); null when there is none.
CScriptObject* AudioBusMixer_GetMainBus();
