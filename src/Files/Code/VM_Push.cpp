// Push and pop instructions: DoPush of variables (every instance selector), DoPushLoc, DoPushGlb,
// DoPushBuiltin, DoPop with its stack shuffle, and the fast local store.
#include "Files/Code/VM_Push.h"

#include <cstdio>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Slot.h"
#include "Files/Code/VM_MemberCells.h"
#include "Files/Code/VM_With.h"
#include "Files/Object/Object_Class.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"
#include "Platform/Instance.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptSemantics.h"

bool g_VMBadRefsIgnore = false;

CScriptObject* VM_GetStaticObject(CCode* code) {
    if (!code) return nullptr;
    if (!code->i_pStatic) {
        code->i_pStatic = Method_CreatePrototype();
        if (g_pObjectContainer) g_pObjectContainer->Add(code->i_pStatic);
    }
    return code->i_pStatic;
}

namespace {

constexpr uint32_t ACCESS_WRITE = 1u << 28;
constexpr uint32_t ACCESS_IMMEDIATE_SELECTOR = 1u << 29;
constexpr uint32_t ACCESS_INSTANCE_ID = 1u << 30;
constexpr uint32_t ACCESS_NO_INDEX = 1u << 31;
constexpr uint32_t ACCESS_ID_MASK = 0x07FFFFFFu;

enum : int32_t {
    SEL_SELF = -1, SEL_OTHER = -2, SEL_ALL = -3, SEL_NOONE = -4, SEL_GLOBAL = -5, SEL_BUILTIN = -6,
    SEL_LOCAL = -7, SEL_SELFLOCAL = -8, SEL_STACKTOP = -9, SEL_KEYED = -10, SEL_ARG = -13,
    SEL_NONE = -14, SEL_ARGUMENTS = -15, SEL_STATIC = -16,
};

inline CScriptObject* AsObject(CInstance* i) { return reinterpret_cast<CScriptObject*>(i); }

// One decoded variable access: what the operand says and what was popped for it.
struct Access {
    int32_t id;
    int32_t selector;
    int32_t index;
    bool write;
    bool grow;
    bool selectorPopped;
    RValue target;  // -9 and -10
    RValue key;     // -10
};

// The running code's own slots end at its frame header (the caller's slots and the arguments lie
// beyond it).
inline const uint8_t* OperandEnd(const VMExec* vm) { return vm->pFrame ? vm->pFrame : vm->StackEnd(); }

// Whether the running code's stack holds n more bytes above sp; otherwise the bytecode asks for
// slots that are not there: a fatal interpreter error.
inline bool Has(VMExec* vm, const uint8_t* sp, int64_t n, const char* who) {
    if (n >= 0 && OperandEnd(vm) - sp >= n) return true;
    VM_FatalError(vm, "%s :: Execution Error - stack underflow (%lld bytes needed)", who, (long long)n);
    return false;
}

// Pops the index, the selector and the target values of an access; null when the stack is short.
uint8_t* PopAccess(uint32_t word, uint8_t* operand, uint8_t* p, VMExec* vm, Access& a, const char* who) {
    uint32_t bits = (word & VM_EXTRA_OPERAND) ? VM_Read<uint32_t>(operand) : (ACCESS_NO_INDEX | ACCESS_IMMEDIATE_SELECTOR);
    a.id = (word & VM_EXTRA_OPERAND) ? (int32_t)(bits & ACCESS_ID_MASK) : -1;
    a.write = (bits & ACCESS_WRITE) != 0;
    a.grow = (bits & ACCESS_NO_INDEX) && a.write;
    a.index = ARRAY_NO_INDEX;
    a.target = RValue{{0}, 0, KIND_UNDEFINED};
    a.key = RValue{{0}, 0, KIND_UNDEFINED};
    if (!(bits & ACCESS_NO_INDEX) || a.grow) {
        if (!Has(vm, p, 4, who)) return nullptr;
        a.index = VM_Read<int32_t>(p);
        p += 4;
    }
    a.selectorPopped = !(bits & ACCESS_IMMEDIATE_SELECTOR);
    if (a.selectorPopped) {
        if (!Has(vm, p, 4, who)) return nullptr;
        a.selector = VM_Read<int32_t>(p);
        p += 4;
    } else {
        a.selector = VM_Immediate(word);
    }
    if (bits & ACCESS_INSTANCE_ID) a.selector += SELECTOR_INSTANCE_BASE;
    // -9 and -10 take the values below as their target; from the stack they are taken only where the
    // load-time check proved them, since it counted those values nowhere else.
    if (a.selectorPopped && (a.selector == SEL_STACKTOP || a.selector == SEL_KEYED) &&
        !Code_SelectorProved(vm->pWords, vm->curOffset)) {
        VM_FatalError(vm, "%s :: Execution Error - instance selector %d taken from the stack", who, a.selector);
        return nullptr;
    }
    if (a.selector == SEL_STACKTOP || a.selector == SEL_KEYED) {
        if (!Has(vm, p, a.selector == SEL_KEYED ? 32 : 16, who)) return nullptr;
        a.target = VM_ReadValue(p);
        p += 16;
        if (a.selector == SEL_KEYED) {
            a.key = VM_ReadValue(p);
            p += 16;
        }
    }
    return p;
}

// The instance a numeric target names: the first one the with-iteration over it yields.
CScriptObject* InstanceOfSelector(int32_t selector, VMExec* vm) {
    return AsObject(WithIterator_First(selector, vm->pSelf, vm->pOther));
}

// The object a slot holds, or null.
CScriptObject* ObjectInSlot(CScriptObject* o, uint32_t slot) {
    if (!o || !o->slots || slot >= o->slotCount) return nullptr;
    const RValue& v = o->slots[slot];
    return v.Kind() == KIND_OBJECT ? v.pObj : nullptr;
}

// An argument of an enclosing scope (selector -13 with a depth): the outer-scope link of the call's
// locals (its prototype) is followed depth times; the object reached holds the scope object in its
// first slot, whose second slot holds the object keeping the arguments in its slots. Null when a
// link or a slot is missing.
RValue* ScopeArgument(VMExec* vm, int32_t n, int32_t depth, CScriptObject** holderOut) {
    CScriptObject* o = vm->pLocals;
    for (int32_t d = 0; o && d < depth; ++d) o = o->prototype;
    CScriptObject* holder = ObjectInSlot(ObjectInSlot(o, 0), 1);
    if (!holder || !holder->slots || (uint32_t)n >= holder->slotCount) return nullptr;
    if (holderOut) *holderOut = holder;
    return &holder->slots[n];
}

inline bool IsNumericTarget(uint32_t k) {
    return k == KIND_REAL || k == KIND_STRING || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL || k == KIND_REF;
}

void CannotResolve(const Access& a, uint32_t kind, VMExec* vm) {
    char text[2048];
    snprintf(text, sizeof text, "Variable %s.%s(%d, %d) cannot be resolved.",
             Variable_DescribeSelector(vm->pSelf, vm->pOther, a.selector), Variable_GetName(a.id), a.id, a.index);
    if (kind == KIND_UNSET) JS_ThrowReferenceError(text);
    else JS_RaiseError(text);
}

// A stack-top or keyed target value that is an object: a struct, or a pointer value to a live
// instance (the null pointer targets nothing). Any other pointer value (an array element reference,
// a texture handle, ptr() of a number, an instance that has gone) names no object: it is no target.
inline bool IsObjectTarget(const RValue& v) {
    return v.Kind() == KIND_OBJECT || (v.Kind() == KIND_PTR && (!v.ptr || Instance_IsRegistered(v.ptr)));
}
inline bool IsUnresolvable(const RValue& v) {
    return v.Kind() == KIND_UNDEFINED || v.Kind() == KIND_UNSET || (v.Kind() == KIND_PTR && !IsObjectTarget(v));
}

// Argument number and remaining index of a -15 access; false when it names no argument slot.
bool ArgumentOf(const Access& a, int32_t* n, int32_t* index) {
    int32_t first = g_BuiltinVariableBoundary;
    if (a.id <= first) return false;
    if (a.id == first + 1) {
        *n = a.index;
        *index = ARRAY_NO_INDEX;
    } else {
        *n = a.id - first - 2;
        *index = a.index;
    }
    return true;
}

// Reads through the locals object (created member, array on write); false without locals slots.
bool ReadLocal(VMExec* vm, const Access& a, RValue* out) {
    CScriptObject* locals = vm->pLocals;
    if (!VM_HasLocalSlots(locals)) return false;
    RValue* cell = Variable_Cell(locals, a.id, true);
    if (a.write && cell->Kind() != KIND_ARRAY) {
        RValue_SetUnset(cell);
        GC_WriteBarrier(locals, RValue_NewArray(cell));
    }
    g_pCurrentContainer = locals;
    int ok = Array_GetElement(out, cell, locals, a.index, a.write, a.grow);
    g_pCurrentContainer = nullptr;
    return ok != 0;
}

// The variable read of DoPush by selector; out receives the value.
bool ReadBySelector(VMExec* vm, Access& a, RValue* out) {
    const int32_t s = a.selector;
    if (s >= 0 || s == SEL_ALL) return Variable_ReadSelector(s, a.id, a.index, out, a.write, a.grow);
    switch (s) {
    case SEL_SELF: return Variable_Read(AsObject(vm->pSelf), a.id, a.index, out, a.write, a.grow);
    case SEL_OTHER: return Variable_Read(AsObject(vm->pOther), a.id, a.index, out, a.write, a.grow);
    case SEL_NOONE: g_VariableInstanceNotFound = 1; return false;
    case SEL_GLOBAL: return Variable_GlobalRead(a.id, a.index, out, a.write, a.grow);
    case SEL_BUILTIN:
        if (Variable_IsGlobalFlagged(a.id)) return Variable_GlobalRead(a.id, a.index, out, a.write, a.grow);
        if (a.id >= g_BuiltinVariableBoundary && a.id < BUILTIN_VARIABLE_ID_LIMIT) {
            BuiltinVariable* e = BuiltinVariable_Get(a.id);
            return e && e->getter && e->getter(vm->pSelf, a.index, out);
        }
        return Variable_Read(AsObject(vm->pSelf), a.id, a.index, out, a.write, a.grow);
    case SEL_LOCAL: return ReadLocal(vm, a, out);
    case SEL_SELFLOCAL:
        if (a.id >= VARIABLE_FIRST_USER_ID && vm->pLocals) {
            RValue* cell = Variable_Cell(vm->pLocals, a.id, false);
            if (cell && cell->Kind() != KIND_UNSET) {
                g_pCurrentContainer = vm->pLocals;
                int ok = Array_GetElement(out, cell, vm->pLocals, a.index, a.write, a.grow);
                g_pCurrentContainer = nullptr;
                if (ok) return true;
                g_ArrayIndexError.pending = 0;
            }
        }
        return Variable_Read(AsObject(vm->pSelf), a.id, a.index, out, a.write, a.grow);
    case SEL_STACKTOP: {
        uint32_t k = a.target.Kind();
        if (IsObjectTarget(a.target)) {
            CScriptObject* target = k == KIND_OBJECT ? a.target.pObj : (CScriptObject*)a.target.ptr;
            return Variable_Read(target, a.id, a.index, out, a.write, a.grow);
        }
        if (IsUnresolvable(a.target)) {
            if (g_VMBadRefsIgnore) {
                RValue_SetUndefined(out);
                return true;
            }
            CannotResolve(a, k, vm);
            return false;
        }
        int32_t selector = RValue_ToInt32(&a.target);
        CScriptObject* target = InstanceOfSelector(selector, vm);
        if (!target) {
            if (IsNumericTarget(k)) Error_Report("Unable to find instance for object index %d", selector);
            else Error_Report("Unable to get object for index %d\n", selector);
            return false;
        }
        return Variable_Read(target, a.id, a.index, out, a.write, a.grow);
    }
    case SEL_KEYED: {
        uint32_t k = a.target.Kind();
        if (k == KIND_ARRAY) {
            int32_t key = RValue_ToInt32(&a.key);
            return Array_GetElement(out, &a.target, AsObject(vm->pSelf), key, a.write, a.grow) != 0;
        }
        if (IsObjectTarget(a.target)) {
            CScriptObject* target = k == KIND_OBJECT ? a.target.pObj : (CScriptObject*)a.target.ptr;
            RValue name = {{0}, 0, KIND_UNSET};
            if (!target || JS_ToString(&name, &a.key) != 0) {
                RValue_Free(&name);
                return false;
            }
            JS_GetPropertyByName(target, out, RValue_GetText(&name));
            RValue_Free(&name);
            if (out->Kind() == KIND_UNSET) RValue_SetUndefined(out);
            return true;
        }
        if (IsUnresolvable(a.target)) {
            CannotResolve(a, k, vm);
            return false;
        }
        int32_t selector = RValue_ToInt32(&a.target);
        CScriptObject* target = InstanceOfSelector(selector, vm);
        if (!target) {
            Error_Report("Unable to get object for index %d\n", selector);
            return false;
        }
        return Variable_Read(target, a.id, a.index, out, a.write, a.grow);
    }
    case SEL_ARG: {
        int32_t n = a.id & 0xFF, depth = (a.id >> 8) & 0xFF;
        if (depth != 0) {
            const RValue* cell = ScopeArgument(vm, n, depth, nullptr);
            if (!cell) return false;
            RValue_Copy(out, cell);
            return true;
        }
        if (n >= vm->argc || !vm->pArgs) {
            RValue_SetUndefined(out);
            return true;
        }
        const RValue arg = VM_ReadValue(VM_ArgSlot(vm->pArgs, n));
        RValue_Copy(out, &arg);
        return true;
    }
    case SEL_NONE: return true;  // leaves the result unset
    case SEL_ARGUMENTS: {
        int32_t n, index;
        if (!ArgumentOf(a, &n, &index)) return true;  // unset: "not set before reading it"
        if (n < 0 || n >= vm->argc || !vm->pArgs) {
            RValue_SetUndefined(out);
            return true;
        }
        VM_SlotInPlace arg(vm, VM_ArgSlot(vm->pArgs, n));  // a write access may clone its array
        return Array_GetElement(out, arg.get(), AsObject(vm->pSelf), index, a.write, a.grow) != 0;
    }
    case SEL_STATIC: {
        CScriptObject* statics = VM_GetStaticObject(vm->pCode);
        return statics && Variable_Read(statics, a.id, a.index, out, a.write, a.grow);
    }
    default: return false;
    }
}

inline bool UsesInstances(int32_t selector) { return selector >= 0 || selector == SEL_ALL; }

// The name of the object a failed selector read was aimed at.
const char* ObjectNameOf(int32_t selector) {
    if (selector >= 0 && selector < SELECTOR_INSTANCE_BASE) {
        const char* name = Object_GetName(selector);
        return name ? name : "<undefined>";
    }
    return "<undefined>";
}

// The commonest member reads, self.x and value.x (a struct on top of the stack), without an index:
// the object's own cell copied as it stands, which is what the general read gives for a member that
// is set and holds neither an array (whose owner the read records) nor a native property (read
// through its getter). Null when the read is not of that shape; the general path then runs.
uint8_t* PushOwnMember(uint32_t word, uint8_t* sp, uint8_t* operand, VMExec* vm) {
    if (!(word & VM_EXTRA_OPERAND)) return nullptr;
    uint32_t bits = VM_Read<uint32_t>(operand);
    constexpr uint32_t shape = ACCESS_WRITE | ACCESS_IMMEDIATE_SELECTOR | ACCESS_INSTANCE_ID | ACCESS_NO_INDEX;
    if ((bits & shape) != (ACCESS_IMMEDIATE_SELECTOR | ACCESS_NO_INDEX)) return nullptr;
    int32_t id = (int32_t)(bits & ACCESS_ID_MASK);
    if (id < VARIABLE_FIRST_USER_ID) return nullptr;  // built-in variables have their own readers
    int32_t selector = VM_Immediate(word);
    CScriptObject* object = nullptr;
    if (selector == SEL_SELF) {
        if (sp - vm->pStack < 16 + VM_STACK_MARGIN) return nullptr;  // the general path grows the stack
        object = AsObject(vm->pSelf);
    } else if (selector == SEL_STACKTOP) {
        if (OperandEnd(vm) - sp < 16) return nullptr;
        RValue target = VM_ReadValue(sp);
        if (target.Kind() == KIND_OBJECT) object = target.pObj;
    }
    if (!object) return nullptr;
    RValue* cell = VM_MemberCell(object, id, (uintptr_t)operand);
    if (!cell || cell->Kind() == KIND_UNSET || cell->Kind() == KIND_ARRAY || RValue_IsNativeProperty(cell)) return nullptr;
    g_ArrayIndexError.pending = 0;
    g_VariableInstanceNotFound = 0;
    if (selector == SEL_STACKTOP) {
        // The value takes the target's slot; the target is released once the member is copied.
        RValue target = VM_ReadValue(sp), value = {{0}, 0, KIND_UNDEFINED};
        RValue_Copy(&value, cell);
        RValue_Free(&target);
        VM_WriteValue(sp, value);
        return sp;
    }
    RValue value = {{0}, 0, KIND_UNDEFINED};
    RValue_Copy(&value, cell);
    VM_WriteValue(sp - 16, value);
    return sp - 16;
}

}  // namespace

