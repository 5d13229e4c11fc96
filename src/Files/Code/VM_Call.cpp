// Calls through a function value (DoCall with a variable operand): numbers naming a built-in or a
// script, method objects with a script or a native entry; extension calls; Method_Invoke and
// JS_CallMethod, through which native code calls a function value.
#include <cstdio>

#include "Files/Code/Code_Guard.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/Instance.h"
#include "Platform/ScriptArray.h"
#include "Files/Code/VM_Native.h"
#include "Files/Debug/Profiler.h"
#include "Files/Code/VM_Push.h"
#include "Files/Code/VM_With.h"
#include "Files/Script/Script_Class.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptSemantics.h"

// Extensions: calls extension function id with the built-in shape (stand-in below).
void Extension_Call(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* args, RValue* result);

int32_t VM_MethodLocalCount(const CCode* code) {
    return Variable_MaxLocals() > 0 ? Variable_MaxLocals() : code->i_locals;
}

namespace {

inline bool IsNumber(uint32_t k) { return k == KIND_REAL || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL; }
inline CScriptObject* AsObject(CInstance* i) { return reinterpret_cast<CScriptObject*>(i); }
inline CInstance* AsInstance(CScriptObject* o) { return reinterpret_cast<CInstance*>(o); }
constexpr RValue kUndefined = {{0}, 0, KIND_UNDEFINED};

inline CMethodObject* AsMethod(const RValue* v) {
    if (!v || v->Kind() != KIND_OBJECT || !v->pObj || v->pObj->kind != OBJECT_KIND_METHOD) return nullptr;
    return static_cast<CMethodObject*>(v->pObj);
}

inline CScriptObject* BoundSelf(const CMethodObject* m) {
    return m->boundSelf.Kind() == KIND_OBJECT ? m->boundSelf.pObj : nullptr;
}

inline CScriptObject* ScopeOf(const CMethodObject* m) { return m->scope.Kind() == KIND_OBJECT ? m->scope.pObj : nullptr; }

// A member of a method by name, without making one (most methods have no members at all).
const RValue* MethodMember(const CMethodObject* m, const char* name) {
    if (!m->members) return nullptr;
    int32_t id = Variable_GetID(name);
    return id >= 0 ? m->FindMember(id) : nullptr;
}

// The arguments bound into a method ("[[BoundArgs]]": an object whose slots hold them), or null.
const CScriptObject* BoundArgs(const CMethodObject* m) {
    if (!BoundSelf(m)) return nullptr;
    const RValue* cell = MethodMember(m, "[[BoundArgs]]");
    if (!cell || cell->Kind() != KIND_OBJECT || !cell->pObj) return nullptr;
    return cell->pObj->slotCount > 0 && cell->pObj->slots ? cell->pObj : nullptr;
}

// The argument count a method asks for through its "length" member (0 when it has none).
int32_t DeclaredLength(const CMethodObject* m) {
    const RValue* cell = MethodMember(m, "length");
    if (!cell || !IsNumber(cell->Kind())) return 0;
    int32_t n = RValue_ToInt32(cell);
    return n > 0 && n < 0x10000 ? n : 0;
}

// The self a call through a value runs with when the method binds none: the value below the
// function when it is an object or a pointer, else the instance a number names, else the current self.
CInstance* SelfFromValue(const RValue& v, VMExec* vm) {
    if (v.Kind() == KIND_OBJECT && v.pObj) return AsInstance(v.pObj);
    // Only a pointer to a live instance is one: an element reference (array_get(a, i, true)), a
    // handle or ptr() of a number names no object.
    if (v.Kind() == KIND_PTR && v.ptr && Instance_IsRegistered(v.ptr)) return static_cast<CInstance*>(v.ptr);
    if (IsNumber(v.Kind()) || v.Kind() == KIND_REF) {
        if (CInstance* i = WithIterator_First(RValue_ToInt32(&v), vm->pSelf, vm->pOther)) return i;
    }
    return vm->pSelf;
}

// Calls a native entry with the count arguments at p; they are replaced by its result.
// A built-in named by its index runs as its table entry, so its messages carry its name.
uint8_t* CallNative(TRoutine routine, CInstance* self, int32_t argc, uint8_t* p, VMExec* vm,
                    BuiltinFunction* entry = nullptr) {
    BuiltinGuard guard;
    GC_PushRoot(nullptr);
    BuiltinFunction* previous = g_pCurrentBuiltin;
    if (entry) g_pCurrentBuiltin = entry;
    struct Restore {
        VMExec* vm;
        BuiltinFunction* previous;
        ~Restore() {
            GC_PopRoots(1);
            g_pCurrentBuiltin = previous;
            g_pCurrentExec = vm;
        }
    } restore{vm, previous};
    CInstance* other = vm->pOther;
    ProfileCallScope section(PROFILE_KIND_BUILTIN, entry ? int32_t(entry - g_pBuiltins) : -1, entry != nullptr);
    return VM_RunNative(vm, p, argc, [&](RValue* result, RValue* args) { routine(result, self, other, argc, args); });
}

}  // namespace

