// Vector data as the reader takes it: the head's two forms, the mesh header of each version, the
// gradient blend, collision masks from runs, corrupt data of every kind refused with its reason, and
// the pixel budget of embedded bitmaps (shared by a load's sprites, the decoded pixels held once).
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Platform/MemoryManager.h"
#include "kit/PackageWriter.h"
#include "kit/TextureWriter.h"
#include "kit/VectorWriter.h"

namespace Sprite_Vector_test {

// A sprite these tests own on the stack: outside every table, so nothing but its scope frees it
// (records of the table are freed only by the guard).
struct StackSprite final : CSprite {};

namespace sprite_vector_test {

struct Parsed {
    std::unique_ptr<VectorData, void (*)(VectorData*)> data{nullptr, VectorData_Delete};
    std::string error;
};

// Read, and its embedded bitmaps judged against a budget of their own (a file's): null when either fails.
Parsed Parse(const std::vector<uint8_t>& bytes, int32_t entries = 0) {
    char error[320];
    Parsed p;
    p.data.reset(VectorData_Parse(bytes.data(), uint32_t(bytes.size()), entries, error, sizeof error));
    if (p.data && !VectorData_GrantBitmaps(p.data.get(), VectorPixelBudget_Make(), error, sizeof error)) p.data.reset();
    p.error = error;
    return p;
}

TEST(VectorData, TheHeadGivesTheBlobAndTheVersion) {
    kit::VectorDataDef d = kit::SolidSquareSprite(4, 0xFF0000FFu, 8);
    d.jpegTables.assign(16, 0xAB);
    std::vector<uint8_t> bytes = kit::WriteVectorData(d);
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24, 0x80000010u);
    Parsed p = Parse(bytes);
    ASSERT_TRUE(p.data) << p.error;
    EXPECT_EQ(p.data->version, 8);
    EXPECT_EQ(p.data->jpegTables.size(), 16u);

