// The built-in variable table: registration, lookup by name (hash and name compared) and release.
#include "Files/Variable/Variable_Builtin.h"

#include <climits>
#include <cmath>

#include "Files/Code/Code_Error.h"

#include "Platform/HashMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/Saturate.h"
#include "ios/RunnerViewController_Dialogs.h"

BuiltinVariable g_BuiltinVariables[BUILTIN_VARIABLE_MAX];
int32_t g_BuiltinVariableCount = 0;
int32_t g_BuiltinVariableBoundary = 0;

namespace {
// Name -> index. The keys are the entries' own name copies, so the map never outlives them: it is
// rebuilt by Init and emptied by FreeAll. The lookup compares the names, not only their hashes.
StringHashMap<int32_t>* s_pIndex = nullptr;

void NewIndex() {
    // The new map first: a refused one raises, leaving no freed map behind.
    auto* fresh = new StringHashMap<int32_t>(128);
    delete s_pIndex;
    s_pIndex = fresh;
}
}  // namespace

void BuiltinVariable_Init() {
    NewIndex();
    for (int32_t i = 0; i < BUILTIN_VARIABLE_MAX; ++i) {
        MM_Free(g_BuiltinVariables[i].name);
        g_BuiltinVariables[i] = BuiltinVariable{};
    }
    g_BuiltinVariableCount = 0;
    g_BuiltinVariableBoundary = 0;
    BuiltinVariable_RegisterInstance();
    BuiltinVariable_RegisterGlobal();
}

void BuiltinVariable_Add(const char* name, BuiltinGetter getter, BuiltinSetter setter, bool) {
    if (g_BuiltinVariableCount >= BUILTIN_VARIABLE_MAX) {
        ShowMessage("INTERNAL ERROR: Adding too many variables");
        return;
    }
    if (!s_pIndex) NewIndex();
    BuiltinVariable& e = g_BuiltinVariables[g_BuiltinVariableCount];
    char* copy = String_Duplicate(name ? name : "");
    MM_Free(e.name);
    e.name = copy;
    e.getter = getter;
    e.setter = setter;
    e.canSet = setter != nullptr;
    s_pIndex->Insert(e.name, g_BuiltinVariableCount);
    ++g_BuiltinVariableCount;
}

int32_t BuiltinVariable_Find(const char* name) {
    if (!s_pIndex || !name) return -1;
    const int32_t* index = s_pIndex->Find(name);
    return index ? *index : -1;
}

const char* BuiltinVariable_GetName(int32_t index) {
    const BuiltinVariable* e = BuiltinVariable_Get(index);
    return e ? e->name : "<unknown built-in variable>";
}

void BuiltinVariable_FreeAll() {
    if (s_pIndex) s_pIndex->Clear();
    for (int32_t i = 0; i < BUILTIN_VARIABLE_MAX; ++i) {
        MM_Free(g_BuiltinVariables[i].name);
        g_BuiltinVariables[i] = BuiltinVariable{};
    }
    g_BuiltinVariableCount = 0;
    g_BuiltinVariableBoundary = 0;
}

bool BuiltinVariable_Number(const char* name, const RValue* v, double* out) {
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: *out = v->val; return true;
    case KIND_INT32:
    case KIND_REF: *out = v->v32; return true;
    case KIND_INT64: *out = static_cast<double>(v->v64); return true;
    case KIND_STRING: {
        const char* text = RValue_GetText(v);
        if (text && String_ToReal(text, out)) return true;
        Error_Report("%s :: cannot be set to the string \"%s\", a number is expected", name, text ? text : "");
        return false;
    }
    default:
        Error_Report("%s :: cannot be set to a value of type %s, a number is expected", name, RValue_KindName(v));
        return false;
    }
}

int32_t BuiltinVariable_Round(double v) { return Saturate_Int32(nearbyintf((float)v)); }
int32_t BuiltinVariable_Trunc(double v) { return Saturate_Int32(v); }