uint8_t* VM_PushVariable(uint32_t word, uint8_t* sp, uint8_t* operand, VMExec* vm) {
    if (uint8_t* fast = PushOwnMember(word, sp, operand, vm)) return fast;
    Access a;
    uint8_t* p = PopAccess(word, operand, sp, vm, a, "Push");
    if (!p) return sp;
    bool marker = g_GC.enabled != 0;
    if (marker) GC_PushRoot(nullptr);
    struct PopMarker {
        bool on;
        ~PopMarker() { if (on) GC_PopRoots(1); }
    } popMarker{marker};

    // The target and key were taken off the stack: they are released here on every way out, a
    // target that cannot be resolved (a raised error) included.
    struct ReleaseInputs {
        Access& a;
        bool done = false;
        void Now() {
            if (done) return;
            done = true;
            RValue_Free(&a.target);
            RValue_Free(&a.key);
        }
        ~ReleaseInputs() { Now(); }
    } inputs{a};

    g_ArrayIndexError.pending = 0;
    g_VariableInstanceNotFound = 0;
    RValue result = {{0}, 0, KIND_UNSET};
    bool ok = ReadBySelector(vm, a, &result);
    inputs.Now();
    // The inputs are gone; the result takes their place (room checked: the stack may have grown).
    int32_t pos = vm->ToPos(p);
    uint8_t* out;
    try {
        out = VM_StackReserve(vm, vm->FromPos(pos), 16);
    } catch (...) {  // a stack that cannot grow raises: the value read goes with the error
        RValue_Free(&result);
        throw;
    }
    if (!out) {
        RValue_Free(&result);
        return sp;
    }
    out -= 16;
    VM_WriteValue(out, result);

    if (!ok) {
        if (g_ArrayIndexError.pending) {
            g_ArrayIndexError.pending = 0;
            VM_FatalError(vm, "Push :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)",
                          g_ArrayIndexError.index, g_ArrayIndexError.length, a.selector, Variable_GetName(a.id), a.id, a.index);
        } else if (g_VariableInstanceNotFound && UsesInstances(a.selector)) {
            VM_FatalError(vm, "Unable to find any instance for object index '%d' name '%s'", a.selector, ObjectNameOf(a.selector));
        } else if (result.Kind() == KIND_UNSET && a.selector != SEL_STACKTOP && a.selector != SEL_KEYED &&
                   a.selector != SEL_NOONE) {
            VM_FatalError(vm, "Variable %s.%s(%d, %d) not set before reading it.",
                          Variable_DescribeSelector(vm->pSelf, vm->pOther, a.selector), Variable_GetName(a.id), a.id, a.index);
        } else {
            VM_FatalError(vm, "Push :: Execution Error - Variable Get %d.%s(%d, %d)", a.selector, Variable_GetName(a.id),
                          a.id, a.index);
        }
        return out;
    }
    if (result.Kind() == KIND_UNSET) {
        VM_FatalError(vm, "Variable %s.%s(%d, %d) not set before reading it.",
                      Variable_DescribeSelector(vm->pSelf, vm->pOther, a.selector), Variable_GetName(a.id), a.id, a.index);
    }
    return out;
}

