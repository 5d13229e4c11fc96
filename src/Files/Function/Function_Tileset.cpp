// The tile-set built-ins over the background list.
#include "Files/Function/Function_Tileset.h"

#include <cstring>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_InfoStruct.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/GC.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray_Results.h"
#include "Platform/ScriptObject.h"

namespace {


// Shared by the texture and coordinate built-ins. Null means the error has already been raised, so
// callers just return.
const CBackground* TileSetOrRaise(RValue* args) {
    const CBackground* b = Background_Get(PZGI32(args, 0));
    if (!b) Error_Report("Trying to get texture from non-existing background.");
    return b;
}

}  // namespace

void F_TilesetGetName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetString(result, Background_GetName(PZGI32(args, 0)));
}

void F_TilesetGetInfo(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CBackground* b = Background_Get(PZGI32(args, 0));
    // An unknown tile set raises nothing here and leaves the result as it came in.
    if (!b) return;
    int64_t texture = -1;
    if (const TexturePageEntry* e = b->Entry()) {
        TexturePageEntry v;
        // A byte copy puts no alignment demand on the entry's address, which reading its fields in
        // place would do.
        std::memcpy(&v, e, sizeof v);
        texture = v.page;
    } else {
        texture = b->TextureId();
    }
    const InfoStruct info(result);
    // The frame length is held in thousandths of a millisecond, so a stored 250000 is reported as
    // 250.
    const std::pair<const char*, double> fields[] = {
        {"width", b->GetWidth()},
        {"height", b->GetHeight()},
        {"texture", double(texture)},
        {"tile_width", b->m_TileWidth},
        {"tile_height", b->m_TileHeight},
        {"tile_horizontal_separator", b->m_TileHSep},
        {"tile_vertical_separator", b->m_TileVSep},
        {"tile_columns", b->m_TileColumns},
        {"tile_count", b->m_TileCount},
        {"frame_count", b->m_FramesPerTile},
        {"frame_length_ms", double(b->m_FrameLength) / 1000.0},
    };
    for (const auto& f : fields) info->AddMemberReal(f.first, f.second, INFO_MEMBER_ATTRIBUTES);

    RValue frames;
    frames.kind = KIND_UNDEFINED;
    frames.flags = 0;
    frames.v64 = 0;
    // The struct is attached to the info before it is filled. Its object pointer must be taken
    // before the local value is released, and the root scope then keeps the table alive while rows
    // are allocated.
    RValue_NewStruct(&frames);
    info->AddMemberValue("frames", &frames, INFO_MEMBER_ATTRIBUTES);
    CScriptObject* table = frames.pObj;
    RValue_Free(&frames);
    GCRootScope tableRoot(table);
    std::vector<double> row;
    // Without frames per tile there is no table, and the tile count bounds nothing: it is not walked.
    const int32_t tiles = b->m_FramesPerTile > 0 ? b->m_TileCount : 0;
    // Starts at 1, so tile 0 never gets a row: a count of 3 walks tiles 1 and 2.
    for (int32_t t = 1; t < tiles; ++t) {
        // A row runs to its first 0; the tile is animated when the row starts with another tile
        // than 0 and names a tile other than its own before that.
        row.clear();
        bool other = false;
        for (int32_t f = 0; f < b->m_FramesPerTile; ++f) {
            const int32_t v = b->GetFrame(t, f);
            if (v == 0) break;
            // For tile 5, frames 5, 6, 7, 0 give the row 5, 6, 7 and set this flag. Frames 5, 5, 5
            // leave it false, so the tile is skipped as not animated.
            other = other || v != t;
            row.push_back(double(v));
        }
        if (row.empty() || !other) continue;
        RValue array;
        array.kind = KIND_UNDEFINED;
        array.flags = 0;
        array.v64 = 0;
        CreateRealArray(&array, int32_t(row.size()), row.data());
        // The member name is the tile number in decimal, so scripts look up tile 12 under "12".
        table->AddMemberValue(std::to_string(t).c_str(), &array, INFO_MEMBER_ATTRIBUTES);
        RValue_Free(&array);
    }
}

void F_TilesetGetTexture(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CBackground* b = TileSetOrRaise(args);
    if (!b) return;
    RValue_SetKindPayload(result, KIND_PTR, b->GetTexture());
}

void F_TilesetGetUVs(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CBackground* b = TileSetOrRaise(args);
    if (!b) return;
    // The answer when there is no entry or no usable page: the whole texture, no offset and full
    // size fractions.
    double uvs[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    if (const TexturePageEntry* e = b->Entry()) {
        TexturePageEntry v;
        std::memcpy(&v, e, sizeof v);
        // An unmapped entry or an unused page gives null and keeps the defaults.
        const TexturePage* page = GR_TPE_IsUnmapped(e) ? nullptr : GR_Texture_GetIfUsed(v.page);
        // Both sizes are divisors below, so a page without a positive width and height also keeps
        // the defaults.
        if (page && page->textureWidth > 0 && page->textureHeight > 0) {
            const double tw = page->textureWidth, th = page->textureHeight;
            // Pixels become fractions of the page: x 256 on a page 1024 wide gives 0.25, and with
            // a crop width of 128 the right edge is 0.375.
            uvs[0] = v.x / tw;
            uvs[1] = v.y / th;
            uvs[2] = (v.x + v.cropWidth) / tw;
            uvs[3] = (v.y + v.cropHeight) / th;
            uvs[4] = v.xOffset;
            uvs[5] = v.yOffset;
            // The share of the frame that the stored image covers: a width of 48 in a frame of 64
            // gives 0.75. A zero frame size gives 1 instead of a division by zero.
            uvs[6] = v.frameWidth != 0 ? double(v.width) / v.frameWidth : 1;
            uvs[7] = v.frameHeight != 0 ? double(v.height) / v.frameHeight : 1;
        }
    }
    RValue_SetUndefined(result);
    CreateRealArray(result, 8, uvs);
}
