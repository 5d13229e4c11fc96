// Drawing tilemaps and single tiles from a tile set. An uncropped tile-set image is drawn as quads
// written straight into the vertex batch; a cropped one tile by tile through the background's part
// drawer, which knows how to clip to the trimmed image. Either way only the cells that can show in
// the view.
#include "Files/Room/Room_Tilemap.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Platform/MemoryManager.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Views.h"

namespace {

using TilemapV24 = GR_Vertex24;

// Triangle list, the batch's primitive code.
constexpr int32_t kTriangleList = 4;
// Quads a chunk of batch space holds: a sixth of the batch, six vertices a quad.
constexpr int64_t kChunkQuads = GR_Batch_MaxVerts() / 6;

// Corners in the order the quad's two triangles are written.
enum { TL = 0, TR = 1, BL = 2, BR = 3 };
constexpr int kQuadOrder[6] = {TL, TR, BL, BL, TR, BR};

struct CornerUVs {
    float u[4], v[4];
};

// The resident page of an index; asking for it to be loaded when it is not.
TexturePage* ResidentPage(int32_t index) {
    if (index < 0 || !GR_Texture_Prepare(index, 0, 0, 0, 1)) return nullptr;
    TexturePage* p = GR_Texture_GetIfUsed(index);
    return p && p->texture ? p : nullptr;
}

// A frame the tile set can look up: truncated toward zero and wrapped into 0 .. frames per tile - 1,
// so that a negative frame never reaches into the row of the tile before. A frame that is not a
// number (or a tile set without frames) gives frame 0.
int32_t WrapFrame(double frame, int32_t framesPerTile) {
    if (!std::isfinite(frame) || framesPerTile <= 0) return 0;
    double r = std::fmod(std::trunc(frame), double(framesPerTile));
    if (r < 0) r += framesPerTile;
    return int32_t(r);
}

// The image tile drawn for a tile index in a frame; 0 (nothing) when the frame table says so or has
// no entry there.
uint32_t ImageTile(const CBackground* tileset, uint32_t index, int32_t frame) {
    const int32_t tile = tileset->GetFrame(int32_t(index), frame);
    return tile > 0 ? uint32_t(tile) : 0u;
}

void TileUVs(const TileMapping& m, uint32_t tile, uint32_t columns, uint32_t word, CornerUVs& c) {
    const uint32_t column = columns ? tile % columns : tile, row = columns ? tile / columns : 0;
    const float left = m.originU + m.cellU * float(column), top = m.originV + m.cellV * float(row);
    float ua = left, ub = left + m.tileU, va = top, vb = top + m.tileV;
    if (word & TILE_MIRROR) std::swap(ua, ub);
    if (word & TILE_FLIP) std::swap(va, vb);
    if (word & TILE_ROTATE) {
        // Turned a quarter clockwise: the image's left column runs along the top.
        c.u[TL] = ua, c.v[TL] = vb;
        c.u[TR] = ua, c.v[TR] = va;
        c.u[BL] = ub, c.v[BL] = vb;
        c.u[BR] = ub, c.v[BR] = va;
    } else {
        c.u[TL] = ua, c.v[TL] = va;
        c.u[TR] = ub, c.v[TR] = va;
        c.u[BL] = ua, c.v[BL] = vb;
        c.u[BR] = ub, c.v[BR] = vb;
    }
}

void WriteQuad(TilemapV24* out, float left, float top, float right, float bottom, float z, uint32_t colour,
               const CornerUVs& c) {
    const float x[4] = {left, right, left, right}, y[4] = {top, top, bottom, bottom};
    for (int i = 0; i < 6; ++i) {
        const int k = kQuadOrder[i];
        out[i] = TilemapV24{x[k], y[k], z, colour, c.u[k], c.v[k]};
    }
}

// One tile of a cropped image through the part drawer, placed so that mirror, flip and rotation
// keep it inside its cell at (x, y). The part drawer takes the rectangle in the image's own pixels
// and scales it to the page itself.
void DrawTilePart(const CBackground* tileset, uint32_t tile, uint32_t word, float x, float y, uint32_t colour,
                  float alpha) {
    const float tw = float(tileset->m_TileWidth), th = float(tileset->m_TileHeight);
    const float hw = tw / 2, hh = th / 2;
    const float sx = (word & TILE_MIRROR) ? -1.0f : 1.0f, sy = (word & TILE_FLIP) ? -1.0f : 1.0f;
    const bool rotate = (word & TILE_ROTATE) != 0;
    const float dx = rotate ? hh + sy * hh : hw - sx * hw;
    const float dy = rotate ? hw - sx * hw : hh - sy * hh;
    const uint32_t columns = uint32_t(tileset->m_TileColumns);
    const uint32_t column = columns ? tile % columns : tile, row = columns ? tile / columns : 0;
    const float hsep = float(tileset->m_TileHSep), vsep = float(tileset->m_TileVSep);
    const float left = (tw + 2 * hsep) * float(column) + hsep, top = (th + 2 * vsep) * float(row) + vsep;
    tileset->DrawPart(colour, colour, colour, colour, left, top, tw, th, x + dx, y + dy, sx, sy, rotate ? -90.0f : 0.0f,
                      alpha);
}

// The first and end cell (0 .. count) of the span a view sees on one axis. Worked in doubles and
// clamped before any conversion: a huge or non-numeric origin or view gives an empty or whole span,
// never an undefined conversion.
void CellSpan(double viewStart, double viewEnd, double origin, int32_t size, int32_t count, int64_t* first,
              int64_t* end) {
    auto clamp = [count](double v) -> int64_t {
        if (!(v > 0)) return 0;
        if (v >= double(count)) return count;
        return int64_t(v);
    };
    origin = std::trunc(origin);
    *first = clamp(std::trunc((viewStart - origin) / size));
    *end = clamp(std::trunc((viewEnd - origin + size) / size));
}

// Whether a tile set can place tiles at all: tiles of no size draw nothing.
bool HasTiles(const CBackground* tileset) { return tileset->m_TileWidth > 0 && tileset->m_TileHeight > 0; }

void DrawFast(const RoomViewRect& view, const TileMapping& m, const CBackground* ts, const CTilemapElement* map,
              uint32_t mask, int32_t frame, double ox, double oy, float depth) {
    const int32_t tw = ts->m_TileWidth, th = ts->m_TileHeight;
    int64_t c0, c1, r0, r1;
    CellSpan(view.left, view.right, ox, tw, map->width, &c0, &c1);
    CellSpan(view.top, view.bottom, oy, th, map->height, &r0, &r1);
    if (c1 <= c0 || r1 <= r0) return;
    const uint32_t columns = uint32_t(ts->m_TileColumns);
    const float fx = float(ox), fy = float(oy);
    int64_t unvisited = (c1 - c0) * (r1 - r0);
    TilemapV24* out = nullptr;
    int64_t room = 0;  // quads left in the chunk taken
    for (int64_t r = r0; r < r1; ++r) {
        const uint32_t* row = map->cells + r * int64_t(map->width);
        const float top = fy + float(r) * float(th), bottom = top + float(th);
        for (int64_t c = c0; c < c1; ++c, --unvisited) {
            const uint32_t word = row[c] & mask;
            const uint32_t index = word & TILE_INDEX_MASK;
            if (!index) continue;
            const uint32_t tile = ImageTile(ts, index, frame);
            if (!tile) continue;
            if (room == 0) {
                room = std::min(unvisited, kChunkQuads);
                out = static_cast<TilemapV24*>(GR_Batch_AllocVerts(kTriangleList, m.texture, GR_LAYOUT_TEXTURED,
                                                            int32_t(room * 6)));
            }
            CornerUVs uv;
            TileUVs(m, tile, columns, word, uv);
            const float left = fx + float(c) * float(tw);
            WriteQuad(out, left, top, left + float(tw), bottom, depth, 0xFFFFFFFFu, uv);
            out += 6;
            --room;
        }
    }
    if (room) GR_Batch_UnallocVerts(int32_t(room * 6));
}

// A trimmed image's tile is a part placed at its cell's top-left corner, and it need not keep to the
// cell: a turned tile that is not square is as wide as the cell is tall. So the cells drawn are
// those within a tile's longer side of the view, which also covers the fraction of the origin that
// the span leaves out.
void DrawTileByTile(const RoomViewRect& view, const CBackground* ts, const CTilemapElement* map, uint32_t mask,
                    int32_t frame, double ox, double oy) {
    const double reach = double(std::max(ts->m_TileWidth, ts->m_TileHeight));
    int64_t c0, c1, r0, r1;
    CellSpan(view.left - reach, view.right + reach, ox, ts->m_TileWidth, map->width, &c0, &c1);
    CellSpan(view.top - reach, view.bottom + reach, oy, ts->m_TileHeight, map->height, &r0, &r1);
    const float tw = float(ts->m_TileWidth), th = float(ts->m_TileHeight);
    const float fx = float(ox), fy = float(oy);
    for (int64_t r = r0; r < r1; ++r) {
        const uint32_t* row = map->cells + r * int64_t(map->width);
        for (int64_t c = c0; c < c1; ++c) {
            const uint32_t word = row[c] & mask;
            const uint32_t index = word & TILE_INDEX_MASK;
            if (!index) continue;
            const uint32_t tile = ImageTile(ts, index, frame);
            if (!tile) continue;
            DrawTilePart(ts, tile, word, fx + tw * float(c), fy + th * float(r), 0xFFFFFFFFu, 1.0f);
        }
    }
}

}  // namespace

