// Asset lookup and the texture-residency built-ins of the resource family (see Function_Asset.h).
#include "Files/Function/Function_Asset.h"

#include <cstring>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/RValue_Containers.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptArray_Results.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/TimeLine/TimeLine_Main.h"

// Implements script built-ins that turn asset names into indices and kinds, and that load, flush
// and query texture pages singly, by sprite or by texture group. Script arguments are converted
// first; the request then comes down to page indices, on which a few small page helpers act. The
// sprite built-ins share one walker, while most group built-ins share one name lookup whose index
// goes on to the group status calls and the load manager. Flushing submits the pending draw batch
// before any texture is released. Results are often preset, so an early return already carries its
// answer.
int32_t TextureDebugLevel = 0;

// ---- lookup ------------------------------------------------------------------------------------------

int32_t Asset_Find(const char* name, int32_t* kind) {
    // A null name counts as a miss. On a miss *kind is left untouched, so the caller has to preset
    // it.
    if (!name) return -1;
    struct Try {
        int32_t (*find)(const char*);
        int32_t kind;
    };
    // The order decides which asset a shared name finds; it is not the order of the kind numbers.
    static const Try kOrder[] = {
        {Object_Find, ASSET_OBJECT}, {Sprite_Find, ASSET_SPRITE},   {Audio_Find, ASSET_SOUND},
        {Background_Find, ASSET_BACKGROUND}, {Path_Find, ASSET_PATH}, {Font_Find, ASSET_FONT},
        {TimeLine_Find, ASSET_TIMELINE},     {Script_FindId, ASSET_SCRIPT}, {Room_Find, ASSET_ROOM},
        {Shader_Find, ASSET_SHADER},         {Sequence_Find, ASSET_SEQUENCE}, {AnimCurve_Find, ASSET_ANIMCURVE},
    };
    // The first finder to return a non-negative index ends the search. A name shared by a sprite
    // and a room gives the sprite, because Sprite_Find is tried second and Room_Find ninth.
    for (const Try& t : kOrder) {
        const int32_t index = t.find(name);
        if (index < 0) continue;
        // Backgrounds and tile sets come from one table, so the header's newFormat flag decides
        // which of the two kinds is reported. The kind pointer may be null when only the index is
        // wanted.
        if (kind) *kind = t.kind == ASSET_BACKGROUND && g_GameHeader.newFormat ? ASSET_TILESET : t.kind;
        return index;
    }
    return -1;
}

// The reverse of Asset_Find. Each kind checks that the index exists before its name getter runs,
// so a stale or negative index gives null, and callers must be ready for that.
const char* Asset_GetName(int32_t index, int32_t kind) {
    switch (kind) {
        case ASSET_OBJECT: return Object_Exists(index) ? Object_GetName(index) : nullptr;
        case ASSET_SPRITE: return Sprite_Exists(index) ? Sprite_GetName(index) : nullptr;
        case ASSET_SOUND:
            // The order of the tests matters: Audio_GetSound is reached only with an index inside
            // 0 to count - 1, and a slot in range can still be empty.
            return index >= 0 && index < Audio_SoundCount() && Audio_GetSound(index) ? Audio_GetSoundName(index)
                                                                                       : nullptr;
        case ASSET_ROOM: return Room_Exists(index) ? Room_GetName(index) : nullptr;
        // Both kinds read the same table, so whichever of them Asset_Find reported leads back to
        // the name.
        case ASSET_BACKGROUND:
        case ASSET_TILESET: return Background_Exists(index) ? Background_GetName(index) : nullptr;
        case ASSET_SCRIPT: return Script_Exists(index) ? Script_GetName(index) : nullptr;
        case ASSET_FONT: return Font_Exists(index) ? Font_GetName(index) : nullptr;
        case ASSET_TIMELINE: return TimeLine_Exists(index) ? TimeLine_GetName(index) : nullptr;
        case ASSET_SHADER: return Shader_Exists(index) ? Shader_GetName(index) : nullptr;
        // Paths made at run time carry no name; sequences and curves have no table yet.
        default: return nullptr;
    }
}

