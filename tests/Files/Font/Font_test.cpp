// Fonts read from FONT records of both layouts, glyph lookup with its fallback, corrupt records
// refused naming the font, sprite fonts, and the font table's additions, replacements and deletions.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../Sprite/SpriteFixture.h"
#include "Files/Code/Code_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "kit/FontWriter.h"

namespace Font_test {

namespace {

// Fixture that runs the real readers over packages built in memory. Each test starts from an empty
// font table and feeds it through Load, sprite fonts, or both. The package bytes are held by the
// fixture rather than by the test, because fonts and sprites are read out of them in place and are
// inspected after the loading call has returned.
class FontTable : public ::testing::Test {
protected:
    void SetUp() override { Font_Init(); }
    void TearDown() override {
        // The font table is emptied before its package bytes are released, and the sprite table
        // before sprites_, so neither teardown runs over a block that is already gone.
        Font_Free();
        MM_Free(block_);
        spritefix::FreeAll();
        MM_Free(sprites_);
    }

    // Writes the fonts into a package of this header version and reads its FONT chunk.
    bool Load(uint8_t version, std::vector<kit::FontDef> fonts,
              std::function<void(kit::Out&, size_t, const kit::FontRecordLayout&)> patch = nullptr) {
        // The patch must be attached before Build, which is where the records get written, while
        // the chunk's position and size are read only afterwards. Patch receives the output, the
        // index of the font, and the positions of that record's fields, so a test can damage one
        // field of one font.
        kit::Package p(version);
        auto chunk = kit::AddFonts(p, std::move(fonts));
        chunk->patch = std::move(patch);
        const std::vector<uint8_t> bytes = p.Build();
        // A test may call Load several times. The previous block goes first, and the null it
        // starts as is passed here on the first call.
        MM_Free(block_);
        block_ = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
        std::memcpy(block_, bytes.data(), bytes.size());
        // Clearing the message here ties whatever Code_LastLoadError returns afterwards to this
        // load and not to an earlier case in the same loop.
        Code_ClearLoadError();
        // The chunk pointer and the span refer to the same copy: offsets in the records count from
        // the start of the package, not from the start of the chunk.
        return Font_Load(block_ + chunk->chunk, chunk->chunkSize, PackageSpan{block_, uint32_t(bytes.size())},
                         version);
    }

    // A sprite whose frames all have page entries (each frame `width` wide, untrimmed), read into
    // the sprite table; its index.
    int32_t LoadSprite(int32_t width, int32_t height, int32_t frames) {
        kit::Package p(17);
        std::vector<int32_t> entries = kit::AddSpriteFrames(p, width, height, frames, {});
        auto chunk = kit::AddSprites(p, {{.name = "spr_glyphs", .width = width, .height = height, .frames = entries}});
        const std::vector<uint8_t> bytes = p.Build();
        MM_Free(sprites_);
        sprites_ = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
        std::memcpy(sprites_, bytes.data(), bytes.size());
        Sprite_Init();
        EXPECT_TRUE(Sprite_Load(sprites_ + chunk->chunk, chunk->chunkSize, PackageSpan{sprites_, uint32_t(bytes.size())},
                                true));
        // The table was just initialised and the package holds a single sprite, so its index is 0.
        return 0;
    }

