// Typed argument getters of the built-ins, the frame text arena and the built-ins' allocation entry points.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_ArgNumbers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/MemoryManager.h"
#include "Platform/Saturate.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"
#include "Platform/ScriptSemantics.h"

namespace {
constexpr int32_t kTextFormStart = 16;

// "incorrect type" messages count arguments from 1.
void ReportIncorrectType(const RValue* arg, int32_t index, const char* expecting) {
    Error_Report("%s argument %d incorrect type (%s) expecting a %s", Function_CurrentName(), index + 1,
                 RValue_KindName(arg), expecting);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A string whose text starts with a decimal digit.
bool IsDigitString(const RValue* v) {
    if (v->Kind() != KIND_STRING) return false;
    const char* text = RValue_GetText(v);
    return text != nullptr && IsDigit(text[0]);
}

// Holds the number a digit string or a struct converts to, for the numeric getters.
class NumericArg {
public:
    NumericArg(const RValue* arg, bool keepInt64, bool acceptNegativeText = false) : m_arg(arg) {
        m_converted.v64 = 0;
        m_converted.flags = 0;
        m_converted.kind = KIND_UNDEFINED;
        bool negativeText = false;
        if (acceptNegativeText && arg->Kind() == KIND_STRING) {
            const char* t = RValue_GetText(arg);
            negativeText = t != nullptr && t[0] == '-' && IsDigit(t[1]);
        }
        if (IsDigitString(arg) || negativeText || arg->Kind() == KIND_OBJECT) {
            // The script rules: a text with anything after its number ("7abc") is NaN.
            // A struct's valueOf or toString that throws stops the built-in here, before it acts on a
            // value it never got, and the script's handler receives what was thrown.
            VM_StopIfConversionThrew(JS_ToNumber(&m_converted, arg, keepInt64), &m_converted);
            m_value = &m_converted;
        }
    }
    // Only a converted number can hold anything: a plain argument is read where it lies.
    ~NumericArg() {
        if (m_value != m_arg) RValue_Free(&m_converted);
    }
    NumericArg(const NumericArg&) = delete;
    NumericArg& operator=(const NumericArg&) = delete;

    const RValue* operator->() const { return m_value; }
    const RValue* Get() const { return m_value; }
    const RValue* Original() const { return m_arg; }

private:
    const RValue* m_arg;
    const RValue* m_value = m_arg;
    RValue m_converted;
};

int64_t SaturateToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d < -9223372036854775808.0) return INT64_MIN;
    return (int64_t)d;
}
uint32_t SaturateToUint32(double d) {
    if (std::isnan(d) || d <= 0.0) return 0;
    if (d >= 4294967295.0) return UINT32_MAX;
    return (uint32_t)d;
}

// The low 32 bits of the payload.
int32_t Low32(const RValue* v) { return (int32_t)(uint32_t)(uint64_t)v->v64; }

// The frame text arena.
struct FrameArena {
    char* base = nullptr;
    size_t baseSize = 0;
    char* position = nullptr;
    size_t remaining = 0;
    size_t capacity = 0;
    void* overflow = nullptr;  // chain of extra blocks; each starts with the link to the next
    size_t overflowBytes = 0;  // what the chain holds
    size_t used = 0;           // bytes handed out since the last reset
    size_t recent[kFrameArenaWindow] = {};  // the demands of the last frames, oldest overwritten
    int32_t next = 0;
};
FrameArena s_arena;

// The median demand of the recent frames: a single heavy frame does not move it, a steady one does.
size_t TypicalDemand(const FrameArena& a) {
    size_t sorted[kFrameArenaWindow];
    std::memcpy(sorted, a.recent, sizeof sorted);
    std::nth_element(sorted, sorted + kFrameArenaWindow / 2, sorted + kFrameArenaWindow);
    return sorted[kFrameArenaWindow / 2];
}
}  // namespace

int32_t PZGI32_Converted(const RValue* args, int32_t index) {
    NumericArg v(&args[index], false);
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: return (int32_t)(uint32_t)(uint64_t)SaturateToInt64(v->val);
    case KIND_INT32:
    case KIND_INT64:
    case KIND_REF: return Low32(v.Get());
    default: ReportIncorrectType(v.Original(), index, "Number (PZGI32)"); return 0;
    }
}

