// A package from before header version 8: offset 44 of its header is the room count, not a major
// version, so the game runs as an old-format game whose rooms keep their own speeds.
#include "games/GameRun.h"

namespace OldHeader_game {

namespace {

TEST(OldHeaderGame, TwoRoomsRunWithTheirOwnRoomSpeeds) {
    for (uint8_t version : {6, 7}) {
        SCOPED_TRACE(int(version));
        kit::Package p(version);
        p.gen8.debugDisabled = 1;
        p.gen8.roomOrder = {0, 1};
        p.options = kit::OptionsDef{};
        const std::string speed = "push.v builtin.room_speed\n" + games::PrintTop();
        kit::ObjectDef first{.name = "o_first"};
        first.events.push_back({0, 0, p.AddCode("vsl_Object_o_first_Create_0",
                                                games::Print("first room") + speed +
                                                    "call.i room_goto_next, 0\npopz.v\nexit.i")});
        kit::ObjectDef second{.name = "o_second"};
        second.events.push_back({0, 0, p.AddCode("vsl_Object_o_second_Create_0",
                                                 games::Print("second room") + speed + games::EndGame(0) + "exit.i")});
        p.objects = {first, second};
        p.rooms = {{.name = "rm_first", .speed = 15, .instances = {{.object = 0, .id = 100001}}},
                   {.name = "rm_second", .speed = 20, .instances = {{.object = 1, .id = 100002}}}};
        const games::GameResult run = games::RunGame(p);
        EXPECT_TRUE(games::ExitedWith(run, 0));
        EXPECT_TRUE(games::LinesInOrder(run, {"first room", "15", "second room", "20", "###game_end###0"}));
    }
}

}  // namespace

}  // namespace OldHeader_game
