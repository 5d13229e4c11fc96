// The path table: path ids are slots; an empty slot names no path. The package's "PATH" reader, the
// look-ups by id and name, the table edits of the path built-ins and the clean-up.
#pragma once
#include <cstdint>

class CPathData;
struct PackageSpan;

// The "PATH" chunk: the table becomes the chunk's slots. False (with the load error set, naming the
// path) for a record that does not fit, a name outside the package or a coordinate that is no number.
bool Path_Load(uint8_t* data, uint32_t size, const PackageSpan& package);

// The path of an id, null for an id out of range or an empty slot.
CPathData* Path_Get(int32_t index);
bool Path_Exists(int32_t index);
// "<undefined>" for a missing path; "" for a path that an assignment made in an empty slot.
const char* Path_GetName(int32_t index);
// The lowest id whose path exists under exactly this name, -1 when none.
int32_t Path_Find(const char* name);
// A new empty path named "__newpath<id>" in a new slot; returns its id (-1 when memory runs out).
int32_t Path_Add();
// Frees the path of an id and empties its slot; 1 when a path was deleted, else 0.
int32_t Path_Delete(int32_t index);
// A copy of a path in a new slot at the end; -1 when the id has no path.
int32_t Path_Duplicate(int32_t index);
// Copies the source path into the target slot (made when empty); 1 on success, 0 when the source is
// missing, the target lies outside the table or both are the same (reported).
int32_t Path_Assign(int32_t target, int32_t source);
// The number of paths in the table (empty slots left out).
int32_t Path_Count();
// The number of slots, empty ones included.
int32_t Path_SlotCount();
// draw_path: absolute draws the path where its points lie; otherwise moved so that its start lies at
// (x, y).
void Path_Draw(const CPathData* path, bool absolute, float x, float y);
// Frees every path and the table.
void Path_FreeAll();
// Forgets the table without freeing it (start-up, before any game).
void Path_Reset();