// Accepts a sequence given as a name, as a struct or, for other kinds of value, as a number
// converted to an index.
CSequence* Sequence_GetFromValue(const RValue* value) {
    switch (value->Kind()) {
        case KIND_STRING: return g_SequenceManager.FindSequence(PZGS(value, 0));
        case KIND_OBJECT: {
            CScriptObject* object = value->pObj;
            // The struct's kind tag is what makes the downcast valid; a null object or a struct of
            // another kind gives null instead.
            return object && object->kind == OBJECT_KIND_SEQUENCE ? static_cast<CSequence*>(object) : nullptr;
        }
        default: return g_SequenceManager.GetSequence(PZGI32(value, 0));
    }
}

void F_AssetGetIndex(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, double(Asset_Find(PZGS(args, 0), nullptr)));
}

void F_AssetGetType(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Preset because a miss writes no kind; the index that Asset_Find returns is not needed here.
    int32_t kind = ASSET_NONE;
    Asset_Find(PZGS(args, 0), &kind);
    RValue_SetReal(result, double(kind));
}

// Reads no arguments and always answers 0, so a script that uses the result still gets a number.
void F_CacheSizeNoOp(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, 0.0); }

// ---- pages -------------------------------------------------------------------------------------------

namespace {

// The gate for the page helpers below. A page marked borrowed is treated as having no texture, so
// it is neither refreshed nor released through this page, and it never counts as ready.
bool OwnTexture(const TexturePage* p) { return p && p->texture && !p->borrowed; }

// The page a sprite frame is drawn from, -1 for none.
int32_t FramePage(const CSprite* sprite, int32_t frame) {
    // With an entry table the page comes from the frame's entry, and a missing or unmapped entry
    // gives -1. Without one, the sprite keeps its own list of page ids.
    if (sprite->m_ppEntries) {
        const TexturePageEntry* e = sprite->Entry(frame);
        return e && !GR_TPE_IsUnmapped(e) ? e->page : -1;
    }
    // The id list can be shorter than the frame count: with 2 ids, frame 2 gives -1. Only the
    // upper bound is tested, so the frame must not be negative.
    return frame < sprite->m_TextureCount ? sprite->m_pTextureIds[frame] : -1;
}

// Asks for the page to be loaded and, when it holds its own texture, makes its GPU texture current;
// false when it holds none (yet).
bool PrefetchPage(int32_t page, int32_t* group) {
    TexturePage* p = GR_Texture_Get(page, 1, 1, 0, 0);
    if (!OwnTexture(p)) return false;
    RefreshTextureMips(p->texture);
    // Written only on success, so a page that holds no texture yet leaves the group found by an
    // earlier call in place. WalkSprite relies on this.
    if (group) *group = p->group;
    return true;
}

// The caller must have run GR_Batch_Flush first, since queued draws may still use the texture
// released here. Pages that are not in use or only borrow their texture are left alone.
void FlushPage(int32_t page) {
    TexturePage* p = GR_Texture_GetIfUsed(page);
    if (OwnTexture(p)) ReleaseTextureGL(p->texture);
}

bool PageReady(int32_t page) {
    const TexturePage* p = GR_Texture_GetIfUsed(page);
    // Owning a texture object is not enough: TEX_FETCHED must be set on it as well.
    return OwnTexture(p) && (p->texture->flags & TEX_FETCHED);
}

// The walk over a sprite's pages shared by the prefetch and flush built-ins and their array forms.
// `name` prefixes the lines. Returns true when the walk may go on to further sprites (a bitmap or a
// missing sprite); *handled reports whether the sprite counts as handled (result 0).
enum class PageAction { Prefetch, Flush };

// Missing and bitmap sprites set *handled and return true; vector and skeletal sprites leave it
// false and return false. A result of -1 therefore does not mean that nothing was done: a skeletal
// sprite's atlas pages have been prefetched or flushed by then.
bool WalkSprite(const char* name, int32_t id, PageAction action, bool* handled) {
    CSprite* sprite = Sprite_Get(id);
    *handled = false;
    if (!sprite) {
        ConsoleChannel.Printf("%s: Sprite id %d not found\n", name, id);
        *handled = true;
        return true;
    }
    if (sprite->m_Type == SPRITE_TYPE_VECTOR) {
        ConsoleChannel.Printf("%s: not supported for vector sprites (sprite id %d)\n", name, id);
        return false;
    }
    if (sprite->m_Type == SPRITE_TYPE_SKELETAL) {
        CSkeletonAnimationData* data = sprite->m_pSkeletonData;
        if (!data) {
            ConsoleChannel.Printf("%s: spine sprite does not have skeleton (sprite id %d)\n", name, id);
            return false;
        }
        const int32_t pages = SkeletonData_GetAtlasPageCount(data);
        for (int32_t i = 0; i < pages; ++i) {
            const int32_t page = SkeletonData_GetAtlasPageTexture(data, i);
            // One invalid atlas page is logged and skipped; the pages after it are still
            // processed.
            if (page < 0) {
                ConsoleChannel.Printf("%s: spine sprite atlas texture not valid (sprite id %d)\n", name, id);
                continue;
            }
            // Here the group status is refreshed page by page, and only for pages that hold a
            // texture. The bitmap path below makes a single refresh after its loop.
            if (action == PageAction::Flush) FlushPage(page);
            else if (PrefetchPage(page, nullptr)) TextureGroup_UpdateStatusOfPage(page);
        }
        // A skeletal sprite ends an array walk: its result stays -1.
        return false;
    }
    // Stays -1 when no frame's page holds its own texture, and that -1 is then what
    // TextureGroup_UpdateStatus receives.
    int32_t lastGroup = -1;
    // No list of visited pages is kept, so frames that share a page act on it once per frame.
    for (int32_t frame = 0; frame < sprite->m_NumFrames; ++frame) {
        const int32_t page = FramePage(sprite, frame);
        if (page < 0) continue;
        if (action == PageAction::Flush) {
            FlushPage(page);
        } else {
            PrefetchPage(page, &lastGroup);
        }
    }
    if (action == PageAction::Prefetch) TextureGroup_UpdateStatus(lastGroup);
    *handled = true;
    return true;
}

void SpriteOne(RValue* result, const RValue* args, const char* name, PageAction action) {
    RValue_SetReal(result, -1.0);
    const int32_t id = PZGI32(args, 0);
    // Nothing queued may still refer to a texture about to go.
    if (action == PageAction::Flush && Sprite_Exists(id)) GR_Batch_Flush();
    bool handled = false;
    WalkSprite(name, id, action, &handled);
    // A missing sprite also ends up here with 0, because the walk counts it as handled.
    if (handled) RValue_SetReal(result, 0.0);
}

void SpriteMulti(RValue* result, const RValue* args, const char* name, PageAction action) {
    RValue_SetReal(result, -1.0);
    if (args[0].Kind() != KIND_ARRAY) {
        ConsoleChannel.Printf("%s: parameter should be array of sprite indices\n", name);
        return;
    }
    CScriptArray* array = args[0].pArray;
    // An empty array may have no element storage. It passes this test, nothing is walked and the
    // result is 0.
    if (!array || (array->length > 0 && !array->elements)) {
        ConsoleChannel.Printf("%s: array parameter invalid\n", name);
        return;
    }
    // The elements are copied out, then converted (a struct element's valueOf may resize the array
    // or delete a sprite), and the sprites are walked after the last conversion.
    std::vector<RValue> copies(size_t(array->length));
    // All copies are taken before the first conversion, so the length and the storage cannot
    // change during this loop.
    for (int32_t i = 0; i < array->length; ++i) RValue_Copy(&copies[size_t(i)], &array->elements[i]);
    // Releases the counted copies on every way out, including the early return in the sprite loop.
    // It is declared after the vector it refers to, so it is destroyed first, while the values
    // still exist.
    struct Freed {
        std::vector<RValue>& values;
        ~Freed() {
            for (RValue& v : values) RValue_Free(&v);
        }
    } freed{copies};
    std::vector<int32_t> ids;
    ids.reserve(copies.size());
    // After this loop only plain integers are left, so later changes to the script's array no
    // longer matter.
    for (const RValue& v : copies) ids.push_back(RValue_ToInt32(&v));
    // One batch flush ahead of the loop serves the whole list.
    if (action == PageAction::Flush) GR_Batch_Flush();
    for (const int32_t id : ids) {
        bool handled = false;
        // For a bitmap, a skeletal and another bitmap sprite, the first two are processed, the
        // third is not reached and the result stays -1. With a missing id in the middle, all three
        // are visited and the result is 0.
        if (!WalkSprite(name, id, action, &handled)) return;
    }
    RValue_SetReal(result, 0.0);
}

}  // namespace

