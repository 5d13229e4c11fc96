// Fonts rasterised at run time: a font file opened with FreeType, its glyph table and kerning pairs
// built from the face, and the glyph cache, one square page cut into equal cells that glyphs are
// rasterised into on first lookup and that are reused oldest-first.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/IO/LoadSave.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"

namespace {

// An empty cache pixel: white with alpha 0, so that filtering at a glyph's edge blends to white.
constexpr uint32_t kClearPixel = 0x00FFFFFFu;
constexpr int32_t kKerningScratch = 128;
// Used when FreeType's distance-field renderer does not say how far its field reaches.
constexpr FT_Int kDefaultSpread = 8;

int32_t Ceil26(FT_Pos v) { return int32_t((v + 63) >> 6); }

// Clear pixels around every cell of the cache page, so that filtering never reaches a neighbour.
constexpr int32_t kBorder = 2;

// The largest cache page side a font may have (64 MiB of pixels), smaller where the device takes
// less. A size whose glyph cell (distance-field padding included) does not fit it is refused: the
// page and every glyph's bitmap would run to gigabytes and minutes of rasterising.
constexpr int32_t kLargestPage = 4096;
int32_t LargestPage() { return std::max(std::min(kLargestPage, GR_Capabilities.maxTextureSize), 1); }

// A glyph cell of the face at its set size, with `padding` added to both sides' total.
int32_t CellWidth(const FT_Size_Metrics& metrics, int32_t padding) { return padding + Ceil26(metrics.max_advance); }
int32_t CellHeight(const FT_Size_Metrics& metrics, int32_t padding) {
    return padding + Ceil26(metrics.height * 9 / 8);
}

// The whole font file, from the save area when it is there, else from the bundle.
uint8_t* ReadFontFile(const char* name, uint32_t* length) {
    if (LoadSave_SaveFileExists(name)) return LoadSave_ReadSaveFile(name, length);
    if (LoadSave_BundleFileExists(name)) return LoadSave_ReadBundleFile(name, length);
    return nullptr;
}

int32_t BytesPerPixel(const TextureObject* texture) { return texture->format == 6 ? 4 : 2; }

// Fills a rectangle of the CPU copy with clear pixels; the part outside the texture is skipped.
void ClearRect(TextureObject* texture, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!texture || !texture->pixels || BytesPerPixel(texture) != 4) return;
    const int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int32_t x1 = std::min(x + w, texture->width), y1 = std::min(y + h, texture->height);
    for (int32_t row = y0; row < y1; ++row) {
        auto* p = reinterpret_cast<uint32_t*>(texture->pixels + (size_t(row) * texture->width + x0) * 4);
        std::fill(p, p + std::max(x1 - x0, 0), kClearPixel);
    }
}

// The alpha of pixel `column` of a bitmap row; false for pixel modes that are not copied.
bool BitmapAlpha(const FT_Bitmap& bitmap, const uint8_t* row, int32_t column, uint8_t* alpha) {
    switch (bitmap.pixel_mode) {
        case FT_PIXEL_MODE_MONO: *alpha = (row[column >> 3] & (0x80 >> (column & 7))) ? 255 : 0; return true;
        case FT_PIXEL_MODE_GRAY: *alpha = row[column]; return true;
        // The 2- and 4-bit modes of embedded strikes are scaled to the full range: full coverage
        // then draws as solid as it does in the 8-bit mode.
        case FT_PIXEL_MODE_GRAY2: *alpha = uint8_t(((row[column >> 2] >> (6 - 2 * (column & 3))) & 3) * 85); return true;
        case FT_PIXEL_MODE_GRAY4: *alpha = uint8_t(((row[column >> 1] >> (4 - 4 * (column & 1))) & 15) * 17); return true;
        default: return false;
    }
}

// The spread of FreeType's bitmap-to-distance-field renderer.
FT_Int DistanceFieldSpread(FT_Face face) {
    FT_Int spread = 0;
    if (!face || FT_Property_Get(face->glyph->library, "bsdf", "spread", &spread) != 0 || spread <= 0)
        return kDefaultSpread;
    return spread;
}

