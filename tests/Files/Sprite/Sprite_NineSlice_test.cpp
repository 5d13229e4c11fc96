// The nine-slice mesh of a 32 x 32 frame with insets of 8: the grid's columns for destinations
// wider and narrower than the insets, mirroring, the tiles of repeat, mirror and single modes, the
// centre of insets that fill the frame, sizes that are not finite or ask for more tiles than a mesh
// holds, and the mesh drawn on a real device against the nine-cell path.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "../Code/VM_TestSupport.h"
#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/TexturePackage.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/SpriteWriter.h"
#include "kit/TextureWriter.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptArray_Results.h"

namespace Sprite_NineSlice_test {

namespace {

class NineSliceMesh : public texfix::TextureTest {
protected:
    CSprite* s = nullptr;
    NineSlice* n = nullptr;
    float texel = 0;
    // The frame's entry: the whole 32 x 32 image unless a fixture trims it.
    kit::PageEntryDef entry{0, 0, 32, 32, 0, 0, 32, 32, 32, 32, 0};

    void SetUp() override {
        texfix::TextureTest::SetUp();
        Sprite_Init();
        GR_SpriteNoCull = true;
        // Every pixel its own colour: red from x, green from y.
        std::vector<uint8_t> px(32 * 32 * 4);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                uint8_t* p = &px[size_t(y * 32 + x) * 4];
                p[0] = uint8_t(x * 8), p[1] = uint8_t(y * 8), p[2] = 128, p[3] = 255;
            }
        kit::Package p;
        p.textures.push_back({kit::RawImage(px.data(), 32, 32)});
        p.pageEntries.push_back(entry);
        kit::SpriteDef d{.name = "spr_nine", .width = 32, .height = 32, .frames = {0}, .extended = true, .version = 3};
        d.nineSlice = kit::NineSliceDef{8, 8, 8, 8, 1, {0, 0, 0, 0, 0}};
        auto chunk = kit::AddSprites(p, {d});
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
        ASSERT_TRUE(Sprite_Load(g_GamePackage.base + chunk->chunk, chunk->chunkSize, span, chunk->wroteNewFormat));
        s = Sprite_Get(0);
        ASSERT_NE(s, nullptr);
        n = s->m_pNineSlice;
        ASSERT_NE(n, nullptr);
        const TexturePage* page = GR_Texture_Get(s->Entry(0)->page, 0, 0, 0, 1);
        ASSERT_NE(page, nullptr);
        texel = page->texelWidth;
    }
    void TearDown() override {
        GR_SpriteNoCull = false;
        Sprite_Free();
        texfix::TextureTest::TearDown();
    }
    void Modes(int32_t l, int32_t t, int32_t r, int32_t b, int32_t c) {
        const int32_t m[5] = {l, t, r, b, c};
        for (int i = 0; i < 5; ++i) n->tileMode[i] = m[i];
        n->dirty = true;
    }
    struct Quad {
        float x0, y0, x1, y1, u0, v0, u1, v1;  // u, v in frame pixels, at (x0, y0) and (x1, y1)
    };
    // The mesh's quads, rebuilt from the plain vertex order (0: (x0, y0), 1: (x1, y0), 5: (x1, y1)).
    std::vector<Quad> Quads() const {
        std::vector<Quad> q;
        for (int32_t k = 0; k + 6 <= n->meshVertexCount; k += 6) {
            const float* p = n->positions + 2 * k;
            const float* t = n->uvs + 2 * k;
            q.push_back({p[0], p[1], p[10], p[11], t[0] / texel, t[1] / texel, t[10] / texel, t[11] / texel});
        }
        return q;
    }
    // The x edges of the quads of one row (by top y).
    std::set<float> Columns(float top) const {
        std::set<float> xs;
        for (const Quad& q : Quads())
            if (q.y0 == top) xs.insert(q.x0), xs.insert(q.x1);
        return xs;
    }
    // The quads of the centre row's middle (y from 8) between the two insets' columns.
    std::vector<Quad> RowAt(float top) const {
        std::vector<Quad> out;
        for (const Quad& q : Quads())
            if (q.y0 == top) out.push_back(q);
        return out;
    }
};

TEST_F(NineSliceMesh, ColumnsFollowTheInsetsForWideNarrowAndMirroredDestinations) {
    struct Case {
        float width;
        std::set<float> columns;
    } cases[] = {{64, {0, 8, 56, 64}}, {10, {0, 8, 10}}, {4, {0, 4}}, {32, {0, 8, 24, 32}}};
    for (const Case& c : cases) {

        NineSlice::BuildMesh(n, 0, s, c.width, 64);
        EXPECT_EQ(Columns(0), c.columns) << c.width;
    }
    // 10 wide: the right column is 2 wide and shows source columns 24 to 26.
    NineSlice::BuildMesh(n, 0, s, 10, 32);
    bool sawRight = false;
    for (const Quad& q : RowAt(0))
        if (q.x0 == 8 && q.x1 == 10) {
            sawRight = true;
            EXPECT_FLOAT_EQ(q.u0, 24);
            EXPECT_FLOAT_EQ(q.u1, 26);
        }
    EXPECT_TRUE(sawRight);
}

TEST_F(NineSliceMesh, AMirroredDestinationMirrorsPositionsAndKeepsTheWinding) {
    auto cross = [](const float* p) {
        return (p[2] - p[0]) * (p[5] - p[1]) - (p[3] - p[1]) * (p[4] - p[0]);
    };
    NineSlice::BuildMesh(n, 0, s, 64, 64);
    const std::vector<float> plain(n->positions, n->positions + 2 * n->meshVertexCount);
    const float turn = cross(plain.data());
    for (float xs : {-1.0f, 1.0f})
        for (float ys : {-1.0f, 1.0f}) {
            NineSlice::BuildMesh(n, 0, s, 64 * xs, 64 * ys);
            ASSERT_EQ(size_t(2 * n->meshVertexCount), plain.size());
            float minX = 1e9f, maxX = -1e9f;
            for (int32_t k = 0; k < n->meshVertexCount; ++k)
                minX = std::fmin(minX, n->positions[2 * k]), maxX = std::fmax(maxX, n->positions[2 * k]);
            EXPECT_EQ(minX, xs < 0 ? -64 : 0);
            EXPECT_EQ(maxX, xs < 0 ? 0 : 64);
            for (int32_t t = 0; t < n->meshVertexCount / 3; ++t)
                EXPECT_EQ(std::signbit(cross(n->positions + 6 * t)), std::signbit(turn)) << xs << ys << t;
        }
}

TEST_F(NineSliceMesh, RepeatMirrorAndSingleTilesCutAtTheCellsEdge) {
    // The centre's source is 16 x 16; a destination of 56 leaves it 40.
    struct Case {
        int32_t mode;
        float width;
        std::vector<Quad> centre;  // the centre row's quads between x 8 and the right inset
    } cases[] = {
        {1, 56, {{8, 8, 24, 24, 8, 8, 24, 24}, {24, 8, 40, 24, 8, 8, 24, 24}, {40, 8, 48, 24, 8, 8, 16, 24}}},
        // Mirror: the second tile's u runs backwards; the third is cut like repeat's.
        {2, 56, {{8, 8, 24, 24, 8, 8, 24, 24}, {24, 8, 40, 24, 24, 8, 8, 24}, {40, 8, 48, 24, 8, 8, 16, 24}}},
        // Single: one tile at its size, the rest of the cell empty; in a smaller cell, cut.
        {3, 56, {{8, 8, 24, 24, 8, 8, 24, 24}}},
        {3, 28, {{8, 8, 20, 24, 8, 8, 20, 24}}},
        // Any mode the range does not know builds as a single tile.
        {7, 56, {{8, 8, 24, 24, 8, 8, 24, 24}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Modes(0, 0, 0, 0, c.mode);
        NineSlice::BuildMesh(n, 0, s, c.width, 32);
        std::vector<Quad> centre;
        for (const Quad& q : RowAt(8))
            if (q.x0 >= 8 && q.x1 <= c.width - 8) centre.push_back(q);
        ASSERT_EQ(centre.size(), c.centre.size());
        for (size_t i = 0; i < centre.size(); ++i) {
            const Quad& a = centre[i];
            const Quad& b = c.centre[i];
            EXPECT_FLOAT_EQ(a.x0, b.x0) << i;
            EXPECT_FLOAT_EQ(a.x1, b.x1) << i;
            EXPECT_FLOAT_EQ(a.y1, b.y1) << i;
            EXPECT_NEAR(a.u0, b.u0, 1e-3) << i;
            EXPECT_NEAR(a.u1, b.u1, 1e-3) << i;
        }
    }
    // Hidden: the centre is not drawn, the other eight cells are.
    Modes(0, 0, 0, 0, 4);
    NineSlice::BuildMesh(n, 0, s, 56, 32);
    EXPECT_EQ(n->meshVertexCount, 8 * 6);
}

TEST_F(NineSliceMesh, InsetsThatFillTheFrameStillPlaceTheRightColumn) {
    n->left = n->right = 16;
    Modes(1, 0, 0, 0, 1);
    NineSlice::BuildMesh(n, 0, s, 64, 32);
    EXPECT_EQ(Columns(8), (std::set<float>{0, 16, 48, 64}));
    for (int32_t k = 0; k < 2 * n->meshVertexCount; ++k) ASSERT_TRUE(std::isfinite(n->positions[k])) << k;
    // The fast path too: the right column's left edge is at 48, not at 16.
    n->tileMode[0] = n->tileMode[4] = 0;
    GR_Batch_Reset();
    NineSlice::Draw(n, 0xFFFFFFFFu, 0, s, true, 0, 0, 64, 32, 0, 1);
    ASSERT_EQ(GR_Batch.count, 54);
    const float* v = reinterpret_cast<const float*>(GR_Batch.buffer);
    const float cellTwoX = v[2 * 6 * 6];  // the top-left corner of the first row's third cell
    EXPECT_EQ(cellTwoX, 48);
    GR_Batch_Reset();
}

TEST_F(NineSliceMesh, SizesThatAreNotFiniteBuildNothingAndAHugeOneStopsAtTheLimitLoggedOnce) {
    Modes(1, 1, 1, 1, 1);
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        NineSlice::BuildMesh(n, 0, s, bad, 64);
        EXPECT_EQ(n->meshVertexCount, 0) << bad;
        NineSlice::BuildMesh(n, 0, s, 64, bad);
        EXPECT_EQ(n->meshVertexCount, 0) << bad;
    }
    testing::internal::CaptureStdout();
    NineSlice::BuildMesh(n, 0, s, 1e9f, 1e9f);
    EXPECT_EQ(n->meshVertexCount, NINESLICE_MAX_MESH_VERTICES);
    NineSlice::BuildMesh(n, 0, s, 2e9f, 1e9f);
    EXPECT_EQ(n->meshVertexCount, NINESLICE_MAX_MESH_VERTICES);
    const std::string said = testing::internal::GetCapturedStdout();
    const std::string line = "NineSlice::BuildMesh :: a mesh stops at";
    const size_t first = said.find(line);
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find(line, first + 1), std::string::npos) << said;
}

// A frame whose six right columns are transparent, trimmed away: the right inset's tiles have
// texels in their first two columns only.
class TrimmedNineSliceMesh : public NineSliceMesh {
protected:
    TrimmedNineSliceMesh() { entry = {0, 0, 26, 32, 0, 0, 26, 32, 32, 32, 0}; }
};

TEST_F(TrimmedNineSliceMesh, RowsWhoseTilesAllVanishEndTheCellAndHugeSizesAreBounded) {
    Modes(0, 0, 1, 0, 0);
    NineSlice::BuildMesh(n, 0, s, 64, 64);
    const size_t plain = Quads().size();
    ASSERT_GT(plain, 0u);
    // At this width the right column starts where a float counts in eights: its two texel columns
    // round away in every tile, while the column itself keeps a width. Each of the column's rows is
    // empty, and there are 1e13 / 16 of them: the cell ends at the first empty row.
    NineSlice::BuildMesh(n, 0, s, 49687432.0f, 1e13f);
    EXPECT_LE(Quads().size(), plain);
    // Tile counts far past what a 64-bit integer holds are not converted as they are: the centre
    // and edges that repeat stop at the mesh's limit.
    Modes(1, 1, 1, 1, 1);
    for (float huge : {1e30f, 3e38f}) {
        NineSlice::BuildMesh(n, 0, s, huge, huge);
        EXPECT_EQ(n->meshVertexCount, NINESLICE_MAX_MESH_VERTICES) << huge;
    }
}

class NineSlicePixels : public NineSliceMesh {
protected:
    std::vector<std::vector<int>> Screen() {
        GR_Batch_Flush();
        return Pixels(0, 0, 64, 64);
    }
    static void Clear() { GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f); }
};

