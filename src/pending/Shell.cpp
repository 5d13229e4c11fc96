// STAND-IN for the input side of the iOS shell, which this run-time does not have yet: the headless
// host takes no touches, keys or gamepads and loads no extensions. The input state holds what the
// game writes, so its writes read back. The input and extension modules replace this file.
#include "pending/Shell.h"

#include <cstring>
#include <string>

#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Files/Variable/Variable_Instance.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/UTF8.h"

// ---- Input passes ----
void IO_Update() {}
void IO_Clear() {}
void HandleKeyboard() {}
void HandleMouse() {}
void VirtualKeys_Draw() {}

// ---- Input state, kept in plain variables ----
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

int32_t IO_GetMouseButton(int32_t device) { return IsDevice(device) ? s_MouseButton[device] : 0; }
int32_t IO_GetLastButton(int32_t device) { return IsDevice(device) ? s_LastButton[device] : 0; }
void IO_SetMouseButton(int32_t button, int32_t device) {
    if (IsDevice(device) && IsButton(button)) s_MouseButton[device] = button;
}
void IO_SetLastButton(int32_t button, int32_t device) {
    if (IsDevice(device) && IsButton(button)) s_LastButton[device] = button;
}

int32_t IO_GetCurrentKey() { return s_CurrentKey; }
void IO_SetCurrentKey(int32_t key) {
    if (key >= 0 && key <= 255) s_CurrentKey = key;
}
int32_t IO_GetLastKey() { return s_LastKey; }
void IO_SetLastKey(int32_t key) { s_LastKey = key; }
int32_t IO_GetLastChar() { return s_LastChar; }
void IO_SetLastChar(int32_t code) { s_LastChar = code; }

const char* IO_GetKeyboardString() { return s_KeyboardString; }
void IO_SetKeyboardString(const char* text) {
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
// The key and text queue is not built: the on-screen keyboard's text becomes the keyboard string.
void IO_SetTypedText(const uint32_t* codes, int32_t count) {
    std::string text;
    char bytes[4];
    for (int32_t i = 0; codes && i < count; ++i) {
        char* end = bytes;
        UTF8_EncodeChar(&end, codes[i]);
        text.append(bytes, size_t(end - bytes));
    }
    IO_SetKeyboardString(text.c_str());
}

// Saved games hold no virtual keys: a save records none, and those of a save are read past.
void IO_SaveVirtualKeys(IBuffer* b) {
    Save_S32(b, SAVE_FORMAT_MARK);
    Save_S32(b, 0);
}
void IO_LoadVirtualKeys(IBuffer* b) {
    if (Load_S32(b) != SAVE_FORMAT_MARK) return;
    const int32_t n = Load_S32(b);
    for (int32_t k = 0; k < n; ++k) {
        Load_S16(b);
        Load_S16(b);
        for (int i = 0; i < 10; ++i) Load_S32(b);
    }
}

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
