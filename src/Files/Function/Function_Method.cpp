// Method and weak-reference built-ins, instanceof and is_instanceof, and the calls of function values
// that the array members make.
#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_With.h"
#include "Files/Function/Function_Math_Families.h"
#include "Files/Object/Object_Class.h"
#include "Files/Script/Script_Main.h"
#include "Platform/GC.h"
#include "Platform/GC_Barrier.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/RValue_Containers.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptSemantics.h"

namespace {

inline CScriptObject* MethodAsObject(CInstance* instance) { return reinterpret_cast<CScriptObject*>(instance); }
inline CInstance* AsInstance(CScriptObject* object) { return reinterpret_cast<CInstance*>(object); }

inline bool IsMethodObject(const RValue* v) {
    return v->Kind() == KIND_OBJECT && v->pObj && v->pObj->kind == OBJECT_KIND_METHOD;
}

// A block of n values or value pointers: on the stack for short lists, else one allocation.
template <typename T, int32_t Local = 16>
class ShortList {
public:
    explicit ShortList(int32_t n)
        : m_data(n <= Local ? m_local : static_cast<T*>(MM_AllocZero(sizeof(T) * size_t(std::max(n, 1))))) {}
    ~ShortList() {
        if (m_data != m_local) MM_Free(m_data);
    }
    ShortList(const ShortList&) = delete;
    ShortList& operator=(const ShortList&) = delete;
    T* Data() { return m_data; }

private:
    T m_local[Local];
    T* m_data;
};


}  // namespace

// ---------------------------------------------------------------------------------------------
// Calls of function values
// ---------------------------------------------------------------------------------------------

const RValue* FunctionMath_FunctionArg(const RValue* args, int32_t index, bool required) {
    if (IsMethodObject(&args[index])) return &args[index];
    return Arg_GetFunction(args, index, required);
}

// Every call goes through Method_Invoke: built-ins, script functions and method values alike,
// with the member's self and other (a bound method uses its bound self).
void FunctionMath_Call(CInstance* self, CInstance* other, RValue* result, const RValue* function, int32_t argc,
                       RValue* argv) {
    // A script error that a try block further out takes is unwinding: the built-in's loop is being
    // abandoned, and no further callback runs meanwhile.
    if (g_VMUnwind.active) return;
    ShortList<RValue*> pointers(argc);
    for (int32_t i = 0; i < argc; ++i) pointers.Data()[i] = &argv[i];
    Method_Invoke(self, other, result, argc, const_cast<RValue*>(function), pointers.Data());
}

// ---------------------------------------------------------------------------------------------
// method, method_call, method_get_index, method_get_self
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int32_t kIdUnbound = -16;

// The object a method is bound to: false when the context names nothing (reported).
bool ResolveContext(const RValue* context, CInstance* self, CInstance* other, CScriptObject** bound) {
    *bound = nullptr;
    if (context->Kind() == KIND_UNDEFINED) return true;
    if (context->Kind() == KIND_OBJECT) {
        *bound = context->pObj;
        return true;
    }
    const int32_t id = PZGI32(context, 0);
    if (id == kIdUnbound) return true;
    *bound = MethodAsObject(WithIterator_First(id, self, other));
    if (!*bound) {
        Error_Report("Unable to find instance for id %d", id);
        return false;
    }
    return true;
}

// The script a function index names: a code index below 100000, a script number from there.
CScript* ScriptOfIndex(int32_t index) {
    if (index < 0) return nullptr;
    if (index < 100000) return Script_FindByCodeIndex(index);
    return Script_Get(index - 100000);
}

void SetBoundSelf(CMethodObject* method, CScriptObject* bound) {
    if (!bound) return;
    method->boundSelf.pObj = bound;
    method->boundSelf.flags = 0;
    method->boundSelf.kind = KIND_OBJECT;
    GC_WriteBarrierInline(method, bound);
}

}  // namespace

