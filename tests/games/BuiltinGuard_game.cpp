// Script that runs inside a built-in (an argument's toString or valueOf) throws, or destroys the path
// the built-in had found and perhaps makes another: the throw reaches the game's catch with the
// built-in stopped before it acted, and a destroyed path is one the built-in can no longer reach
// (its writes never land in the new path, nothing touches freed memory).
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace BuiltinGuard_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
// A struct whose toString and valueOf are script n.
std::string Converter(int script) {
    return Struct({{"toString", Method(ScriptIndex(script))}, {"valueOf", Method(ScriptIndex(script))}});
}

enum { kThrow, kRaise, kDelete, kDeleteAndMake, kLayer, kBackground, kBackgroundAndMake, kSpriteElement };
const std::pair<std::string, std::string> kScripts[] = {
    // throw "boom"
    {"scr_throw", "push.s \"boom\"\nconv.s.v\ncall.i @@throw@@, 1\npopz.v\n" + Num(0) + "ret.v\n"},
    // a run-time error: a list that does not exist
    {"scr_raise", Drop(Invoke("ds_list_find_value", {Num(12345), Num(0)})) + Num(0) + "ret.v\n"},
    // path_delete(global.p); return 3
    {"scr_delete", Drop(Invoke("path_delete", {Global("p")})) + Num(3) + "ret.v\n"},
    // path_delete(global.p); global.q = path_add(); return 3
    {"scr_delete_make", Drop(Invoke("path_delete", {Global("p")})) + SetGlobal("q", Invoke("path_add")) + Num(3) + "ret.v\n"},
    // layer_destroy(global.L); return 0.5
    {"scr_layer", Drop(Invoke("layer_destroy", {Global("L")})) + Num(0.5) + "ret.v\n"},
    // layer_background_destroy(global.bg); return 0.5
    {"scr_background", Drop(Invoke("layer_background_destroy", {Global("bg")})) + Num(0.5) + "ret.v\n"},
    // layer_background_destroy(global.bg); global.bg2 = layer_background_create(global.L, -1); return 0.5
    {"scr_background_make", Drop(Invoke("layer_background_destroy", {Global("bg")})) +
                                SetGlobal("bg2", Invoke("layer_background_create", {Global("L"), Num(-1)})) + Num(0.5) + "ret.v\n"},
    // layer_sprite_destroy(global.sp); return global.L2
    {"scr_sprite_element", Drop(Invoke("layer_sprite_destroy", {Global("sp")})) + Global("L2") + "ret.v\n"},
};

kit::Package ConverterGame(const std::string& create) {
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create + EndGame(0) + "exit.i"));
    game.code[0].locals = 1;
    for (const auto& [name, source] : kScripts) game.scripts.push_back({name, game.AddCode(name, source, 0, 0)});
    return game;
}

TEST(BuiltinGuardGame, AConversionThatThrowsReachesTheCatchBeforeTheBuiltInActs) {
    // Each built-in reads the throwing struct as a number, an integer or a text; the path and the
    // list stay as they were, and the game goes on after its catch.
    const std::string path = SetGlobal("p", Invoke("path_add"));
    const std::string list = SetGlobal("l", Invoke("ds_list_create"));
    struct Case {
        const char* tag;
        std::string call;
    };
    const Case cases[] = {
        {"real", Invoke("path_add_point", {Global("p"), Converter(kThrow), Num(0), Num(100)})},
        {"int", Invoke("ds_list_insert", {Global("l"), Converter(kThrow), Num(5)})},
        {"text", Invoke("string_upper", {Converter(kThrow)})},
        {"error", Invoke("path_add_point", {Global("p"), Converter(kRaise), Num(0), Num(100)})},
    };
    std::string create = path + list;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        create += TryShowMessage(c.tag, Drop(c.call)) + Show(Str(std::string("after ") + c.tag));
        expected.insert(expected.end(), {std::string("caught ") + c.tag, "", std::string("after ") + c.tag});
    }
    create += Show(Invoke("path_get_number", {Global("p")})) + Show(Invoke("ds_list_size", {Global("l")}));
    kit::Package game = ConverterGame(create);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    // What the catch received: the thrown value, or the run-time error of the list look-up.
    std::vector<std::string> caught;
    for (const Case& c : cases) caught.push_back(run.LineAfter(std::string("caught ") + c.tag));
    EXPECT_EQ(caught[0], "boom");
    EXPECT_EQ(caught[1], "boom");
    EXPECT_EQ(caught[2], "boom");
    EXPECT_NE(caught[3].find("Data structure with index does not exist"), std::string::npos) << caught[3];
    for (const Case& c : cases) EXPECT_TRUE(run.Has(std::string("after ") + c.tag)) << run.output;
    EXPECT_FALSE(run.OutputContains("incorrect type (struct)")) << run.output;
    // Nothing was added by the built-ins that were stopped.
    EXPECT_TRUE(LinesInOrder(run, {"after error", "0", "0"})) << run.output;
}

