// Data-structure containers in a real run: lists, maps, stacks, queues and grids made, filled and read
// by a create event, one destroyed, and the resource report counting what is left.
#include "games/GameExpr.h"

namespace Containers_game {

namespace {

using namespace gamecode;

TEST(ContainersGame, EachKindKeepsWhatItIsGivenAndTheReportCountsTheLiveOnes) {
    std::string create;
    create += SetGlobal("l", Call("ds_list_create"));
    create += Do("ds_list_add", {Global("l"), Num(10), Num(20), Num(30)});
    create += ShowString(Call("ds_list_size", {Global("l")}));
    create += ShowString(Call("ds_list_find_value", {Global("l"), Num(1)}));
    create += SetGlobal("m", Call("ds_map_create"));
    create += Do("ds_map_add", {Global("m"), Str("key"), Str("value")});
    create += Show(Call("ds_map_find_value", {Global("m"), Str("key")}));
    create += ShowString(Call("ds_map_exists", {Global("m"), Str("nope")}));
    create += SetGlobal("s", Call("ds_stack_create"));
    create += Do("ds_stack_push", {Global("s"), Num(1), Num(2)});
    create += ShowString(Call("ds_stack_pop", {Global("s")}));
    create += SetGlobal("q", Call("ds_queue_create"));
    create += Do("ds_queue_enqueue", {Global("q"), Num(1), Num(2)});
    create += ShowString(Call("ds_queue_dequeue", {Global("q")}));
    create += SetGlobal("g", Call("ds_grid_create", {Num(3), Num(3)}));
    create += Do("ds_grid_set", {Global("g"), Num(1), Num(2), Num(7)});
    create += ShowString(Call("ds_grid_get", {Global("g"), Num(1), Num(2)}));
    // The list goes; the map stays (ds_exists takes the kind: 2 list, 1 map).
    create += Do("ds_list_destroy", {Global("l")});
    create += ShowString(Call("ds_exists", {Global("l"), Num(2)}));
    create += ShowString(Call("ds_exists", {Global("m"), Num(1)}));
    create += Do("debug_event", {Str("ResourceCounts")});
    kit::Package p = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"3", "20", "value", "0", "2", "1", "7", "0", "1",  //
                                          "Resource Counts", "DS Lists: 0", "DS Maps: 1", "DS Queues: 1",
                                          "DS Grids: 1", "DS Priority: 0", "DS Stacks: 1", "Rooms: 1",
                                          "Instances: 1", "###game_end###0"}));
}

TEST(ContainersGame, AStructKeptOnlyByAListOutlivesFullCollections) {
    // The create event puts a struct (made by json_parse) into a list and forgets it; every step asks
    // for a full collection; the fifth step reads the struct back through the list.
    const std::string create =
        SetGlobal("l", Call("ds_list_create")) +
        Do("ds_list_add", {Global("l"), Call("json_parse", {Str("{\\\"hp\\\": 12}")})}) + SetGlobal("steps", Num(0));
    const std::string step =
        Do("gc_collect") + SetGlobal("steps", Add(Global("steps"), Num(1))) + Global("steps") + Num(5) +
        "cmp.v.v eq\nbf more\n" +
        ShowString(Call("variable_struct_get", {Call("ds_list_find_value", {Global("l"), Num(0)}), Str("hp")})) +
        games::EndGame(0) + "more:\nexit.i";
    kit::Package p = games::SingleRoomGame(create + "exit.i", step);
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"12", "###game_end###0"}));
}

}  // namespace

}  // namespace Containers_game
