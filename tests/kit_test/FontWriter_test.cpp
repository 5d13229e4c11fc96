// The test kit's font records, read back byte by byte: the field order of both layouts, the packed
// word, the glyph records with their kerning pairs, and the sheet entry.
#include "kit/FontWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace FontWriter_test {

namespace {

// Writes fonts into a package in memory and checks the bytes at offsets the kit noted while
// writing. Build returns the finished bytes together with the shared chunk object, and the tests
// take a record's start from that chunk and read words relative to it. Words that refer to names,
// glyphs or the page entry hold offsets from the start of the package, so a read can follow them
// directly. The offsets are read after Package::Build has run, and a patch hook has to be set
// before it.
struct Built {
    std::vector<uint8_t> bytes;
    std::shared_ptr<kit::FontChunk> chunk;

    uint32_t U32(uint32_t at) const {
        EXPECT_LE(size_t(at) + 4, bytes.size());
        // EXPECT_LE records a failure but does not leave the function, so this second test is what
        // stops a read past the end.
        if (size_t(at) + 4 > bytes.size()) return 0xDEADBEEFu;
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    int16_t I16(uint32_t at) const {
        int16_t v;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    }
    float F32(uint32_t at) const {
        // Going through U32 gives the float the same bounds check; the copy then reinterprets the
        // bits without converting the value.
        const uint32_t bits = U32(at);
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    std::string Text(uint32_t at) const { return reinterpret_cast<const char*>(bytes.data()) + at; }
    uint32_t Field(size_t font, uint32_t position) const { return U32(chunk->records.at(font).record + position); }
};

Built Build(uint8_t version, std::vector<kit::FontDef> fonts, bool sheet = false) {
    kit::Package p(version);
    if (sheet) {
        const int32_t entry = kit::AddFontSheet(p, 16, 8, {{.code = 65, .x = 1, .y = 1, .width = 3, .height = 4}});
        for (kit::FontDef& f : fonts) f.entry = entry;
    }
    Built b;
    // The chunk is shared because its offsets are read after the local package is gone.
    b.chunk = kit::AddFonts(p, std::move(fonts));
    b.bytes = p.Build();
    return b;
}

const kit::FontDef kFont{.name = "fnt_main", .face = "Face", .size = -24.5f, .bold = true, .first = 32,
                         .charset = 1, .antialias = 2, .last = 36, .xScale = 2.0f, .yScale = 3.0f,
                         .ascenderOffset = 5, .ascender = 7,
                         .glyphs = {{.code = 65, .x = 1, .y = 2, .width = 3, .height = 4, .shift = 5, .offset = -6},
                                    {.code = 86, .shift = 9, .kerning = {{65, -2}, {70, 3}}}}};

TEST(FontWriter, NewLayoutPutsEveryFieldInOrderAndTheGlyphsAfterTheirOffsets) {
    const Built b = Build(17, {{.absent = true}, kFont});
    const kit::FontChunk& c = *b.chunk;
    EXPECT_FALSE(c.wroteOldLayout);
    EXPECT_EQ(b.U32(c.chunk), 2u);
    EXPECT_EQ(b.U32(c.chunk + 4), 0u);
    EXPECT_EQ(b.U32(c.chunk + 8), c.records[1].record);
    EXPECT_EQ(b.Text(b.Field(1, 0)), "fnt_main");
    EXPECT_EQ(b.Text(b.Field(1, 4)), "Face");
    EXPECT_FLOAT_EQ(b.F32(c.records[1].record + 8), -24.5f);
    EXPECT_EQ(b.Field(1, 12), 1u);
    EXPECT_EQ(b.Field(1, 16), 0u);
    // The first code fills the low 16 bits, the charset the next byte, and the antialias level is
    // stored one higher in the top byte: 32, 1 and 2 give 0x03010020.
    EXPECT_EQ(b.Field(1, 20), 32u | 1u << 16 | 3u << 24);
    EXPECT_EQ(b.Field(1, 24), 36u);
    EXPECT_EQ(b.Field(1, 28), 0u);
    EXPECT_FLOAT_EQ(b.F32(c.records[1].record + 32), 2.0f);
    EXPECT_FLOAT_EQ(b.F32(c.records[1].record + 36), 3.0f);
    EXPECT_EQ(b.Field(1, 40), 5u);
    EXPECT_EQ(b.Field(1, 44), 7u);
    // Twelve words come before the glyph count: 12 * 4 = 48.
    EXPECT_EQ(c.records[1].Rel(c.records[1].glyphCount), 48u);
    ASSERT_EQ(b.Field(1, 48), 2u);
    ASSERT_EQ(c.records[1].glyphs.size(), 2u);
    for (uint32_t g = 0; g < 2; ++g) EXPECT_EQ(b.Field(1, 52 + 4 * g), c.records[1].glyphs[g]);
    const uint32_t a = c.records[1].glyphs[0], v = c.records[1].glyphs[1];
    // Seven fields and the kerning count, 0 for this glyph, make 16 bytes.
    const std::vector<int16_t> glyphA{65, 1, 2, 3, 4, 5, -6, 0};
    for (uint32_t i = 0; i < glyphA.size(); ++i) EXPECT_EQ(b.I16(a + 2 * i), glyphA[i]) << i;
    EXPECT_EQ(b.I16(v), 86);
    EXPECT_EQ(b.I16(v + 14), 2);
    const std::vector<int16_t> pairs{65, -2, 70, 3};
    for (uint32_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(b.I16(v + 16 + 2 * i), pairs[i]) << i;
    EXPECT_EQ(a % 2, 0u);
    // The second glyph ends at 16 + 2 pairs * 4 bytes = 24, which must still lie inside the chunk.
    EXPECT_LE(v + 24, c.chunk + c.chunkSize);
}

TEST(FontWriter, OldLayoutStoresAnIntegerSizeAndNoAscenderFields) {
    const Built b = Build(16, {kFont});
    const kit::FontChunk& c = *b.chunk;
    EXPECT_TRUE(c.wroteOldLayout);
    // The fraction is cut towards zero: -24.5 becomes -24, where rounding down would give -25.
    EXPECT_EQ(int32_t(b.Field(0, 8)), -24);
    // Without the two ascender words the count moves from 48 to 40.
    EXPECT_EQ(c.records[0].Rel(c.records[0].glyphCount), 40u);
    EXPECT_EQ(b.Field(0, 40), 2u);
    EXPECT_EQ(b.Field(0, 44), c.records[0].glyphs[0]);
}

TEST(FontWriter, ASheetNamesItsPageEntryAndAPatchMayBreakTheRecord) {
    kit::Package p;
    const int32_t entry = kit::AddFontSheet(p, 16, 8, {});
    kit::FontDef f = kFont;
    f.entry = entry;
    auto chunk = kit::AddFonts(p, {f});
    // The hook runs during Build with the record's offsets known, so it can replace the count 2
    // while the glyphs stay as written.
    chunk->patch = [](kit::Out& out, size_t, const kit::FontRecordLayout& r) { out.Patch32(r.glyphCount, 1000); };
    Built b{p.Build(), chunk};
    const uint32_t tpe = b.Field(0, 28);
    EXPECT_NE(tpe, 0u);
    EXPECT_EQ(b.I16(tpe + 4), 16);  // width
    EXPECT_EQ(b.I16(tpe + 6), 8);   // height
    EXPECT_EQ(b.Field(0, 48), 1000u);
}

}  // namespace

}  // namespace FontWriter_test
