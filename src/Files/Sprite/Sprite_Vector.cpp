// Vector sprites: the bounded reader of vector data, the gradient and bitmap textures, collision
// masks from runs, vector files added at run time, and drawing a frame (stencil masks, colour
// transforms, fills and anti-aliasing fringes).
#include "Files/Sprite/Sprite_Vector.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

// Turns packed vector data into a sprite and draws it through the shared vertex batch.
// VectorData_Parse builds an owned VectorData in one forward pass, VectorData_GrantBitmaps weighs
// the embedded bitmaps against a pixel budget, VectorData_CreateTextures decodes them, and Apply
// hangs the result on the sprite; the grant has to come before the textures, because it sets the
// allowance they draw down. CSprite::DrawVector then walks one frame's objects through DrawObject,
// DrawShape and EmitMesh, sharing a DrawState, static scratch arrays for transformed positions and
// the device's stencil and sampler state. Index checks made while parsing are what let the drawing
// code index without checking again.
int64_t g_VectorTrianglesDrawn = 0;

// The delete sits here, where CBitmap32 is a complete type, so code that merely holds the smart
// pointer need not know the class.
void VectorBitmapFree::operator()(CBitmap32* bitmap) const { delete bitmap; }

namespace {

// File coordinates are twentieths of a pixel: 200 units times 0.05 are 10 pixels. Timeline, frame
// and object bounds are scaled while parsing; mesh vertices and matrices stay in file units until
// DrawVector scales them.
constexpr float kTwip = 0.05f;
// A decoded embedded bitmap or a mask is never larger than a device texture can be.
constexpr int32_t kMaxSide = 16384;
// 2 to the 26th is 67,108,864 pixels: 8192 x 8192 just fits, while 16384 x 16384 passes the side
// limit but not this one.
constexpr uint64_t kMaxPixels = uint64_t(1) << 26;

// ---- the bounded reader ---------------------------------------------------------------------------

class VectorReader {
public:
    // Null data count as length 0, so the first read fails instead of touching the pointer. The
    // budget for 1000 bytes is 1000 * 48 + 1,048,576 = 1,096,576 bytes of records, and it stops
    // growing at 268,435,456. The reader borrows both the data and the error buffer, so they must
    // outlive it.
    VectorReader(const uint8_t* data, uint32_t length, char* error, size_t errorSize)
        : m_data(data), m_length(data ? length : 0), m_error(error), m_errorSize(errorSize) {
        // Parsed records cost more than the bytes that describe them: the total they may take is
        // bounded by the data's size, so no count can ask for an unbounded allocation.
        m_budget = std::min<uint64_t>(uint64_t(m_length) * 48 + (1u << 20), uint64_t(1) << 28);
    }
    // Failure is sticky: after the first one each read returns 0 and moves nothing. Callers can
    // therefore read several fields in a row and test once, as long as they do so before trusting
    // a value.
    bool Ok() const { return !m_failed; }
    uint32_t Left() const { return m_failed ? 0 : m_length - m_pos; }
    uint32_t Position() const { return m_pos; }