    uint8_t* block_ = nullptr;
    uint8_t* sprites_ = nullptr;
};

// Width is fixed at 4. The default shift of 5 differs from the shifts tests pass explicitly, so an
// advance tells which glyph was found.
kit::GlyphDef Glyph(uint16_t code, int16_t shift = 5, int16_t height = 10) {
    return {.code = code, .width = 4, .height = height, .shift = shift};
}

TEST_F(FontTable, BothLayoutsGiveSizeStyleRangeAndNames) {
    // Version 17 stores -24 and the font reports 24, while version 16 hands its sizes through with
    // their sign, so -3 stays -3. Only the version 17 case expects an ascender.
    struct Case {
        uint8_t version;
        float size;
        float expected;
        int32_t ascender;
    } cases[] = {{17, -24.0f, 24.0f, 7}, {16, 24.0f, 24.0f, 0}, {16, -3.0f, -3.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.version));
        // The absent second font still takes a table slot: the length is 2 but the count is 1, and
        // index 1 reads as undefined.
        ASSERT_TRUE(Load(c.version, {{.name = "fnt_a", .face = "Face A", .size = c.size, .italic = true,
                                      .first = 32, .charset = 1, .antialias = 2, .last = 90, .xScale = 2,
                                      .ascenderOffset = 3, .ascender = 7,
                                      .glyphs = {Glyph(32), Glyph(65, 5, 12)}},
                                     {.absent = true}}))
            << Code_LastLoadError();
        ASSERT_EQ(Font_TableLength(), 2);
        EXPECT_EQ(Font_Count(), 1);
        CFont* f = Font_Get(0);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetSize(), c.expected);
        EXPECT_EQ(f->m_Ascender, c.ascender);
        // A nonzero expected ascender doubles as the mark of the layout that stores both values;
        // in version 16 the offset of 3 given to the writer reads back as 0.
        EXPECT_EQ(f->m_AscenderOffset, c.ascender ? 3 : 0);
        EXPECT_FALSE(f->GetBold());
        EXPECT_TRUE(f->GetItalic());
        EXPECT_EQ(f->GetFirst(), 32);
        EXPECT_EQ(f->GetLast(), 90);
        EXPECT_EQ(f->m_Charset, 1);
        EXPECT_EQ(f->m_AntiAlias, 2);
        EXPECT_EQ(f->m_XScale, 2.0f);
        // Line height comes from the tallest glyph: the two here are 10 and 12 high.
        EXPECT_EQ(f->m_LineHeight, 12);
        EXPECT_STREQ(f->GetName(), "Face A");
        EXPECT_STREQ(Font_GetName(0), "fnt_a");
        EXPECT_STREQ(Font_GetName(1), "<undefined>");
        EXPECT_EQ(Font_Find("fnt_a"), 0);
        // A prefix of a name is no match.
        EXPECT_EQ(Font_Find("fnt_"), -1);
        EXPECT_FALSE(Font_Exists(1));
        EXPECT_EQ(f->GetTexture(), -1);  // no sheet entry, no page of its own
    }
}

TEST_F(FontTable, PackedWordLeavesCharsetAndAntialiasAtZeroWhenNotStored) {
    // The low bits hold the first code, bits 16 to 23 the charset, and the top byte the antialias
    // level plus one. A top byte of 3 gives level 2 and 1 gives 0; a top byte of 0, meaning not
    // stored, also gives 0 rather than -1.
    struct Case {
        uint32_t packed;
        int32_t first, charset, antialias;
    } cases[] = {{32u | 0u << 8 | 1u << 16 | 3u << 24, 32, 1, 2}, {32u, 32, 0, 0}, {0x41u | 1u << 24, 65, 0, 0}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Load(17, {{.name = "fnt", .packed = c.packed}}));
        const CFont* f = Font_Get(0);
        EXPECT_EQ(f->GetFirst(), c.first) << c.packed;
        EXPECT_EQ(f->m_Charset, c.charset) << c.packed;
        EXPECT_EQ(f->m_AntiAlias, c.antialias) << c.packed;
    }
}

TEST_F(FontTable, MissingCodesFallBackToTheBoxOnlyWhenTheFontHasIt) {
    // Both fonts carry 0xF600, the low 16 bits of 0x1F600, so a lookup that truncated its code
    // would find that glyph. The box has its own advance of 9, which shows that the width lookup
    // takes the fallback too.
    ASSERT_TRUE(Load(17, {{.name = "with_box", .glyphs = {Glyph(65), Glyph(0x25AF, 9), Glyph(0xF600, 6)}},
                          {.name = "no_box", .glyphs = {Glyph(65), Glyph(0xF600, 6)}}}));
    CFont* box = Font_Get(0);
    CFont* plain = Font_Get(1);
    EXPECT_EQ(box->GetGlyph(65)->code, 65);
    EXPECT_EQ(box->GetGlyph(66)->code, 0x25AF);
    EXPECT_EQ(box->GetGlyphShift(66), 9);
    EXPECT_EQ(plain->GetGlyph(66), nullptr);
    // With neither the glyph nor the box, the advance is 0 instead of a failure.
    EXPECT_EQ(plain->GetGlyphShift(66), 0);
    EXPECT_EQ(plain->GetGlyph(0x25AF), nullptr);
    // Codes above U+FFFF match no 16-bit glyph code, not even the one of their low bits.
    EXPECT_EQ(box->GetGlyph(0x1F600)->code, 0x25AF);
    EXPECT_EQ(plain->GetGlyph(0x1F600), nullptr);
    EXPECT_EQ(plain->GetGlyph(0xF600)->code, 0xF600);
    EXPECT_EQ(plain->GetGlyph(-1), nullptr);
}

