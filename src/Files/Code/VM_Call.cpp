// Calls through a function value (DoCall with a variable operand): numbers naming a built-in or a
// script, method objects with a script or a native entry; extension calls; Method_Invoke for native
// callers.
#include <cstdio>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Seams.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Push.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"

// The code record of a script function (owned by the scripts module; stand-in below).
CCode* ScriptCode_GetCode(CScriptCode* script);
// Extensions: calls extension function id with the built-in shape (stand-in below).
void Extension_Call(int32_t id, CInstance* self, CInstance* other, int32_t argc, RValue* args, RValue* result);

namespace {

inline bool IsNumber(uint32_t k) { return k == KIND_REAL || k == KIND_INT32 || k == KIND_INT64 || k == KIND_BOOL; }

// Releases count argument slots at p.
void ReleaseArgs(uint8_t* p, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        RValue a = VM_ReadValue(p + 16 * i);
        RValue_Free(&a);
    }
}

// The self a call through a value runs with when the method binds none: the value below the
// function when it is an object or a pointer, else the instance a number names, else the current self.
CInstance* SelfFromValue(const RValue& v, VMExec* vm) {
    if (v.Kind() == KIND_OBJECT && v.pObj) return reinterpret_cast<CInstance*>(v.pObj);
    if (v.Kind() == KIND_PTR && v.ptr) return static_cast<CInstance*>(v.ptr);
    if (IsNumber(v.Kind()) || v.Kind() == KIND_REF) {
        int32_t selector = RValue_ToInt32(&v);
        if (selector == -1) return vm->pSelf;
        if (selector == -2) return vm->pOther;
        if (CInstance* i = Instance_FirstForSelector(selector)) return i;
    }
    return vm->pSelf;
}

// Calls a native entry with the count arguments at p; they are replaced by its result.
uint8_t* CallNative(TRoutine routine, CInstance* self, int32_t argc, uint8_t* p, VMExec* vm) {
    RValue result = {{0}, 0, KIND_UNDEFINED};
    int32_t pos = vm->ToPos(p);
    GC_PushRoot(nullptr);
    struct Restore {
        VMExec* vm;
        ~Restore() {
            GC_PopRoots(1);
            g_pCurrentExec = vm;
        }
    } restore{vm};
    routine(&result, self, vm->pOther, argc, (RValue*)p);
    p = vm->FromPos(pos);
    if (g_VMUnwind.active) {
        RValue_Free(&result);
        return p;
    }
    ReleaseArgs(p, argc);
    p += 16 * argc - 16;
    VM_WriteValue(p, result);
    return p;
}

// Runs a script's code as the callee of a call through a value, with this self.
uint8_t* CallCode(CCode* code, CInstance* self, CScriptObject* scope, int32_t argc, uint8_t* p, VMExec* vm) {
    CScriptObject* locals = nullptr;
    bool owned = false;
    if (code && !(code->i_flags & CODE_FLAG_NO_LOCALS)) {
        locals = VM_NewLocals(Variable_MaxLocals() > 0 ? Variable_MaxLocals() : code->i_locals);
        if (locals) locals->prototype = nullptr;
        owned = !(code->i_flags & CODE_FLAG_KEEPS_LOCALS);
    }
    (void)scope;  // enclosing scopes of nested functions: built with the scripts module
    uint8_t* frame = VM_CallScript(code, argc, p, vm, locals);
    if (!frame || frame == p) {  // no frame was made: the locals are not needed
        if (locals) {
            GC_RemoveFromGenerations(locals);
            CScriptObject::Destroy(locals, false);
        }
        return frame;
    }
    if (owned) vm->localsSupplied = 0;
    vm->pSelf = self;
    g_pCurrentSelf = self;
    return frame;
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
        BuiltinRoutine routine = nullptr;
        if (index >= 0 && index < FUNCTION_ID_SCRIPT_BASE && Function_GetInfo(index, nullptr, &routine, nullptr) && routine)
            return CallNative(routine, self, argc, args, vm);
        CCode* code = index >= FUNCTION_ID_SCRIPT_BASE ? VM_ScriptCode(index - FUNCTION_ID_SCRIPT_BASE) : nullptr;
        if (code) return CallCode(code, self, nullptr, argc, args, vm);
        Error_Report("attempting to call invalid function with script index %d", index);
        return sp;
    }
    if (k != KIND_OBJECT || !function.pObj) {
        // The call is abandoned: what it popped is released before the error leaves.
        RValue_Free(&selfValue);
        if (k == KIND_UNSET) {
            JS_ThrowReferenceError("Invalid callv target");
            return sp;
        }
        RValue_Free(&function);
        if (g_VMBadRefsIgnore) {  // the function slot is dropped without a call
            RValue u = {{0}, 0, KIND_UNDEFINED};
            VM_WriteValue(sp + 16, u);
            return sp + 16;
        }
        JS_RaiseError("Invalid callv target #2");
        return sp;
    }
    CScriptObject* object = function.pObj;
    CMethodObject* method = object->kind == OBJECT_KIND_METHOD ? static_cast<CMethodObject*>(object) : nullptr;
    if (!method || (!method->script && !method->nativeFunction)) {
        RValue_Free(&function);
        RValue_Free(&selfValue);
        JS_RaiseError("Invalid callv target #1");
        return sp;
    }
    CInstance* self = (method->boundSelf.Kind() == KIND_OBJECT && method->boundSelf.pObj)
                          ? reinterpret_cast<CInstance*>(method->boundSelf.pObj)
                          : SelfFromValue(selfValue, vm);
    // The method stays alive through the call: the collector's root stack holds it until the
    // function slot is released.
    GC_PushRoot(method);
    RValue_Free(&function);
    RValue_Free(&selfValue);
    uint8_t* result;
    if (method->script) {
        CScriptObject* scope = method->scope.Kind() == KIND_OBJECT ? method->scope.pObj : nullptr;
        result = CallCode(ScriptCode_GetCode(method->script), self, scope, argc, args, vm);
    } else {
        result = CallNative(method->nativeFunction, self, argc, args, vm);
    }
    GC_PopRoots(1);
    return result;
}