uint32_t PZGU32(const RValue* args, int32_t index) {
    NumericArg v(&args[index], false);
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL:
        if (v->val < 0.0) return (uint32_t)Saturate_Int32(v->val);
        return SaturateToUint32(v->val);
    case KIND_INT32:
    case KIND_INT64:
    case KIND_REF: return (uint32_t)Low32(v.Get());
    default: ReportIncorrectType(v.Original(), index, "Number (PZGU32)"); return 0;
    }
}

int64_t Arg_GetInt64(const RValue* args, int32_t index) {
    NumericArg v(&args[index], true);
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: return SaturateToInt64(v->val);
    case KIND_INT32:
    case KIND_REF: return Low32(v.Get());
    case KIND_INT64: return v->v64;
    default: ReportIncorrectType(v.Original(), index, "Number"); return 0;
    }
}

namespace {
bool ToDouble(const RValue* v, double* out) {
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: *out = v->val; return true;
    case KIND_INT32:
    case KIND_REF: *out = (double)Low32(v); return true;
    case KIND_INT64: *out = (double)v->v64; return true;
    default: return false;
    }
}
}  // namespace

double PZGR(const RValue* args, int32_t index) {
    NumericArg v(&args[index], false);
    double d = 0.0;
    if (ToDouble(v.Get(), &d)) return d;
    ReportIncorrectType(v.Original(), index, "Number (PZGR)");
    return 0.0;
}

void Arg_NumbersFirst(RValue* args, int32_t argc) {
    for (int32_t i = 0; i < argc; ++i) {
        if (args[i].Kind() != KIND_OBJECT) continue;
        const double value = PZGR(args, i);
        RValue_Free(&args[i]);
        RValue_SetReal(&args[i], value);
    }
}

float PZGF(const RValue* args, int32_t index) {
    NumericArg v(&args[index], false, true);
    double d = 0.0;
    if (ToDouble(v.Get(), &d)) return (float)d;
    ReportIncorrectType(v.Original(), index, "Number (PZGF)");
    return 0.0f;
}

bool PZGB(const RValue* args, int32_t index) {
    const RValue* arg = &args[index];
    // Structs are tested for presence, not converted: only digit strings become numbers here.
    RValue converted{};
    converted.kind = KIND_UNDEFINED;
    const RValue* v = arg;
    if (IsDigitString(arg)) {
        JS_ToNumber(&converted, arg, false);
        v = &converted;
    }
    bool result = false;
    switch (v->Kind()) {
    case KIND_REAL: result = v->val > 0.5; break;
    case KIND_PTR:
    case KIND_OBJECT: result = v->ptr != nullptr; break;
    case KIND_UNDEFINED: result = false; break;
    case KIND_INT32:
    case KIND_REF: result = Low32(v) > 0; break;
    case KIND_INT64: result = v->v64 > 0; break;
    case KIND_BOOL: result = v->val != 0.0; break;
    default: ReportIncorrectType(arg, index, "Boolean (PZGB)"); result = false; break;
    }
    RValue_Free(&converted);
    return result;
}

const char* PZGS(const RValue* args, int32_t index) {
    const RValue* v = &args[index];
    switch (v->Kind()) {
    case KIND_STRING: {
        const char* text = RValue_GetText(v);
        return text ? text : "";
    }
    case KIND_REAL:
    case KIND_ARRAY:
    case KIND_UNDEFINED:
    case KIND_OBJECT:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_BOOL:
    case KIND_REF: {
        int32_t capacity = kTextFormStart;
        char* buffer = (char*)MemoryManager::Alloc((size_t)capacity, "Files/Code/Code_Main", 630, false);
        // The text's block goes however the conversion ends: its growth or the frame's copy may be
        // refused, which raises.
        struct FreeText {
            char** text;
            ~FreeText() { MM_Free(*text); }
        } freeText{&buffer};
        buffer[0] = 0;
        char* position = buffer;
        RValue_AppendText(&position, &buffer, &capacity, v);
        if (g_VMUnwind.active) throw VMUnwinding{};
        size_t n = (size_t)(position - buffer) + 1;
        char* copy = (char*)FrameArena_Alloc(n);
        if (copy) memcpy(copy, buffer, n);
        return copy ? copy : "";
    }
    default: ReportIncorrectType(v, index, "String (PZGS)"); return "";
    }
}

void* Arg_GetPointer(const RValue* args, int32_t index) {
    const RValue* v = &args[index];
    if (v->Kind() == KIND_PTR) return v->ptr;
    ReportIncorrectType(v, index, "Pointer");
    return nullptr;
}

