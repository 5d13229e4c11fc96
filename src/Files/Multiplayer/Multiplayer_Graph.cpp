// The check of what persistent managed instances refer to: an instance reference whose target is
// not a live managed instance would be saved as undefined, so the game's author is warned.
#include "Files/Code/Code_Variable.h"
#include "Files/Multiplayer/Multiplayer_Class.h"
#include "Files/Multiplayer/Multiplayer_Main.h"
#include "Platform/Instance.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"

namespace {

// The walk goes no deeper than the writer does: a longer chain of structs is refused on saving.
int32_t s_graphDepth = 0;
struct GraphDepth {
    GraphDepth() { ++s_graphDepth; }
    ~GraphDepth() { --s_graphDepth; }
    bool TooDeep() const { return s_graphDepth > ROLLBACK_MAX_NESTING; }
};

}  // namespace

ManagedObjectGraph::ManagedObjectGraph(const std::vector<CInstance*>& instances) {
    for (CInstance* in : instances) m_managedIds.insert(in->id);
}

void ManagedObjectGraph::CheckMembers(CInstance* instance) {
    if (!instance->members) return;
    // The values are only read: no script runs during the walk.
    for (auto& e : *instance->members)
        if (e.value && e.value->Kind() != KIND_UNSET) CheckValue(instance, e.key, e.value);
}

void ManagedObjectGraph::CheckValue(CInstance* root, int32_t id, const RValue* value) {
    switch (value->Kind()) {
    case KIND_REF: {
        const int32_t target = static_cast<int32_t>(static_cast<uint32_t>(value->v64));
        if (m_managedIds.count(target)) return;
        const char* name = Variable_GetName(id);
        ConsoleChannel.Printf(
            "Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused by "
            "creating the object in a different room. This reference will be replaced with 'undefined' in Rollback "
            "state.\n",
            name ? name : "");
        return;
    }
    case KIND_OBJECT: CheckStruct(root, value->pObj); return;
    case KIND_ARRAY: CheckArray(root, id, value->pArray); return;
    default: return;
    }
}

void ManagedObjectGraph::CheckStruct(CInstance* root, CScriptObject* object) {
    if (!object || object->kind == OBJECT_KIND_INSTANCE || object == root) return;
    if (!m_visited.insert(object).second) return;
    GraphDepth depth;
    if (depth.TooDeep() || !object->members) return;
    for (auto& e : *object->members)
        if (e.value && e.value->Kind() != KIND_UNSET) CheckValue(root, e.key, e.value);
}

void ManagedObjectGraph::CheckArray(CInstance* root, int32_t id, CScriptArray* array) {
    if (!array || !m_visited.insert(array).second) return;
    GraphDepth depth;
    if (depth.TooDeep()) return;
    for (int32_t i = 0; i < array->length; ++i) CheckValue(root, id, &array->elements[i]);
}

void Rollback_CheckManagedReferences() {
    const std::vector<CInstance*> instances = Rollback_CollectManagedInstances();
    ManagedObjectGraph graph(instances);
    for (CInstance* in : instances)
        if (in->instFlags & INSTFLAG_PERSISTENT) graph.CheckMembers(in);
}
