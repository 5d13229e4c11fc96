// The legacy high-score table drawn by a game in a real run: draw_highscore puts each place's name
// left-aligned at the left edge and its score right-aligned against the right edge, one row every
// (y2 - y1) / 10 pixels, in the game's drawing colour and whatever alignment the game set.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "kit/FontWriter.h"

namespace Highscore_game {

namespace {

using namespace games;

// Every glyph is a solid block 4 pixels high, so a drawn row is a set of bars whose edges can be
// checked pixel for pixel: a digit fills its whole 3-pixel advance (a score is one bar ending where
// its text ends), an "A" is 2 wide in an advance of 3 (a name shows one bar per letter).
constexpr int kDigitAdvance = 3, kLetterWidth = 2, kLetterAdvance = 3, kGlyphHeight = 4;

kit::Package HighscoreGame(const std::string& create, const std::string& drawGui) {
    kit::Package p = RoomZeroPackage(100001);
    std::vector<kit::GlyphDef> glyphs;
    for (uint16_t digit = '0'; digit <= '9'; ++digit)
        glyphs.push_back({.code = digit, .x = 1, .y = 1, .width = kDigitAdvance, .height = kGlyphHeight,
                          .shift = kDigitAdvance});
    glyphs.push_back({.code = 'A', .x = 6, .y = 1, .width = kLetterWidth, .height = kGlyphHeight,
                      .shift = kLetterAdvance});
    // Glyphs keep a clear texel around them on the sheet: a glyph's quad takes in its edge's
    // neighbours, which must be transparent.
    const int32_t sheet = kit::AddFontSheet(p, 10, 8, glyphs);
    kit::AddFonts(p, {{.name = "fnt_bars", .face = "Bars", .size = 4, .first = '0', .last = 'A', .entry = sheet,
                       .glyphs = glyphs}});
    kit::ObjectDef board{.name = "o_board"};
    board.events = {{0, 0, p.AddCode("vsl_Object_o_board_Create_0", create + "exit.i")},
                    {8, 64, p.AddCode("vsl_Object_o_board_Draw_64", WithLabelOffsets(drawGui + "exit.i"))}};
    p.objects = {board};
    kit::RoomDef room{.name = "r_board"};
    room.instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}};
    p.rooms = {room};
    return p;
}

struct Place {
    int letters;        // the name is that many "A"s (0: the cleared entry's "<nobody>", no glyph here)
    std::string score;  // as draw_highscore prints it
};

// Six entries added in no particular order; the table keeps them best first, and the four cleared
// entries below them keep score 0.
const Place kTable[10] = {{5, "12345"}, {1, "9999"}, {3, "500"}, {2, "42"}, {4, "7"}, {6, "1"},
                          {0, "0"},     {0, "0"},    {0, "0"},   {0, "0"}};

TEST(HighscoreGame, NamesAndScoresLandInTheirColumnsOneRowPerPlaceInTheDrawingColour) {
    constexpr int x1 = 4, y1 = 2, x2 = 90, y2 = 63;  // a step of 61 / 10 = 6 rows
    constexpr int step = (y2 - y1) / 10;
    std::string create;
    create += Drop(Invoke("highscore_clear"));
    for (int i : {3, 0, 5, 1, 4, 2})
        create += Drop(Invoke("highscore_add", {Str(std::string(size_t(kTable[i].letters), 'A')),
                                                Num(std::stod(kTable[i].score))}));
    create += Drop(Invoke("draw_set_font", {Num(0)}));
    create += Drop(Invoke("draw_set_colour", {Num(255 + 128 * 256)}));  // orange: red 255, green 128
    // The columns keep their own alignment; the game's is there again afterwards.
    create += Drop(Invoke("draw_set_halign", {Num(2)}));
    create += SetSelf("frames", Num(0));
    std::string drawGui;
    drawGui += Drop(Invoke("draw_highscore", {Num(x1), Num(y1), Num(x2), Num(y2)}));
    drawGui += SetSelf("frames", Self("frames") + Num(1) + "add.v.v\n");
    drawGui += Self("frames") + Num(2) + "cmp.v.v lt\nbt going\n";
    drawGui += Show(Str("halign ") + Invoke("string", {Invoke("draw_get_halign")}) + "add.v.v\n");
    drawGui += Show(Str("first ") + Invoke("highscore_name", {Num(1)}) + "add.v.v\n");
    drawGui += EndGame(0) + "going:\n";
    kit::Package game = HighscoreGame(create, drawGui);
    const Screenshot shot = RunScreenshot(game, "96x64");
    ASSERT_TRUE(ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
    EXPECT_TRUE(LinesInOrder(shot.run, {"halign 2", "first AAAAA"})) << shot.run.output;
    ASSERT_TRUE(shot.image.ok) << shot.run.output << shot.run.errors;
    ASSERT_EQ(shot.image.width, 96u);
    ASSERT_EQ(shot.image.height, 64u);

    // What every pixel should be: the bars of the table in orange, black elsewhere.
    auto lit = [&](int x, int y) {
        for (int place = 0; place < 10; ++place) {
            const int top = y1 + place * step;
            if (y < top || y >= top + kGlyphHeight) continue;
            const int fromName = x - x1;
            if (fromName >= 0 && fromName < kTable[place].letters * kLetterAdvance &&
                fromName % kLetterAdvance < kLetterWidth)
                return true;
            const int digits = int(kTable[place].score.size());
            if (x >= x2 - digits * kDigitAdvance && x < x2) return true;
        }
        return false;
    };
    const Rgba orange{255, 128, 0, 255}, black{0, 0, 0, 255};
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            const Rgba want = lit(x, y) ? orange : black;
            if (shot.At(x, y) != want && ++wrong <= 8)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << shot.At(x, y) << ", expected " << want;
        }
    EXPECT_EQ(wrong, 0);
}

