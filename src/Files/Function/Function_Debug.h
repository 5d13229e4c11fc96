// The debug-output built-ins show_debug_message and show_debug_message_ext.
#pragma once

void Function_Debug_Init();
// Prints a text on the console in pieces of at most 1023 bytes, the last one ending the line.
void Debug_PrintText(const char* text);