uint8_t* VM_PadArguments(VMExec* vm, uint8_t* sp, int32_t* argc, int32_t want) {
    const int32_t missing = want - *argc;
    if (missing <= 0) return sp;
    sp = VM_StackReserveForCall(vm, sp, 16 * missing, sp, *argc);
    if (!sp) return nullptr;
    memmove(sp - 16 * missing, sp, (size_t)*argc * 16);
    sp -= 16 * missing;
    for (int32_t i = *argc; i < want; ++i) VM_WriteValue(sp + 16 * i, kUndefined);
    *argc = want;
    return sp;
}

namespace {

// Lays a method's bound arguments before the passed ones and pads the list with undefined up to
// its "length". The passed arguments sit at args with the two free slots of the function value and
// its self value just below; the list grows downward. Returns the new argument start (null when
// the stack cannot grow) and updates argc.
uint8_t* SpreadArguments(const CMethodObject* m, uint8_t* args, int32_t* argc, VMExec* vm) {
    const CScriptObject* bound = BoundArgs(m);
    int32_t k = bound ? (int32_t)bound->slotCount : 0;
    int32_t want = k + *argc;
    int32_t length = DeclaredLength(m);
    if (length > want) want = length;
    int32_t extra = want - *argc;
    if (extra == 0) return args;
    int32_t pos = vm->ToPos(args);
    uint8_t* sp = VM_StackReserveForCall(vm, args - 32, 16 * extra, args, *argc);
    if (!sp) return nullptr;
    args = vm->FromPos(pos);
    uint8_t* start = args - 16 * extra;
    memmove(start + 16 * k, args, (size_t)*argc * 16);
    for (int32_t i = 0; i < k; ++i) {
        RValue copy = kUndefined;
        RValue_Copy(&copy, &bound->slots[i]);
        VM_WriteValue(start + 16 * i, copy);
    }
    for (int32_t i = k + *argc; i < want; ++i) VM_WriteValue(start + 16 * i, kUndefined);
    *argc = want;
    return start;
}

// A "Locals" object for a call of a script method, its outer scope linked when the method has one.
// Null when the code needs none and has no scope to see. Only locals the code keeps outlive the
// call, and only they go into the collector's table.
CScriptObject* LocalsFor(CCode* code, CScriptObject* scope) {
    if (code->i_flags & CODE_FLAG_NO_LOCALS) return nullptr;
    const int32_t count = VM_MethodLocalCount(code);
    CScriptObject* locals = (code->i_flags & CODE_FLAG_KEEPS_LOCALS) ? VM_NewLocals(count) : VM_NewFrameLocals(count);
    if (locals && scope) {
        locals->prototype = scope;
        GC_WriteBarrier(locals, scope);
    }
    return locals;
}

void DestroyLocals(CScriptObject* locals) { VM_FreeLocals(locals); }

// Runs a script's code as the callee of a call through a value, with this self.
uint8_t* CallCode(CCode* code, CInstance* self, CScriptObject* scope, int32_t argc, uint8_t* p, VMExec* vm) {
    // The locals are made before the call is known to happen: a call refused with an error that
    // leaves by exception (the step budget spent, the stack unable to grow) must not keep them.
    struct Unused {
        CScriptObject* locals;
        ~Unused() {
            // Never run, it has nothing to dispose: its scope's members are not looked at.
            if (locals) locals->prototype = nullptr;
            DestroyLocals(locals);
        }
    } unused{code ? LocalsFor(code, scope) : nullptr};
    CScriptObject* locals = unused.locals;
    CInstance* callerSelf = vm->pSelf;
    int32_t depth = vm->callDepth;
    uint8_t* frame = VM_CallScript(code, argc, p, vm, locals);
    if (!frame || vm->callDepth == depth) return frame;  // no frame was made: the locals are not needed
    unused.locals = nullptr;
    // The frame owns its locals (they die on return) unless the code keeps them for closures.
    if (locals && !(code->i_flags & CODE_FLAG_KEEPS_LOCALS)) vm->localsSupplied = 0;
    // Constructor code swapped the prototype of the self it was called from: move the swap to the
    // self it runs with, so the return restores the right object.
    if ((code->i_flags & CODE_FLAG_CONSTRUCTOR) && self != callerSelf) {
        auto* header = reinterpret_cast<VMFrame*>(frame);
        if (callerSelf) AsObject(callerSelf)->prototype = header->pSelfPrototype;
        header->pSelfPrototype = self ? AsObject(self)->prototype : nullptr;
        if (self) {
            AsObject(self)->prototype = VM_GetStaticObject(code);
            GC_WriteBarrier(AsObject(self), AsObject(self)->prototype);
        }
    }
    vm->pSelf = self;
    VM_SetCurrentSelf(self);
    return frame;
}

CCode* ScriptCode(const CMethodObject* m) { return m->script ? CScript::GetCode(m->script) : nullptr; }

}  // namespace

