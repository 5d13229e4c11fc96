// The script built-ins of the resource family (look-up and indirect calls) and the one timeline
// built-in that needs no timeline table.
#include "Files/Function/Function_Script.h"
#include "Files/Code/Code_Guard.h"

#include <algorithm>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"

namespace {

constexpr RValue kUndefined = {{0}, 0, KIND_UNDEFINED};

// A block of argument values the callee reads; the values it owns are released when it goes (also
// when the call raises).
class ArgumentBlock {
public:
    explicit ArgumentBlock(int32_t n) : m_count(n) {
        m_values = static_cast<RValue*>(MM_Alloc(sizeof(RValue) * size_t(n > 0 ? n : 1)));
        for (int32_t i = 0; i < std::max(n, 1); ++i) m_values[i] = kUndefined;
    }
    ~ArgumentBlock() {
        for (int32_t i = 0; i < m_count; ++i) RValue_Free(&m_values[i]);
        MM_Free(m_values);
    }
    ArgumentBlock(const ArgumentBlock&) = delete;
    ArgumentBlock& operator=(const ArgumentBlock&) = delete;
    RValue* Data() { return m_values; }
    int32_t Count() const { return m_count; }

private:
    RValue* m_values;
    int32_t m_count;
};

// Calls built-in or script `id` with the values (counted copies made here); the callee's result
// replaces *result. Raises for an id that names neither.
void CallFunctionId(RValue* result, CInstance* self, CInstance* other, int32_t id, int32_t argc, const RValue* argv) {
    BuiltinFunction* entry = nullptr;
    BuiltinRoutine routine = nullptr;
    int32_t registered = 0;
    if (id >= 0 && id < FUNCTION_ID_SCRIPT_BASE && Function_GetInfo(id, &entry, &routine, &registered) && routine) {
        // A built-in reads at least as many arguments as it was registered with: the missing ones
        // are undefined, as in a direct call.
        ArgumentBlock block(std::max(argc, registered));
        for (int32_t i = 0; i < argc; ++i) RValue_Copy(&block.Data()[i], &argv[i]);
        BuiltinGuard guard;
        BuiltinFunction* saved = g_pCurrentBuiltin;
        g_pCurrentBuiltin = entry;
        struct Restore {
            BuiltinFunction* saved;
            ~Restore() { g_pCurrentBuiltin = saved; }
        } restore{saved};
        routine(result, self, other, block.Count(), block.Data());
        return;
    }
    if (id < FUNCTION_ID_SCRIPT_BASE || !Script_Exists(id)) {
        Error_Report("Trying to execute non-existing script.");
        return;
    }
    // Script_Perform releases the arguments it is handed (leaving them undefined), and sets the
    // running argument count to theirs for the call.
    ArgumentBlock block(argc);
    for (int32_t i = 0; i < argc; ++i) RValue_Copy(&block.Data()[i], &argv[i]);
    RValue value = kUndefined;
    struct Hold {
        RValue* value;
        ~Hold() { RValue_Free(value); }
    } hold{&value};
    Script_Perform(id - FUNCTION_ID_SCRIPT_BASE, self, other, argc, &value, block.Data());
    RValue_Free(result);
    *result = value;
    value = kUndefined;
}

}  // namespace

void F_ScriptExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, Script_Exists(PZGI32(args, 0)) ? 1.0 : 0.0);
}

void F_ScriptGetName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (args[0].Kind() == KIND_OBJECT && args[0].pObj && JS_IsMethodObject(args[0].pObj)) {
        auto* method = static_cast<CMethodObject*>(args[0].pObj);
        if (method->script) {
            const int32_t index = Script_IndexOf(method->script);
            if (index >= 0) {
                RValue_SetString(result, Script_GetName(FUNCTION_ID_SCRIPT_BASE + index));
                return;
            }
        }
        if (method->name) RValue_SetString(result, method->name);
        return;
    }
    const int32_t id = PZGI32(args, 0);
    if (id < 0) {
        RValue_SetString(result, "<undefined>");
    } else if (id >= FUNCTION_ID_SCRIPT_BASE) {
        RValue_SetString(result, Script_GetName(id));
    } else {
        BuiltinFunction* entry = nullptr;
        RValue_SetString(result, Function_GetInfo(id, &entry, nullptr, nullptr) && entry ? entry->name : "<unknown>");
    }
}

void F_ScriptExecute(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    CallFunctionId(result, self, other, id, argc > 1 ? argc - 1 : 0, args + 1);
}

// Every argument is converted before the array is measured: a conversion may run script that
// resizes it.
void F_ScriptExecuteExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    if (argc < 2 || args[1].Kind() != KIND_ARRAY) {
        Error_Report("script_execute_ext : argument 2 is not an array");
        return;
    }
    const int32_t id = PZGI32(args, 0);
    const int32_t offset = argc > 2 ? PZGI32(args, 2) : 0;
    const int32_t wanted = argc > 3 ? PZGI32(args, 3) : 0;
    CScriptArray* array = args[1].pArray;
    const int32_t length = array ? array->length : 0;
    if (offset < 0 || offset > length) {
        Error_Report("array base offset %d is out of range 0..%d", offset, length);
        return;
    }
    int32_t count = length - offset;
    if (argc > 3) count = std::clamp(wanted, 0, count);
    if (!array || !array->elements) count = 0;
    // The selected elements are copied first: the callee may change or free the array.
    ArgumentBlock copies(count);
    for (int32_t i = 0; i < count; ++i) RValue_Copy(&copies.Data()[i], &array->elements[offset + i]);
    CallFunctionId(result, self, other, id, count, copies.Data());
}

void F_TimelineMomentAdd(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    ConsoleChannel.Printf("timeline_moment_add :: deprecated function\n");
}