TEST(BuiltinGuardGame, APathDestroyedUnderItsBuiltInIsNeverWrittenOrReadAgain) {
    // Every path built-in that converts a number after finding its path, with the path destroyed by
    // that conversion, and destroyed with a new path made in its place.
    const char* calls[][2] = {
        {"add_point", "path_add_point"}, {"insert_point", "path_insert_point"}, {"change_point", "path_change_point"},
        {"rotate", "path_rotate"},       {"rescale", "path_rescale"},           {"shift", "path_shift"},
        {"kind", "path_set_kind"},       {"precision", "path_set_precision"},   {"delete_point", "path_delete_point"},
    };
    std::string create;
    std::vector<std::string> expected;
    for (int freer : {kDelete, kDeleteAndMake}) {
        for (const auto& call : calls) {
            const std::string tag = std::string(call[0]) + (freer == kDelete ? "_d" : "_m");
            const std::string fresh = SetGlobal("p", Invoke("path_add")) +
                                      Drop(Invoke("path_add_point", {Global("p"), Num(1), Num(2), Num(100)})) +
                                      Drop(Invoke("path_add_point", {Global("p"), Num(5), Num(6), Num(100)}));
            // The path is the first argument; the struct is the last one the built-in takes, so the
            // path was found before it.
            const std::string name = call[1];
            std::string invoke;
            if (name == "path_add_point") invoke = Invoke(name, {Global("p"), Num(1), Num(1), Converter(freer)});
            else if (name == "path_insert_point") invoke = Invoke(name, {Global("p"), Num(1), Num(1), Num(1), Converter(freer)});
            else if (name == "path_change_point") invoke = Invoke(name, {Global("p"), Num(0), Num(1), Num(1), Converter(freer)});
            else if (name == "path_rescale") invoke = Invoke(name, {Global("p"), Num(2), Converter(freer)});
            else if (name == "path_shift") invoke = Invoke(name, {Global("p"), Num(2), Converter(freer)});
            else invoke = Invoke(name, {Global("p"), Converter(freer)});
            create += fresh + TryShowMessage(tag, Drop(invoke)) + Show(Invoke("path_exists", {Global("p")}));
            expected.push_back("0");
            if (freer == kDeleteAndMake) {
                // The new path is untouched by the built-in that had found the old one.
                create += Show(Invoke("path_get_number", {Global("q")}));
                expected.push_back("0");
            }
        }
    }
    create += Show(Str("end"));
    expected.push_back("end");
    kit::Package game = ConverterGame(create);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
    EXPECT_FALSE(run.OutputContains("caught")) << run.output;
}

TEST(BuiltinGuardGame, LayersAndElementsDestroyedUnderTheirBuiltIns) {
    // A background setter whose value destroys the background, its layer, or the background with a
    // new one made on the layer (flag setters read a struct as true and run none of its script); an
    // element created on a layer its own x destroys; an element moved
    // to a layer whose id destroys the element. Nothing lands in a dead record, nothing dead is
    // linked again, and the layers made afterwards start empty.
    const std::string fresh = SetGlobal("L", Invoke("layer_create", {Num(100), Str("guarded")})) +
                              SetGlobal("bg", Invoke("layer_background_create", {Global("L"), Num(-1)}));
    const char* setters[] = {"layer_background_alpha", "layer_background_xscale", "layer_background_yscale",
                             "layer_background_speed", "layer_background_blend",  "layer_background_index",
                             "layer_background_sprite", "layer_background_change"};
    std::string create;
    std::vector<std::string> expected;
    int n = 0;
    for (int freer : {kBackground, kLayer, kBackgroundAndMake}) {
        for (const char* setter : setters) {
            const std::string tag = "set" + std::to_string(n++);
            create += fresh + TryShowMessage(tag, Drop(Invoke(setter, {Global("bg"), Converter(freer)}))) +
                      Show(Invoke("layer_background_exists", {Global("L"), Global("bg")}));
            expected.push_back("0");
            if (freer == kBackgroundAndMake) {
                // The new background (it may take the old record's place in memory later) kept its values.
                create += Show(Invoke("layer_background_get_alpha", {Global("bg2")}));
                expected.push_back("1");
            }
            create += Drop(Invoke("layer_destroy", {Global("L")}));
        }
    }
    // layer_sprite_create(L, <x destroys L>, 0, -1): the arguments are read first, so the layer is
    // missing when it is looked up (the member's error); no element is filed anywhere.
    create += SetGlobal("L", Invoke("layer_create", {Num(100)})) +
              TryShowMessage("spritecreate", Show(Invoke("layer_sprite_create", {Global("L"), Converter(kLayer), Num(0), Num(-1)}))) +
              SetGlobal("L3", Invoke("layer_create", {Num(50)})) +
              Show(Invoke("array_length", {Invoke("layer_get_all_elements", {Global("L3")})}));
    expected.insert(expected.end(), {"caught spritecreate", "0"});
    // layer_element_move(sp, <id destroys sp, gives L2>): the element stays gone, L2 stays empty.
    create += SetGlobal("L1", Invoke("layer_create", {Num(10)})) + SetGlobal("L2", Invoke("layer_create", {Num(20)})) +
              SetGlobal("sp", Invoke("layer_sprite_create", {Global("L1"), Num(0), Num(0), Num(-1)})) +
              TryShowMessage("move", Drop(Invoke("layer_element_move", {Global("sp"), Converter(kSpriteElement)}))) +
              Show(Invoke("array_length", {Invoke("layer_get_all_elements", {Global("L2")})})) +
              Show(Invoke("array_length", {Invoke("layer_get_all_elements", {Global("L1")})})) +
              SetGlobal("sp2", Invoke("layer_sprite_create", {Global("L2"), Num(1), Num(1), Num(-1)})) +
              Drop(Invoke("layer_sprite_x", {Global("sp2"), Num(7)})) + Show(Invoke("layer_sprite_get_x", {Global("sp2")}));
    expected.insert(expected.end(), {"0", "0", "7"});
    kit::Package game = ConverterGame(create);
    const GameResult run = RunGame(game);
    ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
    EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
    EXPECT_FALSE(run.OutputContains("caught set")) << run.output;
    EXPECT_FALSE(run.OutputContains("caught move")) << run.output;
}

}  // namespace

}  // namespace BuiltinGuard_game
