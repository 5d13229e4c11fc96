// Vector sprites: shapes converted into triangle meshes, a timeline of frames that place them by
// depth (with clipping masks, colour transforms and 2D matrices) and collision masks kept as runs.
// The data is read through one bounded reader into the records below; drawing a frame writes the
// meshes into the vertex batch with stencil masks, solid, gradient and bitmap fills and fringes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CBitmap32;
class CSprite;

constexpr int32_t VECTOR_ITEM_SHAPE = 1;
constexpr int32_t VECTOR_ITEM_BITMAP = 2;
constexpr int32_t VECTOR_FILL_SOLID = 1;
constexpr int32_t VECTOR_FILL_GRADIENT = 2;
constexpr int32_t VECTOR_FILL_BITMAP = 3;
// Frees an item's decoded pixels (the bitmap type stays out of this header).
struct VectorBitmapFree {
    void operator()(CBitmap32* bitmap) const;
};

// A mesh past this many vertices (or fringe offsets) is reported and not drawn.
constexpr int32_t VECTOR_MAX_MESH_VERTS = 65536;

struct VectorGradientRecord {
    int32_t ratio;
    uint32_t colour;
};

struct VectorFill {
    int32_t kind = 0;
    uint32_t colour = 0;  // solid
    // gradient
    int32_t gradientType = 0;
    int32_t entry = -1;  // the sprite frame entry holding the gradient image, -1 when none
    std::vector<VectorGradientRecord> records;
    int32_t texture = -1;  // the gradient's own page, -1 until built
    // bitmap
    uint32_t bitmapFlags = 0;
    int32_t bitmapId = 0;
    int32_t bitmapItem = -1;  // the bitmap's position in the item list, -1 when not found
    float matrix[16] = {};
};

struct VectorMesh {
    int32_t header[12] = {};  // as stored; counts past the version's header are 0
    int32_t fillStyle = -1, lineStyle = -1;
    std::vector<float> vertices;  // x, y pairs
    std::vector<uint16_t> edges, triangles;
    std::vector<float> lineVertices;
    std::vector<uint16_t> lineTriangles;
    std::vector<uint16_t> fillAAEdges;
    std::vector<float> fillAAOffsets;
    std::vector<uint16_t> lineAAEdges;
    std::vector<float> lineAAOffsets;
    int32_t VertexCount() const { return int32_t(vertices.size() / 2); }
    int32_t LineVertexCount() const { return int32_t(lineVertices.size() / 2); }
};

struct VectorSubShape {
    std::vector<VectorMesh> meshes;
    std::vector<VectorFill> fills;  // a null style has kind 0
    std::vector<uint32_t> lineColours;
};

// One entry of the item list: a shape, a bitmap or an empty placeholder (kind 0, id 0).
struct VectorItem {
    int32_t kind = 0, id = 0;
    // shape
    float bounds[4] = {};
    std::vector<VectorSubShape> subShapes;
    // bitmap
    int32_t texture = -1;  // embedded bitmaps: their own page, -1 when none
    int32_t entry = -1;    // the sprite frame entry, -1 for embedded bitmaps
    int32_t width = 0, height = 0;
    int32_t format = 0;
    std::vector<uint8_t> colourData, alphaData, palette;  // embedded: kept until the texture is made
    // The decoded pixels, which the page reads in place (the only copy the run-time holds): freed
    // after the page.
    std::unique_ptr<CBitmap32, VectorBitmapFree> pixels;
};

struct VectorFrameObject {
    int32_t drawFlag = 0, item = 0, depth = 0, clipDepth = 0;
    int32_t multiply[4] = {}, add[4] = {}, edgeAdd[4] = {};
    float bounds[4] = {};  // left, right, top, bottom in pixels
    float matrix[16] = {};
};

struct VectorFrame {
    std::vector<VectorFrameObject> objects;
    float bounds[4] = {};  // left, right, top, bottom in pixels
};

struct VectorTimeline {
    int32_t unnamed = 0;
    float bounds[4] = {};  // left, right, top, bottom in pixels
    std::vector<VectorFrame> frames;
    int32_t maskWidth = 0, maskHeight = 0;
};

