// Test kit: vector sprite data, the bytes a vector sprite's SPRT block carries after its entries
// and a ".pzs" file holds. A test describes items (shapes of sub-shapes with fills, line colours and
// meshes; bitmaps; placeholders), the timeline's frames of placed objects and the mask runs; Write
// lays them out word by word exactly as described, so a description can be corrupt on purpose.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kit {

struct VectorGradientDef {
    int32_t ratio;
    uint32_t colour;  // 0xAABBGGRR
};

enum VectorFillKind : int32_t { kFillNull = 0, kFillSolid = 1, kFillGradient = 2, kFillBitmap = 3 };

struct VectorFillDef {
    int32_t kind = kFillSolid;
    uint32_t colour = 0xFF0000FFu;  // solid
    int32_t gradientType = 0;       // 0 linear, 1 radial
    int32_t entry = -1;             // version >= 8: the frame entry of the gradient image
    std::vector<VectorGradientDef> records;
    uint32_t bitmapFlags = 0;
    int32_t bitmapId = 0;
    float matrix[6] = {1, 0, 0, 0, 1, 0};  // a, b, tx, c, d, ty
};

struct VectorMeshDef {
    int32_t fill = 0, line = -1;
    std::vector<float> vertices;  // x, y pairs (twentieths of a pixel)
    std::vector<uint32_t> triangles;
    std::vector<float> lineVertices;
    std::vector<uint32_t> lineTriangles;
    std::vector<uint32_t> fillAAEdges;
    std::vector<float> fillAAOffsets;
    std::vector<uint32_t> lineAAEdges;
    std::vector<float> lineAAOffsets;
    // Counts written in place of the arrays' own (a corrupt header).
    std::optional<int32_t> vertexCount, triangleCount;
};

struct VectorSubShapeDef {
    std::vector<VectorFillDef> fills;
    std::vector<uint32_t> lineColours;
    std::vector<VectorMeshDef> meshes;
};

enum VectorItemKind : int32_t { kItemPlaceholder = 0, kItemShape = 1, kItemBitmap = 2 };

struct VectorItemDef {
    int32_t kind = kItemShape;
    int32_t id = 1;
    float bounds[4] = {0, 0, 0, 0};
    std::vector<VectorSubShapeDef> subShapes;
    // bitmap: version >= 8 the frame entry; below, the embedded image
    int32_t entry = 0;
    int32_t format = 6, width = 0, height = 0;
    std::vector<uint8_t> colourData, alphaData, palette;
    std::optional<int32_t> colourLength;  // written in place of the colour data's own length
};

struct VectorObjectDef {
    int32_t drawFlag = 1, item = 0, depth = 1, clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256};
    int32_t add[4] = {0, 0, 0, 0};
    float bounds[4] = {0, 0, 0, 0};  // twentieths
    float matrix[6] = {1, 0, 0, 0, 1, 0};
};

struct VectorFrameDef {
    float bounds[4] = {0, 0, 0, 0};  // left, right, top, bottom in twentieths
    std::vector<VectorObjectDef> objects;
};

struct VectorDataDef {
    std::optional<int32_t> version;  // unset: the plain head (version 4)
    std::vector<uint8_t> jpegTables;
    std::vector<VectorItemDef> items;
    float bounds[4] = {0, 0, 0, 0};  // left, right, top, bottom in twentieths
    std::vector<VectorFrameDef> frames;
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::vector<uint8_t>> masks;  // run bytes
};

std::vector<uint8_t> WriteVectorData(const VectorDataDef& def);

// A square of side `side` pixels at (x, y) as two triangles (coordinates in twentieths), with a
// fringe of the given pixel width all round when aa is set.
VectorMeshDef SquareMesh(float x, float y, float side, int32_t fill = 0);

// A one-shape, one-frame vector sprite: a solid square of `side` pixels at the origin in the colour.
VectorDataDef SolidSquareSprite(float side, uint32_t colour, std::optional<int32_t> version = std::nullopt);

struct SpriteDef;
// A vector sprite `name` of `side` x `side` pixels, its box the whole square, that draws `data` (of
// its version, else 4).
SpriteDef VectorSprite(const std::string& name, int32_t side, const VectorDataDef& data);

}  // namespace kit

namespace kit {
// Small vector data of every form the reader takes (each version's head and mesh header, fills of
// every kind, fringes, masks, embedded and frame-entry bitmaps): the fuzz seeds of ".pzs" files and
// SPRT blocks.
std::vector<std::pair<std::string, std::vector<uint8_t>>> VectorSeeds();
}  // namespace kit
