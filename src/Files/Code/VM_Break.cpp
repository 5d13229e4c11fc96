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
#include "Files/Debug/Debug_NetworkInterface.h"

VMBreakpoint g_VMBreakpoints[VM_BREAKPOINT_SLOTS];
bool g_VMBreakpointsSuspended = false;

namespace {

inline CScriptObject* Self(VMExec* vm) { return reinterpret_cast<CScriptObject*>(vm->pSelf); }

// The code's own slots end at its frame header.
inline bool Has(VMExec* vm, const uint8_t* sp, int32_t n) {
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (end - sp >= n) return true;
    VM_FatalError(vm, "DoBreak :: Execution Error - stack underflow (%d bytes needed)", n);
    return false;
}

// An array operand: the slot's own value, or the element its reference names. A reference is looked
// up again here, so an array that grew, shrank or went since the reference was made is never read
// or written through an old address; any other pointer value is an ordinary value, not an address.
struct Operand {
    RValue held;                   // the slot's value as it stands
    RValue* variable = nullptr;    // what the operand designates; null: a reference to nothing
    CScriptArray* outer = nullptr; // the array whose element a reference names, when it is there
    int32_t refIndex = 0;          // the element a reference names
    bool isRef = false;

    explicit Operand(uint8_t* slot) : held(VM_ReadValue(slot)) {
        isRef = Array_IsElementRef(&held);
        variable = isRef ? Array_ElementOfRef(&held, &outer, &refIndex) : &held;
    }
    // A reference whose element is gone: the index it named and the array's length now.
    void ReportGone() const {
        Error_Report("Variable Index [%d] out of range [%d]", refIndex, outer ? outer->length : 0);
    }
    // The slot's own value is consumed: a counted value gives its reference back.
    void Release() {
        if (!isRef && RValue_IsCounted(&held)) RValue_Free(&held);
    }
};

inline int32_t LengthOf(const RValue* v) {
    return (v && v->Kind() == KIND_ARRAY && v->pArray) ? v->pArray->length : 0;
}

uint8_t* ArrayRead(uint8_t* sp, VMExec* vm) {
    if (!Has(vm, sp, 20)) return sp;
    int32_t index = VM_Read<int32_t>(sp);
    Operand array(sp + 4);
    RValue result = {{0}, 0, KIND_UNSET};
    if (!array.variable) {
        VM_WriteValue(sp + 4, RValue{{0}, 0, KIND_REAL});
        array.ReportGone();
        return sp + 4;
    }
    g_ArrayIndexError.pending = 0;
    int ok = Array_GetElement(&result, array.variable, Self(vm), index, false, false);
    // A read that succeeded may have run a getter, which may have moved a referenced element: the
    // length is read only when the read failed, which runs no script.
    int32_t length = ok ? 0 : LengthOf(array.variable);
    array.Release();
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
    RValue value = VM_ReadValue(sp + 20);
    struct ReleaseOperands {
        RValue& value;
        uint8_t* slots;
        ~ReleaseOperands() {
            RValue_Free(&value);
            RValue u = {{0}, 0, KIND_UNDEFINED};
            VM_WriteValue(slots + 16, u);
            // What a failed preparation left in the pointer's place is released like a variable.
            RValue pointer = VM_ReadValue(slots);
            if (RValue_IsCounted(&pointer)) RValue_Free(&pointer);
            VM_WriteValue(slots, u);
        }
    } release{value, sp + 4};
    Operand pointer(sp + 4);
    if (!pointer.isRef) {
        Error_Report("Array setup incorrect");
        return sp + 36;
    }
    if (!pointer.variable) {
        pointer.ReportGone();
        return sp + 36;
    }
    // The array the reference names is the container of what the store makes (a new or cloned inner
    // array) and stays rooted meanwhile, whatever was written in between.
    CScriptArray* outer = pointer.outer;
    bool root = g_GC.enabled;
    if (root) GC_PushRoot(outer);
    g_pLastWrittenArray = outer;
    g_ArrayIndexError.pending = 0;
    RValue_AssignIndexed(pointer.variable, &value, Self(vm), index);
    if (root) GC_PopRoots(1);
    g_pLastWrittenArray = nullptr;
    if (g_ArrayIndexError.pending) {
        g_ArrayIndexError.pending = 0;
        Error_Report("Variable Index [%d] out of range [%d]", g_ArrayIndexError.index, g_ArrayIndexError.length);
    }
    return sp + 36;
}

// Prepares element [index] of the array for a nested store: it becomes (or stays) an array and the
// operand becomes a reference to it.
uint8_t* ArrayPrepare(uint8_t* sp, VMExec* vm) {
    if (!Has(vm, sp, 20)) return sp;
    int32_t index = VM_Read<int32_t>(sp);
    Operand operand(sp + 4);
    RValue* variable = operand.variable;
    if (!variable) {
        operand.ReportGone();
        return sp + 4;
    }
    if (variable->Kind() != KIND_ARRAY || !variable->pArray) {
        if (variable->Kind() != KIND_ARRAY) Error_Report("variable is not an array");
        else Error_Report("Variable Index [%d] out of range [%d]", index, 0);
        return sp + 4;
    }
    CScriptArray* array = variable->pArray;
    if (index < 0) {
        Error_Report("Variable Index [%d] out of range [%d]", index, array->length);
        return sp + 4;
    }
    array->SetOwnerIfUnset();
    // A write into an array another self owns goes to a clone, as every other growing write does
    // (clone first: the owner's array keeps its length too). The clone takes the designated
    // variable's place: the element a reference names, or the operand itself.
    if (g_fArrayCopyOnWrite && array->owner != g_CurrentArrayOwner) {
        CScriptArray* clone = CScriptArray::Clone(array, g_CurrentArrayOwner, 0, ARRAY_ALL_ELEMENTS);
        variable->pArray = clone;
        CScriptObject* container = operand.outer ? operand.outer : g_pCurrentContainer;
        GC_WriteBarrier(container ? container : GC_GetGlobalObject(), clone);
        // The operand's own reference moved to the clone: the slot holds the clone from here on, so
        // that an error below leaves it released once.
        if (!operand.isRef) VM_WriteValue(sp + 4, operand.held);
        array = clone;
    }
    if (index >= array->length && !array->Resize((int64_t)index + 1)) {
        Error_Report("Variable Index [%d] out of range [%d]", index, array->length);
        return sp + 4;
    }
    RValue* element = &array->elements[index];
    if (element->Kind() != KIND_ARRAY) {
        RValue_Free(element);
        GC_WriteBarrier(array, RValue_NewArray(element));
    }
    // An array value on the stack held a reference of its own; the element reference does not.
    operand.Release();
    RValue pointer;
    Array_MakeElementRef(&pointer, array, index);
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
                // The evaluation leaves the error flag as it found it.
                if (Debug_EvaluateCondition(b.condition, b.conditionLength, &result) && result <= 0.5) stop = false;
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
    case -8: g_pSavedArray = g_pLastWrittenArray; return sp;
    case -9:
        g_pLastWrittenArray = g_pSavedArray;
        g_pSavedArray = nullptr;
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
    // The last entry is never filled: 255 usable slots.
    for (int32_t i = 0; i < VM_BREAKPOINT_SLOTS - 1; ++i) {
        VMBreakpoint& b = g_VMBreakpoints[i];
        if (b.address) continue;
        b.address = address;
        b.conditionLength = conditionLength;
        b.condition = condition;
        b.savedWord = VM_Read<uint32_t>(address);
        // Added while the others' break words are in: this one goes in with them.
        if (g_VMBreakpointsPatched && !g_VMBreakpointsSuspended) VM_Write<uint32_t>(address, VM_BREAK_WORD);
        return;
    }
}

// A slot dropped while its break word is in puts the instruction back first: nothing would
// restore it once the slot is gone.
void Breakpoint_Remove(uint8_t* address) {
    for (VMBreakpoint& b : g_VMBreakpoints) {
        if (b.address != address) continue;
        if (g_VMBreakpointsPatched) VM_Write<uint32_t>(b.address, b.savedWord);
        b = VMBreakpoint{};
    }
}

void VM_ClearBreakpoints() {
    for (VMBreakpoint& b : g_VMBreakpoints) {
        if (b.address && g_VMBreakpointsPatched) VM_Write<uint32_t>(b.address, b.savedWord);
        b = VMBreakpoint{};
    }
}
