// The sprite table: sprites indexed by sprite number with their names and the name map, loading
// from the package, texture creation at start-up, and the lookups the rest of the run-time calls.
#pragma once
#include <cstdint>

#include "Files/Sprite/Sprite_Class.h"

struct PackageSpan;
class HTTP_REQ_CONTEXT;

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

// ---- sprites made at run time (the table side; the loaders are in Sprite_Runtime.cpp) ----
// Changes each time the table is emptied (end of game, a new load).
uint32_t Sprite_Generation();
// Appends a slot holding a new empty sprite named "__newsprite%d" (not yet in the name map); its index.
int32_t Sprite_NewSlot();
// Drops the last slot again (a failed addition): the next addition reuses its index and name.
void Sprite_GiveBackSlot(int32_t index);
// Stores index and name into the slot's sprite and maps the name to the index (replacing).
void Sprite_Publish(int32_t index);
// Stores index and name into the slot's sprite without touching the map.
void Sprite_StoreIdentity(int32_t index);
// The slot's sprite, made empty there when the slot is empty; null out of range.
CSprite* Sprite_Place(int32_t index);
// Clears and deletes the sprite, drops its name from the map (when the map names this slot) and
// empties the slot; the table keeps its length. False for an empty or missing slot.
bool Sprite_Delete(int32_t index);

// File names or "http://" and "https://" URLs (the image then arrives with the "Image Loaded"
// event 60; the sprite has no frames till then). -1 when the file is missing or does not decode.
int32_t Sprite_Add(const char* name, int32_t frames, bool precise, bool removeBack, bool smooth, bool preload,
                   int32_t xo, int32_t yo, bool placeholder);
// 1 when the file loaded, else 0 (always 0 for a URL).
int32_t Sprite_Replace(int32_t index, const char* name, int32_t frames, bool precise, bool removeBack, bool smooth,
                       bool preload, int32_t xo, int32_t yo);
int32_t Sprite_Duplicate(int32_t index);  // -1 for a missing sprite
// The destination becomes a copy of the source (made when its slot is empty); its name stays.
bool Sprite_Assign(int32_t destination, int32_t source);
int32_t Sprite_CreateEmpty();
// The sprite's only frame becomes a filled 64 x 64 circle in the draw colour.
void Sprite_MakePlaceholder(int32_t index);
// Every instance of the current room showing the sprite recomputes its box before the next test.
void Sprite_MarkInstancesDirty(int32_t sprite);
// Completions and clean-up of the downloads.
int32_t Sprite_AddHttpDone(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap);
int32_t Sprite_AddHttpDoneOrPlaceholder(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap);
void Sprite_AddHttpCleanup(HTTP_REQ_CONTEXT* entry);

int32_t Sprite_GetFrameCount(int32_t index);  // 0 when none
// The texture page of a sprite's first frame (the fallback texture of pages not yet loaded); -1
// when the sprite does not exist or has no frame page.
int32_t Sprite_GetFallbackPage(int32_t sprite);
float Sprite_GetPlaybackSpeed(int32_t sprite);
int32_t Sprite_GetPlaybackSpeedType(int32_t sprite);
bool Sprite_HasSequence(int32_t sprite);
