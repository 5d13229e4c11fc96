// The ds_map_* built-ins: each holds the ds lock (DsLock) for the whole call, resolves its map, makes one call
// into the map and writes the result; then the family's registration table.
#include <iterator>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_SecureMap.h"
#include "Platform/Mutex.h"
#include "Platform/ScriptArray.h"
#include "Files/Function/Function_Variadic.h"

namespace {

// The look-up holds the map until the built-in returns: converting its other arguments may run script
// that destroys it.
__attribute__((always_inline)) inline CDsMap* ArgMap(const RValue* args, int32_t index) { return g_DsMaps.Resolve(Ds_ArgIndex(args, index)); }

void MapSetTextResult(RValue* result, char* text) {
    const MMOwned<char> ownedText(text);  // freed however the string's making ends (it may raise)
    RValue_SetString(result, text);
}

void MapCopyOut(RValue* result, const RValue* stored) {
    if (stored) Ds_CopyOut(result, stored, true);
    else RValue_SetUndefined(result);
}

// A marked value naming a nested container; the index argument must be a plain real naming a live one.
template <class T>
bool MarkedArgument(const RValue* arg, const DsSlotTable<T>& table, uint32_t mark, const char* invalid, RValue* out) {
    if (arg->kind != KIND_REAL || !(arg->val > -2147483649.0 && arg->val < 2147483648.0) || !table.Get((int32_t)arg->val)) {
        Error_Report("%s", invalid);
        return false;
    }
    *out = *arg;
    out->kind = KIND_REAL | mark;
    return true;
}

// The replace forms read the index as any number; the value keeps its kind and gains the mark.
template <class T>
bool MarkedReplacement(const RValue* arg, int32_t index, const DsSlotTable<T>& table, uint32_t mark, const char* invalid, RValue* out) {
    if (!table.Get(index)) {
        Error_Report("%s", invalid);
        return false;
    }
    if (RValue_IsCounted(arg)) {
        // Never share a counted payload without its reference: the index alone is kept.
        out->val = index;
        out->flags = 0;
        out->kind = KIND_REAL | mark;
        return true;
    }
    *out = *arg;
    out->kind = (arg->kind & 0x0FFFFFFFu) | mark;
    return true;
}

// Keys or values into an array: the one given as second argument (from its length on), else a new one.
void ToArray(RValue* result, int32_t argc, const RValue* args, bool values) {
    CDsMap* map = ArgMap(args, 0);
    if (!map) return;
    int32_t start = 0;
    if (argc > 1) {
        if (args[1].Kind() != KIND_ARRAY) {
            Error_Report("expected array got %s\n", RValue_KindName(&args[1]));
            return;
        }
        RValue_Copy(result, &args[1]);
        start = result->pArray ? result->pArray->GetLength() : 0;
    } else {
        RValue_SetUndefined(result);
        RValue_NewArray(result);
    }
    int32_t i = start;
    map->ForEach([&](DsMapEntry* e) {
        RValue item{};
        item.kind = KIND_UNDEFINED;
        Ds_CopyOut(&item, values ? &e->value : &e->key, true);
        RValue_AssignIndexed(result, &item, nullptr, i++);
        RValue_Free(&item);
    });
}

}  // namespace

#define MAP_LOCK DsLock lock

DS_BUILTIN(ds_map_create) {
    MAP_LOCK;
    int32_t buckets = argc > 0 ? PZGI32(args, 0) : DS_MAP_DEFAULT_BUCKETS;
    CDsMap* map = new CDsMap(buckets);
    int32_t index = DsMap_Publish(map);
    if (index < 0) DsMap_Discard(map);
    RValue_SetReal(result, index);
}

DS_BUILTIN(ds_map_destroy) {
    MAP_LOCK;
    int32_t index = PZGI32(args, 0);
    if (index < 0 || index >= g_DsMaps.count) {
        Ds_ReportMissing();
        return;
    }
    // The slot is emptied first: a cascade that comes back to this map finds nothing to destroy.
    Ds_Dispose(DS_KIND_MAP, g_DsMaps.Detach(index));
}

DS_BUILTIN(ds_map_clear) {
    MAP_LOCK;
    if (CDsMap* map = ArgMap(args, 0)) map->Clear();
}

DS_BUILTIN(ds_map_copy) {
    MAP_LOCK;
    CDsMap* dest = ArgMap(args, 0);
    if (!dest) return;
    if (CDsMap* source = ArgMap(args, 1)) dest->CopyFrom(source);
}

DS_BUILTIN(ds_map_size) {
    MAP_LOCK;
    if (CDsMap* map = ArgMap(args, 0)) RValue_SetReal(result, map->Size());
}

DS_BUILTIN(ds_map_empty) {
    MAP_LOCK;
    if (CDsMap* map = ArgMap(args, 0)) RValue_SetReal(result, map->IsEmpty() ? 1 : 0);
}

