// Many instances of one object going through deactivation, depth changes and destruction while
// rooms change under them: a plain room left with every instance deactivated and its depth changes
// still queued, and a persistent room left and entered again. The object's instance lists and the
// pending-change arrays must agree with the rooms throughout (what instance_number and
// instance_exists read), with no sanitizer report on the way.
#include "games/GameCode.h"
#include "games/GameRun.h"

namespace InstanceChurn_game {

namespace {

using namespace games;

constexpr int32_t kStep = 3;
constexpr int32_t kMobs = 40;  // past the length at which an object's list keeps an index
constexpr int32_t kPlainFirst = 100000, kKeptFirst = 100100, kController = 200000;

std::string At(int32_t n, const std::string& then) {
    const std::string skip = "not" + std::to_string(n);
    return "push.v global.step\npush.d " + std::to_string(n) + "\ncmp.d.v eq\nbf " + skip + "\n" + then + skip + ":\n";
}
std::string Goto(int32_t room) { return Drop(Invoke("room_goto", {Num(room)})); }
// Queues a depth change on each of the `count` mobs from `first`.
std::string Depths(int32_t first, int32_t count) {
    std::string code;
    for (int32_t n = 0; n < count; ++n)
        code += Drop(Invoke("variable_instance_set", {Num(first + n), Str("depth"), Num(-n)}));
    return code;
}
std::string Destroy(int32_t first, int32_t count) {
    std::string code;
    for (int32_t n = 0; n < count; ++n) code += Drop(Invoke("instance_destroy", {Num(first + n)}));
    return code;
}
std::string Count(const std::string& label) { return Show(Str(label)) + Show(Invoke("instance_number", {Num(0)})); }

kit::Package ChurnGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    p.objects = {kit::ObjectDef{.name = "mob"}};
    kit::ObjectDef controller{.name = "ctl", .persistent = true, .depth = 100};
    const std::string step = "push.v global.step\npush.d 1\nadd.d.v\npop.v.v global.step\n";
    const std::string deactivateAll = Drop(Invoke("instance_deactivate_all", {Num(1)}));
    controller.events = {
        {0, 0, p.AddCode("ctl_create", "push.d 0\nconv.d.v\npop.v.v global.step\nexit.i")},
        {kStep, 0,
         p.AddCode("ctl_step",
                   step +
                       // The plain room goes with every mob deactivated, depth changes queued on half of
                       // them and three destroyed.
                       At(1, Count("plain") + Depths(kPlainFirst, kMobs / 2) + Destroy(kPlainFirst + 30, 3) + deactivateAll +
                                 Goto(1)) +
                       // The persistent room is left with five of its mobs destroyed, ten depth changes
                       // queued and every mob deactivated.
                       At(2, Count("kept") + Depths(kKeptFirst, 10) + Destroy(kKeptFirst, 5) + deactivateAll + Goto(0)) +
                       At(3, Count("plain again") + Depths(kPlainFirst, 10) + Goto(1)) +
                       At(4, Drop(Invoke("instance_activate_all")) + Depths(kKeptFirst + 5, 10)) +
                       At(5, Count("kept again") + Show(Str("gone")) + Show(Invoke("instance_exists", {Num(kKeptFirst)})) +
                                 Show(Str("still")) + Show(Invoke("instance_exists", {Num(kKeptFirst + 5)})) + EndGame(0)) +
                       "exit.i")}};
    p.objects.push_back(controller);
    kit::RoomDef plain{.name = "r_plain"};
    kit::RoomDef kept{.name = "r_kept", .persistent = true};
    for (int32_t n = 0; n < kMobs; ++n) {
        plain.instances.push_back({.x = 8 * n, .object = 0, .id = kPlainFirst + n});
        kept.instances.push_back({.x = 8 * n, .object = 0, .id = kKeptFirst + n});
    }
    plain.instances.push_back({.object = 1, .id = kController});
    p.rooms = {plain, kept};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = kController;
    return p;
}

TEST(InstanceChurnGame, ListsAndPendingChangesFollowInstancesAcrossRoomChanges) {
    kit::Package game = ChurnGame();
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_EQ(run.NumberOnLineAfter("plain"), kMobs) << run.output;
    EXPECT_EQ(run.NumberOnLineAfter("kept"), kMobs) << run.output;
    EXPECT_EQ(run.NumberOnLineAfter("plain again"), kMobs) << run.output;
    EXPECT_EQ(run.NumberOnLineAfter("kept again"), kMobs - 5) << run.output;
    EXPECT_EQ(run.NumberOnLineAfter("gone"), 0) << run.output;
    EXPECT_EQ(run.NumberOnLineAfter("still"), 1) << run.output;
}

}  // namespace

}  // namespace InstanceChurn_game
