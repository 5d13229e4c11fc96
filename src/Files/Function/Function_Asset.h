// Asset lookup by name and by index and kind (the kind numbers scripts see), the asset_get_index and
// asset_get_type built-ins, and the resource built-ins that steer texture residency: sprite
// prefetching and flushing, texture pages and texture groups, the load manager's mode, the sprite
// cache no-ops and the sprite speed accessors.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

enum AssetKind : int32_t {
    ASSET_NONE = -1,
    ASSET_OBJECT = 0,
    ASSET_SPRITE = 1,
    ASSET_SOUND = 2,
    ASSET_ROOM = 3,
    ASSET_BACKGROUND = 4,
    ASSET_PATH = 5,
    ASSET_SCRIPT = 6,
    ASSET_FONT = 7,
    ASSET_TIMELINE = 8,
    ASSET_TILESET = 9,
    ASSET_SHADER = 10,
    ASSET_SEQUENCE = 11,
    ASSET_ANIMCURVE = 12,
};

// The index of the asset named `name` (a script's is its function id, 100000 + its index), -1 when
// none; *kind is written only on a hit. Kinds are tried object first, so a name shared by an object
// and a sprite finds the object.
int32_t Asset_Find(const char* name, int32_t* kind);
// The asset's name, null when the kind is unknown or the asset does not exist.
const char* Asset_GetName(int32_t index, int32_t kind);
// The sequence a script value names: a name, a sequence struct or an index; null for anything else.
class CSequence;
struct RValue;
CSequence* Sequence_GetFromValue(const RValue* value);

// The texture debug level (texture_debug_messages) and the lines the texture objects print when a
// page's GPU texture is made or released while it is not 0.
extern int32_t TextureDebugLevel;
struct TextureObject;
void Texture_LogUnpacked(const TextureObject* texture);
void Texture_LogFlushed(const TextureObject* texture);

#define ASSET_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
ASSET_BUILTIN(F_AssetGetIndex);
ASSET_BUILTIN(F_AssetGetType);
ASSET_BUILTIN(F_CacheSizeNoOp);
ASSET_BUILTIN(F_SpritePrefetch);
ASSET_BUILTIN(F_SpritePrefetchMulti);
ASSET_BUILTIN(F_SpriteFlush);
ASSET_BUILTIN(F_SpriteFlushMulti);
ASSET_BUILTIN(F_SpriteSetSpeed);
ASSET_BUILTIN(F_SpriteGetSpeed);
ASSET_BUILTIN(F_SpriteGetSpeedType);
ASSET_BUILTIN(F_TextureIsReady);
ASSET_BUILTIN(F_TexturePrefetch);
ASSET_BUILTIN(F_TextureFlush);
ASSET_BUILTIN(F_TextureGroupGetTextures);
ASSET_BUILTIN(F_TextureGroupGetSprites);
ASSET_BUILTIN(F_TextureGroupGetFonts);
ASSET_BUILTIN(F_TextureGroupGetTilesets);
ASSET_BUILTIN(F_TextureGroupLoad);
ASSET_BUILTIN(F_TextureGroupUnload);
ASSET_BUILTIN(F_TextureGroupGetStatus);
ASSET_BUILTIN(F_TextureGroupSetMode);
ASSET_BUILTIN(F_TextureDebugMessages);
#undef ASSET_BUILTIN
