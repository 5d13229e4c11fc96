// The debug-output built-ins show_debug_message and show_debug_message_ext (registered by the misc
// unit's registrar).
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

void F_ShowDebugMessage(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ShowDebugMessageExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Prints a text on the console in pieces of at most 1023 bytes (the console's longest print), the
// last one ending the line when it is shorter than that.
void Debug_PrintText(const char* text);
