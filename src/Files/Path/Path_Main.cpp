// The path table: an array of owned paths indexed by path id; deleting empties a slot and never
// shrinks the table.
#include "Files/Path/Path_Main.h"

#include "Files/Path/Path_Class.h"
#include "Platform/MemoryManager.h"

namespace {
CPathData** s_paths = nullptr;
int32_t s_count = 0;
int32_t s_capacity = 0;
}  // namespace

CPathData* Path_Get(int32_t index) { return index >= 0 && index < s_count ? s_paths[index] : nullptr; }

bool Path_Exists(int32_t index) { return Path_Get(index) != nullptr; }

int32_t Path_GetCount() {
    int32_t live = 0;
    for (int32_t i = 0; i < s_count; ++i) live += s_paths[i] != nullptr;
    return live;
}

int32_t Path_Add() {
    if (s_count == s_capacity) {
        const int32_t capacity = s_count < s_capacity * 3 / 2 ? s_capacity * 3 / 2 : s_count + 11;
        auto* grown = static_cast<CPathData**>(MM_ReAlloc(s_paths, sizeof(CPathData*) * (size_t)capacity));
        if (!grown) return -1;
        s_paths = grown;
        s_capacity = capacity;
    }
    s_paths[s_count] = new CPathData();
    return s_count++;
}

int32_t Path_Delete(int32_t index) {
    CPathData* path = Path_Get(index);
    if (!path) return 0;
    delete path;
    s_paths[index] = nullptr;
    return 1;
}

void Path_FreeAll() {
    for (int32_t i = 0; i < s_count; ++i) delete s_paths[i];
    MM_Free(s_paths);
    s_paths = nullptr;
    s_count = s_capacity = 0;
}