    Parsed plain = Parse(kit::WriteVectorData(kit::SolidSquareSprite(4, 0xFF0000FFu)));
    ASSERT_TRUE(plain.data) << plain.error;
    EXPECT_EQ(plain.data->version, 4);
    EXPECT_TRUE(plain.data->jpegTables.empty());
    ASSERT_EQ(plain.data->items.size(), 1u);
    ASSERT_EQ(plain.data->timeline.frames.size(), 1u);
    // Bounds are read in pixels.
    EXPECT_FLOAT_EQ(plain.data->timeline.bounds[1], 4.0f);
}

// The mesh header grows with the version (8, 10, 12 words): a mesh with fringes of every kind reads
// back whole, and the timeline after it is found, only when its header length is right.
TEST(VectorData, MeshHeadersFollowTheVersion) {
    for (int32_t version : {4, 5, 6, 8}) {
        SCOPED_TRACE(version);
        kit::VectorDataDef d = kit::SolidSquareSprite(4, 0xFF0000FFu, version);
        kit::VectorMeshDef& m = d.items[0].subShapes[0].meshes[0];
        m.fillAAEdges = {0, 1, 1, 2};
        m.fillAAOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
        m.lineVertices = {0, 0, 10, 0, 10, 10};
        m.lineTriangles = {0, 1, 2};
        m.lineAAEdges = {0, 1};
        m.lineAAOffsets = {0, 1, 0, 1, 0, 1};
        m.line = 0;
        d.items[0].subShapes[0].lineColours = {0xFF00FF00u};
        Parsed p = Parse(kit::WriteVectorData(d));
        ASSERT_TRUE(p.data) << p.error;
        const VectorMesh& got = p.data->items[0].subShapes[0].meshes[0];
        EXPECT_EQ(got.VertexCount(), 4);
        EXPECT_EQ(got.LineVertexCount(), 3);
        EXPECT_EQ(got.fillAAEdges.size(), version >= 5 ? 4u : 0u);
        EXPECT_EQ(got.lineAAOffsets.size(), version >= 6 ? 6u : 0u);
        EXPECT_EQ(p.data->timeline.frames.size(), 1u);
    }
}

TEST(VectorData, GradientsBlendNeighbouringRecords) {
    const VectorGradientRecord two[] = {{0, 0xFF0000FFu}, {255, 0xFFFF0000u}};
    EXPECT_EQ(VectorGradient_ColourAt(two, 2, 128), 0xFE7F007Fu);
    EXPECT_EQ(VectorGradient_ColourAt(two, 2, 0), 0xFF0000FFu);
    EXPECT_EQ(VectorGradient_ColourAt(two, 2, 400), 0xFFFF0000u);  // clamped to 255
    const VectorGradientRecord late[] = {{100, 0x11223344u}, {200, 0x55667788u}};
    EXPECT_EQ(VectorGradient_ColourAt(late, 2, 50), 0x11223344u);   // below the first ratio
    EXPECT_EQ(VectorGradient_ColourAt(late, 1, 250), 0x11223344u);  // above every ratio
    const VectorGradientRecord same[] = {{10, 0x01020304u}, {10, 0x05060708u}};
    EXPECT_EQ(VectorGradient_ColourAt(same, 2, 10), 0x01020304u);  // equal ratios: t = 0
    EXPECT_EQ(VectorGradient_ColourAt(two, 0, 5), 0u);
}

TEST(VectorData, RunsFillMasksRowByRowAndStopAtTheEnd) {
    struct Case {
        std::vector<uint8_t> runs;
        int32_t width, height;
        std::vector<uint8_t> bits;
    } cases[] = {
        {{0x85}, 8, 1, {0xFC}},              // 6 set pixels
        {{0x00, 0x80}, 8, 1, {0x40}},        // one clear, one set
        {{0x83, 0x81}, 3, 2, {0xE0, 0xE0}},  // runs go on across rows; unused low bits stay 0
        {{0xFF, 0xFF}, 4, 2, {0xF0, 0xF0}},  // 256 set pixels stop at the mask's 8
        {{}, 4, 1, {0x00}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bits(c.bits.size(), 0);
        VectorMask_FromRuns(c.runs.data(), c.runs.size(), c.width, c.height, bits.data());
        EXPECT_EQ(bits, c.bits) << c.width << " x " << c.height;
    }
}

// One fault each, on an otherwise good one-square sprite; every one is refused with its reason.
TEST(VectorData, CorruptDataIsRefusedWithItsReason) {
    using Edit = std::function<void(kit::VectorDataDef&)>;
    auto mesh = [](kit::VectorDataDef& d) -> kit::VectorMeshDef& { return d.items[0].subShapes[0].meshes[0]; };
    struct Case {
        const char* name;
        Edit edit;
        const char* reason;
        int32_t version = 6;
    } cases[] = {
        {"triangle index past the vertices", [&](kit::VectorDataDef& d) { mesh(d).triangles[4] = 4; },
         "triangle index 4 is past 4"},
        {"more triangles than bytes", [&](kit::VectorDataDef& d) { mesh(d).triangleCount = 1 << 28; },
         "mesh triangles"},
        {"negative vertex count", [&](kit::VectorDataDef& d) { mesh(d).vertexCount = -1; }, "count -1 is negative"},
        {"fill style past the list", [&](kit::VectorDataDef& d) { mesh(d).fill = 3; }, "fill style 3 of 1"},
        {"line style past the list", [&](kit::VectorDataDef& d) { mesh(d).line = 0; }, "line style 0 of 0"},
        {"fringe edge past the offsets",
         [&](kit::VectorDataDef& d) {
             mesh(d).fillAAEdges = {0, 3};
             mesh(d).fillAAOffsets = {1, 1, 1, 1};
         },
         "fill fringe edge index 3 is past 2"},
        {"placed object naming no item", [](kit::VectorDataDef& d) { d.frames[0].objects[0].item = 1; },
         "item 1 of 1"},
        {"negative item index", [](kit::VectorDataDef& d) { d.frames[0].objects[0].item = -2; }, "item -2 of 1"},
        {"gradient naming a missing frame entry",
         [](kit::VectorDataDef& d) {
             kit::VectorFillDef g;
             g.kind = kit::kFillGradient;
             g.entry = 0;
             d.items[0].subShapes[0].fills[0] = g;
         },
         "gradient names frame entry 0 of 0", 8},
        {"bitmap naming a missing frame entry",
         [](kit::VectorDataDef& d) {
             kit::VectorItemDef b;
             b.kind = kit::kItemBitmap;
             b.entry = 2;
             d.items.insert(d.items.begin(), b);
             d.frames[0].objects[0].item = 1;
         },
         "bitmap names frame entry 2 of 0", 8},
        {"bitmap data past the end",
         [](kit::VectorDataDef& d) {
             kit::VectorItemDef b;
             b.kind = kit::kItemBitmap;
             b.colourData.assign(8, 1);
             b.colourLength = 4096;
             d.items.push_back(b);
         },
         "bitmap data", 6},
        {"negative bitmap length",
         [](kit::VectorDataDef& d) {
             kit::VectorItemDef b;
             b.kind = kit::kItemBitmap;
             b.colourLength = -4;
             d.items.push_back(b);
         },
         "include a negative one", 6},
        {"masks larger than a device",
         [](kit::VectorDataDef& d) {
             d.masks = {{0x80}};
             d.maskWidth = 1 << 20;
             d.maskHeight = 4;
         },
         "more than a device holds"},
        {"mask runs past the end",
         [](kit::VectorDataDef& d) {
             d.masks = {{0x80}};
             d.maskWidth = d.maskHeight = 4;
         },
         "mask run"},  // rewritten below: the length word claims more than there is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kit::VectorDataDef d = kit::SolidSquareSprite(4, 0xFF0000FFu, c.version);
        c.edit(d);
        std::vector<uint8_t> bytes = kit::WriteVectorData(d);
        if (std::string(c.reason) == "mask run") bytes[bytes.size() - 8] = 0xF0;  // the run length word
        const Parsed p = Parse(bytes);
        EXPECT_FALSE(p.data);
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << p.error;
    }
    // A cut anywhere fails cleanly, whatever field it falls in.
    const std::vector<uint8_t> whole = kit::WriteVectorData(kit::SolidSquareSprite(4, 0xFF0000FFu, 6));
    for (size_t n = 0; n < whole.size(); n += 4) {
        const Parsed p = Parse(std::vector<uint8_t>(whole.begin(), whole.begin() + std::ptrdiff_t(n)));
        EXPECT_FALSE(p.data) << n;
    }
    EXPECT_TRUE(Parse(whole).data);
}

// The header of an image of the format claiming side x side pixels, and nothing of its pixels.
std::vector<uint8_t> ClaimingHeader(int32_t format, int32_t side) {
    const uint8_t lo = uint8_t(side & 0xFF), hi = uint8_t(side >> 8);
    switch (format) {
        case 4:
            return {'G', 'I', 'F', '8', '9', 'a', lo, hi, lo, hi, 0, 0, 0};
        case 3:
            return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, hi, lo, 0, 0, hi, lo,
                    8, 6, 0, 0, 0, 0, 0, 0, 0};
        default:  // JPEG: start, a table segment, then the frame header
            return {0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 0, 0, 0xFF, 0xC0, 0, 17, 8, hi, lo, hi, lo, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    }
}

// What the embedded bitmaps' headers claim is summed against the data's size before anything is
// decoded: one 2048 x 2048 image in a few hundred bytes is taken (the floor every file has), three
// are refused with the reason, whatever the format (GIF screens, PNG and JPEG headers, a JPEG whose
// tables are shared). Raw pixels are claimed only when the data hold them.
TEST(VectorData, EmbeddedBitmapsTogetherStayWithinTheDataSize) {
    const struct {
        int32_t format;
        bool sharedTables;
    } cases[] = {{4, false}, {3, false}, {1, false}, {0, true}, {6, false}};
    for (const auto& c : cases) {
        for (int32_t copies : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << "format " << c.format << ", " << copies << " copies");
            kit::VectorDataDef d = kit::SolidSquareSprite(8, 0xFF0000FFu, 6);
            if (c.sharedTables) d.jpegTables = {0xFF, 0xD8, 0xFF, 0xDB, 0, 4, 0, 0, 0xFF, 0xD9};
            for (int32_t i = 0; i < copies; ++i) {
                kit::VectorItemDef bitmap;
                bitmap.kind = kit::kItemBitmap;
                bitmap.id = 10 + i;
                bitmap.format = c.format;
                bitmap.width = bitmap.height = 2048;
                bitmap.colourData = c.format == 6 ? std::vector<uint8_t>(64, 1) : ClaimingHeader(c.format, 2048);
                d.items.push_back(bitmap);
            }
            const std::vector<uint8_t> bytes = kit::WriteVectorData(d);
            ASSERT_LT(bytes.size(), 1024u);
            Parsed p = Parse(bytes);
            const bool refused = copies == 3 && c.format != 6;
            EXPECT_EQ(!p.data, refused) << p.error;
            if (refused) {
                EXPECT_NE(p.error.find("the embedded bitmaps come to more than the 4194304 pixels"), std::string::npos)
                    << p.error;
            }
        }
    }
}

}  // namespace sprite_vector_test

