// The list built-ins read every argument before they look the list up: an argument whose conversion
// destroys the list and makes a new one in its place (the same index) sends the call to the new list,
// the one the index names when the built-in acts, never to the one that was destroyed.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace ListArgumentsFirst_game {

namespace {

using namespace games;
using namespace games::expr;

// A struct whose conversion runs script 0: it destroys global.l, makes global.m = [3, 1, 2] (which
// takes the freed index) and converts to 1.
std::string Swapping() { return Struct({{"toString", Method(ScriptIndex(0))}}); }

struct Case {
    const char* tag;
    std::string call;     // with global.l as the list and Swapping() as the converted argument
    std::string shown;    // what is shown of global.m afterwards
    const char* expected;
};

}  // namespace

TEST(ListArgumentsFirstGame, AConversionThatReplacesTheListActsOnTheNewOne) {
    const std::string swap = Drop(Invoke("ds_list_destroy", {G("l")})) + SetG("m", Invoke("ds_list_create")) +
                             Drop(Invoke("ds_list_add", {G("m"), Num(3), Num(1), Num(2)})) + Num(1);
    const std::string second = Invoke("ds_list_find_value", {G("m"), Num(1)});
    const std::vector<Case> cases = {
        {"insert", Drop(Invoke("ds_list_insert", {G("l"), Swapping(), Str("x")})), second, "x"},
        {"replace", Drop(Invoke("ds_list_replace", {G("l"), Swapping(), Num(9)})), second, "9"},
        {"delete", Drop(Invoke("ds_list_delete", {G("l"), Swapping()})), second, "2"},
        {"set_post", Drop(Invoke("ds_list_set_post", {G("l"), Swapping(), Num(9)})), second, "9"},
        {"set_pre", Drop(Invoke("ds_list_set_pre", {G("l"), Swapping(), Num(9)})), second, "9"},
        {"mark_list", Drop(Invoke("ds_list_mark_as_list", {G("l"), Swapping()})), Invoke("ds_list_is_list", {G("m"), Num(1)}), "1"},
        {"mark_map", Drop(Invoke("ds_list_mark_as_map", {G("l"), Swapping()})), Invoke("ds_list_is_map", {G("m"), Num(1)}), "1"},
        {"find_value", SetG("found", Invoke("ds_list_find_value", {G("l"), Swapping()})), G("found"), "1"},
        {"is_list", SetG("found", Invoke("ds_list_is_list", {G("l"), Swapping()})), Text(G("found")), "0"},
    };
    std::string create;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        create += SetG("l", Invoke("ds_list_create")) + Drop(Invoke("ds_list_add", {G("l"), Num(7), Num(7), Num(7)})) +
                  SetG("l0", G("l")) + c.call +
                  Show(Concat(Str(std::string(c.tag) + " same "), Text(G("m") + G("l0") + "cmp.v.v eq\nconv.b.v\n"))) +
                  Show(Concat(Str(std::string(c.tag) + " "), Text(c.shown))) + Drop(Invoke("ds_list_destroy", {G("m")}));
        expected.push_back(std::string(c.tag) + " same 1");
        expected.push_back(std::string(c.tag) + " " + c.expected);
    }
    kit::Package game = GameWithScripts(create, {{"scr_swap", swap + "ret.v\n"}});
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
}

}  // namespace ListArgumentsFirst_game