DS_BUILTIN(ds_map_add) {
    MAP_LOCK;
    RValue_SetReal(result, 0);
    if (CDsMap* map = ArgMap(args, 0)) RValue_SetReal(result, map->Add(&args[1], &args[2]) ? 1 : 0);
}

DS_BUILTIN(ds_map_set) {
    MAP_LOCK;
    if (CDsMap* map = ArgMap(args, 0)) map->Set(&args[1], &args[2], nullptr);
}

DS_BUILTIN(ds_map_set_pre) {
    MAP_LOCK;
    CDsMap* map = ArgMap(args, 0);
    if (!map) return;
    RValue_Copy(result, &args[2]);
    map->Set(&args[1], &args[2], nullptr);
}

DS_BUILTIN(ds_map_set_post) {
    MAP_LOCK;
    if (CDsMap* map = ArgMap(args, 0)) map->Set(&args[1], &args[2], result);
}

DS_BUILTIN(ds_map_add_list) {
    MAP_LOCK;
    RValue_SetReal(result, 0);
    CDsMap* map = ArgMap(args, 0);
    RValue marked;
    if (!map || !MarkedArgument(&args[2], g_DsLists, DS_MARK_LIST, "Invalid list index for value", &marked)) return;
    RValue_SetReal(result, map->Add(&args[1], &marked) ? 1 : 0);
}

DS_BUILTIN(ds_map_add_map) {
    MAP_LOCK;
    RValue_SetReal(result, 0);
    CDsMap* map = ArgMap(args, 0);
    RValue marked;
    if (!map || !MarkedArgument(&args[2], g_DsMaps, DS_MARK_MAP, "Invalid map index for value", &marked)) return;
    RValue_SetReal(result, map->Add(&args[1], &marked) ? 1 : 0);
}

DS_BUILTIN(ds_map_replace) {
    MAP_LOCK;
    RValue_SetReal(result, 0);
    if (CDsMap* map = ArgMap(args, 0)) RValue_SetReal(result, map->Replace(&args[1], &args[2]) ? 1 : 0);
}

DS_BUILTIN(ds_map_replace_list) {
    MAP_LOCK;
    RValue_SetReal(result, 0);
    CDsMap* map = ArgMap(args, 0);
    if (!map) return;
    RValue marked;
    if (!MarkedReplacement(&args[2], PZGI32(args, 2), g_DsLists, DS_MARK_LIST, "Invalid list index for value", &marked)) return;
    RValue_SetReal(result, map->Replace(&args[1], &marked) ? 1 : 0);
}

DS_BUILTIN(ds_map_replace_map) {
    MAP_LOCK;
    RValue_SetReal(result, 0);
    CDsMap* map = ArgMap(args, 0);
    if (!map) return;
    int32_t nested = PZGI32(args, 2);
    RValue marked;
    if (!MarkedReplacement(&args[2], nested, g_DsMaps, DS_MARK_MAP, "Invalid map index for value", &marked)) return;
    if (g_DsMaps.Get(nested) == map) {
        Error_Report("Unable to use same map for replace");
        return;
    }
    RValue_SetReal(result, map->Replace(&args[1], &marked) ? 1 : 0);
}

DS_BUILTIN(ds_map_delete) {
    MAP_LOCK;
    if (CDsMap* map = ArgMap(args, 0)) map->Delete(&args[1]);
}

DS_BUILTIN(ds_map_exists) {
    MAP_LOCK;
    if (CDsMap* map = ArgMap(args, 0)) RValue_SetReal(result, map->Exists(&args[1]) ? 1 : 0);
}

DS_BUILTIN(ds_map_keys_to_array) {
    MAP_LOCK;
    ToArray(result, argc, args, false);
}

DS_BUILTIN(ds_map_values_to_array) {
    MAP_LOCK;
    ToArray(result, argc, args, true);
}

DS_BUILTIN(ds_map_find_value) {
    MAP_LOCK;
    CDsMap* map = ArgMap(args, 0);
    if (!map) return;
    DsMapEntry* entry = map->Find(&args[1]);
    MapCopyOut(result, entry ? &entry->value : nullptr);
}

static void MapReadMark(RValue* result, const RValue* args, uint32_t mark) {
    MAP_LOCK;
    CDsMap* map = ArgMap(args, 0);
    if (!map) return;
    DsMapEntry* entry = map->Find(&args[1]);
    if (entry) RValue_SetBool(result, (entry->value.kind & mark) != 0);
    else RValue_SetUndefined(result);
}

DS_BUILTIN(ds_map_is_map) { MapReadMark(result, args, DS_MARK_MAP); }
DS_BUILTIN(ds_map_is_list) { MapReadMark(result, args, DS_MARK_LIST); }