    // Returns false whatever happens, so a caller can write "return r.Fail(...)". The first
    // failure wins; later ones return early, which keeps the message and byte position of the
    // actual cause.
    bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (m_failed) return false;
        m_failed = true;
        if (m_error && m_errorSize) {
            char text[256];
            va_list args;
            va_start(args, format);
            std::vsnprintf(text, sizeof text, format, args);
            va_end(args);
            std::snprintf(m_error, m_errorSize, "vector data: %s (at byte %u of %u)", text, m_pos, m_length);
        }
        return false;
    }
    // The subtraction cannot wrap, because m_pos moves only after a successful check here and so
    // never passes m_length. The 64-bit argument lets callers pass products of a count and an item
    // size without overflow.
    bool Need(uint64_t bytes, const char* what) {
        if (m_failed) return false;
        if (bytes > m_length - m_pos) return Fail("%s (%llu bytes) run past the end", what, (unsigned long long)bytes);
        return true;
    }
    // A signed count whose items take at least itemBytes each from what is left.
    bool Count(int32_t count, uint32_t itemBytes, const char* what) {
        // Run before a container is resized: 1,000,000 items of 8 bytes in data with 100 bytes
        // left fail here, before any memory is asked for. It reserves nothing, so two counts
        // checked in a row may both rely on the same bytes.
        if (m_failed) return false;
        if (count < 0) return Fail("the %s count %d is negative", what, count);
        return Need(uint64_t(count) * itemBytes, what);
    }
    // Charges parsed records against the budget.
    bool Charge(uint64_t count, size_t recordBytes, const char* what) {
        if (m_failed) return false;
        // Needed besides Count because a parsed record can be much larger than its bytes in the
        // data. The budget only goes down, so nested lists across the whole parse share one limit.
        const uint64_t cost = count * recordBytes;
        if (cost > m_budget) return Fail("%llu %s are more than the data can describe", (unsigned long long)count, what);
        m_budget -= cost;
        return true;
    }
    // Goes through memcpy because a position need not be aligned for a 32-bit load in memory. The
    // word is taken in the machine's own byte order.
    uint32_t U32() {
        if (!Need(4, "a word")) return 0;
        uint32_t v;
        std::memcpy(&v, m_data + m_pos, 4);
        m_pos += 4;
        return v;
    }
    int32_t S32() { return int32_t(U32()); }
    // Takes the bits as they are, so infinities and NaN come through; code that turns such a value
    // into an integer has to guard for them, as ClampInt does.
    float F32() {
        const uint32_t bits = U32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    void Skip(uint32_t words) {
        if (Need(uint64_t(words) * 4, "skipped words")) m_pos += words * 4;
    }
    // length bytes, then padding to a multiple of 4.
    bool Bytes(uint32_t length, std::vector<uint8_t>* out, const char* what) {
        // A null out skips the bytes but still checks that they exist. Only the bytes themselves
        // are passed; rounding up to a word is left to Pad.
        if (!Need(length, what)) return false;
        if (out) out->assign(m_data + m_pos, m_data + m_pos + length);
        m_pos += length;
        return true;
    }
    // Alignment counts from the start of the data: at position 13 it skips 3 bytes, at 16 none.
    // Being a separate step lets ReadBitmap read three blocks end to end and pad once after the
    // last.
    bool Pad() {
        const uint32_t pad = (4 - (m_pos & 3)) & 3;
        if (!Need(pad, "padding")) return false;
        m_pos += pad;
        return true;
    }
    // n words, each kept as the low 16 bits.
    bool Indices(int32_t n, uint32_t perItem, std::vector<uint16_t>* out, const char* what) {
        // Each index takes a whole word in the data but two bytes in memory. For 10 triangles,
        // perItem is 3, so 120 bytes must be left and 60 are charged.
        if (!Count(n, 4 * perItem, what) || !Charge(uint64_t(n) * perItem, sizeof(uint16_t), what)) return false;
        out->resize(size_t(n) * perItem);
        // The high half of the word is dropped without complaint, so 65537 becomes 1. Range checks
        // on indices therefore have to look at the stored value, as ReadMesh does.
        for (auto& v : *out) v = uint16_t(U32() & 0xFFFF);
        return Ok();
    }
    bool Floats(int32_t n, uint32_t perItem, std::vector<float>* out, const char* what) {
        if (!Count(n, 4 * perItem, what) || !Charge(uint64_t(n) * perItem, sizeof(float), what)) return false;
        out->resize(size_t(n) * perItem);
        for (auto& v : *out) v = F32();
        return Ok();
    }

private:
    const uint8_t* m_data;
    uint32_t m_length;
    uint32_t m_pos = 0;
    bool m_failed = false;
    // Bytes of parsed records that may still be allocated; Charge takes from it and nothing gives
    // back.
    uint64_t m_budget;
    char* m_error;
    size_t m_errorSize;
};

// (a, b, tx, c, d, ty) maps (x, y) to (a x + b y + tx, c x + d y + ty); as a row-vector matrix.
void ReadMatrix(VectorReader& r, float m[16]) {
    // The fields are read in declaration order, left to right. Passing the reads as arguments of
    // one call would leave their order open and could swap the words.
    const float a = r.F32(), b = r.F32(), tx = r.F32(), c = r.F32(), d = r.F32(), ty = r.F32();
    std::memset(m, 0, 16 * sizeof(float));
    // With the file order (2, 0, 10, 0, 3, 20) the point (1, 1) goes to (2 + 10, 3 + 20) = (12,
    // 23). Note that b and c trade places, since points are multiplied as rows.
    m[0] = a, m[1] = c, m[4] = b, m[5] = d, m[12] = tx, m[13] = ty;
    m[10] = m[15] = 1.0f;
}

// Checks an index into the sprite's frame entries. With absentAllowed, -1 means no entry and
// passes; without it -1 fails like any other index out of range.
bool EntryIndexOk(VectorReader& r, int32_t index, int32_t entryCount, bool absentAllowed, const char* what) {
    if (absentAllowed && index == -1) return true;
    if (index < 0 || index >= entryCount)
        return r.Fail("the %s names frame entry %d of %d", what, index, entryCount);
    return true;
}

// Reads one fill style, whose length depends on its kind. An unknown kind takes just the kind word
// and becomes a null style, which keeps its place in the list so that the meshes' style numbers
// still match.
bool ReadFill(VectorReader& r, VectorFill& f, const VectorData& d, size_t itemsSoFar, int32_t entryCount) {
    f.kind = r.S32();
    switch (f.kind) {
        case VECTOR_FILL_SOLID:
            f.colour = r.U32();
            break;
        case VECTOR_FILL_GRADIENT: {
            f.gradientType = r.S32();
            // The entry word is present from version 8 on; reading it for older data would shift
            // all that follows by four bytes.
            if (d.version >= 8) {
                f.entry = r.S32();
                if (r.Ok() && !EntryIndexOk(r, f.entry, entryCount, true, "gradient")) return false;
            }
            ReadMatrix(r, f.matrix);
            r.Skip(3);
            const int32_t n = r.S32();
            // A record is two words in the data, hence 8. The count must pass both checks before
            // the resize, which would otherwise take a negative or huge number.
            if (!r.Count(n, 8, "gradient record") || !r.Charge(uint64_t(n), sizeof(VectorGradientRecord), "records"))
                return false;
            f.records.resize(size_t(n));
            for (auto& rec : f.records) {
                // Clamped to the range VectorGradient_ColourAt works in; the order of the records
                // is left as the data give it.
                rec.ratio = std::clamp(r.S32(), 0, 255);
                rec.colour = r.U32();
            }
            break;
        }
        case VECTOR_FILL_BITMAP:
            f.bitmapFlags = r.U32();
            f.bitmapId = r.S32();
            ReadMatrix(r, f.matrix);
            r.Skip(3);
            // Looks only at items already parsed, so a bitmap has to come before the shapes that
            // use it. The first match by id wins, whatever its kind; TexturedFill checks the kind
            // when drawing.
            for (size_t i = 0; i < itemsSoFar; ++i)
                if (d.items[i].id == f.bitmapId) {
                    f.bitmapItem = int32_t(i);
                    break;
                }
            break;
        default:
            f.kind = 0;  // a null style
            break;
    }
    return r.Ok();
}

bool ReadMesh(VectorReader& r, VectorMesh& m, int32_t version, int32_t fills, int32_t lines) {
    // The header grew with the format: 8 words up to version 4, 10 in version 5 and 12 from
    // version 6 on. The added words count the fringe lists.
    const int32_t words = version <= 4 ? 8 : version == 5 ? 10 : 12;
    if (!r.Need(uint64_t(words) * 4, "a mesh header")) return false;
    for (int32_t i = 0; i < words; ++i) m.header[i] = r.S32();
    // A negative style means the mesh has no fill or no line, and DrawShape skips that part. Only
    // the upper bound is therefore an error here.
    m.fillStyle = m.header[1];
    m.lineStyle = m.header[2];
    if (m.fillStyle >= fills) return r.Fail("a mesh names fill style %d of %d", m.fillStyle, fills);
    if (m.lineStyle >= lines) return r.Fail("a mesh names line style %d of %d", m.lineStyle, lines);
    // The lists lie in the data in this order and each is read from where the one before ended, so
    // the chain must not be reordered. The short circuit stops it at the first failure.
    if (!r.Floats(m.header[3], 2, &m.vertices, "mesh vertices") || !r.Indices(m.header[4], 2, &m.edges, "mesh edges") ||
        !r.Indices(m.header[5], 3, &m.triangles, "mesh triangles") ||
        !r.Floats(m.header[6], 2, &m.lineVertices, "line vertices") ||
        !r.Indices(m.header[7], 3, &m.lineTriangles, "line triangles") ||
        !r.Indices(m.header[8], 2, &m.fillAAEdges, "fill fringe edges") ||
        !r.Floats(m.header[9], 2, &m.fillAAOffsets, "fill fringe offsets") ||
        !r.Indices(m.header[10], 2, &m.lineAAEdges, "line fringe edges") ||
        !r.Floats(m.header[11], 2, &m.lineAAOffsets, "line fringe offsets"))
        return false;
    // Every index must name a vertex the mesh has (a fringe index also its offset).
    auto within = [&](const std::vector<uint16_t>& list, int32_t limit, const char* what) {
        for (uint16_t v : list)
            if (int32_t(v) >= limit) return r.Fail("a %s index %u is past %d", what, v, limit);
        return true;
    };
    const int32_t verts = m.VertexCount(), lineVerts = m.LineVertexCount();
    // A fringe vertex needs both a position and an offset, so its limit is the shorter list: with
    // 40 vertices and 30 offsets, index 30 is refused. DrawShape builds the same number of fringe
    // positions, which is what lets EmitMesh read them unchecked.
    const int32_t fillFringe = std::min(verts, int32_t(m.fillAAOffsets.size() / 2));
    const int32_t lineFringe = std::min(lineVerts, int32_t(m.lineAAOffsets.size() / 2));
    return within(m.triangles, verts, "triangle") && within(m.lineTriangles, lineVerts, "line triangle") &&
           within(m.fillAAEdges, fillFringe, "fill fringe edge") && within(m.lineAAEdges, lineFringe, "line fringe edge");
}

// Reads a shape: its bounds, then the sub-shapes, each with its own fills, line colours and
// meshes. The style numbers in a mesh refer to its own sub-shape, so the fills and lines counts
// are passed on to ReadMesh.
bool ReadShape(VectorReader& r, VectorItem& item, VectorData& d, size_t itemsSoFar, int32_t entryCount) {
    for (float& b : item.bounds) b = r.F32();
    const int32_t subs = r.S32();
    // Twelve bytes are the three counts each sub-shape opens with, the least one can take.
    if (!r.Count(subs, 12, "sub-shape") || !r.Charge(uint64_t(subs), sizeof(VectorSubShape), "sub-shapes")) return false;
    item.subShapes.resize(size_t(subs));
    for (auto& s : item.subShapes) {
        const int32_t fills = r.S32(), lines = r.S32(), meshes = r.S32();
        // All three counts are checked before anything is allocated. A mesh is taken at 32 bytes,
        // the shortest header of any version.
        if (!r.Count(fills, 4, "fill style") || !r.Count(lines, 4, "line style") || !r.Count(meshes, 32, "mesh") ||
            !r.Charge(uint64_t(fills), sizeof(VectorFill), "fill styles") ||
            !r.Charge(uint64_t(meshes), sizeof(VectorMesh), "meshes"))
            return false;
        s.fills.resize(size_t(fills));
        for (auto& f : s.fills)
            if (!ReadFill(r, f, d, itemsSoFar, entryCount)) return false;
        // Checked a second time because the fills have used up bytes since. After this check the
        // line colours to be allocated are no larger than the data still left.
        if (!r.Count(lines, 4, "line style")) return false;
        s.lineColours.resize(size_t(lines));
        for (auto& c : s.lineColours) c = r.U32();
        s.meshes.resize(size_t(meshes));
        for (auto& m : s.meshes)
            if (!ReadMesh(r, m, d.version, fills, lines)) return false;
    }
    return r.Ok();
}

bool ReadBitmap(VectorReader& r, VectorItem& item, const VectorData& d, int32_t entryCount) {
    // From version 8 on an item names a frame entry instead of carrying its pixels, and that entry
    // must exist. Older data carry three blocks instead, decoded later by DecodeEmbedded.
    if (d.version >= 8) {
        r.Skip(3);
        item.entry = r.S32();
        return r.Ok() && EntryIndexOk(r, item.entry, entryCount, false, "bitmap");
    }
    item.format = r.S32();
    item.width = r.S32();
    item.height = r.S32();
    const int32_t colour = r.S32(), alpha = r.S32(), palette = r.S32();
    if (!r.Ok()) return false;
    if (colour < 0 || alpha < 0 || palette < 0)
        return r.Fail("bitmap data lengths %d, %d and %d include a negative one", colour, alpha, palette);
    // The sum is formed in 64 bits: three lengths near 2 to the 31st would wrap in 32. Once it
    // passes, none of the three reads below can fail, so their results need no test.
    if (!r.Need(uint64_t(colour) + uint64_t(alpha) + uint64_t(palette), "bitmap data")) return false;
    r.Bytes(uint32_t(colour), &item.colourData, "bitmap colours");
    r.Bytes(uint32_t(alpha), &item.alphaData, "bitmap alpha");
    r.Bytes(uint32_t(palette), &item.palette, "bitmap palette");
    return r.Pad();
}

// Reads one placed object of 25 words, the 100 bytes its caller checks for. Nothing is tested
// here; the caller asks Ok() and checks the item number before using it.
void ReadPlaced(VectorReader& r, VectorFrameObject& o) {
    o.drawFlag = r.S32();
    o.item = r.S32();
    o.depth = r.S32();
    o.clipDepth = r.S32();
    for (int32_t& v : o.multiply) v = r.S32();
    for (int32_t& v : o.add) v = r.S32();
    o.edgeAdd[0] = 0;
    o.edgeAdd[1] = o.add[1];
    o.edgeAdd[2] = o.add[2];
    o.edgeAdd[3] = o.add[3];
    for (float& b : o.bounds) b = r.F32() * kTwip;
    ReadMatrix(r, o.matrix);
    r.Skip(3);
}

// ---- textures ---------------------------------------------------------------------------------------

// The decoded pixels (a memory-manager block, taken over whatever happens) become the item's
// texture without a copy: the page reads them in place, and the item keeps them for it.
bool TextureSharingPixels(VectorItem& item, uint8_t* pixels, int32_t w, int32_t h) {
    std::unique_ptr<CBitmap32, VectorBitmapFree> bitmap(new CBitmap32());
    // On success the bitmap owns the block and on failure it does not, hence the free by hand in
    // this branch only.
    if (!bitmap->Adopt(reinterpret_cast<uint32_t*>(pixels), w, h)) {
        MM_Free(pixels);
        return false;
    }
    const int32_t page = GR_Texture_CreateSharingBitmap32(bitmap.get());
    if (page < 0) return false;
    item.texture = page;
    // A device that pads textures to powers of two gave the page a copy of its own: only then are
    // the decoded pixels let go.
    const TextureObject* t = GR_Texture_GetTextureObject(page);
    const auto* ours = reinterpret_cast<const uint8_t*>(bitmap->GetPixelArray(nullptr));
    if (!t || t->pixels == ours) item.pixels = std::move(bitmap);
    return true;
}

void DropEncoded(VectorItem& item) {
    // Swapping with an empty temporary gives the memory back at once; clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(item.colourData);
    std::vector<uint8_t>().swap(item.alphaData);
    std::vector<uint8_t>().swap(item.palette);
}

bool SizeOk(int32_t w, int32_t h) {
    // The sides are tested first, so zero and negative sizes never reach the unsigned product.
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && uint64_t(w) * uint64_t(h) <= kMaxPixels;
}

// Inflates a zlib stream of one alpha byte a pixel into the alpha bytes of the pixels (null: only
// checks), through a small window rather than a buffer of the whole plane. True when the stream ends
// whole within the pixels.
bool InflateAlpha(const std::vector<uint8_t>& stream, uint8_t* px, uint64_t pixels) {
    // An empty stream returns false, so an image without alpha data keeps its pixels opaque. The
    // size test protects the narrowing to zlib's 32-bit counter below.
    if (stream.empty() || stream.size() > UINT32_MAX) return false;
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    uint8_t window[16384];
    uint64_t done = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = window;
        z.avail_out = sizeof window;
        status = inflate(&z, Z_NO_FLUSH);
        const uint64_t made = sizeof window - z.avail_out;
        // The comparison is made before the window is copied, so a stream that yields even one
        // byte more than there are pixels writes nothing past them. Subtracting done from pixels
        // cannot wrap, since done never exceeds it.
        if ((status != Z_OK && status != Z_STREAM_END) || made > pixels - done) {
            status = Z_DATA_ERROR;
            break;
        }
        // Output byte number done + i belongs to the pixel of that number, whose alpha is its
        // fourth byte: pixel 5 is written at 5 * 4 + 3 = 23.
        if (px)
            for (uint64_t i = 0; i < made; ++i) px[(done + i) * 4 + 3] = window[i];
        done += made;
        // No output and no input left means that further calls cannot make progress; without this
        // the loop might not end.
        if (status == Z_OK && made == 0 && z.avail_in == 0) status = Z_BUF_ERROR;  // cut short
    }
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

// Returns four bytes a pixel in a memory-manager block the caller owns, or null. The sizes in w
// and h mean something only when a block comes back. The limit is what is left of the data's
// grant, and no format may go over it.
uint8_t* DecodeEmbedded(const VectorItem& b, const std::vector<uint8_t>& tables, int64_t limit, int32_t* w, int32_t* h) {
    const std::vector<uint8_t>& c = b.colourData;
    const uint32_t n = uint32_t(c.size());
    const int64_t maxPixels = std::min<int64_t>(limit, int64_t(kMaxPixels));
    switch (b.format) {
        case 0: {
            if (tables.empty()) return ReadJPEG(c.data(), n, w, h, maxPixels);
            // The JPEG tables are shared by all items of this format, so they are put in front of
            // each item's own bytes to make one stream. EmbeddedClaimedPixels looks in the same
            // order.
            std::vector<uint8_t> joined(tables);
            joined.insert(joined.end(), c.begin(), c.end());
            return ReadJPEG(joined.data(), uint32_t(joined.size()), w, h, maxPixels);
        }
        case 1:
            return ReadJPEG(c.data(), n, w, h, maxPixels);
        case 2: {
            uint8_t* px = ReadJPEG(c.data(), n, w, h, maxPixels);
            if (!px) return nullptr;
            // Pixels the alpha stream does not reach stay opaque; a stream that is damaged or holds
            // more than the pixels gives none of them alpha.
            const uint64_t pixels = uint64_t(*w) * uint64_t(*h);
            // Two passes over one stream: the first writes nothing and only proves the stream
            // whole, the second applies it. A single pass would leave a damaged stream's alpha on
            // part of the picture.
            if (InflateAlpha(b.alphaData, nullptr, pixels)) InflateAlpha(b.alphaData, px, pixels);
            return px;
        }
        case 3:
            // A buffer of its own: the shared PNG slot belongs to the texture loader.
            return DecodePNGToBuffer(c.data(), n, w, h, maxPixels);
        case 4:
            return ReadGIF(c.data(), n, w, h, maxPixels);
        case 5:
        case 8: {
            if (!SizeOk(b.width, b.height) || int64_t(b.width) * b.height > maxPixels) return nullptr;
            *w = b.width, *h = b.height;
            // Rows of indices are padded to a multiple of four bytes: a width of 5 takes (5 + 3) &
            // ~3 = 8. The pixels written are not padded.
            const size_t row = (size_t(b.width) + 3) & ~size_t(3);
            // The size words are the file's word only: an image is no larger than its data holds.
            if (c.size() < row * size_t(b.height)) return nullptr;
            // Palette entries are four bytes, and an incomplete last one is not counted.
            const size_t colours = b.palette.size() / 4;
            auto* px = static_cast<uint8_t*>(MM_AllocZero(size_t(b.width) * size_t(b.height) * 4));
            if (!px) return nullptr;
            for (int32_t y = 0; y < b.height; ++y)
                for (int32_t x = 0; x < b.width; ++x) {
                    const size_t at = size_t(y) * row + size_t(x);
                    if (at >= c.size()) continue;
                    const size_t index = c[at];
                    // An index past the palette leaves the pixel at zero, as the block was
                    // allocated, instead of reading beyond the entries.
                    if (index < colours) std::memcpy(px + (size_t(y) * size_t(b.width) + size_t(x)) * 4, &b.palette[index * 4], 4);
                }
            return px;
        }
        case 6:
        case 7:
        case 9: {
            if (!SizeOk(b.width, b.height) || int64_t(b.width) * b.height > maxPixels) return nullptr;
            *w = b.width, *h = b.height;
            const size_t bytes = size_t(b.width) * size_t(b.height) * 4;
            if (c.size() < bytes) return nullptr;  // as above: no larger than its data
            auto* px = static_cast<uint8_t*>(MM_AllocZero(bytes));
            if (!px) return nullptr;
            std::memcpy(px, c.data(), bytes);
            return px;
        }
        default:
            return nullptr;
    }
}

// Bakes a gradient into a texture that TexturedFill samples with clamping. Other gradient types
// give -1, and fills without a texture of their own are then skipped.
int32_t GradientTexture(const VectorFill& f) {
    const int32_t count = int32_t(f.records.size());
    if (f.gradientType == 0) {
        // A linear gradient is one row of 256 texels, one for each ratio.
        std::vector<uint32_t> px(256);
        for (int32_t x = 0; x < 256; ++x) px[size_t(x)] = VectorGradient_ColourAt(f.records.data(), count, x);
        return GR_Texture_CreateFromPixels(256, 1, reinterpret_cast<const uint8_t*>(px.data()), 256 * 4);
    }
    if (f.gradientType == 1) {
        std::vector<uint32_t> px(64 * 64);
        for (int32_t i = 0; i < 64; ++i)
            for (int32_t j = 0; j < 64; ++j) {
                // The centre is texel (31, 31), and a distance of 31 reaches ratio 255. The far
                // corner (63, 63) is about 45.25 away, giving 372, which VectorGradient_ColourAt
                // clamps to 255, so the corners take the last colour.
                const float d = std::sqrt(float((i - 31) * (i - 31) + (j - 31) * (j - 31)));
                px[size_t(i * 64 + j)] = VectorGradient_ColourAt(f.records.data(), count, int32_t(d / 31.0f * 255.0f));
            }
        return GR_Texture_CreateFromPixels(64, 64, reinterpret_cast<const uint8_t*>(px.data()), 64 * 64 * 4);
    }
    return -1;
}

int32_t ClampInt(double v) {
    // Written as a negated test so that NaN also gives 0. Fractions are cut off, 12.7 giving 12,
    // and the result stops at 16384 * 4 = 65536.
    if (!(v > 0)) return 0;
    return v >= double(kMaxSide) * 4 ? kMaxSide * 4 : int32_t(v);
}

// The size a JPEG's frame header gives, walking the segments as the decoder does: false when no
// frame header comes before the first scan.
bool JpegFrameSize(const uint8_t* p, size_t n, int32_t* w, int32_t* h) {
    size_t i = 0;
    while (i + 1 < n) {
        // Moves one byte at a time until 0xFF is followed by something other than 0xFF, which
        // makes the last of a row of fill bytes the start of the marker.
        if (p[i] != 0xFF || p[i + 1] == 0xFF) {  // data between segments, or fill bytes
            ++i;
            continue;
        }
        const uint8_t marker = p[i + 1];
        i += 2;
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7))
            continue;  // no length follows these
        // The scan marker ends the search: after it comes coded data, where bytes only look like
        // segments.
        if (marker == 0xDA || i + 2 > n) return false;
        const size_t length = size_t(p[i]) << 8 | p[i + 1];
        // The C0 to CF range holds the frame headers, except C4, C8 and CC, which the JPEG
        // standard uses for other segments.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // Seven bytes are the length, one of precision, two of height and two of width. Height
            // comes first, both high byte first: 0x01 0x40 is 320.
            if (length < 7 || i + 7 > n) return false;
            *h = int32_t(p[i + 3]) << 8 | p[i + 4];
            *w = int32_t(p[i + 5]) << 8 | p[i + 6];
            return true;
        }
        // The length counts its own two bytes, so anything below 2 is malformed, and 0 would leave
        // the walk standing inside the same segment.
        if (length < 2) return false;
        i += length;
    }
    return false;
}

