// Fonts added from a font file in a real run: DejaVu Sans beside the package is opened, takes the
// index after the package's fonts and answers the font queries; a file that cannot be opened gives
// -1 without using up an index, and a deleted index is never handed out again.
#include <filesystem>

#include "games/GameExpr.h"
#include "kit/FontWriter.h"

namespace FreeTypeFonts_game {

namespace {

using namespace gamecode;

constexpr const char* kFace = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string AddFont(const std::string& file, double size, bool bold, double first, double last) {
    return Call("font_add", {Str(file), Num(size), Num(bold ? 1 : 0), Num(0), Num(first), Num(last)});
}

TEST(FreeTypeFontsGame, AFontFileAddedAtRunTimeTakesTheNextIndexAndAnswersItsQueries) {
    std::string create;
    create += ShowString(AddFont("missing.ttf", 12, false, 32, 127));
    create += SetGlobal("f", AddFont("DejaVuSans.ttf", 16, true, -5, 1000));
    create += ShowString(Global("f"));
    create += Show(Call("font_get_name", {Global("f")}));
    create += Show(Call("font_get_fontname", {Global("f")}));
    for (const char* query : {"font_get_size", "font_get_bold", "font_get_italic", "font_get_first", "font_get_last"})
        create += ShowString(Call(query, {Global("f")}));
    // A font added with antialiasing off is still a font; the setting reads back.
    create += Do("font_add_enable_aa", {Num(0)});
    create += ShowString(Call("font_add_get_enable_aa"));
    create += SetGlobal("g", AddFont("DejaVuSans.ttf", 10, false, 32, 127));
    create += ShowString(Global("g"));
    create += ShowString(Call("font_delete", {Global("g")}));
    create += ShowString(Call("font_exists", {Global("g")}));
    create += Show(Call("font_get_name", {Global("g")}));
    create += ShowString(AddFont("DejaVuSans.ttf", 10, false, 32, 127));
    create += games::EndGame(0) + "exit.i";

    kit::Package p = games::SingleRoomGame(create);
    kit::AddFonts(p, {{.name = "fnt_one", .face = "Package One", .glyphs = {{.code = 65, .width = 4, .height = 4}}},
                      {.name = "fnt_two", .face = "Package Two", .glyphs = {{.code = 65, .width = 4, .height = 4}}}});
    games::RunOptions options;
    options.prepare = [](const std::string& bundle) {
        std::filesystem::copy_file(kFace, bundle + "/games/dejavusans.ttf");
    };
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"FreeType :: unable to find font file missing.ttf",
                                          "-1",
                                          "2",
                                          "__newfont2",
                                          "DejaVuSans.ttf",
                                          "16",
                                          "1",
                                          "0",
                                          "0",
                                          "255",
                                          "0",
                                          "3",
                                          "1",
                                          "0",
                                          "<undefined>",
                                          "4",
                                          "###game_end###0"}));
}

// Sizes no glyph cache page could hold, or FreeType takes no pixel size for, give -1 at once (no
// page of gigabytes, no minutes of rasterising); a large size that fits still draws, and a negative
// one is a 1-point font.
TEST(FreeTypeFontsGame, AFontSizeTooLargeForTheGlyphCacheGivesMinusOne) {
    auto addAt = [](const std::string& size) {
        return ShowString(Call("font_add", {Str("DejaVuSans.ttf"), size, Num(0), Num(0), Num(32), Num(127)}));
    };
    std::string create;
    for (const char* size : {"1e9", "100000", "5000"}) create += addAt(std::string("push.d ") + size + "\nconv.d.v\n");
    create += addAt("push.v builtin.NaN\n");
    create += SetGlobal("big", Call("font_add", {Str("DejaVuSans.ttf"), Num(1000), Num(0), Num(0), Num(32), Num(127)}));
    create += ShowString(Global("big"));
    create += Do("draw_set_font", {Global("big")});
    create += Show(Add(Str("width "), Call("string", {Call("string_width", {Str("W")})})));
    create += Do("draw_text", {Num(0), Num(0), Str("W")});
    create += addAt(Num(-5));
    create += games::EndGame(0) + "exit.i";

    kit::Package p = games::SingleRoomGame(create);
    games::RunOptions options;
    options.timeoutSeconds = 60;
    options.prepare = [](const std::string& bundle) {
        std::filesystem::copy_file(kFace, bundle + "/games/dejavusans.ttf");
    };
    const games::GameResult run = games::RunGame(p, options);
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    const std::string refused = "FreeType :: error = 00000017(23) :: Unable to set font pixel size";
    const std::string tooLarge = "FreeType :: font size 5000 is too large for the glyph cache of DejaVuSans.ttf";
    EXPECT_TRUE(games::LinesInOrder(run, {refused, "-1", refused, "-1", tooLarge, "-1", refused, "-1", "0", "1",
                                          "###game_end###0"}))
        << run.output;
    // The 1000-point font's W is over a thousand pixels wide.
    int width = 0;
    for (const std::string& line : run.lines)
        if (line.rfind("width ", 0) == 0) width = std::stoi(line.substr(6));
    EXPECT_GT(width, 1000) << run.output;
}

}  // namespace

}  // namespace FreeTypeFonts_game