bool TileMapping_Setup(const CBackground* tileset, TileMapping* m) {
    *m = TileMapping{};
    if (!tileset) return false;
    const TexturePageEntry* e = tileset->Entry();
    if (!e) {
        // An image on a page of its own: the page is the image.
        TexturePage* p = ResidentPage(tileset->TextureId());
        if (!p) return false;
        m->texture = p->texture;
        m->tileU = float(tileset->m_TileWidth) * p->texelWidth;
        m->tileV = float(tileset->m_TileHeight) * p->texelHeight;
        m->borderU = float(tileset->m_TileHSep) * p->texelWidth;
        m->borderV = float(tileset->m_TileVSep) * p->texelHeight;
        m->originU = m->borderU, m->originV = m->borderV;
        m->cellU = 2 * m->borderU + m->tileU;
        m->cellV = 2 * m->borderV + m->tileV;
        m->fast = true;
        return true;
    }
    // Known by its address; read by value, as entries in the package need not be aligned.
    if (GR_TPE_IsUnmapped(e)) return false;
    TexturePageEntry entry;
    std::memcpy(&entry, e, sizeof entry);
    TexturePage* p = ResidentPage(entry.page);
    if (!p) return false;
    m->texture = p->texture;
    // A trimmed size of 0 counts as 1, as the entry drawers take it.
    const float cropW = float(std::max<int16_t>(entry.cropWidth, 1));
    const float cropH = float(std::max<int16_t>(entry.cropHeight, 1));
    const bool cropped = entry.xOffset != 0 || entry.yOffset != 0 || entry.cropWidth != entry.frameWidth ||
                         entry.cropHeight != entry.frameHeight;
    m->scaleX = float(entry.width) / cropW;
    m->scaleY = float(entry.height) / cropH;
    if (cropped) return true;
    const float texelW = p->texelWidth * m->scaleX, texelH = p->texelHeight * m->scaleY;
    m->tileU = texelW * float(tileset->m_TileWidth);
    m->tileV = texelH * float(tileset->m_TileHeight);
    m->borderU = texelW * float(tileset->m_TileHSep);
    m->borderV = texelH * float(tileset->m_TileVSep);
    m->originU = m->borderU + p->texelWidth * float(entry.x);
    m->originV = m->borderV + p->texelHeight * float(entry.y);
    m->cellU = 2 * m->borderU + m->tileU;
    m->cellV = 2 * m->borderV + m->tileV;
    m->fast = true;
    return true;
}