void F_SpritePrefetch(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SpriteOne(result, args, "sprite_prefetch", PageAction::Prefetch);
}
void F_SpritePrefetchMulti(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SpriteMulti(result, args, "sprite_prefetch_multi", PageAction::Prefetch);
}
void F_SpriteFlush(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SpriteOne(result, args, "sprite_flush", PageAction::Flush);
}
void F_SpriteFlushMulti(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    SpriteMulti(result, args, "sprite_flush_multi", PageAction::Flush);
}

// ---- speed ------------------------------------------------------------------------------------------
// A sprite whose frames come from an embedded sequence keeps its speed in that sequence; no sprite
// carries one in this run-time yet, so the sprite's own fields are the speed.

void F_SpriteSetSpeed(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const float speed = PZGF(args, 1);
    const int32_t type = PZGI32(args, 2);
    // Looked up only after all three conversions: converting a struct can run its valueOf, which
    // may delete the sprite and leave an earlier pointer stale.
    CSprite* sprite = Sprite_Get(id);
    if (!sprite) {
        ConsoleChannel.Printf("Sprite id %d not found\n", id);
        return;
    }
    // Both values are stored as given; the speed is not rescaled to suit the type.
    sprite->m_PlaybackSpeed = speed;
    sprite->m_PlaybackSpeedType = type;
}

