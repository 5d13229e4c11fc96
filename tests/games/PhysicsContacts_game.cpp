// A pile of 1,000 boxes dropped on a static ground: every collision event the pile raises, in the
// order raised, folds into one hash with the pair of instances it is for. The order of events is
// the order of the contact stack, so the hash is that order's fingerprint: the number here was
// taken from a run of the contact stack as first written (a scan of every entry for every
// contact), and any change to how the stack finds a pair's entry must keep it.
#include <string>

#include "games/GameCode.h"

namespace PhysicsContacts_game {

namespace {

using games::Invoke;
using games::Num;
using games::Self;
using games::SetSelf;
using games::Show;
using games::Str;

constexpr int32_t kCreate = 0, kStep = 3, kCollision = 4;
constexpr int32_t kColumns = 40, kRows = 25;

std::string Do(const std::string& name, std::initializer_list<std::string> args) {
    return games::Drop(Invoke(name, args));
}
std::string Text(const std::string& prefix, const std::string& value) {
    return Show(Str(prefix) + Invoke("string", {value}) + "add.v.v\n");
}
// A fixture with a box shape of half sizes hw, hh and `density`, bound to the calling instance.
std::string BindBox(double hw, double hh, double density) {
    return SetSelf("fx", Invoke("physics_fixture_create")) +
           Do("physics_fixture_set_box_shape", {Self("fx"), Num(hw), Num(hh)}) +
           Do("physics_fixture_set_density", {Self("fx"), Num(density)}) +
           Do("physics_fixture_bind", {Self("fx"), Num(-1)}) + Do("physics_fixture_delete", {Self("fx")});
}

// global.h = (global.h * 31 + (self.id - 100000) * 1024 + (other.id - 100000)) mod 2147483647, and
// one more event counted in global.n: exact in doubles, and every event's place in the order counts.
const std::string kFoldEvent =
    "push.v global.h\npush.d 31\nmul.d.v\n"
    "push.v self.id\ncall.i real, 1\npush.d 100000\nsub.d.v\npush.d 1024\nmul.d.v\nadd.v.v\n"
    "push.v other.id\ncall.i real, 1\npush.d 100000\nsub.d.v\nadd.v.v\n"
    "push.d 2147483647\nmod.d.v\npop.v.v global.h\n"
    "push.v global.n\npush.d 1\nadd.d.v\npop.v.v global.n\nexit.i";

// Objects: 0 o_ground (a static 520 x 20 box centred at (300, 520)), 1 o_box (a 10 x 10 box of
// density 1, with collision events for o_box and o_ground that fold into the hash), 2 o_driver,
// which makes the boxes in 25 rows of 40, 11 px apart, the lowest row 3 px above the ground, and
// prints the count and hash of the events at step `steps`, where the game ends.
kit::Package PileGame(int32_t steps) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    const int32_t groundCreate = p.AddCode("vsl_Object_o_ground_Create_0", BindBox(260, 10, 0) + "exit.i");
    const int32_t boxCreate = p.AddCode("vsl_Object_o_box_Create_0", BindBox(5, 5, 1) + "exit.i");
    const int32_t boxHitsBox = p.AddCode("vsl_Object_o_box_Collision_1", kFoldEvent);
    const int32_t boxHitsGround = p.AddCode("vsl_Object_o_box_Collision_0", kFoldEvent);
    // for (k = 0; k < rows * columns; k++) instance_create_depth(60 + 11 (k mod columns),
    //     502 - 11 floor(k / columns), 0, o_box)
    const std::string makeBoxes =
        "push.d 0\npop.v.d global.k\nnext:\npush.v global.k\npush.d " + std::to_string(kRows * kColumns) +
        "\ncmp.d.v lt\nbf made\n" +
        Do("instance_create_depth",
           {"push.v global.k\npush.d " + std::to_string(kColumns) + "\nmod.d.v\npush.d 11\nmul.d.v\npush.d 60\nadd.d.v\n",
            "push.d 502\nconv.d.v\n" + Invoke("floor", {"push.v global.k\npush.d " + std::to_string(kColumns) + "\ndiv.d.v\n"}) +
                "push.d 11\nmul.d.v\nsub.v.v\n",
            Num(0), Num(1)}) +
        "push.v global.k\npush.d 1\nadd.d.v\npop.v.v global.k\nb next\nmade:\n";
    const int32_t driverCreate = p.AddCode(
        "vsl_Object_o_driver_Create_0",
        "push.d 0\npop.v.d global.f\npush.d 0\npop.v.d global.h\npush.d 0\npop.v.d global.n\n" + makeBoxes + "exit.i");
    const int32_t driverStep = p.AddCode(
        "vsl_Object_o_driver_Step_0",
        "push.v global.f\npush.d 1\nadd.d.v\npop.v.v global.f\npush.v global.f\npush.d " + std::to_string(steps) +
            "\ncmp.d.v eq\nbf going\n" + Text("events ", "push.v global.n\n") + Text("hash ", "push.v global.h\n") +
            games::EndGame(0) + "going:\nexit.i");
    p.objects = {{.name = "o_ground", .events = {{kCreate, 0, groundCreate}}},
                 {.name = "o_box",
                  .events = {{kCreate, 0, boxCreate}, {kCollision, 1, boxHitsBox}, {kCollision, 0, boxHitsGround}}},
                 {.name = "o_driver", .events = {{kCreate, 0, driverCreate}, {kStep, 0, driverStep}}}};
    kit::RoomDef room{.name = "r_pile", .width = 600, .height = 600, .speed = 60};
    room.physics = true;
    room.gravityX = 0, room.gravityY = 10, room.pixelsToMetres = 0.1f;
    room.instances = {{.x = 300, .y = 520, .object = 0, .id = 100001}, {.x = 0, .y = 0, .object = 2, .id = 100002}};
    p.rooms = {room};
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100002;
    return p;
}

TEST(PhysicsContactsGame, APileRaisesItsCollisionEventsInTheOrderItAlwaysHas) {
    kit::Package game = PileGame(90);
    games::RunOptions options;
    options.timeoutSeconds = 600;
    const games::GameResult run = games::RunGame(game, options);
    const auto tail = [](const std::string& text) { return text.substr(text.size() > 3000 ? text.size() - 3000 : 0); };
    ASSERT_EQ(run.exitCode, 0) << tail(run.output) << tail(run.errors);
    EXPECT_TRUE(run.Has("events 104520")) << run.output;
    EXPECT_TRUE(run.Has("hash 724195819")) << run.output;
}

}  // namespace

}  // namespace PhysicsContacts_game
