// Variable, struct and collector built-ins: global variables and the members of structs and
// instances by name, the static struct of a struct or script, and the collector's switches, time
// budget and statistics.
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_MemberCells.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Room/Room_Class.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"
#include "Platform/ScriptSemantics.h"


namespace {

inline CScriptObject* VariableAsObject(CInstance* instance) { return reinterpret_cast<CScriptObject*>(instance); }

// The object an argument names: an object value is its own target; anything else is read as an
// instance target (self, other, all, the global object, an instance id or an object index) and
// names the first instance it iterates; null when it names none.
CScriptObject* TargetOf(RValue* args, int32_t index) {
    if (args[index].Kind() == KIND_OBJECT) return args[index].pObj;
    return VariableAsObject(GetFirstTargetInstance(PZGI32(args, index)));
}

// A built-in variable first, then the variable ids; -1 when the name has none.
int32_t ResolveName(const char* name) {
    const int32_t builtin = BuiltinVariable_Find(name);
    return builtin >= 0 ? builtin : Variable_GetID(name);
}

int32_t ResolveOrAddName(const char* name) {
    const int32_t builtin = BuiltinVariable_Find(name);
    return builtin >= 0 ? builtin : Variable_GetOrAddID(name);
}

bool IsBuiltinId(int32_t id) { return id >= 0 && id < g_BuiltinVariableCount; }

// Reads the variable without an index; false when the read fails or leaves nothing set.
bool ReadsSet(CScriptObject* object, int32_t id) {
    RValue value{};
    value.kind = KIND_UNDEFINED;
    const bool ok = Variable_Read(object, id, ARRAY_NO_INDEX, &value, false, false) && value.Kind() != KIND_UNSET;
    RValue_Free(&value);
    return ok;
}

// Whether an object holds the id: an instance by reading it; any other object when it or a prototype
// holds it (a slot array counts as holding every id).
bool VariableHolds(CScriptObject* object, int32_t id) {
    if (object->kind == OBJECT_KIND_INSTANCE) return ReadsSet(object, id);
    for (CScriptObject* o = object; o; o = o->prototype)
        if ((o->slotCount != 0 && o->slots) || o->FindMember(id)) return true;
    return false;
}

// Whether any instance a numeric target names holds the id: single targets directly, all and object
// indices through the running room's active instances, skipping destroyed, deactivated and deferred ones.
bool AnyInstanceHolds(int32_t target, int32_t id) {
    if (target == -3 || (target >= 0 && target < SELECTOR_INSTANCE_BASE)) {
        for (CInstance* i = CurrentRoom ? CurrentRoom->active.first : nullptr; i; i = i->nextInRoom) {
            if (i->Skipped()) continue;
            if (target != -3 && !(i->object && Object_IsDescendant(i->object, target))) continue;
            if (VariableHolds(VariableAsObject(i), id)) return true;
        }
        return false;
    }
    CScriptObject* single = VariableAsObject(GetFirstTargetInstance(target));
    return single && VariableHolds(single, id);
}

bool IsInternalName(const char* name) { return name[0] == '@' && name[1] == '@'; }

enum class VariableSetForm { Plain, Post, Pre };

void SetVariable(RValue* result, int32_t argc, RValue* args, VariableSetForm form) {
    if (argc < 3) {
        Error_Report("%s() - wrong number of arguments", Function_CurrentName());
        return;
    }
    const char* name = PZGS(args, 1);
    if (IsInternalName(name)) Error_Report("illegal to use internal names (names that start with @@)");
    CScriptObject* target = TargetOf(args, 0);
    if (!target) return;
    const int32_t id = ResolveOrAddName(name);
    if (id < 0) return;
    RValue* value = &args[2];
    if (form == VariableSetForm::Post && target != GC_GetGlobalObject() && !IsBuiltinId(id)) {
        // The member's own cell: the value it held is the result, then the new value goes in.
        GC_PushRoot(target);
        RValue* cell = Variable_Cell(target, id, true);
        RValue_Copy(result, cell);
        RValue_AssignIndexed(cell, value, target, ARRAY_NO_INDEX);
        GC_PopRoots(1);
    } else {
        if (form == VariableSetForm::Post) Variable_Read(target, id, ARRAY_NO_INDEX, result, false, false);
        Variable_Write(target, id, ARRAY_NO_INDEX, value);
    }
    if (form == VariableSetForm::Post && result->Kind() == KIND_UNSET) RValue_SetUndefined(result);
    if (form == VariableSetForm::Pre) RValue_Copy(result, value);
}

}  // namespace

