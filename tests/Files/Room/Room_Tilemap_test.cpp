// Tilemaps and single tiles drawn from kit-built tile sets on a real device: the tile word and its
// masks, the frame table, mirror, flip and rotation, an uncropped image (quads written into the
// batch for the cells the view sees) against a trimmed one (tile by tile), batch space taken in
// chunks, broken tile sets and wild positions, and the animation pass of a tilemap in a room.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Graphics/TexturePackage.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Room/RoomTestUtil.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Room/Room_Views.h"
#include "Platform/FrameRateTimer.h"
#include "kit/BackgroundWriter.h"
#include "kit/TextureWriter.h"

namespace Room_Tilemap_test {

namespace {

using Colour = std::vector<int>;
const Colour kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255}, kYellow{255, 255, 0, 255}, kCyan{0, 255, 255, 255}, kMagenta{255, 0, 255, 255},
    kOrange{255, 128, 0, 255}, kPurple{128, 0, 128, 255}, kTeal{0, 128, 128, 255};

// Image tiles are 8 x 8 with a border of 1 on every side, four to a row, two rows: a 40 x 20 image.
// Tile 1 has red, green, blue and white quadrants (clockwise from the top left); tiles 2 to 7 are
// yellow, cyan, magenta, orange, purple and teal; tile 0 and the borders are dark grey.
constexpr int kTile = 8, kImageW = 40, kImageH = 20;
constexpr uint32_t kBorder = 0xFF404040u;
const uint32_t kSolid[8] = {kBorder,      0,           0xFF00FFFFu, 0xFFFFFF00u,
                            0xFFFF00FFu, 0xFF0080FFu, 0xFF800080u, 0xFF808000u};

uint32_t ImagePixel(int x, int y) {
    const int cx = x % 10, cy = y % 10;
    if (cx == 0 || cx == 9 || cy == 0 || cy == 9) return kBorder;
    const int tile = (y / 10) * 4 + x / 10;
    if (tile != 1) return kSolid[tile];
    const bool right = cx > 4, bottom = cy > 4;
    return bottom ? (right ? 0xFFFFFFFFu : 0xFFFF0000u) : (right ? 0xFF00FF00u : 0xFF0000FFu);
}

// A 64 x 64 page: the whole image at (8, 4) and, trimmed by one pixel on every side as a texture
// packer would, at (10, 34). The rest is black.
std::vector<uint8_t> PagePixels() {
    std::vector<uint32_t> px(64 * 64, 0xFF000000u);
    for (int y = 0; y < kImageH; ++y)
        for (int x = 0; x < kImageW; ++x) px[size_t((4 + y) * 64 + 8 + x)] = ImagePixel(x, y);
    for (int y = 1; y < kImageH - 1; ++y)
        for (int x = 1; x < kImageW - 1; ++x) px[size_t((34 + y - 1) * 64 + 10 + x - 1)] = ImagePixel(x, y);
    std::vector<uint8_t> bytes(px.size() * 4);
    std::memcpy(bytes.data(), px.data(), bytes.size());
    return bytes;
}

// Tile index -> image tile per frame (4 frames): 1 the quadrants, 2 animates yellow, cyan, magenta,
// orange; 3 cyan; 4 has only 0 entries (nothing); 5 shows purple (not image tile 5); 6 teal in even
// frames and nothing in odd ones; 7 teal.
const std::vector<int32_t> kFrames = {0, 0, 0, 0, 1, 1, 1, 1, 2, 3, 4, 5, 3, 3, 3, 3,
                                      0, 0, 0, 0, 6, 6, 6, 6, 7, 0, 7, 0, 7, 7, 7, 7};

enum Tileset { kWhole = 0, kTrimmed = 1, kBig = 2, kNoSize = 3 };

class Tilemaps : public texfix::TextureTest {
protected:
    void SetUp() override {
        texfix::TextureTest::SetUp();
        Background_Init();
        kit::Package p;
        AddImagePage(p);
        const kit::BackgroundDef tiles{.entry = 0, .version = 2, .tileWidth = kTile, .tileHeight = kTile,
                                       .tileHSep = 1, .tileVSep = 1, .tileColumns = 4, .framesPerTile = 4,
                                       .tileCount = 8, .frameLength = 100000, .frames = kFrames};
        kit::BackgroundDef whole = tiles, trimmed = tiles, noSize = tiles;
        whole.name = "ts_whole";
        trimmed.name = "ts_trimmed";
        trimmed.entry = 1;
        noSize.name = "ts_nosize";
        noSize.tileWidth = 0;
        // 16-pixel tiles over the same image, for counting cells.
        const kit::BackgroundDef big{.name = "ts_big", .entry = 0, .version = 2, .tileWidth = 16, .tileHeight = 16,
                                     .tileColumns = 2, .framesPerTile = 1, .tileCount = 2, .frames = {0, 1}};
        ASSERT_TRUE(LoadTileSets(p, {whole, trimmed, big, noSize}, true));
        g_TileGlobalMask = 0x7FFFFFFF;
        GR_DrawDepth = 0;
    }
    void TearDown() override {
        g_TileGlobalMask = 0x7FFFFFFF;
        GR_Draw_SetColour(0xFFFFFF);
        GR_Draw_SetAlpha(1);
        Background_Free();
        texfix::TextureTest::TearDown();
    }

