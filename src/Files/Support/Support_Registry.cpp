// Asynchronous-event maps built by native producers, index-based map entry points, destroy-all at the
// end of a game, and the grid accessor switch.
#include "Files/Support/Support_Registry.h"

#include <cstdarg>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/Digest.h"
#include "Platform/Mutex.h"

int32_t DsMap_Build(int32_t n, ...) {
    // Built privately, without the lock: no other thread can reach the map before it has a slot.
    CDsMap* map = new CDsMap(DS_MAP_DEFAULT_BUCKETS);
    CRC32_InitTable();
    // Until it has a slot nothing else frees it: an entry or the slot that fails to be made (a
    // failed allocation may raise) takes the map with it.
    struct Unpublished {
        CDsMap* map;
        ~Unpublished() {
            if (map) DsMap_Discard(map);
        }
    } unpublished{map};
    va_list triples;
    va_start(triples, n);
    try {
        for (int32_t i = 0; i < n; ++i) {
            const char* key = va_arg(triples, const char*);
            double real = va_arg(triples, double);
            const char* text = va_arg(triples, const char*);
            if (key) map->AddStringOrReal(key, text, real);
        }
    } catch (...) {
        va_end(triples);
        throw;
    }
    va_end(triples);
    int32_t index = DsMap_Publish(map);
    if (index >= 0) unpublished.map = nullptr;
    return index;
}

int32_t DsMap_AddRealByIndex(int32_t index, const char* key, double real) {
    if (!key) return 0;
    // Held for the insert too: another thread may be reading or destroying this map.
    MutexLock lock(Ds_GetMutex());
    CDsMap* map = g_DsMaps.Get(index);
    if (!map) return 0;
    map->AddStringOrReal(key, nullptr, real);
    return 1;
}

void DsMap_DestroyByIndex(int32_t index) {
    RValue result{}, arg{};
    result.kind = KIND_UNDEFINED;
    RValue_SetReal(&arg, index);
    ds_map_destroy(&result, nullptr, nullptr, 1, &arg);
    RValue_Free(&result);
}

namespace {

template <class T>
void DeleteAll(DsSlotTable<T>& table, int32_t kind) {
    for (int32_t i = 0; i < table.count; ++i) Ds_Dispose(kind, table.Detach(i));
}

// Maps and lists go through their destroy built-ins, so each destroy cascades into what it marks.
void DestroyEachIndex(int32_t count, BuiltinRoutine destroy) {
    RValue result{}, arg{};
    result.kind = KIND_UNDEFINED;
    for (int32_t i = 0; i < count; ++i) {
        RValue_SetReal(&arg, i);
        destroy(&result, nullptr, nullptr, 1, &arg);
    }
    RValue_Free(&result);
}

}  // namespace

void DsAll_DestroyAll() {
    MutexLock lock(Ds_GetMutex());
    DestroyEachIndex(g_DsMaps.count, ds_map_destroy);
    DestroyEachIndex(g_DsLists.count, ds_list_destroy);
    DeleteAll(g_DsStacks, DS_KIND_STACK);
    DeleteAll(g_DsQueues, DS_KIND_QUEUE);
    DeleteAll(g_DsGrids, DS_KIND_GRID);
    DeleteAll(g_DsPriorities, DS_KIND_PRIORITY);
    g_AsyncLoadMap = -1;
}

void DsGrid_SelectCheckedFunctions(int32_t checked) {
    DsGrid_SetChecked(checked != 0);
    Function_Rebind("ds_grid_set", checked ? ds_grid_set : ds_grid_set_unchecked);
    Function_Rebind("ds_grid_get", checked ? ds_grid_get : ds_grid_get_unchecked);
}