namespace {
// Pushes a counted copy of a member cell, or raises the message when it is absent or unset.
// The variable's name is looked up only for the error: these pushes are the hottest reads of a loop.
uint8_t* PushCell(VMExec* vm, uint8_t* sp, RValue* cell, const char* format, int32_t id) {
    if (!cell || cell->Kind() == KIND_UNSET) {
        VM_FatalError(vm, format, Variable_GetName(id), id);
        return sp;
    }
    sp = VM_StackReserve(vm, sp, 16);
    if (!sp) return nullptr;
    RValue copy = {{0}, 0, KIND_UNDEFINED};
    RValue_Copy(&copy, cell);
    VM_WriteValue(sp - 16, copy);
    return sp - 16;
}
}  // namespace

VM_HANDLER(DoPushLoc) {
    int32_t id = (int32_t)(VM_Read<uint32_t>(operand) & ACCESS_ID_MASK);
    RValue* cell = vm->pLocals ? VM_LocalCell(vm, id, false) : nullptr;
    return PushCell(vm, sp, cell, "local variable %s(%d) not set before reading it.", id);
}

VM_HANDLER(DoPushGlb) {
    int32_t id = (int32_t)(VM_Read<uint32_t>(operand) & ACCESS_ID_MASK);
    RValue* cell = Variable_Cell(GC_GetGlobalObject(), id, false);
    return PushCell(vm, sp, cell, "global variable name '%s' index (%d) not set before reading it.", id);
}

