// Games that call struct methods recursively, the way scripts written with methods do: values
// returned through many levels, an error deep in a recursion caught by the event with its long
// message and stack trace, and the same error uncaught, which ends the game with its report. The interpreter's fast loop
// and its plain loop (VANTLE_PLAIN_LOOP=1) must print the same, line for line.
#include <string>

#include "games/GameCode.h"
#include "games/GameRun.h"

namespace MethodCalls_game {

namespace {

std::string Show(const std::string& label, const std::string& value) {
    return "push.s \"" + label + "\"\nconv.s.v\n" + value + "call.i string, 1\nadd.v.v\ncall.i show_debug_message, 1\npopz.v\n";
}

// self.c.NAME = method(self.c, script `index`).
std::string Bind(const std::string& name, int index) {
    return "push.i " + std::to_string(100000 + index) + "\nconv.i.v\npush.v self.c\ncall.i method, 2\npush.v self.c\npop.v.v stacktop." +
           name + "\n";
}
// self.c.NAME(arg), the argument's code given.
std::string CallOnC(const std::string& name, const std::string& arg) {
    return arg + "push.v self.c\npush.v self.c\npush.v stacktop." + name + "\ncall.v 1\n";
}
// self.NAME(arg) inside a method.
std::string CallOnSelf(const std::string& name, const std::string& arg) {
    return arg + "call.i @@This@@, 0\npush.v self." + name + "\ncall.v 1\n";
}

// A method's code: one argument, no locals object (as a compiler marks code that touches no local).
kit::CodeEntry Method(const std::string& name, const std::string& source) {
    kit::CodeEntry e;
    e.name = name;
    e.code = kit::Assemble(source);
    e.args = 1;
    e.flags = 4;
    return e;
}

kit::Package MethodGame() {
    kit::Package p = games::RoomZeroPackage(100010);
    const std::string arg = "push.v arg.#0\n";
    // fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2).
    p.scripts.push_back({"fib", p.AddCode(Method("fib", arg + "pushi 2\ncmp.i.v lt\nbf rec\n" + arg + "ret.v\nrec:\n" +
                                                            CallOnSelf("fib", arg + "pushi 1\nsub.i.v\n") +
                                                            CallOnSelf("fib", arg + "pushi 2\nsub.i.v\n") + "add.v.v\nret.v"))});
    // down(n) recurses to 0, which divides by zero.
    p.scripts.push_back({"down", p.AddCode(Method("down", arg + "pushi 0\ncmp.i.v gt\nbf bottom\n" +
                                                              CallOnSelf("down", arg + "pushi 1\nsub.i.v\n") +
                                                              "ret.v\nbottom:\npushi.e 1\npushi.e 0\ndiv.i.i\nconv.i.v\nret.v"))});
    const std::string create =
        "call.i @@NewObject@@, 0\npop.v.v self.c\n" + Bind("fib", 0) + Bind("down", 1) +
        Show("fib(18)=", CallOnC("fib", "pushi 18\nconv.i.v\n")) +
        "push.d @fin\nconv.d.v\npush.d @catch\nconv.d.v\ncall.i @@try_hook@@, 2\npopz.v\n" +
        CallOnC("down", "pushi 12\nconv.i.v\n") + "popz.v\ncall.i @@try_unhook@@, 0\npopz.v\nb fin\n"
        "catch:\npop.v.v self.e\ncall.i @@finish_catch@@, 0\npopz.v\nfin:\ncall.i @@finish_finally@@, 0\npopz.v\n" +
        Show("message=", "push.v self.e\npush.v stacktop.message\n") +
        Show("", "push.v self.e\npush.v stacktop.longMessage\n") +
        Show("stacktrace entries=", "push.v self.e\npush.v stacktop.stacktrace\ncall.i array_length, 1\n") +
        Show("fib(10) after the catch=", CallOnC("fib", "pushi 10\nconv.i.v\n")) +
        CallOnC("down", "pushi 9\nconv.i.v\n") + "popz.v\n" + games::Print("not reached") + "exit.i";
    const int code = p.AddCode("vsl_Object_o_ctrl_Create_0", kit::WithOffsets(create));
    p.objects = {{.name = "o_ctrl", .events = {{0, 0, code}}}};
    p.rooms = {{.name = "rm_methods", .speed = 60, .instances = {{.object = 0, .id = 100001}}}};
    return p;
}

// What a run printed once the first room starts (before it, start-up timings), the paths of its
// own folders taken out.
std::string Printed(const games::GameResult& run) {
    const size_t room = run.output.find("About to startroom");
    std::string text = (room == std::string::npos ? run.output : run.output.substr(room)) + "\n--- errors ---\n" + run.errors;
    for (const std::string& dir : {run.bundleDir, run.saveDir}) {
        if (dir.empty()) continue;
        for (size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "<dir>");
    }
    return text;
}

TEST(MethodCallsGame, RecursiveMethodsPrintTheSameInTheFastAndThePlainLoop) {
    kit::Package game = MethodGame();
    const games::GameResult fast = games::RunWithLoop(game, false);
    EXPECT_FALSE(fast.timedOut);
    EXPECT_EQ(fast.signal, 0);
    EXPECT_TRUE(games::LinesInOrder(fast, {"fib(18)=2584", "message=DoDiv :: Divide by zero", "fib(10) after the catch=55"}));
    EXPECT_TRUE(fast.OutputContains("at down")) << Printed(fast);
    EXPECT_FALSE(fast.Has("not reached"));

    const games::GameResult plain = games::RunWithLoop(game, true);
    EXPECT_EQ(plain.exitCode, fast.exitCode);
    EXPECT_EQ(plain.signal, fast.signal);
    EXPECT_EQ(Printed(plain), Printed(fast));
}

}  // namespace

}  // namespace MethodCalls_game