// The pixels an embedded bitmap's header says decoding it will make (a GIF: its logical screen),
// 0 when its header gives no size the decoders would take.
int64_t EmbeddedClaimedPixels(const VectorItem& b, const std::vector<uint8_t>& tables) {
    const std::vector<uint8_t>& c = b.colourData;
    const uint32_t n = uint32_t(c.size());
    int32_t w = 0, h = 0;
    switch (b.format) {
        case 0:
            // Tries the shared tables first because the decoder sees them first in the joined
            // stream; the item's own bytes are searched when the tables hold no frame header.
            if (!JpegFrameSize(tables.data(), tables.size(), &w, &h) && !JpegFrameSize(c.data(), n, &w, &h)) return 0;
            break;
        case 1:
        case 2:
            if (!JpegFrameSize(c.data(), n, &w, &h)) return 0;
            break;
        case 3: {
            static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
            // Width and height are the first eight bytes of the IHDR chunk's content, at 16 and
            // 20, so 24 bytes must be there.
            if (n < 24 || std::memcmp(c.data(), signature, 8) != 0 || std::memcmp(c.data() + 12, "IHDR", 4) != 0)
                return 0;
            const auto be32 = [&](size_t at) {
                return uint32_t(c[at]) << 24 | uint32_t(c[at + 1]) << 16 | uint32_t(c[at + 2]) << 8 | c[at + 3];
            };
            // Compared as unsigned before the cast: a side of 2 to the 31st or more would turn
            // negative as an int32_t.
            if (be32(16) > uint32_t(kMaxSide) || be32(20) > uint32_t(kMaxSide)) return 0;
            w = int32_t(be32(16)), h = int32_t(be32(20));
            break;
        }
        case 4:
            if (n < 10 || std::memcmp(c.data(), "GIF", 3) != 0) return 0;
            // The logical screen size is stored low byte first: 0x40 0x01 is 0x140, or 320.
            w = c[6] | c[7] << 8, h = c[8] | c[9] << 8;
            break;
        case 5:
        case 6:
        case 7:
        case 8:
        case 9: {
            // Decoded only when the data hold every pixel (a byte each with a palette, else four).
            if (!SizeOk(b.width, b.height)) return 0;
            // Follows the row rules of DecodeEmbedded. If the two differed, the grant would be
            // worked out for images the decoder refuses, or miss ones it accepts.
            const bool palette = b.format == 5 || b.format == 8;
            const size_t row = palette ? (size_t(b.width) + 3) & ~size_t(3) : size_t(b.width) * 4;
            if (c.size() < row * size_t(b.height)) return 0;
            w = b.width, h = b.height;
            break;
        }
        default:
            return 0;
    }
    // Only what the decoders would go on to decode costs anything: they refuse the rest themselves.
    const uint32_t described = b.format == 0 ? uint32_t(std::min<size_t>(tables.size() + n, UINT32_MAX)) : n;
    if (!SizeOk(w, h) || !Image_SizeFits(w, h, described, int64_t(kMaxPixels), nullptr)) return 0;
    return int64_t(w) * int64_t(h);
}

}  // namespace

