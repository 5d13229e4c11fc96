// The bytecode verifier: every code unit of a package (and every debugger breakpoint condition) is
// checked before any of it runs, so that no instruction can read or write outside its operand stack,
// take a slot for something it is not, or jump outside its unit.
#pragma once
#include <cstddef>
#include <cstdint>

// What a unit is checked against. Counts of -1 are not known (the check is skipped).
struct VerifyContext {
    int32_t scriptCount = -1;   // scripts a direct call may name (ids 100000 + index)
    int32_t stringCount = -1;   // entries of the package's string table
    bool condition = false;     // a breakpoint condition: pushes of the condition string table allowed
};

// One code unit: a block of bytecode with the start offsets of the entries that run it. On failure
// *error receives "byte N: what is wrong" (N the offset inside the block).
bool Code_VerifyBlock(const uint8_t* words, int32_t length, const int32_t* starts, int32_t startCount,
                      const VerifyContext& context, char* error, size_t errorSize);

// Every entry of the loaded CODE table, after the chunk pass has patched variable and function ids.
// Refuses with Code_LoadFailed: "code unit NAME (entry N): byte M: ...".
bool Code_VerifyPackage();

// A compiled breakpoint condition handed over by the debugger link. False, with the reason in
// *error, when it must not run.
bool Code_VerifyCondition(const uint8_t* bytes, uint32_t length, char* error, size_t errorSize);

// True when the instruction at 'at' is a direct call of "@@try_hook@@" (the only shape whose catch
// and finally offsets the verifier has checked).
bool Code_IsDirectTryHook(const uint8_t* at, int32_t bytesLeft);
