// Strings and method values that something else still holds while the script builds on them or
// drops its own copy: a string a built-in hands back from a map, a list, an array, a struct or an
// instance variable is grown by '+', and the stored one keeps its text; method values made in a
// loop, a few of them kept in an array, a struct, a global and a map while the collector runs in
// the middle of the loop, are still callable and bound to their own structs afterwards. The fast
// loop and the plain loop (VANTLE_PLAIN_LOOP=1) print the same.
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace StringsAndMethodsKept_game {

namespace {

using namespace games;

std::string Loc(const std::string& name) { return "pushloc.v local." + name + "\n"; }
std::string Store(const std::string& local, const std::string& value) { return value + "pop.v.v local." + local + "\n"; }
std::string Plus(const std::string& left, const std::string& right) { return left + right + "add.v.v\n"; }
std::string Built(const std::string& a, const std::string& b) { return Plus(Str(a), Str(b)); }

// Each stored string is read back through a built-in, grown twice (the second '+' finds a string
// only its operand holds), and then the stored one is shown.
std::string StringsCreate() {
    std::string s = Store("m", Invoke("ds_map_create")) + Store("l", Invoke("ds_list_create")) +
                    Store("a", Array({Built("ar", "ray")})) + Store("t", Struct({{"kept", Built("str", "uct")}})) +
                    Drop(Invoke("ds_map_add", {Loc("m"), Built("ke", "y"), Built("ma", "p")})) +
                    Drop(Invoke("ds_list_add", {Loc("l"), Built("li", "st")})) +
                    SetSelf("v", Built("inst", "ance"));
    struct Read {
        const char* tag;
        std::string get;
    };
    const Read reads[] = {
        {"map", Invoke("ds_map_find_value", {Loc("m"), Str("key")})},
        {"list", Invoke("ds_list_find_value", {Loc("l"), Num(0)})},
        {"array", Invoke("array_get", {Loc("a"), Num(0)})},
        {"struct", Invoke("variable_struct_get", {Loc("t"), Str("kept")})},
        {"instance", Self("v")},
        {"name", Invoke("array_get", {Invoke("variable_struct_get_names", {Loc("t")}), Num(0)})},
        {"key", Invoke("ds_map_find_first", {Loc("m")})},
    };
    for (const Read& r : reads) {
        s += Show(Plus(Plus(Plus(Str(std::string(r.tag) + " grown "), r.get), Str("+")), Str("!")));
        s += Show(Plus(Str(std::string(r.tag) + " kept "), r.get));
    }
    // A string grown from itself: both operands the same record, and the result grown once more.
    s += Store("g", Built("se", "lf")) + Show(Plus(Plus(Plus(Loc("g"), Loc("g")), Loc("g")), Str("."))) +
         Show(Plus(Str("self kept "), Loc("g")));
    // A long string (repetition) grown by an empty one and by itself.
    s += Store("h", "push.i 100000\nconv.i.v\n" + Str("ab") + "mul.v.v\n") +
         Show(Plus(Str("long "), Invoke("string", {Invoke("string_length", {Plus(Plus(Loc("h"), Str("")), Loc("h"))})}))) +
         Show(Plus(Str("long kept "), Invoke("string", {Invoke("string_length", {Loc("h")})})));
    return s;
}

// scr_n: returns self.n.
const char* kReturnN = "push.v self.n\nret.v\n";

// for (i = 0; i < 3000; i++) { f = method({n: i}, scr_n); keep every 1000th; gc_collect() at 1500 }
// then each kept one is called.
std::string MethodsCreate() {
    return Store("a", Array({Num(0)})) + Store("t", Struct({{"f", Num(0)}})) + Store("m", Invoke("ds_map_create")) +
           Store("i", Num(0)) +
           "b test\n"
           "body:\n" +
           Store("f", Invoke("method", {Struct({{"n", Loc("i")}}), ScriptIndex(0)})) +
           Loc("i") + Num(1000) + "cmp.v.v eq\nbf not1000\n" +
           Loc("f") + "pushi 0\nconv.i.v\nconv.v.i\npop.v.v local.a[]\n" +
           "not1000:\n" + Loc("i") + Num(1500) + "cmp.v.v eq\nbf not1500\n" + Drop(Invoke("gc_collect")) +
           "not1500:\n" + Loc("i") + Num(2000) + "cmp.v.v eq\nbf not2000\n" + Loc("f") + Loc("t") +
           "pop.v.v stacktop.f\n" + "not2000:\n" + Loc("i") + Num(2500) + "cmp.v.v eq\nbf not2500\n" + Loc("f") +
           "pop.v.v global.kept_method\n" + Drop(Invoke("ds_map_add", {Loc("m"), Str("f"), Loc("f")})) +
           "not2500:\n" + Store("i", Plus(Loc("i"), Num(1))) + "test:\n" + Loc("i") + Num(3000) +
           "cmp.v.v lt\nbt body\n" + Drop(Invoke("gc_collect")) +
           Show(Plus(Str("array "), Invoke("string", {Invoke("method_call", {Invoke("array_get", {Loc("a"), Num(0)}), Array({})})}))) +
           Show(Plus(Str("struct "), Invoke("string", {Invoke("method_call", {Invoke("variable_struct_get", {Loc("t"), Str("f")}), Array({})})}))) +
           Show(Plus(Str("global "), Invoke("string", {Invoke("method_call", {"pushglb.v global.kept_method\n", Array({})})}))) +
           Show(Plus(Str("map "), Invoke("string", {Invoke("method_call", {Invoke("ds_map_find_value", {Loc("m"), Str("f")}), Array({})})}))) +
           Show(Plus(Str("last "), Invoke("string", {Invoke("method_call", {Loc("f"), Array({})})})));
}

}  // namespace

TEST(StringsAndMethodsKeptGame, StoredStringsKeepTheirTextWhenGrownThroughBuiltIns) {
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain loop" : "fast loop");
        kit::Package game = kit::SingleRoomGame(WithLabelOffsets(StringsCreate() + EndGame(0) + "exit.i"));
        game.code[0].locals = 8;
        const GameResult run = RunWithLoop(game, plain);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(LinesInOrder(run, {"map grown map+!", "map kept map", "list grown list+!", "list kept list",
                                       "array grown array+!", "array kept array", "struct grown struct+!",
                                       "struct kept struct", "instance grown instance+!", "instance kept instance",
                                       "name grown kept+!", "name kept kept", "key grown key+!", "key kept key",
                                       "selfselfself.", "self kept self", "long 400000", "long kept 200000"}))
            << run.output << run.errors;
        EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
    }
}

TEST(StringsAndMethodsKeptGame, MethodValuesKeptWhileTheCollectorRunsMidLoopStayBound) {
    for (bool plain : {false, true}) {
        SCOPED_TRACE(plain ? "plain loop" : "fast loop");
        kit::Package game = kit::SingleRoomGame(WithLabelOffsets(MethodsCreate() + EndGame(0) + "exit.i"));
        game.code[0].locals = 5;
        game.scripts.push_back({"scr_n", game.AddCode("scr_n", kReturnN, 0, 0)});
        const GameResult run = RunWithLoop(game, plain);
        EXPECT_TRUE(ExitedWith(run, 0)) << run.output << run.errors;
        EXPECT_TRUE(LinesInOrder(run, {"array 1000", "struct 2000", "global 2500", "map 2500", "last 2999"}))
            << run.output << run.errors;
        EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
    }
}

}  // namespace StringsAndMethodsKept_game
