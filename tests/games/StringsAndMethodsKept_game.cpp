// Strings and method values that something else still holds while the script builds on them or
// drops its own copy: a string a built-in hands back from a map, a list, an array, a struct or an
// instance variable is grown by '+', and the stored one keeps its text; method values made in a
// loop, a few of them kept in an array, a struct, a global and a map while the collector runs in
// the middle of the loop, are still callable and bound to their own structs afterwards. The fast
// loop and the plain loop (VANTLE_PLAIN_LOOP=1) print the same.
#include <string>

#include "games/GameCode.h"
#include "games/GameExpr.h"
#include "games/GameRun.h"

namespace StringsAndMethodsKept_game {

namespace {

using namespace games;
using gamecode::Add;
using gamecode::Local;
using gamecode::SetLocal;

std::string Built(const std::string& a, const std::string& b) { return Add(Str(a), Str(b)); }

// Each stored string is read back through a built-in, grown twice (the second '+' finds a string
// only its operand holds), and then the stored one is shown.
std::string StringsCreate() {
    std::string s = SetLocal("m", Invoke("ds_map_create")) + SetLocal("l", Invoke("ds_list_create")) +
                    SetLocal("a", Array({Built("ar", "ray")})) + SetLocal("t", Struct({{"kept", Built("str", "uct")}})) +
                    Drop(Invoke("ds_map_add", {Local("m"), Built("ke", "y"), Built("ma", "p")})) +
                    Drop(Invoke("ds_list_add", {Local("l"), Built("li", "st")})) +
                    SetSelf("v", Built("inst", "ance"));
    struct Read {
        const char* tag;
        std::string get;
    };
    const Read reads[] = {
        {"map", Invoke("ds_map_find_value", {Local("m"), Str("key")})},
        {"list", Invoke("ds_list_find_value", {Local("l"), Num(0)})},
        {"array", Invoke("array_get", {Local("a"), Num(0)})},
        {"struct", Invoke("variable_struct_get", {Local("t"), Str("kept")})},
        {"instance", Self("v")},
        {"name", Invoke("array_get", {Invoke("variable_struct_get_names", {Local("t")}), Num(0)})},
        {"key", Invoke("ds_map_find_first", {Local("m")})},
    };
    for (const Read& r : reads) {
        s += Show(Add(Add(Add(Str(std::string(r.tag) + " grown "), r.get), Str("+")), Str("!")));
        s += Show(Add(Str(std::string(r.tag) + " kept "), r.get));
    }
    // A string grown from itself: both operands the same record, and the result grown once more.
    s += SetLocal("g", Built("se", "lf")) + Show(Add(Add(Add(Local("g"), Local("g")), Local("g")), Str("."))) +
         Show(Add(Str("self kept "), Local("g")));
    // A long string (repetition) grown by an empty one and by itself.
    s += SetLocal("h", "push.i 100000\nconv.i.v\n" + Str("ab") + "mul.v.v\n") +
         Show(Add(Str("long "), Invoke("string", {Invoke("string_length", {Add(Add(Local("h"), Str("")), Local("h"))})}))) +
         Show(Add(Str("long kept "), Invoke("string", {Invoke("string_length", {Local("h")})})));
    return s;
}

// scr_n: returns self.n.
const char* kReturnN = "push.v self.n\nret.v\n";

// for (i = 0; i < 3000; i++) { f = method({n: i}, scr_n); keep every 1000th; gc_collect() at 1500 }
// then each kept one is called.
std::string MethodsCreate() {
    return SetLocal("a", Array({Num(0)})) + SetLocal("t", Struct({{"f", Num(0)}})) + SetLocal("m", Invoke("ds_map_create")) +
           SetLocal("i", Num(0)) +
           "b test\n"
           "body:\n" +
           SetLocal("f", Invoke("method", {Struct({{"n", Local("i")}}), ScriptIndex(0)})) +
           Local("i") + Num(1000) + "cmp.v.v eq\nbf not1000\n" +
           Local("f") + "pushi 0\nconv.i.v\nconv.v.i\npop.v.v local.a[]\n" +
           "not1000:\n" + Local("i") + Num(1500) + "cmp.v.v eq\nbf not1500\n" + Drop(Invoke("gc_collect")) +
           "not1500:\n" + Local("i") + Num(2000) + "cmp.v.v eq\nbf not2000\n" + Local("f") + Local("t") +
           "pop.v.v stacktop.f\n" + "not2000:\n" + Local("i") + Num(2500) + "cmp.v.v eq\nbf not2500\n" + Local("f") +
           "pop.v.v global.kept_method\n" + Drop(Invoke("ds_map_add", {Local("m"), Str("f"), Local("f")})) +
           "not2500:\n" + SetLocal("i", Add(Local("i"), Num(1))) + "test:\n" + Local("i") + Num(3000) +
           "cmp.v.v lt\nbt body\n" + Drop(Invoke("gc_collect")) +
           Show(Add(Str("array "), Invoke("string", {Invoke("method_call", {Invoke("array_get", {Local("a"), Num(0)}), Array({})})}))) +
           Show(Add(Str("struct "), Invoke("string", {Invoke("method_call", {Invoke("variable_struct_get", {Local("t"), Str("f")}), Array({})})}))) +
           Show(Add(Str("global "), Invoke("string", {Invoke("method_call", {"pushglb.v global.kept_method\n", Array({})})}))) +
           Show(Add(Str("map "), Invoke("string", {Invoke("method_call", {Invoke("ds_map_find_value", {Local("m"), Str("f")}), Array({})})}))) +
           Show(Add(Str("last "), Invoke("string", {Invoke("method_call", {Local("f"), Array({})})})));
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
