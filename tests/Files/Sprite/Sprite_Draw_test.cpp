// The sprite draw family on a real device: sprites read from a kit-built package are drawn and the
// screen read back; frame wraps, culling, the stretched draw and the nine-slice cells from the batch.
#include <gtest/gtest.h>

#include <cmath>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/ScriptObject.h"
#include "Files/Graphics/TexturePackage.h"
#include "kit/SpriteWriter.h"

namespace Sprite_Draw_test {

namespace {

using Colour = std::vector<int>;
const Colour kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

struct V24 {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

class SpriteDraw : public texfix::TextureTest {
protected:
    void SetUp() override {
        texfix::TextureTest::SetUp();
        Sprite_Init();
    }
    void TearDown() override {
        GR_SpriteNoCull = false;
        Sprite_Free();
        texfix::TextureTest::TearDown();
    }
    // Loads the package's textures, then its sprites, as the chunk walk does.
    void LoadSprites(kit::Package& p, const std::shared_ptr<kit::SpriteChunk>& chunk) {
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
        ASSERT_TRUE(Sprite_Load(g_GamePackage.base + chunk->chunk, chunk->chunkSize, span, chunk->wroteNewFormat))
            << Code_LastLoadError();
    }
    // Four 8 x 8 frames: red, green, blue, white; the sprite's origin at (ox, oy).
    CSprite* FourFrames(int32_t ox = 0, int32_t oy = 0) {
        kit::Package p;
        const auto frames = kit::AddSpriteFrames(p, 8, 8, 4, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
        auto chunk = kit::AddSprites(p, {{.name = "spr_four", .width = 8, .height = 8, .bboxRight = 7,
                                          .bboxBottom = 7, .xOrigin = ox, .yOrigin = oy, .frames = frames}});
        LoadSprites(p, chunk);
        return Sprite_Get(0);
    }
    static const V24* Verts() { return reinterpret_cast<const V24*>(GR_Batch.buffer); }
    static void Flush() { GR_Batch_Flush(); }
};

TEST_F(SpriteDraw, FramesWrapByFloorAndNegativeFramesPickFromTheEnd) {
    CSprite* s = FourFrames();
    ASSERT_NE(s, nullptr);
    struct Case {
        float frame;
        Colour want;
    } cases[] = {{0, kRed}, {1.9f, kGreen}, {-0.5f, kWhite}, {-1, kWhite}, {6, kBlue}, {-5, kWhite}};
    for (const Case& c : cases) {
        GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
        s->Draw(0xFFFFFFFFu, c.frame, 10, 10, 1, 1, 0, 1);
        Flush();
        EXPECT_EQ(Pixel(13, 13), c.want) << c.frame;
    }
    // The plain draw truncates: -0.5 is frame 0.
    GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
    s->DrawSimple(-0.5f, 10, 10);
    Flush();
    EXPECT_EQ(Pixel(13, 13), kRed);
}

TEST_F(SpriteDraw, InstanceDrawTruncatesTheImageIndex) {
    CSprite* s = FourFrames(4, 4);
    GC_Init();
    CScriptObject* globals = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    GC_SetGlobalObject(globals);
    auto* in = new CInstance(100001, -1, false, 20, 20);
    globals->AddMemberObject("i", in, 7);
    in->imageIndex = -0.5f;
    in->imageBlend = 0xFFFFFF;
    in->imageAlpha = 1;
    in->imageXScale = in->imageYScale = 1;
    s->DrawInstance(in);
    Flush();
    EXPECT_EQ(Pixel(17, 17), kRed);  // frame 0, drawn around the origin
    EXPECT_EQ(Pixel(15, 15), kBlack);
    // A frame without an entry prints the numbered line with the sprite's name.
    s->m_ppEntries[1] = nullptr;
    in->imageIndex = 1;
    {
        gltest::ConsoleLines console;
        s->DrawInstance(in);
        EXPECT_TRUE(console.Has("Error attempting to draw sprite (3) spr_four"));
    }
    GC_SetGlobalObject(nullptr);
    GC_Collect(4);
    GC_Collect(4);
    GC_Reset();
}

TEST_F(SpriteDraw, StretchedIgnoresTheOriginAndRefusesEmptySizes) {
    CSprite* s = FourFrames(16, 16);
    s->DrawStretched(0, 0xFFFFFFFFu, 10, 10, 0, 16, 1);
    s->DrawStretched(0, 0xFFFFFFFFu, 10, 10, 16, -4, 1);
    EXPECT_EQ(GR_Batch.count, 0);
    s->DrawStretched(2, 0xFFFFFFFFu, 10, 10, 16, 16, 1);
    Flush();
    EXPECT_EQ(Pixel(10, 10), kBlue);
    EXPECT_EQ(Pixel(25, 25), kBlue);
    EXPECT_EQ(Pixel(9, 10), kBlack);
    EXPECT_EQ(Pixel(26, 25), kBlack);
}

TEST_F(SpriteDraw, FarOffViewIsCulledUnlessCullingIsOff) {
    CSprite* s = FourFrames();
    s->Draw(0xFFFFFFFFu, 0, 100000, 100000, 1, 1, 0, 1);
    s->DrawSimple(0, -50000, 10);
    EXPECT_EQ(GR_Batch.count, 0);
    s->Draw(0xFFFFFFFFu, 0, 30, 30, 1, 1, 0, 1);
    EXPECT_GT(GR_Batch.count, 0);
    GR_Batch_Reset();
    GR_SpriteNoCull = true;
    s->Draw(0xFFFFFFFFu, 0, 100000, 100000, 1, 1, 0, 1);
    EXPECT_GT(GR_Batch.count, 0);
    GR_Batch_Reset();
}

// A 32 x 32 frame, each of its 32 columns a different red, with insets of 8 on every side.
class NineSliceDraw : public SpriteDraw {
protected:
    CSprite* s = nullptr;
    void SetUp() override {
        SpriteDraw::SetUp();
        kit::Package p;
        const auto frames = kit::AddSpriteFrames(p, 32, 32, 1, {0xFFFFFFFFu});
        kit::SpriteDef d{.name = "spr_nine", .width = 32, .height = 32, .frames = frames, .extended = true, .version = 3};
        d.nineSlice = kit::NineSliceDef{8, 8, 8, 8, 1, {0, 0, 0, 0, 0}};
        auto chunk = kit::AddSprites(p, {d});
        LoadSprites(p, chunk);
        s = Sprite_Get(0);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->NineSliceEnabled());
    }
    // The x of the grid's four columns and the u of each, from the first row's cells.
    void Columns(float x[4], float u[4]) {
        ASSERT_EQ(GR_Batch.count, 54);
        const V24* v = Verts();
        for (int c = 0; c < 3; ++c) {
            x[c] = v[c * 6].x;  // the top-left corner of cell c
            u[c] = v[c * 6].u;
        }
        x[3] = v[2 * 6 + 1].x;  // the top-right corner of the last cell
        u[3] = v[2 * 6 + 1].u;
    }
};

TEST_F(NineSliceDraw, NarrowerThanTheInsetsKeepsTheCornersAndCutsTheRight) {
    s->DrawStretched(0, 0xFFFFFFFFu, 0, 0, 12, 32, 1);
    float x[4], u[4];
    Columns(x, u);
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(x[1], 8);
    EXPECT_EQ(x[2], 8);  // the middle column is 0 wide
    EXPECT_EQ(x[3], 12);
    const TexturePage* page = GR_Texture_Get(s->Entry(0)->page, 0, 0, 0, 1);
    ASSERT_NE(page, nullptr);
    // The right column shows source columns 24 to 27.
    EXPECT_FLOAT_EQ(u[2], 24 * page->texelWidth);
    EXPECT_FLOAT_EQ(u[3], 28 * page->texelWidth);
    GR_Batch_Reset();
}

TEST_F(NineSliceDraw, WiderStretchesOnlyTheMiddleAndMirroringKeepsTheWinding) {
    s->DrawStretched(0, 0xFFFFFFFFu, 0, 0, 100, 32, 1);
    float x[4], u[4];
    Columns(x, u);
    EXPECT_EQ(x[0], 0);
    EXPECT_EQ(x[1], 8);
    EXPECT_EQ(x[2], 92);
    EXPECT_EQ(x[3], 100);
    auto cross = [](const V24* t) {
        return (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
    };
    const float plain = cross(Verts());
    GR_Batch_Reset();
    // x scale -1: the cells lie left of x, and the triangles turn the same way.
    s->Draw(0xFFFFFFFFu, 0, 40, 0, -1, 1, 0, 1);
    ASSERT_EQ(GR_Batch.count, 54);
    float minX = 1e9f, maxX = -1e9f;
    for (int k = 0; k < 54; ++k) minX = std::fmin(minX, Verts()[k].x), maxX = std::fmax(maxX, Verts()[k].x);
    EXPECT_EQ(minX, 8);
    EXPECT_EQ(maxX, 40);
    for (int t = 0; t < 18; ++t) EXPECT_EQ(std::signbit(cross(Verts() + 3 * t)), std::signbit(plain)) << t;
    GR_Batch_Reset();
    // Pixels: the whole 100-wide stretch is drawn.
    s->DrawStretched(0, 0xFFFFFFFFu, 0, 0, 60, 32, 1);
    Flush();
    EXPECT_EQ(Pixel(0, 0), kWhite);
    EXPECT_EQ(Pixel(59, 31), kWhite);
    EXPECT_EQ(Pixel(60, 10), kBlack);
}

TEST_F(SpriteDraw, AHalfScaleEntryExtractsAHalfSizeFrame) {
    kit::Package p;
    const auto frames = kit::AddSpriteFrames(p, 8, 8, 1, {0xFF0000FFu});
    // The page holds the 16 x 16 frame at half scale; a second entry has no width at all.
    p.pageEntries[size_t(frames[0])].cropWidth = 16;
    p.pageEntries[size_t(frames[0])].cropHeight = 16;
    p.pageEntries[size_t(frames[0])].frameWidth = 16;
    p.pageEntries[size_t(frames[0])].frameHeight = 16;
    auto chunk = kit::AddSprites(p, {{.name = "spr_half", .width = 16, .height = 16, .frames = frames}});
    LoadSprites(p, chunk);
    CSprite* s = Sprite_Get(0);
    ASSERT_TRUE(s->ExtractBitmaps());
    ASSERT_EQ(s->m_BitmapCount, 1);
    EXPECT_EQ(s->m_ppBitmaps[0]->GetWidth(), 8);
    EXPECT_EQ(s->m_ppBitmaps[0]->GetHeight(), 8);
    EXPECT_EQ(s->m_ppBitmaps[0]->GetPixelArray(nullptr)[0] >> 24, 0xFFu);
    // The automatic box then comes from the frames.
    s->m_BBoxMode = 1;
    s->SetBBoxMode(BBOX_MODE_AUTOMATIC);
    EXPECT_EQ(s->m_BBoxRight, 7);
    EXPECT_EQ(s->m_BBoxBottom, 7);
}

}  // namespace

}  // namespace Sprite_Draw_test
