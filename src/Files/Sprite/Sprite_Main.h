// The sprite table: sprites indexed by sprite number with their names and the name map, loading
// from the package, texture creation at start-up, and the lookups the rest of the run-time calls.
#pragma once
#include <cstdint>

#include "Files/Sprite/Sprite_Class.h"

struct PackageSpan;

void Sprite_Init();
// The SPRT chunk: a count and that many record offsets (0: an empty slot). A bad record fails the load.
bool Sprite_Load(uint8_t* data, uint32_t size, const PackageSpan& package, bool newFormat);
// After every chunk is read: each package frame entry must be one of the package's page entries
// (drawing writes to an entry, and reads its page), else the load fails naming the sprite.
bool Sprite_CheckEntries();
void Sprite_InitTextures();
void Sprite_Free();

CSprite* Sprite_Get(int32_t index);  // null when out of range or empty
bool Sprite_Exists(int32_t index);
const char* Sprite_GetName(int32_t index);  // "<undefined>" when none
int32_t Sprite_Find(const char* name);      // -1 when absent
int32_t Sprite_Count();                     // non-empty slots
int32_t Sprite_TableLength();               // slots, empty ones included
// Appends a sprite made at run time (the table takes it and a copy of the name); its index.
int32_t Sprite_Append(CSprite* sprite, const char* name);

int32_t Sprite_GetFrameCount(int32_t index);  // 0 when none
// The texture page of a sprite's first frame (the fallback texture of pages not yet loaded); -1
// when the sprite does not exist or has no frame page.
int32_t Sprite_GetFallbackPage(int32_t sprite);
float Sprite_GetPlaybackSpeed(int32_t sprite);
int32_t Sprite_GetPlaybackSpeedType(int32_t sprite);
bool Sprite_HasSequence(int32_t sprite);
