// Fonts added from a font file in a real run: DejaVu Sans beside the package is opened, takes the
// index after the package's fonts and answers the font queries; a file that cannot be opened gives
// -1 without using up an index, and a deleted index is never handed out again.
#include <filesystem>

#include "games/GameExpr.h"
#include "kit/FontWriter.h"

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

}  // namespace
