// Backgrounds and tile sets read from kit-built BGND chunks of both formats: the list, the tile-set
// fields and frame table, records that point outside the package, and the three drawers on a real
// device (pixels read back).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "Files/Background/Background_Main.h"
#include "../Code/VM_TestSupport.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Tileset.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/TexturePackage.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "kit/BackgroundWriter.h"
#include "kit/TextureWriter.h"

namespace Background_test {

namespace {

using Colour = std::vector<int>;
// Red, green, blue and alpha as Pixel returns them. kBlack equals the colour Clear fills with, so
// in the pixel tests it stands for a place where nothing was drawn.
const Colour kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255};

// Backgrounds refer to page entries that belong to the loaded textures. They are therefore set up
// after the texture fixture and freed before it, and LoadBackgrounds keeps to the same order.
class Backgrounds : public texfix::TextureTest {
protected:
    void SetUp() override {
        texfix::TextureTest::SetUp();
        Background_Init();
    }
    void TearDown() override {
        Background_Free();
        texfix::TextureTest::TearDown();
    }
    // A 16 x 16 page of four 8 x 8 quadrants (red, green, blue, white clockwise from the top left)
    // and an entry showing all of it; returns the entry number.
    static int32_t AddQuadrants(kit::Package& p) {
        // Red is in the lowest byte and alpha in the highest, so 0xFF0000FF is opaque red and
        // 0xFFFF0000 opaque blue.
        const uint32_t quadrants[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
        const auto px = kit::QuadrantPixels(16, 16, quadrants);
        // Taken before the push, so the old count is the index of the page about to be added.
        const int16_t page = int16_t(p.textures.size());
        p.textures.push_back({kit::RawImage(px.data(), 16, 16)});
        // Source rectangle on the page, then offset, drawn size and full frame size, then the page
        // index. Nothing is trimmed here, so all the sizes are 16 x 16.
        p.pageEntries.push_back({0, 0, 16, 16, 0, 0, 16, 16, 16, 16, page});
        return int32_t(p.pageEntries.size()) - 1;
    }
    // Loads the package's textures, then its backgrounds, as the chunk walk does.
    // A test may load several packages: the pages of the last one go first.
    bool LoadBackgrounds(kit::Package& p, const std::shared_ptr<kit::BackgroundChunk>& chunk) {
        Background_Free();
        DropTextures();
        if (!Load(p)) return false;
        const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
        // The format flag comes from the writer, so the reader parses the layout that was really
        // written. Loading and checking the entries must both succeed; a test that expects a
        // failure does not care which of them refused.
        return Background_Load(g_GamePackage.base + chunk->chunk, chunk->chunkSize, span, chunk->wroteNewFormat) &&
               Background_CheckEntries();
    }
    // Draw calls collect in a batch, so Pixel would miss them until the batch has been sent.
    static void Flush() { GR_Batch_Flush(); }
};

// Header major 1 writes old-format data.
kit::Package OldFormat() {
    kit::Package p;
    p.gen8.major = 1;
    return p;
}

TEST_F(Backgrounds, RecordsOfBothFormatsFillTheListAndOnlyNewFormatVersionTwoHasTileFields) {
    for (bool newFormat : {true, false}) {
        SCOPED_TRACE(newFormat ? "new format" : "old format");
        Background_Init();
        kit::Package p = newFormat ? kit::Package() : OldFormat();
        const int32_t image = AddQuadrants(p);
        // The value names its own place: tile 9, frame 3 holds 903. A lookup with rows and columns
        // swapped, or a wrong stride, gives a number that is recognisably off.
        std::vector<int32_t> frames;
        for (int32_t t = 0; t < 10; ++t)
            for (int32_t f = 0; f < 4; ++f) frames.push_back(t * 100 + f);
        // Five slots: a record without an image, a version 1 record, a complete tile set, an empty
        // slot, and a second "bg_v1" to settle which duplicate a lookup finds.
        auto chunk = kit::AddBackgrounds(
            p, {{.name = "bg_none", .version = 2},
                {.name = "bg_v1", .entry = image, .version = 1, .tileWidth = 8, .tileCount = 3},
                {.name = "ts_anim", .transparent = true, .preload = true, .entry = image, .version = 2, .tileWidth = 8,
                 .tileHeight = 4, .tileHSep = 1, .tileVSep = 2, .tileColumns = 2, .framesPerTile = 4, .tileCount = 10,
                 .frameLength = 100000, .frames = frames},
                {.absent = true},
                {.name = "bg_v1", .entry = image, .version = 0}});
        ASSERT_TRUE(LoadBackgrounds(p, chunk)) << Code_LastLoadError();
        ASSERT_EQ(chunk->wroteNewFormat, newFormat);
        EXPECT_EQ(Background_Count(), 5);

        // An entry offset of 0: no size, no image; it draws nothing and is not a failure.
        CBackground* none = Background_Get(0);
        ASSERT_NE(none, nullptr);
        EXPECT_EQ(none->GetWidth(), 0);
        EXPECT_EQ(none->GetHeight(), 0);
        EXPECT_EQ(none->GetTexture(), -1);
        // Preparing the textures must leave a record without an image at -1.
        Background_InitTextures();
        EXPECT_EQ(none->GetTexture(), -1);
        EXPECT_TRUE(none->Draw(0xFFFFFF, 0, 0, 16, 16, 0, 0, 1, 1, 1));
        EXPECT_TRUE(none->DrawPart(~0u, ~0u, ~0u, ~0u, 0, 0, 16, 16, 0, 0, 1, 1, 0, 1));
        EXPECT_TRUE(none->DrawTiled(true, true, 0xFFFFFF, 0, 0, 1, 1, 0, 0, 64, 64, 1));
        // The three draws report success but must not have added anything to the batch.
        EXPECT_EQ(GR_Batch.count, 0);

        const CBackground* v1 = Background_Get(1);
        ASSERT_NE(v1, nullptr);
        EXPECT_EQ(v1->GetWidth(), 16);
        // The definition asked for a tile width of 8 and 3 tiles, but tile fields count only from
        // version 2 on, so they read as 0 and there is no frame table.
        EXPECT_EQ(v1->m_TileWidth, 0);
        EXPECT_EQ(v1->m_TileCount, 0);
        EXPECT_EQ(v1->GetFrame(0, 0), -1);

        const CBackground* ts = Background_Get(2);
        ASSERT_NE(ts, nullptr);
        EXPECT_TRUE(ts->m_Transparent);
        EXPECT_FALSE(ts->m_Smooth);
        EXPECT_TRUE(ts->m_Preload);
        // The texture id is the address of the page entry widened to 64 bits. GR_TPE_FromAddress
        // has to recognise that address, which the next check confirms.
        EXPECT_EQ(ts->GetTexture(), int64_t(reinterpret_cast<uintptr_t>(ts->Entry())));
        EXPECT_NE(GR_TPE_FromAddress(uint64_t(ts->GetTexture())), nullptr);
        if (newFormat) {
            EXPECT_EQ(ts->m_TileWidth, 8);
            EXPECT_EQ(ts->m_TileHeight, 4);
            EXPECT_EQ(ts->m_TileHSep, 1);
            EXPECT_EQ(ts->m_TileVSep, 2);
            EXPECT_EQ(ts->m_TileColumns, 2);
            EXPECT_EQ(ts->m_FramesPerTile, 4);
            EXPECT_EQ(ts->m_TileCount, 10);
            EXPECT_EQ(ts->m_FrameLength, 100000);
            // The table starts at position 64 of the record and holds 40 words.
            EXPECT_EQ(chunk->records[2].frameTable - chunk->records[2].record, 64u);
            // Frames are stored tile by tile, four to a row: tile 5, frame 2 is word 5 x 4 + 2 =
            // 22, value 502. Tile 9, frame 3 is word 39, the last one.
            EXPECT_EQ(ts->GetFrame(0, 0), 0);
            EXPECT_EQ(ts->GetFrame(9, 3), 903);
            EXPECT_EQ(ts->GetFrame(5, 2), 502);
            // Outside the table.
            EXPECT_EQ(ts->GetFrame(10, 0), -1);
            // Frame 4 of tile 0 would land on word 4, which is inside the table but belongs to
            // tile 1. The frame number needs its own limit besides the size of the whole table.
            EXPECT_EQ(ts->GetFrame(0, 4), -1);
            EXPECT_EQ(ts->GetFrame(-1, 0), -1);
        } else {
            // The same version 2 record written in the old format carries no tile data, so the
            // fields stay 0 despite its version.
            EXPECT_EQ(ts->m_TileWidth, 0);
            EXPECT_EQ(ts->m_TileCount, 0);
            EXPECT_EQ(ts->GetFrame(0, 0), -1);
        }

        // Lookups: the lower of two equal names, empty slots skipped and answered as nothing.
        EXPECT_EQ(Background_Find("bg_v1"), 1);
        EXPECT_EQ(Background_Find("ts_anim"), 2);
        // Names are compared with case.
        EXPECT_EQ(Background_Find("TS_ANIM"), -1);
        EXPECT_EQ(Background_Get(3), nullptr);
        EXPECT_FALSE(Background_Exists(3));
        EXPECT_STREQ(Background_GetName(3), "<undefined>");
        EXPECT_STREQ(Background_GetName(2), "ts_anim");
        int32_t w = -1, h = -1;
        EXPECT_TRUE(Background_GetSize(2, &w, &h));
        EXPECT_EQ(w, 16);
        EXPECT_EQ(h, 16);
        EXPECT_FALSE(Background_GetSize(3, &w, &h));
        // Below the range, exactly the count, and an index so large that multiplying it by a
        // pointer size no longer fits in 32 bits.
        for (int32_t i : {-1, 5, 1 << 30}) {
            EXPECT_EQ(Background_Get(i), nullptr) << i;
            EXPECT_STREQ(Background_GetName(i), "<undefined>") << i;
        }

        Background_Free();
        EXPECT_EQ(Background_Count(), 0);
        // After the free, the old indices must answer like unknown ones and not reach the released
        // records.
        for (int32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(Background_Get(i), nullptr);
            EXPECT_STREQ(Background_GetName(i), "<undefined>");
        }
    }
}

TEST_F(Backgrounds, ARecordThatPointsOutsideThePackageFailsTheLoadNamingIt) {
    // A case damages its record in one of two ways: bend changes the definition before it is
    // written, patch overwrites a word of the written record. The one not used is null. The
    // expected text includes the background's name, so the error must say which record is at
    // fault.
    struct Case {
        const char* what;
        std::function<void(kit::BackgroundDef&)> bend;
        // Rewrites a word of the record after it is written (record offset, layout).
        std::function<void(kit::Out&, const kit::BackgroundRecordLayout&)> patch;
        const char* expected;  // a part of the load error
    } cases[] = {
        {"an entry past the end", nullptr,
         [](kit::Out& o, const kit::BackgroundRecordLayout& r) { o.Patch32(r.entry, 0x7FFFFFF0u); },
         "\"ts_bad\": its page entry"},
        {"an entry that is not a page entry", nullptr,
         [](kit::Out& o, const kit::BackgroundRecordLayout& r) { o.Patch32(r.entry, r.record); },
         "\"ts_bad\": its entry is not one of the package's page entries"},
        {"a frame table past the end", [](kit::BackgroundDef& d) { d.tileCount = 1000000; }, nullptr,
         "\"ts_bad\": its frame table of 1000000 tiles x 2 frames"},
        {"a tile count x frames that overflows 32 bits",
         [](kit::BackgroundDef& d) {
             // 2^30 x 2^30 is 2^60, whose low 32 bits are 0. A product kept in 32 bits would look
             // like an empty table and pass, so the size has to be worked out in a wider type.
             d.tileCount = 0x40000000;
             d.framesPerTile = 0x40000000;
         },
         nullptr, "\"ts_bad\": its frame table"},
        {"a negative tile count", [](kit::BackgroundDef& d) { d.tileCount = -1; }, nullptr,
         "\"ts_bad\": -1 tiles of 2 frames"},
        {"a negative frame count", [](kit::BackgroundDef& d) { d.framesPerTile = -3; }, nullptr,
         "\"ts_bad\": 2 tiles of -3 frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Background_Init();
        kit::Package p;
        const int32_t image = AddQuadrants(p);
        // A valid tile set of 2 tiles with 2 frames and exactly 4 table words. Whatever a case
        // leaves alone stays correct, so the refusal is due to its one change.
        kit::BackgroundDef d{.name = "ts_bad", .entry = image, .version = 2, .framesPerTile = 2, .tileCount = 2,
                             .frames = {0, 1, 1, 0}};
        if (c.bend) c.bend(d);
        auto chunk = kit::AddBackgrounds(p, {d});
        // The lambda refers to c, which is fine because the package is built within this turn of
        // the loop. The record index is ignored, as there is only one record.
        if (c.patch) chunk->patch = [&c](kit::Out& o, size_t, const kit::BackgroundRecordLayout& r) { c.patch(o, r); };
        EXPECT_FALSE(LoadBackgrounds(p, chunk));
        EXPECT_NE(std::string(Code_LastLoadError()).find(c.expected), std::string::npos) << Code_LastLoadError();
    }
    // Names are laid out after the records: a name past the end is written into the built package.
    Background_Free();
    DropTextures();
    kit::Package p;
    auto chunk = kit::AddBackgrounds(p, {{.name = "bg_ok"}});
    ASSERT_TRUE(Load(p));
    const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
    uint32_t bad = 0x7FFFFFF0u;
    // The first word of a record is the offset of its name. With the name unreadable, the error
    // can identify the background only by number, hence "background 0" below.
    std::memcpy(g_GamePackage.base + chunk->records[0].record, &bad, 4);
    EXPECT_FALSE(Background_Load(g_GamePackage.base + chunk->chunk, chunk->chunkSize, span, true));
    EXPECT_NE(std::string(Code_LastLoadError()).find("background 0"), std::string::npos) << Code_LastLoadError();
    // A record offset past the end of the package.
    bad = g_GamePackage.size - 2;
    // The chunk starts with the count, and the record offsets follow, so the first of them is 4
    // bytes in.
    std::memcpy(g_GamePackage.base + chunk->chunk + 4, &bad, 4);
    EXPECT_FALSE(Background_Load(g_GamePackage.base + chunk->chunk, chunk->chunkSize, span, true));
    EXPECT_NE(std::string(Code_LastLoadError()).find("background 0"), std::string::npos) << Code_LastLoadError();
    // A count that the chunk cannot hold.
    uint32_t many = 1u << 28;
    std::memcpy(g_GamePackage.base + chunk->chunk, &many, 4);
    EXPECT_FALSE(Background_Load(g_GamePackage.base + chunk->chunk, chunk->chunkSize, span, true));
}

// Loads one background showing the four quadrants, so the colour of a pixel tells which part of
// the image landed there and which way round it is.
class BackgroundPixels : public Backgrounds {
protected:
    void SetUp() override {
        Backgrounds::SetUp();
        kit::Package p;
        const int32_t image = AddQuadrants(p);
        auto chunk = kit::AddBackgrounds(p, {{.name = "bg_quad", .entry = image, .version = 1}});
        ASSERT_TRUE(LoadBackgrounds(p, chunk)) << Code_LastLoadError();
        Background_InitTextures();
        b = Background_Get(0);
        ASSERT_NE(b, nullptr);
        // The cull rectangle is set to the 64 x 64 area in which the tests draw and read pixels.
        GR_CullRect[0] = 0;
        GR_CullRect[1] = 0;
        GR_CullRect[2] = 64;
        GR_CullRect[3] = 64;
    }
    static void Clear() { GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f); }
    CBackground* b = nullptr;
};

TEST_F(BackgroundPixels, DrawShowsAPartScaledAtItsCorner) {
    // The right half (green over blue), twice as large, at (10, 20).
    ASSERT_TRUE(b->Draw(0xFFFFFF, 8, 0, 8, 16, 10, 20, 2, 2, 1));
    Flush();
    EXPECT_EQ(Pixel(10, 20), kGreen);
    EXPECT_EQ(Pixel(25, 35), kGreen);
    EXPECT_EQ(Pixel(10, 36), kBlue);
    EXPECT_EQ(Pixel(25, 51), kBlue);
    EXPECT_EQ(Pixel(9, 20), kBlack);
    EXPECT_EQ(Pixel(26, 20), kBlack);
    EXPECT_EQ(Pixel(10, 52), kBlack);
}

TEST_F(BackgroundPixels, DrawPartTurnsByDegreesAndFlipsWithNegativeScales) {
    // A negative scale draws away from the position: at x = 40 with scale -1 the image covers 24
    // to 39 and its left column lands on 39. The turn of -90 sends a point (x, y) of the image to
    // (40 - y, 20 + x), so green, at the right end of the top edge, ends up at (39, 35).
    struct Case {
        const char* what;
        float x, y, xs, ys, angle;
        // Pixels inside each quadrant of the drawn image: where red, green, blue and white land.
        int red[2], green[2], blue[2], white[2];
    } cases[] = {
        {"plain", 20, 20, 1, 1, 0, {20, 20}, {35, 20}, {35, 35}, {20, 35}},
        {"mirrored in x", 40, 20, -1, 1, 0, {39, 20}, {24, 20}, {24, 35}, {39, 35}},
        {"mirrored in y", 20, 40, 1, -1, 0, {20, 39}, {35, 39}, {35, 24}, {20, 24}},
        // A turn of -90 degrees (clockwise on the screen, y pointing down) about the corner: the
        // top edge runs down the left of x.
        {"turned -90", 40, 20, 1, 1, -90, {39, 20}, {39, 35}, {24, 35}, {24, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases draw over overlapping areas, so without a clear a pixel could pass on the
        // colour of an earlier case.
        Clear();
        // The four corner colours are all white, which leaves the image's own colours unchanged.
        ASSERT_TRUE(b->DrawPart(~0u, ~0u, ~0u, ~0u, 0, 0, 16, 16, c.x, c.y, c.xs, c.ys, c.angle, 1));
        Flush();
        EXPECT_EQ(Pixel(c.red[0], c.red[1]), kRed);
        EXPECT_EQ(Pixel(c.green[0], c.green[1]), kGreen);
        EXPECT_EQ(Pixel(c.blue[0], c.blue[1]), kBlue);
        EXPECT_EQ(Pixel(c.white[0], c.white[1]), kWhite);
    }
}

TEST_F(BackgroundPixels, DrawTiledCoversTheAreaFromItsPosition) {
    // Tiles of 16 from (4, 4), across and down: every tile repeats the quadrants.
    ASSERT_TRUE(b->DrawTiled(true, true, 0xFFFFFF, 4, 4, 1, 1, 0, 0, 64, 64, 1));
    Flush();
    for (int32_t ty = -1; ty < 4; ++ty)
        for (int32_t tx = -1; tx < 4; ++tx) {
            const int32_t x = 4 + 16 * tx, y = 4 + 16 * ty;
            // Leaves out tiles with no pixel on the 64 x 64 target.
            if (x + 15 < 0 || y + 15 < 0 || x >= 64 || y >= 64) continue;
            if (x >= 0 && y >= 0) {
                EXPECT_EQ(Pixel(x, y), kRed) << tx << "," << ty;
            }
            // A tile may be partly visible, so each probe has its own bounds. Tile -1 has its red
            // corner at x = -12, but its green probe falls on x = 0. Tile 3 begins at 52 and its
            // green probe would be at 64, just outside.
            if (x + 12 < 64 && y >= 0 && x + 12 >= 0) {
                EXPECT_EQ(Pixel(x + 12, y), kGreen) << tx << "," << ty;
            }
            if (x + 12 < 64 && y + 12 < 64 && x + 12 >= 0 && y + 12 >= 0) {
                EXPECT_EQ(Pixel(x + 12, y + 12), kBlue) << tx << "," << ty;
            }
        }
    // Across only: one row of tiles.
    Clear();
    // The single row covers y 4 to 19. Pixel (0, 4) is column 12 of the tile that begins at -12,
    // so green; (4, 19) is the bottom line of its tile, so white; by y = 21 the row has ended.
    ASSERT_TRUE(b->DrawTiled(true, false, 0xFFFFFF, 4, 4, 1, 1, 0, 0, 64, 64, 1));
    Flush();
    EXPECT_EQ(Pixel(0, 4), kGreen);  // the tile left of x
    EXPECT_EQ(Pixel(52, 4), kRed);
    EXPECT_EQ(Pixel(4, 19), kWhite);
    EXPECT_EQ(Pixel(4, 21), kBlack);
}

// The tile-set built-ins, called directly (the layer family registers them).
class Tilesets : public Backgrounds {
protected:
    void SetUp() override {
        Backgrounds::SetUp();
        Error_SetSilent(false);
        Error_SetVariableTablesReady(true);
        kit::Package p;
        image = AddQuadrants(p);
        // 8 x 4 texels at (4, 8) of the page, trimmed by (1, 2) inside a 16 x 8 frame.
        p.pageEntries.push_back({4, 8, 8, 4, 1, 2, 8, 4, 16, 8, 0});
        const int32_t part = int32_t(p.pageEntries.size()) - 1;
        // Tile 5's row is 5, 6, 7, 0; tile 6's 6, 0, 0, 0 (only itself); tile 7's 7, 7, 7, 7; tile 8's
        // 3, 0, 9, 9 (one frame); tile 0's 1, 2, 3, 4 (tile 0 is never animated).
        std::vector<int32_t> frames(10 * 4, 0);
        // Writes the first v.size() frames of a tile's row and leaves the rest at 0, the value
        // that ends a row early.
        auto row = [&](int32_t t, std::vector<int32_t> v) {
            for (size_t f = 0; f < v.size(); ++f) frames[size_t(t) * 4 + f] = v[f];
        };
        // By default a tile's first frame is the tile itself, which does not count as animation.
        // The rows after this replace the ones that matter.
        for (int32_t t = 0; t < 10; ++t) row(t, {t});
        row(0, {1, 2, 3, 4});
        row(5, {5, 6, 7, 0});
        row(6, {6, 0, 0, 0});
        row(7, {7, 7, 7, 7});
        row(8, {3, 0, 9, 9});
        // Tile 9 begins with 0, so its row ends before the first frame and the nines behind it
        // must be ignored.
        row(9, {0, 9, 9, 9});
        // Slot 1 is empty, slot 2 has no image and slot 3 shows the trimmed entry. With four
        // slots, index 4 is the first one past the end, which the tests use as a missing tile set
        // beside 1 and -1.
        auto chunk = kit::AddBackgrounds(
            p, {{.name = "ts_world", .entry = image, .version = 2, .tileWidth = 8, .tileHeight = 8, .tileHSep = 1,
                 .tileVSep = 2, .tileColumns = 2, .framesPerTile = 4, .tileCount = 10, .frameLength = 100000,
                 .frames = frames},
                {.absent = true},
                {.name = "ts_blank", .version = 2},
                {.name = "ts_part", .entry = part, .version = 2}});
        ASSERT_TRUE(LoadBackgrounds(p, chunk)) << Code_LastLoadError();
        Background_InitTextures();
    }
    void TearDown() override {
        Error_SetSilent(false);
        // A test may have raised errors on purpose, so the error flag is cleared before the next
        // one starts.
        Error_ClearFlag();
        Backgrounds::TearDown();
    }
    static RValue Arg(double d) {
        RValue v{};
        RValue_SetReal(&v, d);
        return v;
    }
    // Runs a built-in; the message it raised, or "" when it raised nothing.
    static std::string Run(void (*f)(RValue*, CInstance*, CInstance*, int32_t, RValue*), double index, RValue* out) {
        RValue arg = Arg(index);
        try {
            f(out, nullptr, nullptr, 1, &arg);
        } catch (const PZVSLException& e) {
            return vmtest::MessageOf(e);
        }
        return "";
    }
    static double Member(CScriptObject* o, const char* name) {
        const RValue* v = o->GetMemberByName(name);
        // No field is expected to be -999, so a missing member fails the comparison and not by
        // reading through a null pointer.
        return v ? RValue_ToReal(v) : -999;
    }
    int32_t image = -1;
};

TEST_F(Tilesets, NameAndInfoDescribeTheTileSetAndItsAnimatedTiles) {
    RValue name{};
    name.kind = KIND_UNDEFINED;
    EXPECT_EQ(Run(F_TilesetGetName, 0, &name), "");
    EXPECT_STREQ(RValue_GetText(&name), "ts_world");
    EXPECT_EQ(Run(F_TilesetGetName, 1, &name), "");
    // A missing tile set gives the text "<undefined>" and raises nothing, unlike the texture and
    // UV built-ins.
    EXPECT_STREQ(RValue_GetText(&name), "<undefined>");
    RValue_Free(&name);

    RValue info{};
    info.kind = KIND_UNDEFINED;
    for (double missing : {1.0, -1.0, 4.0}) {
        EXPECT_EQ(Run(F_TilesetGetInfo, missing, &info), "");
        // For a missing tile set the result must remain undefined, with no error and no empty
        // struct.
        EXPECT_EQ(info.Kind(), uint32_t(KIND_UNDEFINED)) << missing;
    }
    ASSERT_EQ(Run(F_TilesetGetInfo, 0, &info), "");
    ASSERT_EQ(info.Kind(), uint32_t(KIND_OBJECT));
    CScriptObject* o = info.pObj;
    GCRootScope root(o);
    // The frame length is stored as 100000 and reported as 100, divided by 1000. The texture is a
    // small number here, not the entry's address that F_TilesetGetTexture returns.
    const struct {
        const char* name;
        double value;
    } fields[] = {{"width", 16},      {"height", 16},         {"texture", 0},
                  {"tile_width", 8},  {"tile_height", 8},     {"tile_horizontal_separator", 1},
                  {"tile_vertical_separator", 2},             {"tile_columns", 2},
                  {"tile_count", 10}, {"frame_count", 4},     {"frame_length_ms", 100}};
    for (const auto& f : fields) EXPECT_EQ(Member(o, f.name), f.value) << f.name;
    const RValue* frames = o->GetMemberByName("frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(frames->Kind(), uint32_t(KIND_OBJECT));
    CScriptObject* table = frames->pObj;
    // Tells three outcomes apart: an empty list when the tile is not in the table, a lone -999
    // when it is there but not as an array, and otherwise its frames.
    auto row = [&](const char* tile) -> std::vector<double> {
        if (!table->HasMember(tile)) return {};
        const RValue* v = table->GetMemberByName(tile);
        if (!v || v->Kind() != KIND_ARRAY || !v->pArray) return {-999};
        std::vector<double> out;
        for (int32_t i = 0; i < v->pArray->length; ++i) out.push_back(RValue_ToReal(&v->pArray->elements[i]));
        return out;
    };
    // A row ends at its first 0, so 5, 6, 7, 0 becomes three frames. Tile 8 keeps just frame 3 and
    // is still listed, because that is a different tile from itself.
    EXPECT_EQ(row("5"), (std::vector<double>{5, 6, 7}));
    EXPECT_EQ(row("8"), (std::vector<double>{3}));
    // Left out are tile 0, rows that show nothing but their own tile (1, 6 and 7) and tile 9,
    // whose row is empty.
    for (const char* none : {"0", "1", "6", "7", "9"}) EXPECT_FALSE(table->HasMember(none)) << none;
    RValue_Free(&info);
}

TEST_F(Tilesets, TextureAndUVsComeFromTheEntryAndAMissingTileSetRaises) {
    RValue out{};
    out.kind = KIND_UNDEFINED;
    for (auto f : {F_TilesetGetTexture, F_TilesetGetUVs}) {
        for (double missing : {1.0, -1.0, 4.0})
            EXPECT_EQ(Run(f, missing, &out), "Trying to get texture from non-existing background.") << missing;
    }
    ASSERT_EQ(Run(F_TilesetGetTexture, 0, &out), "");
    EXPECT_EQ(out.Kind(), uint32_t(KIND_PTR));
    // The result is a pointer value; looked up, it must lead to the very entry the background
    // uses.
    EXPECT_EQ(GR_TPE_FromAddress(uint64_t(out.v64)), Background_Get(0)->Entry());
    // No image: the texture id, -1.
    ASSERT_EQ(Run(F_TilesetGetTexture, 2, &out), "");
    // A tile set that exists but has no image is not an error, so -1 comes back where a missing
    // one raises.
    EXPECT_EQ(out.v64, -1);
    RValue_SetUndefined(&out);

    auto uvs = [&](double index) {
        std::vector<double> v;
        EXPECT_EQ(Run(F_TilesetGetUVs, index, &out), "");
        if (out.Kind() == KIND_ARRAY && out.pArray)
            for (int32_t i = 0; i < out.pArray->length; ++i) v.push_back(RValue_ToReal(&out.pArray->elements[i]));
        // An array result belongs to out, so it is freed after copying and out is set back to
        // undefined before the next call writes to it.
        RValue_Free(&out);
        RValue_SetUndefined(&out);
        return v;
    };
    // The entry covers the whole 16 x 16 page.
    EXPECT_EQ(uvs(0), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
    // Without an entry the answer is the same as for an untrimmed image that fills its page.
    EXPECT_EQ(uvs(2), (std::vector<double>{0, 0, 1, 1, 0, 0, 1, 1}));
    // Left 4 / 16, top 8 / 16, right (4 + 8) / 16 and bottom (8 + 4) / 16, then the trim (1, 2),
    // then the share of the frame that is drawn: 8 / 16 across and 4 / 8 down.
    EXPECT_EQ(uvs(3), (std::vector<double>{4.0 / 16, 8.0 / 16, 12.0 / 16, 12.0 / 16, 1, 2, 0.5, 0.5}));
}

// Tile counts are bounded by the frame table they index, and a record with no frames per tile has
// no table at all: its tile count may be anything the word holds, and nothing walks it.
TEST_F(Tilesets, ATileCountWithoutFramesIsNotWalked) {
    kit::Package p;
    auto chunk = kit::AddBackgrounds(
        p, {{.name = "ts_empty", .version = 2, .tileWidth = 8, .tileHeight = 8, .tileCount = INT32_MAX}});
    // This load replaces the fixture's package, so index 0 below is "ts_empty". Its table is
    // INT32_MAX x 0 = 0 words long, which fits, so the record is accepted.
    ASSERT_TRUE(LoadBackgrounds(p, chunk)) << Code_LastLoadError();
    RValue info{};
    info.kind = KIND_UNDEFINED;
    ASSERT_EQ(Run(F_TilesetGetInfo, 0, &info), "");
    ASSERT_EQ(info.Kind(), uint32_t(KIND_OBJECT));
    EXPECT_EQ(Member(info.pObj, "tile_count"), INT32_MAX);
    const RValue* frames = info.pObj->GetMemberByName("frames");
    ASSERT_NE(frames, nullptr);
    ASSERT_EQ(frames->Kind(), uint32_t(KIND_OBJECT));
    // The frames struct is present but empty. The names tried are two of the lowest tiles and the
    // last one the count allows, INT32_MAX - 1.
    for (const char* tile : {"1", "2", "2147483646"}) EXPECT_FALSE(frames->pObj->HasMember(tile)) << tile;
    RValue_Free(&info);
}

}  // namespace

}  // namespace Background_test
