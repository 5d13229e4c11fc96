// Texture pages from kit-built packages: the TPAG page fields after TXTR, external pages, the slot
// rules, the fallback a page borrows, script texture values, and corrupt records refused.
#include "Files/Graphics/Graphics_Texture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TexturePackage.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/SpriteFixture.h"

namespace Graphics_Texture_test {

namespace {

using texfix::Raw;

// Six textures (raw, PNG, QOI-like, an external 2048 x 1024 page, raw, raw), four entries naming
// textures 3, 9 (none), -1 (none) and 4, one group listing textures 0 and 3, and an embedded image.
kit::Package SixTextures() {
    kit::Package p;
    const auto px = kit::SolidPixels(4, 4, 0xFF00FF00u);
    // Positions in this list are the texture numbers that entries and groups refer to. The
    // external page has no image bytes. Its record carries the size 2048 x 1024 and then 2, its
    // number within the group.
    p.textures = {{Raw(4, 4, 0xFF0000FFu)}, {kit::PngImage(px.data(), 4, 4)}, {kit::EncodeQOIF(px.data(), 4, 4)},
                  {{}, 0, 0, 2048, 1024, 2}, {Raw(2, 2, 0xFFFF0000u)}, {Raw(2, 2, 0xFFFFFFFFu)}};
    // The last value of each entry is its page field. In the package it holds a texture number,
    // and loading TXTR turns it into a page index.
    p.pageEntries = {{0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 3}, {0, 0, 4, 4, 0, 0, 4, 4, 4, 4, 9},
                     {0, 0, 4, 4, 0, 0, 4, 4, 4, 4, -1}, {0, 0, 2, 2, 0, 0, 2, 2, 2, 2, 4}};
    // The list holds texture numbers too and is mapped along with the entries: 3 ends up as the
    // page index of texture 3.
    p.textureGroups = {{"level1", "tex", ".pzt", 2, {0, 3}, {}, {}, {}}};
    p.embeddedImages = {{"image_one", 3}};
    return p;
}

class Pages : public texfix::TextureTest {};

// With six textures only the numbers 0 to 5 can be mapped. Texture 3 becomes page GR_WhiteTexture
// + 1 + 3, while 9 and -1 stay in the entry as they were written.
TEST_F(Pages, TpagFieldsBecomePageIndicesAndUnknownOnesStayButNeverDraw) {
    gltest::ConsoleLines console;
    kit::Package p = SixTextures();
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();
    // Two lines for four entries, matching the two whose numbers name no texture.
    EXPECT_EQ(std::count(console.Lines().begin(), console.Lines().end(), "what!!!!"), 2);
    // Package pages follow the white page in entry order.
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(GR_Texture_PageOfEntry(i), GR_WhiteTexture + 1 + i) << i;
    EXPECT_EQ(Entry(0)->page, GR_Texture_PageOfEntry(3));
    EXPECT_EQ(Entry(1)->page, 9);
    EXPECT_EQ(Entry(2)->page, -1);
    EXPECT_EQ(Entry(3)->page, GR_Texture_PageOfEntry(4));
    // The value 9 alone can't show that an entry is unmapped, since it is also a possible page
    // index. Code that draws has to ask this function instead of looking up the page field.
    EXPECT_TRUE(GR_TPE_IsUnmapped(Entry(1)));
    EXPECT_FALSE(GR_TPE_IsUnmapped(Entry(0)));
    // Run-time pages up to index 9 and beyond: the unmapped entry still draws nothing.
    const auto px = kit::SolidPixels(2, 2, 0xFFFFFFFFu);
    while (GR_Texture_Count() <= 10) GR_Texture_CreateFromPixels(2, 2, px.data(), 16);
    // Page 9 must really exist here. Otherwise the draws below could fail just because the page is
    // missing, and prove nothing about unmapped entries.
    ASSERT_NE(GR_Texture_GetIfUsed(9), nullptr);
    EXPECT_FALSE(GR_TPE_Draw(Entry(1), 0, 0));
    EXPECT_FALSE(GR_TPE_DrawExt(Entry(1), 0xFFFFFF, 0, 0, 0, 0, 1, 1, 0, 1));
    EXPECT_FALSE(GR_TPE_DrawPart(Entry(1), 0xFFFFFF, 0, 0, 4, 4, 0, 0, 1, 1, 0, 1));
    // The false results are not enough: no vertices may have been left in the batch either.
    EXPECT_EQ(GR_Batch.count, 0);
    EXPECT_EQ(Entry(1)->page, 9);
}

TEST_F(Pages, EveryImageKindGivesItsSizeAndExternalPagesTheirEntrySize) {
    kit::Package p = SixTextures();
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();
    // Raw, PNG and QOI-like data of the same 4 x 4 picture must give identical page fields, so one
    // set of expectations serves all three.
    for (int32_t e : {0, 1, 2}) {
        const TexturePage* page = GR_Texture_GetIfUsed(GR_Texture_PageOfEntry(e));
        ASSERT_NE(page, nullptr);
        EXPECT_NE(page->texture, nullptr) << e;
        EXPECT_EQ(page->width, 4) << e;
        EXPECT_EQ(page->height, 4) << e;
        EXPECT_FLOAT_EQ(page->texelWidth, 0.25f) << e;
        // entryNumber is the texture number in the package, not the page index, which lies
        // GR_WhiteTexture + 1 higher.
        EXPECT_EQ(page->entryNumber, e);
    }
    const TexturePage* ext = GR_Texture_GetIfUsed(GR_Texture_PageOfEntry(3));
    ASSERT_NE(ext, nullptr);
    // No image is there yet, but the sizes and texel steps are already filled in from the record,
    // so coordinates on this page can be worked out before it has a texture.
    EXPECT_EQ(ext->texture, nullptr);
    EXPECT_EQ(ext->width, 2048);
    EXPECT_EQ(ext->height, 1024);
    EXPECT_EQ(ext->textureWidth, 2048);
    EXPECT_FLOAT_EQ(ext->texelWidth, 1.0f / 2048);
    EXPECT_FLOAT_EQ(ext->texelHeight, 1.0f / 1024);
    EXPECT_EQ(ext->numberInGroup, 2);
    EXPECT_EQ(ext->group, 0);
    EXPECT_EQ(GR_Texture_GetTextureObject(GR_Texture_PageOfEntry(3)), nullptr);
}

// Freeing a package page drops its texture but keeps its record, because entries and groups hold
// its index. If a run-time page could take that slot, those entries would draw the wrong picture.
TEST_F(Pages, PackagePagesKeepTheirSlotsAndRunTimePagesTakeTheLowestFreeOne) {
    kit::Package p = SixTextures();
    ASSERT_TRUE(Load(p));
    const int32_t package = GR_Texture_PageOfEntry(0);
    GR_Texture_Free(package);
    const TexturePage* kept = GR_Texture_GetIfUsed(package);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->texture, nullptr);
    const auto px = kit::SolidPixels(2, 2, 0xFFFFFFFFu);
    // Taken after the free on purpose: the next page must land at this index, which shows that the
    // emptied package slot was not offered for reuse.
    const int32_t count = GR_Texture_Count();
    const int32_t a = GR_Texture_CreateFromPixels(2, 2, px.data(), 16);
    const int32_t b = GR_Texture_CreateFromPixels(2, 2, px.data(), 16);
    EXPECT_EQ(a, count);
    EXPECT_EQ(b, count + 1);
    // The record of a page stays where it is while the table grows.
    TexturePage* recordB = GR_Texture_GetIfUsed(b);
    // Leaves a hole at index count, below b. The next page fills that hole, and the one after it
    // finds no hole and is appended at count + 2.
    GR_Texture_Free(a);
    EXPECT_EQ(GR_Texture_GetIfUsed(a), nullptr);
    EXPECT_FALSE(GR_Texture_Prepare(a, 1, 0, 0, 0)) << "a free slot is refused even when forced";
    EXPECT_EQ(GR_Texture_CreateFromPixels(2, 2, px.data(), 16), a);
    EXPECT_EQ(GR_Texture_CreateFromPixels(2, 2, px.data(), 16), count + 2);
    // A TexturePage pointer may therefore be kept while other pages are created and freed.
    EXPECT_EQ(GR_Texture_GetIfUsed(b), recordB);
}

TEST_F(Pages, ConstructorsAndUVSizes) {
    const int32_t empty = GR_Texture_CreateEmpty(10, 6, false, 4);
    ASSERT_GE(empty, 0);
    const TexturePage* p = GR_Texture_GetIfUsed(empty);
    EXPECT_EQ(p->width, 10);
    // The texture may be larger than the page, so the UV size is the used share of it: 10 texels
    // in a texture 16 wide would give 0.625.
    EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(empty), 10.0f / float(p->textureWidth));
    EXPECT_FLOAT_EQ(GR_Texture_GetUVHeight(empty), 6.0f / float(p->textureHeight));
    EXPECT_EQ(GR_TexturePage_Texture(p)->page, empty);
    // An index outside the table, negative or too high, gives 1, the full texture range.
    EXPECT_FLOAT_EQ(GR_Texture_GetUVWidth(-5), 1.0f);
    EXPECT_FLOAT_EQ(GR_Texture_GetUVHeight(100000), 1.0f);

