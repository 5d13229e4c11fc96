// JSON in a real run: text parsed into structs and arrays and written back, ds_map text both ways,
// and numbers beyond 64 bits kept as reals.
#include "games/GameExpr.h"

namespace Json_game {

namespace {

using namespace gamecode;

TEST(JsonGame, ParsedStructsAndMapsReadAndWriteBack) {
    std::string create;
    create += SetGlobal("s", Call("json_parse", {Str("{\\\"list\\\": [1, 2, 3], \\\"name\\\": \\\"ann\\\"}")}));
    create += ShowString(Call("array_length", {Call("variable_struct_get", {Global("s"), Str("list")})}));
    create += Show(Call("variable_struct_get", {Global("s"), Str("name")}));
    create += Show(Call("json_stringify", {Call("variable_struct_get", {Global("s"), Str("list")})}));
    create += SetGlobal("m", Call("json_decode", {Str("{\\\"k\\\": 5}")}));
    create += ShowString(Call("ds_map_find_value", {Global("m"), Str("k")}));
    create += Show(Call("json_encode", {Global("m")}));
    kit::Package p = games::SingleRoomGame(create + games::EndGame(0) + "exit.i");
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"3", "ann", "[ 1.0, 2.0, 3.0 ]", "5", "{ \"k\": 5.0 }", "###game_end###0"}));
}

TEST(JsonGame, IntegersBeyond64BitsStayReals) {
    // 2^70 does not fit 64 bits: it stays a real above 1e21.
    const std::string big =
        Call("variable_struct_get", {Call("json_parse", {Str("{\\\"big\\\": 1180591620717411303424}")}), Str("big")});
    kit::Package p = games::SingleRoomGame(big + Num(1e21) + "cmp.v.v gt\nbf cut\n" + games::Print("big stays a real") +
                                           "b done\ncut:\n" + games::Print("big was cut") + "done:\n" +
                                           games::EndGame(0) + "exit.i");
    const games::GameResult run = games::RunGame(p);
    EXPECT_TRUE(games::ExitedWith(run, 0));
    EXPECT_TRUE(games::LinesInOrder(run, {"big stays a real", "###game_end###0"}));
}

}  // namespace

}  // namespace Json_game