    // The 64 x 64 page holding the image twice: whole at (8, 4) as entry 0, trimmed by a pixel
    // each side at (10, 34) as entry 1.
    static void AddImagePage(kit::Package& p) {
        const auto page = PagePixels();
        p.textures.push_back({kit::RawImage(page.data(), 64, 64)});
        p.pageEntries.push_back({8, 4, 40, 20, 0, 0, 40, 20, 40, 20, 0});
        p.pageEntries.push_back({10, 34, 38, 18, 1, 1, 38, 18, 40, 20, 0});
    }
    // Forgets the tile sets, textures and pages the fixture loaded, for a test that loads its own.
    static void StartOver() {
        Background_Free();
        DropTextures();
    }
    // Loads the package with `tileSets` as its tile sets and makes their textures; with
    // `checkEntries` every tile set's page entry must also be usable.
    ::testing::AssertionResult LoadTileSets(kit::Package& p, const std::vector<kit::BackgroundDef>& tileSets,
                                            bool checkEntries) {
        auto chunk = kit::AddBackgrounds(p, tileSets);
        if (!Load(p)) return ::testing::AssertionFailure() << "package: " << Code_LastLoadError();
        const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
        if (!Background_Load(g_GamePackage.base + chunk->chunk, chunk->chunkSize, span, true) ||
            (checkEntries && !Background_CheckEntries()))
            return ::testing::AssertionFailure() << "tile sets: " << Code_LastLoadError();
        Background_InitTextures();
        return ::testing::AssertionSuccess();
    }