namespace {
// A call through a value that does not happen, before its error is raised: the function and self
// slots are already released; the arguments go now (they are the instruction's own operands, which
// an unwinding leaves to it) and undefined is the result, the stack effect the load-time check gives
// every call, for when the error returns (the silent mode).
uint8_t* AbandonedCall(uint8_t* sp, int32_t argc) {
    uint8_t* args = sp + 32;
    for (int32_t i = 0; i < argc; ++i) {
        RValue v = VM_ReadValue(args + 16 * i);
        RValue_Free(&v);
        VM_WriteValue(args + 16 * i, kUndefined);
    }
    uint8_t* out = args + 16 * argc - 16;
    VM_WriteValue(out, kUndefined);
    return out;
}
}  // namespace

uint8_t* VM_CallValue(uint32_t word, uint8_t* sp, VMExec* vm) {
    int32_t argc = (int32_t)(word & 0xFFFF);
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    // The count comes from the bytecode: the function, the self value and every argument must be there.
    if (end - sp < 32 + 16 * (int64_t)argc) {
        VM_FatalError(vm, "DoCall :: Execution Error - %d arguments called but the stack holds fewer", argc);
        return sp;
    }
    RValue function = VM_ReadValue(sp);
    RValue selfValue = VM_ReadValue(sp + 16);
    uint8_t* args = sp + 32;
    uint32_t k = function.Kind();

    if (IsNumber(k)) {
        int32_t index = RValue_ToInt32(&function);
        CInstance* self = SelfFromValue(selfValue, vm);
        RValue_Free(&selfValue);
        BuiltinFunction* entry = nullptr;
        BuiltinRoutine routine = nullptr;
        int32_t registered = 0;
        if (index >= 0 && index < FUNCTION_ID_SCRIPT_BASE && Function_GetInfo(index, &entry, &routine, &registered) &&
            routine) {
            args = VM_PadArguments(vm, args, &argc, registered);
            return args ? CallNative(routine, self, argc, args, vm, entry) : nullptr;
        }
        CCode* code = index >= FUNCTION_ID_SCRIPT_BASE ? VM_ScriptCode(index - FUNCTION_ID_SCRIPT_BASE) : nullptr;
        if (code) return CallCode(code, self, nullptr, argc, args, vm);
        uint8_t* out = AbandonedCall(sp, argc);
        Error_Report("attempting to call invalid function with script index %d", index);
        return out;
    }
    if (k != KIND_OBJECT || !function.pObj) {
        // The call is abandoned: what it popped is released before the error leaves.
        RValue_Free(&selfValue);
        RValue_Free(&function);
        uint8_t* out = AbandonedCall(sp, argc);
        if (k == KIND_UNSET) JS_ThrowReferenceError("Invalid callv target");
        else if (!g_VMBadRefsIgnore) JS_RaiseError("Invalid callv target #2");  // else no call, undefined as its result
        return out;
    }
    CMethodObject* method = AsMethod(&function);
    if (!method || (!method->script && !method->nativeFunction)) {
        RValue_Free(&function);
        RValue_Free(&selfValue);
        uint8_t* out = AbandonedCall(sp, argc);
        JS_RaiseError("Invalid callv target #1");
        return out;
    }
    CScriptObject* bound = BoundSelf(method);
    CInstance* self = bound ? AsInstance(bound) : SelfFromValue(selfValue, vm);
    // The method stays alive through the call: the collector's root stack holds it until the
    // function slot is released.
    GC_PushRoot(method);
    struct Unroot {
        ~Unroot() { GC_PopRoots(1); }
    } unroot;
    RValue_Free(&function);
    RValue_Free(&selfValue);
    args = SpreadArguments(method, args, &argc, vm);
    if (!args) return nullptr;
    if (method->script) return CallCode(ScriptCode(method), self, ScopeOf(method), argc, args, vm);
    return CallNative(method->nativeFunction, self, argc, args, vm);
}

