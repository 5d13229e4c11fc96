// A game that makes and destroys many instances and structs every step, while a map has keys
// replaced at full load: the collector's table, the instance lists and the map stay whole (the
// sanitizer build checks every access and leak), and the counts come out as the steps say.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace ObjectChurn_game {

namespace {

using gamecode::Call;
using gamecode::Do;
using gamecode::Global;
using gamecode::Num;
using gamecode::SetGlobal;
using gamecode::SetSelf;
using gamecode::Str;

constexpr int kSteps = 240, kPerStep = 40;

TEST(ObjectChurnGame, ManyInstancesAndStructsMadeAndDestroyedEachStep) {
    kit::Package game = kit::SingleRoomGame(SetGlobal("made", Num(0)) + SetGlobal("steps", Num(0)) +
                                                SetGlobal("m", Call("ds_map_create")) + "exit.i",
                                            "");
    // o_churn's create event: a struct holding an array; the game counts the instances made.
    kit::ObjectDef churn{.name = "o_churn"};
    churn.events.push_back({0, 0, game.AddCode("vsl_Object_o_churn_Create_0",
                                               SetSelf("s", games::Struct({{"a", games::Array({Num(1), Num(2), Num(3)})}})) +
                                                   SetGlobal("made", gamecode::Add(Global("made"), Num(1))) + "exit.i")});
    game.objects.push_back(churn);
    std::string step = Do("instance_destroy", {Num(1)});
    for (int i = 0; i < kPerStep; ++i) {
        step += Do("instance_create_depth", {Num(i * 3), Num(i * 5), Num(0), Num(1)});
        // Replaces of keys the map already holds (the map fills in the first step).
        step += Do("ds_map_replace", {Global("m"), Str("k" + std::to_string(i)), Global("steps")});
    }
    // The last step shows how many were made and how many are left, then ends the game.
    step += games::CountStepsToEnd(kSteps, gamecode::IfEq(Global("steps"), Num(kSteps),
                                                         gamecode::ShowString(Global("made")) +
                                                             gamecode::ShowString(Call("instance_number", {Num(1)})) +
                                                             gamecode::ShowString(Call("ds_map_size", {Global("m")}))));
    game.objects[0].events.push_back({3, 0, game.AddCode("vsl_Object_o_game_Step_0", step + "exit.i")});
    games::RunOptions options;
    options.frames = kSteps + 60;
    const games::GameResult run = games::RunGame(game, options);
    const std::string all = run.output + run.errors;
    EXPECT_TRUE(games::ExitedWith(run, 0)) << all;
    EXPECT_TRUE(run.Has(std::to_string(kSteps * kPerStep))) << all;
    EXPECT_TRUE(run.Has(std::to_string(kPerStep))) << all;
    EXPECT_EQ(all.find("Sanitizer"), std::string::npos) << all;
}

}  // namespace

}  // namespace ObjectChurn_game