// ---- parsing ----------------------------------------------------------------------------------------

VectorData* VectorData_Parse(const uint8_t* data, uint32_t length, int32_t entryCount, char* error, size_t errorSize) {
    if (error && errorSize) error[0] = 0;
    VectorReader r(data, length, error, errorSize);
    if (!data) {
        r.Fail("there is none");
        return nullptr;
    }
    auto d = std::make_unique<VectorData>();
    const uint32_t head = r.U32();
    uint32_t blob = head;
    // The top bit of the first word tells whether a version word follows; the other 31 bits are
    // the length of the shared tables. So 0x80000010 means 16 bytes of tables with a version
    // before them.
    if (head & 0x80000000u) {
        blob = head & 0x7FFFFFFFu;
        d->version = r.S32();
    }
    if (!r.Ok() || !r.Bytes(blob, &d->jpegTables, "the shared JPEG tables") || !r.Pad()) return nullptr;

    const int32_t items = r.S32();
    // Eight bytes are the kind and the id, the least an item takes.
    if (!r.Count(items, 8, "item") || !r.Charge(uint64_t(items), sizeof(VectorItem), "items")) return nullptr;
    d->items.resize(size_t(items));
    for (size_t i = 0; i < d->items.size(); ++i) {
        VectorItem& item = d->items[i];
        item.kind = r.S32();
        item.id = r.S32();
        if (item.kind == VECTOR_ITEM_BITMAP) {
            if (!ReadBitmap(r, item, *d, entryCount)) return nullptr;
        } else if (item.kind == VECTOR_ITEM_SHAPE) {
            if (!ReadShape(r, item, *d, i, entryCount)) return nullptr;
        } else {
            // An item of unknown kind has no body to skip, but it keeps its slot, because placed
            // objects name items by position.
            item.kind = item.id = 0;
        }
        if (!r.Ok()) return nullptr;
    }

    VectorTimeline& t = d->timeline;
    t.unnamed = r.S32();
    const int32_t frames = r.S32();
    for (float& b : t.bounds) b = r.F32() * kTwip;
    const int32_t masks = r.S32();
    t.maskWidth = r.S32();
    t.maskHeight = r.S32();
    // Twenty bytes are the object count and four bounds, the least a frame takes.
    if (!r.Count(frames, 20, "frame") || !r.Charge(uint64_t(frames), sizeof(VectorFrame), "frames")) return nullptr;
    t.frames.resize(size_t(frames));
    for (auto& f : t.frames) {
        const int32_t objects = r.S32();
        for (float& b : f.bounds) b = r.F32() * kTwip;
        if (!r.Count(objects, 100, "placed object") ||
            !r.Charge(uint64_t(objects), sizeof(VectorFrameObject), "placed objects"))
            return nullptr;
        f.objects.resize(size_t(objects));
        for (auto& o : f.objects) {
            ReadPlaced(r, o);
            // The one place where an object's item number is checked; DrawObject indexes the item
            // list with it directly.
            if (r.Ok() && (o.item < 0 || o.item >= items)) {
                r.Fail("a placed object names item %d of %d", o.item, items);
                return nullptr;
            }
        }
    }
    if (!r.Count(masks, 4, "mask")) return nullptr;
    if (masks > 0) {
        // Size of one mask with rows rounded up to whole bytes: 10 x 4 pixels take 2 * 4 = 8.
        // Negative sizes give a meaningless product, but the test below refuses them before it
        // looks at the product.
        const uint64_t bytes = uint64_t(t.maskHeight) * uint64_t((int64_t(t.maskWidth) + 7) >> 3);
        if (t.maskWidth < 0 || t.maskHeight < 0 || t.maskWidth > kMaxSide || t.maskHeight > kMaxSide ||
            bytes * uint64_t(masks) > (uint64_t(1) << 28)) {
            r.Fail("%d masks of %d x %d pixels are more than a device holds", masks, t.maskWidth, t.maskHeight);
            return nullptr;
        }
    }
    d->maskRuns.resize(size_t(masks));
    for (auto& m : d->maskRuns) {
        const int32_t n = r.S32();
        // A run list is padded on its own, so the next count starts on a word again.
        if (!r.Count(n, 1, "mask run byte") || !r.Bytes(uint32_t(n), &m, "mask runs") || !r.Pad()) return nullptr;
    }
    if (!r.Ok()) return nullptr;

    // A package record's data run on into the records after it: only the bytes the data took are
    // theirs.
    d->length = r.Position();
    return d.release();
}

// The first number is the total number of pixels that may be decoded, the second a floor that
// small data may use even when their length alone would allow less.
VectorPixelBudget VectorPixelBudget_Make() {
    return {std::min<int64_t>(Image_RuntimeMaxPixels(), int64_t(kMaxPixels)), kImageFloorPixels};
}

int64_t VectorPixelBudget_Allowance(const VectorPixelBudget& budget, uint32_t length) {
    // The larger of the length-based share and the remaining floor counts, but never more than the
    // total left. With a share of 200, a floor of 300 and 1000 left, the answer is 300; with a
    // share of 5000 it is 1000.
    const int64_t tied = std::max(int64_t(length) * kVectorBitmapPixelsPerByte, budget.floorLeft);
    return std::max<int64_t>(0, std::min(tied, budget.left));
}

// Sets bitmapPixelsLeft, which VectorData_CreateTextures decodes against. False leaves the data
// usable but without embedded bitmaps; whether that counts as a failure is up to the caller, and
// the two callers here differ.
bool VectorData_GrantBitmaps(VectorData* d, const VectorPixelBudget& budget, char* error, size_t errorSize) {
    if (error && errorSize) error[0] = 0;
    if (!d) return false;
    // Every embedded bitmap is judged before any is decoded, so data of many small images that claim
    // large ones are refused whole, at the cost of reading their headers.
    const int64_t allowance = VectorPixelBudget_Allowance(budget, d->length);
    int64_t claimed = 0;
    for (const VectorItem& item : d->items) {
        // Items backed by a frame entry cost nothing, since their pixels are already on a page.
        if (item.kind != VECTOR_ITEM_BITMAP || item.entry >= 0) continue;
        claimed += EmbeddedClaimedPixels(item, d->jpegTables);
        if (claimed <= allowance) continue;
        if (error && errorSize)
            std::snprintf(error, errorSize,
                          "vector data: the embedded bitmaps come to more than the %lld pixels %u bytes may decode to "
                          "(bitmap %d is the one past)",
                          (long long)allowance, d->length, item.id);
        // With nothing left and the encoded bytes gone, VectorData_CreateTextures makes no bitmap
        // texture but still bakes the gradients.
        d->bitmapPixelsLeft = 0;
        for (VectorItem& dropped : d->items) DropEncoded(dropped);
        return false;
    }
    d->bitmapPixelsLeft = allowance;
    return true;
}

