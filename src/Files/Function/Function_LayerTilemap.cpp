// The tilemap and tile built-ins: tilemaps created, found, resized, filled, read and drawn, cells
// addressed by cell or by room pixel, the masks, single tiles drawn, and the tile word packed and
// unpacked.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Files/Background/Background_Class.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_ArgNumbers.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Object/Object_Gate.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Room/Room_Views.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace {

// The second instance parameter has no name because it is not used here; `self` is read only by
// the two drawing members, which take their depth from it.
#define LAYER_ARGS RValue *result, CInstance *self, CInstance *, int32_t argc, RValue *args

// Prints a console line and nothing more: the caller then returns, and the script sees the result
// the caller had preset.
void NotFound(const char* name) { ConsoleChannel.Printf("%s() - couldn't find specified tilemap\n", name); }

// The tilemap of an element member after its preset and count test; a missing one is printed when
// `print` is set. Every argument of the tilemap members is a number: all are converted before the
// tilemap is looked up, so no later read runs script that could resize or destroy it.
CTilemapElement* Tilemap(RValue* result, int32_t argc, RValue* args, int32_t want, const char* name, bool print) {
    // Set before the first test, so each early exit leaves -1. The setters that call this do not
    // write the result again, so they answer -1 on success too; a script cannot tell the two
    // apart.
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, want, name)) return nullptr;
    // Must follow the count test, which settles that `argc` is the number wanted, and precede the
    // lookup, because the pointer found below would not survive script that destroys the element.
    Arg_NumbersFirst(args, argc);
    auto* t = layerfn::ElementOf<CTilemapElement>(Layer_GetTargetRoom(), args);
    if (!t && print) NotFound(name);
    return t;
}

// Gives the index that counts for the range test: the index bits of the word that both the global
// mask and the tilemap's own mask let through. With full masks a word with index 5 gives 5; if the
// tilemap's mask lacks bit 0, it gives 4. The result is only compared with the tile count. The
// cell itself stores the word unmasked.
uint32_t MaskedIndex(const CTilemapElement* t, uint32_t word) {
    return g_TileGlobalMask & t->mask & word & TILE_INDEX_MASK;
}

// The cell under a room point, all in single precision: false when the point is outside. The range
// tests are written so that a point that is not a number (or a NaN position or offset) fails them.
bool CellAt(const CTilemapElement* t, const CBackground* ts, float px, float py, int32_t* cx, int32_t* cy) {
    const float tw = float(ts->m_TileWidth), th = float(ts->m_TileHeight);
    // A tilemap that is not on a layer counts as having a layer offset of 0, so its position alone
    // places it.
    const float lx = t->layer ? t->layer->xOffset : 0, ly = t->layer ? t->layer->yOffset : 0;
    // Distance from the tilemap's left edge. With x 100, a layer offset of 20 and a point at 153,
    // rx is 33; with tiles 16 wide that is 33 / 16 = 2.06, so column 2.
    const float rx = px - (t->x + lx);
    // The product is taken in 64 bits so that a wide map of large tiles does not overflow. The
    // upper bound is exclusive: 10 cells of 16 accept 0 up to but not including 160. A width or
    // tile width of 0 makes the bound 0, which rejects all points and so keeps the division below
    // from seeing a zero.
    if (!(rx >= 0 && rx < float(int64_t(ts->m_TileWidth) * t->width))) return false;
    const float ry = py - (t->y + ly);
    if (!(ry >= 0 && ry < float(int64_t(ts->m_TileHeight) * t->height))) return false;
    // The reciprocal is rounded, so the product can land slightly off the true quotient at a cell
    // border. Members that index the cells with the outcome run Clamp on it first.
    const float rw = 1.0f / tw, rh = 1.0f / th;
    *cx = int32_t(std::floor(rw * rx));
    *cy = int32_t(std::floor(rh * ry));
    return true;
}

// Pulls a cell that rounding pushed past the edge back into the map: column 10 of a map 10 wide
// becomes 9. Call it after CellAt has accepted the point, since std::clamp needs an upper bound no
// lower than its lower one, and an empty map would give -1.
void Clamp(const CTilemapElement* t, int32_t* cx, int32_t* cy) {
    *cx = std::clamp(*cx, 0, t->width - 1);
    *cy = std::clamp(*cy, 0, t->height - 1);
}