void Tilemap_Draw(const RoomViewRect& view, CLayer* layer, CTilemapElement* tilemap, float x, float y, float depth) {
    if (!tilemap || !tilemap->cells || tilemap->width <= 0 || tilemap->height <= 0) return;
    const CBackground* ts = Background_Get(tilemap->tileset);
    if (!ts || !HasTiles(ts)) return;
    TileMapping m;
    if (!TileMapping_Setup(ts, &m)) return;
    double ox = x, oy = y;
    if (layer) {
        ox = double(layer->xOffset) + tilemap->x;
        oy = double(layer->yOffset) + tilemap->y;
        depth = GR_DrawDepth;
    }
    const uint32_t mask = g_TileGlobalMask & tilemap->mask;
    const int32_t frame = WrapFrame(tilemap->frame, ts->m_FramesPerTile);
    if (m.fast) {
        DrawFast(view, m, ts, tilemap, mask, frame, ox, oy, depth);
        return;
    }
    // The part drawer writes at the draw depth.
    const float saved = GR_DrawDepth;
    GR_DrawDepth = depth;
    DrawTileByTile(view, ts, tilemap, mask, frame, ox, oy);
    GR_DrawDepth = saved;
}

void Tile_Draw(const RoomViewRect&, CBackground* tileset, uint32_t word, int32_t frame, float x, float y, float depth) {
    if (!tileset || !HasTiles(tileset)) return;
    TileMapping m;
    if (!TileMapping_Setup(tileset, &m)) return;
    // The global mask applies on both paths, so a tile looks the same whether its image was trimmed.
    word &= g_TileGlobalMask;
    const uint32_t index = word & TILE_INDEX_MASK;
    if (!index) return;
    const uint32_t tile = ImageTile(tileset, index, WrapFrame(frame, tileset->m_FramesPerTile));
    if (!tile) return;
    const uint32_t colour = GR_Draw_GetColour() & 0xFFFFFFu;
    const float alpha = GR_Draw_GetAlpha();
    if (m.fast) {
        const float a = std::clamp(alpha, 0.0f, 1.0f) * 255.0f;
        CornerUVs uv;
        TileUVs(m, tile, uint32_t(tileset->m_TileColumns), word, uv);
        auto* out = static_cast<TilemapV24*>(GR_Batch_AllocVerts(kTriangleList, m.texture, GR_LAYOUT_TEXTURED, 6));
        WriteQuad(out, x, y, x + float(tileset->m_TileWidth), y + float(tileset->m_TileHeight), depth,
                  colour | uint32_t(a) << 24, uv);
        return;
    }
    const float saved = GR_DrawDepth;
    GR_DrawDepth = depth;
    DrawTilePart(tileset, tile, word, x, y, colour, alpha);
    GR_DrawDepth = saved;
}