// Decodes the granted bitmaps and bakes the gradients, then books what was used to the caller's
// budget. Call it after VectorData_GrantBitmaps. The encoded bytes are dropped along the way, so a
// bitmap that failed cannot be tried again.
void VectorData_CreateTextures(VectorData* d, VectorPixelBudget* budget) {
    if (!d) return;
    const int64_t granted = d->bitmapPixelsLeft;
    for (auto& item : d->items) {
        if (item.kind == VECTOR_ITEM_BITMAP && item.entry < 0 && item.texture < 0) {
            int32_t w = 0, h = 0;
            // The headers were judged before; a decoder that finds another size than the one judged
            // (a JPEG whose frame header the walk missed) gets only what is left of the grant.
            uint8_t* px = d->bitmapPixelsLeft > 0 ? DecodeEmbedded(item, d->jpegTables, d->bitmapPixelsLeft, &w, &h) : nullptr;
            if (px && SizeOk(w, h) && int64_t(w) * int64_t(h) <= d->bitmapPixelsLeft) {
                d->bitmapPixelsLeft -= int64_t(w) * int64_t(h);
                // Dropped first: at most one image's encoded bytes and pixels are held besides the
                // textures made.
                DropEncoded(item);
                // The decoded size replaces the one in the data because TexturedFill divides by
                // it. If no texture could be made, item.texture stays negative and fills using it
                // are skipped.
                if (TextureSharingPixels(item, px, w, h)) item.width = w, item.height = h;
            } else {
                MM_Free(px);
            }
            DropEncoded(item);
        }
        for (auto& s : item.subShapes)
            for (auto& f : s.fills)
                if (f.kind == VECTOR_FILL_GRADIENT && f.texture < 0) f.texture = GradientTexture(f);
    }
    // Let go only after the loop, since each item with shared tables needs them.
    std::vector<uint8_t>().swap(d->jpegTables);
    if (budget) {
        // Pixels really decoded: a grant of 1000 with 400 left means 600 used. An image that
        // failed to decode is not charged.
        const int64_t used = granted - d->bitmapPixelsLeft;
        budget->left = std::max<int64_t>(0, budget->left - used);
        // Past what the data's own bytes may describe, the grant came out of the shared image.
        if (used > int64_t(d->length) * kVectorBitmapPixelsPerByte)
            budget->floorLeft = std::max<int64_t>(0, budget->floorLeft - used);
    }
}

void VectorData_Delete(VectorData* d) {
    if (!d) return;
    for (auto& item : d->items) {
        // Textures go before the items, because a page may still be reading the pixels an item
        // owns.
        if (item.texture >= 0) GR_Texture_Free(item.texture);
        for (auto& s : item.subShapes)
            for (auto& f : s.fills)
                if (f.texture >= 0) GR_Texture_Free(f.texture);
    }
    delete d;
}

// Blends the two records around a ratio, channel by channel. With black at 0 and white at 255,
// ratio 128 gives t = 128 * 256 / 255 = 128 and a channel of (255 * 128) >> 8 = 127. Below the
// first record its colour is used, above the last the last one's.
uint32_t VectorGradient_ColourAt(const VectorGradientRecord* rec, int32_t n, int32_t ratio) {
    if (n <= 0) return 0;
    const int32_t r = std::clamp(ratio, 0, 255);
    if (r < rec[0].ratio) return rec[0].colour;
    for (int32_t i = 1; i < n; ++i) {
        if (rec[i].ratio < r) continue;
        // The span cannot be negative even for unsorted records: the one before is below r, or is
        // the first, already known to be no greater than r. It is zero only when the first two
        // records both equal r, and then the first colour is taken.
        const int32_t span = rec[i].ratio - rec[i - 1].ratio;
        const int32_t t = span == 0 ? 0 : std::clamp(((r - rec[i - 1].ratio) * 256) / span, 0, 256);
        const int32_t u = 256 - t;
        uint32_t out = 0;
        for (int32_t shift = 0; shift < 32; shift += 8) {
            const uint32_t a = (rec[i - 1].colour >> shift) & 0xFF, b = (rec[i].colour >> shift) & 0xFF;
            const uint32_t c = ((a * uint32_t(u)) >> 8) + ((b * uint32_t(t)) >> 8);
            out |= std::min(c, 255u) << shift;
        }
        return out;
    }
    return rec[n - 1].colour;
}

// Each run byte holds the value in its top bit and the length less one in the rest: 0x83 sets 4
// pixels, 0x7F passes over 128. Clear runs write nothing, so the bits must come in zeroed, and the
// buffer must hold height rows of (width + 7) / 8 bytes.
void VectorMask_FromRuns(const uint8_t* runs, size_t length, int32_t width, int32_t height, uint8_t* bits) {
    if (width <= 0 || height <= 0) return;
    const size_t row = size_t((width + 7) >> 3);
    const uint64_t total = uint64_t(width) * uint64_t(height);
    uint64_t p = 0;
    for (size_t i = 0; i < length && p < total; ++i) {
        const bool set = (runs[i] & 0x80) != 0;
        uint32_t n = (runs[i] & 0x7F) + 1u;
        // Runs go on across row ends, so the position is counted in pixels and split here. At
        // width 10, pixel 12 is row 1, column 2, which is bit 0x20 of byte 2. Runs past the last
        // pixel are cut off.
        for (; n > 0 && p < total; --n, ++p)
            if (set) {
                const uint64_t y = p / uint64_t(width), x = p % uint64_t(width);
                bits[size_t(y) * row + size_t(x >> 3)] |= uint8_t(0x80u >> (x & 7));
            }
    }
}

// ---- the sprite's side --------------------------------------------------------------------------

namespace {

VectorData* DataOf(const CSprite* s) { return static_cast<VectorData*>(s->m_pVectorItems); }

// Steps 4 to 6 of reading vector data: size, masks, bounds, origin, frames.
void Apply(CSprite* s, VectorData* d, bool fromFile, int32_t xo, int32_t yo) {
    s->m_Type = SPRITE_TYPE_VECTOR;
    s->m_pVectorItems = d;
    s->m_pVectorTimeline = &d->timeline;
    s->m_VectorItemCount = int32_t(d->items.size());
    s->m_VectorVersion = d->version;
    s->m_VectorFromPackage = !fromFile;
    const VectorTimeline& t = d->timeline;
    const int32_t masks = int32_t(d->maskRuns.size());
    if (masks > 0) {
        s->m_Width = t.maskWidth;
        s->m_Height = t.maskHeight;
        // Has to come before the masks are built, since BuildMasksFromRuns does nothing for a
        // sprite that is not precise; the width and height it uses must be set by then too.
        if (fromFile) s->m_Precise = true;
        s->BuildMasksFromRuns();
    } else {
        s->m_Width = ClampInt(t.bounds[1]);
        s->m_Height = ClampInt(t.bounds[3]);
    }
    if (fromFile || s->m_Precise) {
        // Timeline bounds are stored left, right, top, bottom, and this order is easy to mistake
        // for left, top, right, bottom.
        s->m_BBoxLeft = t.bounds[0];
        s->m_BBoxRight = t.bounds[1];
        s->m_BBoxTop = t.bounds[2];
        s->m_BBoxBottom = t.bounds[3];
        s->m_OriginX = xo;
        s->m_OriginY = yo;
    }
    if (fromFile) {
        s->m_BBoxMode = BBOX_MODE_AUTOMATIC;
        s->m_Preload = true;
        if (masks == 0) s->m_Precise = false;
    }
    s->m_NumFrames = int32_t(t.frames.size());
    s->m_Transparent = true;
    // Distance from the origin to the farthest corner of the box: for a box of 30 x 40 with the
    // origin at its top left it is 50. Bounds too large for an int32_t give the largest one
    // instead of an undefined conversion.
    double radius = 0;
    const double cx[2] = {s->m_BBoxLeft, s->m_BBoxRight}, cy[2] = {s->m_BBoxTop, s->m_BBoxBottom};
    for (double x : cx)
        for (double y : cy) radius = std::max(radius, std::hypot(x - s->m_OriginX, y - s->m_OriginY));
    s->m_MaxRadius = radius < 2147483647.0 ? int32_t(radius) : 2147483647;
}

}  // namespace

void CSprite::BuildMasksFromRuns() {
    // Only masks built here are freed; others are merely let go of. The fields are reset before
    // the early returns, so a sprite that gets no masks does not keep pointers to freed ones.
    if (m_OwnedMasks) {
        for (int32_t i = 0; i < m_MaskCount; ++i) MM_Free(m_pMasks[i].bits);
        MM_Free(m_pMasks);
    }
    m_pMasks = nullptr;
    m_MaskCount = 0;
    m_OwnedMasks = false;
    const VectorData* d = DataOf(this);
    if (!d || !m_Precise || d->maskRuns.empty()) return;
    const int32_t count = int32_t(d->maskRuns.size());
    // Must agree with the row size in VectorMask_FromRuns, which writes into these blocks without
    // knowing their length.
    const size_t bytes = size_t(m_Height) * size_t((m_Width + 7) >> 3);
    m_pMasks = static_cast<CollisionMask*>(MM_AllocZero(sizeof(CollisionMask) * size_t(count)));
    if (!m_pMasks) return;
    for (int32_t i = 0; i < count; ++i) {
        m_pMasks[i].size = int32_t(bytes);
        m_pMasks[i].bits = static_cast<uint8_t*>(MM_AllocZero(bytes ? bytes : 1));
        // A mask whose bits cannot be had collides as its box (no bits).
        if (!m_pMasks[i].bits) continue;
        const auto& runs = d->maskRuns[size_t(i)];
        VectorMask_FromRuns(runs.data(), runs.size(), m_Width, m_Height, m_pMasks[i].bits);
    }
    // Set last, once the array is filled; a failed array allocation above leaves the count at 0
    // and nothing owned.
    m_MaskCount = count;
    m_OwnedMasks = true;
    m_MaskPerFrame = true;
}

bool VectorSprite_Parse(CSprite* s, const uint8_t* data, uint32_t length, char* error, size_t errorSize,
                        VectorPixelBudget* budget) {
    // Passing the entry count lets the parser check the indices of frame entries, so the sprite's
    // entries have to be set up before this call.
    VectorData* d = VectorData_Parse(data, length, s->m_EntryCount, error, errorSize);
    if (!d) return false;
    // Used when the caller brings no budget. A caller that passes the same one for several sprites
    // makes them share it, as each call lowers it.
    VectorPixelBudget own = VectorPixelBudget_Make();
    if (!budget) budget = &own;
    // Bitmaps past the budget leave the sprite its shapes: their fills draw nothing, as a fill
    // whose texture could not be made.
    VectorData_GrantBitmaps(d, *budget, error, errorSize);
    VectorData_CreateTextures(d, budget);
    Apply(s, d, false, s->m_OriginX, s->m_OriginY);
    return true;
}

