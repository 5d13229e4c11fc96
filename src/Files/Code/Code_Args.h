// Typed access to the arguments of a built-in, the per-frame text arena behind the string getter,
// and the allocation entry points offered to built-in code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Platform/RValue.h"

class CScriptObject;
class CScriptArray;

// Each getter reads args[index]. A refused argument is reported through Error_Report with the running
// built-in's name, the argument's position and the kind name of the value; the failure value after the
// colon is what the getter gives when errors are being caught silently.
inline int32_t PZGI32(const RValue* args, int32_t index);       // 0 (defined below)
uint32_t PZGU32(const RValue* args, int32_t index);             // 0
int64_t Arg_GetInt64(const RValue* args, int32_t index);        // 0
double PZGR(const RValue* args, int32_t index);                 // 0.0
float PZGF(const RValue* args, int32_t index);                  // 0.0
bool PZGB(const RValue* args, int32_t index);                   // false
// The text of a string argument (valid while the argument lives), or the text form of another kind
// copied into the frame text arena (valid until the next frame starts).
const char* PZGS(const RValue* args, int32_t index);            // ""
void* Arg_GetPointer(const RValue* args, int32_t index);        // null
intptr_t Arg_GetPointerOrInt(const RValue* args, int32_t index);  // -1
CScriptObject* Arg_GetStruct(const RValue* args, int32_t index);   // null
CScriptArray* Arg_GetArray(const RValue* args, int32_t index, bool mustBeMutable);  // null
// A function id (real, int32, int64) or a callable struct: a pointer to the argument itself. Anything
// else gives null, reported only when required is set.
const RValue* Arg_GetFunction(const RValue* args, int32_t index, bool required);

// The frame text arena: n bytes valid until the next FrameArena_Reset (start of every frame).
void* FrameArena_Alloc(size_t n);
// Frees the overflow blocks and settles the base block at the arena's usual size: the largest block
// the frame needed, up to kFrameArenaKept bytes, or past that the typical demand of recent frames.
// A frame whose text outgrew that gives the excess back here, so one heavy frame does not keep its
// peak for the rest of the run.
void FrameArena_Reset();
// Bytes the arena holds now (its base block and any overflow blocks).
size_t FrameArena_Retained();
// A base block up to this size is kept whatever recent frames needed.
inline constexpr size_t kFrameArenaKept = size_t(1) << 20;
// The number of recent frames whose median demand sets a larger base block.
inline constexpr int32_t kFrameArenaWindow = 16;
// Frees everything (end of game).
void FrameArena_Free();

// Allocation for built-in code.
void* Code_Alloc(size_t size);
void* Code_Realloc(void* block, size_t size);
void Code_Release(void* block);

// Most int32 arguments (an index, a container, a count) are plain reals in range, read in place; the
// others take the whole conversion.
int32_t PZGI32_Converted(const RValue* args, int32_t index);
inline int32_t PZGI32(const RValue* args, int32_t index) {
    const RValue& arg = args[index];
    if (arg.kind == KIND_REAL && arg.val > -2147483649.0 && arg.val < 2147483648.0) return (int32_t)arg.val;
    return PZGI32_Converted(args, index);
}
