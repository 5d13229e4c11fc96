// Built-ins reached by other paths than a direct call (a method value, script_execute, method_call,
// a callback of another built-in) whose argument's conversion frees what they found or throws; a
// throw in a conversion caught by try blocks of every shape, in this context or an outer one; the
// unhandled-exception handler; layers destroyed by their own scripts and by the instances they draw.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace GuardAttack_game {

namespace {

using namespace games;

std::string Global(const std::string& name) { return "push.v global." + name + "\n"; }
std::string SetGlobal(const std::string& name, const std::string& value) { return value + "pop.v.v global." + name + "\n"; }
// A struct whose toString and valueOf are script n.
std::string Conv(int script) {
    return Struct({{"toString", Method(ScriptIndex(script))}, {"valueOf", Method(ScriptIndex(script))}});
}
std::string Throw(const std::string& value) { return value + "call.i @@throw@@, 1\npopz.v\n"; }
std::string Hook(const std::string& catchAt, const std::string& finallyAt) {
    return "push.i " + finallyAt + "\nconv.i.v\npush.i " + catchAt + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n";
}
std::string Unhook() { return "call.i @@try_unhook@@, 0\npopz.v\n"; }
std::string FinishFinally() { return "call.i @@finish_finally@@, 0\npopz.v\n"; }
std::string FinishCatch() { return "call.i @@finish_catch@@, 0\npopz.v\n"; }
// try { body } catch (e) { show("caught TAG"); show(e) } finally { show("finally TAG") }
std::string TryCatchFinally(const std::string& tag, const std::string& body) {
    return Hook("%c" + tag, "%f" + tag) + body + Unhook() + "b fb" + tag + "\nc" + tag + ":\npop.v.v self.e" + tag + "\n" +
           Show(Str("caught " + tag)) + Show("push.v self.e" + tag + "\n") + FinishCatch() + "b fb" + tag + "\nf" + tag +
           ":\npop.v.v self.f" + tag + "\nfb" + tag + ":\n" + Show(Str("finally " + tag)) + FinishFinally();
}
// try { body } finally { show("finally TAG") }
std::string TryFinally(const std::string& tag, const std::string& body) {
    return Hook("-1", "%f" + tag) + body + Unhook() + "b fb" + tag + "\nf" + tag + ":\npop.v.v self.f" + tag + "\nfb" + tag +
           ":\n" + Show(Str("finally " + tag)) + FinishFinally();
}
// try { body } catch (e) { show("caught TAG"); show(e) }
std::string TryCatch(const std::string& tag, const std::string& body) {
    return Hook("%c" + tag, "-1") + body + Unhook() + "b fb" + tag + "\nc" + tag + ":\npop.v.v self.e" + tag + "\n" +
           Show(Str("caught " + tag)) + Show("push.v self.e" + tag + "\n") + FinishCatch() + "fb" + tag + ":\n";
}

enum {
    kThrow,
    kDeletePath,
    kInnerPath,
    kDeleteMakeThrow,
    kNestedBuiltin,
    kDeleteMakePath,
    kHandler,
    kRaise,
};
const std::pair<std::string, std::string> kScripts[] = {
    {"scr_throw", Throw(Str("boom")) + Num(0) + "ret.v\n"},
    {"scr_delete_path", Drop(Invoke("path_delete", {Global("p")})) + Num(3) + "ret.v\n"},
    // path_add_point(global.p, <throws>, 0, 100): called back from a built-in, in a context of its own
    {"scr_inner_path", Drop(Invoke("path_add_point", {Global("p"), Conv(0), Num(0), Num(100)})) + Num(0) + "ret.v\n"},
    // path_delete(global.p); global.q = path_add(); path_add_point(global.q, 9, 9, 100); throw "boom2"
    {"scr_delete_make_throw", Drop(Invoke("path_delete", {Global("p")})) + SetGlobal("q", Invoke("path_add")) +
                                  Drop(Invoke("path_add_point", {Global("q"), Num(9), Num(9), Num(100)})) +
                                  Throw(Str("boom2")) + Num(0) + "ret.v\n"},
    // return string_upper(<throws>): the throw is two built-ins deep
    {"scr_nested_builtin", Invoke("string_upper", {Conv(0)}) + "ret.v\n"},
    // path_delete(global.p); global.q = path_add(); return 3
    {"scr_delete_make_path", Drop(Invoke("path_delete", {Global("p")})) + SetGlobal("q", Invoke("path_add")) + Num(3) + "ret.v\n"},
    // the unhandled-exception handler: show("handler"); show(argument0); return 0
    {"scr_handler", Show(Str("handler")) + Show("push.v builtin.argument0\n") + Num(0) + "ret.v\n"},
    // a run-time error
    {"scr_raise", Drop(Invoke("ds_list_find_value", {Num(12345), Num(0)})) + Num(0) + "ret.v\n"},
};

kit::Package AttackGame(const std::string& create) {
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create + EndGame(0) + "exit.i"));
    game.code[0].locals = 1;
    for (const auto& [name, source] : kScripts) game.scripts.push_back({name, game.AddCode(name, source, 0, 0)});
    return game;
}

