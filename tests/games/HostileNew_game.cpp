// new under attack, run by the real program with its threaded loop and with the plain one (both print
// the same lines): a constructor with locals that calls new of itself twenty deep and throws from a
// chosen depth (every frame between leaves by the error), the same from inside a native callback and
// from a toString that string() calls, new of what is no constructor (a built-in's method, a script
// that is not one, a struct, a number), and a constructor that gives its struct another prototype
// while it runs. Every error is caught where it should be, and the chains built afterwards still add
// up: a frame's locals object, a root or a struct that a failed new left behind in use (or handed out
// twice) would show as a wrong sum or a sanitizer report.
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace HostileNew_game {

namespace {

using namespace games;
using gamecode::Add;
using gamecode::Local;
using gamecode::SetLocal;

constexpr int32_t kConstructorCode = int32_t(0x80000000u);

// new of script n with the arguments given first to last.
std::string New(int n, std::initializer_list<std::string> args) {
    std::string source;
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) source += *it;
    return source + ScriptIndex(n) + "call.i @@NewVSLObject@@, " + std::to_string(args.size() + 1) + "\n";
}

// try { body } catch (e) { show_debug_message("caught " + tag); show_debug_message(e.message) }: the
// run-time's errors are structs, printed by their message alone.
std::string TryShowErrorMessage(const std::string& tag, const std::string& body) {
    return "push.i %finally_" + tag + "\nconv.i.v\npush.i %catch_" + tag + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" + body +
           "call.i @@try_unhook@@, 0\npopz.v\nb fin_" + tag + "\ncatch_" + tag + ":\npop.v.v local.e\npopz.v\npopz.v\n" +
           Show(Str("caught " + tag)) + Show(Local("e") + "push.v stacktop.message\n") +
           "call.i @@finish_catch@@, 0\npopz.v\nb fin_" + tag + "\nfinally_" + tag + ":\npopz.v\npopz.v\npopz.v\nfin_" + tag +
           ":\ncall.i @@finish_finally@@, 0\npopz.v\n";
}

kit::Package Game(const std::string& create) {
    const std::string n = "push.v arg.#0\n", boom = "push.v arg.#1\n";
    // scr_node(n, boom), a constructor: a = n * 2; s = {k: n}; self.v = a;
    // if (n > 0) self.next = new scr_node(n - 1, boom); if (boom == n) throw "boom";
    // self.w = s.k; t = string(a); self.t = t;   (each node: v + w = 3n)
    const std::string node = SetLocal("a", n + Num(2) + "mul.v.v\n") + SetLocal("s", Struct({{"k", n}})) +
                             SetSelf("v", Local("a")) + n + Num(0) + "cmp.v.v gt\nbf leaf\n" +
                             SetSelf("next", New(0, {n + Num(1) + "sub.v.v\n", boom})) + "leaf:\n" + boom + n +
                             "cmp.v.v eq\nbf calm\n" + Str("boom") + "call.i @@throw@@, 1\npopz.v\ncalm:\n" +
                             SetSelf("w", Local("s") + "push.v stacktop.k\n") +
                             SetLocal("t", Invoke("string", {Local("a")})) + SetSelf("t", Local("t")) + "exit.i\n";
    // scr_sum(o, n): r = o.v + o.w; if (n > 0) r += scr_sum(o.next, n - 1); return r;
    const std::string o = "push.v arg.#0\n", depth = "push.v arg.#1\n";
    const std::string rest = depth + Num(1) + "sub.v.v\n" + o + "push.v stacktop.next\n" + CallScript(1, 2);
    const std::string sum = SetLocal("r", Add(o + "push.v stacktop.v\n", o + "push.v stacktop.w\n")) + depth + Num(0) +
                            "cmp.v.v gt\nbf last\n" + SetLocal("r", Add(Local("r"), rest)) + "last:\n" + Local("r") + "ret.v\n";
    // scr_make(n, boom): o = new scr_node(n, boom); r = scr_sum(o, n); return r;   (3n(n + 1) / 2)
    const std::string make = SetLocal("o", New(0, {n, boom})) + SetLocal("r", "push.v arg.#0\n" + Local("o") + CallScript(1, 2)) +
                             Local("r") + "ret.v\n";
    // scr_boom(n): return scr_make(12, 5)   (throws from the constructor six frames down)
    const std::string boomAll = Num(5) + Num(12) + CallScript(2, 2) + "ret.v\n";
    // scr_mapped(v, i), an array_map callback: return scr_make(v, -1);
    const std::string mapped = Num(-1) + n + CallScript(2, 2) + "ret.v\n";
    // scr_tostr(): a toString: q = scr_make(4, -1); return "node " + string(q);
    const std::string tostr = SetLocal("q", Num(-1) + Num(4) + CallScript(2, 2)) +
                              Add(Str("node "), Invoke("string", {Local("q")})) + "ret.v\n";
    // scr_reproto(n), a constructor: self.v = n; static_set(self, {v: 99, w: 1}); self.w = self.v + 1;
    const std::string reproto = SetSelf("v", n) +
                                Drop(Invoke("static_set", {"call.i @@This@@, 0\n",
                                                           Struct({{"v", Num(99)}, {"w", Num(1)}})})) +
                                SetSelf("w", Add(Self("v"), Num(1))) + "exit.i\n";
    kit::Package game = GameWithScripts(create, {});
    game.code[0].locals = 4;
    game.scripts.push_back({"scr_node", game.AddCode("scr_node", node, 3, 2) | kConstructorCode});
    game.scripts.push_back({"scr_sum", game.AddCode("scr_sum", sum, 1, 2)});
    game.scripts.push_back({"scr_make", game.AddCode("scr_make", make, 2, 2)});
    game.scripts.push_back({"scr_boom", game.AddCode("scr_boom", boomAll, 0, 1)});
    game.scripts.push_back({"scr_tostr", game.AddCode("scr_tostr", tostr, 1, 0)});
    game.scripts.push_back({"scr_reproto", game.AddCode("scr_reproto", reproto, 0, 1) | kConstructorCode});
    game.scripts.push_back({"scr_mapped", game.AddCode("scr_mapped", mapped, 0, 2)});
    return game;
}

std::string MainCreate() {
    std::string create;
    for (int i = 0; i < 3; ++i) create += TryShowMessage("a" + std::to_string(i), Drop(New(0, {Num(20), Num(7)})));
    create += Show(Num(-1) + Num(20) + CallScript(2, 2));
    create += Show(Invoke("array_get", {Invoke("array_map", {Array({Num(5), Num(20), Num(0)}), ScriptIndex(6)}), Num(1)}));
    create += TryShowMessage("b", Drop(Invoke("array_map", {Array({Num(1), Num(2)}), ScriptIndex(3)})));
    create += TryShowErrorMessage("c", Drop(Method(BuiltinIndex("array_length")) + "call.i @@NewVSLObject@@, 1\n"));
    create += TryShowErrorMessage("d", Drop(New(2, {Num(3), Num(-1)})));
    create += TryShowErrorMessage("e", Drop(Struct({{"x", Num(1)}}) + "call.i @@NewVSLObject@@, 1\n"));
    create += TryShowErrorMessage("f", Drop(Num(5) + "call.i @@NewVSLObject@@, 1\n"));
    create += SetLocal("holder", Struct({{"toString", Method(ScriptIndex(4))}}));
    create += Show(Invoke("string", {Local("holder")}));
    create += SetLocal("r", New(5, {Num(4)}));
    create += Show(Local("r") + "push.v stacktop.v\n") + Show(Local("r") + "push.v stacktop.w\n");
    create += Show(Num(-1) + Num(20) + CallScript(2, 2));
    create += Show(Str("done"));
    return create;
}

TEST(HostileNewGame, ThrowingRecursiveAndRefusedNewsLeaveEveryChainWhole) {
    kit::Package game = Game(MainCreate());
    const GameResult threaded = RunWithLoop(game, false);
    const GameResult plain = RunWithLoop(game, true);
    for (const GameResult* run : {&threaded, &plain}) {
        EXPECT_TRUE(ExitedWith(*run, 0)) << run->output << run->errors;
        EXPECT_FALSE(run->OutputContains("AddressSanitizer")) << run->errors;
        EXPECT_FALSE(run->OutputContains("runtime error")) << run->errors;
    }
    const std::string notConstructor = "target function for 'new' must be a constructor";
    const std::string notFunction = "Trying to construct something that isn't a function";
    EXPECT_TRUE(LinesInOrder(threaded, {"caught a0", "boom", "caught a1", "boom", "caught a2", "boom", "630", "630", "caught b",
                                        "boom", "caught c", notConstructor, "caught d", notConstructor, "caught e",
                                        notFunction, "caught f", notFunction, "node 30", "4", "5", "630", "done"}))
        << threaded.output << threaded.errors;
    EXPECT_EQ(LinesBetween(threaded, "About to startroom", "done"), LinesBetween(plain, "About to startroom", "done"));
}

}  // namespace

}  // namespace HostileNew_game