    const uint8_t coverage[6] = {0, 50, 100, 150, 200, 255};
    const int32_t alpha = GR_Texture_CreateFromAlpha(3, 2, coverage);
    ASSERT_GE(alpha, 0);
    uint8_t* back = GR_Texture_ReadPixels(GR_Texture_GetTextureObject(alpha), 0, 0, 3, 2);
    ASSERT_NE(back, nullptr);
    // Four bytes per pixel, with coverage in the last one and the colour at full: coverage[2] =
    // 100 must come back in byte 2 * 4 + 3 = 11.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(back[i * 4], 255) << i;
        EXPECT_EQ(back[i * 4 + 3], coverage[i]) << i;
    }
    // The caller owns the buffer that GR_Texture_ReadPixels returns.
    MM_Free(back);

    const auto px = kit::SolidPixels(4, 4, 0xFF00FF00u);
    const auto png = kit::PngImage(px.data(), 4, 4);
    // The last argument is the length of the data. Raw 4 x 4 pixels would take 64 bytes; here the
    // PNG's own length is passed and the image is decoded.
    const int32_t encoded = GR_Texture_CreateFromPixels(4, 4, png.data(), int32_t(png.size()));
    ASSERT_GE(encoded, 0);
    EXPECT_EQ(GR_Texture_GetTextureObject(encoded)->flags & TEX_NO_SCALE, TEX_NO_SCALE);
    EXPECT_EQ(GR_Texture_CreateFromBitmap32(nullptr), -1);
}

