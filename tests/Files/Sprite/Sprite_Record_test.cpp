// Sprite records and the sprite table, read from small hand-laid SPRT chunks: every layout lands
// its fields where it should, bad records fail the load naming the sprite, and the table's lookups.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Digest.h"
#include "Platform/HashMap.h"
#include "kit/VectorWriter.h"

namespace Sprite_Record_test {

// A sprite these tests own on the stack: outside every table, so nothing but its scope frees it
// (records of the table are freed only by the guard).
struct StackSprite final : CSprite {};

namespace {

// A package image: a name table and page entries first, then the SPRT chunk's data.
struct Image {
    // Offsets in these tests are indexes into this vector. A loaded sprite keeps pointers into it,
    // so the bytes must not grow or be cut while its entries or masks are still being compared.
    std::vector<uint8_t> b;
    uint32_t Pos() const { return uint32_t(b.size()); }
    // Appends the low byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
    // S32 and F32 go through here too, so the words of a record share this order.
    void U32(uint32_t v) {
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
    }
    void S32(int32_t v) { U32(uint32_t(v)); }
    void F32(float v) {
        // The float's bit pattern is copied, not its value: a conversion would store 15.0f as the
        // integer 15.
        uint32_t u;
        std::memcpy(&u, &v, 4);
        U32(u);
    }
    void Bytes(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
    // Returns the offset of the first character. The text gets a terminating zero and then padding
    // to a multiple of 4, so what follows stays aligned: "spr_nine" takes 9 bytes with its zero
    // and is padded to 12.
    uint32_t Text(const std::string& t) {
        const uint32_t at = Pos();
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(0);
        while (b.size() % 4) b.push_back(0);
        return at;
    }
    uint32_t Entry() {  // a 22-byte page entry, padded to 24
        const uint32_t at = Pos();
        b.insert(b.end(), 24, 0);
        return at;
    }
    // Overwrites four bytes that must already exist and does not extend the image. It fills in
    // offsets whose target was not known when the table was laid down.
    void Patch(uint32_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (8 * k));
    }
};

// The fixed head: name, size, box (left, right, bottom, top), flags, mode, kind, origin, count.
struct Head {
    // Members are set by designated initializers, which must follow this declaration order. The
    // default box spans pixels 0 to 31 inclusive of a 32 x 32 sprite and does not follow w and h
    // when a test changes only those.
    int32_t w = 32, h = 32, l = 0, r = 31, bottom = 31, top = 0, kind = 0, ox = 0, oy = 0, frames = 1;
};
// Writes 15 words, 60 bytes, with the frame count last at offset 56. Whatever a test appends next
// therefore lies at offset 60 of the record, which is where the offsets quoted in the tests start.
void WriteHead(Image& im, uint32_t name, const Head& h) {
    im.U32(name);
    for (int32_t v : {h.w, h.h, h.l, h.r, h.bottom, h.top, 1, 0, 1, 0, h.kind, h.ox, h.oy, h.frames}) im.S32(v);
}

// Holds one image that a test builds front to back: names and blocks outside the chunk, then
// BeginChunk, then Record followed by WriteHead and the rest of each record, and Load last. The
// members are public because the plain functions in the corrupt-record table reach them through a
// SpriteRecords reference.
class SpriteRecords : public ::testing::Test {
public:
    Image im;
    std::vector<uint32_t> entries;
    uint32_t chunkAt = 0;
    std::vector<uint32_t> records;

    void SetUp() override {
        Code_ClearLoadError();
        Sprite_Init();
        im.U32(0);  // nothing lies at offset 0
        for (int i = 0; i < 6; ++i) entries.push_back(im.Entry());
    }
    // Runs before the fixture's members are destroyed, so the sprites go while the image they
    // point into still exists.
    void TearDown() override { Sprite_Free(); }