// The common start of the pixel members: the tilemap with its cells and tile set, or null after the
// member's report. Corrupt and tile-set texts end in a newline only for tilemap_set_at_pixel.
CTilemapElement* PixelTilemap(RValue* result, int32_t argc, RValue* args, const char* name, const char* end,
                              const CBackground** tileset) {
    // Three arguments are wanted, or four when `end` holds any text, so the ending also decides
    // the count.
    CTilemapElement* t = Tilemap(result, argc, args, 3 + (end[0] != 0), name, true);
    if (!t) return nullptr;
    // Tested before the tile set, so a tilemap with neither is reported as corrupted.
    if (!t->cells) {
        Error_Report("%s() - tilemap element corrupted%s", name, end);
        return nullptr;
    }
    *tileset = Background_Get(t->tileset);
    // The caller's pointer is written even when the lookup fails, but a tilemap is returned only
    // with a tile set that was found. Callers therefore test just the returned tilemap before
    // using both.
    if (!*tileset) {
        Error_Report("%s() - could not find tileset for this map%s", name, end);
        return nullptr;
    }
    // From here the caller may pass both pointers to CellAt, which dereferences the tile set
    // without a test.
    return t;
}

float DrawDepth(CInstance* self) {
    // The forced depth wins over the instance and is returned as it is, without the clamp below.
    if (g_LayerForceDrawDepth) return g_LayerForcedDepth;
    // A null self, or one that is not an instance, has no depth to read and draws at 0. The gate
    // test has to come before the field is touched.
    return GR_ClampDepth(self && Gate_IsInstance(self) ? self->depth : 0.0f);
}

// ---- Tilemaps on layers ----

void F_LayerTilemapGetId(LAYER_ARGS) {
    // The argument names a layer, not a tilemap, and -1 is the answer for a wrong count, a missing
    // layer and a layer without a matching tilemap.
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 1, "layer_tilemap_get_id")) return;
    CLayer* layer = layerfn::FindLayer(Layer_GetTargetRoom(), args);
    if (!layer) {
        ConsoleChannel.Printf("layer_tilemap_get_id() - specified tilemap not found\n");
        return;
    }
    // The search below goes by the layer's name, so a layer without one has nothing to match and
    // leaves -1, here without a console line.
    if (!layer->name) return;
    // The tilemap is expected to carry the same name as its layer. Only the one element this
    // lookup returns is considered: if it is of another kind, the answer stays -1.
    CLayerElement* e = layerfn::LayerElementByName(layer, layer->name);
    if (e && e->kind == LAYER_ELEMENT_TILEMAP) RValue_SetReal(result, e->id);
}

// Answers 1 only when the id is found on the given layer and belongs to a tilemap; an element of
// another kind gives 0.
void F_LayerTilemapExists(LAYER_ARGS) {
    RValue_SetReal(result, 0);
    if (!layerfn::CountIs(argc, 2, "layer_tilemap_exists")) return;
    // Layer and id are both read before the layer is looked up, since converting a value may run
    // script that changes the room's layers.
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    const int32_t id = PZGI32(args, 1);
    CLayer* layer = layerfn::FindLayer(Layer_GetTargetRoom(), key);
    if (!layer) {
        ConsoleChannel.Printf("layer_tilemap_exists() - specified tilemap not found\n");
        return;
    }
    CLayerElement* e = layerfn::LayerElementById(layer, id);
    RValue_SetReal(result, e && e->kind == LAYER_ELEMENT_TILEMAP ? 1 : 0);
}