uint8_t* VM_CallExtension(int32_t id, int32_t argc, uint8_t* sp, VMExec* vm) {
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (argc < 0 || end - sp < 16 * (int64_t)argc) {
        VM_FatalError(vm, "DoCall :: Execution Error - %d arguments called but the stack holds fewer", argc);
        return sp;
    }
    struct Restore {
        VMExec* vm;
        ~Restore() { g_pCurrentExec = vm; }
    } restore{vm};
    CInstance* self = vm->pSelf;
    CInstance* other = vm->pOther;
    return VM_RunNative(vm, sp, argc, [&](RValue* result, RValue* args) { Extension_Call(id, self, other, argc, args, result); });
}

// ---------------------------------------------------------------------------------------------
// Calls from native code

namespace {

// A short argument list on the native stack, a longer one allocated; every value it holds is
// released when it goes.
class ArgumentList {
public:
    explicit ArgumentList(int32_t n) : m_count(n), m_values(n <= kLocal ? m_local : (RValue*)MM_Alloc(sizeof(RValue) * (size_t)n)) {
        for (int32_t i = 0; i < n; ++i) m_values[i] = kUndefined;
    }
    ~ArgumentList() {
        for (int32_t i = 0; i < m_count; ++i) RValue_Free(&m_values[i]);
        if (m_values != m_local) MM_Free(m_values);
    }
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;
    RValue* Data() { return m_values; }

private:
    static constexpr int32_t kLocal = 8;
    int32_t m_count;
    RValue m_local[kLocal];
    RValue* m_values;
};

// Runs a script method's code with VM_ExecuteMethod: bound arguments first, padded to the method's
// "length", a "Locals" object that sees the method's scope (none for code that needs none).
void RunScriptMethod(CMethodObject* m, CCode* code, CInstance* self, CInstance* other, RValue* result, int32_t argc,
                     RValue* args) {
    const CScriptObject* bound = BoundArgs(m);
    int32_t k = bound ? (int32_t)bound->slotCount : 0;
    int32_t n = k + argc;
    int32_t length = DeclaredLength(m);
    if (length > n) n = length;
    CScriptObject* scope = ScopeOf(m);
    CScriptObject* locals = scope || (code->i_flags & CODE_FLAG_KEEPS_LOCALS) ? LocalsFor(code, scope) : nullptr;
    struct Release {
        CScriptObject* locals;
        bool keep;
        ~Release() {
            if (!keep) DestroyLocals(locals);
        }
    } release{locals, (code->i_flags & CODE_FLAG_KEEPS_LOCALS) != 0};
    if (n == argc) {
        VM_ExecuteMethod(code, self, other, result, locals, argc, args);
        return;
    }
    ArgumentList list(n);
    for (int32_t i = 0; i < k; ++i) RValue_Copy(&list.Data()[i], &bound->slots[i]);
    for (int32_t i = 0; i < argc; ++i) RValue_Copy(&list.Data()[k + i], &args[i]);
    VM_ExecuteMethod(code, self, other, result, locals, n, list.Data());
}

// The method hook of the object model: method calls made by the struct run-time and by engine
// objects run script methods too. Other is the running code's self.
void CallMethodHook(CScriptObject* method, CScriptObject* self, RValue* result, int32_t argc, RValue* args) {
    CInstance* other = g_pCurrentExec ? g_pCurrentExec->pSelf : AsInstance(self);
    JS_CallMethod(AsInstance(self), other, result, method, argc, args, false);
}

const bool s_hooked = (g_pCallMethod = CallMethodHook, true);

}  // namespace