void F_SpriteGetSpeed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const CSprite* sprite = Sprite_Get(id);
    if (!sprite) ConsoleChannel.Printf("Sprite id %d not found\n", id);
    // The speed is held as a float, so a script that sets 0.1 reads back about 0.1000000015.
    RValue_SetReal(result, sprite ? double(sprite->m_PlaybackSpeed) : -1.0);
}

void F_SpriteGetSpeedType(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const CSprite* sprite = Sprite_Get(id);
    if (!sprite) ConsoleChannel.Printf("Sprite id %d not found\n", id);
    // A missing sprite is logged and answered with -1, as in F_SpriteGetSpeed.
    RValue_SetReal(result, sprite ? double(sprite->m_PlaybackSpeedType) : -1.0);
}

// ---- textures and groups ----------------------------------------------------------------------------

namespace {

// The group a string argument names (logging "NAME(): Texture group %s not found" when it names
// none); null for an argument that is not a string.
TextureGroup* GroupArgument(const RValue* args, const char* name, int32_t* index, bool* isGroup) {
    *isGroup = args[0].Kind() == KIND_STRING;
    // Null alone is ambiguous, so callers test *isGroup first. False means the argument should be
    // read as a page number; true with a null return means an unknown name, which must not be
    // converted to a number.
    if (!*isGroup) return nullptr;
    const char* text = PZGS(args, 0);
    TextureGroup* g = TextureGroup_Find(text, index);
    if (!g) ConsoleChannel.Printf("%s(): Texture group %s not found\n", name, text);
    return g;
}

}  // namespace

void F_TextureIsReady(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0.0);
    int32_t index = -1;
    bool isGroup = false;
    const TextureGroup* g = GroupArgument(args, "texture_is_ready", &index, &isGroup);
    if (isGroup) {
        // An unknown group has been logged by now and keeps the preset 0.
        if (!g) return;
        bool ready = true;
        // Stops at the first page that is not ready. A group without pages counts as ready.
        for (int32_t i = 0; i < g->pageCount && ready; ++i) ready = PageReady(g->pages[i]);
        RValue_SetReal(result, ready ? 1.0 : 0.0);
        return;
    }
    RValue_SetReal(result, PageReady(PZGI32(args, 0)) ? 1.0 : 0.0);
}