// A negative size, or one past the cell bound, creates nothing: the result stays -1 with a line.
void F_LayerTilemapCreate(LAYER_ARGS) {
    // Stays the answer on each early exit below; the new element's id replaces it at the very end.
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 6, "layer_tilemap_create")) return;
    // All six arguments are read before the room and layer are fetched, so that script run by a
    // conversion cannot leave either pointer stale.
    const layerfn::LayerKey key = layerfn::ReadLayer(args);
    const float x = PZGF(args, 1), y = PZGF(args, 2);
    const int32_t tileset = PZGI32(args, 3), width = PZGI32(args, 4), height = PZGI32(args, 5);
    CRoom* room = Layer_GetTargetRoom();
    CLayer* layer = layerfn::FindLayer(room, key);
    if (!layer) {
        Error_Report("layer_tilemap_create() - could not find specified layer in current room\n");
        return;
    }
    // Checked before an element is taken, so a refused size leaves nothing to give back. It also
    // bounds the product and the allocation below.
    if (!Tilemap_CellCountFits(width, height)) {
        ConsoleChannel.Printf("layer_tilemap_create() - invalid tilemap size %d by %d\n", width, height);
        return;
    }
    // Each side is widened before multiplying, so the product is not formed in 32-bit signed
    // arithmetic.
    const size_t count = size_t(width) * size_t(height);
    auto* t = static_cast<CTilemapElement*>(LayerElement_Take(LAYER_ELEMENT_TILEMAP));
    t->tileset = tileset;
    t->x = x;
    t->y = y;
    t->width = width;
    t->height = height;
    // An empty map still gets one word: 0 by 5 counts 0 cells but allocates 4 bytes. Its cell
    // pointer is thus not null, and members that test the pointer do not report the map as
    // corrupted; their range tests still reject each cell.
    t->cells = static_cast<uint32_t*>(MM_AllocZero(std::max<size_t>(count, 1) * sizeof(uint32_t)));
    // The element is filled in completely before it joins the layer. The last argument is true
    // only when the target room is the current one.
    RValue_SetReal(result, Layer_AddElement(room, layer, t, room == CurrentRoom));
}

// The id goes straight to the removal without a test that it belongs to a tilemap, and the result
// is -1 whether or not something was removed.
void F_LayerTilemapDestroy(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 1, "layer_tilemap_destroy")) return;
    // Read before the room is fetched, as the conversion may run script that changes the target
    // room.
    const int32_t id = PZGI32(args, 0);
    if (CRoom* room = Layer_GetTargetRoom()) Layer_RemoveElement(room, id, true, false);
}

// The number is stored without checking that such a tile set exists. Members that need it look it
// up on each call and deal with a missing one then. The cells keep their words.
void F_TilemapTileset(LAYER_ARGS) {
    if (auto* t = Tilemap(result, argc, args, 2, "tilemap_tileset", false)) t->tileset = PZGI32(args, 1);
}
// Sets the tilemap's own position; the layer's offset is kept apart and added when a point is
// located.
void F_TilemapX(LAYER_ARGS) {
    if (auto* t = Tilemap(result, argc, args, 2, "tilemap_x", false)) t->x = PZGF(args, 1);
}
void F_TilemapY(LAYER_ARGS) {
    if (auto* t = Tilemap(result, argc, args, 2, "tilemap_y", false)) t->y = PZGF(args, 1);
}

// Answers a boolean instead of a number, so it repeats the steps of Tilemap with its own preset.
// True means the word was stored; each refusal leaves false.
void F_TilemapSet(LAYER_ARGS) {
    RValue_SetBool(result, false);
    if (!layerfn::CountIsOr(argc, 4, "tilemap_set() - wrong number of arguments\n")) return;
    Arg_NumbersFirst(args, argc);
    auto* t = layerfn::ElementOf<CTilemapElement>(Layer_GetTargetRoom(), args);
    if (!t) {
        NotFound("tilemap_set");
        return;
    }
    // A tilemap without cells gets a console line here, where the pixel version reports an error.
    if (!t->cells) {
        ConsoleChannel.Printf("tilemap_set() - tilemap is 0 by 0, not setting anything\n");
        return;
    }
    const int32_t cx = PZGI32(args, 2), cy = PZGI32(args, 3);
    // A cell outside the map is refused without a message. This test is also what keeps the index
    // computed below inside the cells.
    if (cx < 0 || cx >= t->width || cy < 0 || cy >= t->height) return;
    const CBackground* ts = Background_Get(t->tileset);
    const uint32_t word = uint32_t(PZGI32(args, 1));
    // Without a tile set there is no count to compare with, and any word is accepted. With 64
    // tiles the masked index may be 0 to 63. Both sides are widened to 64 bits so the unsigned
    // index and the signed count compare by value.
    if (ts && int64_t(MaskedIndex(t, word)) >= int64_t(ts->m_TileCount)) {
        ConsoleChannel.Printf("tilemap_set() - tile index outside tile set size\n");
        return;
    }
    // Cells lie row by row: in a map 10 wide, column 3 of row 2 is 2 * 10 + 3 = 23. The whole word
    // is stored, including the bits the masks would remove.
    t->cells[size_t(cy) * size_t(t->width) + size_t(cx)] = word;
    RValue_SetBool(result, true);
}