std::string FreshPath() {
    return SetGlobal("p", Invoke("path_add")) + Drop(Invoke("path_add_point", {Global("p"), Num(1), Num(2), Num(100)})) +
           Drop(Invoke("path_add_point", {Global("p"), Num(5), Num(6), Num(100)}));
}

TEST(GuardAttackGame, BuiltInsCalledByOtherPathsNeverTouchAPathTheirArgumentFreed) {
    const std::string fn = BuiltinIndex("path_add_point");
    struct Case {
        const char* tag;
        std::string call;
    };
    const Case cases[] = {
        {"script_execute", Invoke("script_execute", {fn, Global("p"), Num(1), Num(1), Conv(kDeleteMakePath)})},
        {"method_call", Invoke("method_call", {Method(fn), Array({Global("p"), Num(1), Num(1), Conv(kDeleteMakePath)})})},
        {"callv", Conv(kDeleteMakePath) + Num(1) + Num(1) + Global("p") + "push.i -1\nconv.i.v\n" + Method(fn) + "call.v 4\n"},
        {"bound", Conv(kDeleteMakePath) + Num(1) + Num(1) + Global("p") + "push.i -1\nconv.i.v\n" +
                      Invoke("method", {Struct({{"a", Num(1)}}), fn}) + "call.v 4\n"},
    };
    std::string create;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        create += FreshPath() + TryCatch(c.tag, Drop(c.call)) + Show(Invoke("path_exists", {Global("p")})) +
                  Show(Invoke("path_get_number", {Global("q")}));
        expected.insert(expected.end(), {"0", "0"});
    }
    create += Show(Str("end"));
    expected.push_back("end");
    for (bool plain : {false, true}) {
        kit::Package game = AttackGame(create);
        const GameResult run = RunWithLoop(game, plain);
        ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
        EXPECT_FALSE(run.OutputContains("caught")) << run.output;
    }
}

TEST(GuardAttackGame, AThrowInAConversionReachesTryBlocksOfEveryShape) {
    const std::string add = Invoke("path_add_point", {Global("p"), Conv(kThrow), Num(0), Num(100)});
    std::string create = FreshPath();
    // try/finally inside try/catch
    create += TryCatch("outer1", TryFinally("inner1", Drop(add)));
    // try/catch/finally
    create += TryCatchFinally("tcf2", Drop(add));
    // the handler in an outer context: a callback of array_foreach converts
    create += TryCatch("ctx3", Drop(Invoke("array_foreach", {Array({Num(1)}), Method(ScriptIndex(kInnerPath))})));
    // the throw two built-ins deep: path_add_point's argument runs string_upper, whose argument throws
    create += TryCatch("deep4", Drop(Invoke("path_add_point", {Global("p"), Conv(kNestedBuiltin), Num(0), Num(100)})));
    // a conversion that frees the path, makes another, then throws
    create += TryCatch("free5", Drop(Invoke("path_add_point", {Global("p"), Conv(kDeleteMakeThrow), Num(0), Num(100)})));
    create += Show(Invoke("path_exists", {Global("p")})) + Show(Invoke("path_get_number", {Global("q")}));
    // a throw inside array_map's callback's conversion, and inside a run-time error's conversion
    create += FreshPath();
    create += TryCatch("map6", Drop(Invoke("array_map", {Array({Num(1), Num(2)}), Method(ScriptIndex(kInnerPath))})));
    create += TryCatch("raise7", Drop(Invoke("path_add_point", {Global("p"), Conv(kRaise), Num(0), Num(100)})));
    // a throw inside a conversion inside a finally block's built-in, caught further out
    create += TryCatch("fin8", TryFinally("fin8i", Drop(Invoke("string_upper", {Str("a")}))) + Drop(add));
    create += Show(Invoke("path_get_number", {Global("p")})) + Show(Str("end"));
    const std::vector<std::string> expected = {
        "finally inner1", "caught outer1", "boom",  "caught tcf2", "boom",  "finally tcf2", "caught ctx3", "boom",
        "caught deep4",   "boom",          "caught free5", "boom2", "0",     "1",           "caught map6",  "boom",
        "caught raise7",  "finally fin8i", "caught fin8", "boom", "2", "end"};
    for (bool plain : {false, true}) {
        kit::Package game = AttackGame(create);
        const GameResult run = RunWithLoop(game, plain);
        ASSERT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(LinesInOrder(run, expected)) << run.output;
        EXPECT_FALSE(run.OutputContains("incorrect type")) << run.output;
    }
}