TEST_F(Pages, APageNotLoadedBorrowsTheFallbackSpriteOrTheFallbackImageOrNothing) {
    kit::Package p = SixTextures();
    // The fallback is reached by name and then through the image's entry: image to entry 0, entry
    // 0 to texture 5.
    p.embeddedImages.push_back({"ui_fallbacktexture_0", 0});
    p.pageEntries[0].page = 5;  // the embedded fallback shows texture 5
    // Explicit mode: nothing is queued for the external page.
    TextureLoadManager_SetMode(true, false, -1);
    ASSERT_TRUE(Load(p));
    const int32_t external = GR_Texture_PageOfEntry(3);
    TexturePage* page = GR_Texture_Get(external, 0, 0, 0, 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->borrowed, 1);
    // The external page points at the lender's texture object itself, with no copy made. That is
    // why the borrowed flag has to decide who may free it.
    EXPECT_EQ(page->texture, GR_Texture_GetTextureObject(GR_Texture_PageOfEntry(5)));
    EXPECT_EQ(GR_Texture_GetTextureObject(external), nullptr) << "a borrowed texture is not the page's own";
    EXPECT_EQ(g_TextureLoadManager.PageRequestCount(), 0);
    // Freeing a borrowing page never frees the lent texture.
    GR_Texture_Free(external);
    EXPECT_NE(GR_Texture_GetTextureObject(GR_Texture_PageOfEntry(5)), nullptr);
    // Freeing the lender takes its texture from the pages that borrowed it.
    page = GR_Texture_Get(external, 0, 0, 0, 1);
    // The free above ended the loan but kept the slot, so the same page can borrow again.
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->borrowed, 1);
    GR_Texture_Free(GR_Texture_PageOfEntry(5));
    // The record survives as a package page. Had it kept the pointer, it would now refer to a
    // texture that is gone.
    EXPECT_EQ(page->texture, nullptr);
    EXPECT_EQ(page->borrowed, 0);

    // The fallback sprite comes first.
    spritefix::SpriteDesc d;
    // Gives the sprite texture 4, so the borrowed object can be told apart from the one lent by
    // the embedded image.
    d.firstPage = GR_Texture_PageOfEntry(4);
    const int32_t sprite = spritefix::Add(d);
    TextureLoadManager_SetMode(true, false, sprite);
    page = GR_Texture_Get(external, 0, 0, 0, 1);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->texture, GR_Texture_GetTextureObject(GR_Texture_PageOfEntry(4)));
    spritefix::FreeAll();

    // Neither: no page at all, and an entry on it draws nothing.
    gltest::ConsoleLines console;
    TextureLoadManager_SetMode(true, false, 12345);
    EXPECT_TRUE(console.Has("texturegroup_mode: Specified sprite 12345 does not exist, switching back to default"));
    DropAll();
    // This package has no image named ui_fallbacktexture_0, and the rejected sprite number has
    // already been dropped, so no lender is left.
    kit::Package bare = SixTextures();
    ASSERT_TRUE(Load(bare));
    EXPECT_EQ(GR_Texture_Get(GR_Texture_PageOfEntry(3), 0, 0, 0, 1), nullptr);
    // Entry 0 is mapped correctly to the external page; the draw fails only because that page has
    // nothing to show.
    EXPECT_FALSE(GR_TPE_Draw(Entry(0), 0, 0));
    // Ends explicit mode and names no sprite, before other tests run.
    TextureLoadManager_SetMode(false, false, -1);
}