void F_TilemapSetAtPixel(LAYER_ARGS) {
    const CBackground* ts = nullptr;
    // Like tilemap_set it answers a boolean, so the steps of PixelTilemap are written out here
    // around a preset of false.
    RValue_SetBool(result, false);
    if (!layerfn::CountIs(argc, 4, "tilemap_set_at_pixel")) return;
    Arg_NumbersFirst(args, argc);
    auto* t = layerfn::ElementOf<CTilemapElement>(Layer_GetTargetRoom(), args);
    if (!t) {
        NotFound("tilemap_set_at_pixel");
        return;
    }
    if (!t->cells) {
        Error_Report("tilemap_set_at_pixel() - tilemap element corrupted\n");
        return;
    }
    // Required here, unlike in tilemap_set, because the tile size is needed to turn the pixel into
    // a cell.
    if (!(ts = Background_Get(t->tileset))) {
        Error_Report("tilemap_set_at_pixel() - could not find tileset for this map\n");
        return;
    }
    int32_t cx = 0, cy = 0;
    // The point is in arguments 2 and 3, after the word. One outside the map leaves false without
    // a message.
    if (!CellAt(t, ts, PZGF(args, 2), PZGF(args, 3), &cx, &cy)) return;
    const uint32_t word = uint32_t(PZGI32(args, 1));
    if (int64_t(MaskedIndex(t, word)) >= int64_t(ts->m_TileCount)) {
        ConsoleChannel.Printf("tilemap_set_at_pixel() - tile index outside tile set count\n");
        return;
    }
    // Needed before the write: a point just inside the far edge may round to a column or row one
    // past the last.
    Clamp(t, &cx, &cy);
    t->cells[size_t(cy) * size_t(t->width) + size_t(cx)] = word;
    RValue_SetBool(result, true);
}

// ---- Queries ----

void F_TilemapGetTileset(LAYER_ARGS) {
    if (auto* t = Tilemap(result, argc, args, 1, "tilemap_get_tileset", false)) RValue_SetReal(result, t->tileset);
}

// Width and height share this body, and `name` appears in their error texts. The size belongs to
// the tile set, so a tilemap whose tile set cannot be found reports an error and leaves -1.
void TileSize(RValue* result, int32_t argc, RValue* args, const char* name, bool width) {
    auto* t = Tilemap(result, argc, args, 1, name, false);
    if (!t) return;
    const CBackground* ts = Background_Get(t->tileset);
    if (!ts) {
        Error_Report("%s() - could not find tileset for this map", name);
        return;
    }
    RValue_SetReal(result, width ? ts->m_TileWidth : ts->m_TileHeight);
}
void F_TilemapGetTileWidth(LAYER_ARGS) { TileSize(result, argc, args, "tilemap_get_tile_width", true); }
void F_TilemapGetTileHeight(LAYER_ARGS) { TileSize(result, argc, args, "tilemap_get_tile_height", false); }
// Counted in cells, not pixels; a pixel width is this times the tile width.
void F_TilemapGetWidth(LAYER_ARGS) {
    if (auto* t = Tilemap(result, argc, args, 1, "tilemap_get_width", false)) RValue_SetReal(result, t->width);
}
void F_TilemapGetHeight(LAYER_ARGS) {
    if (auto* t = Tilemap(result, argc, args, 1, "tilemap_get_height", false)) RValue_SetReal(result, t->height);
}
void F_TilemapSetWidth(LAYER_ARGS) {
    // The other side is passed on as it stands. The new size was already converted inside Tilemap,
    // so reading it here runs no script while `t` is held.
    if (auto* t = Tilemap(result, argc, args, 2, "tilemap_set_width", false)) Tilemap_Resize(t, PZGI32(args, 1), t->height);
}
void F_TilemapSetHeight(LAYER_ARGS) {
    if (auto* t = Tilemap(result, argc, args, 2, "tilemap_set_height", false)) Tilemap_Resize(t, t->width, PZGI32(args, 1));
}
// The tilemap's own x, without the layer offset that CellAt adds when it locates a point.
void F_TilemapGetX(LAYER_ARGS) {
    if (auto* t = Tilemap(result, argc, args, 1, "tilemap_get_x", false)) RValue_SetReal(result, t->x);
}
void F_TilemapGetY(LAYER_ARGS) {
    if (auto* t = Tilemap(result, argc, args, 1, "tilemap_get_y", false)) RValue_SetReal(result, t->y);
}

