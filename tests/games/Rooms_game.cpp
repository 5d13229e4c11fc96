// Rooms in a real run: switching back and forth, a persistent instance carried through every room, a
// persistent room that keeps its instances and their state, a room that starts afresh each visit,
// and the resource report counting rooms and the current room's instances.
#include "games/GameRun.h"

namespace Rooms_game {

namespace {

using games::EndGame;
using games::Print;
using games::PrintTop;

constexpr int32_t kOther = 7, kRoomStart = 4;

// show_debug_message(prefix + string(<value pushed by `value`>))
std::string PrintWith(const std::string& prefix, const std::string& value) {
    return "push.s \"" + prefix + "\"\nconv.s.v\n" + value + "call.i string, 1\nadd.v.v\n" + PrintTop();
}

// The room-start event of the keeper: counts the visits and walks r0 -> r1 -> r0 -> r1, then reports
// and ends the game.
std::string KeeperRoomStart() {
    std::string code = "push.v global.visits\npush.d 1\nadd.d.v\npop.v.v global.visits\n" +
                       PrintWith("visit ", "push.v global.visits\n") +
                       PrintWith("keepers ", "push.d 0\nconv.d.v\ncall.i instance_number, 1\n");
    code += "push.v global.visits\npush.d 4\ncmp.d.v eq\nbt last\n"
            "push.v global.visits\npush.d 2\ncmp.d.v eq\nbt back\n"
            "call.i room_goto_next, 0\npopz.v\nb done\n"
            "back:\npush.d 0\nconv.d.v\ncall.i room_goto, 1\npopz.v\nb done\n"
            "last:\n"
            "push.s \"ResourceCounts\"\nconv.s.v\ncall.i debug_event, 1\npopz.v\n" +
            EndGame(4) + "done:\nexit.i";
    return code;
}

kit::Package RoomsGame() {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.options = kit::OptionsDef{};
    kit::ObjectDef keeper{.name = "o_keeper", .persistent = true, .depth = -10};
    keeper.events = {
        {0, 0, p.AddCode("vsl_Object_o_keeper_Create_0", "push.d 0\nconv.d.v\npop.v.v global.visits\n" +
                                                              Print("keeper create") + "exit.i")},
        {kOther, kRoomStart, p.AddCode("vsl_Object_o_keeper_Other_4", KeeperRoomStart())}};
    kit::ObjectDef local{.name = "o_local"};
    local.events = {{0, 0, p.AddCode("vsl_Object_o_local_Create_0", Print("local create") + "exit.i")}};
    // The counter lives in the persistent room: its state survives the visit to the other room.
    kit::ObjectDef counter{.name = "o_counter"};
    counter.events = {
        {0, 0, p.AddCode("vsl_Object_o_counter_Create_0",
                         "push.d 0\nconv.d.v\npop.v.v self.n\n" + Print("counter create") + "exit.i")},
        {kOther, kRoomStart,
         p.AddCode("vsl_Object_o_counter_Other_4", "push.v self.n\npush.d 1\nadd.d.v\npop.v.v self.n\n" +
                                                       PrintWith("counter ", "push.v self.n\n") + "exit.i")}};
    p.objects = {keeper, local, counter};
    kit::RoomDef r0{.name = "r_hall"};
    r0.instances = {{.object = 0, .id = 100001}, {.object = 1, .id = 100002}};
    kit::RoomDef r1{.name = "r_vault", .persistent = true};
    r1.instances = {{.object = 2, .id = 100003}};
    p.rooms = {r0, r1};
    p.gen8.roomOrder = {0, 1};
    p.gen8.lastInstanceId = 100003;
    return p;
}

TEST(RoomsGame, PersistentInstanceAndRoomSurviveSwitchesAndTheReportCountsThem) {
    kit::Package p = RoomsGame();
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 4));
    EXPECT_TRUE(games::LinesInOrder(run, {
        // r_hall, first visit
        "keeper create", "local create", "visit 1", "keepers 1",
        // r_vault: the keeper came along
        "counter create", "visit 2", "keepers 1", "counter 1",
        // r_hall again: its placed keeper is the carried one; the room's other instance is new
        "local create", "visit 3", "keepers 1",
        // r_vault again: the counter kept its state and is not created again
        "visit 4", "keepers 1", "Resource Counts", "Rooms: 2", "Instances: 2", "###game_end###4", "counter 2"}));
    int keeperCreates = 0, counterCreates = 0;
    for (const auto& line : run.lines) {
        keeperCreates += line == "keeper create";
        counterCreates += line == "counter create";
    }
    EXPECT_EQ(keeperCreates, 1);
    EXPECT_EQ(counterCreates, 1);
}

}  // namespace

}  // namespace Rooms_game