bool Method_IndexNamesFunction(int32_t index) {
    BuiltinRoutine routine = nullptr;
    int32_t builtinArgc = 0;
    if (index != -1 && Function_GetInfo(index & 0xFFFFFF, nullptr, &routine, &builtinArgc) && routine) return true;
    return !(index & 0x01000000) && ScriptOfIndex(index) != nullptr;
}

// Also called directly by the struct run-time and the interpreter with the built-in call shape.
void F_Method(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    if (argc < 2) return;
    CScriptObject* bound = nullptr;
    if (!ResolveContext(&args[0], self, other, &bound)) return;
    const RValue* function = &args[1];

    CScript* script = nullptr;
    if (IsMethodObject(function)) {
        script = static_cast<CMethodObject*>(function->pObj)->script;
        if (!script) return;  // a method of a built-in: nothing to rebind
    } else if (function->Kind() == KIND_OBJECT) {
        return;  // another struct, or a null object
    } else {
        const int32_t index = PZGI32(function, 0);
        BuiltinRoutine routine = nullptr;
        int32_t builtinArgc = 0;
        if (index != -1 && Function_GetInfo(index & 0xFFFFFF, nullptr, &routine, &builtinArgc) && routine) {
            CMethodObject* method = JS_CreateBuiltinFunction(routine, builtinArgc, false);
            method->flags = OBJFLAG_EXTENSIBLE;
            RValue_SetObject(result, method);
            SetBoundSelf(method, bound);
            return;
        }
        if (index & 0x01000000) return;
        script = ScriptOfIndex(index);
        if (!script) return;  // no such function: undefined, and nothing to report
    }
    RValue_NewMethodObject(result);
    auto* method = static_cast<CMethodObject*>(result->pObj);
    method->className = "method";
    method->script = script;
    method->name = script->name;
    method->constructorPrototype = Method_GetStaticStruct(script);
    if (method->constructorPrototype) GC_WriteBarrierInline(method, method->constructorPrototype);
    // Constructor scripts may be used with new.
    if (script->codeIndex < 0) method->flags |= OBJFLAG_CONSTRUCTOR;
    SetBoundSelf(method, bound);
}

// The range of elements passed: an offset from the end when negative, a length backwards when
// negative. Both ends are kept inside the array, so the call never reads past it.
void F_MethodCall(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    if (argc < 2) return;
    if (args[1].Kind() != KIND_ARRAY) {
        Error_Report("method_call : argument 1 must be an array");
        return;
    }
    // Both numbers are converted before the array is measured: a conversion may resize it.
    const int64_t offset = argc > 2 ? PZGI32(args, 2) : 0;
    const int64_t given = argc > 3 ? PZGI32(args, 3) : 0;
    CScriptArray* array = args[1].pArray;
    const int32_t c = ScriptArray_Length(array);
    const int64_t length = argc > 3 ? given : c;
    int64_t start = offset < 0 ? offset + c : offset;
    start = std::clamp<int64_t>(start, 0, c);
    int64_t n;
    int32_t step = 1;
    if (length >= 0) {
        n = start + length > c ? c - start : length;
    } else {
        step = -1;
        start = std::min<int64_t>(start, c - 1);  // the end itself holds no element
        n = start + length < 0 ? start + 1 : -length;
    }
    if (c == 0 || n < 0) n = 0;

    // Counted copies: the callee may change the array without freeing what it was handed.
    const int32_t count = int32_t(n);
    ShortList<RValue> argv(count);
    for (int32_t k = 0; k < count; ++k) {
        RValue& slot = argv.Data()[k];
        slot.v64 = 0;
        slot.flags = 0;
        slot.kind = KIND_UNDEFINED;
        RValue_Copy(&slot, &array->elements[start + int64_t(k) * step]);
    }
    struct Release {
        RValue* values;
        int32_t count;
        ~Release() {
            for (int32_t k = 0; k < count; ++k) RValue_Free(&values[k]);
        }
    } release{argv.Data(), count};
    FunctionMath_Call(self, other, result, &args[0], count, argv.Data());
}

