// Hand-made code units that the load-time check lets through but that would make the interpreter
// read package bytes as values (forged strings and objects): vantle must refuse them at load or
// stop them with a run-time error, never crash. Each unit prints "survived" only when its hostile
// step did no harm.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace HostileCode_game {

namespace {

kit::Package GameWith(const std::string& create) {
    kit::Package p = games::SingleRoomGame("exit.i");
    kit::CodeEntry entry;
    entry.name = "vsl_Object_o_game_Create_0";
    entry.code = games::HandMadeUnit(create);
    entry.locals = 4;
    p.code[0] = entry;
    return p;
}

// A string value at 0x414141414140: kind word 1 pushed first (it lies above the payload).
const std::string kForgedString = "push.l 0x0000000100000000\npush.l 0x414141414140\n";
// An object value at the same address (kind 6).
const std::string kForgedObject = "push.l 0x0000000600000000\npush.l 0x414141414140\n";

struct Case {
    const char* what;
    std::string create;
};

void ExpectStopped(const Case& c) {
    SCOPED_TRACE(c.what);
    kit::Package game = GameWith(c.create);
    // The unit runs in the first frame's Create event and the game never ends itself: a few frames
    // after it (steps, draws, then the end's clean-up) show what it left behind, as the default 600
    // would, at a twentieth of the cost.
    games::RunOptions options;
    options.frames = 30;
    const games::GameResult run = games::RunGame(game, options);
    EXPECT_EQ(run.signal, 0) << run.output << run.errors;
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.OutputContains("AddressSanitizer")) << run.errors;
    EXPECT_FALSE(run.OutputContains("runtime error:")) << run.errors;
}

TEST(HostileCodeGame, UnitsThatWouldReadPackageBytesAsValuesAreStopped) {
    const Case cases[] = {
        // The try record keeps the stack position of its base; the base is popped and its bytes
        // re-pushed as plain words, then a throw resumes the catch on them.
        {"a catch resuming over a base popped and re-pushed",
         "push.d 1\nconv.d.v\npush.d -1\nconv.d.v\npush.d %catch\nconv.d.v\ncall.i TRYHOOK, 2\npopz.v\n"
         "popz.v\n" + kForgedString + "push.d 7\nconv.d.v\ncall.i THROW, 1\npopz.v\npopz.l\npopz.l\n" +
             games::Print("survived") + "exit.i\n"
             "catch:\npopz.v\npopz.v\n" + games::Print("survived") + "exit.i"},
        // A selector taken from the stack that the check cannot know: -9 at run time pops a target
        // (16 bytes) the check never counted.
        {"a computed selector of -9",
         kForgedObject + "push.i 9\nneg.i\npush.v self.x@0x80000000\npopz.v\npopz.l\npopz.l\n" + games::Print("survived") +
             "exit.i"},
        {"a computed with target of -9",
         kForgedObject + "push.i 9\nneg.i\npushenv end\nbody:\nend:\npopenv body\npopz.l\npopz.l\n" + games::Print("survived") +
             "exit.i"},
        {"a computed selector of -10",
         kForgedObject + kForgedObject + "push.i 10\nneg.i\npush.v self.x@0x80000000\npopz.v\npopz.l\npopz.l\npopz.l\npopz.l\n" +
             games::Print("survived") + "exit.i"},
        // A built-in registered with one argument called with none reads the slot above the stack top.
        {"a built-in called with fewer arguments than it reads",
         kForgedString + "call.i string_length, 0\npopz.v\npopz.l\npopz.l\n" + games::Print("survived") + "exit.i"},
        // The same through a function value: the count is the caller's, not the built-in's.
        {"a built-in called through a value with fewer arguments",
         kForgedString + "push.i -1\nconv.i.v\npush.i fn:string_length\nconv.i.v\ncall.v 0\npopz.v\npopz.l\npopz.l\n" +
             games::Print("survived") + "exit.i"},
        // with over a struct: self is then no instance, but instance built-ins still get it.
        {"an instance built-in function called with a struct as self",
         "call.i NEWOBJ, 0\npushi.e -9\npushenv end\nbody:\npush.d 3\nconv.d.v\npush.d 0\nconv.d.v\n"
         "call.i motion_add, 2\npopz.v\ncall.i instance_destroy, 0\npopz.v\nend:\npopenv body\n" +
             games::Print("survived") + "exit.i"},
        // A 4-byte value under a built-in's arguments (as a repeat counter lies under its body's
        // calls): the arguments lie off their alignment, and the built-in must still read them.
        {"a built-in whose arguments lie under a 4-byte value",
         "push.i 7\npush.s \"{}\"\nconv.s.v\ncall.i json_decode, 1\npopz.v\npush.d 2\nconv.d.v\n"
         "call.i string_length, 1\npopz.v\npopz.i\n" + games::Print("survived") + "exit.i"},
    };
    for (const Case& c : cases) ExpectStopped(c);
}

