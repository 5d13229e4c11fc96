// The bytecode verifier: every code unit of a package (and every debugger breakpoint condition) is
// checked before any of it runs, so that no instruction can read or write outside its operand stack,
// take a slot for something it is not, or jump outside its unit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// What a unit is checked against. Counts of -1 are not known (the check is skipped).
struct VerifyContext {
    int32_t scriptCount = -1;   // scripts a direct call may name (ids 100000 + index)
    int32_t stringCount = -1;   // entries of the package's string table
    bool condition = false;     // a breakpoint condition: pushes of the condition string table allowed
};

// Bits of CheckedUnit::proved.
constexpr uint8_t CODE_FACT_SELECTOR_PROVED = 1;      // the instruction's selector from the stack was proved
constexpr uint8_t CODE_FACT_UNHOOK_ENDS_NOTHING = 2;   // the instruction's @@try_unhook@@ ends no try block
constexpr uint8_t CODE_FACT_ENDS_NO_FINALLY = 4;       // its @@try_unhook@@ or @@finish_catch@@ ends no try block with a finally block

// What the check learnt of a unit that the interpreter reads later: the instructions whose
// selector or with target taken from the stack is -9 or -10 on every path, the calls of
// @@try_unhook@@ that end nothing, and the operand stack's slots before each instruction (an error
// or a return that leaves operands releases them by it).
struct CheckedUnit {
    std::vector<uint8_t> proved;  // per 4 bytes: kFact bits of the instruction
    std::vector<int32_t> top;     // per 4 bytes and one past the end: the top slot (-1 none, -2 never reached)
    std::vector<int32_t> below;   // per slot: the slot under it (-1 none); a slot's index is above its below's
    std::vector<char> kind;       // per slot: its kind (the characters of Code_StackShape)
    // Backward branches to an instruction whose stack ends in a floor, with the bytes of the slots
    // below the floor: taking one drops the floor's variables; and drops of a variable with a floor
    // on top, with the bytes of the slots below that variable: the floor and the variable go. By
    // offset, ascending (Code_FloorDrop).
    std::vector<std::pair<int32_t, int32_t>> floorDrops;
    // Each direct call of @@finish_finally@@ the check reached, by offset: the finally offset of the
    // try statement whose finally block it ends (the run time keeps what that block holds by it),
    // or -1 where no finally block of the frame runs.
    std::unordered_map<int32_t, int32_t> finallyEnds;
};

// One code unit: a block of bytecode with the start offsets of the entries that run it. On failure
// *error receives "byte N: what is wrong" (N the offset inside the block). *facts (when given)
// receives what the interpreter keeps of the check. memoryLimit bounds the bytes the check may hold
// (its working memory and the facts) before it refuses the unit; negative: the package's bound.
bool Code_VerifyBlock(const uint8_t* words, int32_t length, const int32_t* starts, int32_t startCount,
                      const VerifyContext& context, char* error, size_t errorSize, CheckedUnit* facts = nullptr,
                      int64_t memoryLimit = -1);

// The most memory the check of one package holds at once (the working memory of the unit being
// checked and the facts kept of the units before it).
constexpr int64_t CODE_CHECK_MEMORY_LIMIT = 256ll << 20;

// Every entry of the loaded CODE table, after the chunk pass has patched variable and function ids.
// Refuses with Code_LoadFailed: "code unit NAME (entry N): byte M: ...".
bool Code_VerifyPackage();

// Whether the instruction at this offset of the loaded unit (its words) takes a selector (or with
// target) of -9 or -10 from the stack that the check proved constant. Such a value from the stack
// takes the values below it as its target, so the run time refuses it everywhere else: the check
// could not have counted them.
bool Code_SelectorProved(const uint8_t* words, int32_t offset);
// Whether the instruction at this offset of the loaded unit is a direct call of @@try_unhook@@ that
// ends no try block: it begins a finally block the unwinder resumed at, whose try block the
// unwinder has already ended (compiled code ends it there again, in code shared with the path that
// ran without an exception). On every path to it the check found it so.
bool Code_UnhookEndsNothing(const uint8_t* words, int32_t offset);
// Whether the instruction at this offset of the loaded unit is a direct call of @@try_unhook@@ or
// @@finish_catch@@ that, on every path to it, ends no try block whose statement has a finally
// block: no copy of finally code follows it where a jump leaves the statement. False when unsure.
bool Code_EndsNoFinally(const uint8_t* words, int32_t offset);
// Whether the check found which finally block the direct call of @@finish_finally@@ at this offset
// of the loaded unit ends: *finallyAt receives the finally offset of its try statement (-1: none of
// the frame's). Where blocks were left by a jump (break, continue) on the way, it is the latest
// block that was not; on every path into the call the check found the same block running. False
// for any other instruction, or a unit the check did not see.
bool Code_FinallyEnded(const uint8_t* words, int32_t offset, int32_t* finallyAt);
// The slots on the operand stack before the instruction at this offset of the loaded unit (its
// words; the unit's length: where it runs off its end), bottom first: '4' and '8' plain values of
// that width, 's' a counted string, 'v' a variable, 'p' an array element reference (16 bytes; it
// holds nothing counted once made, but a preparation that failed leaves its operand there), 'W' a
// with record, 'F' none or more variables (where paths meet with different counts of them; at most
// one, with no with record below it). False when the check did not see the unit or never reached
// the instruction.
bool Code_StackShape(const uint8_t* words, int32_t offset, std::string* slots);
// Whether the instruction at this offset of the loaded unit is a backward branch to an instruction
// whose stack ends in a floor: the variables a catch or finally block left on some paths into a
// loop. Taking it may drop them (nothing reads them again), so that a loop that catches on every
// turn does not pile them up; *bytesBelow (when given) receives the bytes of the slots below the
// floor, so the stack there ends bytesBelow bytes under the frame header. The same for a drop of a
// variable (popz.v) where a floor lies on top of it: the stack after it ends bytesBelow bytes under
// the frame header.
bool Code_FloorDrop(const uint8_t* words, int32_t offset, int32_t* bytesBelow);
// Forgets what the check kept (the package is unloaded or checked again).
void Code_ForgetCheckedUnits();

// A compiled breakpoint condition handed over by the debugger link. False, with the reason in
// *error, when it must not run.
bool Code_VerifyCondition(const uint8_t* bytes, uint32_t length, char* error, size_t errorSize);

// True when the instruction at 'at' is a direct call of "@@try_hook@@" (the only shape whose catch
// and finally offsets the verifier has checked).
bool Code_IsDirectTryHook(const uint8_t* at, int32_t bytesLeft);