// What distance-field glyphs add to a cell's width and to its height: the field reaches `spread`
// pixels past the glyph on either side.
int32_t DistanceFieldPadding(FT_Face face) { return 2 * int32_t(DistanceFieldSpread(face)); }

// Deletes every slot; with `uncache` the glyphs they hold become uncached.
void DeleteSlots(GlyphCache& cache, bool uncache) {
    for (GlyphCacheSlot* slot = cache.m_pNewest; slot;) {
        GlyphCacheSlot* next = slot->next;
        if (uncache && slot->glyph) slot->glyph->x = slot->glyph->y = -1;
        delete slot;
        slot = next;
    }
    cache.m_pNewest = cache.m_pOldest = nullptr;
}

// The cache's square page of `size` pixels a side (at most what the device takes), every pixel
// clear; an old page is freed.
void CreatePage(GlyphCache& cache, int32_t size) {
    if (cache.m_Page >= 0) GR_Texture_Free(cache.m_Page);
    size = std::clamp(size, 1, std::max(GR_Capabilities.maxTextureSize, 1));
    cache.m_Page = GR_Texture_CreateEmpty(size, size, false, 4);
    cache.m_pTexture = cache.m_Page >= 0 ? GR_Texture_GetTextureObject(cache.m_Page) : nullptr;
    cache.m_TextureWidth = cache.m_pTexture ? cache.m_pTexture->width : 0;
    cache.m_TextureHeight = cache.m_pTexture ? cache.m_pTexture->height : 0;
    ClearRect(cache.m_pTexture, 0, 0, cache.m_TextureWidth, cache.m_TextureHeight);
}

// Renders the glyph into its slot's cell (already cleared) and takes its metrics from the render.
// A glyph FreeType cannot load or render keeps its table metrics and an empty cell.
void Rasterise(GlyphCache& cache, FontGlyph* glyph, const GlyphCacheSlot* slot, bool antialias) {
    FT_Face face = cache.m_Face;
    if (!face || !cache.m_pTexture || !cache.m_pTexture->pixels || BytesPerPixel(cache.m_pTexture) != 4) return;
    if (FT_Load_Glyph(face, FT_Get_Char_Index(face, glyph->code), FT_LOAD_DEFAULT) != 0) return;
    FT_GlyphSlot g = face->glyph;
    if (FT_Render_Glyph(g, antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0) return;
    int32_t dx = 0, dy = 0;
    if (cache.m_SDF) {
        const FT_Int left = g->bitmap_left, top = g->bitmap_top;
        if (FT_Render_Glyph(g, FT_RENDER_MODE_SDF) != 0) return;
        dx = left - g->bitmap_left;
        dy = g->bitmap_top - top;
    }
    const FT_Bitmap& bitmap = g->bitmap;
    glyph->shift = int16_t(Ceil26(g->metrics.horiAdvance));
    glyph->offset = int16_t(Ceil26(g->metrics.horiBearingX));
    glyph->x = int16_t(glyph->x + dx);
    glyph->y = int16_t(glyph->y + dy);
    const int32_t top = std::max(0, Ceil26(face->size->metrics.ascender - g->metrics.horiBearingY));
    const int32_t bitmapWidth = int32_t(bitmap.width), bitmapRows = int32_t(bitmap.rows);
    glyph->width = int16_t(std::max(std::min(bitmapWidth, cache.m_CellWidth - dx), 0));
    glyph->height = int16_t(std::max(std::min(top + bitmapRows, cache.m_CellHeight - dy), 0));

    // Rows and columns beyond the cell are dropped, and so is anything beyond the page.
    const int32_t rows = std::min({bitmapRows, cache.m_CellHeight - top, cache.m_TextureHeight - (slot->y + top)});
    const int32_t columns = std::min({bitmapWidth, cache.m_CellWidth, cache.m_TextureWidth - slot->x});
    if (rows <= 0 || columns <= 0 || !bitmap.buffer) return;
    const uint8_t* source = bitmap.buffer;
    // A negative pitch stores the rows bottom first.
    if (bitmap.pitch < 0) source -= ptrdiff_t(bitmap.pitch) * (bitmapRows - 1);
    for (int32_t r = 0; r < rows; ++r, source += bitmap.pitch) {
        auto* out = cache.m_pTexture->pixels + (size_t(slot->y + top + r) * cache.m_TextureWidth + slot->x) * 4;
        for (int32_t c = 0; c < columns; ++c, out += 4) {
            uint8_t alpha;
            if (!BitmapAlpha(bitmap, source, c, &alpha)) break;
            out[0] = out[1] = out[2] = 255;
            out[3] = alpha;
        }
    }
}

}  // namespace

