// Stand-ins for the services of the interpreter and the struct run-time that the object model calls
// (variable ids, default property hooks, frame scratch values). Each is a weak definition that the
// owning module's real one replaces. JS_IsMethodObject is the object model's own answer.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Platform/GC.h"
#include "Platform/HashMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/ScriptObject.h"

namespace {
// Variable names made at run time, ids from 100000 in order of first use.
StringHashMap<int32_t>* s_names = nullptr;
char** s_nameList = nullptr;
int32_t s_nameCount = 0;
int32_t s_nameCapacity = 0;
constexpr int32_t kFirstUserId = 100000;
}  // namespace

__attribute__((weak)) int32_t Variable_GetID(const char* name) {
    if (!s_names || !name) return -1;
    return s_names->Get(name, -1);
}

__attribute__((weak)) int32_t Variable_GetOrAddID(const char* name) {
    if (!name) return -1;
    if (!s_names) s_names = new StringHashMap<int32_t>(128);
    if (int32_t* id = s_names->Find(name)) return *id;
    if (s_nameCount == s_nameCapacity) {
        int32_t capacity = s_nameCapacity ? s_nameCapacity * 2 : 64;
        auto** grown = static_cast<char**>(MM_ReAlloc(s_nameList, sizeof(char*) * static_cast<size_t>(capacity)));
        if (!grown) return -1;
        s_nameList = grown;
        s_nameCapacity = capacity;
    }
    char* copy = String_Duplicate(name);
    s_nameList[s_nameCount] = copy;
    int32_t id = kFirstUserId + s_nameCount++;
    s_names->Insert(copy, id);
    return id;
}

__attribute__((weak)) const char* Variable_GetName(int32_t id) {
    int32_t n = id - kFirstUserId;
    if (n >= 0 && n < s_nameCount) return s_nameList[n];
    return "<unknown variable>";
}

__attribute__((weak)) int32_t BuiltinVariable_Find(const char*) { return -1; }

__attribute__((weak)) void JS_GetOwnPropertyDefault(CScriptObject* object, RValue* out, const char* name) {
    out->v64 = 0;
    out->flags = 0;
    out->kind = KIND_UNSET;
    if (!object->members) return;
    RValue* cell = object->FindMember(Variable_GetOrAddID(name));
    if (cell) *out = *cell;
}

__attribute__((weak)) void JS_DeletePropertyDefault(CScriptObject* object, RValue* out, const char* name, bool) {
    RValue_SetBool(out, true);
    int32_t id = Variable_GetID(name);
    RValue* cell = id >= 0 ? object->FindMember(id) : nullptr;
    if (!cell || cell->Kind() == KIND_UNSET) return;
    if (!(cell->flags & RVALUE_ATTR_CONFIGURABLE)) {
        RValue_SetBool(out, false);
        return;
    }
    RValue_Free(cell);
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = KIND_UNSET;
}

__attribute__((weak)) int JS_DefineOwnPropertyDefault(CScriptObject* object, const char* name, RValue* value, bool throwFlag) {
    if (!object->IsExtensible() && !object->HasMember(name)) return throwFlag ? 2 : 0;
    RValue* cell = object->GetMemberByName(name);
    GC_PushRoot(object);
    RValue_Copy(cell, value);
    GC_PopRoots(1);
    return 1;
}

__attribute__((weak)) RValue* VM_AllocScratchValue() {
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

bool JS_IsMethodObject(CScriptObject* object) { return object && object->kind == OBJECT_KIND_METHOD; }