TEST_F(NineSlicePixels, AnAllStretchMeshShowsWhatTheNineCellPathShows) {
    struct Case {
        float x, y, w, h, angle;
    } cases[] = {{4, 6, 50, 40, 0}, {60, 6, -50, 40, 0}, {4, 60, 44, -30, 0}, {30, 30, 40, 30, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        Clear();
        NineSlice::Draw(n, 0xFFFFFFFFu, 0, s, false, c.x, c.y, c.w, c.h, c.angle, 1);
        const auto fast = Screen();
        Clear();
        NineSlice::BuildMesh(n, 0, s, c.w, c.h);
        NineSlice::DrawMesh(n, 0xFFFFFFFFu, s, false, c.x, c.y, c.angle, 1);
        const auto mesh = Screen();
        int32_t differ = 0, lit = 0;
        for (size_t k = 0; k < fast.size(); ++k) {
            differ += fast[k] != mesh[k];
            lit += fast[k][2] == 128;
        }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(lit, 500);
    }
}

TEST_F(NineSlicePixels, AnAlphaPastOneIsOpaqueAndOneThatIsNotANumberIsClear) {
    // Texel (16, 16) lands at (32, 32) of a 64 x 64 destination on both paths.
    const std::vector<int> texel{16 * 8, 16 * 8, 128, 255}, black{0, 0, 0, 255};
    for (int32_t centre : {NINESLICE_STRETCH, NINESLICE_REPEAT}) {
        Modes(0, 0, 0, 0, centre);
        for (float alpha : {1.5f, 1e10f, 3e38f, INFINITY}) {
            Clear();
            NineSlice::Draw(n, 0xFFFFFFFFu, 0, s, true, 0, 0, 64, 64, 0, alpha);
            GR_Batch_Flush();
            EXPECT_EQ(Pixel(32, 32), texel) << centre << " " << alpha;
        }
        for (float alpha : {NAN, -1e10f}) {
            Clear();
            NineSlice::Draw(n, 0xFFFFFFFFu, 0, s, true, 0, 0, 64, 64, 0, alpha);
            GR_Batch_Flush();
            EXPECT_EQ(Pixel(32, 32), black) << centre << " " << alpha;
        }
    }
}

TEST_F(NineSlicePixels, AMeshOfTwentyThousandTrianglesIsDrawnWhole) {
    // Insets of 15 leave a 2 x 2 centre: 100 x 100 of its tiles are 20,000 triangles, more than one
    // batch reservation holds.
    n->left = n->top = n->right = n->bottom = 15;
    Modes(0, 0, 0, 0, 1);
    NineSlice::Draw(n, 0xFFFFFFFFu, 0, s, true, 0, 0, 230, 230, 0, 1);
    EXPECT_EQ(n->meshVertexCount, (100 * 100 + 8) * 6);
    // The centre's last tile lands at (213, 213): move it on screen and look at it.
    Clear();
    NineSlice::DrawMesh(n, 0xFFFFFFFFu, s, true, -200, -200, 0, 1);
    GR_Batch_Flush();
    // Texel (15, 15) shown at 13..15; (16, 16) at 14..15 of the next.
    EXPECT_EQ(Pixel(13, 13), (std::vector<int>{15 * 8, 15 * 8, 128, 255}));
    EXPECT_EQ(Pixel(14, 14), (std::vector<int>{16 * 8, 16 * 8, 128, 255}));
    // The right inset follows it at 215.
    EXPECT_EQ(Pixel(15, 0)[0], 17 * 8);
}

// The six properties as the interpreter reaches them: through the property cell, with or without
// an index.
class NineSliceProperties : public ::testing::Test {
protected:
    void SetUp() override {
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
        n = NineSlice::Create();
        GC_PushRoot(n);
    }
    void TearDown() override {
        GC_PopRoots(1);
        Error_ClearFlag();
    }
    RValue* Cell(const char* name) { return n->GetMemberByKnownName(name); }
    // Reads a property (index ARRAY_NO_INDEX for none); the message raised, or "".
    std::string Get(const char* name, int32_t index, RValue* out) {
        try {
            Accessor_GetValue(out, Cell(name), n, index);
        } catch (const PZVSLException& e) {
            return vmtest::MessageOf(e);
        }
        return "";
    }
    std::string Set(const char* name, int32_t index, const RValue& value) {
        try {
            Accessor_SetValue(Cell(name), &value, n, index);
        } catch (const PZVSLException& e) {
            return vmtest::MessageOf(e);
        }
        return "";
    }
    static RValue Real(double d) {
        RValue v{};
        RValue_SetReal(&v, d);
        return v;
    }
    std::vector<int32_t> Modes() const { return std::vector<int32_t>(n->tileMode, n->tileMode + 5); }
    NineSlice* n = nullptr;
};

TEST_F(NineSliceProperties, InsetsAndTheSwitchReadAndWriteAndRefuseAnIndex) {
    EXPECT_STREQ(n->className, "NineSlice");
    EXPECT_EQ(n->kind, OBJECT_KIND_NINESLICE);
    const char* insets[] = {"left", "top", "right", "bottom"};
    int32_t NineSlice::*fields[] = {&NineSlice::left, &NineSlice::top, &NineSlice::right, &NineSlice::bottom};
    for (int i = 0; i < 4; ++i) {
        n->dirty = false;
        EXPECT_EQ(Set(insets[i], ARRAY_NO_INDEX, Real(5.7 + i)), "");
        EXPECT_EQ(n->*fields[i], 5 + i) << insets[i];
        EXPECT_TRUE(n->dirty) << insets[i];
        RValue out = Real(0);
        EXPECT_EQ(Get(insets[i], ARRAY_NO_INDEX, &out), "");
        EXPECT_EQ(out.val, 5 + i);
        EXPECT_EQ(Get(insets[i], 0, &out), "trying to index a property which is not an array");
        EXPECT_EQ(Set(insets[i], 2, Real(1)), "trying to index a property which is not an array");
        EXPECT_EQ(n->*fields[i], 5 + i);
    }
    // The switch does not ask for a new mesh.
    n->dirty = false;
    EXPECT_EQ(Set("enabled", ARRAY_NO_INDEX, Real(1)), "");
    EXPECT_TRUE(n->enabled);
    EXPECT_FALSE(n->dirty);
    RValue out = Real(0);
    EXPECT_EQ(Get("enabled", ARRAY_NO_INDEX, &out), "");
    EXPECT_EQ(out.val, 1);
    EXPECT_EQ(Get("enabled", 1, &out), "trying to index a property which is not an array");
}

TEST_F(NineSliceProperties, TileModesByIndexAndByArray) {
    // By index: 0..4 only (a negative index is refused too); the value is stored as it is.
    EXPECT_EQ(Set("tilemode", 3, Real(9)), "");
    EXPECT_EQ(Modes(), (std::vector<int32_t>{0, 0, 0, 9, 0}));
    n->dirty = false;
    for (int32_t bad : {5, -1, 1000}) {
        EXPECT_EQ(Set("tilemode", bad, Real(1)),
                  "trying to access index " + std::to_string(bad) + " from an array with 5 elements");
        RValue out = Real(0);
        EXPECT_EQ(Get("tilemode", bad, &out),
                  "trying to access index " + std::to_string(bad) + " from an array with 5 elements");
    }
    EXPECT_FALSE(n->dirty);
    RValue one = Real(-1);
    EXPECT_EQ(Get("tilemode", 3, &one), "");
    EXPECT_EQ(one.val, 9);

    // By array: [0, 1, 2, 3, 7] says the fifth is not a mode and makes it 0.
    RValue modes{};
    modes.kind = KIND_UNDEFINED;
    CreateRealArray(&modes, {0, 1, 2, 3, 7});
    testing::internal::CaptureStdout();
    EXPECT_EQ(Set("tilemode", ARRAY_NO_INDEX, modes), "");
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("Invalid mode (7) passed to tilemode property in nineslice, defaulting to stretch mode\n"),
              std::string::npos)
        << said;
    EXPECT_EQ(Modes(), (std::vector<int32_t>{0, 1, 2, 3, 0}));
    EXPECT_TRUE(n->dirty);
    RValue_Free(&modes);

    RValue whole{};
    whole.kind = KIND_UNDEFINED;
    EXPECT_EQ(Get("tilemode", ARRAY_NO_INDEX, &whole), "");
    ASSERT_EQ(whole.Kind(), uint32_t(KIND_ARRAY));
    ASSERT_EQ(whole.pArray->length, 5);
    EXPECT_EQ(whole.pArray->elements[2].val, 2);
    RValue_Free(&whole);

    // Arrays too short, and values that are not arrays.
    for (int32_t length : {0, 1, 4}) {
        RValue shortArray{};
        shortArray.kind = KIND_UNDEFINED;
        std::vector<double> values(size_t(length), 1.0);
        CreateRealArray(&shortArray, length, values.data());
        EXPECT_EQ(Set("tilemode", ARRAY_NO_INDEX, shortArray),
                  "Array passed to tilemode property is too small - should have 5 elements")
            << length;
        RValue_Free(&shortArray);
    }
    EXPECT_EQ(Set("tilemode", ARRAY_NO_INDEX, Real(2)), "");
    EXPECT_EQ(Modes(), (std::vector<int32_t>{0, 1, 2, 3, 0}));
}

}  // namespace

}  // namespace Sprite_NineSlice_test
