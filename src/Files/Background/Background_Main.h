// The background list: backgrounds (and tile sets) indexed by number with their names, read from
// the package's BGND chunk, given their textures at start-up and freed at the end of a game.
#pragma once
#include <cstdint>

#include "Files/Background/Background_Class.h"

struct PackageSpan;

void Background_Init();
// The BGND chunk: a count and that many record offsets (0: an empty slot). A record, name, entry or
// frame table outside the package fails the load naming the background.
bool Background_Load(uint8_t* data, uint32_t size, const PackageSpan& package, bool newFormat);
// After every chunk is read: each background's entry must be one of the package's page entries
// (drawing reads its page), else the load fails naming the background.
bool Background_CheckEntries();
void Background_InitTextures();
void Background_Free();

CBackground* Background_Get(int32_t index);  // null when out of range or empty
bool Background_Exists(int32_t index);
const char* Background_GetName(int32_t index);  // "<undefined>" when none
int32_t Background_Find(const char* name);      // the first index of that name, -1 when none
int32_t Background_Count();                     // slots, empty ones included
// The image size of a background; false when there is no background with that index.
bool Background_GetSize(int32_t index, int32_t* width, int32_t* height);