// Returns the stored word with no mask applied. A cell outside the map leaves -1, which no stored
// word can equal, since words are unsigned and read as 0 or more.
void F_TilemapGet(LAYER_ARGS) {
    auto* t = Tilemap(result, argc, args, 3, "tilemap_get", true);
    if (!t) return;
    if (!t->cells) {
        Error_Report("tilemap_get() - tilemap element corrupted");
        return;
    }
    const int32_t cx = PZGI32(args, 1), cy = PZGI32(args, 2);
    if (cx < 0 || cx >= t->width || cy < 0 || cy >= t->height) return;
    RValue_SetReal(result, t->cells[size_t(cy) * size_t(t->width) + size_t(cx)]);
}

void F_TilemapGetAtPixel(LAYER_ARGS) {
    const CBackground* ts = nullptr;
    auto* t = PixelTilemap(result, argc, args, "tilemap_get_at_pixel", "", &ts);
    int32_t cx = 0, cy = 0;
    // The null test must come first: without a tilemap the tile set may be null as well, and
    // CellAt would read through it.
    if (!t || !CellAt(t, ts, PZGF(args, 1), PZGF(args, 2), &cx, &cy)) return;
    Clamp(t, &cx, &cy);
    RValue_SetReal(result, t->cells[size_t(cy) * size_t(t->width) + size_t(cx)]);
}

// Needs a tilemap with cells and a tile set, like the other pixel members, though it reads no
// cell. A point outside leaves -1 for either coordinate.
void CellAtPixel(RValue* result, int32_t argc, RValue* args, const char* name, bool column) {
    const CBackground* ts = nullptr;
    auto* t = PixelTilemap(result, argc, args, name, "", &ts);
    int32_t cx = 0, cy = 0;
    if (t && CellAt(t, ts, PZGF(args, 1), PZGF(args, 2), &cx, &cy)) RValue_SetReal(result, column ? cx : cy);
}
void F_TilemapGetCellXAtPixel(LAYER_ARGS) { CellAtPixel(result, argc, args, "tilemap_get_cell_x_at_pixel", true); }
void F_TilemapGetCellYAtPixel(LAYER_ARGS) { CellAtPixel(result, argc, args, "tilemap_get_cell_y_at_pixel", false); }

// Writes the word to each cell without comparing its index with the tile count, and needs no tile
// set.
void F_TilemapClear(LAYER_ARGS) {
    auto* t = Tilemap(result, argc, args, 2, "tilemap_clear", false);
    if (!t) return;
    if (!t->cells) {
        Error_Report("tilemap_clear() - tilemap element corrupted");
        return;
    }
    const uint32_t word = uint32_t(PZGI32(args, 1));
    // A negative side would turn into a huge unsigned count, so it is raised to 0 first and the
    // loop does not run.
    const size_t count = size_t(std::max(t->width, 0)) * size_t(std::max(t->height, 0));
    for (size_t i = 0; i < count; ++i) t->cells[i] = word;
}

// ---- Drawing ----

void F_DrawTilemap(LAYER_ARGS) {
    auto* t = Tilemap(result, argc, args, 3, "draw_tilemap", true);
    if (!t) return;
    if (!t->cells) {
        Error_Report("draw_tilemap() - tilemap element corrupted");
        return;
    }
    // This position goes to the draw call alone; the tilemap's stored x and y are not changed.
    const float x = PZGF(args, 1), y = PZGF(args, 2);
    Tilemap_Draw(g_RoomViewRect, nullptr, t, x, y, DrawDepth(self));
}

