// Extension packages whose initialisation and finalisation functions are scripts of the game, run
// by vantle across a restart and an end: each start runs the initialisation once, each game end
// (the restart too) the finalisation once, and nothing is left behind.
#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/ExtensionWriter.h"

namespace ExtensionReview_game {

namespace {

using namespace gamecode;

constexpr int32_t kStep = 3;

kit::Package WalkGame(int restartFrame, int endFrame, const std::string& initBody, const std::string& finalBody,
                      const std::string& stepBody = "") {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    auto code = [&p](const std::string& name, const std::string& body) { return p.AddCode(name, body + "exit.i"); };
    p.scripts.push_back({"vsl_Script_ext_init", code("vsl_Script_ext_init", initBody)});
    p.scripts.push_back({"vsl_Script_ext_final", code("vsl_Script_ext_final", finalBody)});
    kit::ObjectDef o{.name = "o_walk"};
    o.events = {
        {0, 0, code("walk_create", SetGlobal("f", Num(0)))},
        {kStep, 0, code("walk_step", SetGlobal("f", Add(Global("f"), Num(1))) + InFrame(restartFrame, Do("game_restart")) +
                                         InFrame(endFrame, games::EndGame(3)) + stepBody)},
    };
    games::OneInstanceRoom(p, o);
    kit::ExtensionDef tools{.origin = "maker", .name = "Walks", .className = "WalksClass"};
    tools.files = {{.fileName = "walks.ext", .initName = "ext_init", .finalName = "ext_final",
                    .functions = {{.name = "walk_fn", .externalName = "walk", .id = 1, .argKinds = {2}}}}};
    kit::AddExtensions(p, {tools});
    return p;
}

TEST(ExtensionReviewGame, InitialisationAndFinalisationScriptsRunOncePerStartAndEnd) {
    // The finalisation script keeps its temporary self in a global and calls the package's own
    // function; the restart then drops both.
    const std::string final = Show(Str("final")) + SetGlobal("kept", "push.v self.id\n") +
                              Show(Add(Str("fn "), Call("string", {Call("walk_fn", {Num(4)})})));
    // Every second step restarts (the restart resets the step count); the run stops after seven
    // frames, so three restarts and the final game end.
    kit::Package game = WalkGame(2, -1, Show(Str("init")), final);
    games::RunOptions options;
    options.frames = 7;
    const games::GameResult run = games::RunGame(game, options);
    ASSERT_EQ(run.signal, 0) << run.errors << run.output;
    EXPECT_TRUE(games::LinesInOrder(run, {"init", "final", "fn 0", "init", "final", "fn 0", "init"})) << run.output;
    int inits = 0, finals = 0;
    for (const std::string& l : run.lines) {
        inits += l == "init";
        finals += l == "final";
    }
    EXPECT_EQ(inits, 4) << run.output;
    EXPECT_EQ(finals, 4) << run.output;
    EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;
}

// An uncaught error inside either walk: the report names the walk, not the Create event of object
// "<undefined>" left in the error context by whatever ran last. Each run, and one whose error comes
// from an ordinary event, ends with the error's status and nothing of the loaded packages left over.
TEST(ExtensionReviewGame, AnErrorInAWalkNamesTheWalk) {
    const std::string fail = games::Drop(games::Invoke("real", {Str("xyz")}));
    const struct {
        const char* walk;
        std::string initBody, finalBody, stepBody;
        const char* report;
    } cases[] = {
        {"init", fail, "", "", "ERROR in an extension initialization function"},
        {"final", "", fail, "", "ERROR in an extension finalization function"},
        {"step", "", "", fail, "Step Event"},
    };
    for (const auto& c : cases) {
        games::RunOptions options;
        options.frames = 5;
        SCOPED_TRACE(c.walk);
        kit::Package game = WalkGame(-1, 2, c.initBody, c.finalBody, c.stepBody);
        const std::string all = games::ExpectUncaughtErrorNamed(game, c.report, options);
        EXPECT_EQ(all.find("<undefined>"), std::string::npos) << all;
        EXPECT_EQ(all.find("LeakSanitizer"), std::string::npos) << all;
    }
}

}  // namespace

}  // namespace ExtensionReview_game
