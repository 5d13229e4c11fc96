// The built-in image table: its header and layout, the range Contains answers for, the shapes'
// edges and peaks, the debug font as raw pixels with ink in every glyph rectangle, the pointer PNG,
// and a table that stays unchanged when a texture made from it is bound, read and freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Data.h"
#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"
#include "Files/Particle/BuiltinImages.h"
#include "Platform/Digest.h"

namespace BuiltinImages_test {

namespace {

uint32_t Word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Alpha of pixel (x, y) of a 64 x 64 raw entry.
int Alpha(int32_t entry, int x, int y) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!BuiltinImages_Entry(entry, &data, &size)) return -1;
    // Pixels follow the 16-byte header, four bytes each with alpha last, so (3, 30) is read at 16
    // + (30 * 64 + 3) * 4 + 3 = 7711. The row width is fixed at 64: the 256-wide entry 15 and the
    // PNG in 16 cannot be read this way.
    return data[16 + (size_t(y) * 64 + size_t(x)) * 4 + 3];
}

int Peak(int32_t entry) {
    // Starting at 0 turns the -1 that Alpha gives for an entry not found into a peak of 0, which
    // matches none of the expected peaks.
    int peak = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) peak = std::max(peak, Alpha(entry, x, y));
    return peak;
}

class BuiltinTable : public ::testing::Test {
protected:
    // The lookups take no table argument, so the table has to be registered before them.
    void SetUp() override { BuiltinImages_Register(g_BuiltinImageTable); }
};

TEST_F(BuiltinTable, SeventeenEntriesAtTheirOffsetsWithRawHeaders) {
    const uint8_t* t = g_BuiltinImageTable;
    ASSERT_EQ(Word(t), 17u);
    for (uint32_t i = 0; i < 17; ++i) {
        // Pairs of size and offset follow the count; the last pair ends at byte 140, before the
        // first image at 256.
        const uint32_t size = Word(t + 4 + 8 * i), offset = Word(t + 8 + 8 * i);
        SCOPED_TRACE(i);
        if (i < 15) {
            // 16400 is the 16-byte header plus 64 * 64 * 4 bytes of pixels. Images start 16512
            // apart, which leaves a gap of 112 bytes and keeps each offset a multiple of 128.
            EXPECT_EQ(size, 16400u);
            EXPECT_EQ(offset, 256 + 16512 * i);
        } else if (i == 15) {
            // 16 + 256 * 128 * 4 bytes starting at 247936 end at 379024; after the same gap of 112
            // the PNG starts at 379136.
            EXPECT_EQ(size, 131088u);
            EXPECT_EQ(offset, 256 + 16512 * i);
        } else {
            EXPECT_EQ(size, 3018u);
            EXPECT_EQ(offset, 379136u);
        }
        if (i < 16) {
            EXPECT_EQ(std::memcmp(t + offset, "RAW ", 4), 0);
            EXPECT_EQ(Word(t + offset + 4), i == 15 ? 256u : 64u);
            EXPECT_EQ(Word(t + offset + 8), i == 15 ? 128u : 64u);
            EXPECT_EQ(Word(t + offset + 12), 0u);
            // White in the colour channels of every pixel.
            bool white = true;
            for (uint32_t p = 16; p < size; p += 4) white = white && t[offset + p] == 255 && t[offset + p + 2] == 255;
            EXPECT_TRUE(white);
        } else {
            EXPECT_EQ(std::memcmp(t + offset, "\x89PNG\r\n\x1a\n", 8), 0);
            EXPECT_EQ(Word(t + offset + 16), 0x40000000u);  // big-endian 64 in the header chunk
        }
    }
    EXPECT_EQ(g_BuiltinImageTableLength, 379136u + 3018u);
    EXPECT_TRUE(BuiltinImages_Contains(t));
    // The accepted range ends inside the PNG, not at the table's end: 380105 is byte 969 of that
    // entry, and the next byte already counts as outside.
    EXPECT_TRUE(BuiltinImages_Contains(t + 380105));
    EXPECT_FALSE(BuiltinImages_Contains(t + 380106));
    EXPECT_FALSE(BuiltinImages_Contains(t - 1));
    EXPECT_FALSE(BuiltinImages_Contains(nullptr));
}

