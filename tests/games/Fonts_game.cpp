// Fonts in a real run: the package's fonts load (FONT is read, not skipped) and a game queries them,
// adds sprite fonts, deletes one and sees indices never reused; a corrupt font record stops the load
// naming the font.
#include "games/GameCode.h"
#include "games/GameRun.h"
#include "kit/FontWriter.h"
#include "kit/SpriteWriter.h"

namespace Fonts_game {

namespace {

using namespace games;

// The value goes through string() first so that add.v.v joins two strings even when a query
// returns a number: "size 0 " and 24 print as "size 0 24".
std::string Labelled(const std::string& label, const std::string& value) {
    return Show(Str(label) + Invoke("string", {value}) + "add.v.v\n");
}

// Builds fonts 0 and 2 with an absent record at index 1, so the first font added at run time gets
// index 3. GameWithScripts appends the game end to `create`, which therefore must not end the game
// itself.
kit::Package FontsGame(const std::string& create, uint8_t version = 17) {
    kit::Package game = GameWithScripts(create, {});
    game.version = version;
    std::vector<kit::GlyphDef> glyphs = {{.code = 32, .shift = 4}, {.code = 65, .x = 1, .y = 1, .width = 5, .height = 9, .shift = 6}};
    const int32_t sheet = kit::AddFontSheet(game, 16, 16, glyphs);
    // The new layout stores the size as a float whose magnitude counts; the old one as an integer.
    kit::AddFonts(game, {{.name = "fnt_title", .face = "Title Face", .size = version > 16 ? -24.0f : 24.0f, .bold = true, .first = 32,
                          .antialias = 1, .last = 65, .entry = sheet, .glyphs = glyphs},
                         {.absent = true},
                         {.name = "fnt_small", .face = "Small Face", .size = 9, .italic = true, .first = 48,
                          .last = 57, .entry = sheet, .glyphs = glyphs}});
    // Sprite 0 has three frames, one for each character of the "abc" that the test maps onto it.
    const std::vector<int32_t> frames = kit::AddSpriteFrames(game, 8, 10, 3, {});
    kit::AddSprites(game, {{.name = "spr_glyphs", .width = 8, .height = 10, .frames = frames}});
    return game;
}

// Prints eight lines for one font. The index is part of each label, so the same query on different
// fonts, or a stale answer for the wrong one, can be told apart in the output.
std::string Query(int32_t font) {
    const std::string f = Num(font);
    const std::string n = std::to_string(font);
    return Labelled("exists " + n + " ", Invoke("font_exists", {f})) +
           Labelled("name " + n + " ", Invoke("font_get_name", {f})) +
           Labelled("face " + n + " ", Invoke("font_get_fontname", {f})) +
           Labelled("size " + n + " ", Invoke("font_get_size", {f})) +
           Labelled("bold " + n + " ", Invoke("font_get_bold", {f})) +
           Labelled("italic " + n + " ", Invoke("font_get_italic", {f})) +
           Labelled("range " + n + " ", Invoke("font_get_first", {f})) +
           Labelled("to " + n + " ", Invoke("font_get_last", {f}));
}

TEST(FontsGame, PackageFontsLoadAndTheGameQueriesAddsAndDeletesFonts) {
    // Both layouts must print identical lines: the size is stored as -24 for version 17 and as 24
    // for version 16, yet reads back as 24.
    for (uint8_t version : {uint8_t(17), uint8_t(16)}) {
        // The cast makes a failure show the version as a number, since a uint8_t would print as a
        // character.
        SCOPED_TRACE(int(version));
        // Follows the index through each case: the first add takes 3, deleting it does not free
        // it, the failed font_add returns -1 without using an index, and the next add takes 4.
        // Replacing font 0 keeps its index and name but changes its face, size and range.
        const std::string create =
            Query(0) + Query(1) + Query(2) +
            Labelled("added ", Invoke("font_add_sprite_ext", {Num(0), Str("abc"), Num(1), Num(1)})) + Query(3) +
            Labelled("deleted ", Invoke("font_delete", {Num(3)})) + Labelled("exists 3 ", Invoke("font_exists", {Num(3)})) +
            Labelled("from file ", Invoke("font_add", {Str("nothing.ttf"), Num(12), Num(0), Num(0), Num(32), Num(127)})) +
            Labelled("added ", Invoke("font_add_sprite", {Num(0), Num(65), Num(1), Num(0)})) + Query(4) +
            Labelled("replaced ", Invoke("font_replace_sprite_ext", {Num(0), Num(0), Str("xy"), Num(0), Num(0)})) +
            Query(0);
        kit::Package game = FontsGame(create, version);
        const GameResult run = RunGame(game);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output;
        // Some printed lines, such as "bold 3" and "italic 3", are left out of this list, as only
        // the order of the named ones matters. The sprite fonts' last character follows the glyph
        // count: "abc" gives 32 + 3 + 1 = 36 and "xy" gives 32 + 2 + 1 = 35.
        EXPECT_TRUE(LinesInOrder(
            run, {"exists 0 1", "name 0 fnt_title", "face 0 Title Face", "size 0 24", "bold 0 1", "italic 0 0",
                  "range 0 32", "to 0 65",
                  "exists 1 0", "name 1 <undefined>", "face 1 ", "size 1 0", "bold 1 0", "italic 1 0", "range 1 -1",
                  "to 1 -1",
                  "exists 2 1", "name 2 fnt_small", "face 2 Small Face", "size 2 9", "bold 2 0", "italic 2 1",
                  "range 2 48", "to 2 57",
                  "added 3", "exists 3 1", "name 3 __newfont3", "face 3 spr_glyphs", "size 3 12", "range 3 32",
                  "to 3 36",
                  "deleted 1", "exists 3 0", "from file -1",
                  "added 4", "name 4 __newfont4", "range 4 32", "to 4 36",
                  "replaced 1", "exists 0 1", "name 0 fnt_title", "face 0 spr_glyphs", "size 0 12", "range 0 32",
                  "to 0 35", "###game_end###0"}))
            << run.output;
    }
}

TEST(FontsGame, ACorruptFontRecordStopsTheLoadNamingTheFont) {
    kit::Package game = FontsGame(Show(Str("started")));
    auto bad = kit::AddFonts(game, {{.name = "fnt_broken", .glyphs = {{.code = 65}}}});
    // Overwrites the value four bytes past the start of the glyph count with 3 and leaves the
    // count itself alone, so the damage lies in what follows the count.
    bad->patch = [](kit::Out& out, size_t, const kit::FontRecordLayout& r) { out.Patch32(r.glyphCount + 4, 3); };
    const GameResult run = RunGame(game);
    EXPECT_NE(run.exitCode, 0);
    // The create event would print "started" first, so its absence shows that the load stopped
    // before any game code ran.
    EXPECT_FALSE(run.Has("started")) << run.output;
    EXPECT_TRUE(run.OutputContains("fnt_broken")) << run.output << run.errors;
}

}  // namespace

}  // namespace Fonts_game