namespace sprite_vector_draw_test {

class VectorDraw : public gltest::GLTest {
protected:
    int32_t Width() const override { return 64; }
    int32_t Height() const override { return 64; }
    void TearDown() override {
        GR_Window_SetSwfAA(false);
        gltest::GLTest::TearDown();
    }
};

// With anti-aliasing on, the shape drawn under a mask gets its fringe and the mask never does: it is
// drawn twice (pushed and popped) with its two triangles only.
TEST_F(VectorDraw, MasksAreNeverFringed) {
    kit::VectorDataDef d = kit::SolidSquareSprite(8, 0xFF0000FFu, 6);
    kit::VectorMeshDef& m = d.items[0].subShapes[0].meshes[0];
    m.fillAAEdges = {0, 1, 1, 2, 2, 3, 3, 0};
    m.fillAAOffsets = {-1, -1, 1, -1, 1, 1, -1, 1};
    kit::VectorObjectDef mask, shape;
    mask.depth = 1;
    mask.clipDepth = 2;
    shape.depth = 2;
    d.frames[0].objects = {mask, shape};
    const std::vector<uint8_t> bytes = kit::WriteVectorData(d);
    StackSprite sprite;
    char error[320];
    ASSERT_TRUE(VectorSprite_Parse(&sprite, bytes.data(), uint32_t(bytes.size()), error, sizeof error)) << error;
    GR_Window_SetSwfAA(true);
    const int64_t before = g_VectorTrianglesDrawn;
    sprite.DrawVector(0, 0xFFFFFF, 0, 0, 10, 10, 1, 1, 0, 1);
    GR_Batch_Flush();
    // Mask: 2 + 2; the shape: 2 triangles and 4 fringe edges of 2 triangles each.
    EXPECT_EQ(g_VectorTrianglesDrawn - before, 4 + 2 + 8);
    sprite.Clear();
}

// Embedded PNG bitmaps (format 3) of data below version 8: each decodes into a buffer of its own and
// gets a texture of its own size (the PNG reader's shared slot belongs to the texture loader; freeing
// its pixels as owned once handed the next bitmap the first one's freed pixels).
TEST_F(VectorDraw, EachEmbeddedPngBitmapGetsItsOwnImage) {
    kit::VectorDataDef d = kit::SolidSquareSprite(8, 0xFF0000FFu, 6);
    const std::vector<uint8_t> red = kit::SolidPixels(2, 2, 0xFF0000FFu), blue = kit::SolidPixels(4, 4, 0xFFFF0000u);
    kit::VectorItemDef small, large;
    small.kind = large.kind = kit::kItemBitmap;
    small.format = large.format = 3;
    small.id = 7, large.id = 8;
    small.colourData = kit::PngImage(red.data(), 2, 2);
    large.colourData = kit::PngImage(blue.data(), 4, 4);
    d.items.push_back(small);
    d.items.push_back(large);
    const std::vector<uint8_t> bytes = kit::WriteVectorData(d);
    StackSprite sprite;
    char error[320];
    ASSERT_TRUE(VectorSprite_Parse(&sprite, bytes.data(), uint32_t(bytes.size()), error, sizeof error)) << error;
    const auto* data = static_cast<const VectorData*>(sprite.m_pVectorItems);
    ASSERT_EQ(data->items.size(), 3u);
    EXPECT_GE(data->items[1].texture, 0);
    EXPECT_EQ(data->items[1].width, 2);
    EXPECT_GE(data->items[2].texture, 0);
    EXPECT_EQ(data->items[2].width, 4);
    EXPECT_EQ(data->items[2].height, 4);
    sprite.Clear();
}

// An embedded raw (format 6, 7, 9) or palette (5, 8) bitmap is no larger than its data holds (raw:
// four bytes a pixel; palette: a padded row of indices a line): an item declaring 4096 x 4096 pixels
// with 4 bytes of colours makes no texture. Otherwise a file of a few kilobytes holding a hundred
// such items would ask for tens of gigabytes of textures.
TEST_F(VectorDraw, EmbeddedBitmapsAreNoLargerThanTheirData) {
    for (int32_t format : {6, 5}) {
        SCOPED_TRACE(format);
        kit::VectorDataDef d = kit::SolidSquareSprite(8, 0xFF0000FFu, 6);
        kit::VectorItemDef bitmap;
        bitmap.kind = kit::kItemBitmap;
        bitmap.id = 7;
        bitmap.format = format;
        bitmap.width = bitmap.height = 4096;
        bitmap.colourData = {1, 2, 3, 4};
        bitmap.palette = {0, 0, 0, 0, 255, 255, 255, 255};
        d.items.push_back(bitmap);
        const std::vector<uint8_t> bytes = kit::WriteVectorData(d);
        ASSERT_LT(bytes.size(), 400u);
        StackSprite sprite;
        char error[320];
        if (VectorSprite_Parse(&sprite, bytes.data(), uint32_t(bytes.size()), error, sizeof error)) {
            const auto* data = static_cast<const VectorData*>(sprite.m_pVectorItems);
            const VectorItem& item = data->items[1];
            if (item.texture >= 0) {
                EXPECT_LE(int64_t(item.width) * item.height, 64) << item.width << " x " << item.height;
            }
        }
        sprite.Clear();
    }
}

// A GIF of one pixel on a logical screen of side x side pixels (35 bytes, then `padding` bytes past
// its end): decoding it makes the whole screen.
std::vector<uint8_t> OnePixelOnAScreen(int32_t side, size_t padding = 0) {
    const auto lo = [](int32_t v) { return uint8_t(v & 0xFF); };
    const auto hi = [](int32_t v) { return uint8_t((v >> 8) & 0xFF); };
    std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', lo(side), hi(side), lo(side), hi(side), 0x80, 0, 0,
                                0xFF, 0, 0, 0, 0, 0xFF,           // two colours: red, blue
                                0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,  // a 1 x 1 frame at (0, 0)
                                2, 2, 0x44, 0x01, 0,              // clear, index 0, end in 3-bit codes
                                0x3B};
    gif.resize(gif.size() + padding, 0);
    return gif;
}