// The first argument is a tile set, not a tilemap element, so no room or layer lookup takes part.
void F_DrawTile(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 5, "draw_tile")) return;
    Arg_NumbersFirst(args, argc);
    CBackground* ts = Background_Get(PZGI32(args, 0));
    if (!ts) {
        ConsoleChannel.Printf("draw_tile() - couldn't find specified tilemap\n");
        return;
    }
    const uint32_t word = uint32_t(PZGI32(args, 1));
    // Only the index bits are compared, so the orientation bits cannot make a word fail. Neither
    // mask is applied here, as there is no tilemap to supply one.
    if (int64_t(word & TILE_INDEX_MASK) >= int64_t(ts->m_TileCount)) {
        ConsoleChannel.Printf("draw_tile() - tile index outside tile set count\n");
        return;
    }
    const int32_t frame = PZGI32(args, 2);
    const float x = PZGF(args, 3), y = PZGF(args, 4);
    Tile_Draw(g_RoomViewRect, ts, word, frame, x, y, DrawDepth(self));
}

// ---- Masks and frames ----

void F_TilemapSetGlobalMask(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    // Shared by all tilemaps: it takes part in the index test of both set members from the next
    // call on. The result is -1 even when the mask was set.
    if (layerfn::CountIs(argc, 1, "tilemap_set_global_mask")) g_TileGlobalMask = PZGU32(args, 0);
}
void F_TilemapGetGlobalMask(LAYER_ARGS) { RValue_SetReal(result, g_TileGlobalMask); }
// Changes which index bits later set calls compare with the tile count; words already in the cells
// are left as they are.
void F_TilemapSetMask(LAYER_ARGS) {
    if (auto* t = Tilemap(result, argc, args, 2, "tilemap_set_mask", true)) t->mask = PZGU32(args, 1);
}
void F_TilemapGetMask(LAYER_ARGS) {
    if (auto* t = Tilemap(result, argc, args, 1, "tilemap_get_mask", true)) RValue_SetReal(result, t->mask);
}
void F_TilemapGetFrame(LAYER_ARGS) {
    if (auto* t = Tilemap(result, argc, args, 1, "tilemap_get_frame", true)) RValue_SetReal(result, t->frame);
}

// ---- The tile word ----

void SetWordBit(RValue* result, int32_t argc, RValue* args, const char* name, uint32_t bit) {
    // Gives the changed word back to the script; no cell is touched until the script stores that
    // word itself.
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 2, name)) return;
    const float flag = PZGF(args, 1);
    uint32_t word = uint32_t(PZGI32(args, 0));
    // Exactly 0.5 clears the bit, as does a value that is not a number, because both fail the
    // comparison. With word 5 and a bit of value 8, a flag of 1 gives 13 and a flag of 0 leaves 5.
    word = flag > 0.5f ? (word | bit) : (word & ~bit);
    // Returned as signed, so a word with its top bit set comes back negative. Reading that number
    // as an int32_t again yields the same bits.
    RValue_SetReal(result, int32_t(word));
}
void F_TileSetFlip(LAYER_ARGS) { SetWordBit(result, argc, args, "tile_set_flip", TILE_FLIP); }
void F_TileSetMirror(LAYER_ARGS) { SetWordBit(result, argc, args, "tile_set_mirror", TILE_MIRROR); }
void F_TileSetRotate(LAYER_ARGS) { SetWordBit(result, argc, args, "tile_set_rotate", TILE_ROTATE); }
void F_TileSetEmpty(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    // Clears the index bits alone, so the word counts as empty while the rest of it is kept.
    if (layerfn::CountIs(argc, 1, "tile_set_empty"))
        RValue_SetReal(result, int32_t(uint32_t(PZGI32(args, 0)) & ~TILE_INDEX_MASK));
}
void F_TileSetIndex(LAYER_ARGS) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 2, "tile_set_index")) return;
    const uint32_t word = uint32_t(PZGI32(args, 0)), index = uint32_t(PZGI32(args, 1));
    // The word's low 19 bits make room for the index and its upper 13 stay: word 0x80005 with
    // index 7 gives 0x80007.
    RValue_SetReal(result, int32_t((word & 0xFFF80000u) | index));
}

