// The break instruction: array element sub-codes, the static-initialisation guard, the current
// array owner, the nullish test, and debugger breakpoints with their table.
#include "Files/Code/VM_Break.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Push.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/GC.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"
#include "pending/Networking.h"

VMBreakpoint g_VMBreakpoints[VM_BREAKPOINT_SLOTS];
bool g_VMBreakpointsSuspended = false;

namespace {

CScriptArray* s_savedArray = nullptr;

inline CScriptObject* Self(VMExec* vm) { return reinterpret_cast<CScriptObject*>(vm->pSelf); }

// The code's own slots end at its frame header.
inline bool Has(VMExec* vm, const uint8_t* sp, int32_t n) {
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (end - sp >= n) return true;
    VM_FatalError(vm, "DoBreak :: Execution Error - stack underflow (%d bytes needed)", n);
    return false;
}

// The variable an array operand designates: itself, or what its pointer points at.
inline RValue* Designated(uint8_t* slot, RValue* local) {
    *local = VM_ReadValue(slot);
    if (local->Kind() == KIND_PTR) return local->ptr ? static_cast<RValue*>(local->ptr) : nullptr;
    return local;
}

inline int32_t LengthOf(const RValue* v) {
    return (v && v->Kind() == KIND_ARRAY && v->pArray) ? v->pArray->length : 0;
}

uint8_t* ArrayRead(uint8_t* sp, VMExec* vm) {
    if (!Has(vm, sp, 20)) return sp;
    int32_t index = VM_Read<int32_t>(sp);
    RValue held;
    RValue* variable = Designated(sp + 4, &held);
    RValue result = {{0}, 0, KIND_UNSET};
    g_ArrayIndexError.pending = 0;
    int ok = variable ? Array_GetElement(&result, variable, Self(vm), index, false, false) : 0;
    int32_t length = LengthOf(variable);
    if (held.Kind() != KIND_PTR) RValue_Free(&held);
    VM_WriteValue(sp + 4, result);
    if (!ok && g_ArrayIndexError.pending) {
        g_ArrayIndexError.pending = 0;
        Error_Report("Variable Index [%d] out of range [%d]", index, length);
    }
    return sp + 4;
}

uint8_t* ArrayStore(uint8_t* sp, VMExec* vm) {
    if (!Has(vm, sp, 36)) return sp;
    int32_t index = VM_Read<int32_t>(sp);
    RValue pointer = VM_ReadValue(sp + 4);
    RValue value = VM_ReadValue(sp + 20);
    struct ReleaseValue {
        RValue& value;
        uint8_t* slot;
        ~ReleaseValue() {
            RValue_Free(&value);
            RValue u = {{0}, 0, KIND_UNDEFINED};
            VM_WriteValue(slot, u);
        }
    } release{value, sp + 20};
    if (pointer.Kind() != KIND_PTR || !pointer.ptr) {
        Error_Report("Array setup incorrect");
        return sp + 36;
    }
    bool root = g_pLastWrittenArray && g_GC.enabled;
    if (root) GC_PushRoot(g_pLastWrittenArray);
    g_ArrayIndexError.pending = 0;
    RValue* target = static_cast<RValue*>(pointer.ptr);
    RValue_AssignIndexed(target, &value, Self(vm), index);
    if (root) GC_PopRoots(1);
    g_pLastWrittenArray = nullptr;
    if (g_ArrayIndexError.pending) {
        g_ArrayIndexError.pending = 0;
        Error_Report("Variable Index [%d] out of range [%d]", g_ArrayIndexError.index, g_ArrayIndexError.length);
    }
    return sp + 36;
}

// Prepares element [index] of the array for a nested store: it becomes (or stays) an array and the
// operand becomes a pointer to it.
uint8_t* ArrayPrepare(uint8_t* sp, VMExec* vm) {
    if (!Has(vm, sp, 20)) return sp;
    int32_t index = VM_Read<int32_t>(sp);
    RValue held;
    RValue* variable = Designated(sp + 4, &held);
    if (!variable || variable->Kind() != KIND_ARRAY || !variable->pArray) {
        if (variable && variable->Kind() != KIND_ARRAY) Error_Report("variable is not an array");
        else Error_Report("Variable Index [%d] out of range [%d]", index, 0);
        return sp + 4;
    }
    CScriptArray* array = variable->pArray;
    if (index < 0) {
        Error_Report("Variable Index [%d] out of range [%d]", index, array->length);
        return sp + 4;
    }
    if (array->owner == 0) array->owner = g_CurrentArrayOwner;
    if (index >= array->length && !array->Resize((int64_t)index + 1)) {
        Error_Report("Variable Index [%d] out of range [%d]", index, array->length);
        return sp + 4;
    }
    RValue* element = &array->elements[index];
    if (element->Kind() != KIND_ARRAY) {
        RValue_SetUnset(element);
        GC_WriteBarrier(array, RValue_NewArray(element));
    }
    // An array value on the stack held a reference of its own; the pointer does not.
    if (held.Kind() == KIND_ARRAY) RValue_Free(&held);
    RValue pointer = {{0}, 0, KIND_PTR};
    pointer.ptr = element;
    VM_WriteValue(sp + 4, pointer);
    g_pLastWrittenArray = array;
    return sp + 4;
}

uint8_t* PushBool(uint8_t* sp, VMExec* vm, bool b) {
    sp = VM_StackReserve(vm, sp, 4);
    if (!sp) return nullptr;
    VM_Write<int32_t>(sp - 4, b ? 1 : 0);
    return sp - 4;
}

uint8_t* Breakpoint(uint32_t word, uint8_t* sp, VMExec* vm) {
    uint8_t* at = vm->pWords + vm->curOffset;
    bool stop = true;
    if (Code_IsNewFormat()) {
        for (VMBreakpoint& b : g_VMBreakpoints) {
            if (b.address != at) continue;
            if (b.condition && b.conditionLength) {
                double result = 0;
                if (Debug_EvaluateCondition(b.condition, b.conditionLength, &result) && result <= 0.5) stop = false;
                Error_ClearFlag();
            }
            break;
        }
    }
    if (stop) Debug_SetPaused(true);
    VM_UnpatchBreakpoints();
    if (stop && Debug_IsConnected()) Debug_WaitWhilePaused();
    // The restored instruction runs once in place of the break.
    uint32_t original = VM_Read<uint32_t>(at);
    if (original == word) {  // nothing was recorded here: a stray break word
        if (!g_VMBreakpointsSuspended) VM_PatchBreakpoints();
        return sp;
    }
    vm->pc = vm->curOffset + (int32_t)VM_InstrLength(original);
    if (vm->pc < vm->codeSize) vm->nextOrdinal = vm->pJumpMap[vm->pc / 4];
    g_pCurrentExec = vm;
    uint8_t* result = g_VMOpTable[VM_Opcode(original)](original, sp, at + 4, vm);
    if (!g_VMBreakpointsSuspended) VM_PatchBreakpoints();
    return result;
}

}  // namespace