VM_HANDLER(DoPushBuiltin) {
    int32_t id = (int32_t)(VM_Read<uint32_t>(operand) & ACCESS_ID_MASK);
    sp = VM_StackReserve(vm, sp, 16);
    if (!sp) return nullptr;
    sp -= 16;
    RValue value = {{0}, 0, KIND_UNDEFINED};
    RValue_SetReal(&value, 0);
    BuiltinVariable* e = BuiltinVariable_Get(id);
    if (!e) {
        VM_WriteValue(sp, value);
        VM_FatalError(vm, "DoPushBuiltin :: variable index is out of range %d max is %d", id, g_BuiltinVariableCount);
        return sp;
    }
    // Instance entries are given self: a getter never sees a null instance.
    if (e->getter) e->getter(id < g_BuiltinVariableBoundary ? vm->pSelf : nullptr, ARRAY_NO_INDEX, &value);
    VM_WriteValue(sp, value);
    return sp;
}

// ---------------------------------------------------------------------------------------------
// Stores

namespace {

// The value of a store as DoPop loads it by type B; false for a slot type it cannot store.
bool LoadStoreValue(uint8_t* p, uint32_t typeA, uint32_t typeB, RValue* value, bool* inPlace) {
    *inPlace = false;
    switch (typeB) {
    case eVMT_DOUBLE: RValue_SetReal(value, VM_Read<double>(p)); return true;
    case eVMT_INT: RValue_SetReal(value, VM_Read<int32_t>(p)); return true;
    case eVMT_LONG:
        if (typeA == eVMT_INT) RValue_SetReal(value, (double)VM_Read<int64_t>(p));
        else RValue_SetInt64(value, VM_Read<int64_t>(p));
        return true;
    case eVMT_BOOL: RValue_SetBool(value, VM_Read<int32_t>(p) != 0); return true;
    case eVMT_STRING:
        value->pString = VM_Read<SharedString*>(p);  // the reference moves into the value
        value->flags = 0;
        value->kind = KIND_STRING;
        return true;
    case eVMT_VARIABLE: *value = VM_ReadValue(p); *inPlace = true; return true;
    case eVMT_DELETE: if (typeA == eVMT_VARIABLE) { RValue_SetUndefined(value); return true; } return false;
    case eVMT_UNDEFINED: if (typeA == eVMT_VARIABLE) { RValue_SetUnset(value); return true; } return false;
    default: return false;
    }
}

inline int32_t StoreWidth(uint32_t typeB) { return typeB <= eVMT_STRING ? g_VMSlotWidth[typeB] : 0; }

// The object of a stack-top or keyed target that is a pointer or struct value.
inline CScriptObject* ObjectTarget(const RValue& v) {
    if (!IsObjectTarget(v)) return nullptr;
    return v.Kind() == KIND_OBJECT ? v.pObj : (CScriptObject*)v.ptr;
}

// Returns whether the store succeeded; *fatal when a fatal error was already raised.
bool StoreBySelector(VMExec* vm, Access& a, RValue* value, bool selectorFromStack) {
    const int32_t s = a.selector;
    if (s >= 0) return Variable_WriteSelector(s, a.id, a.index, value);
    switch (s) {
    case SEL_SELF: return Variable_Write(AsObject(vm->pSelf), a.id, a.index, value);
    case SEL_OTHER: return Variable_Write(AsObject(vm->pOther), a.id, a.index, value);
    case SEL_ALL:
        if (selectorFromStack) return Variable_WriteSelector(s, a.id, a.index, value);
        break;
    case SEL_GLOBAL: Variable_GlobalWrite(a.id, a.index, value); return true;
    case SEL_BUILTIN:
        if (Variable_IsGlobalFlagged(a.id)) { Variable_GlobalWrite(a.id, a.index, value); return true; }
        if (a.id >= g_BuiltinVariableBoundary && a.id < BUILTIN_VARIABLE_ID_LIMIT) {
            BuiltinVariable* e = BuiltinVariable_Get(a.id);
            if (e && e->canSet && e->setter) return e->setter(vm->pSelf, a.index, value);
            Error_Report("unable to set built in variable %s\n", Variable_GetName(a.id));
            return false;
        }
        return Variable_Write(AsObject(vm->pSelf), a.id, a.index, value);
    case SEL_LOCAL: {
        CScriptObject* locals = vm->pLocals;
        if (!VM_HasLocalSlots(locals)) return true;
        GC_PushRoot(locals);
        RValue_AssignIndexed(VM_LocalCell(vm, a.id, true), value, locals, a.index);
        GC_PopRoots(1);
        return true;
    }
    case SEL_SELFLOCAL:
        if (Variable_IsGlobalFlagged(a.id)) { Variable_GlobalWrite(a.id, a.index, value); return true; }
        return Variable_Write(AsObject(vm->pSelf), a.id, a.index, value);
    case SEL_STACKTOP: {
        uint32_t k = a.target.Kind();
        if (k == KIND_REAL || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL || k == KIND_REF) {
            Access inner = a;
            inner.selector = RValue_ToInt32(&a.target);
            if (inner.selector == SEL_STACKTOP || inner.selector == SEL_KEYED) return false;
            return StoreBySelector(vm, inner, value, true);
        }
        if (IsObjectTarget(a.target)) {
            CScriptObject* target = ObjectTarget(a.target);
            return target ? Variable_Write(target, a.id, a.index, value) : true;
        }
        if (!g_VMBadRefsIgnore) CannotResolve(a, k, vm);
        return true;
    }
    case SEL_KEYED: {
        uint32_t k = a.target.Kind();
        if (k == KIND_ARRAY) {
            RValue_AssignIndexed(&a.target, value, AsObject(vm->pSelf), RValue_ToInt32(&a.key));
            return true;
        }
        if (IsObjectTarget(a.target)) {
            CScriptObject* target = ObjectTarget(a.target);
            if (!target) return true;
            RValue name = {{0}, 0, KIND_UNSET};
            if (JS_ToString(&name, &a.key) != 0) {
                RValue_Free(&name);
                JS_RaiseError("could not convert array-style access key to a string");
                return true;
            }
            bool ok = Variable_Write(target, Variable_GetOrAddID(RValue_GetText(&name)), ARRAY_NO_INDEX, value);
            RValue_Free(&name);
            return ok;
        }
        if (!g_VMBadRefsIgnore) {
            RValue keyText = {{0}, 0, KIND_UNSET};
            bool named = JS_ToString(&keyText, &a.key) == 0;
            char text[2048];
            snprintf(text, sizeof text, "Variable %s[%s](%d, %d) cannot be resolved.",
                     Variable_DescribeSelector(vm->pSelf, vm->pOther, a.selector),
                     named && RValue_GetText(&keyText) ? RValue_GetText(&keyText) : "", a.id, a.index);
            RValue_Free(&keyText);
            JS_RaiseError(text);
        }
        return true;
    }
    case SEL_ARG: {
        int32_t n = a.id & 0xFF, depth = (a.id >> 8) & 0xFF;
        if (depth != 0) {
            CScriptObject* holder = nullptr;
            RValue* cell = ScopeArgument(vm, n, depth, &holder);
            if (!cell) {
                VM_FatalError(vm, "Unable to find any instance for argument scope '%d / %d'", n, depth);
                return true;
            }
            GC_PushRoot(holder);
            RValue_Copy(cell, value);
            GC_PopRoots(1);
            return true;
        }
        // The argument number comes from the bytecode: only the call's own slots may be written.
        if (n >= vm->argc || !vm->pArgs) {
            VM_FatalError(vm, "Pop :: Execution Error - argument %d outside the %d arguments of the call", n, vm->argc);
            return true;
        }
        VM_SlotInPlace arg(vm, VM_ArgSlot(vm->pArgs, n));
        RValue_Copy(arg.get(), value);
        return true;
    }
    case SEL_ARGUMENTS: {
        int32_t n, index;
        if (!ArgumentOf(a, &n, &index) || n < 0 || n >= vm->argc || !vm->pArgs) return false;
        VM_SlotInPlace arg(vm, VM_ArgSlot(vm->pArgs, n));
        RValue_AssignIndexed(arg.get(), value, AsObject(vm->pSelf), index);
        return true;
    }
    case SEL_STATIC: {
        CScriptObject* statics = VM_GetStaticObject(vm->pCode);
        if (!statics) return true;
        if (RValue* cell = Variable_Cell(statics, a.id, false)) {
            GC_PushRoot(statics);
            RValue_AssignIndexed(cell, value, statics, a.index);
            GC_PopRoots(1);
            return true;
        }
        return Variable_Write(statics, a.id, a.index, value);
    }
    default: break;
    }
    if (s == SEL_ALL || s == SEL_NOONE || s == -11 || s == -12 || s == SEL_NONE) {
        VM_FatalError(vm, "Pop :: Execution Error - Variable references invalid object (%d).%s", s, Variable_GetName(a.id));
        return true;
    }
    return false;
}

// The delete form of DoPop: the value pushed in place of a store.
void DeleteBySelector(VMExec* vm, Access& a, RValue* out) {
    RValue_SetUndefined(out);
    switch (a.selector) {
    case SEL_KEYED: {
        CScriptObject* target = ObjectTarget(a.target);
        if (a.target.Kind() == KIND_OBJECT && target && target->deleteProperty) {
            RValue name = {{0}, 0, KIND_UNSET};
            if (JS_ToString(&name, &a.key) == 0) target->deleteProperty(target, out, RValue_GetText(&name), false);
            RValue_Free(&name);
        }
        break;
    }
    case SEL_LOCAL: {
        RValue* cell = vm->pLocals ? Variable_Cell(vm->pLocals, a.id, false) : nullptr;
        RValue_SetBool(out, vm->pLocals && cell && cell->Kind() == KIND_UNDEFINED);
        break;
    }
    case SEL_ARG: RValue_SetBool(out, false); break;
    default: break;
    }
}

// The stack shuffle: the top item (width by type B) goes below the o bytes under it.
uint8_t* Shuffle(uint32_t word, uint8_t* sp, VMExec* vm) {
    uint32_t typeB = VM_TypeB(word);
    int32_t w = typeB <= eVMT_STRING ? g_VMSlotWidth[typeB] : 0;
    int32_t o = (int32_t)(int8_t)(word & 0xFF) * 4;
    int32_t move = (int32_t)(int8_t)((word >> 8) & 0xFF) * 4;
    // Offsets come from the bytecode: every byte touched must lie on the stack.
    if (o < 0 || OperandEnd(vm) - sp < (ptrdiff_t)o + w) {
        VM_FatalError(vm, "Pop :: Execution Error - stack shuffle of %d bytes over %d bytes outside the stack", w, o);
        return sp;
    }
    if (w > 0 && o > 0) {
        uint8_t saved[16];
        memcpy(saved, sp, (size_t)w);
        memmove(sp, sp + w, (size_t)o);
        memcpy(sp + o, saved, (size_t)w);
    }
    if (move > 0 && OperandEnd(vm) - sp < move) {
        VM_FatalError(vm, "Pop :: Execution Error - stack shuffle moves the stack pointer past its end");
        return sp;
    }
    if (move < 0) {
        sp = VM_StackReserve(vm, sp, -move);
        if (!sp) return nullptr;
    }
    return sp + move;
}

void PopFailed(VMExec* vm, const Access& a) {
    if (Rollback_ProtectionDepth() > 0)
        VM_FatalError(vm, "Pop :: Execution Error - Variable set failed %s. %s", Variable_GetName(a.id), Rollback_LastProtectionMessage());
    else
        VM_FatalError(vm, "Pop :: Execution Error - Variable set failed %s - read only variable?", Variable_GetName(a.id));
}

}  // namespace