uint8_t* VM_CallExtension(int32_t id, int32_t argc, uint8_t* sp, VMExec* vm) {
    const uint8_t* end = vm->pFrame ? vm->pFrame : vm->StackEnd();
    if (argc < 0 || end - sp < 16 * (int64_t)argc) {
        VM_FatalError(vm, "DoCall :: Execution Error - %d arguments called but the stack holds fewer", argc);
        return sp;
    }
    RValue result = {{0}, 0, KIND_UNDEFINED};
    int32_t pos = vm->ToPos(sp);
    Extension_Call(id, vm->pSelf, vm->pOther, argc, (RValue*)sp, &result);
    g_pCurrentExec = vm;
    sp = vm->FromPos(pos);
    if (g_VMUnwind.active) {
        RValue_Free(&result);
        return sp;
    }
    ReleaseArgs(sp, argc);
    sp += 16 * argc - 16;
    VM_WriteValue(sp, result);
    return sp;
}

void Method_Invoke(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue* function, RValue** args) {
    RValue_SetUndefined(result);
    CMethodObject* method = nullptr;
    if (function && function->Kind() == KIND_OBJECT && function->pObj && function->pObj->kind == OBJECT_KIND_METHOD)
        method = static_cast<CMethodObject*>(function->pObj);
    // Numbers name a built-in or a script directly.
    TRoutine routine = nullptr;
    CCode* code = nullptr;
    if (!method && function && IsNumber(function->Kind())) {
        int32_t index = RValue_ToInt32(function);
        BuiltinRoutine builtin = nullptr;
        if (index >= 0 && index < FUNCTION_ID_SCRIPT_BASE && Function_GetInfo(index, nullptr, &builtin, nullptr)) routine = builtin;
        else if (index >= FUNCTION_ID_SCRIPT_BASE) code = VM_ScriptCode(index - FUNCTION_ID_SCRIPT_BASE);
        if (!routine && !code) {
            Error_Report("attempting to call invalid function with script index %d", index);
            Error_Report("argument is not a method, unable to call");
            return;
        }
    } else if (!method) {
        Error_Report("argument is not a method, unable to call");
        return;
    }
    if (method && method->boundSelf.Kind() == KIND_OBJECT && method->boundSelf.pObj)
        self = reinterpret_cast<CInstance*>(method->boundSelf.pObj);
    if (method && method->nativeFunctionByRef) {
        method->nativeFunctionByRef(self, other, result, argc, args);
        return;
    }
    if (method) {
        routine = method->nativeFunction;
        code = method->script ? ScriptCode_GetCode(method->script) : nullptr;
    }
    // The arguments are copied (with references) into one contiguous block for the callee.
    RValue* copies = argc > 0 ? (RValue*)MM_AllocZero(sizeof(RValue) * (size_t)argc) : nullptr;
    for (int32_t i = 0; i < argc; ++i) {
        copies[i] = RValue{{0}, 0, KIND_UNDEFINED};
        if (args && args[i]) RValue_Copy(&copies[i], args[i]);
    }
    struct Free {
        RValue* copies;
        int32_t argc;
        ~Free() {
            for (int32_t i = 0; i < argc; ++i) RValue_Free(&copies[i]);
            MM_Free(copies);
        }
    } release{copies, argc};
    if (routine) routine(result, self, other, argc, copies);
    else if (code) VM_Execute(code, self, other, result, nullptr, argc, copies);
}

// ---- Stand-ins until the scripts module and the extensions exist ----
__attribute__((weak)) CCode* ScriptCode_GetCode(CScriptCode*) { return nullptr; }
__attribute__((weak)) void Extension_Call(int32_t id, CInstance*, CInstance*, int32_t, RValue*, RValue*) {
    Error_Report("extension function %d is not available in this build", id);
}