bool Tilemap_CellCountFits(int64_t width, int64_t height) {
    return width >= 0 && height >= 0 && width <= TILEMAP_MAX_CELLS && height <= TILEMAP_MAX_CELLS &&
           width * height <= TILEMAP_MAX_CELLS;
}

bool Tilemap_Resize(CTilemapElement* tilemap, int32_t width, int32_t height) {
    if (!tilemap) return false;
    if (width == tilemap->width && height == tilemap->height) return true;
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (!Tilemap_CellCountFits(width, height)) return false;
    const size_t count = size_t(width) * size_t(height);
    auto* cells = static_cast<uint32_t*>(MM_Alloc(count * sizeof(uint32_t)));
    if (!cells) return false;
    std::memset(cells, 0, count * sizeof(uint32_t));
    if (const uint32_t* old = tilemap->cells) {
        const int32_t rows = std::min(height, tilemap->height), columns = std::min(width, tilemap->width);
        for (int32_t y = 0; y < rows; ++y)
            std::memcpy(cells + size_t(y) * size_t(width), old + size_t(y) * size_t(tilemap->width),
                        size_t(std::max(columns, 0)) * sizeof(uint32_t));
        // Cells read from the package are used in place and never freed; others wait for a built-in
        // that may still read the old cells below the script that resized the tilemap.
        if (!GameData_Contains(old)) Guard_Free(tilemap->cells);
    }
    tilemap->cells = cells;
    tilemap->width = width;
    tilemap->height = height;
    return true;
}
