// Stand-ins for the services of the interpreter and the struct run-time that the object model calls
// (frame scratch values). Each is a weak definition that the
// owning module's real one replaces. JS_IsMethodObject is the object model's own answer.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "Platform/GC.h"
#include "Platform/ScriptObject.h"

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
