// Instances made and destroyed while rooms change and the game restarts: a persistent object makes a
// crowd at every room start and destroys it at every room end; each of the crowd, destroyed, makes
// another (until a bound) and destroys a persistent one; a persistent one's destroy and clean-up
// events make more. Rooms go forward and back, then the game restarts with persistent instances
// alive, then ends. The run ends cleanly with no sanitizer report, and says how far it got.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace InstanceRoomChurn_game {

namespace {

using namespace games;
using expr::Concat;
using expr::G;
using expr::Text;

constexpr int32_t kCreate = 0, kDestroy = 1, kStep = 3, kOther = 7, kCleanUp = 12;
constexpr int32_t kRoomStart = 4, kRoomEnd = 5;
constexpr int32_t kKeeper = 0, kCrowd = 1, kDriver = 2;

std::string Count(const std::string& name) { return "push.v global." + name + "\npush.d 1\nadd.d.v\npop.v.v global." + name + "\n"; }
std::string Make(int32_t object) {
    return Drop(Invoke("instance_create_depth", {Invoke("irandom", {Num(300)}), Invoke("irandom", {Num(300)}),
                                                 Invoke("irandom", {Num(50)}), Num(object)}));
}
// Runs `code` while global.made is below the bound (labels: `tag`).
std::string Bounded(const std::string& tag, const std::string& code) {
    return "push.v global.made\npush.d 3000\ncmp.d.v lt\nbf " + tag + "\n" + Count("made") + code + tag + ":\n";
}

kit::Package ChurnGame() {
    kit::Package p = RoomZeroPackage(100001);
    std::string crowd;
    for (int k = 0; k < 40; ++k) crowd += Make(kCrowd);
    const int32_t keeperStart = p.AddCode("k_start", Count("starts") + Bounded("more", crowd) + "exit.i");
    const int32_t keeperEnd = p.AddCode("k_end", Drop(Invoke("instance_destroy", {Num(kCrowd)})) + "exit.i");
    const int32_t keeperDestroy = p.AddCode("k_destroy", Count("kdestroys") + Bounded("more", Make(kCrowd) + Make(kKeeper)) + "exit.i");
    const int32_t keeperCleanUp = p.AddCode("k_clean", Bounded("more", Make(kCrowd)) + "exit.i");
    const int32_t crowdDestroy = p.AddCode(
        "c_destroy", Count("cdestroys") + Bounded("more", Make(kCrowd)) +
                         Drop(Invoke("instance_destroy", {Invoke("instance_find", {Num(kKeeper), Num(1)})})) + "exit.i");
    // The counters are set once: the restart keeps the globals, and runs this again.
    std::string init;
    for (const char* name : {"starts", "made", "kdestroys", "cdestroys", "f", "restarts"}) init += Num(0) + "pop.v.v global." + std::string(name) + "\n";
    const int32_t driverCreate =
        p.AddCode("d_create", Invoke("variable_global_exists", {Str("restarts")}) + "conv.v.b\nbt known\n" + init + "known:\n" +
                                  Make(kKeeper) + Make(kKeeper) + Make(kKeeper) + "exit.i");
    const int32_t driverStep = p.AddCode(
        "d_step", Count("f") + gamecode::InFrame(5, Drop(Invoke("room_goto_next"))) +
                      gamecode::InFrame(10, Drop(Invoke("room_goto_previous"))) +
                      gamecode::InFrame(12, Drop(Invoke("instance_destroy", {Num(kCrowd)})) + Make(kKeeper)) +
                      gamecode::InFrame(15, Count("restarts") + "push.v global.restarts\npush.d 1\ncmp.d.v eq\nbf once\n" +
                                               Drop(Invoke("game_restart")) + "once:\n") +
                      gamecode::InFrame(25, Show(Concat(Str("starts "), Text(G("starts")))) +
                                                Show(Concat(Str("made "), Text(G("made")))) +
                                                Show(Concat(Str("crowd destroys "), Text(G("cdestroys")))) + EndGame(0)) +
                      "exit.i");
    p.objects = {{.name = "o_keeper",
                  .persistent = true,
                  .events = {{kOther, kRoomStart, keeperStart},
                             {kOther, kRoomEnd, keeperEnd},
                             {kDestroy, 0, keeperDestroy},
                             {kCleanUp, 0, keeperCleanUp}}},
                 {.name = "o_crowd", .events = {{kDestroy, 0, crowdDestroy}}},
                 {.name = "o_driver", .persistent = true, .events = {{kCreate, 0, driverCreate}, {kStep, 0, driverStep}}}};
    kit::RoomDef first{.name = "r_first", .width = 300, .height = 300, .speed = 60};
    first.instances = {{.x = 0, .y = 0, .object = kDriver, .id = 100001}};
    kit::RoomDef second{.name = "r_second", .width = 300, .height = 300, .speed = 60};
    p.rooms = {first, second};
    p.gen8.roomOrder = {0, 1};
    return p;
}

}  // namespace

TEST(InstanceRoomChurnGame, InstancesMadeAndDestroyedAcrossRoomsAndARestart) {
    kit::Package game = ChurnGame();
    RunOptions options;
    options.frames = 200;
    const GameResult run = RunGame(game, options);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_GT(run.NumberAfter("starts "), 2) << run.output;
    EXPECT_GT(run.NumberAfter("crowd destroys "), 100) << run.output;
    EXPECT_GT(run.NumberAfter("made "), 100) << run.output;
}

}  // namespace InstanceRoomChurn_game