// A script value is either a page index or the address of a texture page entry, and both arrive as
// the same 64-bit integer. Addresses are accepted only if they are the start of a known entry.
TEST_F(Pages, ScriptTextureValuesAreOnlyPagesOrEntriesThePageCodeKnows) {
    kit::Package p = SixTextures();
    ASSERT_TRUE(Load(p));
    const int32_t page4 = GR_Texture_PageOfEntry(4);
    EXPECT_EQ(GR_Texture_FromScriptValue(-1), -1);
    EXPECT_EQ(GR_Texture_FromScriptValue(page4), page4);
    EXPECT_EQ(GR_Texture_FromScriptValue(int64_t(reinterpret_cast<uintptr_t>(Entry(3)))), page4);
    // An unmapped entry, an address that is no entry, and the address of memory inside an entry.
    EXPECT_EQ(GR_Texture_FromScriptValue(int64_t(reinterpret_cast<uintptr_t>(Entry(1)))), -1);
    // The page field is valid, so the refusal below can only come from the entry not being
    // registered.
    TexturePageEntry local{0, 0, 1, 1, 0, 0, 1, 1, 1, 1, int16_t(page4)};
    const int64_t localValue = int64_t(reinterpret_cast<uintptr_t>(&local));
    EXPECT_EQ(GR_Texture_FromScriptValue(localValue), -1);
    EXPECT_EQ(GR_Texture_FromScriptValue(int64_t(reinterpret_cast<uintptr_t>(Entry(3))) + 2), -1);
    // An arbitrary address must be turned down without reading memory there, since the read itself
    // could crash.
    EXPECT_EQ(GR_Texture_FromScriptValue(0x4141414141), -1);
    // Entries made at run time count once registered.
    GR_TPE_Register(&local);
    EXPECT_EQ(GR_Texture_FromScriptValue(localValue), page4);
    // Must happen before local goes out of scope, or the known entries would include an address on
    // a dead stack frame.
    GR_TPE_Unregister(&local);
    EXPECT_EQ(GR_Texture_FromScriptValue(localValue), -1);
}

TEST_F(Pages, EmbeddedImagesAreFoundByNameAndAnotherVersionIsIgnored) {
    kit::Package p = SixTextures();
    p.embeddedImages.push_back({"ui_fallbacktexture_0", 0});
    ASSERT_TRUE(Load(p));
    ASSERT_NE(EmbeddedImage_Find("image_one", false), nullptr);
    // The package stores entry number 3; after loading, the image holds a pointer to that entry.
    EXPECT_EQ(EmbeddedImage_Find("image_one", false)->entry, Entry(3));
    EXPECT_EQ(EmbeddedImage_Find("image", false), nullptr);
    // With true, part of the name is enough, so "image" finds "image_one"; with false the whole
    // name must match.
    EXPECT_NE(EmbeddedImage_Find("image", true), nullptr);
    EXPECT_EQ(EmbeddedImage_Find(nullptr, true), nullptr);
    ASSERT_NE(EmbeddedImage_Fallback(), nullptr);
    EXPECT_STREQ(EmbeddedImage_Fallback()->name, "ui_fallbacktexture_0");
    DropAll();
    kit::Package v2 = SixTextures();
    v2.embeddedVersion = 2;
    // An unknown version of the chunk is not an error: the load succeeds and there are simply no
    // embedded images.
    ASSERT_TRUE(Load(v2));
    EXPECT_EQ(EmbeddedImage_Find("image_one", false), nullptr);
}