// ---- the glyph cache ------------------------------------------------------------------------------

void GlyphCache::Init(int32_t size, FT_FaceRec_* face) {
    // What a font built before left here went with its Clear: the page (its own page) is freed and
    // the glyphs the slots held are gone.
    DeleteSlots(*this, false);
    m_Page = -1;
    m_pTexture = nullptr;
    m_Face = face;
    m_BorderX = m_BorderY = kBorder;
    // A page too small for one cell is grown by Rebuild.
    CreatePage(*this, size);
    Rebuild();
}

void GlyphCache::Rebuild() {
    // Quads already queued may sample the cells about to be emptied.
    GR_Batch_Flush();
    DeleteSlots(*this, true);
    if (!m_Face || !m_Face->size) return;

    const FT_Size_Metrics& metrics = m_Face->size->metrics;
    const int32_t padding = m_SDF ? DistanceFieldPadding(m_Face) : 0;
    m_CellWidth = CellWidth(metrics, padding);
    m_CellHeight = CellHeight(metrics, padding);

    // One cell with its borders must fit the page, or the single slot would be written past the
    // page's edge: a page smaller than that (a small font_texture_page_size, or the larger cells of
    // distance-field glyphs) is replaced by one that holds exactly one cell.
    const int32_t needed = std::max(m_CellWidth + 2 * m_BorderX, m_CellHeight + 2 * m_BorderY);
    if (m_TextureWidth < m_CellWidth + 2 * m_BorderX || m_TextureHeight < m_CellHeight + 2 * m_BorderY)
        CreatePage(*this, std::max({needed, m_TextureWidth, m_TextureHeight}));

    const int32_t columns = (m_TextureWidth - 2 * m_BorderX) / (m_CellWidth + m_BorderX);
    const int32_t rows = (m_TextureHeight - 2 * m_BorderY) / (m_CellHeight + m_BorderY);
    m_SlotCount = std::max(std::max(columns, 0) * std::max(rows, 0), 1);

    int32_t x = m_BorderX, y = m_BorderY;
    for (int32_t i = 0; i < m_SlotCount; ++i) {
        auto* slot = new GlyphCacheSlot;
        slot->x = x;
        slot->y = y;
        // The first slot laid out is the newest end, the last one the oldest (reused first).
        slot->previous = m_pOldest;
        if (m_pOldest) m_pOldest->next = slot;
        else m_pNewest = slot;
        m_pOldest = slot;
        x += m_CellWidth + m_BorderX;
        if (x > m_TextureWidth - m_CellWidth) {
            x = m_BorderX;
            y += m_CellHeight + m_BorderY;
        }
    }
}

GlyphCacheSlot* GlyphCache::AllocSlot(FontGlyph* glyph, int32_t frame, bool antialias) {
    GlyphCacheSlot* slot = m_pOldest;
    if (!slot || !glyph) return nullptr;
    // Oldest to newest end; a lookup of a cached glyph never reorders, so cells are reused in the
    // order they were filled.
    if (slot != m_pNewest) {
        m_pOldest = slot->previous;
        m_pOldest->next = nullptr;
        slot->previous = nullptr;
        slot->next = m_pNewest;
        m_pNewest->previous = slot;
        m_pNewest = slot;
    }
    if (slot->glyph) {
        // The glyph leaving may be in quads queued this frame: draw them before its cell changes.
        if (slot->lastUsed == frame) GR_Batch_Flush();
        slot->glyph->x = slot->glyph->y = -1;
    }
    slot->glyph = glyph;
    slot->lastUsed = frame;
    glyph->x = int16_t(slot->x);
    glyph->y = int16_t(slot->y);
    ClearRect(m_pTexture, slot->x - m_BorderX, slot->y - m_BorderY, m_CellWidth + m_BorderX,
              m_CellHeight + m_BorderY);
    Rasterise(*this, glyph, slot, antialias);
    UpdateTextureRegion(m_pTexture, slot->x - m_BorderX, slot->y - m_BorderY, m_CellWidth + m_BorderX,
                        m_CellHeight + m_BorderY);
    return slot;
}