TEST_F(BuiltinTable, ShapesHaveTheirEdgesAndPeaks) {
    struct Probe {
        int32_t entry, x, y, alpha;
    } probes[] = {
        {0, 0, 0, 255},   {0, 63, 63, 255}, {1, 32, 32, 255}, {1, 40, 32, 0},  {3, 2, 30, 0},
        {3, 3, 30, 255},  {3, 60, 60, 255}, {3, 61, 30, 0},   {3, 30, 2, 0},   {2, 32, 32, 255},
        {2, 32, 63, 0},   {4, 32, 32, 255}, {4, 32, 20, 0},   {8, 32, 32, 205}, {8, 32, 63, 0},
        {14, 32, 32, 255},
    };
    // Neighbouring probes pin an edge to the pixel: entry 3 has alpha 0 at x = 2, 255 at x = 3,
    // and again 255 at x = 60 and 0 at x = 61.
    for (const Probe& p : probes) EXPECT_EQ(Alpha(p.entry, p.x, p.y), p.alpha) << p.entry << " at " << p.x << "," << p.y;
    struct Top {
        int32_t entry, peak;
    } tops[] = {{5, 222}, {6, 206}, {7, 239}, {8, 205}, {12, 92}, {3, 255}};
    for (const Top& t : tops) EXPECT_EQ(Peak(t.entry), t.peak) << t.entry;
    EXPECT_GT(Alpha(9, 0, 32), 0);  // the flare reaches the border
    // The sum asks only that one of three scattered pixels has some alpha, so the exact pattern
    // stays free.
    EXPECT_GT(Alpha(12, 5, 5) + Alpha(12, 60, 10) + Alpha(12, 30, 58), 0);
}

TEST_F(BuiltinTable, TheDebugFontHasInkInEveryGlyphRectangle) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(BuiltinImages_Entry(BUILTIN_IMAGE_DEBUG_FONT, &data, &size));
    for (int32_t c = DEBUG_FONT_FIRST + 1; c <= DEBUG_FONT_LAST; ++c) {
        const DebugGlyphRect& r = g_DebugFontGlyphs[c - DEBUG_FONT_FIRST];
        int ink = 0;
        // Alpha cannot be used here, since this image has rows of 256 pixels. A pixel with alpha
        // above 0 counts as ink.
        for (int y = r.y; y < r.y + r.height; ++y)
            for (int x = r.x; x < r.x + r.width; ++x) ink += data[16 + (size_t(y) * 256 + size_t(x)) * 4 + 3] > 0;
        EXPECT_GT(ink, 0) << "character " << c;
    }
}

class BuiltinTextures : public gltest::GLTest {
protected:
    int32_t Width() const override { return 64; }
    int32_t Height() const override { return 64; }
    void SetUp() override {
        // The override replaces the base SetUp, so it has to call it for the GL context the
        // textures need.
        gltest::GLTest::SetUp();
        BuiltinImages_Register(g_BuiltinImageTable);
    }
};

TEST_F(BuiltinTextures, EntriesBecomeTexturesAndTheTableOutlivesThem) {
    // Taken before the first texture and compared after the last is freed, so a write into the
    // table on the way shows up.
    const uint32_t crc = CRC32_Calc(g_BuiltinImageTable, int32_t(g_BuiltinImageTableLength));
    struct Case {
        int32_t index, width, height;
    } cases[] = {{15, 256, 128}, {16, 64, 64}, {3, 64, 64}};
    for (const Case& c : cases) {
        TextureObject* t = BuiltinImages_CreateTexture(c.index);
        ASSERT_NE(t, nullptr) << c.index;
        EXPECT_EQ(t->width, c.width) << c.index;
        EXPECT_EQ(t->height, c.height) << c.index;
        // The source points into the table itself and is no copy, so freeing the texture must
        // leave those bytes alone.
        EXPECT_TRUE(BuiltinImages_Contains(t->source));
        SetTexture(0, t);
        EXPECT_NE(t->texture, GL_NAME_NONE) << c.index;
        uint8_t* px = GR_Texture_ReadPixels(t, 0, 0, 1, 1);
        EXPECT_NE(px, nullptr);
        // The pixels read back are a block of their own, which the caller frees.
        MM_Free(px);
        FreeTexture(t);
    }
    // 17 is the first index past the table; a bad index gives null.
    for (int32_t bad : {17, -1, 1000}) EXPECT_EQ(BuiltinImages_CreateTexture(bad), nullptr) << bad;
    EXPECT_EQ(CRC32_Calc(g_BuiltinImageTable, int32_t(g_BuiltinImageTableLength)), crc);
}

}  // namespace

}  // namespace BuiltinImages_test