// The key of the entry the step finds, or undefined.
template <class Step>
static void FindKey(RValue* result, const RValue* args, Step step) {
    MAP_LOCK;
    CDsMap* map = ArgMap(args, 0);
    if (!map) return;
    DsMapEntry* entry = step(map);
    MapCopyOut(result, entry ? &entry->key : nullptr);
}

DS_BUILTIN(ds_map_find_previous) {
    FindKey(result, args, [args](CDsMap* map) { return map->FindPrevious(&args[1]); });
}
DS_BUILTIN(ds_map_find_next) {
    FindKey(result, args, [args](CDsMap* map) { return map->FindNext(&args[1]); });
}
DS_BUILTIN(ds_map_find_first) {
    FindKey(result, args, [](CDsMap* map) { return map->FindFirst(); });
}
DS_BUILTIN(ds_map_find_last) {
    FindKey(result, args, [](CDsMap* map) { return map->FindLast(); });
}

DS_BUILTIN(ds_map_write) {
    MAP_LOCK;
    if (CDsMap* map = ArgMap(args, 0)) MapSetTextResult(result, map->WriteText());
}

DS_BUILTIN(ds_map_read) {
    MAP_LOCK;
    CDsMap* map = ArgMap(args, 0);
    if (!map) return;
    const char* text = PZGS(args, 1);
    if (argc > 2) (void)PZGI32(args, 2);  // the legacy flag: read, and of no use to maps
    map->ReadText(text, false);
}

// Secure map files: unlike the other map built-ins these take "DsMutex" only inside the JSON steps.
DS_BUILTIN(ds_map_secure_save) { RValue_SetReal(result, DsMap_SecureSave(PZGI32(args, 0), PZGS(args, 1))); }
DS_BUILTIN(ds_map_secure_load) { RValue_SetReal(result, DsMap_SecureLoad(PZGS(args, 0))); }
DS_BUILTIN(ds_map_secure_load_buffer) { RValue_SetReal(result, DsMap_SecureLoadBuffer(Buffer_Get(PZGI32(args, 0)))); }
DS_BUILTIN(ds_map_secure_save_buffer) {
    // The map index first, and the buffer held: both the index's valueOf and a key's toString in the
    // map walk run script, which may delete the buffer.
    const int32_t map = PZGI32(args, 0);
    IBuffer* const buffer = Buffer_Get(PZGI32(args, 1));
    RValue_SetReal(result, DsMap_SecureSaveBuffer(map, buffer));
}

// ---- Registration ----

namespace {

struct MapBuiltin {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
};

const MapBuiltin kMap[] = {
    {"ds_map_create", ds_map_create, 0},
    {"ds_map_destroy", ds_map_destroy, 1},
    {"ds_map_clear", ds_map_clear, 1},
    {"ds_map_copy", ds_map_copy, 2},
    {"ds_map_size", ds_map_size, 1},
    {"ds_map_empty", ds_map_empty, 1},
    {"ds_map_add", ds_map_add, 3},
    {"ds_map_set", ds_map_set, 3},
    {"ds_map_set_pre", ds_map_set_pre, 3},
    {"ds_map_set_post", ds_map_set_post, 3},
    {"ds_map_add_list", ds_map_add_list, 3},
    {"ds_map_add_map", ds_map_add_map, 3},
    {"ds_map_replace", ds_map_replace, 3},
    {"ds_map_replace_list", ds_map_replace_list, 3},
    {"ds_map_replace_map", ds_map_replace_map, 3},
    {"ds_map_delete", ds_map_delete, 2},
    {"ds_map_exists", ds_map_exists, 2},
    {"ds_map_keys_to_array", Function_Variadic<ds_map_keys_to_array, 1>, -1},
    {"ds_map_values_to_array", Function_Variadic<ds_map_values_to_array, 1>, -1},
    {"ds_map_find_value", ds_map_find_value, 2},
    {"ds_map_is_map", ds_map_is_map, 2},
    {"ds_map_is_list", ds_map_is_list, 2},
    {"ds_map_find_previous", ds_map_find_previous, 2},
    {"ds_map_find_next", ds_map_find_next, 2},
    {"ds_map_find_first", ds_map_find_first, 1},
    {"ds_map_find_last", ds_map_find_last, 1},
    {"ds_map_write", ds_map_write, 1},
    {"ds_map_read", ds_map_read, 2},
    {"ds_map_secure_save", ds_map_secure_save, 2},
    {"ds_map_secure_load", ds_map_secure_load, 1},
    {"ds_map_secure_load_buffer", ds_map_secure_load_buffer, 1},
    {"ds_map_secure_save_buffer", ds_map_secure_save_buffer, 2},
};

void MarkMap(void* container) { static_cast<CDsMap*>(container)->MarkValues(); }

}  // namespace

void Function_Data_Structures_RegisterMap() {
    for (const MapBuiltin& b : kMap) Function_Register(b.name, b.entry, b.argc);
    Ds_SetMarker(DS_KIND_MAP, MarkMap);
}

#undef MAP_LOCK