// ---- Global variables ----
void F_VariableGlobalExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetBool(result, false);
    const int32_t id = ResolveName(PZGS(args, 0));
    if (id < 0) return;
    RValue value{};
    value.kind = KIND_UNDEFINED;
    bool ok = false;
    if (IsBuiltinId(id)) {
        // An instance built-in has no global value; a global one is read through its getter.
        BuiltinVariable* entry = BuiltinVariable_Get(id);
        ok = id >= g_BuiltinVariableBoundary && entry->getter && entry->getter(nullptr, ARRAY_NO_INDEX, &value);
    } else {
        ok = Variable_GlobalRead(id, ARRAY_NO_INDEX, &value, false, false);
    }
    RValue_SetBool(result, ok && value.Kind() != KIND_UNSET);
    RValue_Free(&value);
}

void F_VariableGlobalGet(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetUnset(result);
    const int32_t id = ResolveName(PZGS(args, 0));
    if (id >= 0 && !IsBuiltinId(id)) {
        Variable_GlobalRead(id, ARRAY_NO_INDEX, result, false, false);
    } else if (IsBuiltinId(id) && id >= g_BuiltinVariableBoundary) {
        BuiltinVariable* entry = BuiltinVariable_Get(id);
        if (entry->getter) entry->getter(nullptr, ARRAY_NO_INDEX, result);
    }
    if (result->Kind() == KIND_UNSET) RValue_SetUndefined(result);
}

void F_VariableGlobalSet(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = PZGS(args, 0);
    const int32_t builtin = BuiltinVariable_Find(name);
    if (builtin < 0) {
        const int32_t id = Variable_GetOrAddID(name);
        if (id >= 0) Variable_GlobalWrite(id, ARRAY_NO_INDEX, &args[1]);
        return;
    }
    if (builtin < g_BuiltinVariableBoundary) return;
    BuiltinVariable* entry = BuiltinVariable_Get(builtin);
    if (entry->canSet && entry->setter) entry->setter(nullptr, ARRAY_NO_INDEX, &args[1]);
}

// ---- Members of structs and instances ----
void F_VariableInstanceExists(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetBool(result, false);
    if (argc < 2) return;
    const int32_t id = ResolveName(PZGS(args, 1));
    if (id < 0) return;
    if (args[0].Kind() == KIND_OBJECT) {
        RValue_SetBool(result, args[0].pObj && VariableHolds(args[0].pObj, id));
        return;
    }
    RValue_SetBool(result, AnyInstanceHolds(PZGI32(args, 0), id));
}

void F_VariableInstanceGet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2) return;
    // The name is converted before the target is looked up: its toString may destroy the target.
    const int32_t id = ResolveName(PZGS(args, 1));
    CScriptObject* target = TargetOf(args, 0);
    if (!target || id < 0) return;
    Variable_Read(target, id, ARRAY_NO_INDEX, result, false, false);
    if (result->Kind() == KIND_UNSET) RValue_SetUndefined(result);
}

void F_VariableInstanceSet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetVariable(result, argc, args, VariableSetForm::Plain);
}

void F_VariableStructSetPost(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetVariable(result, argc, args, VariableSetForm::Post);
}

void F_VariableStructSetPre(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetVariable(result, argc, args, VariableSetForm::Pre);
}

void F_VariableInstanceNamesCount(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc < 1) return;
    CScriptObject* target = TargetOf(args, 0);
    if (!target) return;
    RValue_SetReal(result, target->members ? double(target->members->Count()) : 0.0);
}

void F_VariableInstanceGetNames(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CScriptObject* target = argc >= 1 ? TargetOf(args, 0) : nullptr;
    const MemberMap* map = target ? target->members : nullptr;
    CScriptArray* array = CScriptArray::New();
    RValue_SetArrayAdopt(result, array);
    if (!map) return;
    array->Resize(map->Count());
    int32_t next = 0;
    for (const auto& entry : *map) {
        if (next >= array->length) break;
        RValue_SetString(&array->elements[next++], Variable_GetName(entry.key));
    }
}

void F_VariableStructRemove(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2) return;
    // The name is converted before the target is looked up: its toString may change the target.
    const char* name = PZGS(args, 1);
    CScriptObject* target = TargetOf(args, 0);
    if (!target || !target->members) return;
    const int32_t builtin = BuiltinVariable_Find(name);
    int32_t id = builtin >= 0 ? builtin : Variable_GetID(name);
    if (id < 0) return;
    RValue** found = target->members->Find(id);
    if (!found && builtin >= 0) {
        id = Variable_GetID(name);
        if (id >= 0) found = target->members->Find(id);
    }
    if (!found) return;
    RValue* cell = *found;
    RValue_Free(cell);
    RValue_SetUndefined(cell);
    RValuePool_Release(cell);
    target->members->Delete(id);
    VM_ForgetMemberCells();  // and may hold a member cell by address
    VM_ForgetAllLocalCells();  // the interpreter may hold the cell of a local by address
}