VM_HANDLER(DoPop) {
    uint32_t typeA = VM_TypeA(word), typeB = VM_TypeB(word);
    if (typeA == eVMT_IMMEDIATE) return Shuffle(word, sp, vm);
    if (typeA != eVMT_INT && typeA != eVMT_VARIABLE) {
        VM_FatalError(vm, "Pop :: Execution Error - Instruction malformed");
        return sp;
    }
    int32_t width = StoreWidth(typeB);
    uint8_t* p = sp;
    uint8_t* valueAt = nullptr;
    if (typeA == eVMT_INT) {  // the value is on top
        if (!Has(vm, p, width, "Pop")) return sp;
        valueAt = p;
        p += width;
    }
    // A value on top is this instruction's own operand until it is loaded below: an access that
    // raises (or fails silently) first leaves it to be released here, since the unwinding does not.
    struct PendingValue {
        uint8_t* at;
        uint32_t type;
        ~PendingValue() {
            if (!at) return;
            if (type == eVMT_STRING) {
                if (SharedString* text = VM_Read<SharedString*>(at)) SharedString_Release(text);
                VM_Write<SharedString*>(at, nullptr);
            } else if (type == eVMT_VARIABLE) {
                RValue v = VM_ReadValue(at);
                if (RValue_IsCounted(&v)) RValue_Free(&v);
                VM_WriteValue(at, RValue{{0}, 0, KIND_UNDEFINED});
            }
        }
    } pending{valueAt, typeB};
    Access a;
    p = PopAccess(word, operand, p, vm, a, "Pop");
    if (!p) return sp;
    pending.at = nullptr;
    if (typeA == eVMT_VARIABLE) {
        if (!Has(vm, p, width, "Pop")) {
            RValue_Free(&a.target);
            RValue_Free(&a.key);
            return sp;
        }
        valueAt = p;
        p += width;
    }
    RValue value = {{0}, 0, KIND_UNDEFINED};
    bool inPlace = false;
    if (!LoadStoreValue(valueAt, typeA, typeB, &value, &inPlace)) {
        RValue_Free(&a.target);
        RValue_Free(&a.key);
        VM_FatalError(vm, "Pop :: Execution Engine");
        return sp;
    }
    // Everything popped is released on every way out, errors included.
    struct Release {
        Access& a;
        RValue& value;
        uint8_t* slot;
        bool inPlace;
        ~Release() {
            RValue_Free(&a.target);
            RValue_Free(&a.key);
            RValue_Free(&value);
            if (inPlace) {
                RValue u = {{0}, 0, KIND_UNSET};
                VM_WriteValue(slot, u);
            }
        }
    } release{a, value, valueAt, inPlace};

    if (typeA == eVMT_VARIABLE && typeB == eVMT_DELETE) {
        if ((a.selector == SEL_STACKTOP || a.selector == SEL_KEYED) && a.target.Kind() == KIND_UNSET) {
            JS_ThrowReferenceError("Cannot find variable to delete");
            return p;
        }
        RValue result = {{0}, 0, KIND_UNDEFINED};
        DeleteBySelector(vm, a, &result);
        // The delete's result replaces what was popped (at least 16 bytes: the selector words and more).
        int32_t pos = vm->ToPos(p);
        uint8_t* out = VM_StackReserve(vm, vm->FromPos(pos), 16);
        if (!out) {
            RValue_Free(&result);
            return sp;
        }
        VM_WriteValue(out - 16, result);
        return out - 16;
    }
    if (typeA == eVMT_INT && typeB == eVMT_VARIABLE && ((word & VM_EXTRA_OPERAND) && (VM_Read<uint32_t>(operand) & ACCESS_WRITE)))
        value.flags &= ~RVALUE_ATTR_CONFIGURABLE;

    g_ArrayIndexError.pending = 0;
    bool ok = StoreBySelector(vm, a, &value, a.selectorPopped);
    if (g_ArrayIndexError.pending) {
        g_ArrayIndexError.pending = 0;
        VM_FatalError(vm, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", g_ArrayIndexError.index,
                      g_ArrayIndexError.length, a.selector, Variable_GetName(a.id), a.id, a.index);
    } else if (!ok) {
        PopFailed(vm, a);
    }
    return p;
}