// Every embedded bitmap decodes into pixels of its own, held as a texture, and each header may claim
// a large image from a few bytes (a GIF's screen around a one-pixel frame). What the embedded bitmaps
// decode to is held to one budget per package load and per vector file added at run time:
// - each vector data's bitmaps together take at most kVectorBitmapPixelsPerByte pixels for each byte
//   of that data (well past what pictures compress to), or, when that is less, what is left of the
//   one kImageFloorPixels image the whole budget grants whatever the sizes;
// - all of them together take at most Image_RuntimeMaxPixels (8192 x 8192 pixels, 256 MB as RGBA:
//   what a device holds of images loaded at run time).
constexpr int64_t kVectorBitmapPixelsPerByte = 1024;
struct VectorPixelBudget {
    int64_t left;       // what every bitmap still to come may take in all
    int64_t floorLeft;  // what is left of the image granted whatever the data's size
};
// A fresh budget: one package load's, or one file's.
VectorPixelBudget VectorPixelBudget_Make();
// What one vector data of `length` bytes may decode to under the budget.
int64_t VectorPixelBudget_Allowance(const VectorPixelBudget& budget, uint32_t length);

// Everything one vector sprite owns.
struct VectorData {
    int32_t version = 4;
    uint32_t length = 0;           // the bytes the data took (a record's data have no length of their own)
    int64_t bitmapPixelsLeft = 0;  // what the embedded bitmaps not yet decoded may still take
    std::vector<uint8_t> jpegTables;
    std::vector<VectorItem> items;
    VectorTimeline timeline;
    std::vector<std::vector<uint8_t>> maskRuns;
};

// Reads vector data. Every count, index, frame-entry number and length is checked against the
// bytes and the records it names (`entryCount` frame entries exist); null with the reason in `error`
// when something does not fit. Makes no textures, and grants the embedded bitmaps nothing yet.
VectorData* VectorData_Parse(const uint8_t* data, uint32_t length, int32_t entryCount, char* error,
                             size_t errorSize);
// Judges the sizes the embedded bitmaps' headers claim, all together, against what the budget allows
// this data, before any is decoded, and grants them that. When they claim more, false with the reason
// in `error`: their bytes are dropped, none of them will be made, and the budget is untouched.
bool VectorData_GrantBitmaps(VectorData* data, const VectorPixelBudget& budget, char* error, size_t errorSize);
// Builds the gradient and embedded bitmap textures (the bytes of embedded bitmaps are dropped) and
// charges the budget with the pixels decoded. A bitmap that decodes larger than its header claimed is
// held to what is left of the grant.
void VectorData_CreateTextures(VectorData* data, VectorPixelBudget* budget);
// Frees the records and every texture they made.
void VectorData_Delete(VectorData* data);

uint32_t VectorGradient_ColourAt(const VectorGradientRecord* records, int32_t count, int32_t ratio);
// Run bytes into a mask of width x height bits (rows of (width + 7) >> 3 bytes, zeroed by the
// caller): the top bit of a byte is the value, the low 7 bits + 1 the length; runs go on across
// rows and stop at the mask's end.
void VectorMask_FromRuns(const uint8_t* runs, size_t length, int32_t width, int32_t height, uint8_t* bits);

// ---- the sprite's side --------------------------------------------------------------------------
// Parses a package record's vector data into the sprite; false with the reason when it does not fit.
// Embedded bitmaps past the budget (null: a budget of this data's own) are not made and the sprite
// loads without them: true, with the reason in `error`.
bool VectorSprite_Parse(CSprite* sprite, const uint8_t* data, uint32_t length, char* error, size_t errorSize,
                        VectorPixelBudget* budget = nullptr);
void VectorSprite_Free(CSprite* sprite);
// The frame's bounds (frame -1: the timeline's) as left, top, right, bottom.
void VectorSprite_FrameBounds(const CSprite* sprite, int32_t frame, float out[4]);
// End-of-game hook, before the sprite table is freed.
void VectorSprites_Free();
// Triangles the vector drawing has emitted in this process (for the benchmark and the tests).
extern int64_t g_VectorTrianglesDrawn;
