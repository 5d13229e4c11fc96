// Test kit: vector sprite data written word by word.
#include "kit/VectorWriter.h"

#include "kit/PackageWriter.h"
#include "kit/SpriteWriter.h"

namespace kit {

namespace {

// Writes the six floats in array order and nothing else; each caller adds its own Zeros(12)
// straight after, so a new caller has to do the same to keep that layout.
void Matrix(Out& o, const float m[6]) {
    for (int i = 0; i < 6; ++i) o.F32(m[i]);
}

void Words(Out& o, const std::vector<uint32_t>& v) {
    for (uint32_t w : v) o.U32(w);
}
void Floats(Out& o, const std::vector<float>& v) {
    for (float f : v) o.F32(f);
}

// The kind word goes first and picks the payload. A null fill, or a kind the switch doesn't know,
// ends after that one word, which lets a test write a bad kind without inventing data for it.
void Fill(Out& o, const VectorFillDef& f, int32_t version) {
    o.U32(uint32_t(f.kind));
    switch (f.kind) {
        case kFillSolid:
            o.U32(f.colour);
            break;
        case kFillGradient:
            o.U32(uint32_t(f.gradientType));
            // From version 8 a gradient has one more word here, before the matrix. The default
            // entry of -1 is written as 0xFFFFFFFF, not left out.
            if (version >= 8) o.U32(uint32_t(f.entry));
            Matrix(o, f.matrix);
            o.Zeros(12);
            o.U32(uint32_t(f.records.size()));
            for (const auto& r : f.records) {
                o.U32(uint32_t(r.ratio));
                o.U32(r.colour);
            }
            break;
        case kFillBitmap:
            o.U32(f.bitmapFlags);
            o.U32(uint32_t(f.bitmapId));
            Matrix(o, f.matrix);
            o.Zeros(12);
            break;
        default:
            break;
    }
}

// Writes a header of counts, then the arrays in the order of those counts. The version cuts both
// alike: the fringe arrays of a fill need version 5 and those of a line version 6, and below that
// they are dropped without a trace in the header.
void Mesh(Out& o, const VectorMeshDef& m, int32_t version) {
    // The header table below is filled for the longest form and only its first 8, 10 or 12 words
    // are written, so its order must stay as it is: the two fill fringe counts at 8 and 9, the two
    // line fringe counts at 10 and 11.
    const int32_t words = version <= 4 ? 8 : version == 5 ? 10 : 12;
    // Counts are in pairs or triples, not array elements: the square's 8 floats give 4 vertices
    // and its 6 indices give 2 triangles. Division drops an incomplete last group from the count,
    // though the array is still written whole. An override of vertexCount or triangleCount changes
    // the header word alone.
    const int32_t header[12] = {0,
                                m.fill,
                                m.line,
                                m.vertexCount.value_or(int32_t(m.vertices.size() / 2)),
                                0,
                                m.triangleCount.value_or(int32_t(m.triangles.size() / 3)),
                                int32_t(m.lineVertices.size() / 2),
                                int32_t(m.lineTriangles.size() / 3),
                                int32_t(m.fillAAEdges.size() / 2),
                                int32_t(m.fillAAOffsets.size() / 2),
                                int32_t(m.lineAAEdges.size() / 2),
                                int32_t(m.lineAAOffsets.size() / 2)};
    for (int32_t i = 0; i < words; ++i) o.U32(uint32_t(header[i]));
    Floats(o, m.vertices);
    Words(o, m.triangles);
    Floats(o, m.lineVertices);
    Words(o, m.lineTriangles);
    if (version >= 5) {
        Words(o, m.fillAAEdges);
        Floats(o, m.fillAAOffsets);
    }
    if (version >= 6) {
        Words(o, m.lineAAEdges);
        Floats(o, m.lineAAOffsets);
    }
}

}  // namespace

// Lays out the head, the JPEG tables, the items, the timeline's head, the frames and last the mask
// runs. Counts come from the description's own arrays unless an override is set, and no reference
// between items, fills and frames is checked.
std::vector<uint8_t> WriteVectorData(const VectorDataDef& d) {
    Out o;
    // The fallback to 4 steers the layout of fills, meshes and bitmaps only; the head below tests
    // whether a version was set. An explicit 4 therefore gives the long head with the same body as
    // the plain form.
    const int32_t version = d.version.value_or(4);
    if (d.version) {
        // The top bit marks the head that carries a version word, and the table length shares the
        // word, so it must stay below 0x80000000. Four table bytes at version 8 give 0x80000004,
        // then 8.
        o.U32(0x80000000u | uint32_t(d.jpegTables.size()));
        o.U32(uint32_t(*d.version));
    } else {
        o.U32(uint32_t(d.jpegTables.size()));
    }
    o.Raw(d.jpegTables);
    // The tables may have any length; padding brings the item count back to a word boundary.
    o.Align(4);
    o.U32(uint32_t(d.items.size()));
    for (const auto& item : d.items) {
        o.U32(uint32_t(item.kind));
        o.U32(uint32_t(item.id));
        // A placeholder, or any kind other than shape and bitmap, consists of just the kind and id
        // words.
        if (item.kind == kItemShape) {
            for (float b : item.bounds) o.F32(b);
            o.U32(uint32_t(item.subShapes.size()));
            for (const auto& s : item.subShapes) {
                // All three counts come before any of the data they count, so the fills, colours
                // and meshes must follow in this same order.
                o.U32(uint32_t(s.fills.size()));
                o.U32(uint32_t(s.lineColours.size()));
                o.U32(uint32_t(s.meshes.size()));
                for (const auto& f : s.fills) Fill(o, f, version);
                Words(o, s.lineColours);
                for (const auto& m : s.meshes) Mesh(o, m, version);
            }
        } else if (item.kind == kItemBitmap) {
            // From version 8 the image is only named by its frame entry; the format, size and byte
            // arrays of the description are ignored.
            if (version >= 8) {
                o.Zeros(12);
                o.U32(uint32_t(item.entry));
            } else {
                o.U32(uint32_t(item.format));
                o.U32(uint32_t(item.width));
                o.U32(uint32_t(item.height));
                // An override here makes the stated length disagree with the bytes, since the Raw
                // call below still writes colourData in full.
                o.U32(uint32_t(item.colourLength.value_or(int32_t(item.colourData.size()))));
                o.U32(uint32_t(item.alphaData.size()));
                o.U32(uint32_t(item.palette.size()));
                // The three byte runs follow one another without padding, told apart only by the
                // lengths above; one Align after the last restores the word boundary.
                o.Raw(item.colourData);
                o.Raw(item.alphaData);
                o.Raw(item.palette);
                o.Align(4);
            }
        }
    }
    o.U32(0);
    o.U32(uint32_t(d.frames.size()));
    for (float b : d.bounds) o.F32(b);
    // The mask count and size stand here, ahead of the frames, while the mask bytes come after the
    // last frame.
    o.U32(uint32_t(d.masks.size()));
    o.U32(uint32_t(d.maskWidth));
    o.U32(uint32_t(d.maskHeight));
    for (const auto& f : d.frames) {
        o.U32(uint32_t(f.objects.size()));
        for (float b : f.bounds) o.F32(b);
        for (const auto& ob : f.objects) {
            o.U32(uint32_t(ob.drawFlag));
            o.U32(uint32_t(ob.item));
            o.U32(uint32_t(ob.depth));
            o.U32(uint32_t(ob.clipDepth));
            for (int32_t v : ob.multiply) o.U32(uint32_t(v));
            for (int32_t v : ob.add) o.U32(uint32_t(v));
            for (float b : ob.bounds) o.F32(b);
            Matrix(o, ob.matrix);
            o.Zeros(12);
        }
    }
    for (const auto& m : d.masks) {
        // The length is that of the run bytes without padding: a mask of 3 bytes writes 3, the
        // bytes, then one byte of padding. Each mask is padded on its own so that the next length
        // starts on a word.
        o.U32(uint32_t(m.size()));
        o.Raw(m);
        o.Align(4);
    }
    return o.bytes;
}

// Takes pixels and stores twentieths, so a side of 8 at the origin runs from 0 to 160. The corners
// go round the square, and the two triangles share the diagonal between corners 0 and 2. The line
// stays at -1 and the fringe arrays stay empty.
VectorMeshDef SquareMesh(float x, float y, float side, int32_t fill) {
    VectorMeshDef m;
    m.fill = fill;
    const float x0 = x * 20, y0 = y * 20, x1 = (x + side) * 20, y1 = (y + side) * 20;
    m.vertices = {x0, y0, x1, y0, x1, y1, x0, y1};
    m.triangles = {0, 1, 2, 2, 3, 0};
    return m;
}

// Leans on the defaults of the description types: the mesh uses fill 0 and the placed object uses
// item 0, which are the only fill and item here. An unset version is passed on unset and yields
// the plain head.
VectorDataDef SolidSquareSprite(float side, uint32_t colour, std::optional<int32_t> version) {
    VectorDataDef d;
    d.version = version;
    VectorItemDef shape;
    shape.kind = kItemShape;
    VectorSubShapeDef sub;
    VectorFillDef fill;
    fill.colour = colour;
    sub.fills.push_back(fill);
    sub.meshes.push_back(SquareMesh(0, 0, side));
    shape.subShapes.push_back(sub);
    d.items.push_back(shape);
    d.bounds[0] = 0, d.bounds[1] = side * 20, d.bounds[2] = 0, d.bounds[3] = side * 20;
    VectorFrameDef frame;
    frame.bounds[1] = frame.bounds[3] = side * 20;
    frame.objects.push_back(VectorObjectDef{});
    d.frames.push_back(frame);
    return d;
}

}  // namespace kit