TEST_F(FontTable, CorruptRecordsFailTheLoadNamingTheFont) {
    using Patch = std::function<void(kit::Out&, const kit::FontRecordLayout&)>;
    // The glyph offsets start 4 bytes after the glyph count, and a glyph's signed 16-bit kerning
    // count sits 14 bytes into it. Writing 0xFF to both bytes therefore gives -1, and 200 in the
    // low byte claims 200 pairs where one is stored. Cutting the chunk 10 bytes into the last
    // glyph ends it before that count.
    struct Case {
        const char* what;
        Patch patch;
        const char* message;
    } cases[] = {
        {"glyph count past the chunk", [](kit::Out& o, const auto& r) { o.Patch32(r.glyphCount, 0x40000000u); },
         "glyph offsets do not fit"},
        {"odd glyph offset", [](kit::Out& o, const auto& r) { o.Patch32(r.glyphCount + 4, r.glyphs[0] + 1); },
         "is not 2-byte aligned"},
        {"glyph outside the chunk", [](kit::Out& o, const auto& r) { o.Patch32(r.glyphCount + 4, 8); },
         "lies outside the font chunk"},
        {"glyph cut by the chunk end", [](kit::Out& o, const auto& r) { o.bytes.resize(r.glyphs[1] + 10); },
         "lies outside the font chunk"},
        {"negative kerning count",
         [](kit::Out& o, const auto& r) { o.bytes[r.glyphs[1] + 14] = 0xFF, o.bytes[r.glyphs[1] + 15] = 0xFF; },
         "negative kerning count"},
        {"kerning past the chunk end", [](kit::Out& o, const auto& r) { o.bytes[r.glyphs[1] + 14] = 200; },
         "kerning pairs past the end"},
        {"odd sheet entry", [](kit::Out& o, const auto& r) { o.Patch32(r.entry, 9); }, "is not a page entry"},
        {"sheet entry outside the package", [](kit::Out& o, const auto& r) { o.Patch32(r.entry, 0x7FFFFFF0u); },
         "is not a page entry"},
        // The scales follow the sheet entry's word.
        {"x scale NaN", [](kit::Out& o, const auto& r) { o.Patch32(r.entry + 4, 0x7FC00000u); }, "is not one a font can have"},
        {"y scale the largest float", [](kit::Out& o, const auto& r) { o.Patch32(r.entry + 8, 0x7F7FFFFFu); },
         "is not one a font can have"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::FontDef good{.name = "fnt_good", .glyphs = {Glyph(65)}};
        // The damaged font comes second, so the error has to name the record at fault and not
        // merely the first one. Its second glyph has a kerning pair, which gives the kerning
        // patches a real count to overwrite.
        kit::FontDef bad{.name = "fnt_bad", .glyphs = {Glyph(65), {.code = 86, .kerning = {{65, -2}}}}};
        EXPECT_FALSE(Load(17, {good, bad}, [&](kit::Out& o, size_t i, const kit::FontRecordLayout& r) {
            if (i == 1) c.patch(o, r);
        }));
        const std::string error = Code_LastLoadError();
        EXPECT_NE(error.find("\"fnt_bad\""), std::string::npos) << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // A record offset outside the chunk is refused too.
    EXPECT_FALSE(Load(17, {{.name = "fnt"}}, [](kit::Out& o, size_t, const kit::FontRecordLayout& r) {
        // Walks back word by word from just before the record to the table entry that holds its
        // offset. The entry has to be there, since finding it is the only thing that ends the
        // loop. The 8 then written points ahead of the chunk's data.
        uint32_t slot = r.record - 4;
        while (o.Read32(slot) != r.record) slot -= 4;
        o.Patch32(slot, 8);
    }));
    EXPECT_NE(std::string(Code_LastLoadError()).find("outside the font chunk"), std::string::npos);
}

TEST_F(FontTable, SpriteFontsTakeAGlyphPerFrameAndAddASpace) {
    const int32_t sprite = LoadSprite(10, 12, 3);
    // The last code is the first code plus the glyph count, not the highest code present: "abc"
    // with its space gives 32 + 4 = 36, and "abc " gives 97 + 3 = 100. In the latter the three
    // frames are used up before the space, so no glyph is made for it, and -1 skips the check of
    // its advance.
    struct Case {
        const char* characters;
        bool proportional;
        int32_t glyphs, first, last, spaceShift;
    } cases[] = {
        {"abc", true, 4, 32, 36, 12},   // the appended space takes the widest advance
        {"abc ", true, 3, 97, 100, -1},  // the space lies past the frames yet prevents the appended one
        {"ab", false, 3, 32, 35, 12},
        {"", true, 1, 32, 33, 12},  // nothing to take the advance from: sprite width plus separation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characters);
        const int32_t index = Font_AddSpriteExt(sprite, c.characters, c.proportional, 2);
        ASSERT_GE(index, 0);
        CFont* f = Font_Get(index);
        EXPECT_EQ(f->m_GlyphCount, c.glyphs);
        EXPECT_EQ(f->GetFirst(), c.first);
        EXPECT_EQ(f->GetLast(), c.last);
        EXPECT_EQ(f->m_SpriteIndex, sprite);
        // This 12 is the sprite's height; the advance of 12 is the frame width 10 plus the
        // separation 2.
        EXPECT_EQ(f->m_LineHeight, 12);
        EXPECT_STREQ(f->GetName(), Sprite_GetName(sprite));
        if (c.spaceShift >= 0) {
            EXPECT_EQ(f->GetGlyphShift(32), c.spaceShift);
        }
        for (int32_t i = 0; i < f->m_GlyphCount; ++i) {
            const FontGlyph* g = f->m_ppGlyphs[i];
            // Codes rise strictly, so an appended space ends up at the front of the table and not
            // after the last frame's glyph.
            if (i > 0) {
                EXPECT_LT(f->m_ppGlyphs[i - 1]->code, g->code);
            }
            // The space draws no frame, so the frame check below does not apply to it.
            if (g->code == 32) continue;
            EXPECT_EQ(g->width, g->code - 'a');  // the frame it draws
            EXPECT_EQ(f->GetGlyphShift(g->code), 12);
            EXPECT_EQ(g->offset, 0);
        }
    }
    // One character per frame from the first character on.
    const int32_t frames = Font_AddSprite(sprite, 65, true, 0);
    ASSERT_GE(frames, 0);
    EXPECT_EQ(Font_Get(frames)->m_GlyphCount, 4);
    EXPECT_EQ(Font_Get(frames)->GetGlyph(67)->width, 2);
    EXPECT_EQ(Font_Get(frames)->GetGlyph(68), nullptr);
}

TEST_F(FontTable, SpriteFontCharactersCutOffInsideAUtf8SequenceStopThere) {
    const int32_t sprite = LoadSprite(10, 12, 3);
    // The lead bytes C3, E2 and F0 announce two, three and four bytes. An incomplete sequence adds
    // no glyph, but the characters before it stay: "ab" with a cut third character gives a, b and
    // the space. The sprite's three frames are enough for each case, so the frame count does not
    // limit the result.
    struct Case {
        const char* characters;
        int32_t glyphs;  // with the appended space
    } cases[] = {
        {"a\xC3", 2},
        {"ab\xE2\x82", 3},
        {"\xF0\x9F\x98", 1},
        {"a\xC3\xA9", 3},  // complete: a and U+00E9
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.characters);
        // Exactly as long as the string, so a read past its terminator is caught.
        const size_t length = std::strlen(c.characters);
        auto exact = std::make_unique<char[]>(length + 1);
        std::memcpy(exact.get(), c.characters, length + 1);
        const int32_t index = Font_AddSpriteExt(sprite, exact.get(), true, 0);
        ASSERT_GE(index, 0);
        EXPECT_EQ(Font_Get(index)->m_GlyphCount, c.glyphs);
    }
}

TEST_F(FontTable, SpritesWithoutFramesToDrawMakeNoFont) {
    const int32_t noEntry = spritefix::Add({.frames = 2});
    auto* skeletal = new CSprite;
    skeletal->m_Type = SPRITE_TYPE_SKELETAL;
    // Making a glyph for each of this many frames could not go unnoticed, so the sprite has to be
    // turned down before its frame count is used.
    skeletal->m_NumFrames = INT32_MAX;
    const int32_t spine = Sprite_Append(skeletal, "spr_spine");
    // Gives the replace calls a font at index 0 to act on, so their failure can only come from the
    // sprite.
    ASSERT_TRUE(Load(17, {{.name = "fnt_a", .glyphs = {Glyph(65)}}}));
    // In turn: a sprite with frames but no page entries, a skeletal sprite, and an index outside
    // the sprite table.
    for (int32_t sprite : {noEntry, spine, 999}) {
        SCOPED_TRACE(sprite);
        EXPECT_EQ(Font_AddSprite(sprite, 32, true, 0), -1);
        EXPECT_EQ(Font_AddSpriteExt(sprite, "ab", true, 0), -1);
        EXPECT_FALSE(Font_ReplaceSprite(0, sprite, 32, true, 0));
        EXPECT_EQ(Font_TableLength(), 1);
        EXPECT_STREQ(Font_Get(0)->GetName(), "");  // the package font stays
        EXPECT_EQ(Font_Get(0)->GetGlyph(65)->code, 65);
    }
}

TEST_F(FontTable, AdditionsAppendDeletionsLeaveHolesAndReplacementsKeepTheName) {
    const int32_t sprite = LoadSprite(8, 8, 2);
    ASSERT_TRUE(Load(17, {{.name = "fnt_a"}, {.name = "fnt_b"}}));
    EXPECT_EQ(Font_AddFile("missing.ttf", false, false, 32, 127, 12), -1);  // a failed add uses no index
    // Index 2 directly follows the two package fonts, and the generated name carries the index.
    EXPECT_EQ(Font_AddSpriteExt(sprite, "xy", true, 0), 2);
    EXPECT_STREQ(Font_GetName(2), "__newfont2");
    EXPECT_EQ(Font_AddSpriteExt(sprite, "xy", true, 0), 3);
    EXPECT_TRUE(Font_Delete(3));
    EXPECT_FALSE(Font_Delete(3));
    EXPECT_FALSE(Font_Exists(3));
    EXPECT_STREQ(Font_GetName(3), "<undefined>");
    // The hole left at 3 is not filled again: additions go to the end, so an index once deleted
    // does not come to mean another font here.
    EXPECT_EQ(Font_AddSpriteExt(sprite, "xy", true, 0), 4);
    EXPECT_TRUE(Font_ReplaceSpriteExt(0, sprite, "q", false, 1));
    EXPECT_STREQ(Font_GetName(0), "fnt_a");
    // The frame width 8 plus the separation 1. The table name stays fnt_a although the font behind
    // it is now a new one.
    EXPECT_EQ(Font_Get(0)->GetGlyphShift('q'), 9);
    EXPECT_FALSE(Font_ReplaceSpriteExt(7, sprite, "q", false, 1));
    // A separation past 16 bits is kept whole; the advance saturates at the int range.
    EXPECT_TRUE(Font_ReplaceSpriteExt(0, sprite, "", true, INT32_MAX));
    EXPECT_EQ(Font_Get(0)->GetGlyphShift(32), INT32_MAX);
    // Slots 0, 1, 2 and 4 are filled; the hole at 3 is not counted, and neither replacement
    // changed the number.
    EXPECT_EQ(Font_Count(), 4);
}

}  // namespace

}  // namespace Font_test
