// Variadic data-structure built-ins called from a loop by the real program: with one argument (which
// they take as it is, reading nothing past it), with more, and the map's arrays with and without the
// array to fill. The threaded loop's call record and the plain loop's handler print the same lines.
#include <string>

#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace VariadicCalls_game {

namespace {

using namespace gamecode;

TEST(VariadicCallsGame, OneArgumentOrManyTheSameInBothLoops) {
    std::string create = games::Print("calls begin");
    create += SetGlobal("l", Call("ds_list_create")) + SetGlobal("q", Call("ds_queue_create")) +
              SetGlobal("s", Call("ds_stack_create")) + SetGlobal("m", Call("ds_map_create"));
    for (const char* key : {"a", "b", "c"}) create += Do("ds_map_add", {Global("m"), Str(key), Str(std::string("v") + key)});
    std::string body;
    body += Do("ds_list_add", {Global("l"), Local("i"), Add(Str("s"), Call("string", {Local("i")}))});
    body += Do("ds_queue_enqueue", {Global("q")});  // nothing to add
    body += Do("ds_queue_enqueue", {Global("q"), Local("i")});
    body += Do("ds_stack_push", {Global("s"), Add(Str("t"), Call("string", {Local("i")})), Local("i")});
    body += SetGlobal("k", Call("ds_map_keys_to_array", {Global("m")}));
    body += SetGlobal("v", Call("ds_map_values_to_array", {Global("m"), Call("array_create", {Num(1), Str("first")})}));
    create += SetLocal("i", Num(0)) + "b test\nbody:\n" + body + SetLocal("i", Add(Local("i"), Num(1))) + "test:\n" +
              Local("i") + Num(300) + "cmp.v.v lt\nbt body\n";
    create += ShowString(Call("ds_list_size", {Global("l")})) + ShowString(Call("ds_queue_size", {Global("q")})) +
              ShowString(Call("ds_stack_size", {Global("s")})) + Show(Call("ds_list_find_value", {Global("l"), Num(599)})) +
              Show(Call("ds_stack_pop", {Global("s")})) + ShowString(Call("array_length", {Global("k")})) +
              ShowString(Call("array_length", {Global("v")}));
    kit::Package game = games::SingleRoomGame(create + games::Print("calls end") + games::EndGame(0) + "exit.i");
    game.code[0].locals = 1;
    const std::vector<std::string> lines = games::ExpectSameLinesInBothLoops(game, "calls begin", "calls end");
    EXPECT_EQ(lines, (std::vector<std::string>{"600", "300", "600", "s299", "299", "3", "4"}));
}

}  // namespace

}  // namespace VariadicCalls_game