intptr_t Arg_GetPointerOrInt(const RValue* args, int32_t index) {
    NumericArg v(&args[index], true);
    switch (v->Kind()) {
    case KIND_REAL: return (intptr_t)SaturateToInt64(v->val);
    case KIND_PTR:
    case KIND_INT64: return (intptr_t)v->v64;
    case KIND_INT32:
    case KIND_REF: return (intptr_t)Low32(v.Get());
    default: ReportIncorrectType(v.Original(), index, "Number or Pointer"); return -1;
    }
}

CScriptObject* Arg_GetStruct(const RValue* args, int32_t index) {
    const RValue* v = &args[index];
    // The whole kind word must read 6: a kind with flag bits above it is not a plain struct value.
    if (v->kind == KIND_OBJECT && v->pObj != nullptr && ScriptObject_Kind(v->pObj) != 1) return v->pObj;
    Error_Report("%s argument %d incorrect type (%s) needs to be a struct", Function_CurrentName(), index + 1,
                 RValue_KindName(v));
    return nullptr;
}

CScriptArray* Arg_GetArray(const RValue* args, int32_t index, bool mustBeMutable) {
    const RValue* v = &args[index];
    if (v->Kind() != KIND_ARRAY || v->pArray == nullptr) {
        Error_Report("%s :: argument %d is not an array", Function_CurrentName(), index);
        return nullptr;
    }
    if (mustBeMutable && ScriptArray_IsImmutable(v->pArray)) {
        Error_Report("%s :: argument %d cannot be an immutable array", Function_CurrentName(), index);
        return nullptr;
    }
    return v->pArray;
}

const RValue* Arg_GetFunction(const RValue* args, int32_t index, bool required) {
    const RValue* v = &args[index];
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_INT32:
    case KIND_INT64: return v;
    case KIND_OBJECT:
        if (JS_IsCallable(v)) return v;
        break;
    default: break;
    }
    if (required) Error_Report("%s :: argument %d is neither a method or a function", Function_CurrentName(), index);
    return nullptr;
}

// ---- Frame text arena ----
void* FrameArena_Alloc(size_t n) {
    FrameArena& a = s_arena;
    if (a.remaining >= n && a.position != nullptr) {
        void* p = a.position;
        a.position += n;
        a.remaining -= n;
        a.used += n;
        return p;
    }
    size_t grown = a.capacity * 3 / 2;
    a.capacity = grown < n ? n * 3 / 2 : grown;
    if (a.capacity < n) a.capacity = n;  // n * 3 / 2 wraps only for absurd sizes
    char* block = (char*)MM_AllocZero(a.capacity + sizeof(void*));
    if (block == nullptr) return nullptr;
    *(void**)block = a.overflow;
    a.overflow = block;
    a.overflowBytes += a.capacity + sizeof(void*);
    char* data = block + sizeof(void*);
    a.position = data + n;
    a.remaining = a.capacity - n;
    a.used += n;
    return data;
}

void FrameArena_Reset() {
    FrameArena& a = s_arena;
    while (a.overflow) {
        void* next = *(void**)a.overflow;
        MM_Free(a.overflow);
        a.overflow = next;
    }
    a.overflowBytes = 0;
    a.recent[a.next] = a.used;
    a.next = (a.next + 1) % kFrameArenaWindow;
    a.used = 0;
    // The usual size: the largest block needed while that stays small, else what recent frames
    // typically needed. What this frame grew past it is given back now.
    const size_t usual = std::max(std::min(a.capacity, kFrameArenaKept), TypicalDemand(a));
    if (usual != a.baseSize) {
        char* base = (char*)MM_ReAlloc(a.base, usual);
        if (base != nullptr || usual == 0) {
            a.base = base;
            a.baseSize = usual;
        }
    }
    a.capacity = a.baseSize;
    a.position = a.base;
    a.remaining = a.baseSize;
}

size_t FrameArena_Retained() { return s_arena.baseSize + s_arena.overflowBytes; }

void FrameArena_Free() {
    FrameArena_Reset();
    MM_Free(s_arena.base);
    s_arena = FrameArena{};
}

// ---- Allocation for built-in code ----
void* Code_Alloc(size_t size) { return MemoryManager::Alloc(size, "Files/Code/Code_Main", 2092, false); }
void* Code_Realloc(void* block, size_t size) { return MemoryManager::ReAlloc(block, size, "Files/Code/Code_Main", 2097); }
void Code_Release(void* block) { MM_Free(block); }