// A catch that keeps the try hook's two slots joins the path without an exception: the stack there
// ends in a floor (two variables, or none). A second try block is hooked above it, with a loop
// inside: the loop's branch back drops the floor, under the try block's own stack. The next turn
// pushes a forged string where the floor's variables were and throws; the catch resumes below the
// hook's old arguments, over a floor made of the forged bytes, and the exit releases it.
TEST(HostileCodeGame, AFloorDroppedUnderALiveTryBlockIsNeverReleasedAsAVariable) {
    ExpectStopped({"a branch back inside a try block hooked above a floor",
                   "push.d -1\nconv.d.v\npush.d %c1\nconv.d.v\ncall.i TRYHOOK, 2\npopz.v\npush.d 7\nconv.d.v\n"
                   "call.i THROW, 1\npopz.v\ncall.i UNHOOK, 0\npopz.v\nb j1\nc1:\npopz.v\ncall.i ENDCATCH, 0\npopz.v\n"
                   "j1:\npush.d -1\nconv.d.v\npush.d %c2\nconv.d.v\ncall.i TRYHOOK, 2\npopz.v\n"
                   "push.d 0\nconv.d.v\npop.v.v local.n\nloop:\npushloc.v local.n\npush.d 0\nconv.d.v\ncmp.v.v eq\n"
                   "bf turn2\npush.d 1\nconv.d.v\npop.v.v local.n\nb loop\nturn2:\n" + kForgedString +
                       "push.d 9\nconv.d.v\ncall.i THROW, 1\npopz.v\npopz.l\npopz.l\nb loop\nc2:\n" +
                       games::Print("survived") + "exit.i"});
}

// Values code leaves on its operand stack as it leaves (a switch value under an exit, a value under
// a script's result, a raw string under the event's last exit) and the arguments of a script_execute
// of no script, which a catch resumes over, are released: the sanitizer build of vantle reports a leak
// and fails the run otherwise.
TEST(HostileCodeGame, ValuesLeftOnTheStackAreReleased) {
    using namespace games;
    kit::Package game = GameWithScripts(
        Show(CallScript(0)) + Show(CallScript(1)) +
            TryShowMessage("missing", Drop(Str("an argument") + Num(100099) + "call.i 499999, 2\n")) +
            "push.s \"raw, under the last exit\"\n",
        {{"scr_left", Str("left under the result") + Num(5) + "ret.v\n"},
         {"scr_exit", Str("left under an exit") + "exit.i\n"}});
    const GameResult run = RunGame(game);
    EXPECT_TRUE(ExitedWith(run, 0)) << run.errors;
    EXPECT_TRUE(LinesInOrder(run, {"5", "undefined", "caught missing"}));
    EXPECT_FALSE(run.OutputContains("LeakSanitizer")) << run.errors;
}

// Two entries whose blocks overlap without being the same: the second block begins inside the first,
// past a branch that makes its start dead code there. In the first, a selector of -9 taken from the
// stack is a constant of the code; in the second, the same instruction gets a -9 computed at run
// time above a forged object. A proof kept by address would let the second take that object as its
// target; the package is refused at load.
TEST(HostileCodeGame, ABlockStartingInsideAnotherIsRefused) {
    kit::Package game = games::SingleRoomGame("exit.i");
    const std::string forger =
        "push.d 0\nconv.d.v\npush.i -9\nb sel\nforge:\n" + kForgedObject + "push.i 9\nneg.i\n"
        "sel:\npush.v self.x@0x80000000\npopz.v\n" + games::Print("survived") + "exit.i";
    const int whole = game.AddCode("vsl_Script_whole", forger, 0, 0);
    game.code[0].sharedWith = whole;  // the create event: bent below to begin at "forge"
    std::vector<uint8_t> bytes = game.Build();
    const uint32_t forge = game.code[size_t(whole)].code.Label("forge");
    const uint32_t head = game.layout.codeEntry[0];
    auto put = [&](uint32_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
    auto get = [&](uint32_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    put(head + 4, get(head + 4) - forge);
    put(head + 12, get(head + 12) + forge);
    const std::string dir = games::FreshDir("overlapping-blocks");
    std::filesystem::create_directories(dir + "/games");
    std::ofstream(dir + "/games/game.ios", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    const games::GameResult run = games::RunBundle(dir);
    EXPECT_EQ(run.signal, 0) << run.output << run.errors;
    EXPECT_TRUE(games::ExitedWith(run, 1)) << run.output << run.errors;
    EXPECT_TRUE(run.OutputContains("CODE: entry 0 has its bytecode at offsets")) << run.output << run.errors;
    EXPECT_TRUE(run.OutputContains("entries may share a block only whole")) << run.output << run.errors;
    EXPECT_FALSE(run.Has("survived"));
}

}  // namespace

}  // namespace HostileCode_game