// ---- the font -------------------------------------------------------------------------------------

void CFont::CFontFromFile(const char* fileName, bool bold, bool italic, int32_t first, int32_t last, float size) {
    Clear();
    const char* name = fileName ? fileName : "";
    const size_t length = std::strlen(name);
    m_pName = static_cast<char*>(MM_Alloc(length + 1));
    std::memcpy(m_pName, name, length + 1);
    m_Size = size;
    m_Bold = bold;
    m_Italic = italic;
    m_First = std::max(first, 0);
    m_Last = std::min(last, 255);
    m_Charset = 0;
    m_AntiAlias = Font_GetAddAntiAlias() ? 3 : 0;
    LoadFreeType();
}

bool CFont::LoadFreeType() {
    m_Valid = false;
    uint32_t length = 0;
    m_pFontFile = ReadFontFile(m_pName, &length);
    if (!m_pFontFile) {
        ConsoleChannel.Printf("FreeType :: unable to find font file %s\n", m_pName);
        return false;
    }
    m_FontFileLength = length;

    FT_Library library = Font_FreeTypeLibrary();
    FT_Face face = nullptr;
    FT_Error error = library ? FT_New_Memory_Face(library, m_pFontFile, FT_Long(length), 0, &face)
                             : FT_Err_Invalid_Library_Handle;
    if (error) {
        ConsoleChannel.Printf("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", error, error, m_pName);
        return false;
    }
    m_GlyphCache.m_Face = face;  // closed by Clear from here on
    // The size in 26.6 points, truncated; a size beyond any pixel size FreeType takes is refused by it.
    const double points = std::isfinite(m_Size) ? std::clamp(double(m_Size) * 64.0, -1e9, 1e9) : 1e9;
    if ((error = FT_Set_Char_Size(face, 0, FT_F26Dot6(points), 96, 96)) != 0) {
        ConsoleChannel.Printf("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", error, error);
        return false;
    }
    // The cell counted with the distance-field padding: the font may be switched to distance-field
    // glyphs at any time, and its larger cells must still fit a page then.
    const FT_Size_Metrics& sized = face->size->metrics;
    const int32_t padding = DistanceFieldPadding(face);
    if (std::max(CellWidth(sized, padding), CellHeight(sized, padding)) + 2 * kBorder > LargestPage()) {
        ConsoleChannel.Printf("FreeType :: font size %g is too large for the glyph cache of %s\n", double(m_Size),
                              m_pName);
        return false;
    }
    if ((error = FT_Select_Charmap(face, FT_ENCODING_UNICODE)) != 0) {
        ConsoleChannel.Printf("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", error,
                              error);
        return false;
    }

    // The character map, in its order; codes from U+10000 on count towards the cache size only.
    struct MapCode {
        FT_ULong code;
        FT_UInt index;
    };
    std::vector<MapCode> codes;
    int32_t allCodes = 0;
    FT_UInt index = 0;
    for (FT_ULong code = FT_Get_First_Char(face, &index); index != 0; code = FT_Get_Next_Char(face, code, &index)) {
        ++allCodes;
        if (code < 0x10000) codes.push_back({code, index});
    }

    m_GlyphCount = int32_t(codes.size()) + 1;
    m_ppGlyphs = static_cast<FontGlyph**>(MM_AllocZero(sizeof(FontGlyph*) * size_t(m_GlyphCount)));
    // The space is made by hand, so that every font has one even when its face has none.
    auto* space = static_cast<FontGlyph*>(MM_AllocZero(sizeof(FontGlyph)));
    space->code = 32;
    if (FT_Load_Char(face, 32, FT_LOAD_DEFAULT) == 0) space->shift = int16_t(Ceil26(face->glyph->advance.x));
    m_ppGlyphs[0] = space;

    const bool kerning = FT_HAS_KERNING(face);
    std::vector<MapCode> inRange;
    if (kerning)
        for (const MapCode& c : codes)
            if (FT_ULong(m_First) <= c.code && c.code <= FT_ULong(m_Last)) inRange.push_back(c);
    std::vector<int16_t> pairs;
    pairs.reserve(2 * kKerningScratch);
    for (size_t i = 0; i < codes.size(); ++i) {
        const MapCode& c = codes[i];
        FontGlyph record{};
        record.code = uint16_t(c.code);
        record.x = record.y = -1;
        if (FT_Load_Glyph(face, c.index, FT_LOAD_DEFAULT) == 0) {
            const FT_Glyph_Metrics& m = face->glyph->metrics;
            record.width = int16_t(Ceil26(m.width));
            record.height = int16_t(Ceil26(face->size->metrics.ascender + m.height - m.horiBearingY));
            record.shift = int16_t(Ceil26(m.horiAdvance));
            record.offset = int16_t(Ceil26(m.horiBearingX));
        }
        pairs.clear();
        if (kerning && FT_ULong(m_First) <= c.code && c.code <= FT_ULong(m_Last)) {
            for (const MapCode& p : inRange) {
                FT_Vector v{};
                if (FT_Get_Kerning(face, p.index, c.index, FT_KERNING_DEFAULT, &v) == 0 && v.x != 0) {
                    pairs.push_back(int16_t(p.code));
                    pairs.push_back(int16_t(Ceil26(v.x)));
                }
            }
        }
        // A record holds at most 32767 pairs (its count is 16-bit).
        const size_t pairCount = std::min<size_t>(pairs.size() / 2, 32767);
        record.kerningCount = int16_t(pairCount);
        auto* glyph = static_cast<FontGlyph*>(MM_Alloc(sizeof(FontGlyph) + pairCount * 4));
        *glyph = record;
        if (pairCount) std::memcpy(glyph->Kerning(), pairs.data(), pairCount * 4);
        m_ppGlyphs[i + 1] = glyph;
    }
    std::stable_sort(m_ppGlyphs, m_ppGlyphs + m_GlyphCount,
                     [](const FontGlyph* a, const FontGlyph* b) { return a->code < b->code; });

    const FT_Size_Metrics& metrics = face->size->metrics;
    m_LineHeight = Ceil26(metrics.height);

    // About four cells of estimated area per character code, never more than the size asked for.
    int64_t size = g_FontTexturePageSize;
    const int64_t area = int64_t(Ceil26(metrics.max_advance) + 4) * (Ceil26(metrics.height) + 4);
    const int64_t wanted = 4 * int64_t(allCodes + 1);
    if (area > 0)
        while (size * size / area > wanted) size /= 2;
    m_GlyphCache.Init(int32_t(std::clamp<int64_t>(size, INT32_MIN, INT32_MAX)), face);

    m_ppCacheSlots = static_cast<GlyphCacheSlot**>(MM_AllocZero(sizeof(GlyphCacheSlot*) * size_t(m_GlyphCount)));
    m_OwnPage = m_GlyphCache.m_Page;
    m_EdgeBleed = 0;
    m_Valid = m_GlyphCache.m_pTexture != nullptr;
    return m_Valid;
}

void CFont::SetSDF(bool enable) {
    if (!IsFreeType() || m_GlyphCache.m_SDF == enable) return;
    m_GlyphCache.m_SDF = enable;
    m_GlyphCache.Rebuild();
    // Larger cells may have needed a larger page.
    m_OwnPage = m_GlyphCache.m_Page;
}

void CFont::CacheGlyph(int32_t index) {
    if (!IsFreeType() || index < 0 || index >= m_GlyphCount) return;
    FontGlyph* glyph = m_ppGlyphs[index];
    const int32_t frame = GR_DebugOverlay_FrameCount();
    if (glyph->x == -1 && glyph->y == -1)
        m_ppCacheSlots[index] = m_GlyphCache.AllocSlot(glyph, frame, m_AntiAlias != 0);
    // The space made by hand is never in a cell.
    if (GlyphCacheSlot* slot = m_ppCacheSlots[index]; slot && slot->glyph == glyph) slot->lastUsed = frame;
}