void VectorSprite_Free(CSprite* s) {
    // The timeline pointer points into the data being deleted, so both are cleared together.
    VectorData_Delete(DataOf(s));
    s->m_pVectorItems = nullptr;
    s->m_pVectorTimeline = nullptr;
}

void VectorSprite_FrameBounds(const CSprite* s, int32_t frame, float out[4]) {
    // Data that are missing, or a frame past the end, give an empty box. A negative frame asks for
    // the bounds of the whole timeline.
    std::memset(out, 0, 4 * sizeof(float));
    const VectorData* d = DataOf(s);
    if (!d) return;
    const float* b = d->timeline.bounds;
    if (frame >= 0) {
        if (frame >= int32_t(d->timeline.frames.size())) return;
        b = d->timeline.frames[size_t(frame)].bounds;
    }
    // Changes the stored order left, right, top, bottom into left, top, right, bottom: stored (0,
    // 30, 5, 40) comes out as (0, 5, 30, 40).
    out[0] = b[0], out[1] = b[2], out[2] = b[1], out[3] = b[3];
}

void VectorSprites_Free() {}

bool CSprite::LoadVectorFile(const char* name, int32_t xo, int32_t yo) {
    if (!name) return false;
    uint32_t length = 0;
    uint8_t* bytes = nullptr;
    // A save file takes precedence over a bundled file of the same name.
    if (LoadSave_SaveFileExists(name)) bytes = LoadSave_ReadSaveFile(name, &length);
    else if (LoadSave_BundleFileExists(name)) bytes = LoadSave_ReadBundleFile(name, &length);
    if (!bytes) return false;
    char error[320];
    // With an entry count of 0 every reference to a frame entry is refused, so a file whose
    // bitmaps live on texture pages does not load this way. The parsed data copy what they need,
    // which is why the bytes can be freed right after.
    VectorData* d = VectorData_Parse(bytes, length, 0, error, sizeof error);
    MM_Free(bytes);
    // A file added at run time has a budget of its own, and is refused whole past it.
    VectorPixelBudget budget = VectorPixelBudget_Make();
    if (d && !VectorData_GrantBitmaps(d, budget, error, sizeof error)) {
        VectorData_Delete(d);
        d = nullptr;
    }
    if (!d) {
        ConsoleChannel.Printf("CSprite::LoadVectorFile :: %s: %s\n", name, error);
        return false;
    }
    // The sprite changes only once the whole file was read.
    const char* keepName = m_pName;
    const int32_t keepIndex = m_Index;
    Clear();
    m_pName = keepName;
    m_Index = keepIndex;
    VectorData_CreateTextures(d, &budget);
    Apply(this, d, true, xo, yo);
    return true;
}

// ---- drawing ----------------------------------------------------------------------------------------

namespace {

// Scratch for one mesh at a time, x and y in turn. Each mesh overwrites them, so EmitMesh must run
// before the next TransformList, and DrawShape has to check the vertex count before filling them.
float s_FillPos[VECTOR_MAX_MESH_VERTS * 2], s_LinePos[VECTOR_MAX_MESH_VERTS * 2];
float s_FillFringe[VECTOR_MAX_MESH_VERTS * 2], s_LineFringe[VECTOR_MAX_MESH_VERTS * 2];

struct DrawState {
    const CSprite* sprite;
    // From shape units to the sprite's place in the world; the same for all objects of one draw.
    float toWorld[16];
    // The object's own matrix followed by toWorld, set anew for each object by DrawObject.
    float full[16];
    bool aa;
    // Factor that turns a stored fringe offset into shape units, worked out by AAScale for each
    // object.
    float s;
    // The draw's colour and alpha by channel. The two differ only in alpha, which is 0 for edge,
    // so the fringe fades outwards.
    int32_t inner[4], edge[4];
    // The texel solid colours are drawn with when a shader is current (null: untextured).
    TextureObject* whiteTexture;
    float whiteU, whiteV;
    // Counts what EmitMesh sends, including masks and the second drawing that removes them.
    int64_t triangles;
};

uint32_t Pack(const int32_t c[4]) {
    return uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
}
int32_t Clamp255(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, 255)); }

// A solid colour through the object's colour transform, for the inner colour or the edge colour.
uint32_t SolidColour(uint32_t fill, const int32_t base[4], const int32_t mul[4], const int32_t add[4]) {
    int32_t out[4];
    for (int32_t k = 0; k < 4; ++k) {
        // A factor of 256 leaves a channel as it is. For a fill and base of 255, a factor of 128
        // and an addition of 10: 255 * 255 >> 8 = 254, 254 * 128 >> 8 = 127, plus 10 is 137. The
        // 64-bit type keeps large factors from the data from overflowing before the clamp.
        const int64_t c = (fill >> (8 * k)) & 0xFF;
        out[k] = Clamp255(add[k] + ((((c * base[k]) >> 8) * mul[k]) >> 8));
    }
    return Pack(out);
}
uint32_t TexturedColour(const int32_t base[4], const int32_t mul[4], const int32_t add[4]) {
    int32_t out[4];
    // As for solid colours but without a fill colour, because the texture brings that: 255 * 256
    // >> 8 stays 255.
    for (int32_t k = 0; k < 4; ++k) out[k] = Clamp255(add[k] + ((int64_t(mul[k]) * base[k]) >> 8));
    return Pack(out);
}

void Transform(const float m[16], float x, float y, float* ox, float* oy) {
    *ox = x * m[0] + y * m[4] + m[12];
    *oy = x * m[1] + y * m[5] + m[13];
}

// Positions (and fringe positions) of a vertex list through the full matrix.
void TransformList(const DrawState& st, const std::vector<float>& verts, const std::vector<float>& offsets,
                   int32_t fringeCount, float* pos, float* fringe) {
    const int32_t n = int32_t(verts.size() / 2);
    for (int32_t k = 0; k < n; ++k) Transform(st.full, verts[size_t(2 * k)], verts[size_t(2 * k + 1)], &pos[2 * k], &pos[2 * k + 1]);
    for (int32_t k = 0; k < fringeCount; ++k) {
        // An offset is a direction, so it goes through the matrix without the translation and is
        // added to the position already transformed.
        const float dx = offsets[size_t(2 * k)] * st.s, dy = offsets[size_t(2 * k + 1)] * st.s;
        fringe[2 * k] = pos[2 * k] + dx * st.full[0] + dy * st.full[4];
        fringe[2 * k + 1] = pos[2 * k + 1] + dx * st.full[1] + dy * st.full[5];
    }
}

// What one run of triangles is drawn with.
struct Paint {
    TextureObject* texture;  // null: untextured 16-byte vertices
    uint32_t innerColour, edgeColour;
    const float* uvMatrix;  // textured fills: coordinates from untransformed positions; null: fixed (u, v)
    float u, v;
};

// Sends one mesh to the batch: first the fringe, if there is one, then the triangles. Both are
// split into runs, as one allocation may not exceed the batch's limit: were that 600 vertices, 250
// fringe edges would go out as 100, 100 and 50.
void EmitMesh(DrawState& st, const Paint& p, const std::vector<float>& verts, const std::vector<float>& offsets,
              const std::vector<uint16_t>& edges, const std::vector<uint16_t>& tris, const float* pos,
              const float* fringe) {
    const float z = GR_DrawDepth;
    const bool textured = p.texture != nullptr;
    const int32_t layout = textured ? GR_LAYOUT_TEXTURED : GR_LAYOUT_COLOUR;
    auto uvOf = [&](int32_t k, bool outer, float* u, float* v) {
        if (!p.uvMatrix) {
            *u = p.u, *v = p.v;
            return;
        }
        // Texture coordinates come from the untransformed vertex because the matrix expects shape
        // units. An outer vertex has its offset added there too, so the picture continues into the
        // fringe.
        float x = verts[size_t(2 * k)], y = verts[size_t(2 * k + 1)];
        if (outer) x += offsets[size_t(2 * k)] * st.s, y += offsets[size_t(2 * k + 1)] * st.s;
        Transform(p.uvMatrix, x, y, u, v);
    };
    // Writes one vertex and moves the output on by its size. The layout given to the batch must
    // match the struct copied here, so both follow from whether there is a texture.
    auto put = [&](uint8_t*& out, int32_t k, bool outer) {
        const float* src = outer ? fringe : pos;
        if (textured) {
            GR_Vertex24 vx{src[2 * k], src[2 * k + 1], z, outer ? p.edgeColour : p.innerColour, 0, 0};
            uvOf(k, outer, &vx.u, &vx.v);
            std::memcpy(out, &vx, sizeof vx);
            out += sizeof vx;
        } else {
            const GR_Vertex16 vx{src[2 * k], src[2 * k + 1], z, outer ? p.edgeColour : p.innerColour};
            std::memcpy(out, &vx, sizeof vx);
            out += sizeof vx;
        }
    };
    if (st.aa && fringe) {
        const int32_t count = int32_t(edges.size() / 2), per = GR_Batch_MaxVerts() / 6;
        for (int32_t first = 0; first < count; first += per) {
            const int32_t n = std::min(per, count - first);
            auto* out = static_cast<uint8_t*>(GR_Batch_AllocVerts(4, p.texture, layout, n * 6));
            for (int32_t e = first; e < first + n; ++e) {
                const int32_t a = edges[size_t(2 * e)], b = edges[size_t(2 * e + 1)];
                // An edge with inner points a, b and outer points a', b' becomes a quad of two
                // triangles: a, b, a' and a', b, b'.
                put(out, a, false), put(out, b, false), put(out, a, true);
                put(out, a, true), put(out, b, false), put(out, b, true);
            }
            st.triangles += 2 * n;
        }
    }
    const int32_t count = int32_t(tris.size() / 3), per = GR_Batch_MaxVerts() / 3;
    for (int32_t first = 0; first < count; first += per) {
        const int32_t n = std::min(per, count - first);
        auto* out = static_cast<uint8_t*>(GR_Batch_AllocVerts(4, p.texture, layout, n * 3));
        for (int32_t t = first; t < first + n; ++t)
            for (int32_t c = 0; c < 3; ++c) put(out, tris[size_t(3 * t + c)], false);
        st.triangles += n;
    }
}