// A red square and one embedded GIF (data version 6) claiming a side x side screen.
std::vector<uint8_t> SquareWithScreen(int32_t side, size_t padding = 0) {
    kit::VectorDataDef d = kit::SolidSquareSprite(8, 0xFF0000FFu, 6);
    kit::VectorItemDef bitmap;
    bitmap.kind = kit::kItemBitmap;
    bitmap.id = 10;
    bitmap.format = 4;
    bitmap.colourData = OnePixelOnAScreen(side, padding);
    d.items.push_back(bitmap);
    return kit::WriteVectorData(d);
}

// Sprites read one after another under one budget, as a package load reads its vector sprites: each
// data's bitmaps get what its own bytes describe, else what is left of the one 2048 x 2048 image the
// budget grants, and never more than the budget has left. A sprite past it loads without its bitmap
// (the reason given back); its shapes stay.
TEST_F(VectorDraw, TheSpritesOfALoadShareOneBitmapBudget) {
    const int64_t floor = kImageFloorPixels;
    const struct Step {
        int32_t side;
        size_t padding;  // bytes that earn the data pixels of its own
        bool made;
    } small[] = {{2048, 0, true}, {2048, 0, false}, {16, 0, true}, {1024, 0, false}},
      earned[] = {{2048, 0, true}, {1024, 1100, true}, {1024, 0, false}},
      capped[] = {{1024, 1100, true}, {1024, 1100, false}};
    const struct Case {
        const char* what;
        VectorPixelBudget budget;
        std::vector<Step> steps;
    } cases[] = {
        {"the floor is granted once", VectorPixelBudget_Make(), {std::begin(small), std::end(small)}},
        {"bytes earn their own pixels", VectorPixelBudget_Make(), {std::begin(earned), std::end(earned)}},
        {"the total caps them", VectorPixelBudget{1024 * 1024 + 512, floor}, {std::begin(capped), std::end(capped)}},
    };
    int32_t reached = 0;
    for (const Case& c : cases) {
        VectorPixelBudget budget = c.budget;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(::testing::Message() << c.what << ", sprite " << i << ": " << step.side << " x " << step.side);
            const std::vector<uint8_t> bytes = SquareWithScreen(step.side, step.padding);
            const VectorPixelBudget before = budget;
            StackSprite sprite;
            char error[320];
            ASSERT_TRUE(VectorSprite_Parse(&sprite, bytes.data(), uint32_t(bytes.size()), error, sizeof error, &budget))
                << error;
            const auto* data = static_cast<const VectorData*>(sprite.m_pVectorItems);
            ASSERT_EQ(data->items.size(), 2u);
            const VectorItem& bitmap = data->items[1];
            EXPECT_EQ(bitmap.texture >= 0, step.made) << error;
            EXPECT_EQ(error[0] == 0, step.made) << error;
            EXPECT_GE(data->items[0].subShapes.size(), 1u);
            const int64_t pixels = int64_t(step.side) * step.side;
            if (step.made) {
                ++reached;
                EXPECT_EQ(bitmap.width, step.side);
                EXPECT_EQ(budget.left, before.left - pixels);
                // The shared image pays only for what the data's own bytes do not.
                const bool own = pixels <= int64_t(data->length) * kVectorBitmapPixelsPerByte;
                EXPECT_EQ(budget.floorLeft, own ? before.floorLeft : std::max<int64_t>(0, before.floorLeft - pixels));
            } else {
                EXPECT_NE(std::string(error).find("the embedded bitmaps come to more than"), std::string::npos) << error;
                EXPECT_EQ(budget.left, before.left);
                EXPECT_EQ(budget.floorLeft, before.floorLeft);
            }
            sprite.Clear();
        }
    }
    EXPECT_EQ(reached, 5);
}