// Odd arguments: NaN (read as 0), numbers past the int range both ways, a table drawn upwards with
// its right edge left of its left edge, and the cleared table. Nothing may fault; the cleared
// table's scores (ten "0"s) still end at x2 on rows (y2 - y1) / 10 apart, here going up.
TEST(HighscoreGame, OddArgumentsDrawWithoutFaultAndAReversedBoxStillEndsScoresAtX2) {
    constexpr int x1 = 70, y1 = 58, x2 = 20, y2 = 2;  // step (2 - 58) / 10 = -5
    constexpr int step = (y2 - y1) / 10;
    std::string create;
    create += Drop(Invoke("highscore_clear"));
    create += Drop(Invoke("draw_set_font", {Num(0)}));
    create += Drop(Invoke("draw_set_colour", {Num(255 + 128 * 256)}));
    create += SetSelf("frames", Num(0));
    std::string drawGui;
    const std::string nan = "push.v builtin.NaN\n";
    drawGui += Drop(Invoke("draw_highscore", {nan, nan, nan, nan}));
    for (double big : {1e300, 4294967296.0 * 16, -1e300})
        drawGui += Drop(Invoke("draw_highscore", {Num(-big), Num(-big), Num(big), Num(big)}));
    drawGui += Drop(Invoke("draw_highscore", {Num(2147483647), Num(-2147483648.0), Num(-2147483648.0), Num(2147483647)}));
    drawGui += Drop(Invoke("draw_highscore", {Num(x1), Num(y1), Num(x2), Num(y2)}));
    drawGui += SetSelf("frames", Self("frames") + Num(1) + "add.v.v\n");
    drawGui += Self("frames") + Num(2) + "cmp.v.v lt\nbt going\n";
    drawGui += Show(Str("drawn"));
    drawGui += EndGame(0) + "going:\n";
    kit::Package game = HighscoreGame(create, drawGui);
    const Screenshot shot = RunScreenshot(game, "96x64");
    ASSERT_TRUE(ExitedWith(shot.run, 0)) << shot.run.output << shot.run.errors;
    EXPECT_TRUE(LinesInOrder(shot.run, {"drawn"})) << shot.run.output;
    ASSERT_TRUE(shot.image.ok) << shot.run.output << shot.run.errors;
    // Left of the names (which start at x1): only the score bars, one digit wide, ending at x2.
    const Rgba orange{255, 128, 0, 255}, black{0, 0, 0, 255};
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 40; ++x) {
            bool lit = false;
            for (int place = 0; place < 10; ++place) {
                const int top = y1 + place * step;
                if (y >= top && y < top + kGlyphHeight && x >= x2 - kDigitAdvance && x < x2) lit = true;
            }
            // The NaN call's rows sit at the origin, its scores left of x = 0: nothing on screen there
            // but what that call draws at (0, 0), the names' "<nobody>", none of whose glyphs exist.
            const Rgba want = lit ? orange : black;
            if (shot.At(x, y) != want && ++wrong <= 8)
                ADD_FAILURE() << "pixel " << x << "," << y << " is " << shot.At(x, y) << ", expected " << want;
        }
    EXPECT_EQ(wrong, 0);
}

}  // namespace

}  // namespace Highscore_game