// Every count, offset and length of the four chunks is checked: a bad record fails the load.
TEST_F(Pages, AnEntryListedTwiceIsRewrittenOnce) {
    // The second offset of the list names the first entry again.
    kit::Package twice = SixTextures();
    // The package is set up by hand here, because the offset has to be changed after the bytes are
    // built and before the chunks are read.
    bytes = twice.Build();
    FreePackage();
    g_GamePackage.base = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
    std::memcpy(g_GamePackage.base, bytes.data(), bytes.size());
    g_GamePackage.size = uint32_t(bytes.size());
    // The offset list starts 4 bytes into the chunk, after the count, so +8 is the slot of entry
    // 1. It now leads to the record of entry 3.
    texfix::Poke32(twice.layout.tpag + 8, twice.layout.pageEntry[3]);
    ASSERT_TRUE(ReadChunks(twice.layout)) << Code_LastLoadError();
    // Mapping the shared record twice would treat the new page index as a texture number. If
    // GR_WhiteTexture were 0, texture 4 would become page 5, and then page 6.
    EXPECT_EQ(Entry(3)->page, GR_Texture_PageOfEntry(4));
    EXPECT_EQ(Entry(1), Entry(3));
}

// The page fields and group lists are mapped exactly once: a second TXTR chunk, or page entries or
// texture groups after it, fail.
TEST_F(Pages, TextureChunksTwiceOrOutOfOrderAreRefused) {
    kit::Package p = SixTextures();
    ASSERT_TRUE(Load(p)) << Code_LastLoadError();
    const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
    // Kept for comparison: a refused chunk must leave both the page table and the mapped fields as
    // they were.
    const int32_t pages = GR_Texture_Count(), mapped = Entry(0)->page;
    uint32_t size;
    // The chunk's length is stored in the 4 bytes just before its data.
    std::memcpy(&size, g_GamePackage.base + p.layout.txtr - 4, 4);
    // Cleared before each call, so that the message found afterwards belongs to that call.
    Code_ClearLoadError();
    EXPECT_FALSE(Textures_Load(g_GamePackage.base + p.layout.txtr, size, span));
    EXPECT_STRNE(Code_LastLoadError(), "");
    EXPECT_EQ(Entry(0)->page, mapped);
    EXPECT_EQ(GR_Texture_Count(), pages);
    std::memcpy(&size, g_GamePackage.base + p.layout.tpag - 4, 4);
    Code_ClearLoadError();
    // The mapping is done while TXTR loads. Entries read after it would keep texture numbers where
    // page indices are expected.
    EXPECT_FALSE(TexturePageEntries_Load(g_GamePackage.base + p.layout.tpag, size, span));
    EXPECT_STRNE(Code_LastLoadError(), "");
    std::memcpy(&size, g_GamePackage.base + p.layout.tgin - 4, 4);
    Code_ClearLoadError();
    EXPECT_FALSE(TextureGroups_Load(g_GamePackage.base + p.layout.tgin, size, span));
    EXPECT_STRNE(Code_LastLoadError(), "");
    EXPECT_EQ(TextureGroup_Get(0)->pages[1], GR_Texture_PageOfEntry(3));
}