void F_TexturePrefetch(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // No path changes this value, so the result tells a script nothing about whether the load
    // succeeded.
    RValue_SetReal(result, -1.0);
    int32_t index = -1;
    bool isGroup = false;
    const TextureGroup* g = GroupArgument(args, "texture_prefetch", &index, &isGroup);
    if (isGroup) {
        if (!g) return;
        // Loading may grow the page table, never the group's own list.
        for (int32_t i = 0; i < g->pageCount; ++i) PrefetchPage(g->pages[i], nullptr);
        // One status refresh covers the whole group once every page has been asked for.
        TextureGroup_UpdateStatus(index);
        return;
    }
    const int32_t page = PZGI32(args, 0);
    PrefetchPage(page, nullptr);
    // Only the page is known here, so the status is refreshed through it, even when the page holds
    // no texture yet.
    TextureGroup_UpdateStatusOfPage(page);
}

void F_TextureFlush(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1.0);
    int32_t index = -1;
    bool isGroup = false;
    const TextureGroup* g = GroupArgument(args, "texture_flush", &index, &isGroup);
    TextureLoadManager& m = g_TextureLoadManager;
    if (isGroup) {
        if (!g) return;
        // The group's requests and those of its pages asked for one by one.
        m.CancelGroup(index, true);
        for (int32_t i = 0; i < g->pageCount; ++i) m.CancelPage(g->pages[i], false);
        // Comes after the cancels and before the first release. A request left pending could load
        // a page again after its flush, and queued draws may still refer to the textures.
        GR_Batch_Flush();
        for (int32_t i = 0; i < g->pageCount; ++i) FlushPage(g->pages[i]);
        return;
    }
    const int32_t page = PZGI32(args, 0);
    // The same order as for a group: cancel, submit the batch, then release.
    m.CancelPage(page, true);
    GR_Batch_Flush();
    FlushPage(page);
}

namespace {

enum class GroupList { Textures, Sprites, Fonts, Tilesets };

void GroupListResult(RValue* result, int32_t argc, const RValue* args, const char* name, GroupList which) {
    // A wrong argument count reports an error and returns with the result untouched.
    if (argc != 1) {
        Error_Report("%s() - needs the name of the texture group", name);
        return;
    }
    // Calls the lookup directly instead of GroupArgument, so an unknown name is not logged. The
    // count then stays 0 and the script receives an empty array.
    const TextureGroup* g = TextureGroup_Find(PZGS(args, 0), nullptr);
    const int32_t* items = nullptr;
    int32_t count = 0;
    if (g) {
        // Each case sets the pointer and its count together; the copy loop below trusts that they
        // match.
        switch (which) {
            case GroupList::Textures: items = g->pages, count = g->pageCount; break;
            case GroupList::Sprites: items = g->sprites, count = g->spriteCount; break;
            case GroupList::Fonts: items = g->fonts, count = g->fontCount; break;
            case GroupList::Tilesets: items = g->tilesets, count = g->tilesetCount; break;
        }
    }
    RValue_Free(result);
    CreateRealArray(result, 0, nullptr);
    // Items keep the group's order: pages 3 and 7 become the array [3, 7]. Each value is a plain
    // real that owns nothing, so it needs no release.
    for (int32_t i = 0; i < count; ++i) {
        RValue v;
        RValue_SetReal(&v, double(items[i]));
        ArrayAppendValue(result, &v);
    }
}

}  // namespace

void F_TextureGroupGetTextures(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GroupListResult(result, argc, args, "texturegroup_get_textures", GroupList::Textures);
}
void F_TextureGroupGetSprites(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GroupListResult(result, argc, args, "texturegroup_get_sprites", GroupList::Sprites);
}
void F_TextureGroupGetFonts(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GroupListResult(result, argc, args, "texturegroup_get_fonts", GroupList::Fonts);
}
void F_TextureGroupGetTilesets(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    GroupListResult(result, argc, args, "texturegroup_get_tilesets", GroupList::Tilesets);
}

void F_TextureGroupLoad(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    // A missing or non-string argument gives -1 without a log line; only an unknown name is
    // logged.
    if (argc < 1 || args[0].Kind() != KIND_STRING) return;
    int32_t index = -1;
    bool isGroup = false;
    if (!GroupArgument(args, "texturegroup_load", &index, &isGroup)) return;
    // Prefetching is the default when the second argument is left out.
    const bool prefetch = argc > 1 ? PZGB(args, 1) : true;
    TextureLoadManager& m = g_TextureLoadManager;
    // A result of 0 says only that LoadGroup returned true. Whether the pages hold fetched
    // textures is what F_TextureIsReady answers.
    if (m.LoadGroup(index, prefetch, m.asynchronous != 0)) RValue_SetReal(result, 0.0);
}

