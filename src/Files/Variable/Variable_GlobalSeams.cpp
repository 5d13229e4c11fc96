// Weak stand-ins for the input, graphics, asset and audio services the global built-in variables
// use: input state kept in plain variables (so a script's writes read back), no views, no frame
// measurement, no backgrounds and no audio buses. Each owner's definition replaces its stand-in.
#include <cstring>

#include "Files/Variable/Variable_GlobalSeams.h"
#include "Platform/UTF8.h"

#define GLOBAL_VARIABLE_SEAM __attribute__((weak))

namespace {

constexpr int32_t kDevices = 10;
constexpr int32_t kKeyboardStringCharacters = 1024;

int32_t s_MouseButton[kDevices] = {};
int32_t s_LastButton[kDevices] = {};
int32_t s_CurrentKey = 0;
int32_t s_LastKey = 0;
int32_t s_LastChar = 0;
// Room for the longest kept text: 1,024 characters of at most four bytes each.
char s_KeyboardString[kKeyboardStringCharacters * 4 + 1] = {};

bool IsDevice(int32_t device) { return device >= 0 && device < kDevices; }
bool IsButton(int32_t button) { return button >= 1 && button <= 5; }

}  // namespace

GLOBAL_VARIABLE_SEAM int32_t IO_GetMouseButton(int32_t device) { return IsDevice(device) ? s_MouseButton[device] : 0; }
GLOBAL_VARIABLE_SEAM int32_t IO_GetLastButton(int32_t device) { return IsDevice(device) ? s_LastButton[device] : 0; }
GLOBAL_VARIABLE_SEAM void IO_SetMouseButton(int32_t button, int32_t device) {
    if (IsDevice(device) && IsButton(button)) s_MouseButton[device] = button;
}
GLOBAL_VARIABLE_SEAM void IO_SetLastButton(int32_t button, int32_t device) {
    if (IsDevice(device) && IsButton(button)) s_LastButton[device] = button;
}

GLOBAL_VARIABLE_SEAM int32_t IO_GetCurrentKey() { return s_CurrentKey; }
GLOBAL_VARIABLE_SEAM void IO_SetCurrentKey(int32_t key) {
    if (key >= 0 && key <= 255) s_CurrentKey = key;
}
GLOBAL_VARIABLE_SEAM int32_t IO_GetLastKey() { return s_LastKey; }
GLOBAL_VARIABLE_SEAM void IO_SetLastKey(int32_t key) { s_LastKey = key; }
GLOBAL_VARIABLE_SEAM int32_t IO_GetLastChar() { return s_LastChar; }
GLOBAL_VARIABLE_SEAM void IO_SetLastChar(int32_t code) { s_LastChar = code; }

GLOBAL_VARIABLE_SEAM const char* IO_GetKeyboardString() { return s_KeyboardString; }
GLOBAL_VARIABLE_SEAM void IO_SetKeyboardString(const char* text) {
    // Whole characters only: the cut falls on a character boundary, and never past the text's end.
    size_t bytes = 0;
    for (int32_t n = 0; text && text[bytes] && n < kKeyboardStringCharacters; ++n) {
        const size_t step = size_t(UTF8_StepLength(uint8_t(text[bytes])));
        if (strnlen(text + bytes, step) < step) break;
        bytes += step;
    }
    if (bytes) std::memcpy(s_KeyboardString, text, bytes);
    s_KeyboardString[bytes] = 0;
}
GLOBAL_VARIABLE_SEAM void Shell_SetKeyboardUIset(const char*) {}

GLOBAL_VARIABLE_SEAM int32_t GR_Window_ViewsMouseX(int32_t) { return 0; }
GLOBAL_VARIABLE_SEAM int32_t GR_Window_ViewsMouseY(int32_t) { return 0; }
GLOBAL_VARIABLE_SEAM void GR_D3D_SetMatricesChanged() {}
GLOBAL_VARIABLE_SEAM float GR_DebugOverlay_GetFPS() { return 0.0f; }

GLOBAL_VARIABLE_SEAM bool Background_GetSize(int32_t, int32_t*, int32_t*) { return false; }

GLOBAL_VARIABLE_SEAM CScriptObject* AudioBusMixer_GetMainBus() { return nullptr; }
