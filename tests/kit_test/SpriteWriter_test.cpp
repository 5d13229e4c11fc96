// The test kit's sprite records, read back byte by byte: where each layout puts its frame list,
// masks and type block, the head's field order, the type blocks, the texts' key, and the hooks that
// make corrupt records.
#include "kit/SpriteWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace SpriteWriter_test {

namespace {

// Builds packages with hand-made sprite definitions and checks the bytes at the positions the
// writer reports. Build adds four frames and the sprites to a package, and Built keeps the bytes
// next to the shared chunk, whose records give the offset of each part. An offset of 0 in a
// record's layout means that the part was not written. Positions are compared relative to the
// record, while words that refer to page entries, names or blocks hold offsets from the start of
// the package. Definitions, hooks and format switches have to be in place before Package::Build
// runs, and the layouts are read after it.
struct Built {
    std::vector<uint8_t> bytes;
    std::shared_ptr<kit::SpriteChunk> chunk;

    uint32_t U32(uint32_t at) const {
        EXPECT_LE(size_t(at) + 4, bytes.size());
        // A failed EXPECT_LE lets the function go on, so the read needs its own guard; the odd
        // value returned makes the following comparison fail too.
        if (size_t(at) + 4 > bytes.size()) return 0xDEADBEEFu;
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    int32_t I32(uint32_t at) const { return int32_t(U32(at)); }
    float F32(uint32_t at) const {
        const uint32_t bits = U32(at);
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    // A word of record `sprite` by its position in the record.
    uint32_t Field(size_t sprite, uint32_t position) const { return U32(chunk->records.at(sprite).record + position); }
    // The length is passed in because a scrambled text may contain zero bytes and cannot be read
    // up to a terminator.
    std::string Text(uint32_t at, uint32_t length) const {
        return std::string(reinterpret_cast<const char*>(bytes.data()) + at, length);
    }
};

// A package of the given format with four 8 x 8 frames on one page and the given sprites.
Built Build(std::vector<kit::SpriteDef> sprites, bool newFormat = true) {
    kit::Package p;
    // The major number in the header decides which record format the writer picks, unless a test
    // sets the chunk's newFormat itself.
    p.gen8.major = newFormat ? 2 : 1;
    // The page entries 0 to 3 must exist before the package is built, since sprite frames refer to
    // them by index.
    kit::AddSpriteFrames(p, 8, 8, 4, {0xFF0000FFu, 0xFF00FF00u});
    Built b;
    b.chunk = kit::AddSprites(p, std::move(sprites));
    b.bytes = p.Build();
    return b;
}

// Turns an entry index into the offset that a sprite record should hold. With the chunk head at
// at, the count is at at + 8 and the table at at + 12, so entry 2 is read from at + 20. A missing
// chunk is recorded as a failure and gives 0.
uint32_t PageEntryAt(const Built& b, int32_t entry) {
    // The TPAG chunk's table follows its count; find it by walking the chunks.
    for (uint32_t at = 8; at + 8 <= b.bytes.size(); at += 8 + b.U32(at + 4))
        if (std::memcmp(b.bytes.data() + at, "TPAG", 4) == 0) return b.U32(at + 12 + 4 * uint32_t(entry));
    ADD_FAILURE() << "no TPAG chunk";
    return 0;
}

TEST(SpriteWriter, ChunkIsACountAndRecordOffsetsWithAbsentSlotsZero) {
    // The absent sprite stands in the middle to show that it keeps its slot, so that the third
    // sprite still has index 2.
    const Built b = Build({{.name = "spr_a"}, {.absent = true}, {.name = "spr_c", .frames = {0}}});
    const kit::SpriteChunk& c = *b.chunk;
    ASSERT_NE(c.chunk, 0u);
    // The chunk offset addresses the data; the id lies 8 bytes before it and the size 4 bytes
    // before it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.bytes.data()) + c.chunk - 8, 4), "SPRT");
    EXPECT_EQ(b.U32(c.chunk - 4), c.chunkSize);
    EXPECT_EQ(b.U32(c.chunk), 3u);
    EXPECT_EQ(b.U32(c.chunk + 4), c.records[0].record);
    EXPECT_EQ(b.U32(c.chunk + 8), 0u);
    EXPECT_EQ(b.U32(c.chunk + 12), c.records[2].record);
    EXPECT_EQ(c.records[1].record, 0u);
    for (size_t i : {0u, 2u}) {
        EXPECT_EQ(c.records[i].record % 4, 0u) << i;
        EXPECT_LE(c.records[i].end, c.chunk + c.chunkSize) << i;
    }
    // The name word addresses the text itself, preceded by its length.
    const uint32_t name = b.Field(2, 0);
    EXPECT_EQ(b.U32(name - 4), 5u);
    // Six characters are read to include the terminating zero, which the length word leaves out.
    // The expected string needs its explicit length, as it would otherwise end before that zero.
    EXPECT_EQ(b.Text(name, 6), std::string("spr_c\0", 6));
}

TEST(SpriteWriter, HeadKeepsTheRecordOrderOfEveryField) {
    const Built b = Build({{.name = "spr",
                            .width = 33,
                            .height = 41,
                            .bboxLeft = 2,
                            .bboxTop = 5,
                            .bboxRight = 30,
                            .bboxBottom = 40,
                            .transparent = false,
                            .smooth = true,
                            .preload = false,
                            .bboxMode = 2,
                            .collision = kit::kCollisionRotatedRect,
                            .xOrigin = -3,
                            .yOrigin = 17}});
    // width, height, then the box as left, right, bottom, top.
    const int32_t expected[] = {33, 41, 2, 30, 40, 5, 0, 1, 0, 2, 2, -3, 17, 0};
    // The name is at position 0, so value k is at 4 + 4 * k. The last of the 14 is at 56, where
    // the legacy layout keeps its frame count, here 0.
    for (uint32_t k = 0; k < std::size(expected); ++k) EXPECT_EQ(int32_t(b.Field(0, 4 + 4 * k)), expected[k]) << 4 + 4 * k;
}

// Where the frame count, frames, mask count and type block sit for each layout and format.
TEST(SpriteWriter, LayoutsPutFramesMasksAndTypeBlockWhereTheFormatSays) {
    // One row gives the expected positions inside the record for a definition and a format. word56
    // is the value at position 56, which tells the layouts apart: a frame count in the legacy
    // layout, 0 if the count follows in the next word, and -1 for an extended record.
    struct Case {
        const char* what;
        bool newFormat;
        kit::SpriteDef def;
        uint32_t frameCount, frames, maskCount, typeBlock;  // record positions, 0: none
        int32_t word56;
    };
    // The extended rows add up from position 60: version, type, speed and speed type end at 76.
    // Version 2 adds a sequence offset (80) and version 3 a nine-slice offset (84). One frame then
    // takes a count and one offset, so for version 3 the mask count is at 84 + 4 + 4 = 92. The old
    // format writes neither speed, offsets nor frames, so its block starts at 68.
    const Case cases[] = {
        {"legacy, old format, 3 frames", false, {.frames = {0, 1, 2}}, 56, 60, 72, 0, 3},
        {"legacy, new format, 3 frames", true, {.frames = {0, 1, 2}}, 56, 60, 72, 0, 3},
        {"legacy, count follows", true, {.frames = {0, 1, 2}, .countFollows = true}, 60, 64, 76, 0, 0},
        {"legacy, count follows, no frames", true, {.countFollows = true}, 60, 0, 64, 0, 0},
        {"extended v1, new format", true, {.frames = {3}, .extended = true, .version = 1}, 76, 80, 84, 76, -1},
        {"extended v2, new format", true, {.frames = {3}, .extended = true, .version = 2}, 80, 84, 88, 80, -1},
        {"extended v3, new format", true, {.frames = {3}, .extended = true, .version = 3}, 84, 88, 92, 84, -1},
        {"extended v7, new format", true, {.frames = {3}, .extended = true, .version = 7}, 84, 88, 92, 84, -1},
        {"extended v0, new format", true, {.frames = {3}, .extended = true, .version = 0}, 76, 80, 84, 76, -1},
        {"extended v3, old format (no frame list)", false, {.frames = {3}, .extended = true, .version = 3}, 0, 0, 68,
         68, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::SpriteDef def = c.def;
        // A count without any masks gives the count word a value that is easy to recognise and
        // lets the record end directly behind it.
        def.maskCount = 7;
        const Built b = Build({def}, c.newFormat);
        const kit::SpriteRecordLayout& r = b.chunk->records[0];
        EXPECT_EQ(b.chunk->wroteNewFormat, c.newFormat);
        EXPECT_EQ(b.I32(r.record + 56), c.word56);
        // Rel subtracts the record's start, so an unwritten part, with offset 0, has to be sorted
        // out before the subtraction.
        EXPECT_EQ(r.frameCount ? r.Rel(r.frameCount) : 0, c.frameCount);
        EXPECT_EQ(r.frames ? r.Rel(r.frames) : 0, c.frames);
        EXPECT_EQ(r.Rel(r.maskCount), c.maskCount);
        EXPECT_EQ(r.typeBlock ? r.Rel(r.typeBlock) : 0, c.typeBlock);
        if (c.frameCount) {
            EXPECT_EQ(b.Field(0, c.frameCount), c.def.frames.size());
        }
        // The words in the list are offsets of page entries, not the indices given in the
        // definition. A row without a list skips the loop.
        for (size_t k = 0; c.frames && k < c.def.frames.size(); ++k)
            EXPECT_EQ(b.Field(0, c.frames + 4 * uint32_t(k)), PageEntryAt(b, c.def.frames[k])) << k;
        EXPECT_EQ(b.Field(0, c.maskCount), 7u);
        EXPECT_EQ(r.Rel(r.end), c.maskCount + 4);
    }
}

TEST(SpriteWriter, ExtendedHeadCarriesVersionTypeSpeedAndBlockOffsets) {
    kit::SpriteDef def{.extended = true, .version = 3, .speed = 12.5f, .speedType = 1};
    def.sequence = std::vector<uint8_t>{1, 2, 3, 4, 5};
    def.nineSlice = kit::NineSliceDef{.left = 8, .top = 7, .right = 6, .bottom = 5, .enabled = 1, .tileModes = {0, 1, 2, 3, 4}};
    // The second sprite has version 2 and no blocks, to show which words remain when there is
    // nothing to refer to.
    const Built b = Build({def, {.extended = true, .version = 2}});
    const kit::SpriteRecordLayout& r = b.chunk->records[0];
    EXPECT_EQ(b.Field(0, 60), 3u);
    EXPECT_EQ(b.Field(0, 64), 0u);
    // 12.5 has an exact binary form, so an exact comparison is enough.
    EXPECT_EQ(b.F32(r.record + 68), 12.5f);
    EXPECT_EQ(b.Field(0, 72), 1u);
    // The sequence offset addresses a skipped word, the sequence bytes follow it.
    ASSERT_NE(r.sequence, 0u);
    EXPECT_EQ(b.Field(0, 76), r.sequence);
    EXPECT_EQ(b.U32(r.sequence), 0u);
    EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin() + r.sequence + 4, b.bytes.begin() + r.sequence + 9),
              (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_NE(r.nineSlice, 0u);
    EXPECT_EQ(b.Field(0, 80), r.nineSlice);
    // The block starts on a word boundary although the sequence before it has a length of five
    // bytes.
    EXPECT_EQ(r.nineSlice % 4, 0u);
    // The order is left, top, right, bottom, the enabled flag and five tile modes: ten words,
    // which are the 40 bytes checked below.
    const int32_t slice[] = {8, 7, 6, 5, 1, 0, 1, 2, 3, 4};
    for (uint32_t k = 0; k < 10; ++k) EXPECT_EQ(b.I32(r.nineSlice + 4 * k), slice[k]) << k;
    EXPECT_EQ(r.end, r.nineSlice + 40);
    // Version 2 without blocks: a zero sequence offset and no nine-slice word.
    const kit::SpriteRecordLayout& r2 = b.chunk->records[1];
    EXPECT_EQ(b.Field(1, 76), 0u);
    EXPECT_EQ(r2.nineSliceOffset, 0u);
    // One word less than in version 3, which has its type block at 84.
    EXPECT_EQ(r2.Rel(r2.typeBlock), 80u);
    // Old-format data writes neither the speeds nor the offsets.
    const Built old = Build({def}, false);
    EXPECT_EQ(old.chunk->records[0].speed, 0u);
    EXPECT_EQ(old.chunk->records[0].sequence, 0u);
    EXPECT_EQ(old.chunk->records[0].nineSlice, 0u);
    // The type block starts at 68 and consists of a mask count alone, so the record ends at 68 +
    // 4.
    EXPECT_EQ(old.chunk->records[0].Rel(old.chunk->records[0].end), 72u);
}

TEST(SpriteWriter, MasksArePackedRowsBackToBackAfterTheirCount) {
    // 9 wide: 2 bytes a row; pixel (8, 1) is bit 7 of row 1's second byte.
    const auto mask = kit::MaskBits(9, 3, [](int32_t x, int32_t y) { return (x == 0 && y == 0) || (x == 8 && y == 1); });
    // A row is rounded up to whole bytes: 9 pixels need 2 bytes, and 3 rows make 6.
    ASSERT_EQ(mask.size(), 6u);
    // The leftmost pixel is the highest bit of a byte, so (0, 0) gives 0x80 in the first byte and
    // (8, 1) gives 0x80 in the fourth.
    EXPECT_EQ(mask, (std::vector<uint8_t>{0x80, 0, 0, 0x80, 0, 0}));
    const uint8_t pixels[] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
    // Pixel (1, 0) sets 0x40 and pixel (7, 7) sets 0x01. Their values 1 and 9 both count as set,
    // because the test is for non-zero.
    EXPECT_EQ(kit::MaskFromPixels(pixels, 8, 8), (std::vector<uint8_t>{0x40, 0, 0, 0, 0, 0, 0, 0x01}));
    // The seven unused bits of the second byte stay clear even in a full mask.
    EXPECT_EQ(kit::FullMask(9, 1), (std::vector<uint8_t>{0xFF, 0x80}));

    const auto other = kit::FullMask(9, 3);
    // Five frames share a single mask here, while the next sprite has a mask for each frame; the
    // mask count does not have to match the frame count.
    kit::SpriteDef one{.width = 9, .height = 3, .frames = {0, 1, 2, 3, 0}, .masks = {mask}};
    kit::SpriteDef five = one;
    five.masks = {mask, other, mask, other, mask};
    const Built b = Build({one, five});
    for (size_t i : {0u, 1u}) {
        const kit::SpriteRecordLayout& r = b.chunk->records[i];
        const auto& masks = b.chunk->sprites[i].masks;
        EXPECT_EQ(b.U32(r.maskCount), masks.size()) << i;
        EXPECT_EQ(r.masks, r.maskCount + 4);
        uint32_t at = r.masks;
        for (const auto& m : masks) {
            EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin() + at, b.bytes.begin() + at + m.size()), m);
            // Masks follow each other without padding: with 6 bytes each, the five masks end 30
            // bytes behind their start, and the second one is not on a word boundary.
            at += uint32_t(m.size());
        }
        EXPECT_EQ(r.end, at);
    }
}

TEST(SpriteWriter, VectorBlockListsEntriesOnlyFromVersionEight) {
    const std::vector<uint8_t> data = {9, 8, 7};
    // Both sprites are given two entries, so that the missing list in the first is due to its
    // vector version 7 and not to an empty definition.
    const Built b = Build({{.extended = true, .type = kit::kSpriteVector, .vector = {7, {0, 1}, data}},
                           {.extended = true, .type = kit::kSpriteVector, .vector = {8, {2, -1}, data}}});
    const kit::SpriteRecordLayout& v7 = b.chunk->records[0];
    EXPECT_EQ(v7.Rel(v7.vectorVersion), 84u);
    EXPECT_EQ(b.U32(v7.vectorVersion), 7u);
    EXPECT_EQ(v7.vectorEntryCount, 0u);
    // With no entry count or list, the data follows the version word directly.
    EXPECT_EQ(v7.vectorData, v7.vectorVersion + 4);
    EXPECT_EQ(v7.maskCount, 0u);  // no mask block
    const kit::SpriteRecordLayout& v8 = b.chunk->records[1];
    EXPECT_EQ(b.U32(v8.vectorEntryCount), 2u);
    EXPECT_EQ(b.U32(v8.vectorEntries), PageEntryAt(b, 2));
    // Entry -1 stands for no page entry and is written as offset 0; it still takes up its word in
    // the list.
    EXPECT_EQ(b.U32(v8.vectorEntries + 4), 0u);
    EXPECT_EQ(v8.vectorData, v8.vectorEntries + 8);
    for (const kit::SpriteRecordLayout* r : {&v7, &v8}) {
        EXPECT_EQ(std::vector<uint8_t>(b.bytes.begin() + r->vectorData, b.bytes.begin() + r->vectorData + 3), data);
        // The end is the exact end of the three data bytes, before any padding.
        EXPECT_EQ(r->end, r->vectorData + 3);
    }
}

TEST(SpriteWriter, TextKeyStartsAtTheSeedAndEachTextStartsAfresh) {
    // Key: 0x5D, then k * (k + 1) mod 256: 93 * 94 = 8742 -> 0x26, 38 * 39 = 1482 -> 0xCA.
    EXPECT_EQ(kit::ScrambleText(std::string(3, '\0')), "\x5D\x26\xCA");
    // With seed 1 the key is 1 and then 1 * 2 = 2.
    EXPECT_EQ(kit::ScrambleText(std::string(2, '\0'), 1), "\x01\x02");
    // The loop puts all 256 byte values into the text, zero included, so the round trip is not
    // limited to printable characters.
    const std::string all = [] {
        std::string s;
        for (int c = 0; c < 256; ++c) s.push_back(char(c));
        return s;
    }();
    EXPECT_EQ(kit::UnscrambleText(kit::ScrambleText(all)), all);
    // Without this check, a pair of functions that change nothing would pass the round trip.
    EXPECT_NE(kit::ScrambleText(all), all);
}

TEST(SpriteWriter, SkeletalBlockFollowsItsFormat) {
    const std::string skeleton = "{\"bones\":[{\"name\":\"root\"}]}", atlas = "page.png\nsize: 8,8\n";
    kit::SpriteDef f2{.name = "spr_spine", .extended = true, .type = kit::kSpriteSkeletal};
    // Format 2 lists its pages as records behind the texts. The skipped word has a value of its
    // own so that its place can be checked.
    f2.skeletal = {.entries = {0, 1}, .format = 2, .skipped = 77, .skeleton = skeleton, .atlas = atlas,
                   .pages = {{8, 8, 5}, {16, 4, 6}}};
    kit::SpriteDef f1 = f2;
    // Format 1 describes a single page inside the block: a word, a width and a height before the
    // texts, and the image after them.
    f1.skeletal = {.entries = {}, .format = 1, .skeleton = skeleton, .atlas = atlas, .word = 3, .pageWidth = 2,
                   .pageHeight = 1, .pageImage = {1, 2, 3, 4, 5, 6, 7, 8}};
    kit::SpriteDef f4 = f2;
    f4.skeletal.format = 4;
    kit::SpriteDef plain = f2;
    // The same sprite with scrambling off shows that the texts are then stored as given.
    plain.skeletal.scramble = false;
    const Built b = Build({f2, f1, f4, plain});

    const kit::SpriteRecordLayout& r = b.chunk->records[0];
    EXPECT_EQ(r.Rel(r.skeletalEntryCount), 84u);
    EXPECT_EQ(b.U32(r.skeletalEntryCount), 2u);
    EXPECT_EQ(b.U32(r.skeletalEntries), PageEntryAt(b, 0));
    EXPECT_EQ(b.U32(r.skeletalEntries + 4), PageEntryAt(b, 1));
    // 4 + 4n: format, skipped word, J, A, then the page count, both texts and the page records.
    EXPECT_EQ(r.skeletalFormat, r.skeletalEntryCount + 12);
    EXPECT_EQ(b.U32(r.skeletalFormat), 2u);
    EXPECT_EQ(b.U32(r.skeletalFormat + 4), 77u);
    EXPECT_EQ(b.U32(r.skeletonLength), skeleton.size());
    EXPECT_EQ(b.U32(r.atlasLength), atlas.size());
    // Format, skipped word and the two text lengths take another 16 bytes: 12 + 16 = 28.
    EXPECT_EQ(r.pageCount, r.skeletalEntryCount + 28);
    EXPECT_EQ(b.U32(r.pageCount), 2u);
    EXPECT_EQ(r.skeletonText, r.pageCount + 4);
    EXPECT_EQ(kit::UnscrambleText(b.Text(r.skeletonText, uint32_t(skeleton.size()))), skeleton);
    // The texts have neither a terminator nor padding between them, so a reader depends on the two
    // lengths to separate them.
    EXPECT_EQ(r.atlasText, r.skeletonText + skeleton.size());
    EXPECT_EQ(kit::UnscrambleText(b.Text(r.atlasText, uint32_t(atlas.size()))), atlas);
    EXPECT_EQ(r.pages, r.atlasText + atlas.size());
    const int32_t pages[] = {8, 8, 5, 16, 4, 6};
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(b.I32(r.pages + 4 * k), pages[k]) << k;
    // Two pages of three words each take 24 bytes. They start directly behind the atlas text,
    // whatever its length.
    EXPECT_EQ(r.end, r.pages + 24);

    const kit::SpriteRecordLayout& r1 = b.chunk->records[1];
    EXPECT_EQ(b.U32(r1.skeletalEntryCount), 0u);
    // With no entries the list is empty and the format follows the count word at once.
    EXPECT_EQ(r1.skeletalFormat, r1.skeletalEntryCount + 4);
    EXPECT_EQ(r1.inlinePage, r1.skeletalFormat + 16);
    EXPECT_EQ(b.U32(r1.inlinePage), 3u);
    EXPECT_EQ(b.U32(r1.inlinePage + 4), 2u);
    EXPECT_EQ(b.U32(r1.inlinePage + 8), 1u);
    // The page's word, width and height take 12 bytes in the place where format 2 has its page
    // count.
    EXPECT_EQ(r1.skeletonText, r1.inlinePage + 12);
    EXPECT_EQ(kit::UnscrambleText(b.Text(r1.atlasText, uint32_t(atlas.size()))), atlas);
    EXPECT_EQ(r1.pageImage, r1.atlasText + atlas.size());
    // A page of 2 x 1 pixels with 4 bytes each has 8 bytes, so index 7 is the last one.
    EXPECT_EQ(b.bytes[r1.pageImage + 7], 8);
    EXPECT_EQ(r1.end, r1.pageImage + 8);

    const kit::SpriteRecordLayout& r4 = b.chunk->records[2];
    // Format 4 stops after the two lengths. They are written, but no text follows, hence the
    // offset 0 below.
    EXPECT_EQ(r4.end, r4.atlasLength + 4);
    EXPECT_EQ(r4.skeletonText, 0u);

    const kit::SpriteRecordLayout& rp = b.chunk->records[3];
    EXPECT_EQ(b.Text(rp.skeletonText, uint32_t(skeleton.size())), skeleton);
}

TEST(SpriteWriter, OtherTypesWriteNoTypeBlockButKeepTheirBlocks) {
    // Type 5 is none of the types with a block of their own, so neither a mask count nor other
    // type data is expected.
    kit::SpriteDef def{.extended = true, .version = 3, .type = 5};
    def.nineSlice = kit::NineSliceDef{};
    const Built b = Build({def});
    const kit::SpriteRecordLayout& r = b.chunk->records[0];
    EXPECT_EQ(r.maskCount, 0u);
    // The nine-slice block starts at 84, where the type block would have been, and its 40 bytes
    // end the record at 124.
    EXPECT_EQ(r.Rel(r.nineSlice), 84u);
    EXPECT_EQ(r.Rel(r.end), 124u);
}

// Corrupt records: the hook rewrites words or cuts a record; a package can end inside one.
TEST(SpriteWriter, HooksMakeCorruptRecords) {
    kit::Package p;
    kit::AddSpriteFrames(p, 8, 8, 2, {0xFFFFFFFFu});
    auto chunk = kit::AddSprites(p, {{.name = "spr_a", .frames = {0, 1}}, {.name = "spr_b", .frames = {0}}});
    // The hook is called during Build with the index of a sprite and the layout of its record. The
    // offsets count from the start of the output, so they can be used on out directly.
    chunk->patch = [](kit::Out& out, size_t sprite, const kit::SpriteRecordLayout& r) {
        if (sprite == 0) out.Patch32(r.frameCount, 0x7FFFFFFFu);
        // Dropping the bytes behind position 30 works because this is the last sprite; a record
        // behind it would be lost as well.
        if (sprite == 1) out.bytes.resize(r.record + 30);
    };
    // The chunk has to be the last one for the package to end inside a record.
    p.extraChunksLast = true;
    std::vector<uint8_t> bytes = p.Build();
    Built b{bytes, chunk};
    EXPECT_EQ(b.Field(0, 56), 0x7FFFFFFFu);
    // The cut record ends the chunk, and the chunk (written after the strings) ends the package.
    const kit::SpriteRecordLayout& cut = chunk->records[1];
    // The cut left 30 bytes, and the chunk is padded to a multiple of four: 30 becomes 32, as the
    // record itself starts on such a boundary.
    EXPECT_EQ(chunk->chunk + chunk->chunkSize, cut.record + 32);
    EXPECT_EQ(bytes.size(), size_t(chunk->chunk + chunk->chunkSize));
    EXPECT_EQ(b.U32(4), bytes.size() - 8);
    // Names still resolve with the chunk after the strings.
    EXPECT_EQ(b.Text(b.Field(0, 0), 5), "spr_a");

    kit::CutPackage(bytes, cut.record + 12);
    EXPECT_EQ(bytes.size(), cut.record + 12);
    // The container's size word is corrected by the cut: record + 12 bytes in all, less the 8-byte
    // head, gives record + 4. The outer parentheses keep the macro from splitting its argument at
    // the comma inside the braces.
    EXPECT_EQ((Built{bytes, chunk}.U32(4)), cut.record + 4);

    // An explicit mask count with no masks behind it.
    const Built m = Build({{.frames = {0}, .maskCount = 1000}});
    EXPECT_EQ(m.U32(m.chunk->records[0].maskCount), 1000u);
    EXPECT_EQ(m.chunk->records[0].masks, 0u);
    // The format can be forced against the header.
    kit::Package forced;
    kit::AddSpriteFrames(forced, 8, 8, 1, {});
    auto f = kit::AddSprites(forced, {{.extended = true, .version = 1}});
    // This overrides the choice made from the header and has to happen before Build. The type
    // block then sits at 68 as in old data, not at the 76 of a new version 1 record.
    f->newFormat = false;
    forced.Build();
    EXPECT_EQ(f->records[0].Rel(f->records[0].typeBlock), 68u);
}

TEST(SpriteWriter, FramesMustNameEntriesOfThePackage) {
    kit::Package p;
    // No frames were added, so entry 0 does not exist. Adding the sprite is accepted; the index is
    // checked when the package is built.
    kit::AddSprites(p, {{.frames = {0}}});
    EXPECT_THROW(p.Build(), std::runtime_error);
}

TEST(SpriteWriter, SpriteFramesSitSideBySideOnOnePage) {
    kit::Package p;
    // A page that is already there moves the new one to index 1, which shows that entries name the
    // page added for them and not simply page 0.
    p.textures.push_back({});
    const auto entries = kit::AddSpriteFrames(p, 4, 2, 3, {0xFF0000FFu, 0xFF00FF00u});
    EXPECT_EQ(entries, (std::vector<int32_t>{0, 1, 2}));
    ASSERT_EQ(p.textures.size(), 2u);
    ASSERT_EQ(p.pageEntries.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const kit::PageEntryDef& e = p.pageEntries[size_t(k)];
        // The frames lie in one row, so frame k starts at 4 * k and the page is 3 * 4 = 12 pixels
        // wide.
        EXPECT_EQ(e.x, 4 * k);
        EXPECT_EQ(e.width, 4);
        EXPECT_EQ(e.height, 2);
        EXPECT_EQ(e.frameWidth, 4);
        EXPECT_EQ(e.page, 1);
    }
    // Raw image: 16-byte head, then 12 x 2 pixels; frame 2 repeats the first colour.
    const auto& image = p.textures[1].image;
    ASSERT_EQ(image.size(), 16u + 12 * 2 * 4);
    auto pixel = [&](int x, int y) {
        uint32_t v;
        // Rows are 12 pixels wide and pixels have 4 bytes: (4, 1) is at 16 + (12 + 4) * 4 = 80.
        std::memcpy(&v, image.data() + 16 + (y * 12 + x) * 4, 4);
        return v;
    };
    EXPECT_EQ(pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(pixel(4, 1), 0xFF00FF00u);
    // Colours are taken in turn, so frame 2 of a list of two gets colour 2 % 2 = 0.
    EXPECT_EQ(pixel(11, 1), 0xFF0000FFu);
}

}  // namespace

}  // namespace SpriteWriter_test