int32_t Method_GetIndex(const RValue* method) {
    if (!IsMethodObject(method)) return -1;
    auto* m = static_cast<CMethodObject*>(method->pObj);
    if (m->script) {
        const int32_t index = Script_IndexOf(m->script);
        return index < 0 ? -1 : 100000 + index;
    }
    for (int32_t i = g_BuiltinCount - 1; i >= 0; --i)
        if (g_pBuiltins[i].entry == m->nativeFunction) return i;
    return -1;
}

namespace {

// JS_IsCallable's answer, with its report for the kinds that cannot be asked.
bool IsCallable(const RValue* v) {
    switch (v->Kind()) {
        case KIND_ARRAY: case KIND_PTR: case KIND_VEC3: case KIND_VEC4: case KIND_VEC44: case KIND_ACCESSOR:
        case KIND_ITERATOR:
            Error_Report("unhandled type for JS_IsCallable %d", int(v->Kind()));
            return false;
        default:
            return IsMethodObject(v);
    }
}

}  // namespace

void F_MethodGetIndex(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (!IsCallable(&args[0])) return;
    RValue_SetReal(result, double(Method_GetIndex(&args[0])));
}

void F_MethodGetSelf(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (!IsCallable(&args[0])) return;
    auto* m = static_cast<CMethodObject*>(args[0].pObj);
    if (m->boundSelf.Kind() != KIND_OBJECT || !m->boundSelf.pObj) return;
    CScriptObject* bound = m->boundSelf.pObj;
    if (bound->kind == OBJECT_KIND_INSTANCE) {
        RValue_SetReal(result, double(AsInstance(bound)->id));
        return;
    }
    RValue_SetObject(result, bound);
}

// Reads the text and lets it go: the member exists for scripts that name it.
void F_PzAsm(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    char* copy = String_Duplicate(PZGS(args, 0));
    MM_Free(copy);
}

// ---------------------------------------------------------------------------------------------
// instanceof, is_instanceof
// ---------------------------------------------------------------------------------------------

namespace {

constexpr char kScriptPrefix[] = "vsl_Script_";
constexpr char kStructPrefix[] = "___struct___";

// The name that instanceof and is_instanceof give objects that are not plain structs.
const char* KindClassName(int32_t kind) {
    switch (kind) {
        case OBJECT_KIND_INSTANCE: return "instance";
        case OBJECT_KIND_SCRIPTPROPERTY: return "accessor";
        case OBJECT_KIND_METHOD: return "function";
        case OBJECT_KIND_WEAKREF: return "weakref";
        default: return nullptr;
    }
}

}  // namespace

void F_Instanceof(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 1) {
        Error_Report("too many arguments to instanceof");
        return;
    }
    const RValue& v = args[0];
    if (v.Kind() != KIND_OBJECT || !v.pObj) return;
    CScriptObject* object = v.pObj;
    if (object->kind != OBJECT_KIND_STRUCT) {
        if (const char* name = KindClassName(object->kind)) RValue_SetString(result, name);
        return;
    }
    const char* name = object->className;
    if (!name) {
        RValue_SetString(result, object == GC_GetGlobalObject() ? "global" : "<unknown>");
        return;
    }
    if (std::strncmp(name, kStructPrefix, sizeof kStructPrefix - 1) == 0) {
        RValue_SetString(result, "struct");
        return;
    }
    if (std::strncmp(name, kScriptPrefix, sizeof kScriptPrefix - 1) == 0) name += sizeof kScriptPrefix - 1;
    RValue_SetString(result, name);
}

