// What an instance reads of its object type when it binds to it, and its place in the object
// type's instance lists: the object table's answers to the services Instance.h declares.
#include "Files/Object/Object_Class.h"
#include "Platform/Instance.h"

CObject* Object_Lookup(int32_t index) { return Object_Get(index); }
uint32_t Object_GetFlags(CObject* object) { return object ? object->m_Flags : 0; }
int32_t Object_GetSpriteIndex(CObject* object) { return object ? object->m_SpriteIndex : -1; }
int32_t Object_GetMaskIndex(CObject* object) { return object ? object->m_MaskIndex : -1; }
float Object_GetDepth(CObject* object) { return object ? float(object->m_Depth) : 0.0f; }
bool Object_UsesPhysics(CObject* object) { return object && object->m_UsesPhysics; }
bool Object_IsDescendant(CObject* object, int32_t target) {
    return object && (object->m_Index == target || object->IsDescendantOf(target));
}
void CObject_AddInstance(CObject* object, CInstance* instance) {
    if (object) object->AddInstance(instance);
}
void CObject_RemoveInstance(CObject* object, CInstance* instance) {
    if (object) object->RemoveInstance(instance);
}
