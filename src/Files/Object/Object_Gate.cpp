// What event dispatch reads of instances.
#include "Files/Object/Object_Gate.h"

#include "Platform/Instance.h"
#include "Platform/ScriptObject.h"

// Lets event dispatch query an instance pointer without checking it first: null is no instance,
// has object index -1 and no flags set.
bool g_ArgumentRelative = false;

bool Gate_IsInstance(CInstance* self) {
    return self && ScriptObject_Kind(reinterpret_cast<CScriptObject*>(self)) == OBJECT_KIND_INSTANCE;
}
int32_t Gate_ObjectIndex(CInstance* self) { return self ? self->objectIndex : -1; }
uint32_t Gate_InstanceFlags(CInstance* self) { return self ? self->instFlags : 0; }
