// The game's allowed orientations turn the display: a portrait-only game, by its options.ini or by
// the bundle's Info.json, runs and is shot at 768 x 1024 and says it is portrait, before and after
// game_restart; a landscape game stays 1024 x 768; --display fixes the size whatever the game
// allows. A window closed by the player (its close event and SDL's quit) terminates the
// application once.
#include <fstream>
#include <string>
#include <vector>

#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/InfoJson.h"

namespace Orientation_game {

namespace {

using namespace gamecode;

// show_debug_message(label + " " + orientation + " " + width + "x" + height)
std::string SayDisplay(const std::string& label) {
    const std::string text =
        Add(Add(Add(Add(Add(Str(label + " "), Call("string", {Call("display_get_orientation")})), Str(" ")),
                    Call("string", {Call("display_get_width")})),
                Str("x")),
            Call("string", {Call("display_get_height")}));
    return Show(text);
}

// Says the display at its creation and in its third frame; the first time through it restarts the
// game there, the second time it ends it with 4.
kit::Package RestartingGame() {
    const std::string create = SayDisplay("create") + SetSelf("t", Num(0)) +
                               Call("variable_global_exists", {Str("restarted")}) + "conv.v.b\nbt known\n" +
                               SetGlobal("restarted", Num(0)) + "known:\nexit.i";
    const std::string step = SetSelf("t", Add(Self("t"), Num(1))) + Self("t") + "push.d 3\ncmp.d.v eq\nbf done\n" +
                             SayDisplay("frame 3") + Global("restarted") + "push.d 0\ncmp.d.v eq\nbf end\n" +
                             SetGlobal("restarted", Num(1)) + Do("game_restart") + "b done\nend:\n" +
                             games::EndGame(4) + "done:\nexit.i";
    return games::SingleRoomGame(create, step);
}

struct Bundle {
    std::string optionsIni;                  // games/options.ini when not empty
    std::vector<std::string> infoOrientations;  // Info.json's UISupportedInterfaceOrientations when not empty
};

games::Screenshot RunBundle(const Bundle& bundle, const std::string& display = "") {
    kit::Package game = RestartingGame();
    games::RunOptions options;
    options.prepare = [bundle](const std::string& dir) {
        if (!bundle.optionsIni.empty()) std::ofstream(dir + "/games/options.ini") << bundle.optionsIni;
        if (!bundle.infoOrientations.empty()) {
            kit::InfoSettings info;
            info.orientations = bundle.infoOrientations;
            kit::WriteInfoJson(dir, info);
        }
    };
    return games::RunScreenshot(game, display, options);
}

constexpr char kPortraitOptions[] =
    "[iOS]\nOrientLandscape=False\nOrientLandscapeFlipped=False\nOrientPortrait=True\nOrientPortraitFlipped=False\n";

TEST(OrientationGame, APortraitOnlyGameByItsOptionsTurnsTheDisplayAndStaysTurnedAfterARestart) {
    const games::Screenshot shot = RunBundle({kPortraitOptions, {}});
    EXPECT_TRUE(games::ExitedWith(shot.run, 4)) << shot.run.output << shot.run.errors;
    ASSERT_TRUE(shot.image.ok) << shot.run.errors;
    EXPECT_EQ(shot.image.width, 768u);
    EXPECT_EQ(shot.image.height, 1024u);
    // The options are read as the runner starts; the display has turned by the game's third frame
    // and stays turned through game_restart.
    EXPECT_TRUE(games::LinesInOrder(shot.run, {"frame 3 1 768x1024", "create 1 768x1024", "frame 3 1 768x1024"}))
        << shot.run.output;
}

TEST(OrientationGame, APortraitOnlyBundleByItsInfoStartsPortrait) {
    const games::Screenshot shot = RunBundle({"", {"UIInterfaceOrientationPortrait", "UIInterfaceOrientationPortraitUpsideDown"}});
    EXPECT_TRUE(games::ExitedWith(shot.run, 4)) << shot.run.output << shot.run.errors;
    ASSERT_TRUE(shot.image.ok) << shot.run.errors;
    EXPECT_EQ(shot.image.width, 768u);
    EXPECT_EQ(shot.image.height, 1024u);
    EXPECT_TRUE(games::LinesInOrder(shot.run, {"create 1 768x1024", "frame 3 1 768x1024", "create 1 768x1024",
                                               "frame 3 1 768x1024"}))
        << shot.run.output;
}

TEST(OrientationGame, LandscapeGamesAndAGivenDisplaySizeKeepTheirSides) {
    const struct {
        const char* name;
        Bundle bundle;
        std::string display;
        uint32_t width, height;
        std::string frame3;
    } cases[] = {
        {"landscape options", {"[iOS]\nOrientLandscape=True\nOrientPortrait=False\n", {}}, "", 1024, 768, "frame 3 0 1024x768"},
        {"every orientation allowed", {"[iOS]\nOrientLandscape=1\nOrientPortrait=1\n", {}}, "", 1024, 768, "frame 3 0 1024x768"},
        {"no orientation keys", {"[iOS]\n", {}}, "", 1024, 768, "frame 3 0 1024x768"},
        {"portrait options, --display given", {kPortraitOptions, {}}, "1024x768", 1024, 768, "frame 3 0 1024x768"},
        {"portrait Info.json, --display given", {"", {"UIInterfaceOrientationPortrait"}}, "640x480", 640, 480, "frame 3 0 640x480"},
        {"landscape-right only Info.json", {"", {"UIInterfaceOrientationLandscapeRight"}}, "", 1024, 768, "frame 3 2 1024x768"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const games::Screenshot shot = RunBundle(c.bundle, c.display);
        EXPECT_TRUE(games::ExitedWith(shot.run, 4)) << shot.run.output << shot.run.errors;
        ASSERT_TRUE(shot.image.ok) << shot.run.errors;
        EXPECT_EQ(shot.image.width, c.width);
        EXPECT_EQ(shot.image.height, c.height);
        EXPECT_TRUE(games::LinesInOrder(shot.run, {c.frame3, c.frame3})) << shot.run.output;
    }
}

// Closing the last window brings SDL's window close and then its quit: the application hears one
// terminate and the run ends with 0.
TEST(OrientationGame, AClosedWindowTerminatesTheApplicationOnce) {
    games::RunOptions options;
    options.frames = 100;
    const std::string script = games::FreshDir("close") + "/events.txt";
    std::ofstream(script) << "3 close\n";
    setenv("VANTLE_INPUT_SCRIPT", script.c_str(), 1);
    kit::Package game = games::SingleRoomGame("exit.i", games::Print("tick") + "exit.i");
    const games::GameResult run = games::RunGame(game, options);
    unsetenv("VANTLE_INPUT_SCRIPT");
    EXPECT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    int terminates = 0, ticks = 0;
    for (const auto& line : run.lines) {
        terminates += line == "appWillTerminate!";
        ticks += line == "tick";
    }
    EXPECT_EQ(terminates, 1) << run.output;
    // Events pushed after 3 frames are handled before the fourth: the run stops there.
    EXPECT_EQ(ticks, 3) << run.output;
}

}  // namespace

}  // namespace Orientation_game