void SetAddress(int32_t mode) {
    if (g_RenderStateManager.GetSamplerState(0, SS_ADDRESSU) == mode &&
        g_RenderStateManager.GetSamplerState(0, SS_ADDRESSV) == mode)
        return;
    // Flushed before the change so that triangles already queued are drawn with the mode they were
    // queued under; the early return above avoids a flush when nothing changes.
    GR_Batch_Flush();
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSU, mode);
    g_RenderStateManager.SetSamplerState(0, SS_ADDRESSV, mode);
}
constexpr int32_t kAddressClamp = 1, kAddressRepeat = 0;

void Multiply(float* out, const float* a, const float* b) { Matrix_MultiplyInto(out, a, b); }
void Scale(float* out, float sx, float sy) {
    Matrix_BuildIdentity(out);
    out[0] = sx, out[5] = sy;
}
void Translate(float* out, float tx, float ty) {
    Matrix_BuildIdentity(out);
    out[12] = tx, out[13] = ty;
}

// The page of a sprite frame entry, with the entry read by value.
bool EntryPage(const CSprite* sprite, int32_t index, TexturePageEntry* e, TexturePage** page) {
    const TexturePageEntry* p = sprite->Entry(index);
    if (!p) return false;
    std::memcpy(e, p, sizeof *e);
    if (GR_TPE_IsUnmapped(e)) return false;
    *page = GR_Texture_Get(e->page, 0, 0, 0, 1);
    // Requires a page size above zero because callers divide by it.
    return *page && GR_TexturePage_Texture(*page) && (*page)->width > 0 && (*page)->height > 0;
}

// How a textured fill draws: its texture and the matrix from shape coordinates to texture
// coordinates. Returns 0 drawn-able, 1 skip the fill, 2 skip the rest of the sub-shape.
int32_t TexturedFill(const DrawState& st, const VectorFill& f, float uv[16], TextureObject** texture) {
    const VectorData* d = DataOf(st.sprite);
    float a[16], b[16], c[16];
    if (f.kind == VECTOR_FILL_GRADIENT) {
        // The gradient square runs from -16384 to 16384 on each axis: -16384 / 32768 + 0.5 is 0
        // and 16384 / 32768 + 0.5 is 1.
        Scale(a, 1.0f / 32768.0f, 1.0f / 32768.0f);
        Translate(b, 0.5f, 0.5f);
        Multiply(c, a, b);  // gradient space
        Multiply(uv, f.matrix, c);
        if (f.entry >= 0) {
            TexturePageEntry e;
            TexturePage* page = nullptr;
            if (!EntryPage(st.sprite, f.entry, &e, &page)) return 2;
            const float pw = float(page->width), ph = float(page->height);
            // Squeezes 0 to 1 into the entry's rectangle, ending on its last texel: for x 100,
            // width 65 and a page 256 wide, 0 gives 100 / 256 and 1 gives 164 / 256.
            Scale(a, float(e.width - 1) / pw, float(e.height - 1) / ph);
            Translate(b, float(e.x) / pw, float(e.y) / ph);
            Multiply(c, a, b);
            // Copied first so that the product is not written over one of its own inputs.
            std::memcpy(a, uv, sizeof a);
            Multiply(uv, a, c);
            *texture = GR_TexturePage_Texture(page);
        } else {
            *texture = f.texture >= 0 ? GR_Texture_GetTextureObject(f.texture) : nullptr;
            if (!*texture) return 1;
        }
        SetAddress(kAddressClamp);
        return 0;
    }
    // A bitmap fill whose id found no bitmap item draws nothing for that fill.
    if (f.bitmapItem < 0 || f.bitmapItem >= int32_t(d->items.size())) return 1;
    const VectorItem& bmp = d->items[size_t(f.bitmapItem)];
    if (bmp.kind != VECTOR_ITEM_BITMAP) return 1;
    if (bmp.entry >= 0) {
        TexturePageEntry e;
        TexturePage* page = nullptr;
        if (!EntryPage(st.sprite, bmp.entry, &e, &page)) return 2;
        if (e.width <= 0 || e.height <= 0 || e.frameWidth <= 0 || e.frameHeight <= 0) return 1;
        const float ew = e.width, eh = e.height, fw = e.frameWidth, fh = e.frameHeight;
        // An entry may be stored at another size than its frame. With a frame 64 wide stored as 32
        // at x 100 on a page 256 wide, pixel 10 becomes (10 + 200) * 0.5 / 256 = 105 / 256.
        Translate(a, float(e.x) * fw / ew, float(e.y) * fh / eh);
        Scale(b, ew / fw / float(page->width), eh / fh / float(page->height));
        Multiply(c, a, b);
        Multiply(uv, f.matrix, c);
        *texture = GR_TexturePage_Texture(page);
    } else {
        TexturePage* page = bmp.texture >= 0 ? GR_Texture_Get(bmp.texture, 0, 0, 0, 1) : nullptr;
        *texture = page ? GR_TexturePage_Texture(page) : nullptr;
        if (!*texture || bmp.width <= 0 || bmp.height <= 0) return 1;
        Scale(a, 1.0f / float(bmp.width), 1.0f / float(bmp.height));
        Multiply(uv, f.matrix, a);
    }
    // Flags of 0 or 1 repeat the bitmap; any other bit makes it clamp.
    SetAddress((f.bitmapFlags & ~1u) ? kAddressClamp : kAddressRepeat);
    return 0;
}

void SayTooMany(const char* text) { ConsoleChannel.Printf("%s\n", text); }

void DrawShape(DrawState& st, const VectorItem& shape, const VectorFrameObject& o) {
    const int32_t* mul = o.multiply;
    for (const VectorSubShape& sub : shape.subShapes) {
        for (const VectorMesh& m : sub.meshes) {
            bool skipRest = false;
            if (m.fillStyle >= 0 && !m.triangles.empty()) {
                const int32_t verts = m.VertexCount();
                const int32_t offsets = int32_t(m.fillAAOffsets.size() / 2);
                if (verts > VECTOR_MAX_MESH_VERTS) {
                    SayTooMany("SWF subshape has too many verts!!");
                    // Leaves the whole mesh, its lines included, since the scratch arrays cannot
                    // hold it.
                    continue;
                }
                if (st.aa && offsets > VECTOR_MAX_MESH_VERTS) {
                    SayTooMany("SWF subshape has too many aa verts!!");
                    continue;
                }
                const int32_t fringeCount = st.aa ? std::min(verts, offsets) : 0;
                TransformList(st, m.vertices, m.fillAAOffsets, fringeCount, s_FillPos, s_FillFringe);
                const VectorFill& f = sub.fills[size_t(m.fillStyle)];
                // Without fringe positions a null pointer goes on, and EmitMesh then draws the
                // triangles alone.
                const float* fringe = fringeCount > 0 ? s_FillFringe : nullptr;
                if (f.kind == VECTOR_FILL_SOLID) {
                    const Paint p{st.whiteTexture, SolidColour(f.colour, st.inner, mul, o.add),
                                  SolidColour(f.colour, st.edge, mul, o.edgeAdd), nullptr, st.whiteU, st.whiteV};
                    EmitMesh(st, p, m.vertices, m.fillAAOffsets, m.fillAAEdges, m.triangles, s_FillPos, fringe);
                } else if (f.kind == VECTOR_FILL_GRADIENT || f.kind == VECTOR_FILL_BITMAP) {
                    float uv[16];
                    TextureObject* texture = nullptr;
                    const int32_t how = TexturedFill(st, f, uv, &texture);
                    if (how == 2) {
                        skipRest = true;
                    } else if (how == 0) {
                        const Paint p{texture, TexturedColour(st.inner, mul, o.add),
                                      TexturedColour(st.edge, mul, o.edgeAdd), uv, 0, 0};
                        EmitMesh(st, p, m.vertices, m.fillAAOffsets, m.fillAAEdges, m.triangles, s_FillPos, fringe);
                    }
                }
            }
            // Leaves the meshes of this sub-shape only; the next sub-shape is still drawn. Lines
            // come after the fill of the same mesh, so they lie on top of it.
            if (skipRest) break;
            if (m.lineStyle >= 0 && !m.lineTriangles.empty()) {
                // Lines past the scratch arrays are not drawn: their indices could reach any vertex.
                const int32_t verts = m.LineVertexCount();
                const int32_t offsets = int32_t(m.lineAAOffsets.size() / 2);
                if (verts > VECTOR_MAX_MESH_VERTS) continue;
                const int32_t fringeCount = st.aa ? std::min({verts, offsets, VECTOR_MAX_MESH_VERTS}) : 0;
                TransformList(st, m.lineVertices, m.lineAAOffsets, fringeCount, s_LinePos, s_LineFringe);
                const uint32_t c = sub.lineColours[size_t(m.lineStyle)];
                const Paint p{st.whiteTexture, SolidColour(c, st.inner, mul, o.add),
                              SolidColour(c, st.edge, mul, o.edgeAdd), nullptr, st.whiteU, st.whiteV};
                EmitMesh(st, p, m.lineVertices, m.lineAAOffsets, m.lineAAEdges, m.lineTriangles, s_LinePos,
                         fringeCount > 0 ? s_LineFringe : nullptr);
            }
        }
    }
}