namespace kit {

// Each seed starts from SolidSquareSprite and is then extended, so a changed default there changes
// the seeds too.
std::vector<std::pair<std::string, std::vector<uint8_t>>> VectorSeeds() {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
    seeds.emplace_back("square_v4.pzs", WriteVectorData(SolidSquareSprite(8, 0xFF0000FFu)));

    // Version 6 writes all twelve mesh header words along with embedded bitmaps, so every array
    // set below reaches the bytes.
    VectorDataDef rich = SolidSquareSprite(16, 0xFF00FF00u, 6);
    VectorMeshDef& m = rich.items[0].subShapes[0].meshes[0];
    m.fillAAEdges = {0, 1, 1, 2, 2, 3, 3, 0};
    m.fillAAOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
    m.line = 0;
    m.lineVertices = {0, 0, 20, 0, 20, 20};
    m.lineTriangles = {0, 1, 2};
    m.lineAAEdges = {0, 1};
    m.lineAAOffsets = {0, 1, 0, 1, 0, 1};
    rich.items[0].subShapes[0].lineColours = {0xFFFFFFFFu};
    VectorFillDef gradient;
    gradient.kind = kFillGradient;
    gradient.gradientType = 1;
    gradient.records = {{0, 0xFF0000FFu}, {128, 0x80FFFFFFu}, {255, 0xFFFF0000u}};
    // The gradient becomes fill 1 while the mesh keeps fill 0, so it is carried in the data
    // without a mesh using it.
    rich.items[0].subShapes[0].fills.push_back(gradient);
    VectorItemDef bitmap;
    bitmap.kind = kItemBitmap;
    // The bitmap fill below carries the same 7 in bitmapId; change both together.
    bitmap.id = 7;
    bitmap.format = 5;
    bitmap.width = bitmap.height = 2;
    bitmap.colourData = {0, 1, 0, 0, 1, 0, 0, 0};
    bitmap.palette = {255, 0, 0, 255, 0, 0, 255, 255};
    // Placing the bitmap first moves the shape from index 0 to 1, and the copy appended below
    // becomes 2. Objects name items by these positions, not by id: both shapes have id 1.
    rich.items.insert(rich.items.begin(), bitmap);
    rich.frames[0].objects[0].item = 1;
    VectorItemDef filled = rich.items[1];
    VectorFillDef bitmapFill;
    bitmapFill.kind = kFillBitmap;
    bitmapFill.bitmapId = 7;
    filled.subShapes[0].fills[0] = bitmapFill;
    rich.items.push_back(filled);
    VectorObjectDef mask;
    mask.item = 1;
    mask.depth = 1;
    // The object inside has depth 2, which lies between this mask's depth 1 and its clipDepth 3.
    mask.clipDepth = 3;
    VectorObjectDef inside;
    inside.item = 2;
    inside.depth = 2;
    rich.frames[0].objects = {mask, inside};
    // Copies the frame after its objects are set, so both frames place the same two.
    rich.frames.push_back(rich.frames[0]);
    rich.maskWidth = rich.maskHeight = 16;
    rich.masks = {{0x8F, 0x0F, 0xFF}, {0x00}};
    seeds.emplace_back("rich_v6.pzs", WriteVectorData(rich));

    // Version 8 is what makes the writer emit the entry numbers of the bitmap and the gradient.
    VectorDataDef entries = SolidSquareSprite(8, 0xFF0000FFu, 8);
    VectorItemDef fromEntry;
    fromEntry.kind = kItemBitmap;
    fromEntry.entry = 1;
    entries.items.push_back(fromEntry);
    VectorFillDef entryGradient;
    entryGradient.kind = kFillGradient;
    entryGradient.entry = 0;
    entryGradient.records = {{0, 0xFF000000u}};
    entries.items[0].subShapes[0].fills.push_back(entryGradient);
    entries.jpegTables = {0xFF, 0xD8, 0xFF, 0xD9};
    seeds.emplace_back("entries_v8.pzs", WriteVectorData(entries));
    return seeds;
}

// The box edges are inclusive, so a side of 8 ends at 7. The version falls back to 4 just as
// WriteVectorData does; the two must agree, or the sprite would state another version than its
// bytes follow. Nothing compares side with the bounds in data.
SpriteDef VectorSprite(const std::string& name, int32_t side, const VectorDataDef& data) {
    SpriteDef s{.name = name, .width = side, .height = side, .bboxRight = side - 1, .bboxBottom = side - 1};
    s.extended = true;
    s.type = kSpriteVector;
    s.vector.version = data.version.value_or(4);
    s.vector.data = WriteVectorData(data);
    return s;
}

}  // namespace kit