// The largest header blocks in flight while it is installed, through the allocator behind them.
namespace peak {
std::atomic<int64_t> s_InFlight{0}, s_Peak{0};
void* Alloc(size_t bytes, bool zero) {
    void* p = zero ? std::calloc(1, bytes) : std::malloc(bytes);
    if (p) {
        const int64_t now = s_InFlight += int64_t(malloc_usable_size(p));
        int64_t seen = s_Peak.load();
        while (now > seen && !s_Peak.compare_exchange_weak(seen, now)) {
        }
    }
    return p;
}
void Release(void* p) {
    if (p) s_InFlight -= int64_t(malloc_usable_size(p));
    std::free(p);
}
}  // namespace peak

// Data at the cap (a GIF claiming 8192 x 8192 pixels, 256 MB, in 64 KB) decode straight into the
// pixels the texture reads: the run-time's memory peaks near one copy of them. Before, the decoded
// pixels were copied into the texture, and the peak held them twice.
TEST_F(VectorDraw, BitmapsAtTheCapAreHeldOnce) {
    constexpr int32_t kSide = 8192;
    const int64_t image = int64_t(kSide) * kSide * 4;
    ASSERT_LE(int64_t(kSide) * kSide, Image_RuntimeMaxPixels());
    const std::vector<uint8_t> bytes = SquareWithScreen(kSide, 64 * 1024);
    StackSprite sprite;
    char error[320];
    static const MemoryManager::SystemAllocator kCounting{peak::Alloc, peak::Release};
    peak::s_InFlight = 0;
    peak::s_Peak = 0;
    MemoryManager::SetSystemAllocator(&kCounting);
    const bool parsed = VectorSprite_Parse(&sprite, bytes.data(), uint32_t(bytes.size()), error, sizeof error);
    const int64_t held = peak::s_InFlight.load();
    sprite.Clear();
    MemoryManager::SetSystemAllocator(nullptr);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(error[0], 0) << error;
    // Live fixtures: the image was made and held.
    EXPECT_GE(held, image);
    EXPECT_GE(peak::s_Peak.load(), image);
    EXPECT_LT(peak::s_Peak.load(), image + image / 8) << "peaked at " << peak::s_Peak.load() << " bytes";
    RecordProperty("peak_bytes", std::to_string(peak::s_Peak.load()));
}

}  // namespace sprite_vector_draw_test

}  // namespace Sprite_Vector_test