// Finds how many pixels one shape unit covers, by projecting the origin and a unit step on each
// axis, so that a fringe keeps its width on screen at any zoom. The longer step counts when the
// two axes are scaled differently.
float AAScale(const float full[16]) {
    float wvp[16], m[16];
    GR_D3D_GetMatrix(GR_MATRIX_WORLD_VIEW_PROJECTION, wvp);
    Matrix_MultiplyInto(m, full, wvp);
    int32_t vx = 0, vy = 0, vw = 0, vh = 0;
    GR_D3D_GetViewport(&vx, &vy, &vw, &vh);
    float p[3][4];
    const float pts[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    for (int32_t i = 0; i < 3; ++i) {
        Matrix_TransformPoint(m, pts[i][0], pts[i][1], GR_DrawDepth, p[i]);
        const float w = p[i][3] != 0.0f ? p[i][3] : 1.0f;
        p[i][0] = p[i][0] / w * float(vw);
        p[i][1] = p[i][1] / w * float(vh);
    }
    const float l1 = std::hypot(p[1][0] - p[0][0], p[1][1] - p[0][1]);
    const float l2 = std::hypot(p[2][0] - p[0][0], p[2][1] - p[0][1]);
    // Halved because clip space spans 2 across the viewport. A step of 0.000125 in a viewport of
    // 800 gives 0.1, halved 0.05 pixels, so an offset of length 1 is stretched to 20 units, or one
    // pixel, times the window's level.
    const float h = std::max(l1, l2) * 0.5f;
    return (h > 0 ? 1.0f / h : 1.0f) * GR_Window_GetSwfAALevel();
}

void DrawObject(DrawState& st, const VectorFrameObject& o, bool aa) {
    const VectorData* d = DataOf(st.sprite);
    if (o.drawFlag == 0) return;
    const VectorItem& item = d->items[size_t(o.item)];
    if (item.kind != VECTOR_ITEM_SHAPE || item.subShapes.empty()) return;
    // Row vectors apply the left matrix first: the object is placed within the sprite, then the
    // sprite in the world.
    Multiply(st.full, o.matrix, st.toWorld);
    st.aa = aa;
    st.s = aa ? AAScale(st.full) : 1.0f;
    DrawShape(st, item, o);
}

void SetStencil(int32_t func, int32_t pass, bool writesOff, int32_t colourMask, int32_t depthWrite) {
    // Comes before the state changes, so that queued triangles are drawn under the old stencil
    // rules. With writesOff a mask touches the stencil alone and leaves colour and depth as they
    // were.
    GR_Batch_Flush();
    RenderStateManager& rs = g_RenderStateManager;
    rs.SetRenderState(RS_STENCILFUNC, func);
    rs.SetRenderState(RS_STENCILPASS, pass);
    rs.SetRenderState(RS_COLORWRITEENABLE, writesOff ? 0 : colourMask);
    rs.SetRenderState(RS_ZWRITEENABLE, writesOff ? 0 : depthWrite);
}
constexpr int32_t kCmpEqual = 3, kCmpAlways = 8, kOpKeep = 1, kOpIncrWrap = 7, kOpDecrWrap = 8;

}  // namespace

// Draws one frame, object by object in the order of the data. Clipping counts in the stencil: each
// active mask adds 1 to the pixels it covers, and an object shows only where the count equals the
// number of active masks. This relies on the stencil being 0 under the sprite at the start.
void CSprite::DrawVector(int32_t frame, uint32_t colour, float ox, float oy, float x, float y, float xscale,
                         float yscale, float angle, float alpha) {
    VectorData* d = DataOf(this);
    if (!d || d->items.empty() || d->timeline.frames.empty()) return;
    RenderStateManager& rs = g_RenderStateManager;
    const int32_t savedU = rs.GetSamplerState(0, SS_ADDRESSU), savedV = rs.GetSamplerState(0, SS_ADDRESSV);
    const int32_t savedRef = rs.GetRenderState(RS_STENCILREF), savedEnable = rs.GetRenderState(RS_STENCILENABLE);
    const int32_t savedFunc = rs.GetRenderState(RS_STENCILFUNC), savedPass = rs.GetRenderState(RS_STENCILPASS);
    const int32_t colourMask = rs.GetRenderState(RS_COLORWRITEENABLE), depthWrite = rs.GetRenderState(RS_ZWRITEENABLE);

    DrawState st{};
    st.sprite = this;
    const int32_t a = Clamp255(int64_t(std::clamp(alpha * 255.0f, 0.0f, 255.0f)));
    st.inner[0] = int32_t(colour & 0xFF), st.inner[1] = int32_t((colour >> 8) & 0xFF);
    st.inner[2] = int32_t((colour >> 16) & 0xFF), st.inner[3] = a;
    std::copy(st.inner, st.inner + 3, st.edge);
    st.edge[3] = 0;
    const int32_t frames = int32_t(d->timeline.frames.size());
    // Wraps in both directions: of 4 frames, 5 becomes 1 and -1 becomes 3. The remainder of a
    // negative number is not positive in C++, hence the addition.
    int32_t f = frame % frames;
    if (f < 0) f += frames;

    float t0[16], t1[16], t2[16], m[16], r[16];
    // The origin is moved to zero in file units, so 16 pixels become -320; then come scaling to
    // pixels, rotation and the move to (x, y). The origin has to come first for scaling and
    // rotation to turn about it.
    Translate(t0, -ox / kTwip, -oy / kTwip);
    Scale(t1, xscale * kTwip, yscale * kTwip);
    Multiply(m, t0, t1);
    Matrix_BuildRotationZ(r, angle);
    Multiply(t2, m, r);
    Translate(t0, x, y);
    Multiply(st.toWorld, t2, t0);

    // Solid colours take a white texel when a shader is current (its program samples a texture):
    // the first frame entry's corner, or the white page when the sprite has no entries.
    if (Shader_Current()) {
        TexturePageEntry e;
        TexturePage* page = nullptr;
        if (m_EntryCount > 0 && EntryPage(this, 0, &e, &page)) {
            st.whiteTexture = GR_TexturePage_Texture(page);
            st.whiteU = float(e.x) / float(page->width);
            st.whiteV = float(e.y) / float(page->height);
        } else if (m_EntryCount == 0 && GR_WhiteTexturePage) {
            st.whiteTexture = GR_TexturePage_Texture(GR_WhiteTexturePage);
        }
    }

    const bool aaOn = GR_Window_GetSwfAA();
    // The active clipping masks, innermost last: kept from draw to draw, so drawing allocates
    // nothing once the deepest nesting was seen (no script runs while a frame draws).
    static std::vector<const VectorFrameObject*> masks;
    masks.clear();
    // Goes back to normal drawing after the stencil was changed. The reference is the number of
    // active masks, so call it after the list is updated; SetStencil flushes first, before the
    // reference changes.
    auto restoreWrites = [&]() {
        SetStencil(kCmpEqual, kOpKeep, false, colourMask, depthWrite);
        rs.SetRenderState(RS_STENCILREF, int32_t(masks.size()));
    };
    const VectorFrame& fr = d->timeline.frames[size_t(f)];
    for (const VectorFrameObject& o : fr.objects) {
        bool popped = false;
        // Ends the masks this object lies beyond: one with clip depth 5 still clips an object at
        // depth 5, but goes when depth 6 comes. Walking backwards keeps the remaining positions
        // valid when one is erased.
        for (size_t i = masks.size(); i-- > 0;) {
            if (masks[i]->clipDepth >= o.depth) continue;
            SetStencil(kCmpAlways, kOpDecrWrap, true, colourMask, depthWrite);
            // Drawing the same shape again with decrement cancels what it added. It has to cover
            // exactly the same pixels, which is why masks are drawn without a fringe both times.
            DrawObject(st, *masks[i], false);
            masks.erase(masks.begin() + std::ptrdiff_t(i));
            popped = true;
        }
        if (popped) restoreWrites();
        const bool isMask = o.clipDepth > 0;
        if (isMask) {
            GR_Batch_Flush();
            rs.SetRenderState(RS_STENCILENABLE, 1);
            SetStencil(kCmpAlways, kOpIncrWrap, true, colourMask, depthWrite);
        } else if (masks.empty() && rs.GetRenderState(RS_STENCILENABLE) != 0) {
            GR_Batch_Flush();
            rs.SetRenderState(RS_STENCILENABLE, 0);
        }
        DrawObject(st, o, aaOn && !isMask);
        if (isMask) {
            // Added after it was drawn, so the reference set next counts the new mask: under two
            // nested masks only pixels with a count of 2 pass.
            masks.push_back(&o);
            restoreWrites();
        }
    }
    // Masks still active at the end of the frame are taken out again, so the stencil returns to
    // its starting counts for whatever is drawn next.
    if (!masks.empty()) {
        SetStencil(kCmpAlways, kOpDecrWrap, true, colourMask, depthWrite);
        for (const VectorFrameObject* mask : masks) DrawObject(st, *mask, false);
    }
    g_VectorTrianglesDrawn += st.triangles;

    // Sends the last triangles out while this draw's states still hold; restoring first would draw
    // them under the caller's.
    GR_Batch_Flush();
    rs.SetSamplerState(0, SS_ADDRESSU, savedU);
    rs.SetSamplerState(0, SS_ADDRESSV, savedV);
    rs.SetRenderState(RS_STENCILREF, savedRef);
    rs.SetRenderState(RS_STENCILENABLE, savedEnable);
    rs.SetRenderState(RS_STENCILFUNC, savedFunc);
    rs.SetRenderState(RS_STENCILPASS, savedPass);
    rs.SetRenderState(RS_COLORWRITEENABLE, colourMask);
    rs.SetRenderState(RS_ZWRITEENABLE, depthWrite);
}
