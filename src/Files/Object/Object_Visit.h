// The walk every event pass makes over the instances that have one event.
#pragma once
#include <cstdint>

#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Platform/Instance.h"

// Visits every instance of every object type listed for (type, subtype) when the walk began, in list
// order and each type's instances oldest first, passing over skipped instances and those made after
// stamp (the pass counter the walk began with). Events may reparent or delete types, so the walk
// keeps a copy of the list and looks each type up again. The next node is read before the visit, so
// an event may destroy its own instance.
template <class Visit>
void Object_VisitListed(int32_t type, int32_t subtype, int64_t stamp, const Visit& visit) {
    const EventObjectSnapshot objects(type, subtype);
    for (int32_t i = 0; i < objects.Count(); ++i) {
        CObject* object = Object_Get(objects[i]);
        if (!object) continue;
        for (ObjectInstanceNode *node = object->m_Instances.first, *next; node; node = next) {
            next = node->next;
            CInstance* instance = node->instance;
            if (instance->Skipped() || instance->passStamp > stamp) continue;
            visit(instance);
        }
    }
}
