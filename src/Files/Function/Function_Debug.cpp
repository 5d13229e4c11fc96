// The debug-output built-ins: show_debug_message (a value, or a format with {0}, {1} ... and its
// values) and show_debug_message_ext (a format and an array of values).
#include "Files/Function/Function_Debug.h"

#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_String.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"

namespace {

void PrintValue(const RValue* value) {
    if (value->Kind() == KIND_STRING) {
        Debug_PrintText(RValue_GetText(value));
        return;
    }
    TextBuilder text(256);
    text.AppendValue(value);
    Debug_PrintText(text.Text());
}

// Formats values[0 .. count-1] into format's placeholders and prints the result.
void PrintFormatted(const char* format, RValue* const* values, int32_t count) {
    TextBuilder* parts = static_cast<TextBuilder*>(operator new[](sizeof(TextBuilder) * size_t(count)));
    const char** texts = static_cast<const char**>(operator new[](sizeof(char*) * size_t(count)));
    int32_t built = 0;
    struct Cleanup {
        TextBuilder* parts;
        const char** texts;
        int32_t* built;
        ~Cleanup() {
            for (int32_t i = 0; i < *built; ++i) parts[i].~TextBuilder();
            operator delete[](parts);
            operator delete[](texts);
        }
    } cleanup{parts, texts, &built};
    for (int32_t i = 0; i < count; ++i) {
        new (&parts[i]) TextBuilder(16);
        ++built;
        parts[i].AppendValue(values[i]);
        texts[i] = parts[i].Text();
    }
    TextBuilder out(256);
    String_FormatPlaceholders(&out, format, texts, count);
    Debug_PrintText(out.Text());
}

void F_ShowDebugMessage(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(result);
    if (argc < 1) return;
    if (argc >= 2 && args[0].Kind() == KIND_STRING) {
        RValue* values[64];
        const int32_t n = argc - 1 < 64 ? argc - 1 : 64;
        for (int32_t i = 0; i < n; ++i) values[i] = &args[i + 1];
        PrintFormatted(RValue_GetText(&args[0]), values, n);
        return;
    }
    PrintValue(&args[0]);
}

void F_ShowDebugMessageExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetUndefined(result);
    if (argc < 1 || args[0].Kind() != KIND_STRING) {
        Error_Report("string_build_ext :: argument 0 is not a string");
        return;
    }
    if (argc < 2 || args[1].Kind() != KIND_ARRAY) {
        Error_Report("string_build_ext :: argument 1 is not an array");
        return;
    }
    CScriptArray* array = Arg_GetArray(args, 1, false);
    const int32_t n = array ? array->GetLength() : 0;
    RValue** values = static_cast<RValue**>(operator new[](sizeof(RValue*) * size_t(n > 0 ? n : 1)));
    for (int32_t i = 0; i < n; ++i) values[i] = array->GetElement(i);
    struct Free {
        RValue** v;
        ~Free() { operator delete[](v); }
    } release{values};
    PrintFormatted(RValue_GetText(&args[0]), values, n);
}

}  // namespace

void Debug_PrintText(const char* text) {
    if (!text) text = "";
    size_t left = std::strlen(text);
    if (left <= 1024) {
        ConsoleChannel.Printf("%s\n", text);
        return;
    }
    char piece[1024];
    while (left > 1023) {
        std::memcpy(piece, text, 1023);
        piece[1023] = '\0';
        ConsoleChannel.Printf("%s", piece);
        text += 1023;
        left -= 1023;
    }
    ConsoleChannel.Printf("%s\n", text);
}

void Function_Debug_Init() {
    Function_Register("show_debug_message", F_ShowDebugMessage, -1);
    Function_Register("show_debug_message_ext", F_ShowDebugMessageExt, 2);
}