    // Starts the chunk with room for n offsets; records are then written and Record() notes each.
    void BeginChunk(uint32_t n) {
        // The chunk is a count followed by that many record offsets. They start as 0, and an
        // offset left at 0 gives an empty slot, not a sprite.
        chunkAt = im.Pos();
        im.U32(n);
        for (uint32_t i = 0; i < n; ++i) im.U32(0);
    }
    uint32_t Record() {
        const uint32_t at = im.Pos();
        // The slot is chosen by how many records were noted so far, and the offset stored is from
        // the start of the image, not of the chunk. Code that starts a second chunk must clear
        // records first, or this would patch past the new table.
        im.Patch(chunkAt + 4 + 4 * uint32_t(records.size()), at);
        records.push_back(at);
        return at;
    }
    bool Load(bool newFormat) {
        const PackageSpan span{im.b.data(), uint32_t(im.b.size())};
        // The chunk runs from its count to the end of the image, while the span covers the whole
        // image, because names, page entries and nine-slice blocks lie in front of the chunk.
        return Sprite_Load(im.b.data() + chunkAt, uint32_t(im.b.size()) - chunkAt, span, newFormat);
    }
    const uint8_t* At(uint32_t offset) const { return im.b.data() + offset; }
    // Lets a test compare addresses: a sprite must point at the entry inside the image, not at a
    // copy with equal content.
    TexturePageEntry* EntryAt(uint32_t offset) { return reinterpret_cast<TexturePageEntry*>(im.b.data() + offset); }
};

TEST_F(SpriteRecords, LegacyListsLandWhereTheFormatSays) {
    const uint32_t name = im.Text("spr_old");
    const uint32_t name2 = im.Text("spr_new");
    BeginChunk(2);
    // Old format, three frames: entries at 60, 64, 68 and the mask count at 72.
    const uint32_t a = Record();
    WriteHead(im, name, {.w = 9, .h = 2, .frames = 3});
    for (int i = 0; i < 3; ++i) im.U32(entries[size_t(i)]);
    im.S32(1);
    // A row of 9 pixels takes 2 bytes, so the single 9 x 2 mask is these 4 bytes. They start at
    // 76, right after the mask count at 72.
    im.Bytes({0xFF, 0x80, 0x00, 0x80});
    // New format with count 0: the count follows at 60 and the list at 64; five frames, five masks.
    const uint32_t b = Record();
    WriteHead(im, name2, {.w = 8, .h = 1, .frames = 0});
    im.S32(5);
    for (int i = 0; i < 5; ++i) im.U32(entries[size_t(i)]);
    im.S32(5);
    im.Bytes({1, 2, 3, 4, 5});
    ASSERT_TRUE(Load(true)) << Code_LastLoadError();
    (void)a;
    // The first record was read with the new-format rules too, but its count is not 0.
    CSprite* s = Sprite_Get(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m_NumFrames, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s->Entry(i), EntryAt(entries[size_t(i)])) << i;
    EXPECT_EQ(s->m_pRecordMasks, At(records[0] + 76));
    EXPECT_EQ(s->m_RecordMaskCount, 1);
    EXPECT_FALSE(s->m_MaskPerFrame);  // one mask for three frames: every frame uses it
    CSprite* t = Sprite_Get(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_NumFrames, 5);
    EXPECT_EQ(t->Entry(0), EntryAt(entries[0]));
    EXPECT_EQ(t->Entry(4), EntryAt(entries[4]));
    EXPECT_EQ(t->Entry(5), nullptr);
    EXPECT_TRUE(t->m_MaskPerFrame);
    // From the record's start: the list at 64, 20 bytes for five offsets, 4 for the mask count,
    // then one byte per 8 x 1 mask. Frame 3 is the fourth byte, and frame -1 wraps to the fifth.
    EXPECT_EQ(t->GetMaskBits(3), At(b + 64 + 20 + 4 + 3));
    EXPECT_EQ(t->GetMaskBits(-1), At(b + 64 + 20 + 4 + 4));
}

TEST_F(SpriteRecords, OldFormatLegacyRecordReadsFramesAt60) {
    const uint32_t name = im.Text("spr_old");
    BeginChunk(1);
    Record();
    // The four box values all differ, so a swapped pair would show. Bottom 40 lies below the 32
    // pixel height and is expected back as stored, not clamped.
    WriteHead(im, name, {.l = 2, .r = 30, .bottom = 40, .top = 5, .kind = 1, .ox = 16, .oy = 16, .frames = 3});
    for (int i = 0; i < 3; ++i) im.U32(entries[size_t(i)]);
    im.S32(0);
    ASSERT_TRUE(Load(false)) << Code_LastLoadError();
    CSprite* s = Sprite_Get(0);
    EXPECT_EQ(s->Entry(2), EntryAt(entries[2]));
    EXPECT_EQ(s->m_pRecordMasks, nullptr);
    // The box is stored left, right, bottom, top and kept left, top, right, bottom.
    EXPECT_EQ(s->m_BBoxLeft, 2);
    EXPECT_EQ(s->m_BBoxTop, 5);
    EXPECT_EQ(s->m_BBoxRight, 30);
    EXPECT_EQ(s->m_BBoxBottom, 40);
    EXPECT_TRUE(s->m_Precise);
    EXPECT_FALSE(s->m_RotatedRect);
    EXPECT_EQ(s->m_MaxRadius, 23);  // ceil(sqrt(512))
    EXPECT_STREQ(Sprite_GetName(0), "spr_old");
}

// Extended headers: the type block follows the last field the version has.
TEST_F(SpriteRecords, ExtendedVersionsPlaceTheTypeBlock) {
    // A frame count of -1 in the head marks an extended record: the version then stands at 60 and
    // the sprite type at 64.
    const uint32_t name = im.Text("spr_ext");
    struct Case {
        bool newFormat;
        // Version 7 expects the same offset as version 3, so a higher version adds no further
        // words to the header.
        int32_t version;
        uint32_t typeBlock;
    } cases[] = {{true, 1, 76}, {true, 2, 80}, {true, 3, 84}, {true, 7, 84}, {false, 3, 68}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "version " << c.version << (c.newFormat ? " new" : " old"));
        // Cuts the image back to the leading word and the page entries, so the offsets in entries
        // stay valid while the previous case's chunk disappears. Clearing records makes Record()
        // patch slot 0 again.
        im.b.resize(entries.back() + 24);
        records.clear();
        Sprite_Init();
        BeginChunk(1);
        const uint32_t at = Record();
        WriteHead(im, name, {.frames = -1});
        im.S32(c.version);
        im.S32(SPRITE_TYPE_BITMAP);
        // The new format puts the speed at 68 and its type at 72, so version 1 has its type block
        // at 76. Versions 2 and 3 add one word each, giving 80 and 84. The old format has none of
        // these and its block follows the type at 68.
        if (c.newFormat) {
            im.F32(15.0f);
            im.S32(1);
            if (c.version >= 2) im.U32(0);
            if (c.version >= 3) im.U32(0);
        }
        // Checks the bytes this test laid down, before the loader sees them, so a wrong layout
        // here is not mistaken for a loader failure.
        ASSERT_EQ(im.Pos() - at, c.typeBlock);
        if (c.newFormat) {
            im.S32(2);
            im.U32(entries[0]);
            im.U32(entries[1]);
        }
        im.S32(0);
        ASSERT_TRUE(Load(c.newFormat)) << Code_LastLoadError();
        CSprite* s = Sprite_Get(0);
        EXPECT_EQ(s->m_NumFrames, c.newFormat ? 2 : 0);
        if (c.newFormat) {
            EXPECT_EQ(s->Entry(1), EntryAt(entries[1]));
            EXPECT_EQ(s->m_PlaybackSpeed, 15.0f);
            EXPECT_EQ(s->m_PlaybackSpeedType, 1);
        } else {
            // The old format stores no speed, so the sprite is expected to have 30 by default.
            EXPECT_EQ(s->m_PlaybackSpeed, 30.0f);
        }
    }
}

TEST_F(SpriteRecords, NineSliceBlockIsRead) {
    const uint32_t name = im.Text("spr_nine");
    const uint32_t block = im.Pos();
    // Ten words: left, top, right, bottom, the enabled switch and the five tile modes. The insets
    // all differ so that swapped fields would show.
    for (int32_t v : {8, 7, 6, 5, 1, 0, 1, 2, 3, 4}) im.S32(v);
    BeginChunk(1);
    Record();
    WriteHead(im, name, {.frames = -1});
    im.S32(3);
    im.S32(SPRITE_TYPE_BITMAP);
    im.F32(1);
    im.S32(1);
    im.U32(0);
    // The record holds only the block's offset from the start of the image; the block itself lies
    // in front of the chunk. This is the word version 3 added, at offset 80.
    im.U32(block);
    im.S32(1);
    im.U32(entries[0]);
    im.S32(0);
    ASSERT_TRUE(Load(true)) << Code_LastLoadError();
    const CSprite* s = Sprite_Get(0);
    ASSERT_NE(s->m_pNineSlice, nullptr);
    const NineSlice& n = *s->m_pNineSlice;
    EXPECT_EQ(n.left, 8);
    EXPECT_EQ(n.top, 7);
    EXPECT_EQ(n.right, 6);
    EXPECT_EQ(n.bottom, 5);
    EXPECT_TRUE(n.enabled);
    EXPECT_EQ(n.tileMode[4], 4);
    // The mesh is marked as out of date on load, so it has yet to be built from these insets.
    EXPECT_TRUE(n.dirty);
    EXPECT_TRUE(s->NineSliceEnabled());
}

TEST_F(SpriteRecords, VectorBeforeVersion8HasNoEntryList) {
    const uint32_t name = im.Text("spr_vec");
    BeginChunk(2);
    const uint32_t a = Record();
    WriteHead(im, name, {.frames = -1});
    im.S32(1);
    im.S32(SPRITE_TYPE_VECTOR);
    im.F32(1);
    im.S32(1);
    // The word at 76 is the vector data's own version. At 7 the data follows directly at 80; at 8
    // an entry count and its offsets come between, here 4 + 4 bytes, which moves the data to 88.
    im.S32(7);
    im.Bytes(kit::WriteVectorData(kit::SolidSquareSprite(4, 0xFF0000FFu)));
    const uint32_t b = Record();
    WriteHead(im, name, {.frames = -1});
    im.S32(1);
    im.S32(SPRITE_TYPE_VECTOR);
    im.F32(1);
    im.S32(1);
    im.S32(8);
    im.S32(1);
    im.U32(entries[3]);
    im.Bytes(kit::WriteVectorData(kit::SolidSquareSprite(4, 0xFF0000FFu, 8)));
    ASSERT_TRUE(Load(true)) << Code_LastLoadError();
    const CSprite* v7 = Sprite_Get(0);
    EXPECT_EQ(v7->m_Type, SPRITE_TYPE_VECTOR);
    EXPECT_EQ(v7->EntryCount(), 0);
    EXPECT_EQ(v7->m_VectorDataOffset, a + 80);
    EXPECT_TRUE(v7->m_VectorFromPackage);
    // Without page entries there is no texture to return, and the answer is -1, not 0.
    EXPECT_EQ(v7->GetTexture(0), -1);
    const CSprite* v8 = Sprite_Get(1);
    EXPECT_EQ(v8->EntryCount(), 1);
    EXPECT_EQ(v8->Entry(0), EntryAt(entries[3]));
    EXPECT_EQ(v8->m_VectorDataOffset, b + 88);
}

// The writer adds a running key to each byte (seed 0x5D, k -> k * (k + 1)).
std::vector<uint8_t> Scramble(const std::string& text) {
    std::vector<uint8_t> out;
    uint8_t k = 0x5D;
    for (char c : text) {
        out.push_back(uint8_t(uint8_t(c) + k));
        k = uint8_t(k * (k + 1));
    }
    return out;
}

TEST_F(SpriteRecords, SkeletalTextsAreRestoredInPlace) {
    const uint32_t name = im.Text("spr_bones");
    const std::string json = "{\"skeleton\":{}}", atlas = "page.png\nsize: 64,64\n";
    BeginChunk(1);
    Record();
    WriteHead(im, name, {.frames = -1});
    im.S32(1);
    im.S32(SPRITE_TYPE_SKELETAL);
    im.F32(1);
    im.S32(1);
    im.S32(2);
    im.U32(entries[0]);
    im.U32(entries[1]);
    im.U32(2);  // format
    im.S32(0);
    // The lengths count the characters alone, 15 and 21 here. No terminator is written after
    // either text, so a reader has to go by these numbers.
    im.S32(int32_t(json.size()));
    im.S32(int32_t(atlas.size()));
    im.S32(2);  // atlas pages
    im.Bytes(Scramble(json));
    im.Bytes(Scramble(atlas));
    // Three words for each of the two atlas pages, placed directly after the texts without
    // padding, although 15 + 21 bytes happen to end on a multiple of 4.
    for (int32_t v : {64, 64, 0, 32, 32, 0}) im.S32(v);
    ASSERT_TRUE(Load(true)) << Code_LastLoadError();
    const CSprite* s = Sprite_Get(0);
    EXPECT_EQ(s->m_Type, SPRITE_TYPE_SKELETAL);
    EXPECT_EQ(std::string(s->m_pSkeletonText, size_t(s->m_SkeletonTextLength)), json);
    EXPECT_EQ(std::string(s->m_pAtlasText, size_t(s->m_AtlasTextLength)), atlas);
    // The frame count is the largest int, so frame numbers do not wrap at the two page entries.
    // Frame 5 stays 5 and finds no entry, where wrapping by 2 would have given entry 1.
    EXPECT_EQ(s->m_NumFrames, 2147483647);
    EXPECT_EQ(s->GetTexture(1), int64_t(reinterpret_cast<uintptr_t>(EntryAt(entries[1]))));
    EXPECT_EQ(s->GetTexture(5), -1);  // frame 5 of a sprite with two atlas pages
    EXPECT_EQ(s->Entry(5), nullptr);
}

// Every count, length and offset is checked: a bad record fails the load, naming the sprite.
TEST_F(SpriteRecords, CorruptRecordsAreRefusedNamingTheSprite) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and receive the fixture as a
        // parameter. Each writes the record's content after Record() has noted its offset.
        void (*write)(SpriteRecords& t, uint32_t name);
    } cases[] = {
        {"frame count past the chunk",
         [](SpriteRecords& t, uint32_t name) { WriteHead(t.im, name, {.frames = 1000}); }},
        {"frame entry outside the package",
         [](SpriteRecords& t, uint32_t name) {
             WriteHead(t.im, name, {.frames = 1});
             // A multiple of 4, so it is the range that makes this offset bad, not its alignment.
             t.im.U32(0x7FFFFFF0u);
             t.im.S32(0);
         }},
        {"odd frame entry",
         [](SpriteRecords& t, uint32_t name) {
             WriteHead(t.im, name, {.frames = 1});
             // Inside the package but at an odd address, so a range check alone would let it
             // through.
             t.im.U32(t.entries[0] + 1);
             t.im.S32(0);
         }},
        {"negative size",
         [](SpriteRecords& t, uint32_t name) {
             WriteHead(t.im, name, {.w = -4, .frames = 0});
             t.im.S32(0);
         }},
        {"negative frame count",
         [](SpriteRecords& t, uint32_t name) {
             WriteHead(t.im, name, {.frames = 0});
             // The 0 in the head sends the reader to the count at 60, and that count is the
             // negative one. In the head itself, -1 would mean an extended record.
             t.im.S32(-3);
         }},
        {"masks past the chunk",
         [](SpriteRecords& t, uint32_t name) {
             WriteHead(t.im, name, {.w = 64, .h = 64, .frames = 1});
             t.im.U32(t.entries[0]);
             // A 64 x 64 mask takes 8 * 64 = 512 bytes, so three need 1536 where only 100 follow.
             t.im.S32(3);
             t.im.Bytes(std::vector<uint8_t>(100, 0));
         }},
        {"huge mask count",
         [](SpriteRecords& t, uint32_t name) {
             // A row is about 2^28 bytes, a mask about 2^59, and all masks together about 2^90.
             // That does not fit 64 bits, so the size check must not rest on a product that may
             // have wrapped to something small.
             WriteHead(t.im, name, {.w = 0x7FFFFFF0, .h = 0x7FFFFFF0, .frames = 1});
             t.im.U32(t.entries[0]);
             t.im.S32(0x7FFFFFFF);
         }},
        {"cut head",
         [](SpriteRecords& t, uint32_t name) {
             t.im.U32(name);
             t.im.S32(32);
         }},
        {"skeleton text past the chunk",
         [](SpriteRecords& t, uint32_t name) {
             WriteHead(t.im, name, {.frames = -1});
             // After the header come an empty entry list, the format, a word of 0, the two text
             // lengths and the page count. The first text claims 100000 bytes and none follow.
             for (int32_t v : {1, SPRITE_TYPE_SKELETAL, 0, 1, 0, 2, 0, 100000, 5, 0}) t.im.S32(v);
         }},
        {"negative skeleton length",
         [](SpriteRecords& t, uint32_t name) {
             WriteHead(t.im, name, {.frames = -1});
             for (int32_t v : {1, SPRITE_TYPE_SKELETAL, 0, 1, 0, 2, 0, -5, 5, 0}) t.im.S32(v);
         }},
        {"more atlas pages than entries",
         [](SpriteRecords& t, uint32_t name) {
             WriteHead(t.im, name, {.frames = -1});
             for (int32_t v : {1, SPRITE_TYPE_SKELETAL, 0, 1, 0, 2, 0, 0, 0, 3}) t.im.S32(v);
             // Three pages at 12 bytes each, so the page data is present in full and the mismatch
             // with the empty entry list remains as the reason to refuse.
             t.im.Bytes(std::vector<uint8_t>(36, 0));
         }},
        {"nine-slice outside the package",
         [](SpriteRecords& t, uint32_t name) {
             WriteHead(t.im, name, {.frames = -1});
             for (int32_t v : {3, SPRITE_TYPE_BITMAP, 0, 1, 0}) t.im.S32(v);
             t.im.U32(0x7FFFFFF0u);
             t.im.S32(0);
             t.im.S32(0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        im.b.resize(entries.back() + 24);
        records.clear();
        Sprite_Init();
        Code_ClearLoadError();
        // Written again for each case, because the cut above removed it along with the old chunk.
        // The loader can only quote the name if its text is in the image.
        const uint32_t name = im.Text("spr_broken");
        BeginChunk(1);
        Record();
        c.write(*this, name);
        EXPECT_FALSE(Load(true));
        EXPECT_NE(std::string(Code_LastLoadError()).find("spr_broken"), std::string::npos) << Code_LastLoadError();
    }
    // A record offset outside the chunk, and a name outside the package.
    for (uint32_t bad : {0u, 1u}) {
        im.b.resize(entries.back() + 24);
        records.clear();
        Sprite_Init();
        Code_ClearLoadError();
        BeginChunk(1);
        if (bad == 0) {
            // With the record out of reach there is no name to read, and in the other case the
            // name's own offset is bad. The message can then only be expected to mention the
            // chunk.
            im.Patch(chunkAt + 4, 0x7FFFFF00u);
        } else {
            Record();
            WriteHead(im, 0x7FFFFF00u, {.frames = 0});
            im.S32(0);
            im.S32(0);
        }
        EXPECT_FALSE(Load(true)) << bad;
        EXPECT_NE(std::string(Code_LastLoadError()).find("SPRT"), std::string::npos) << Code_LastLoadError();
    }
}

// Records whose fields are at the ends of their ranges but not inconsistent load, and the sprite's
// radius, masks and pixel tests stay inside their arithmetic and their bytes.
TEST_F(SpriteRecords, ExtremeFieldsLoadAndStaySafe) {
    struct Case {
        const char* what;
        Head head;
        int32_t masks;
    } cases[] = {
        {"origin at the int minimum", {.ox = INT32_MIN, .oy = INT32_MIN, .frames = 1}, 0},
        {"origin at the int maximum", {.w = 0, .h = 0, .ox = INT32_MAX, .oy = INT32_MIN, .frames = 1}, 0},
        {"widest sprite with empty masks", {.w = INT32_MAX, .h = 0, .frames = 1}, 1},
        {"widest and tallest, no masks", {.w = INT32_MAX, .h = INT32_MAX, .ox = INT32_MIN, .frames = 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        im.b.resize(entries.back() + 24);
        records.clear();
        Sprite_Init();
        Code_ClearLoadError();
        const uint32_t name = im.Text("spr_extreme");
        BeginChunk(1);
        Record();
        WriteHead(im, name, c.head);
        im.U32(entries[0]);
        im.S32(c.masks);
        ASSERT_TRUE(Load(true)) << Code_LastLoadError();
        CSprite* s = Sprite_Get(0);
        ASSERT_NE(s, nullptr);
        // With both origins at the int minimum the distance is about 3.04e9, past the int maximum,
        // and the two squares add up to 2^63, past a signed 64-bit integer. A result that wrapped
        // could turn up negative here.
        EXPECT_GE(s->m_MaxRadius, 0);
        const CollisionBox box{0, 0, 8, 8};
        (void)s->GetMaskBits(0);
        (void)s->GetMaskBits(-7);
        // The call is the left operand, so it runs in every case. Its result matters only for
        // sprites of height 0, which have no pixel to hit; for the others it is enough that the
        // test runs within its bytes.
        EXPECT_FALSE(s->PointCollision(0, box, 0, 0, 3, 3, 1, 1, 0) && c.head.h == 0);
        EXPECT_FALSE(CSprite::PreciseCollision(s, 0, box, s, 0, box, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0) && c.head.h == 0);
    }
}

TEST_F(SpriteRecords, TableLookups) {
    // Two names whose 31-bit hashes are equal: each finds its own sprite.
    const char* first = "spr_64232";
    const char* second = "spr_73307";
    // Guards the premise: if the hash function changed and these no longer collided, the lookups
    // below would pass without testing how equal hashes are told apart.
    ASSERT_EQ(StringHashKey::Hash(first), StringHashKey::Hash(second));
    const uint32_t n1 = im.Text(first), n2 = im.Text(second);
    BeginChunk(4);
    Record();
    WriteHead(im, n1, {.frames = 4});
    for (int i = 0; i < 4; ++i) im.U32(entries[size_t(i)]);
    im.S32(0);
    // Only advances the count that Record() uses to pick a slot, so the next record goes to slot
    // 2. The table's own word for slot 1 keeps the 0 from BeginChunk.
    records.push_back(0);  // slot 1 stays empty
    Record();
    WriteHead(im, n2, {.frames = 1});
    im.U32(entries[4]);
    im.S32(0);
    ASSERT_TRUE(Load(true)) << Code_LastLoadError();
    EXPECT_EQ(Sprite_Find(first), 0);
    EXPECT_EQ(Sprite_Find(second), 2);
    EXPECT_EQ(Sprite_Find("spr_missing"), -1);
    EXPECT_EQ(Sprite_Find(nullptr), -1);
    EXPECT_EQ(Sprite_Get(4), nullptr);  // the count itself
    EXPECT_EQ(Sprite_Get(-1), nullptr);
    EXPECT_EQ(Sprite_Get(1), nullptr);
    EXPECT_FALSE(Sprite_Exists(1));
    EXPECT_STREQ(Sprite_GetName(1), "<undefined>");
    EXPECT_STREQ(Sprite_GetName(9), "<undefined>");
    // Counts the sprites that were loaded, not the four slots of the table.
    EXPECT_EQ(Sprite_Count(), 2);
    EXPECT_EQ(Sprite_GetFrameCount(0), 4);
    // Frame -1 of four is frame 3.
    EXPECT_EQ(Sprite_Get(0)->GetTexture(-1), int64_t(reinterpret_cast<uintptr_t>(EntryAt(entries[3]))));
    // Frames past the end wrap as well: 6 of four frames is frame 2.
    EXPECT_EQ(Sprite_Get(0)->GetTexture(6), int64_t(reinterpret_cast<uintptr_t>(EntryAt(entries[2]))));
    // Package sprites keep their shared entries through texture creation.
    CSprite* s = Sprite_Get(0);
    // Kept to compare the list's address: had texture creation given the sprite a list of its own,
    // the pointer would differ even with equal entries in it.
    TexturePageEntry** before = s->m_ppEntries;
    Sprite_InitTextures();
    EXPECT_EQ(s->m_ppEntries, before);
    EXPECT_FALSE(s->m_OwnedEntries);
    EXPECT_EQ(s->m_TextureCount, 0);
    EXPECT_EQ(s->Entry(3), EntryAt(entries[3]));
}

TEST(SpriteClear, DefaultsAfterClear) {
    StackSprite s;
    // Values unlike the defaults, so the checks after Clear() show a reset and not merely a fresh
    // object's state.
    s.m_Width = 40;
    s.m_NumFrames = 3;
    s.m_Transparent = false;
    s.m_Precise = false;
    s.m_BBoxMode = 2;
    s.m_PlaybackSpeed = 12;
    s.Clear();
    EXPECT_EQ(s.m_Width, 1);
    EXPECT_EQ(s.m_Height, 1);
    EXPECT_EQ(s.m_NumFrames, 0);
    EXPECT_TRUE(s.m_Transparent);
    EXPECT_TRUE(s.m_Preload);
    EXPECT_TRUE(s.m_Precise);
    EXPECT_EQ(s.m_BBoxMode, 0);
    EXPECT_EQ(s.m_PlaybackSpeed, 12);  // not touched by a clear
}

TEST(SpriteWrap, FloatWrap) {
    struct Case {
        float v, p, want;
    } cases[] = {{-0.5f, 4, 3.5f}, {5.25f, 4, 1.25f}, {3, 0, 3}, {-7, -2, -7}, {8, 4, 0}};
    // For a positive period the result lies from 0 up to but not including the period: -0.5 with 4
    // gives 3.5, and 8 gives 0. A period of 0 or below returns the value unchanged, as 3 with 0
    // and -7 with -2 show.
    for (const Case& c : cases) EXPECT_FLOAT_EQ(FloatWrap(c.v, c.p), c.want) << c.v << " " << c.p;
}

}  // namespace

}  // namespace Sprite_Record_test
