// Drawing tilemaps and single tiles from a tile set: the tile word and its masks, animation frames,
// the cells a view sees, texture coordinates with mirror, flip and rotation, and the two paths
// (quads written straight into the batch for an uncropped tile-set image, tile by tile otherwise).
#pragma once
#include <cstdint>

class CLayer;
class CBackground;
struct CTilemapElement;
struct RoomViewRect;
struct TextureObject;

// Tile word bits.
constexpr uint32_t TILE_INDEX_MASK = 0x7FFFF;
constexpr uint32_t TILE_MIRROR = 0x10000000;
constexpr uint32_t TILE_FLIP = 0x20000000;
constexpr uint32_t TILE_ROTATE = 0x40000000;

// Where a tile set's tiles lie on its texture: sizes in texture coordinates of a tile, of its border
// and of a whole cell (tile and both borders), where tile 0's image starts, and the image's scale on
// its page. `fast` when the image is uncropped and its quads can be written straight into the batch;
// otherwise tiles are drawn one by one through the background's part drawer.
struct TileMapping {
    TextureObject* texture = nullptr;
    bool fast = false;
    float tileU = 0, tileV = 0;
    float borderU = 0, borderV = 0;
    float originU = 0, originV = 0;
    float cellU = 0, cellV = 0;
    float scaleX = 1, scaleY = 1;
};
// False when nothing can be drawn: no image, or its page is not resident yet (loading it is then
// asked for).
bool TileMapping_Setup(const CBackground* tileset, TileMapping* mapping);

// With a layer, the origin is the layer's offset plus the tilemap's position and the depth is the
// current draw depth; without one, (x, y) and `depth`.
void Tilemap_Draw(const RoomViewRect& view, CLayer* layer, CTilemapElement* tilemap, float x, float y, float depth);
// One tile at (x, y) in the current draw colour and alpha; nothing for a null tile set.
void Tile_Draw(const RoomViewRect& view, CBackground* tileset, uint32_t word, int32_t frame, float x, float y,
               float depth);

// The most cells a tilemap may hold (2^28 words, 1 GiB): larger sizes are refused, not allocated.
constexpr int64_t TILEMAP_MAX_CELLS = int64_t(1) << 28;
// Whether width x height cells (neither negative) stay within that bound.
bool Tilemap_CellCountFits(int64_t width, int64_t height);
// Gives the tilemap width x height cells (each raised to 1 when below), the old content kept at the
// top-left; false, the tilemap unchanged, when the size is too large.
bool Tilemap_Resize(CTilemapElement* tilemap, int32_t width, int32_t height);
