// What the six ds_* container kinds share beyond their tables: building asynchronous-event maps for
// native producers on any thread, index-based map entry points for native code, the end-of-game
// destroy-all, and the switch between checked and unchecked grid cell accessors.
#pragma once
#include <cstdint>

// A new 256-bucket map of n (key text, real, text or null) triples, added in order (a repeated key
// keeps its first value; a text, when given, wins over the real; a triple whose key is null is
// skipped), published in a free map slot only once complete. Any thread. Returns the map index; -1
// only when the map table cannot grow.
// Pass every real as a double (5.0, not 5) and a missing text as (const char*)nullptr: the triples
// are read as variadic arguments of exactly those types.
int32_t DsMap_Build(int32_t n, ...);
// Adds (key, real) to the map at the index under "DsMutex"; 1 when the map exists and the key is not
// null (whether or not the key was new), else 0.
int32_t DsMap_AddRealByIndex(int32_t index, const char* key, double real);
// ds_map_destroy of the index, with its checks and its message.
void DsMap_DestroyByIndex(int32_t index);

// Destroys every container of every kind (maps and lists cascading), and forgets async_load. The
// tables keep their sizes; the next container of a kind takes slot 0.
void DsAll_DestroyAll();

// Binds "ds_grid_set" and "ds_grid_get" to the checked accessors (flag non-zero, the start) or to the
// unchecked ones (release mode).
void DsGrid_SelectCheckedFunctions(int32_t checked);
