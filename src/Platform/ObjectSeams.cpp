// Stand-ins for the services of the interpreter and the struct run-time that the object model calls
// (default property hooks, frame scratch values). Each is a weak definition that the
// owning module's real one replaces. JS_IsMethodObject is the object model's own answer.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Platform/GC.h"
#include "Platform/ScriptObject.h"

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