    // A tilemap over `cells` (row after row).
    CTilemapElement Map(int32_t tileset, int32_t width, std::vector<uint32_t>& cells, float frame = 0) {
        CTilemapElement m;
        m.kind = LAYER_ELEMENT_TILEMAP;
        m.tileset = tileset;
        m.width = width;
        m.height = int32_t(cells.size()) / width;
        m.cells = cells.data();
        m.frame = frame;
        return m;
    }
    static void Clear() {
        GR_Batch_Reset();
        GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
    }
    // Draws and shows the tilemap without a layer at (x, y).
    void Show(CTilemapElement& m, float x = 0, float y = 0) {
        Clear();
        Tilemap_Draw(kScreen, nullptr, &m, x, y, 0);
        GR_Batch_Flush();
    }
    // The quadrants of the cell at (x, y): top-left, top-right, bottom-left, bottom-right.
    static std::vector<Colour> Quadrants(int x, int y) {
        return {Pixel(x + 2, y + 2), Pixel(x + 5, y + 2), Pixel(x + 2, y + 5), Pixel(x + 5, y + 5)};
    }
    struct V24Reader {
        struct V {
            float x, y, z;
            uint32_t colour;
            float u, v;
        };
        static V At(int32_t i) {
            V v;
            std::memcpy(&v, GR_Batch.buffer + size_t(i) * 24, sizeof v);
            return v;
        }
    } reader;
    const RoomViewRect kScreen{0, 0, 64, 64};
};

TEST_F(Tilemaps, TileWordsDrawTheImageTheFrameTableGivesOrNothing) {
    struct Case {
        uint32_t word;
        Colour frame0, frame2;  // the cell's colour in animation frames 0 and 2
    } cases[] = {
        {0x00000005, kPurple, kPurple},  // index 5 draws what its row of the table names
        {0x80000005, kPurple, kPurple},  // bit 31 falls to the default masks
        {0x0FF80003, kCyan, kCyan},      // bits 19 to 27 are not part of the index
        {0x00000002, kYellow, kMagenta},
        {0x00000004, kBlack, kBlack},    // every frame entry 0
        {0x00000006, kTeal, kTeal},
        {0x00000000, kBlack, kBlack},    // the empty tile
        {0x00000008, kBlack, kBlack},    // an index past the frame table
        {0x0007FFFF, kBlack, kBlack},
    };
    for (int32_t ts : {kWhole, kTrimmed}) {
        SCOPED_TRACE(ts == kWhole ? "uncropped image" : "trimmed image");
        std::vector<uint32_t> cells;
        for (const Case& c : cases) cells.push_back(c.word);
        cells.resize(16, 0);
        for (float frame : {0.0f, 2.0f}) {
            CTilemapElement m = Map(ts, 8, cells, frame);
            Show(m);
            for (size_t i = 0; i < std::size(cases); ++i) {
                const int x = int(i % 8) * kTile + 4, y = int(i / 8) * kTile + 4;
                EXPECT_EQ(Pixel(x, y), frame == 0 ? cases[i].frame0 : cases[i].frame2)
                    << std::hex << cases[i].word << " in frame " << frame;
            }
        }
        // Frames are truncated and wrapped into the tile's row: -1 is its last frame, 6.9 its third,
        // and a frame that is not a number the first.
        struct FrameCase {
            float frame;
            Colour tile2, tile6;
        } frames[] = {{-1, kOrange, kBlack},
                      {-4, kYellow, kTeal},
                      {6.9f, kMagenta, kTeal},
                      {1e30f, kYellow, kTeal},
                      {-0.5f, kYellow, kTeal},
                      {std::numeric_limits<float>::quiet_NaN(), kYellow, kTeal},
                      {std::numeric_limits<float>::infinity(), kYellow, kTeal}};
        std::vector<uint32_t> two = {2, 6};
        for (const FrameCase& f : frames) {
            CTilemapElement m = Map(ts, 2, two, f.frame);
            Show(m);
            EXPECT_EQ(Pixel(4, 4), f.tile2) << "frame " << f.frame;
            EXPECT_EQ(Pixel(12, 4), f.tile6) << "frame " << f.frame;
        }
    }
}

TEST_F(Tilemaps, MirrorFlipAndRotateTurnTheTileAlikeOnBothPaths) {
    // The quadrants of tile 1 (red, green / blue, white) in the cell, as top-left, top-right,
    // bottom-left, bottom-right.
    struct Case {
        const char* what;
        uint32_t flags;
        std::vector<Colour> quadrants;
    } cases[] = {
        {"plain", 0, {kRed, kGreen, kBlue, kWhite}},
        {"mirror", TILE_MIRROR, {kGreen, kRed, kWhite, kBlue}},
        {"flip", TILE_FLIP, {kBlue, kWhite, kRed, kGreen}},
        {"mirror and flip", TILE_MIRROR | TILE_FLIP, {kWhite, kBlue, kGreen, kRed}},
        // A quarter turn clockwise: the image's left column (red over blue) runs along the top.
        {"rotate", TILE_ROTATE, {kBlue, kRed, kWhite, kGreen}},
        {"mirror, rotate", TILE_MIRROR | TILE_ROTATE, {kWhite, kGreen, kBlue, kRed}},
        {"flip, rotate", TILE_FLIP | TILE_ROTATE, {kRed, kBlue, kGreen, kWhite}},
        {"all three", TILE_MIRROR | TILE_FLIP | TILE_ROTATE, {kGreen, kWhite, kRed, kBlue}},
    };
    std::vector<uint32_t> cells;
    for (const Case& c : cases) cells.push_back(1 | c.flags);
    // A second row of every tile with every flag, to compare the two paths pixel for pixel.
    for (uint32_t i = 0; i < 8; ++i) cells.push_back((i + 1) | (i << 28));
    std::vector<Colour> screens[2];
    for (int32_t ts : {kWhole, kTrimmed}) {
        SCOPED_TRACE(ts == kWhole ? "uncropped image" : "trimmed image");
        CTilemapElement m = Map(ts, 8, cells);
        Show(m, 0, 8);
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(Quadrants(int(i) * kTile, 8), cases[i].quadrants) << cases[i].what;
        // Nothing strays outside the cells.
        EXPECT_EQ(Pixel(4, 4), kBlack);
        EXPECT_EQ(Pixel(4, 28), kBlack);
        screens[ts] = Pixels(0, 0, 64, 64);

        // A global mask or a tilemap mask of the index bits alone leaves every flag out.
        for (bool global : {true, false}) {
            SCOPED_TRACE(global ? "global mask" : "tilemap mask");
            (global ? g_TileGlobalMask : m.mask) = TILE_INDEX_MASK;
            Show(m, 0, 8);
            for (size_t i = 0; i < std::size(cases); ++i)
                EXPECT_EQ(Quadrants(int(i) * kTile, 8), cases[0].quadrants) << cases[i].what;
            g_TileGlobalMask = m.mask = 0x7FFFFFFF;
        }
    }
    EXPECT_TRUE(screens[kWhole] == screens[kTrimmed]) << "the trimmed tile set draws differently";
}

TEST_F(Tilemaps, OnlyTheCellsTheViewSeesAreWritten) {
    std::vector<uint32_t> cells(100 * 100, 1);
    CTilemapElement m = Map(kBig, 100, cells);
    GR_Batch_Reset();
    Tilemap_Draw(kScreen, nullptr, &m, 0, 0, 0);
    EXPECT_EQ(GR_Batch.count, 5 * 5 * 6);

    // On a layer the origin is the layer's offset plus the tilemap's position, and the depth the
    // draw depth. Columns 6 to 10 and rows 2 to 6 meet the view.
    CLayer layer;
    layer.xOffset = 1;
    m.x = 3;
    GR_DrawDepth = 7;
    GR_Batch_Reset();
    Tilemap_Draw(RoomViewRect{100, 40, 164, 104}, &layer, &m, 500, 500, -3);
    ASSERT_EQ(GR_Batch.count, 5 * 5 * 6);
    const auto first = reader.At(0), last = reader.At(GR_Batch.count - 1);
    EXPECT_FLOAT_EQ(first.x, 4 + 6 * 16);
    EXPECT_FLOAT_EQ(first.y, 2 * 16);
    EXPECT_FLOAT_EQ(first.z, 7);
    EXPECT_EQ(first.colour, 0xFFFFFFFFu);
    EXPECT_FLOAT_EQ(last.x, 4 + 11 * 16);
    EXPECT_FLOAT_EQ(last.y, 7 * 16);
    GR_Batch_Reset();

    // Without a layer the given depth is written.
    Tilemap_Draw(kScreen, nullptr, &m, 0, 0, -3);
    EXPECT_FLOAT_EQ(reader.At(0).z, -3);
    GR_Batch_Reset();
}

// A trimmed image goes tile by tile through the part drawer, and only for the cells within a tile's
// side of the view, not the map's 10000: 11 x 11 of the 8-pixel cells about a 64-pixel view, 10 x 10
// where the map's corner cuts them off.
TEST_F(Tilemaps, ATrimmedImageDrawsOnlyTheCellsNearTheView) {
    std::vector<uint32_t> cells(100 * 100, 1);
    CTilemapElement m = Map(kTrimmed, 100, cells);
    const struct {
        RoomViewRect view;
        int64_t cells;
    } cases[] = {{kScreen, 10 * 10}, {RoomViewRect{100, 40, 164, 104}, 11 * 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view.left);
        GR_Batch_Reset();
        const int64_t before = GR_Batch_VerticesDrawn;
        Tilemap_Draw(c.view, nullptr, &m, 0, 0, 0);
        GR_Batch_Flush();
        EXPECT_EQ(GR_Batch_VerticesDrawn - before, c.cells * 6);
    }
}

// What a view shows of a tilemap on a trimmed image must not depend on where the view's edges lie:
// every quad the part drawer writes when the whole map is drawn, and that meets the view, is also
// written when only the view is drawn. Rotated tiles that are not square reach past their cells,
// and so does a rotated tile cut at the trimmed image's left edge while mirrored or flipped.
TEST_F(Tilemaps, CullingATrimmedImageByTheViewKeepsEveryPartThatMeetsIt) {
    StartOver();
    kit::Package p;
    AddImagePage(p);
    // Without borders, the image tile in column 0 loses the trimmed pixel on its left.
    const kit::BackgroundDef shapes[] = {
        {.name = "ts_cut", .entry = 1, .version = 2, .tileWidth = 8, .tileHeight = 8, .tileColumns = 5,
         .framesPerTile = 1, .tileCount = 2, .frames = {0, 5}},
        {.name = "ts_wide", .entry = 1, .version = 2, .tileWidth = 16, .tileHeight = 8, .tileColumns = 2,
         .framesPerTile = 1, .tileCount = 2, .frames = {0, 3}},
        {.name = "ts_tall", .entry = 1, .version = 2, .tileWidth = 8, .tileHeight = 16, .tileColumns = 5,
         .framesPerTile = 1, .tileCount = 2, .frames = {0, 1}},
    };
    ASSERT_TRUE(LoadTileSets(p, std::vector<kit::BackgroundDef>(std::begin(shapes), std::end(shapes)), true));
    struct Quad {
        float l, t, r, b;
        bool operator==(const Quad&) const = default;
    };
    // The bounds of the quads a draw leaves in the batch; drawn again when the batch had to grow and
    // sent some of them on.
    auto drawn = [&](const RoomViewRect& view, CTilemapElement& m, float x, float y) {
        for (int32_t calls = -1; calls != GR_Batch_DrawCalls;) {
            GR_Batch_Reset();
            calls = GR_Batch_DrawCalls;
            Tilemap_Draw(view, nullptr, &m, x, y, 0);
        }
        std::vector<Quad> quads;
        for (int32_t i = 0; i + 6 <= GR_Batch.count; i += 6) {
            Quad q{1e30f, 1e30f, -1e30f, -1e30f};
            for (int32_t k = i; k < i + 6; ++k) {
                const auto v = reader.At(k);
                q = {std::min(q.l, v.x), std::min(q.t, v.y), std::max(q.r, v.x), std::max(q.b, v.y)};
            }
            quads.push_back(q);
        }
        GR_Batch_Reset();
        return quads;
    };
    const RoomViewRect everything{-1e6f, -1e6f, 1e6f, 1e6f};
    const RoomViewRect views[] = {{0, 16, 64, 64},        {16, 0, 64, 64},        {0, 0, 64, 16},
                                  {0, 0, 16, 64},         {8.5f, 8.5f, 40.25f, 40.25f}, {-3.7f, 5.2f, 21.9f, 30.1f},
                                  {12.1f, 17.9f, 30.6f, 31.2f}, {24, 24, 25, 25}};
    for (int32_t ts = 0; ts < int32_t(std::size(shapes)); ++ts)
        for (uint32_t flags = 0; flags < 8; ++flags) {
            std::vector<uint32_t> cells(6 * 6, 1 | flags << 28);
            CTilemapElement m = Map(ts, 6, cells);
            for (auto [x, y] : {std::pair{0.0f, 0.0f}, {3.25f, -2.5f}, {-7.75f, 6.5f}}) {
                const auto all = drawn(everything, m, x, y);
                for (const RoomViewRect& v : views) {
                    const auto seen = drawn(v, m, x, y);
                    for (const Quad& q : all) {
                        if (!(q.l < v.right && q.r > v.left && q.t < v.bottom && q.b > v.top)) continue;
                        EXPECT_NE(std::find(seen.begin(), seen.end(), q), seen.end())
                            << shapes[ts].name << " flags " << flags << " at " << x << "," << y << " view "
                            << v.left << "," << v.top << "," << v.right << "," << v.bottom << ": part " << q.l
                            << "," << q.t << " - " << q.r << "," << q.b << " left out";
                    }
                }
            }
        }
}

TEST_F(Tilemaps, BatchSpaceIsTakenInChunksAndWhatIsLeftGivenBack) {
    constexpr int32_t kChunk = GR_Batch_MaxVerts() / 6;  // quads
    std::vector<uint32_t> cells(100 * 100, 1);
    CTilemapElement m = Map(kBig, 100, cells);
    const RoomViewRect all{0, 0, 1600, 1600};
    // 10000 quads: three full chunks go to GL, the rest waits in the batch.
    GR_Batch_Reset();
    int32_t calls = GR_Batch_DrawCalls;
    Tilemap_Draw(all, nullptr, &m, 0, 0, 0);
    EXPECT_EQ(GR_Batch_DrawCalls - calls, 3);
    EXPECT_EQ(GR_Batch.count, (10000 - 3 * kChunk) * 6);
    // Every other cell empty: the first chunk fills, the second is taken for the 7270 cells left
    // and keeps only the 2270 quads drawn.
    for (size_t i = 0; i < cells.size(); i += 2) cells[i] = 0;
    GR_Batch_Reset();
    calls = GR_Batch_DrawCalls;
    Tilemap_Draw(all, nullptr, &m, 0, 0, 0);
    EXPECT_EQ(GR_Batch_DrawCalls - calls, 1);
    EXPECT_EQ(GR_Batch.count, (5000 - kChunk) * 6);
    GR_Batch_Reset();
}

TEST_F(Tilemaps, WildPositionsAndBrokenTileSetsDrawNothingOrStayBounded) {
    constexpr float kInf = std::numeric_limits<float>::infinity(), kNaN = std::numeric_limits<float>::quiet_NaN();
    std::vector<uint32_t> cells(10 * 10, 1);
    CTilemapElement m = Map(kBig, 10, cells);
    struct Case {
        const char* what;
        RoomViewRect view;
        float x, y;
        int32_t quads;
    } cases[] = {
        {"origin not a number", kScreen, kNaN, 0, 0},
        {"origin at infinity", kScreen, kInf, 0, 0},
        {"origin at minus infinity", kScreen, -kInf, 0, 0},
        {"origin far left", kScreen, -3e38f, 0, 0},
        {"origin far right", kScreen, 3e38f, 0, 0},
        {"origin beyond int64", kScreen, -1e20f, -1e20f, 0},
        {"view not a number", {kNaN, kNaN, kNaN, kNaN}, 0, 0, 0},
        {"view without bounds", {-kInf, -kInf, kInf, kInf}, 0, 0, 10 * 10},
        {"view far away", {1e30f, 1e30f, 1e30f + 64, 1e30f + 64}, 0, 0, 0},
        {"view reversed", {64, 64, 0, 0}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        GR_Batch_Reset();
        Tilemap_Draw(c.view, nullptr, &m, c.x, c.y, 0);
        EXPECT_EQ(GR_Batch.count, c.quads * 6) << c.what;
    }
    // A layer offset and a tilemap position that overflow f32 when added.
    CLayer layer;
    layer.xOffset = 3e38f;
    m.x = 3e38f;
    GR_Batch_Reset();
    Tilemap_Draw(kScreen, &layer, &m, 0, 0, 0);
    EXPECT_EQ(GR_Batch.count, 0);
    m.x = 0;

    // Tiles of no width, no cells, a negative size, a tile set that does not exist.
    GR_Batch_Reset();
    m.tileset = kNoSize;
    Tilemap_Draw(kScreen, nullptr, &m, 0, 0, 0);
    EXPECT_EQ(GR_Batch.count, 0);
    m.tileset = 99;
    Tilemap_Draw(kScreen, nullptr, &m, 0, 0, 0);
    m.tileset = -1;
    Tilemap_Draw(kScreen, nullptr, &m, 0, 0, 0);
    m.tileset = kBig;
    m.width = -5;
    Tilemap_Draw(kScreen, nullptr, &m, 0, 0, 0);
    m.width = 10;
    m.cells = nullptr;
    Tilemap_Draw(kScreen, nullptr, &m, 0, 0, 0);
    Tilemap_Draw(kScreen, nullptr, nullptr, 0, 0, 0);
    Tile_Draw(kScreen, Background_Get(kNoSize), 1, 0, 0, 0, 0);
    Tile_Draw(kScreen, nullptr, 1, 0, 0, 0, 0);
    EXPECT_EQ(GR_Batch.count, 0);
}

TEST_F(Tilemaps, ASingleTileWrapsItsFrameAndTakesTheDrawColour) {
    struct Case {
        uint32_t word;
        int32_t frame;
        Colour colour;
    } cases[] = {
        {2, 0, kYellow},
        {2, 2, kMagenta},
        {2, 4, kYellow},
        // Negative frames wrap into the tile's own row, never the row of the tile before.
        {2, -1, kOrange},
        {2, -6, kMagenta},
        {2, std::numeric_limits<int32_t>::min(), kYellow},
        {6, -1, kBlack},
        {0x80000005, 0, kPurple},
        {4, 0, kBlack},
        {9, 0, kBlack},
        {0, 0, kBlack},
    };
    for (int32_t ts : {kWhole, kTrimmed}) {
        SCOPED_TRACE(ts == kWhole ? "uncropped image" : "trimmed image");
        CBackground* set = Background_Get(ts);
        GR_Draw_SetColour(0xFFFFFF);
        GR_Draw_SetAlpha(1);
        for (const Case& c : cases) {
            Clear();
            Tile_Draw(kScreen, set, c.word, c.frame, 20, 20, 0);
            GR_Batch_Flush();
            EXPECT_EQ(Pixel(24, 24), c.colour) << std::hex << c.word << std::dec << " frame " << c.frame;
            EXPECT_EQ(Pixel(19, 24), kBlack);
            EXPECT_EQ(Pixel(28, 24), kBlack);
        }
        // Turned as in a tilemap; the global mask applies to a single tile on both paths.
        Clear();
        Tile_Draw(kScreen, set, 1 | TILE_ROTATE, 0, 8, 8, 0);
        g_TileGlobalMask = TILE_INDEX_MASK;
        Tile_Draw(kScreen, set, 1 | TILE_ROTATE, 0, 24, 8, 0);
        g_TileGlobalMask = 0x7FFFFFFF;
        GR_Batch_Flush();
        EXPECT_EQ(Quadrants(8, 8), (std::vector<Colour>{kBlue, kRed, kWhite, kGreen}));
        EXPECT_EQ(Quadrants(24, 8), (std::vector<Colour>{kRed, kGreen, kBlue, kWhite}));

        // The draw colour and alpha tint it; the depth is written and the draw depth kept.
        Clear();
        GR_Draw_SetColour(0xFF0000);  // blue
        GR_Draw_SetAlpha(1);
        GR_DrawDepth = 5;
        Tile_Draw(kScreen, set, 1, 0, 8, 8, -2);
        EXPECT_FLOAT_EQ(reader.At(0).z, -2);
        EXPECT_FLOAT_EQ(GR_DrawDepth, 5);
        GR_Draw_SetColour(0xFFFFFF);
        GR_Batch_Flush();
        EXPECT_EQ(Quadrants(8, 8), (std::vector<Colour>{kBlack, kBlack, kBlue, kBlue}));
        GR_DrawDepth = 0;
    }
}

TEST_F(Tilemaps, ATileSetWhosePageIsNotLoadedDrawsNothingAndAsksForIt) {
    // The image lies on a page of a texture group loaded page by page from files; nothing has
    // loaded it yet.
    StartOver();
    kit::Package p;
    p.textures.push_back({{}, 0, 0, 64, 64, 0});
    p.textureGroups = {{"level1", "tex", ".pzt", 2, {0}, {}, {}, {}}};
    p.pageEntries.push_back({8, 4, 40, 20, 0, 0, 40, 20, 40, 20, 0});
    ASSERT_TRUE(LoadTileSets(p,
                             {{.name = "ts_later", .entry = 0, .version = 2, .tileWidth = kTile, .tileHeight = kTile,
                               .tileHSep = 1, .tileVSep = 1, .tileColumns = 4, .framesPerTile = 4, .tileCount = 8,
                               .frames = kFrames}},
                             false));
    std::vector<uint32_t> cells(4, 1);
    CTilemapElement m = Map(0, 2, cells);
    Tilemap_Draw(kScreen, nullptr, &m, 0, 0, 0);
    Tile_Draw(kScreen, Background_Get(0), 1, 0, 0, 0, 0);
    EXPECT_EQ(GR_Batch.count, 0) << "no fallback texture stands in for a tile set";
    TileMapping mapping;
    EXPECT_FALSE(TileMapping_Setup(Background_Get(0), &mapping));
    EXPECT_EQ(g_TextureLoadManager.PageRequestCount(), 1);
}

// Tile sets at the limits of their fields, on both paths: tiles as wide as the integers go, borders
// and column counts below 0, frame-table entries far outside the image. Nothing is drawn outside
// the cells the view sees on the fast path, and the part drawer keeps the trimmed path inside the
// image.
TEST_F(Tilemaps, TileSetsAtTheLimitsOfTheirFieldsStayBounded) {
    StartOver();
    kit::Package p;
    AddImagePage(p);
    const std::vector<int32_t> wild = {0, 0x7FFFFFFF, 1000, -5, 1};
    struct Shape {
        int32_t tileWidth, tileHeight, hsep, vsep, columns;
    } shapes[] = {
        {0x7FFFFFFF, 0x7FFFFFFF, 0, 0, 4},
        {8, 8, INT32_MIN, INT32_MIN, 4},
        {8, 8, INT32_MAX, INT32_MAX, -1},
        {1, 1, -1, -1, 0},
        {8, 8, 1, 1, INT32_MIN},
    };
    std::vector<kit::BackgroundDef> defs;
    for (int32_t entry : {0, 1})
        for (const Shape& s : shapes)
            defs.push_back({.name = "ts_" + std::to_string(defs.size()), .entry = entry, .version = 2,
                            .tileWidth = s.tileWidth, .tileHeight = s.tileHeight, .tileHSep = s.hsep,
                            .tileVSep = s.vsep, .tileColumns = s.columns, .framesPerTile = 1,
                            .tileCount = int32_t(wild.size()), .frames = wild});
    ASSERT_TRUE(LoadTileSets(p, defs, true));
    std::vector<uint32_t> cells;
    for (uint32_t i = 0; i < 64; ++i) cells.push_back((i % 5) | (i << 28));
    const float kNaN = std::numeric_limits<float>::quiet_NaN();
    for (int32_t ts = 0; ts < int32_t(defs.size()); ++ts) {
        SCOPED_TRACE(defs[size_t(ts)].name);
        CTilemapElement m = Map(ts, 8, cells);
        for (float x : {0.0f, -1e9f, 1e9f, kNaN}) {
            GR_Batch_Reset();
            Tilemap_Draw(kScreen, nullptr, &m, x, x, 0);
            // At most every cell once, each a quad.
            EXPECT_LE(GR_Batch.count, 64 * 6);
            EXPECT_EQ(GR_Batch.count % 6, 0);
        }
        for (uint32_t word : {1u, 2u, 3u, 4u | TILE_ROTATE | TILE_MIRROR, 0x7FFFFu})
            for (int32_t frame : {0, -1, INT32_MAX, INT32_MIN}) Tile_Draw(kScreen, Background_Get(ts), word, frame, 0, 0, 0);
        GR_Batch_Flush();
    }
    GR_Batch_Reset();
}

// ---- animation in a room ----

class TilemapAnimation : public roomtest::RoomFixture {};

TEST_F(TilemapAnimation, FourFramesOfATenthOfASecondAtSixtyStepsChangeEverySixSteps) {
    kit::Package p{17};
    kit::AddBackgrounds(p, {{.name = "ts_anim", .version = 2, .tileWidth = 8, .tileHeight = 8, .tileColumns = 4,
                             .framesPerTile = 4, .tileCount = 8, .frameLength = 100000, .frames = kFrames}});
    kit::RoomLayerDef tilemap{.name = "tiles", .id = 1, .kind = 4, .tileset = 0, .width = 2, .height = 1,
                              .cells = {2, 1}};
    kit::RoomLayerDef without{.name = "gone", .id = 2, .kind = 4, .tileset = 5, .width = 1, .height = 1,
                              .cells = {2}};
    kit::RoomDef room{.name = "r_tiles", .speed = 60, .flags = kit::kRoomLayered};
    room.layers = {tilemap, without};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();
    Run_Start();
    g_GameTimer.Init(60);
    ASSERT_NE(CurrentRoom, nullptr);
    CLayer* layer = Layer_FindById(CurrentRoom, 1);
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(layer->first->kind, LAYER_ELEMENT_TILEMAP);
    auto* map = static_cast<CTilemapElement*>(layer->first);
    auto* other = static_cast<CTilemapElement*>(Layer_FindById(CurrentRoom, 2)->first);
    std::vector<int32_t> changes;
    int32_t shown = 0;
    for (int32_t step = 1; step <= 120; ++step) {
        Room_AnimateLayers(CurrentRoom);
        const int32_t frame = int32_t(map->frame);
        ASSERT_GE(map->frame, 0.0f);
        ASSERT_LT(map->frame, 4.0f);
        if (frame != shown) changes.push_back(step);
        shown = frame;
    }
    std::vector<int32_t> every6;
    for (int32_t s = 6; s <= 120; s += 6) every6.push_back(s);
    EXPECT_EQ(changes, every6);
    // A tilemap whose tile set does not exist keeps its frame.
    EXPECT_EQ(other->frame, 0.0f);
    // A frame that is not a number starts again from 0.
    map->frame = std::numeric_limits<float>::quiet_NaN();
    Room_AnimateLayers(CurrentRoom);
    EXPECT_NEAR(map->frame, 1.0f / 6.0f, 1e-6f);
}

}  // namespace

}  // namespace Room_Tilemap_test