VM_HANDLER(DoPopLocalFast) {
    uint32_t bits = VM_Read<uint32_t>(operand);
    // A selector from the stack decides the target as in the general store (the load-time check
    // counts the values it takes).
    if (!(bits & ACCESS_IMMEDIATE_SELECTOR)) return DoPop(word, sp, operand, vm);
    int32_t id = (int32_t)(bits & ACCESS_ID_MASK);
    int32_t index = ARRAY_NO_INDEX;
    uint8_t* p = sp;
    int32_t need = 16 + ((bits & ACCESS_NO_INDEX) ? 0 : 4) + ((bits & ACCESS_IMMEDIATE_SELECTOR) ? 0 : 4);
    if (!Has(vm, p, need, "Pop")) return sp;
    if (!(bits & ACCESS_NO_INDEX)) {
        index = VM_Read<int32_t>(p);
        p += 4;
    }
    if (!(bits & ACCESS_IMMEDIATE_SELECTOR)) p += 4;
    RValue value = VM_ReadValue(p);
    CScriptObject* locals = vm->pLocals;
    if (VM_HasLocalSlots(locals)) {
        g_ArrayIndexError.pending = 0;
        GC_PushRoot(locals);
        RValue_AssignIndexed(VM_LocalCell(vm, id, true), &value, locals, index);
        GC_PopRoots(1);
    }
    RValue_Free(&value);
    value = RValue{{0}, 0, KIND_UNDEFINED};
    VM_WriteValue(p, value);
    if (g_ArrayIndexError.pending) {
        g_ArrayIndexError.pending = 0;
        VM_FatalError(vm, "Pop :: Execution Error - Variable Index [%d] out of range [%d] - %d.%s(%d,%d)", g_ArrayIndexError.index,
                      g_ArrayIndexError.length, -7, Variable_GetName(id), id, index);
    }
    return p + 16;
}

// ---------------------------------------------------------------------------------------------
// The global object and the frame's scratch values

CInstance* VM_GetGlobalObject() { return reinterpret_cast<CInstance*>(GC_GetGlobalObject()); }

RValue* VM_AllocScratchValue() {
    // A ring of values reused in turn: a computed read stays valid for the next few reads.
    static RValue s_ring[64];
    static int32_t s_next = 0;
    RValue* v = &s_ring[s_next];
    s_next = (s_next + 1) & 63;
    RValue_Free(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = KIND_UNDEFINED;
    return v;
}