// The count errors of the getters name them as tilemap_tile_get_*.
void GetWord(RValue* result, int32_t argc, RValue* args, const char* name, uint32_t bits, bool empty) {
    RValue_SetReal(result, -1);
    if (!layerfn::CountIs(argc, 1, name)) return;
    // A wrong count has already left with -1; past that point the answer starts at 0, and one of
    // the branches below replaces it.
    RValue_SetReal(result, 0);
    const uint32_t word = uint32_t(PZGI32(args, 0));
    // One of three readings: whether the index is 0 whatever the other bits hold, the index as a
    // number, or a single bit reduced to 0 or 1.
    if (empty)
        RValue_SetReal(result, (word & TILE_INDEX_MASK) == 0 ? 1 : 0);
    else if (bits == TILE_INDEX_MASK)
        RValue_SetReal(result, word & TILE_INDEX_MASK);
    else
        RValue_SetReal(result, (word & bits) ? 1 : 0);
}
// The 0 for `bits` is not looked at, since the empty test is taken first.
void F_TileGetEmpty(LAYER_ARGS) { GetWord(result, argc, args, "tilemap_tile_get_empty", 0, true); }
void F_TileGetIndex(LAYER_ARGS) { GetWord(result, argc, args, "tilemap_tile_get_index", TILE_INDEX_MASK, false); }
void F_TileGetFlip(LAYER_ARGS) { GetWord(result, argc, args, "tilemap_tile_get_flip", TILE_FLIP, false); }
void F_TileGetMirror(LAYER_ARGS) { GetWord(result, argc, args, "tilemap_tile_get_mirror", TILE_MIRROR, false); }
void F_TileGetRotate(LAYER_ARGS) { GetWord(result, argc, args, "tilemap_tile_get_rotate", TILE_ROTATE, false); }

#undef LAYER_ARGS

}  // namespace

// A const object at namespace scope is private to its file by default; `extern` lets others link
// to it. The number in each row has to agree with the count the function itself tests.
extern const LayerBuiltin g_TilemapFirstMembers[] = {
    {"layer_tilemap_get_id", F_LayerTilemapGetId, 1},
    {"layer_tilemap_exists", F_LayerTilemapExists, 2},
    {"layer_tilemap_create", F_LayerTilemapCreate, 6},
    {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
    {"tilemap_tileset", F_TilemapTileset, 2},
    {"tilemap_x", F_TilemapX, 2},
    {"tilemap_y", F_TilemapY, 2},
    {"tilemap_set", F_TilemapSet, 4},
    {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
};
// Written by hand, so it must change together with the rows above.
extern const int32_t g_TilemapFirstMemberCount = 9;

extern const LayerBuiltin g_TilemapMembers[] = {
    {"tilemap_get_tileset", F_TilemapGetTileset, 1},
    {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1},
    {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1},
    {"tilemap_get_width", F_TilemapGetWidth, 1},
    {"tilemap_get_height", F_TilemapGetHeight, 1},
    {"tilemap_set_width", F_TilemapSetWidth, 2},
    {"tilemap_set_height", F_TilemapSetHeight, 2},
    {"tilemap_get_x", F_TilemapGetX, 1},
    {"tilemap_get_y", F_TilemapGetY, 1},
    {"tilemap_get", F_TilemapGet, 3},
    {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3},
    {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3},
    {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3},
    {"tilemap_clear", F_TilemapClear, 2},
    {"draw_tilemap", F_DrawTilemap, 3},
    {"draw_tile", F_DrawTile, 5},
    {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1},
    {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
    {"tilemap_set_mask", F_TilemapSetMask, 2},
    {"tilemap_get_mask", F_TilemapGetMask, 1},
    {"tilemap_get_frame", F_TilemapGetFrame, 1},
    {"tile_set_empty", F_TileSetEmpty, 1},
    {"tile_set_index", F_TileSetIndex, 2},
    {"tile_set_flip", F_TileSetFlip, 2},
    {"tile_set_mirror", F_TileSetMirror, 2},
    {"tile_set_rotate", F_TileSetRotate, 2},
    {"tile_get_empty", F_TileGetEmpty, 1},
    {"tile_get_index", F_TileGetIndex, 1},
    {"tile_get_flip", F_TileGetFlip, 1},
    {"tile_get_mirror", F_TileGetMirror, 1},
    {"tile_get_rotate", F_TileGetRotate, 1},
};
// Computed from the array, so it follows when rows are added or removed.
extern const int32_t g_TilemapMemberCount = int32_t(sizeof g_TilemapMembers / sizeof g_TilemapMembers[0]);
