// The break instruction's state: the debugger's breakpoint table and the arrays sub-codes -8/-9 keep.
#pragma once
#include <cstdint>

constexpr int32_t VM_BREAKPOINT_SLOTS = 256;
constexpr uint32_t VM_BREAK_WORD = 0xFFFF0000u;  // a break with sub-code 0
constexpr int32_t VM_ARRAY_INDEX_LIMIT = 32000;  // sub-code -1 accepts indices below this
constexpr int32_t VM_STATIC_INIT_MARKER = 99999;  // member id marking a function's statics as set

struct VMBreakpoint {
    uint32_t savedWord;
    uint8_t* address;  // null: the slot is free
    uint32_t conditionLength;
    const uint8_t* condition;
};
extern VMBreakpoint g_VMBreakpoints[VM_BREAKPOINT_SLOTS];
extern bool g_VMBreakpointsSuspended;
// Some breakpoint word is patched into code: the threaded loop, which runs from records made before
// the patch, hands over to the loop that reads every word.
extern bool& g_VMBreakpointsPatched;

void VM_PatchBreakpoints();
void VM_UnpatchBreakpoints();
void Breakpoint_Add(uint8_t* address, uint32_t conditionLength, const uint8_t* condition);
void Breakpoint_Remove(uint8_t* address);
// VM_ClearBreakpoints is declared with the interpreter (VM_Exec.h).

// ---- Services of the debugger link (Files/Debug/Debug_NetworkInterface.cpp) ----
// Evaluates a compiled breakpoint condition: false when the evaluation raised an error.
bool Debug_EvaluateCondition(const uint8_t* condition, uint32_t length, double* result);
void Debug_SetPaused(bool paused);
void Debug_WaitWhilePaused();