void F_IsInstanceof(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetBool(result, false);
    const char* constructor = nullptr;
    if (IsMethodObject(&args[1])) {
        auto* m = static_cast<CMethodObject*>(args[1].pObj);
        if (!m->script || !m->name) return;
        constructor = m->name;
    } else {
        const int32_t index = PZGI32(args, 1);
        BuiltinFunction* entry = nullptr;
        if (index != -1 && Function_GetInfo(index, &entry, nullptr, nullptr)) {
            constructor = entry->name;
        } else {
            if (index != -1 && (index & 0x01000000)) return;
            CScript* script = ScriptOfIndex(index);
            if (!script) return;
            constructor = script->name;
        }
    }
    const RValue& v = args[0];
    if (v.Kind() != KIND_OBJECT || !v.pObj) return;
    CScriptObject* object = v.pObj;
    bool yes = false;
    if (object->kind == OBJECT_KIND_STRUCT) {
        for (CScriptObject* p = object->prototype; p && !yes; p = p->prototype)
            yes = p->className && std::strcmp(p->className, constructor) == 0;
    } else if (object->kind == OBJECT_KIND_INSTANCE) {
        CObject* type = Object_Get(AsInstance(object)->objectIndex);
        yes = type && type->m_pName && std::strcmp(type->m_pName, constructor) == 0;
    } else if (const char* name = KindClassName(object->kind)) {
        yes = std::strcmp(name, constructor) == 0;
    }
    result->val = yes ? 1.0 : 0.0;
}

// ---------------------------------------------------------------------------------------------
// Weak references
// ---------------------------------------------------------------------------------------------

void F_WeakRefCreate(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 1) {
        Error_Report("incorrect number of arguments to weak_ref_create");
        return;
    }
    if (args[0].Kind() != KIND_OBJECT || !args[0].pObj) {
        Error_Report("invalid argument passed to weak_ref_create");
        return;
    }
    auto* weakRef = new CWeakRef();
    weakRef->SetTarget(args[0].pObj);
    RValue_SetObject(result, weakRef);
}

namespace {

inline CWeakRef* AsWeakRef(const RValue& v) {
    if (v.Kind() != KIND_OBJECT || !v.pObj || v.pObj->kind != OBJECT_KIND_WEAKREF) return nullptr;
    return static_cast<CWeakRef*>(v.pObj);
}

}  // namespace

void F_WeakRefAlive(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc != 1) {
        Error_Report("incorrect number of arguments to weak_ref_alive");
        return;
    }
    if (CWeakRef* weakRef = AsWeakRef(args[0])) RValue_SetBool(result, weakRef->target != nullptr);
}

void F_WeakRefAnyAlive(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1 || argc > 3) {
        Error_Report("incorrect number of arguments to weak_ref_any_alive");
        return;
    }
    if (args[0].Kind() != KIND_ARRAY) {
        Error_Report("first argument to weak_ref_any_alive is not an array");
        return;
    }
    // Both numbers are converted before the array is measured: a conversion may resize it.
    const int64_t index = argc > 1 ? PZGI32(args, 1) : 0;
    const int64_t given = argc > 2 ? PZGI32(args, 2) : 0;
    CScriptArray* array = args[0].pArray;
    if (!array || !array->elements) {
        Error_Report("array passed to weak_ref_any_alive is invalid");
        return;
    }
    const int32_t c = array->length;
    const int64_t length = argc > 2 ? given : c;
    const int64_t start = std::max<int64_t>(index, 0);
    if (start >= c) return;
    int64_t n = index + length < c ? length + std::min<int64_t>(index, 0) : c - start;
    n = std::min<int64_t>(n, c - start);
    if (n <= 0) return;
    RValue_SetBool(result, false);
    for (int64_t i = start; i < start + n; ++i) {
        CWeakRef* weakRef = AsWeakRef(array->elements[i]);
        if (!weakRef) {
            RValue_SetUndefined(result);
            return;  // undefined for good: nothing later can change the answer
        }
        if (weakRef->target) result->val = 1.0;
    }
}
