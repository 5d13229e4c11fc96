// The path table: an array of owned paths indexed by path id and a parallel array of their names;
// deleting empties a slot and never shrinks the table. The "PATH" chunk fills it at load.
#include "Files/Path/Path_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Path/Path_Class.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Platform/MemoryManager.h"

namespace {

CPathData** s_paths = nullptr;
char** s_names = nullptr;
int32_t s_count = 0;
int32_t s_capacity = 0;

// The package's slot count is bounded by its chunk's bytes; this bounds what scripts can grow.
constexpr int32_t kMostSlots = 1 << 24;

char* CopyName(const char* text) {
    const size_t length = std::strlen(text);
    auto* copy = static_cast<char*>(MM_Alloc(length + 1));
    if (copy) std::memcpy(copy, text, length + 1);
    return copy;
}

char* NewPathName(int32_t id) {
    char name[32];
    std::snprintf(name, sizeof name, "__newpath%d", id);
    return CopyName(name);
}

// Both arrays resized to exactly `capacity` entries; new entries empty.
bool Resize(int32_t capacity) {
    auto* paths = static_cast<CPathData**>(MM_ReAlloc(s_paths, sizeof(CPathData*) * size_t(capacity)));
    if (!paths) return false;
    s_paths = paths;
    auto* names = static_cast<char**>(MM_ReAlloc(s_names, sizeof(char*) * size_t(capacity)));
    if (!names) return false;
    s_names = names;
    for (int32_t i = s_capacity; i < capacity; ++i) s_paths[i] = nullptr, s_names[i] = nullptr;
    s_capacity = capacity;
    return true;
}

}  // namespace

namespace {

bool LoadTable(uint8_t* data, uint32_t size, const PackageSpan& package) {
    PackageReader chunk = PackageReader::Chunk(package, "PATH", data, size);
    const uint32_t n = chunk.U32();
    if (!chunk.Ok() || !chunk.Count(n, 4, "path offsets")) return false;
    if (n == 0) return true;
    if (!Resize(int32_t(n))) return chunk.Fail("no memory for %u paths", n);
    s_count = int32_t(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t offset = chunk.U32();
        if (offset == 0) continue;
        // A record lies inside its chunk: its point count is checked against the bytes left there.
        const uint32_t chunkEnd = chunk.Start() + chunk.Length();
        if (offset < chunk.Start() || offset >= chunkEnd)
            return chunk.Fail("path %u's record at offset %u lies outside the chunk", i, offset);
        PackageReader record = chunk.Entry(offset, chunkEnd - offset);
        const uint32_t nameOffset = record.U32();
        const char* name = record.Text(nameOffset, "the path's name");
        if (!record.Ok()) return false;
        if (!name) name = "";
        auto* path = new CPathData();
        s_paths[i] = path;
        s_names[i] = CopyName(name);
        if (!path->LoadFromChunk(record, name)) return false;
    }
    return chunk.Ok();
}

}  // namespace

bool Path_Load(uint8_t* data, uint32_t size, const PackageSpan& package) {
    Path_FreeAll();
    if (LoadTable(data, size, package)) return true;
    // A refused chunk leaves no half-read table behind.
    Path_FreeAll();
    return false;
}

// The table's one look-up: the running built-in holds what it finds. A path keeps its plain layout
// (no virtual operations), so it is held with Guard_Hold and freed with Guard_Delete.
CPathData* Path_Get(int32_t index) {
    if (index < 0 || index >= s_count) return nullptr;
    CPathData* path = s_paths[index];
    if (path) Guard_Hold();
    return path;
}

bool Path_Exists(int32_t index) { return Path_Get(index) != nullptr; }

const char* Path_GetName(int32_t index) {
    if (!Path_Exists(index)) return "<undefined>";
    return s_names[index] ? s_names[index] : "";
}

int32_t Path_Find(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < s_count; ++i)
        if (s_paths[i] && s_names[i] && std::strcmp(s_names[i], name) == 0) return i;
    return -1;
}

int32_t Path_Count() {
    int32_t live = 0;
    for (int32_t i = 0; i < s_count; ++i) live += s_paths[i] != nullptr;
    return live;
}

int32_t Path_SlotCount() { return s_count; }

int32_t Path_Add() {
    if (s_count >= kMostSlots) return -1;
    if (s_count == s_capacity) {
        const int32_t grown = s_capacity * 3 / 2;
        if (!Resize(s_count < grown ? grown : s_count + 11)) return -1;
    }
    s_paths[s_count] = new CPathData();
    try {
        s_names[s_count] = NewPathName(s_count);
    } catch (...) {
        // A refused name raises: the slot, not counted, gives its path back.
        delete s_paths[s_count];
        s_paths[s_count] = nullptr;
        throw;
    }
    return s_count++;
}

int32_t Path_Delete(int32_t index) {
    CPathData* path = Path_Get(index);
    if (!path) return 0;
    // A built-in may hold the path below the script deleting it: the record waits for it.
    Guard_Delete(path);
    MM_Free(s_names[index]);
    s_paths[index] = nullptr;
    s_names[index] = nullptr;
    return 1;
}

int32_t Path_Duplicate(int32_t index) {
    if (!Path_Exists(index) || s_count >= kMostSlots) return -1;
    if (!Resize(s_count + 1)) return -1;
    const int32_t id = s_count++;
    s_paths[id] = new CPathData();
    s_names[id] = NewPathName(id);
    s_paths[id]->Assign(s_paths[index]);
    return id;
}

int32_t Path_Assign(int32_t target, int32_t source) {
    const CPathData* from = Path_Get(source);
    if (!from || target < 0 || target >= s_count) return 0;
    if (target == source) {
        Error_Report("ERROR: Can not assign a path to itself!");
        return 0;
    }
    if (!s_paths[target]) s_paths[target] = new CPathData();
    s_paths[target]->Assign(from);
    return 1;
}

void Path_FreeAll() {
    for (int32_t i = 0; i < s_count; ++i) {
        Guard_Delete(s_paths[i]);
        MM_Free(s_names[i]);
    }
    MM_Free(s_paths);
    MM_Free(s_names);
    s_paths = nullptr;
    s_names = nullptr;
    s_count = s_capacity = 0;
}

void Path_Reset() {
    s_paths = nullptr;
    s_names = nullptr;
    s_count = s_capacity = 0;
}

void Path_Draw(const CPathData* path, bool absolute, float x, float y) {
    if (!path) return;
    if (absolute) path->Draw(true, 0.0f, 0.0f);
    else path->Draw(false, x, y);
}
