// The path table: path ids are slots; an empty slot names no path. The package's "PATH" reader and
// the path resource built-ins belong to the full path module.
#pragma once
#include <cstdint>

class CPathData;

// The path of an id, null for an id out of range or an empty slot.
CPathData* Path_Get(int32_t index);
bool Path_Exists(int32_t index);
// The number of paths in the table (empty slots left out).
int32_t Path_GetCount();
// A new empty path in a new slot; returns its id.
int32_t Path_Add();
// Frees the path of an id and empties its slot; 1 when a path was deleted, else 0.
int32_t Path_Delete(int32_t index);
// Draws the path as a line strip in the draw colour: one point every 4 pixels or so of its length, from
// its start to its end (a closed path ends where it starts). Absolute draws it where its points lie;
// otherwise it is moved so that its start lies at (x, y). A path shorter than 2 draws nothing.
void Path_Draw(const CPathData* path, bool absolute, float x, float y);
// Frees every path and the table.
void Path_FreeAll();
