// Games and the dialogs: a run-time error no one catches shows the modal message box, which takes
// its answer from the answer script beside the game package (headless) and lets the game end as before.
#include <fstream>
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace Dialogs_game {

namespace {

kit::Package ErrorGame() {
    kit::Package p = games::RoomZeroPackage(100010);
    const int code = p.AddCode("vsl_Object_o_ctrl_Create_0",
                               games::Print("before") + "pushi.e 1\npushi.e 0\ndiv.i.i\npopz.i\n" + games::Print("after") + "exit.i");
    p.objects = {{.name = "o_ctrl", .events = {{0, 0, code}}}};
    p.rooms = {{.name = "rm_dialogs", .speed = 60, .instances = {{.object = 0, .id = 100001}}}};
    return p;
}

TEST(DialogsGame, AnUncaughtErrorShowsTheModalBoxWhichTakesTheScriptedAnswer) {
    const struct {
        const char* script;  // null: no answer file
        const char* line;    // a line the box's answer prints, or null
    } cases[] = {
        {nullptr, nullptr},
        {"button 0\n", nullptr},
        {"text x\n", "Dialog answers: \"text x\" does not answer the message box of dialog -1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script ? c.script : "no script");
        kit::Package game = ErrorGame();
        games::RunOptions options;
        if (c.script) {
            const std::string script = c.script;
            options.prepare = [script](const std::string& bundle) { std::ofstream(bundle + "/games/dialog_answers.txt") << script; };
        }
        const games::GameResult run = games::RunGame(game, options);
        EXPECT_TRUE(games::ExitedWith(run, 1));
        EXPECT_TRUE(run.Has("before"));
        EXPECT_FALSE(run.Has("after"));
        EXPECT_TRUE(run.HasPrefix("Vantle: ")) << run.output;
        EXPECT_TRUE(run.OutputContains("DoDiv :: Divide by zero")) << run.output;
        if (c.line) {
            EXPECT_TRUE(run.Has(c.line)) << run.output;
        }
        EXPECT_FALSE(run.OutputContains("Dialog answers: passing over")) << run.output;
    }
}

}  // namespace

}  // namespace Dialogs_game