VM_HANDLER(DoBreak) {
    switch (VM_Immediate(word)) {
    case 0: return Breakpoint(word, sp, vm);
    case -1: {
        if (!Has(vm, sp, 4)) return sp;
        int32_t index = VM_Read<int32_t>(sp);
        if (index < 0) VM_FatalError(vm, "Array index must be positive");
        else if (index >= VM_ARRAY_INDEX_LIMIT) VM_FatalError(vm, "Array index must be < %d", VM_ARRAY_INDEX_LIMIT);
        return sp;
    }
    case -2: return ArrayRead(sp, vm);
    case -3: return ArrayStore(sp, vm);
    case -4: return ArrayPrepare(sp, vm);
    case -5:
        if (!Has(vm, sp, 4)) return sp;
        g_CurrentArrayOwner = VM_Read<int32_t>(sp);
        return sp + 4;
    case -6: {
        CScriptObject* statics = vm->pCode ? VM_GetStaticObject(vm->pCode) : nullptr;
        return PushBool(sp, vm, statics && Variable_Cell(statics, VM_STATIC_INIT_MARKER, false));
    }
    case -7: {
        CScriptObject* statics = VM_GetStaticObject(vm->pCode);
        if (statics) RValue_SetReal(Variable_Cell(statics, VM_STATIC_INIT_MARKER, true), 1.0);
        return sp;
    }
    case -8: s_savedArray = g_pLastWrittenArray; return sp;
    case -9:
        g_pLastWrittenArray = s_savedArray;
        s_savedArray = nullptr;
        return sp;
    case -10: {
        if (!Has(vm, sp, 16)) return sp;
        RValue v = VM_ReadValue(sp);
        return PushBool(sp, vm, v.Kind() == KIND_UNDEFINED || (v.Kind() == KIND_PTR && !v.ptr));
    }
    default:
        VM_FatalError(vm, "Unhandled break instruction %08x", word & 0xFFFF);
        return sp;
    }
}

// ---------------------------------------------------------------------------------------------
// Breakpoint table

void VM_PatchBreakpoints() {
    if (g_VMBreakpointsSuspended) return;
    for (VMBreakpoint& b : g_VMBreakpoints)
        if (b.address) {
            VM_Write<uint32_t>(b.address, VM_BREAK_WORD);
            g_VMBreakpointsPatched = true;
        }
}

void VM_UnpatchBreakpoints() {
    for (VMBreakpoint& b : g_VMBreakpoints)
        if (b.address) VM_Write<uint32_t>(b.address, b.savedWord);
    g_VMBreakpointsPatched = false;
}

void Breakpoint_Add(uint8_t* address, uint32_t conditionLength, const uint8_t* condition) {
    if (!address) return;
    // A condition is bytecode from outside the package: it runs only once the verifier accepts it.
    char error[512];
    if (condition && conditionLength && !Code_VerifyCondition(condition, conditionLength, error, sizeof error)) {
        ConsoleChannel.Printf("Breakpoint condition refused: %s\n", error);
        return;
    }
    for (VMBreakpoint& b : g_VMBreakpoints)
        if (b.address == address) return;
    for (VMBreakpoint& b : g_VMBreakpoints) {
        if (b.address) continue;
        b.address = address;
        b.conditionLength = conditionLength;
        b.condition = condition;
        b.savedWord = VM_Read<uint32_t>(address);
        return;
    }
}

void Breakpoint_Remove(uint8_t* address) {
    for (VMBreakpoint& b : g_VMBreakpoints)
        if (b.address == address) b = VMBreakpoint{};
}

void VM_ClearBreakpoints() {
    for (VMBreakpoint& b : g_VMBreakpoints) b = VMBreakpoint{};
}
