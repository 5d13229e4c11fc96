// A stress game: for a few hundred frames it picks, with a fixed seed, among creating, printing,
// disposing and dropping structs, arrays and methods whose toString changes what is being printed,
// and creating, changing, deactivating and destroying instances, inside with-blocks and try blocks.
// It must reach game_end with nothing reported by the sanitizers (the sanitizer build runs it with
// leak detection on and the memory pools off).
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace Stress_game {

namespace {

// ---- Fragments beyond those of GameCode.h: globals, conditions, with-blocks, counted try blocks. --
using Code = std::string;
using games::Drop;
using games::Invoke;
using games::Num;
using games::Self;
using games::SetSelf;
using games::Str;

int g_label = 0;
std::string Label(const char* stem) { return std::string(stem) + std::to_string(g_label++); }

Code Glb(const std::string& name) { return "pushglb.v global." + name + "\n"; }
Code SetGlb(const std::string& name, const Code& value) { return value + "pop.v.v global." + name + "\n"; }
Code Undefined() { return "call.i @@Null@@, 0\n"; }
Code This() { return "call.i @@This@@, 0\n"; }
Code Member(const Code& of, const std::string& name, const Code& value) {
    return Drop(Invoke("variable_struct_set", {of, Str(name), value}));
}
Code Random(int n) { return Invoke("irandom", {Num(n)}); }
Code Add(const Code& a, const Code& b) { return a + b + "add.v.v\n"; }
Code Eq(const Code& a, const Code& b) { return a + b + "cmp.v.v eq\n"; }
// if (condition) then; the condition is a comparison (it leaves a bool).
Code If(const Code& condition, const Code& then) {
    const std::string end = Label("fi");
    return condition + "bf " + end + "\n" + then + end + ":\n";
}
// with (target) body
Code With(int target, const Code& body) {
    const std::string top = Label("wb"), end = Label("we");
    return "pushi.e " + std::to_string(target) + "\npushenv " + end + "\n" + top + ":\n" + body + end +
           ":\npopenv " + top + "\n";
}
// try { body } catch (e) { global.caught += 1 }; the entry goes through games::WithLabelOffsets.
Code TryCatch(const Code& body) {
    const std::string fin = Label("fin"), handler = Label("catch");
    return "push.i %" + fin + "\nconv.i.v\npush.i %" + handler + "\nconv.i.v\ncall.i @@try_hook@@, 2\npopz.v\n" +
           body + "call.i @@try_unhook@@, 0\npopz.v\nb " + fin + "\n" + handler + ":\npopz.v\n" +
           SetGlb("caught", Add(Glb("caught"), Num(1))) + "call.i @@finish_catch@@, 0\npopz.v\n" + fin +
           ":\ncall.i @@finish_finally@@, 0\npopz.v\n";
}

// ---- The game ---------------------------------------------------------------------------------
enum Object { kCtrl, kThing, kOther };                                  // kOther's parent is kThing
enum Script { kStructText = 100000, kDispose, kEmptyOwner, kThrower, kPoolWalker, kComparer };
constexpr int kPool = 12;  // slots of global.pool
constexpr int kFrames = 300;
constexpr int kOpsPerFrame = 8;

Code PoolSlot() { return Random(kPool - 1); }
Code Pool() { return Glb("pool"); }
Code PoolGet() { return Invoke("array_get", {Pool(), PoolSlot()}); }
Code PoolPut(const Code& value) { return Drop(Invoke("array_set", {Pool(), PoolSlot(), value})); }
Code Print(const Code& value) { return Drop(Invoke("show_debug_message", {Invoke("string", {value})})); }

// A struct printed through a toString that adds and removes members of itself while it is printed,
// some with a dispose that counts and sometimes puts the struct back into the pool.
Code NewStruct() {
    Code code = SetGlb("s", Invoke("@@NewObject@@")) + Member(Glb("s"), "a", Random(9)) +
                Member(Glb("s"), "b", Str("text")) + Member(Glb("s"), "c", Invoke("array_create", {Num(3), Num(7)})) +
                Member(Glb("s"), "toString", Invoke("method", {Glb("s"), Num(kStructText)}));
    code += If(Eq(Random(1), Num(0)), Member(Glb("s"), "dispose", Invoke("method", {Glb("s"), Num(kDispose)})));
    return code + PoolPut(Glb("s")) + SetGlb("s", Undefined());
}

// An array of values and a struct whose toString empties that very array while it is printed.
Code NewArray() {
    Code code = SetGlb("a", Invoke("array_create", {Random(4), Str("x")})) + SetGlb("s", Invoke("@@NewObject@@")) +
                Member(Glb("s"), "owner", Glb("a")) +
                Member(Glb("s"), "toString", Invoke("method", {Glb("s"), Num(kEmptyOwner)})) +
                Drop(Invoke("array_push", {Glb("a"), Num(1), Glb("s"), Str("y"), PoolGet()}));
    return code + PoolPut(Glb("a")) + SetGlb("a", Undefined()) + SetGlb("s", Undefined());
}

// One of the operations, chosen by global.pick.
Code Operation(int which) {
    switch (which) {
        case 0: return NewStruct();
        case 1: return NewArray();
        case 2: return Print(PoolGet());
        case 3: return Print(Pool());  // walks the pool while toStrings change it and what it holds
        case 4: return PoolPut(Undefined());
        case 5:  // a method of the game instance, then one of a struct (or whatever the slot holds)
            return PoolPut(Invoke("method", {Num(100001), Num(kThrower)})) +
                   SetGlb("m", PoolGet()) + If(Eq(Invoke("is_struct", {Glb("m")}), Num(1)),
                                              PoolPut(Invoke("method", {Glb("m"), Num(kStructText)}))) +
                   SetGlb("m", Undefined());
        case 6:
            return PoolPut(Invoke("instance_create_depth", {Random(600), Random(400), Num(0), Invoke("choose", {Num(kThing), Num(kOther)})}));
        case 7:  // some instances change object, each with its create and destroy events
            return With(kThing, If(Eq(Random(2), Num(0)),
                                   Drop(Invoke("instance_change", {Invoke("choose", {Num(kThing), Num(kOther)}), Num(1)}))));
        case 8:
            return If(Eq(Random(1), Num(0)), Drop(Invoke("instance_deactivate_object", {Num(kOther)}))) +
                   If(Eq(Random(2), Num(0)), Drop(Invoke("instance_activate_all")));
        case 9:
            return With(kThing, If(Eq(Random(3), Num(0)), Drop(Invoke("instance_destroy"))));
        case 10:  // run-time errors inside try blocks: an operation, a thrown value, a raising method
            return TryCatch(Drop(Str("abc") + Num(1.5) + "sub.v.v\n")) +
                   TryCatch(Drop(Invoke("real", {Str("xyz")}))) +
                   TryCatch(Drop(Invoke("method_call", {Invoke("method", {Num(100001), Num(kThrower)}), Invoke("array_create", {Num(0)})})));
        case 11: return Drop(Invoke("gc_collect"));
        case 12:  // instances take what the pool holds; a with-block prints and empties the pool
            return With(kThing, SetSelf("held", PoolGet()) + If(Eq(Random(5), Num(0)), Print(Self("held")))) +
                   If(Eq(Random(4), Num(0)), Drop(Invoke("array_resize", {Pool(), Num(0)})) +
                                                 Drop(Invoke("array_resize", {Pool(), Num(kPool)})));
        case 13:  // walks of the pool whose callback prints it and changes its length
            return Drop(Invoke("array_foreach", {Pool(), games::Method(Num(kPoolWalker))})) +
                   Print(Invoke("array_map", {Pool(), games::Method(Num(kPoolWalker))}));
        case 14:  // joins whose parts' toStrings empty and refill the pool
            return Print(Invoke("string_join_ext", {Str(","), Pool()})) +
                   Print(Invoke("string_concat_ext", {Pool()}));
        case 15:  // a sort whose comparison adds to the array being sorted
            return TryCatch(Drop(Invoke("array_sort", {Pool(), games::Method(Num(kComparer))})));
        default: return "";
    }
}
constexpr int kOperations = 16;

kit::Package StressGame() {
    kit::Package p = games::RoomZeroPackage(100001);

    const Code create = Drop(Invoke("random_set_seed", {Num(20240601)})) +
                        SetGlb("pool", Invoke("array_create", {Num(kPool), Num(0)})) + SetGlb("frame", Num(0)) +
                        SetGlb("caught", Num(0)) + SetGlb("disposed", Num(0)) + SetGlb("printed", Num(0)) +
                        SetGlb("s", Undefined()) + SetGlb("a", Undefined()) + SetGlb("m", Undefined()) + "exit.i";
    Code step = SetGlb("frame", Add(Glb("frame"), Num(1)));
    for (int n = 0; n < kOpsPerFrame; ++n) {
        // The walks below may leave the pool shorter or longer; each operation starts from kPool slots.
        step += Drop(Invoke("array_resize", {Pool(), Num(kPool)})) + SetGlb("pick", Random(kOperations - 1));
        for (int op = 0; op < kOperations; ++op) step += If(Eq(Glb("pick"), Num(op)), Operation(op));
    }
    step += If(Eq(Glb("frame"), Num(kFrames)),
               Print(Add(Str("frames="), Invoke("string", {Glb("frame")}))) +
                   Print(Add(Str("caught="), Invoke("string", {Glb("caught")}))) +
                   Print(Add(Str("printed="), Invoke("string", {Glb("printed")}))) +
                   Drop(Invoke("gc_collect")) + games::EndGame(7));
    step += "exit.i";

    const int ctrlCreate = p.AddCode("vsl_Object_o_ctrl_Create_0", create);
    const int ctrlStep = p.AddCode("vsl_Object_o_ctrl_Step_0", games::WithLabelOffsets(step));
    // Things carry an array and a struct of their own, and leave a struct in the pool when destroyed.
    const int thingCreate = p.AddCode("vsl_Object_o_thing_Create_0",
                                      SetSelf("mine", Invoke("array_create", {Num(2), Invoke("@@NewObject@@")})) + "exit.i");
    const int thingDestroy = p.AddCode("vsl_Object_o_thing_Destroy_0", PoolPut(Self("mine")) + "exit.i");
    const int otherCleanUp = p.AddCode("vsl_Object_o_other_CleanUp_0",
                                       SetSelf("mine", Undefined()) + PoolPut(Invoke("@@NewObject@@")) + "exit.i");

    // toString of a struct: adds a member and removes another, and drops a pool slot, then answers.
    const Code structText = Drop(Invoke("variable_struct_set", {This(), Add(Str("n"), Invoke("string", {Random(9)})), Random(9)})) +
                            Drop(Invoke("variable_struct_remove", {This(), Str("a")})) +
                            Member(This(), "z", Invoke("array_create", {Random(3), Num(1)})) +
                            PoolPut(Undefined()) + SetGlb("printed", Add(Glb("printed"), Num(1))) + Str("S") + "ret.v\n";
    // dispose: counts, and now and then puts the struct back into the pool.
    const Code dispose = SetGlb("disposed", Add(Glb("disposed"), Num(1))) +
                         If(Eq(Random(2), Num(0)), PoolPut(This())) + "exit.i";
    // toString that empties the array holding the struct being printed.
    const Code emptyOwner = Drop(Invoke("array_resize", {Self("owner"), Num(0)})) +
                            SetGlb("printed", Add(Glb("printed"), Num(1))) + Str("E") + "ret.v\n";
    const Code thrower = Str("thrown") + "call.i @@throw@@, 1\npopz.v\n" + Num(0) + "ret.v\n";
    // The callback of array_foreach and array_map: prints the pool and changes its length.
    const Code poolWalker = If(Eq(Random(3), Num(0)), Print(Pool())) +
                            Drop(Invoke("array_resize", {Pool(), Random(kPool)})) + "push.v arg.#0\nret.v\n";
    // A comparison that now and then pushes onto the pool being sorted.
    const Code comparer = If(Eq(Random(4), Num(0)), Drop(Invoke("array_push", {Pool(), Num(1)}))) +
                          Random(2) + Num(1) + "sub.v.v\nret.v\n";
    p.scripts.push_back({"struct_text", p.AddCode("vsl_Script_struct_text", structText)});
    p.scripts.push_back({"dispose_me", p.AddCode("vsl_Script_dispose_me", dispose)});
    p.scripts.push_back({"empty_owner", p.AddCode("vsl_Script_empty_owner", emptyOwner)});
    p.scripts.push_back({"thrower", p.AddCode("vsl_Script_thrower", thrower)});
    p.scripts.push_back({"pool_walker", p.AddCode("vsl_Script_pool_walker", poolWalker)});
    p.scripts.push_back({"comparer", p.AddCode("vsl_Script_comparer", comparer)});

    p.objects = {{.name = "o_ctrl", .events = {{0, 0, ctrlCreate}, {3, 0, ctrlStep}}},
                 {.name = "o_thing", .events = {{0, 0, thingCreate}, {1, 0, thingDestroy}}},
                 {.name = "o_other", .parent = kThing, .events = {{12, 0, otherCleanUp}}}};
    p.rooms = {{.name = "rm_stress", .speed = 60, .instances = {{.object = kCtrl, .id = 100001}}}};
    return p;
}

TEST(StressGame, RandomStructsArraysMethodsAndInstancesRunClean) {
    kit::Package game = StressGame();
    games::RunOptions options;
    options.frames = kFrames + 50;
    options.timeoutSeconds = 280;
    const games::GameResult run = games::RunGame(game, options);
    const std::string tail = run.output.substr(run.output.size() > 3000 ? run.output.size() - 3000 : 0);
    EXPECT_TRUE(games::ExitedWith(run, 7)) << tail;
    EXPECT_TRUE(games::LinesInOrder(run, {"frames=" + std::to_string(kFrames), "###game_end###7"})) << tail;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_FALSE(run.OutputContains(report)) << run.errors;
    // Every kind of step happened: errors were caught and toStrings ran.
    double caught = 0, printed = 0;
    for (const auto& line : run.lines) {
        if (line.rfind("caught=", 0) == 0) caught = std::stod(line.substr(7));
        if (line.rfind("printed=", 0) == 0) printed = std::stod(line.substr(8));
    }
    EXPECT_GT(caught, 100);
    EXPECT_GT(printed, 100);
}

}  // namespace

}  // namespace Stress_game