TEST(GuardAttackGame, AnUncaughtThrowInAConversionGoesToTheUnhandledHandler) {
    std::string create = FreshPath() + Drop(Invoke("exception_unhandled_handler", {Method(ScriptIndex(kHandler))})) +
                         Drop(Invoke("path_add_point", {Global("p"), Conv(kThrow), Num(0), Num(100)})) + Show(Str("after"));
    for (bool plain : {false, true}) {
        kit::Package game = AttackGame(create);
        const GameResult run = RunWithLoop(game, plain);
        EXPECT_TRUE(run.Has("handler")) << run.output << run.errors;
        EXPECT_FALSE(run.Has("after")) << run.output;
        EXPECT_EQ(run.signal, 0) << run.output << run.errors;
    }
}

// A game whose o_game (index 0) runs `create` and ends after `steps` steps, with an object o_drawer
// (index 1) whose draw and destroy events run `draw` and `destroy`, and an empty object o_plain (2).
kit::Package LayerGame(const std::string& create, const std::string& draw, const std::string& destroy,
                       const std::vector<std::pair<std::string, std::string>>& scripts, int steps) {
    kit::Package game = kit::SingleRoomGame(WithLabelOffsets(create), CountStepsToEnd(steps));
    game.code[0].locals = 1;
    kit::ObjectDef drawer{.name = "o_drawer"};
    drawer.events.push_back({1, 0, game.AddCode("vsl_Object_o_drawer_Destroy_0", WithLabelOffsets(destroy))});
    drawer.events.push_back({8, 0, game.AddCode("vsl_Object_o_drawer_Draw_0", WithLabelOffsets(draw))});
    game.objects.push_back(drawer);
    game.objects.push_back(kit::ObjectDef{.name = "o_plain"});
    for (const auto& [name, source] : scripts) game.scripts.push_back({name, game.AddCode(name, source, 0, 0)});
    return game;
}

TEST(GuardAttackGame, LayersDestroyedByTheirScriptsAndByTheirInstancesWhileTheyDraw) {
    // The layer's begin script destroys the layer it runs for and makes others (taking pooled records
    // at once), with elements and instances on them; each drawer destroys its own layer and itself
    // while it draws, and its destroy event files an instance and a sprite into the dying layer.
    const std::string fill = SetGlobal("N", Invoke("layer_create", {Num(-50), Str("again")})) +
                             Drop(Invoke("layer_sprite_create", {Global("N"), Num(0), Num(0), Num(-1)})) +
                             Drop(Invoke("layer_background_create", {Global("N"), Num(-1)})) +
                             Drop(Invoke("instance_create_layer", {Num(0), Num(0), Global("N"), Num(2)}));
    const std::string begin = Show(Str("begin")) + Drop(Invoke("layer_destroy", {Global("L")})) + fill + fill + fill +
                              Num(0) + "ret.v\n";
    const std::string create =
        Num(0) + "pop.v.v global.steps\n" + SetGlobal("L", Invoke("layer_create", {Num(-100), Str("victim")})) +
        Drop(Invoke("layer_script_begin", {Global("L"), Method(ScriptIndex(0))})) +
        Drop(Invoke("layer_script_end", {Global("L"), Method(ScriptIndex(0))})) +
        Drop(Invoke("instance_create_layer", {Num(0), Num(0), Global("L"), Num(1)})) +
        Drop(Invoke("instance_create_layer", {Num(0), Num(0), Global("L"), Num(1)})) +
        SetGlobal("M", Invoke("layer_create", {Num(-200), Str("second")})) +
        Drop(Invoke("instance_create_layer", {Num(0), Num(0), Global("M"), Num(1)})) +
        Drop(Invoke("instance_create_layer", {Num(0), Num(0), Global("M"), Num(1)})) +
        Drop(Invoke("layer_sprite_create", {Global("M"), Num(0), Num(0), Num(-1)}));
    const std::string draw = Show(Str("draw")) + TryCatch("w1", Drop(Invoke("layer_destroy", {Self("layer")}))) + fill +
                             Drop(Invoke("instance_destroy", {})) + fill;
    const std::string destroy = Show(Str("destroyed")) +
                                TryCatch("d1", Drop(Invoke("instance_create_layer", {Num(0), Num(0), Self("layer"), Num(2)}))) +
                                TryCatch("d2", Drop(Invoke("layer_sprite_create", {Self("layer"), Num(0), Num(0), Num(-1)}))) +
                                TryCatch("d3", Drop(Invoke("layer_destroy", {Self("layer")}))) + fill;
    for (bool plain : {false, true}) {
        kit::Package game = LayerGame(create, draw, destroy, {{"scr_begin", begin}}, 4);
        const GameResult run = RunWithLoop(game, plain);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(run.Has("draw")) << run.output;
    }
}

}  // namespace
}  // namespace GuardAttack_game