TEST_F(Pages, CorruptRecordsAreRefused) {
    using L = kit::Package::Layout;
    // Each case damages one field of a good package. The first argument gives the offsets of its
    // records, the second the size of the whole package. Counts sit at the start of TXTR and TPAG
    // but at +4 in EMBI and TGIN. An entry at n - 10, for example, has 10 bytes left for its
    // eleven fields.
    struct Case {
        const char* what;
        std::function<void(const L&, uint32_t size)> corrupt;
    } cases[] = {
        {"TXTR count past the chunk", [](const L& l, uint32_t) { texfix::Poke32(l.txtr, 0x10000000u); }},
        {"TXTR entry outside", [](const L& l, uint32_t n) { texfix::Poke32(l.txtr + 4, n - 8); }},
        {"TXTR image length", [](const L& l, uint32_t) { texfix::Poke32(l.texture[0] + 8, 0x7FFFFFFFu); }},
        {"TXTR image offset", [](const L& l, uint32_t n) { texfix::Poke32(l.texture[0] + 24, n - 2); }},
        {"TXTR empty image", [](const L& l, uint32_t) { texfix::Poke32(l.texture[0] + 8, 0); }},
        {"TXTR external of size 0", [](const L& l, uint32_t) { texfix::Poke32(l.texture[3] + 12, 0); }},
        {"TXTR external of negative size", [](const L& l, uint32_t) { texfix::Poke32(l.texture[3] + 16, 0xFFFF); }},
        {"TPAG count past the chunk", [](const L& l, uint32_t) { texfix::Poke32(l.tpag, 0x40000000u); }},
        {"TPAG odd entry offset", [](const L& l, uint32_t) { texfix::Poke32(l.tpag + 4, l.pageEntry[0] + 1); }},
        {"TPAG entry past the end", [](const L& l, uint32_t n) { texfix::Poke32(l.tpag + 4, n - 10); }},
        // Entries are rewritten in place: one inside another chunk would change bytes already checked.
        {"TPAG entry in the TXTR chunk", [](const L& l, uint32_t) { texfix::Poke32(l.tpag + 4, l.texture[0]); }},
        {"TPAG entry in the TGIN chunk", [](const L& l, uint32_t) { texfix::Poke32(l.tpag + 4, l.textureGroup[0]); }},
        {"TPAG entry over its offset list", [](const L& l, uint32_t) { texfix::Poke32(l.tpag + 4, l.tpag); }},
        {"EMBI count past the chunk", [](const L& l, uint32_t) { texfix::Poke32(l.embi + 4, 0x20000000u); }},
        {"EMBI entry outside", [](const L& l, uint32_t n) { texfix::Poke32(l.embi + 12, n + 100); }},
        {"EMBI name outside", [](const L& l, uint32_t n) { texfix::Poke32(l.embi + 8, n + 100); }},
        {"TGIN count past the chunk", [](const L& l, uint32_t) { texfix::Poke32(l.tgin + 4, 0x20000000u); }},
        {"TGIN entry outside", [](const L& l, uint32_t n) { texfix::Poke32(l.tgin + 8, n - 4); }},
        {"TGIN negative list", [](const L& l, uint32_t) { texfix::Poke32(l.textureGroup[0] + 32, 0xFFFFFFFFu); }},
        {"TGIN list past the end", [](const L& l, uint32_t) { texfix::Poke32(l.textureGroup[0] + 32, 0x7FFFFFF); }},
        {"TGIN list offset outside", [](const L& l, uint32_t n) { texfix::Poke32(l.textureGroup[0] + 16, n + 8); }},
    };
    for (const Case& c : cases) {
        kit::Package p = SixTextures();
        // Built anew for each case, so damage from one can't reach the next.
        bytes = p.Build();
        FreePackage();
        g_GamePackage.base = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
        std::memcpy(g_GamePackage.base, bytes.data(), bytes.size());
        g_GamePackage.size = uint32_t(bytes.size());
        c.corrupt(p.layout, g_GamePackage.size);
        Code_ClearLoadError();
        EXPECT_FALSE(ReadChunks(p.layout)) << c.what;
        EXPECT_STRNE(Code_LastLoadError(), "") << c.what;
        // Chunks read before the bad one may already have loaded. Left in place, they would make
        // the next case fail as a repeated TXTR chunk instead of for its own damage.
        DropAll();
    }
    // An image of no known kind costs only its own page (it stays 0 x 0 and says so when bound):
    // the rest of the package still loads.
    kit::Package p = SixTextures();
    bytes = p.Build();
    FreePackage();
    g_GamePackage.base = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
    std::memcpy(g_GamePackage.base, bytes.data(), bytes.size());
    g_GamePackage.size = uint32_t(bytes.size());
    // Overwrites the first four bytes of the image data only. The record's offset and length stay
    // valid, so the bounds checks pass and just the kind of image is unknown.
    texfix::Poke32(p.layout.textureImage[0], 0x12345678u);
    Code_ClearLoadError();
    EXPECT_TRUE(ReadChunks(p.layout));
    EXPECT_STREQ(Code_LastLoadError(), "");
    DropAll();
}

}  // namespace

}  // namespace Graphics_Texture_test