int JS_CallMethod(CInstance* self, CInstance* other, RValue* result, CScriptObject* object, int32_t argc, RValue* args,
                  bool constructing) {
    (void)s_hooked;
    if (!object || object->kind != OBJECT_KIND_METHOD) return JS_FAILED;
    auto* m = static_cast<CMethodObject*>(object);
    // A constructor run by new builds the new struct whatever the method is bound to.
    if (!constructing)
        if (CScriptObject* bound = BoundSelf(m)) self = AsInstance(bound);
    // The method (and a native method's self) stay on the collector's root stack through the call.
    // A disposal run by the sweep calls in while dead objects are being freed: nothing is collected
    // then, and a dying object must not become the container that write barriers are given.
    const int32_t roots = GC_Sweeping() ? 0 : (m->nativeFunction && !m->script ? 2 : 1);
    if (roots > 0) GC_PushRoot(m);
    if (roots > 1) GC_PushRoot(AsObject(self));
    struct Unroot {
        int32_t n;
        ~Unroot() { GC_PopRoots(n); }
    } unroot{roots};
    if (m->script) {
        if (CCode* code = ScriptCode(m)) RunScriptMethod(m, code, self, other, result, argc, args);
    } else if (m->nativeFunction) {
        BuiltinGuard guard;
        // A built-in reads the arguments its "length" names unchecked: missing ones are undefined.
        const int32_t length = DeclaredLength(m);
        if (argc >= length) {
            m->nativeFunction(result, self, other, argc, args);
        } else {
            ArgumentList padded(length);
            for (int32_t i = 0; i < argc; ++i) RValue_Copy(&padded.Data()[i], &args[i]);
            m->nativeFunction(result, self, other, length, padded.Data());
        }
    } else if (m->nativeFunctionByRef) {
        BuiltinGuard guard;
        RValue* local[8];
        RValue** addresses = argc <= 8 ? local : (RValue**)MM_Alloc(sizeof(RValue*) * (size_t)argc);
        for (int32_t i = 0; i < argc; ++i) addresses[i] = &args[i];
        struct Free {
            RValue** addresses;
            RValue** local;
            ~Free() {
                if (addresses != local) MM_Free(addresses);
            }
        } release{addresses, local};
        m->nativeFunctionByRef(self, other, result, argc, addresses);
    }
    return g_VMUnwind.active ? JS_THROWING : JS_OK;
}

void Method_Invoke(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue* function, RValue** args) {
    RValue_SetUndefined(result);
    CMethodObject* method = AsMethod(function);
    // Numbers name a built-in or a script directly; no method object is made for the call.
    BuiltinFunction* entry = nullptr;
    BuiltinRoutine routine = nullptr;
    int32_t registered = 0;
    CCode* code = nullptr;
    if (!method && function && IsNumber(function->Kind())) {
        int32_t index = RValue_ToInt32(function);
        if (index >= 0 && index < FUNCTION_ID_SCRIPT_BASE && Function_GetInfo(index, &entry, &routine, &registered) &&
            routine) {
        } else if (index >= FUNCTION_ID_SCRIPT_BASE) {
            code = VM_ScriptCode(index - FUNCTION_ID_SCRIPT_BASE);
        }
        if (!routine && !code) {
            Error_Report("attempting to call invalid function with script index %d", index);
            Error_Report("argument is not a method, unable to call");
            return;
        }
    } else if (!method) {
        Error_Report("argument is not a method, unable to call");
        return;
    }
    if (method && method->nativeFunctionByRef) {
        BuiltinGuard guard;
        CScriptObject* bound = BoundSelf(method);
        method->nativeFunctionByRef(bound ? AsInstance(bound) : self, other, result, argc, args);
        return;
    }
    // The arguments are copied (with references) into one contiguous block for the callee; a
    // built-in's block holds at least its registered count, the missing ones undefined.
    const int32_t count = routine && registered > argc ? registered : argc;
    ArgumentList copies(count);
    for (int32_t i = 0; i < argc; ++i)
        if (args && args[i]) RValue_Copy(&copies.Data()[i], args[i]);
    if (method) {
        JS_CallMethod(self, other, result, method, argc, copies.Data(), false);
    } else if (routine) {
        BuiltinGuard guard;
        BuiltinFunction* saved = g_pCurrentBuiltin;
        g_pCurrentBuiltin = entry;
        struct Restore {
            BuiltinFunction* saved;
            ~Restore() { g_pCurrentBuiltin = saved; }
        } restore{saved};
        routine(result, self, other, count, copies.Data());
    } else {
        VM_Execute(code, self, other, result, nullptr, argc, copies.Data());
    }
}
