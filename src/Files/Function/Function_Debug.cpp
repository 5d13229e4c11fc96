// The debug-output built-ins: show_debug_message (a value, or a format with {0}, {1} ... and its
// values) and show_debug_message_ext (a format and an array of values).
#include "Files/Function/Function_Debug.h"

#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_String.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

namespace {

constexpr int32_t DEBUG_MESSAGE_CATEGORY = 1;

// The console text, and the same text for an attached debugger when messages may be queued.
void Output(const char* text) {
    Debug_PrintText(text);
    if (Debug_MessagesEnabled()) Debug_AddMessage(DEBUG_MESSAGE_CATEGORY, text ? text : "");
}

void PrintValue(const RValue* value) {
    if (value->Kind() == KIND_STRING) {
        Output(RValue_GetText(value));
        return;
    }
    TextBuilder text(256);
    text.AppendValue(value);
    // A toString that threw has the exception on its way to a handler: the half-made text is not
    // printed.
    if (g_VMUnwind.active) return;
    Output(text.Text());
}

// Prints the text a string-producing built-in leaves in a value of its own.
void PrintResultOf(BuiltinRoutine build, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue text{};
    text.kind = KIND_UNDEFINED;
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&text};
    build(&text, self, other, argc, args);
    if (g_VMUnwind.active) return;
    Output(RValue_GetText(&text));
}

}  // namespace

void F_ShowDebugMessage(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetUndefined(result);
    if (argc < 1) return;
    if (argc >= 2 && args[0].Kind() == KIND_STRING) {
        PrintResultOf(F_String, self, other, argc, args);
        return;
    }
    PrintValue(&args[0]);
}

void F_ShowDebugMessageExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    RValue_SetUndefined(result);
    if (argc < 1 || args[0].Kind() != KIND_STRING) {
        Error_Report("string_build_ext :: argument 0 is not a string");
        return;
    }
    if (argc < 2 || args[1].Kind() != KIND_ARRAY) {
        Error_Report("string_build_ext :: argument 1 is not an array");
        return;
    }
    PrintResultOf(F_StringExt, self, other, argc, args);
}

void Debug_PrintText(const char* text) {
    // The console channel keeps at most 1023 characters of one print: longer texts go out in pieces
    // of that size, and the line end goes with the last piece when it has room.
    constexpr size_t kLine = 1023;
    if (!text) text = "";
    size_t left = std::strlen(text);
    char piece[kLine + 1];
    while (left > kLine) {
        std::memcpy(piece, text, kLine);
        piece[kLine] = '\0';
        ConsoleChannel.Printf("%s", piece);
        text += kLine;
        left -= kLine;
    }
    ConsoleChannel.Printf(left < kLine ? "%s\n" : "%s", text);
}