void F_TextureGroupUnload(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1.0);
    // With non-strings turned away here, a null from GroupArgument can only mean an unknown name,
    // so isGroup needs no test.
    if (args[0].Kind() != KIND_STRING) return;
    int32_t index = -1;
    bool isGroup = false;
    if (!GroupArgument(args, "texturegroup_unload", &index, &isGroup)) return;
    if (g_TextureLoadManager.UnloadGroup(index)) RValue_SetReal(result, 0.0);
}

void F_TextureGroupGetStatus(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1.0);
    if (args[0].Kind() != KIND_STRING) return;
    int32_t index = -1;
    bool isGroup = false;
    const TextureGroup* g = GroupArgument(args, "texturegroup_get_status", &index, &isGroup);
    if (!g) return;
    const int32_t status = TextureGroup_GetStatus(index);
    // An undetermined status and an unknown name both leave the script with -1; the log line tells
    // them apart.
    if (status < 0) {
        ConsoleChannel.Printf("texturegroup_get_status(): Cannot determine status of texture group %s\n", g->name);
        return;
    }
    RValue_SetReal(result, double(status));
}

void F_TextureGroupSetMode(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1.0);
    TextureLoadManager& m = g_TextureLoadManager;
    // The argument is stored inverted: true sets automatic to 0 and false sets it to 1. An
    // argument that is left out keeps its current setting.
    if (argc > 0) m.automatic = PZGB(args, 0) ? 0 : 1;
    if (argc > 1) {
        m.debug = PZGB(args, 1) ? 1 : 0;
        // The texture-group panel alone, or no overlay display at all.
        GR_DebugOverlayFlags = m.debug ? GR_OVERLAY_TEXTURE_GROUPS : 0;
    }
    if (argc > 2) {
        int32_t sprite = PZGI32(args, 2);
        // A negative number skips the check and the message, because it is the way to ask for the
        // default.
        if (sprite >= 0 && !Sprite_Exists(sprite)) {
            ConsoleChannel.Printf("texturegroup_mode: Specified sprite %d does not exist, switching back to default\n",
                                  sprite);
            sprite = -1;
        }
        // Every negative value is stored as -1: -5 becomes -1, while an existing sprite 12 stays
        // 12.
        m.fallbackSprite = sprite < 0 ? -1 : sprite;
    }
}

void F_TextureDebugMessages(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    TextureDebugLevel = PZGI32(args, 0);
    RValue_SetReal(result, -1.0);
}

// ---- the texture objects' debug lines ----------------------------------------------------------------

namespace {

void LogTexture(const TextureObject* t, const char* what) {
    // Level 0 logs nothing, 1 logs only textures whose page belongs to a group, and 2 or more also
    // logs those without one. A negative level passes this test but not the later one, so it acts
    // like 1. Textures with page -1 are never logged.
    if (TextureDebugLevel == 0 || !t || t->page == -1) return;
    if (const TextureGroup* g = TextureGroup_FindByPage(t->page)) {
        // A group may have no name, and passing null for %s is undefined, so an empty string is
        // printed instead.
        ConsoleChannel.Printf("Texture %s - Group: \"%s\", Texture ID: %d, Width: %d, Height %d\n", what,
                              g->name ? g->name : "", t->page, t->width, t->height);
    } else if (TextureDebugLevel > 1) {
        ConsoleChannel.Printf("Texture %s - Group: None, Texture ID: %d, Width: %d, Height %d\n", what, t->page,
                              t->width, t->height);
    }
}

}  // namespace

// Null may be passed to both of these functions, since LogTexture drops it before reading any
// field.
void Texture_LogUnpacked(const TextureObject* texture) { LogTexture(texture, "unpacked"); }
void Texture_LogFlushed(const TextureObject* texture) { LogTexture(texture, "flushed"); }
