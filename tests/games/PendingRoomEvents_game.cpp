// Events while a room change is on its way, run by vantle: a time-line moment that goes to another
// room is the last moment of the pass, and the events sent to the whole room (room start here) do not
// run while the change is pending, not even for a persistent instance.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"
#include "kit/TimeLineWriter.h"

namespace PendingRoomEvents_game {

namespace {

using namespace gamecode;

constexpr int32_t kCreate = 0, kOther = 7, kRoomStart = 4, kGameEnd = 3, kRoomEnd = 5;

// Makes the game two rooms: r_first holds one instance of `first`, r_second one of `second`.
void TwoRooms(kit::Package& p, const kit::ObjectDef& first, const kit::ObjectDef& second) {
    p.objects = {first, second};
    kit::RoomDef r0{.name = "r_first"};
    r0.instances = {{.object = 0, .id = 100001}};
    kit::RoomDef r1{.name = "r_second"};
    r1.instances = {{.object = 1, .id = 100002}};
    p.rooms = {r0, r1};
    p.gen8.roomOrder = {0, 1};
}

// The second room's object: shows "second room" as it is made, and ends the game when `ends`.
kit::ObjectDef Arrival(kit::Package& p, bool ends) {
    kit::ObjectDef o{.name = "o_arrival"};
    o.events = {{kCreate, 0,
                 p.AddCode("vsl_Object_o_arrival_Create_0",
                           Show(Str("second room")) + (ends ? games::EndGame(0) : std::string()) + "exit.i")}};
    return o;
}

// Two moments in one step (the time line runs at speed 2 from moment 0); the first goes to the
// second room.
TEST(PendingRoomEventsGame, AMomentThatChangesTheRoomIsTheLastOfThePass) {
    kit::Package game = games::RoomZeroPackage(100002);
    kit::ObjectDef player{.name = "o_player"};
    player.events = {{kCreate, 0,
                      game.AddCode("vsl_Object_o_player_Create_0", SetSelf("timeline_index", Num(0)) +
                                                                       SetSelf("timeline_speed", Num(2)) +
                                                                       SetSelf("timeline_running", Num(1)) + "exit.i")}};
    const int first = game.AddCode("vsl_Timeline_tl_two_0", Show(Str("moment 0")) + Do("room_goto", {Num(1)}) + "exit.i");
    const int second = game.AddCode("vsl_Timeline_tl_two_1", Show(Str("moment 1")) + "exit.i");
    kit::AddTimeLines(game, {{.name = "tl_two", .moments = {{0, first}, {1, second}}}});
    TwoRooms(game, player, Arrival(game, true));
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"moment 0", "second room"})) << run.output;
    EXPECT_FALSE(run.Has("moment 1")) << run.output;
}

// A persistent instance's create event goes to the second room: the first room's start (sent to the
// whole room after the creation events) does not run; the second room's does, and ends the game.
TEST(PendingRoomEventsGame, RoomStartDoesNotRunWhileARoomChangeIsPending) {
    kit::Package game = games::RoomZeroPackage(100002);
    kit::ObjectDef keeper{.name = "o_keeper", .persistent = true};
    const std::string room = "push.v builtin.room\n";
    keeper.events = {
        {kCreate, 0, game.AddCode("vsl_Object_o_keeper_Create_0", Do("room_goto", {Num(1)}) + "exit.i")},
        {kOther, kRoomStart,
         game.AddCode("vsl_Object_o_keeper_Other_4", Show(Add(Str("room start "), Call("string", {room}))) + room +
                                                          "push.i 1\ncmp.i.v eq\nbf stay\n" + games::EndGame(0) +
                                                          "stay:\nexit.i")}};
    TwoRooms(game, keeper, Arrival(game, false));
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"second room", "room start 1"})) << run.output;
    EXPECT_FALSE(run.Has("room start 0")) << run.output;
}

// The game ends while the room's end event asks for another room: the game-end event still runs (a
// game saves there), and the game ends rather than going to that room.
TEST(PendingRoomEventsGame, AGameEndingWhileItsRoomEndGoesElsewhereStillRunsGameEnd) {
    kit::Package game = games::RoomZeroPackage(100002);
    kit::ObjectDef leaver{.name = "o_leaver"};
    leaver.events = {
        {kCreate, 0, game.AddCode("vsl_Object_o_leaver_Create_0", games::EndGame(0) + "exit.i")},
        {kOther, kRoomEnd, game.AddCode("vsl_Object_o_leaver_Other_5", Show(Str("room end")) + Do("room_goto", {Num(1)}) + "exit.i")},
        {kOther, kGameEnd, game.AddCode("vsl_Object_o_leaver_Other_3", Show(Str("game end")) + "exit.i")}};
    TwoRooms(game, leaver, Arrival(game, true));
    const games::GameResult run = games::RunGame(game);
    ASSERT_TRUE(games::ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(games::LinesInOrder(run, {"room end", "game end"})) << run.output;
    EXPECT_FALSE(run.Has("second room")) << run.output;
}

}  // namespace

}  // namespace PendingRoomEvents_game
