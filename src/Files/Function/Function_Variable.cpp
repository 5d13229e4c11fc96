// Variable, struct and collector built-ins: members of structs and instance objects by name, the
// static struct of a struct or script, and the collector's switches, time budget and statistics.
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Function/Function_Misc.h"
#include "Platform/GC.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"

__attribute__((weak)) CScriptObject* Function_GetStaticObject(int32_t) { return nullptr; }

namespace {

constexpr uint32_t MEMBER_ATTRIBUTES = RVALUE_ATTR_ENUMERABLE | RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE;

// Targets that are not object values (instance ids, object indices, self/other/all) and the global
// variables need the instance iteration and the global variable access of the interpreter.
void ReportUnavailable(const char* what) {
    Error_Report("%s :: %s not yet available in this run-time", Function_CurrentName(), what);
}

// The object an argument names: an object value is its own target. Anything else would be resolved
// through the instances, which are not reachable from here yet.
CScriptObject* TargetOf(const RValue* arg) {
    if (arg->Kind() == KIND_OBJECT) return arg->pObj;
    ReportUnavailable("instance targets are");
    return nullptr;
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

// The object's own cell of an id: its slot array covers every id below its size, the member map the rest.
RValue* OwnCell(CScriptObject* object, int32_t id) {
    if (object->slots && id >= 0 && uint32_t(id) < object->slotCount) return &object->slots[id];
    return object->FindMember(id);
}

RValue* OwnCellOrCreate(CScriptObject* object, int32_t id, bool* created) {
    if (object->slots && id >= 0 && uint32_t(id) < object->slotCount) return &object->slots[id];
    RValue* cell = object->FindMember(id);
    *created = cell == nullptr;
    return cell ? cell : object->FindOrAllocMember(id);
}

// The cell a read of the id finds: the object's own, else the nearest prototype's; null when none is set.
RValue* FindReadableCell(CScriptObject* object, int32_t id) {
    for (CScriptObject* o = object; o; o = o->prototype) {
        RValue* cell = OwnCell(o, id);
        if (cell && cell->Kind() != KIND_UNSET) return cell;
    }
    return nullptr;
}

// Whether the object or its prototype chain holds the id (a slot array holds every id it covers).
bool ChainHolds(CScriptObject* object, int32_t id) {
    for (CScriptObject* o = object; o; o = o->prototype) {
        if (o->kind == OBJECT_KIND_INSTANCE) {
            RValue* cell = OwnCell(o, id);
            return cell && cell->Kind() != KIND_UNSET;
        }
        if (o->slots) return true;
        if (o->FindMember(id)) return true;
    }
    return false;
}

// Writes a copy of the value into the object's cell for the id, under a collector root so that the
// write barrier sees the container; a new member gets the usual attributes.
void WriteMember(CScriptObject* object, int32_t id, const RValue* value, RValue* previous) {
    GC_PushRoot(object);
    bool created = false;
    RValue* cell = OwnCellOrCreate(object, id, &created);
    if (previous) RValue_Copy(previous, cell);
    const uint32_t attributes = created ? MEMBER_ATTRIBUTES : cell->flags;
    RValue_Copy(cell, value);
    cell->flags = attributes;
    GC_PopRoots(1);
}

bool IsInternalName(const char* name) { return name[0] == '@' && name[1] == '@'; }

enum class SetForm { Plain, Post, Pre };

void SetVariable(RValue* result, int32_t argc, RValue* args, SetForm form) {
    if (argc < 3) {
        Error_Report("%s() - wrong number of arguments", Function_CurrentName());
        return;
    }
    const char* name = PZGS(args, 1);
    if (IsInternalName(name)) Error_Report("illegal to use internal names (names that start with @@)");
    CScriptObject* target = TargetOf(&args[0]);
    if (!target) return;
    const int32_t id = ResolveOrAddName(name);
    if (id < 0) return;
    RValue* const previous = form == SetForm::Post ? result : nullptr;
    WriteMember(target, id, &args[2], previous);
    if (form == SetForm::Post && result->Kind() == KIND_UNSET) RValue_SetUndefined(result);
    if (form == SetForm::Pre) RValue_Copy(result, &args[2]);
}

}  // namespace

// ---- Global variables ----
void F_VariableGlobalExists(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(result, false);
    ReportUnavailable("global variable access is");
}

void F_VariableGlobalGet(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    ReportUnavailable("global variable access is");
}

void F_VariableGlobalSet(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    ReportUnavailable("global variable access is");
}

// ---- Members of structs and instance objects ----
void F_VariableInstanceExists(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetBool(result, false);
    if (argc < 2) return;
    CScriptObject* target = TargetOf(&args[0]);
    if (!target) return;
    const int32_t id = ResolveName(PZGS(args, 1));
    if (id < 0) return;
    RValue_SetBool(result, ChainHolds(target, id));
}

void F_VariableInstanceGet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 2) return;
    CScriptObject* target = TargetOf(&args[0]);
    if (!target) return;
    const int32_t id = ResolveName(PZGS(args, 1));
    if (id < 0) return;
    if (RValue* cell = FindReadableCell(target, id)) {
        const uint32_t flags = result->flags;
        RValue_Copy(result, cell);
        result->flags = flags;
    }
    if (result->Kind() == KIND_UNSET) RValue_SetUndefined(result);
}

void F_VariableInstanceSet(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetVariable(result, argc, args, SetForm::Plain);
}

void F_VariableStructSetPost(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetVariable(result, argc, args, SetForm::Post);
}

void F_VariableStructSetPre(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    SetVariable(result, argc, args, SetForm::Pre);
}

void F_VariableInstanceNamesCount(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (argc < 1) return;
    CScriptObject* target = TargetOf(&args[0]);
    if (!target) return;
    RValue_SetReal(result, target->members ? double(target->members->Count()) : 0.0);
}

void F_VariableInstanceGetNames(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CScriptObject* target = argc >= 1 ? TargetOf(&args[0]) : nullptr;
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
    CScriptObject* target = TargetOf(&args[0]);
    if (!target || !target->members) return;
    const char* name = PZGS(args, 1);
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