// ---- Statics ----
void F_StaticGet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) return;
    CScriptObject* found = nullptr;
    if (args[0].Kind() == KIND_OBJECT && args[0].pObj && args[0].pObj->kind != OBJECT_KIND_INSTANCE) {
        found = args[0].pObj->prototype;
    } else {
        const int32_t index = PZGI32(args, 0);
        if (index >= FUNCTION_ID_SCRIPT_BASE) found = Function_GetStaticObject(index);
    }
    if (found) RValue_SetObject(result, found);
}

void F_StaticSet(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2) return;
    CScriptObject* object = Arg_GetStruct(args, 0);
    CScriptObject* statics = Arg_GetStruct(args, 1);
    if (!object || !statics) return;
    object->prototype = statics;
    GC_WriteBarrier(object, statics);
}

// ---- The collector ----
namespace {
constexpr int32_t GC_REQUESTED_GENERATIONS = 3;
constexpr uint32_t MEMBER_ATTRIBUTES = RVALUE_ATTR_ENUMERABLE | RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE;
}

void F_GCCollect(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    g_GC.collectRequested = 1;
    g_GC.nextGeneration = GC_REQUESTED_GENERATIONS;
}

void F_GCEnable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { g_GC.autoCollect = PZGB(args, 0) ? 1 : 0; }

void F_GCIsEnabled(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, g_GC.autoCollect ? 1.0 : 0.0);
}

void F_GCTargetFrameTime(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int64_t budget = Arg_GetInt64(args, 0);
    g_GC.timeBudget = budget < 0 ? 0 : budget;
}

void F_GCGetTargetFrameTime(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetInt64(result, g_GC.timeBudget);
}

void F_GCGetStats(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    double perGeneration[GC_GENERATION_COUNT] = {};
    int32_t seen = 0;
    for (int32_t i = 0; i < g_GCObjectTable.capacity && seen < g_GCObjectTable.count; ++i) {
        const CScriptObject* object = g_GCObjectTable.entries[i];
        if (!object) continue;
        ++seen;
        if (object->generation >= 0 && object->generation < GC_GENERATION_COUNT) perGeneration[object->generation] += 1.0;
    }
    // The locals objects of running frames are objects of the generation they were made in, though
    // the table does not list them.
    perGeneration[GC_GetAllocGeneration()] += double(VM_UnlistedLocalsCount());

    const int32_t last = g_GC.lastGeneration;
    const bool valid = g_GC.collectedThisFrame && last >= 0 && last < GC_GENERATION_COUNT;
    const GCGeneration* gen = valid ? &g_GCGenerations[last] : nullptr;

    RValue_NewStruct(result);
    CScriptObject* stats = result->pObj;
    GC_PushRoot(stats);
    stats->AddMemberReal("objects_touched", gen ? double(gen->lastMarked) : 0.0, MEMBER_ATTRIBUTES);
    stats->AddMemberReal("objects_collected", gen ? double(gen->lastFreed) : 0.0, MEMBER_ATTRIBUTES);
    stats->AddMemberReal("traversal_time", gen ? double(gen->traversalTime) : 0.0, MEMBER_ATTRIBUTES);
    stats->AddMemberReal("collection_time", double(uint32_t(g_GC.collectionTime.load())), MEMBER_ATTRIBUTES);
    stats->AddMemberReal("gc_frame", double(g_GC.collectionNumber), MEMBER_ATTRIBUTES);
    stats->AddMemberReal("generation_collected", double(last), MEMBER_ATTRIBUTES);
    stats->AddMemberReal("num_generations", double(GC_GENERATION_COUNT), MEMBER_ATTRIBUTES);
    RValue counts{};
    CScriptArray* array = CScriptArray::New();
    array->Resize(GC_GENERATION_COUNT);
    for (int32_t g = 0; g < GC_GENERATION_COUNT; ++g) RValue_SetReal(&array->elements[g], perGeneration[g]);
    RValue_SetArrayAdopt(&counts, array);
    stats->AddMemberValue("num_objects_in_generation", &counts, MEMBER_ATTRIBUTES);
    RValue_Free(&counts);
    GC_PopRoots(1);
}
