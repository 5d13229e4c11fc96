// Frames the threaded loop enters without their locals object keep the plain values they store beside
// the context, across the script calls they make: each program stores locals in such frames, calls
// out (directly, through method values, recursively, into native code that runs script again, into
// code that throws, exits, ends the run or attaches the debugger) and reads them back after. The
// threaded loop must give what the plain and the debugger-aware loops give, and leave the count of
// frames' locals objects as it found it.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/ScriptObject.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_HeldAcrossCalls_test {

namespace {

using vmtest::Mode;
using vmtest::Name;

std::string s_printed;

// held_print(v): prints v.
void Print(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    s_printed += vmtest::PrintedLine(argc, args);
    RValue_SetReal(result, 0);
}

// held_attach() / held_detach(): a debugger attaches (the rest of the run goes to the debugger-aware
// loop), or goes again.
void Attach(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    g_VMDebuggerAttached = true;
    RValue_SetReal(result, 0);
}
void Detach(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    g_VMDebuggerAttached = false;
    RValue_SetReal(result, 0);
}

// held_callback(f, x): calls the method value f with x from native code (a context of its own).
void Callback(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (argc >= 2) JS_CallMethodValue(self, result, &args[0], 1, &args[1]);
}

// held_budget(n): 0; when n is the depth asked for (s_budgetAt), the run has a few steps left from here.
int32_t s_budgetAt = -1;
void Budget(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc >= 1 && RValue_ToReal(&args[0]) == s_budgetAt) VM_SetStepBudget(3);
    RValue_SetReal(result, 0);
}

struct Script {
    std::string name, source;
    uint16_t args = 0, locals = 0;
    uint16_t flags = 0;
};

struct Case {
    const char* what;
    std::vector<Script> scripts;  // the first is "main" (script 100000, the next 100001, ...)
    std::string expect;           // what every loop gives: the value, or the beginning of the error
};

class HeldAcrossCalls : public vmtest::LoopsWorld {
protected:
    static void SetUpTestSuite() {
        LoopsWorld::SetUpTestSuite();
        Register("held_print", &Print, 1);
        Register("held_attach", &Attach, 0);
        Register("held_detach", &Detach, 0);
        Register("held_callback", &Callback, 2);
        Register("held_budget", &Budget, 1);
    }
    void TearDown() override {
        VM_SetStepBudget(-1);
        LoopsWorld::TearDown();
    }

    static std::string Outcome(vmtest::ScriptPackage& p, Mode m) { return LoopsWorld::Outcome(p, m, s_printed); }

    // Every case's main, on the threaded loop (twice: the second run with the calls' callees kept),
    // the plain and the debugger-aware loop, gives expect, and the count of frames' locals objects
    // the statistics report is what it was.
    static void RunCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            vmtest::ScriptPackage p;
            for (size_t i = 0; i < c.scripts.size(); ++i) {
                const Script& s = c.scripts[i];
                p.Add(i == 0 ? "main" : s.name, vmtest::WithOffsets(s.source), s.args, s.locals, false, s.flags);
            }
            p.Load();
            if (::testing::Test::HasFatalFailure()) return;
            const int32_t before = VM_UnlistedLocalsCount();
            for (Mode m : {Mode::kThreaded, Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
                const std::string got = Outcome(p, m);
                EXPECT_EQ(got.rfind(c.expect, 0), 0u) << Name(m) << ": " << got;
                EXPECT_EQ(VM_UnlistedLocalsCount(), before) << Name(m);
            }
        }
    }
};

// ---- Code fragments ----
std::string Arg() { return "push.v arg.#0\n"; }
std::string Loc(const std::string& n) { return "pushloc.v local." + n + "\n"; }
std::string Set(const std::string& n) { return "pop.v.v local." + n + "\n"; }
std::string Int(int32_t i) { return "push.i " + std::to_string(i) + "\nconv.i.v\n"; }
std::string CallScript(int index, int argc) { return "call.i " + std::to_string(100000 + index) + ", " + std::to_string(argc) + "\n"; }
std::string Builtin(const char* name, int argc) { return vmtest::Call(name, argc); }
// main: calls script 1 with n and returns what it gives.
Script MainCalling(int32_t n, int index = 1) { return {"main", Int(n) + CallScript(index, 1) + "ret.v\n", 0, 0}; }
// A method value of script `index` bound to a new struct, into global.<name>.
std::string BindInto(int index, const std::string& name) {
    return "push.i " + std::to_string(100000 + index) + "\nconv.i.v\n" + Builtin("@@NewObject@@", 0) + "call.i method, 2\npop.v.v global." +
           name + "\n";
}
// A call of the method value in global.<name> with the value `arg` pushes.
std::string CallValue(const std::string& name, const std::string& arg) { return arg + "pushi 0\nconv.i.v\npushglb.v global." + name + "\ncall.v 1\n"; }

// rec(n): a = n; b = n + 1000; if n == 0 return b; r = <call>(n - 1); return r + b - 1000 + a. Every
// frame stores its locals before the call and reads them after: 1000 + n(n + 1). The call is made by
// `call` with the argument's code.
std::string Recursion(const std::function<std::string(const std::string&)>& call) {
    return Arg() + Set("a") + Arg() + "push.i 1000\nadd.i.v\n" + Set("b") + Arg() + "pushi 0\ncmp.i.v eq\nbf more\n" + Loc("b") +
           "ret.v\nmore:\n" + call(Arg() + "pushi 1\nsub.i.v\n") + Set("r") + Loc("r") + Loc("b") + "add.v.v\npush.i 1000\nsub.i.v\n" +
           Loc("a") + "add.v.v\nret.v\n";
}
std::string DirectRecursion(int self) {
    return Recursion([self](const std::string& arg) { return arg + CallScript(self, 1); });
}
std::string Expected(int64_t n) { return "real:" + std::to_string(1000 + n * (n + 1)) + " |"; }

// f(n): a = n * 2; b = n + 1; r = g(a); s = a + b; return s + r  (g is script `g`), with the same
// local names in every frame of the chain.
Script Holder(const std::string& name, int g) {
    return {name,
            Arg() + "pushi 2\nmul.i.v\n" + Set("a") + Arg() + "pushi 1\nadd.i.v\n" + Set("b") + Loc("a") + CallScript(g, 1) + Set("r") +
                Loc("a") + Loc("b") + "add.v.v\n" + Set("s") + Loc("s") + Loc("r") + "add.v.v\nret.v\n",
            1, 4};
}

// try { r = <body> } catch (e) { r = -1 }; return r * 1000 + <after>, main's own code.
std::string TryCatch(const std::string& body, const std::string& after) {
    const std::string hook = "push.d -1\nconv.d.v\npush.d @caught\nconv.d.v\n" + Builtin("@@try_hook@@", 2) + "popz.v\n";
    return hook + body + Set("r") + Builtin("@@try_unhook@@", 0) + "popz.v\nb done\ncaught:\n" + Set("e") + "push.i -1\nconv.i.v\n" +
           Set("r") + Builtin("@@finish_catch@@", 0) + "popz.v\ndone:\n" + Loc("r") + "push.i 1000\nmul.i.v\n" + after + "add.v.v\nret.v\n";
}

}  // namespace

// Locals stored before a call and read after it, in chains of frames that each hold stores and call
// on (the same local names in every frame), recursions past the shared tables' number, recursions
// through method values, callees that leave by exit or by the end of their code, and callees that
// call built-ins.
TEST_F(HeldAcrossCalls, LocalsStoredBeforeACallAreReadBackAfterItOnEveryLoop) {
    std::vector<Case> cases;
    // f(5): a 10, b 6, g(10) = 110 - 330; 16 - 220.
    cases.push_back({"a chain of frames that hold and call",
                     {MainCalling(5), Holder("f", 2),
                      {"g", Arg() + "pushi 100\nadd.i.v\n" + Set("a") + Loc("a") + CallScript(3, 1) + Set("b") + Loc("a") + Loc("b") +
                                "sub.v.v\nret.v\n",
                       1, 2},
                      {"h", Arg() + "pushi 3\nmul.i.v\n" + Set("a") + Loc("a") + "ret.v\n", 1, 1}},
                     "real:-204 |"});
    for (int32_t n : {1, 7, 255, 256, 257, 300, 700}) {
        cases.push_back({"a recursion", {MainCalling(n), {"rec", DirectRecursion(1), 1, 3}}, Expected(n)});
    }
    // rec through a method value m(n) = rec(n): the method's frame has its object, rec's frames hold.
    for (int32_t n : {3, 300}) {
        cases.push_back({"a recursion through a method value",
                         {{"main", BindInto(2, "m") + Int(n) + CallScript(1, 1) + "ret.v\n", 0, 0},
                          {"rec", Recursion([](const std::string& arg) { return CallValue("m", arg); }), 1, 3},
                          {"m", Arg() + CallScript(1, 1) + "ret.v\n", 1, 0}},
                         Expected(n)});
    }
    // f(n): a = n * 2; b = n + 1; g(a) leaves by exit, k(b) at the end of its code (both store their
    // own a first); return a * 100 + b.
    cases.push_back({"callees that leave by exit and by their code's end",
                     {MainCalling(5),
                      {"f",
                       Arg() + "pushi 2\nmul.i.v\n" + Set("a") + Arg() + "pushi 1\nadd.i.v\n" + Set("b") + Loc("a") + CallScript(2, 1) +
                           "popz.v\n" + Loc("b") + CallScript(3, 1) + "popz.v\n" + Loc("a") + "pushi 100\nmul.i.v\n" + Loc("b") +
                           "add.v.v\nret.v\n",
                       1, 2},
                      {"g", Arg() + "pushi 7\nadd.i.v\n" + Set("a") + Loc("a") + Set("b") + "exit.i\n", 1, 2},
                      {"k", Arg() + "pushi 9\nmul.i.v\n" + Set("a") + Loc("a") + Set("b"), 1, 2}},
                     "real:1006 |"});
    // f holds and calls g, code without locals, which calls h, which holds and calls k: g's frame
    // has the table f gave it, which h then takes for its own stores.
    cases.push_back({"a callee without locals between holding frames",
                     {MainCalling(5), Holder("f", 2),
                      {"g", Arg() + "pushi 1\nadd.i.v\n" + CallScript(3, 1) + "ret.v\n", 1, 0, CODE_FLAG_NO_LOCALS},
                      Holder("h", 4),
                      {"k", Arg() + "pushi 3\nmul.i.v\n" + Set("a") + Loc("a") + "ret.v\n", 1, 1}},
                     "real:116 |"});
    // The callee prints through a built-in (its own object is made, not its caller's).
    cases.push_back({"a callee that calls a built-in",
                     {MainCalling(5), Holder("f", 2),
                      {"g", Arg() + "pushi 100\nadd.i.v\n" + Set("a") + Loc("a") + Builtin("held_print", 1) + "popz.v\n" + Loc("a") +
                                "ret.v\n",
                       1, 1}},
                     "real:126 | printed:real:110\n"});
    // A caller that called a built-in before it stored, then holds across its script calls.
    cases.push_back({"a caller past its built-in call",
                     {MainCalling(4),
                      {"f",
                       Arg() + Builtin("held_print", 1) + "popz.v\n" + Arg() + Set("a") + Loc("a") + CallScript(2, 1) + Set("b") +
                           Loc("a") + CallScript(2, 1) + Loc("b") + "add.v.v\n" + Loc("a") + "add.v.v\nret.v\n",
                       1, 2},
                      {"g", Arg() + "pushi 1\nadd.i.v\n" + Set("a") + Loc("a") + Loc("a") + "mul.v.v\nret.v\n", 1, 1}},
                     "real:54 | printed:real:4\n"});
    RunCases(cases);
}

// Throws and run-time errors through frames that hold stores and gave their callees tables, caught by
// the frame that called them; the same frames called again after the catch.
TEST_F(HeldAcrossCalls, ThrowsThroughHoldingFramesLeaveTheCatcherAndItsLaterCallsRight) {
    // g(x): a = x + 1; if x > 8: throw a (or read a global never set); b = h(a); return a + b.
    auto g = [](const std::string& raise, int h = 3) {
        return Script{"g",
                      Arg() + "pushi 1\nadd.i.v\n" + Set("a") + Arg() + "pushi 8\ncmp.i.v gt\nbf on\n" + raise + "on:\n" + Loc("a") +
                          CallScript(h, 1) + Set("b") + Loc("a") + Loc("b") + "add.v.v\nret.v\n",
                      1, 2};
    };
    const Script h = {"h", Arg() + Set("a") + Loc("a") + "ret.v\n", 1, 1};
    // f(5) raises from g(10); f(2): a 4, b 3, g(4) = 10: 17.
    const std::string main = TryCatch(Int(5) + CallScript(1, 1), Int(2) + CallScript(1, 1));
    std::vector<Case> cases;
    cases.push_back({"a thrown value", {{"main", main, 0, 2}, Holder("f", 2), g(Loc("a") + Builtin("@@throw@@", 1) + "popz.v\n"), h},
                     "real:-983 |"});
    cases.push_back({"a run-time error", {{"main", main, 0, 2}, Holder("f", 2), g("pushglb.v global.never\npopz.v\n"), h},
                     "real:-983 |"});
    // The catch is in a callee of a holding frame: f holds, calls c, whose try calls f2 (holding,
    // calling g which raises); c returns 5 to f.
    const std::string catcher = TryCatch(Int(5) + CallScript(3, 1), Int(0));
    cases.push_back({"caught by a callee of a holding frame",
                     {MainCalling(3), Holder("f", 2), {"c", catcher, 1, 2}, Holder("f2", 4),
                      g("pushglb.v global.never\npopz.v\n", 5), h},
                     "real:-990 |"});
    RunCases(cases);
}

// Script run from native code while frames of the calling context hold stores and have given their
// callees tables: a deep recursion in the callback, the callback attaching the debugger (which makes
// every running context's objects), attaching and going again before it recurses.
TEST_F(HeldAcrossCalls, ScriptRunFromNativeCodeUnderHoldingFramesGivesTheSameOnEveryLoop) {
    // f(n): a = n * 2; b = n + 1; r = g(a); ... ; g(x): a = x + 100; b = held_callback(cb, a - 100);
    // return a + b.
    const Script g = {"g",
                      Arg() + "pushi 100\nadd.i.v\n" + Set("a") + Loc("a") + "pushi 100\nsub.i.v\n" + "pushglb.v global.cb\n" +
                          Builtin("held_callback", 2) + Set("b") + Loc("a") + Loc("b") + "add.v.v\nret.v\n",
                      1, 2};
    auto main = [](int n) { return Script{"main", BindInto(3, "cb") + Int(n) + CallScript(1, 1) + "ret.v\n", 0, 0}; };
    std::vector<Case> cases;
    // f(n) = 2n + n + 1 + (2n + 100) + rec(2n).
    for (int32_t n : {3, 150}) {
        cases.push_back({"a recursion in the callback",
                         {main(n), Holder("f", 2), g, {"cb", Arg() + CallScript(4, 1) + "ret.v\n", 1, 0}, {"rec", DirectRecursion(4), 1, 3}},
                         "real:" + std::to_string(5 * n + 101 + 1000 + 2 * n * (2 * n + 1)) + " |"});
    }
    cases.push_back({"the callback attaches the debugger",
                     {main(3), Holder("f", 2), g,
                      {"cb", Builtin("held_attach", 0) + "popz.v\n" + Arg() + CallScript(4, 1) + "ret.v\n", 1, 0},
                      {"rec", DirectRecursion(4), 1, 3}},
                     "real:1158 |"});
    cases.push_back({"the callback attaches the debugger and it goes again",
                     {main(3), Holder("f", 2), g,
                      {"cb", Builtin("held_attach", 0) + "popz.v\n" + Builtin("held_detach", 0) + "popz.v\n" + Arg() +
                                 "pushglb.v global.cb2\n" + Builtin("held_callback", 2) + "ret.v\n",
                       1, 0},
                      {"rec", DirectRecursion(4), 1, 3},
                      {"cb2", Arg() + CallScript(4, 1) + "ret.v\n", 1, 0}},
                     "real:1158 |"});
    // (cb2 is bound where main binds cb: main binds it too.)
    cases.back().scripts[0].source = BindInto(3, "cb") + BindInto(5, "cb2") + Int(3) + CallScript(1, 1) + "ret.v\n";
    RunCases(cases);
}

// A run ended by the step budget in the middle of a holding recursion (set by the deepest frame's
// callee, so that every frame above it has given its callee a table), and a stack overflow of one,
// leave the next runs right and the count of frames' locals objects as it was.
TEST_F(HeldAcrossCalls, ARecursionEndedByTheBudgetOrAnOverflowLeavesTheNextRunsRight) {
    vmtest::ScriptPackage p;
    p.Add("main", Arg() + CallScript(1, 1) + "ret.v\n", 1, 0);
    // rec(n) as DirectRecursion, with q = leaf(n) after the recursive call (leaf(1) sets the budget).
    p.Add("rec",
          Arg() + Set("a") + Arg() + "push.i 1000\nadd.i.v\n" + Set("b") + Arg() + "pushi 0\ncmp.i.v eq\nbf more\n" + Loc("b") +
              "ret.v\nmore:\n" + Arg() + "pushi 1\nsub.i.v\n" + CallScript(1, 1) + Set("r") + Arg() + CallScript(2, 1) + Set("q") +
              Loc("r") + Loc("b") + "add.v.v\npush.i 1000\nsub.i.v\n" + Loc("a") + "add.v.v\n" + Loc("q") + "add.v.v\nret.v\n",
          1, 4);
    p.Add("leaf", Arg() + Builtin("held_budget", 1) + "ret.v\n", 1, 0);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    auto run = [](double n) { return vmtest::Outcome("main", n); };
    const std::string full = std::to_string(1000.0 + 300 * 301);
    const int32_t before = VM_UnlistedLocalsCount();
    std::vector<std::string> ended;
    for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
        SCOPED_TRACE(Name(m));
        Select(m);
        s_budgetAt = 1;
        ended.push_back(run(300));
        s_budgetAt = -1;
        VM_SetStepBudget(-1);
        EXPECT_EQ(VM_UnlistedLocalsCount(), before);
        EXPECT_EQ(run(300), full);
        EXPECT_NE(run(1e7).find("stack overflow"), std::string::npos);
        EXPECT_EQ(VM_UnlistedLocalsCount(), before);
        EXPECT_EQ(run(300), full);
        EXPECT_EQ(VM_UnlistedLocalsCount(), before);
        SelectStarted();
    }
    EXPECT_NE(ended[0].find("step budget"), std::string::npos) << ended[0];
    EXPECT_EQ(ended[1], ended[0]);
    EXPECT_EQ(ended[2], ended[0]);
}

// Counted loops in frames entered without their object, around the stores such a frame holds and
// the calls it makes: the loop's step and the runs its body starts with are entered past the checks
// that find the locals object, which the frame must have made by then (before the loop, after it,
// with a call in the body, the body starting with each store run, the bound a constant or the
// argument); the callee holds stores too.
TEST_F(HeldAcrossCalls, CountedLoopsAroundHeldStoresAndCallsGiveTheSameOnEveryLoop) {
    // g(x): t = x * 3; return t;
    const Script g = {"g", Arg() + "pushi 3\nmul.i.v\n" + Set("t") + Loc("t") + "ret.v\n", 1, 1};
    // for (i = 0; i < bound; i++) { body }
    auto loop = [](const std::string& tag, const std::string& bound, const std::string& body) {
        return "pushi 0\nconv.i.v\n" + Set("i") + "b test" + tag + "\nbody" + tag + ":\n" + body + Loc("i") + "pushi 1\nadd.i.v\n" +
               Set("i") + "test" + tag + ":\n" + Loc("i") + bound + "bt body" + tag + "\n";
    };
    // The test: below 5, or below the argument.
    const std::string five = "push.i 5\ncmp.i.v lt\n";
    const std::string belowArg = Arg() + "cmp.v.v lt\n";
    // The bodies: a += i (the two-value run stores first); b += 3 (the constant run first); r += g(i).
    const std::string addI = Loc("a") + Loc("i") + "add.v.v\n" + Set("a");
    const std::string add3 = Loc("b") + "pushi 3\nadd.i.v\n" + Set("b");
    const std::string callG = Loc("r") + Loc("i") + CallScript(2, 1) + "add.v.v\n" + Set("r");
    // a = n + 1; b = n * 2; r = g(a)  and  return a + b * 100 + r * 10000.
    const std::string stores = Arg() + "pushi 1\nadd.i.v\n" + Set("a") + Arg() + "pushi 2\nmul.i.v\n" + Set("b") + Loc("a") +
                               CallScript(2, 1) + Set("r");
    const std::string result = Loc("b") + "pushi 100\nmul.i.v\n" + Loc("a") + "add.v.v\n" + Loc("r") + "push.i 10000\nmul.i.v\nadd.v.v\nret.v\n";
    struct Shape {
        const char* what;
        std::string body;
        int64_t a, b, r;  // what f(5) leaves in them
    };
    const std::vector<Shape> shapes = {
        {"the loop after the held stores and the call, its body the two-value run", stores + loop("1", five, addI + add3), 16, 25, 18},
        {"the loop after them, its body the constant run", stores + loop("1", five, add3 + addI), 16, 25, 18},
        {"the loop after them, its bound the argument, a call in its body", stores + loop("1", belowArg, callG + addI), 16, 10, 48},
        {"the loop before the held stores and the call", loop("1", five, "") + stores, 6, 10, 18},
        {"a loop before and after them, calls in both",
         "pushi 0\nconv.i.v\n" + Set("r") + loop("1", belowArg, callG) + stores + loop("2", five, callG + add3), 6, 25, 48},
    };
    std::vector<Case> cases;
    for (const Shape& s : shapes) {
        const std::string expect = "real:" + std::to_string(s.a + s.b * 100 + s.r * 10000) + " |";
        cases.push_back({s.what, {MainCalling(5), {"f", s.body + result, 1, 4}, g}, expect});
        // The same frame under one that holds a store across its call: h(n): a = n + 1; r = f(5); return r + a.
        const Script h = {"h", Arg() + "pushi 1\nadd.i.v\n" + Set("a") + "push.i 5\nconv.i.v\n" + CallScript(1, 1) + Set("r") + Loc("r") +
                                   Loc("a") + "add.v.v\nret.v\n",
                          1, 2};
        cases.push_back({s.what, {MainCalling(2, 3), {"f", s.body + result, 1, 4}, g, h},
                         "real:" + std::to_string(s.a + s.b * 100 + s.r * 10000 + 3) + " |"});
    }
    RunCases(cases);
}

// A frame that held stores, thrown out of by its callee and caught by its caller, whose next call
// enters the same script at the same place on the stack: the new frame reads a local before it stores
// it, and must not find the value the first one held.
TEST_F(HeldAcrossCalls, AFrameEnteredWhereAThrownOutOneHeldStoresFindsNoneOfThem) {
    // x(n): if (n == 0) return a; a = n + 1; b = y(a); return a + b;   y(v): throw v;
    const Script x = {"x",
                      Arg() + "pushi 0\ncmp.i.v eq\nbf go\n" + Loc("a") + "ret.v\ngo:\n" + Arg() + "pushi 1\nadd.i.v\n" + Set("a") + Loc("a") +
                          CallScript(2, 1) + Set("b") + Loc("a") + Loc("b") + "add.v.v\nret.v\n",
                      1, 2};
    const Script y = {"y", Arg() + Builtin("@@throw@@", 1) + "popz.v\n" + Arg() + "ret.v\n", 1, 0};
    // try { r = x(5) } catch (e) { }; return x(0);  (both calls made on the same stack depth)
    const std::string main = "push.d -1\nconv.d.v\npush.d @caught\nconv.d.v\n" + Builtin("@@try_hook@@", 2) + "popz.v\n" + Int(5) +
                             CallScript(1, 1) + Set("r") + Builtin("@@try_unhook@@", 0) + "popz.v\nb done\ncaught:\n" + Set("e") +
                             Builtin("@@finish_catch@@", 0) + "popz.v\ndone:\n" + Int(0) + CallScript(1, 1) + "ret.v\n";
    RunCases({{"the callee thrown out of", {{"main", main, 0, 2}, x, y},
               "error:ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\nlocal variable a("}});
}

namespace {

// Programs drawn from a seed: scripts of one argument (a depth) that store numbers and strings into
// locals (more of them than a frame holds), read them in the shapes the threaded loop joins, call one
// another (directly with one or two arguments, through method values, from native code), print,
// branch forward, return or exit early, throw, catch and attach the debugger. Every call goes a
// level deeper: one of each script at any depth, the others only near the bottom.
class Draw {
public:
    explicit Draw(uint64_t seed) : m_state(seed * 2654435761u + 1) {}
    uint32_t Next() {
        m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(m_state >> 33);
    }
    int Below(int n) { return int(Next() % uint32_t(n)); }
    bool Chance(int percent) { return Below(100) < percent; }

private:
    uint64_t m_state;
};

class ScriptWriter {
public:
    ScriptWriter(Draw& d, int scripts) : m_d(d), m_scripts(scripts) {}

    std::string Body() {
        std::string text = Arg() + "pushi 0\ncmp.i.v le\nbf body\n";
        if (m_d.Chance(50)) {
            const std::string x = Name(m_d.Below(kLocals));
            text += Arg() + "pushi " + std::to_string(m_d.Below(9)) + "\nadd.i.v\n" + Set(x) + Loc(x);
        } else {
            text += Int(m_d.Below(50));
        }
        text += "ret.v\nbody:\n";
        Restore({});  // (what the bottom stored is not set here)
        const int statements = 4 + m_d.Below(12);
        for (int i = 0; i < statements; ++i) text += Statement(true);
        const int end = m_d.Below(100);
        if (end < 6) return text + "exit.i\n";
        if (end < 12) return text;  // the code's end returns
        text += Source();
        for (int k = m_d.Below(3); k > 0; --k) text += Source() + "add.v.v\n";
        return text + "ret.v\n";
    }

private:
    static constexpr int kLocals = 11;
    static std::string Name(int i) { return "v" + std::to_string(i); }

    // A value to read: the argument or a local set on every path here.
    std::string Source() {
        if (m_set.empty() || m_d.Chance(25)) return Arg();
        auto it = m_set.begin();
        std::advance(it, m_d.Below(int(m_set.size())));
        return Loc(*it);
    }
    std::string Target() { return Name(m_d.Below(kLocals)); }
    std::string Store(const std::string& value) {
        const std::string x = Target();
        return value + Set(x);
    }
    std::string Tag() { return std::to_string(m_tags++); }
    // A call with the argument less one; a script makes one such call on every path, the others only
    // near the bottom (the argument below 4), so that the calls grow with the depth, not past it.
    std::string CallOut(bool* guarded) {
        *guarded = m_deep || m_d.Chance(40);
        m_deep = m_deep || !*guarded;
        const std::string arg = Arg() + "pushi 1\nsub.i.v\n";
        const int target = 1 + m_d.Below(m_scripts);
        const int how = m_d.Below(100);
        if (how < 45) return arg + CallScript(target, 1);
        if (how < 60) return Int(m_d.Below(9)) + arg + CallScript(target, 2);
        const std::string value = "global.m" + std::to_string(target);
        if (how < 88) return arg + "pushi 0\nconv.i.v\npushglb.v " + value + "\ncall.v 1\n";
        return arg + "pushglb.v " + value + "\n" + Builtin("held_callback", 2);
    }

    std::string Statement(bool top) {
        const char* const ops[] = {"add", "sub", "mul"};
        const int pick = m_d.Below(100);
        if (pick < 14) {
            // (Now and then a 64-bit integer: plain too, read through the handlers.)
            const std::string n = std::to_string(m_d.Below(100) - 20);
            return Store(m_d.Chance(20) ? "push.l " + n + "\nconv.l.v\n" : Int(m_d.Below(100) - 20));
        }
        if (pick < 30) return Store(Source() + "pushi " + std::to_string(m_d.Below(7)) + "\n" + ops[m_d.Below(3)] + ".i.v\n");
        if (pick < 44) return Store(Source() + Source() + ops[m_d.Below(3)] + ".v.v\n");
        if (pick < 66) {
            bool guarded;
            const std::string call = CallOut(&guarded);
            if (!guarded) return m_d.Chance(75) ? Store(call) : call + "popz.v\n";
            const std::string tag = Tag();
            const Known before = Save();
            const std::string text = Arg() + "pushi 4\ncmp.i.v lt\nbf deep" + tag + "\n" + (m_d.Chance(75) ? Store(call) : call + "popz.v\n") +
                                     "deep" + tag + ":\n";
            Restore(before);
            return text;
        }
        if (pick < 69) return Source() + Builtin("held_print", 1) + "popz.v\n";
        if (pick < 72) {
            // A string stored (the frame's object is made for it), joined to another or printed.
            const int how = m_d.Below(3);
            if (how == 0 || m_str.empty()) return vmtest::Str(std::string(1 + m_d.Below(3), char('a' + m_d.Below(26)))) + SetString(Target());
            auto it = m_str.begin();
            std::advance(it, m_d.Below(int(m_str.size())));
            const std::string from = *it;
            if (how == 1) return Loc(from) + Builtin("held_print", 1) + "popz.v\n";
            return Loc(from) + Loc(from) + "add.v.v\n" + SetString(Target());
        }
        if (pick < 74) return Builtin(m_d.Chance(60) ? "held_attach" : "held_detach", 0) + "popz.v\n";
        if (!top) return Store(Source());
        if (pick < 88) {
            // if (source < k) { statements }: what they store is not set on every path after.
            const std::string tag = Tag();
            std::string text = Source() + "pushi " + std::to_string(m_d.Below(40)) + "\ncmp.i.v lt\nbf skip" + tag + "\n";
            const Known before = Save();
            for (int k = 1 + m_d.Below(3); k > 0; --k) text += Statement(false);
            Restore(before);
            return text + "skip" + tag + ":\n";
        }
        if (pick < 91) {
            // if (source < k) return source (or exit).
            const std::string tag = Tag();
            const std::string leave = m_d.Chance(80) ? Source() + "ret.v\n" : std::string("exit.i\n");
            return Source() + "pushi " + std::to_string(m_d.Below(30)) + "\ncmp.i.v lt\nbf stay" + tag + "\n" + leave + "stay" + tag + ":\n";
        }
        if (pick < 94) {
            // if (arg == k) throw v (or read a global never set).
            const std::string tag = Tag();
            const std::string raise =
                m_d.Chance(70) ? Source() + Builtin("@@throw@@", 1) + "popz.v\n" : std::string("pushglb.v global.never\npopz.v\n");
            return Arg() + "pushi " + std::to_string(m_d.Below(4)) + "\ncmp.i.v eq\nbf calm" + tag + "\n" + raise + "calm" + tag + ":\n";
        }
        // try { statements } catch (e) { x = e }.
        const std::string tag = Tag();
        const Known before = Save();
        std::string text = "push.d -1\nconv.d.v\npush.d @caught" + tag + "\nconv.d.v\n" + Builtin("@@try_hook@@", 2) + "popz.v\n";
        for (int k = 1 + m_d.Below(3); k > 0; --k) text += Statement(false);
        text += Builtin("@@try_unhook@@", 0) + "popz.v\nb tried" + tag + "\ncaught" + tag + ":\n" + Set(Target()) +
                Builtin("@@finish_catch@@", 0) + "popz.v\ntried" + tag + ":\n";
        Restore(before);
        return text;
    }

    // Set(x) marks x set from here on.
    std::string Set(const std::string& x) {
        m_str.erase(x);
        m_set.insert(x);
        return "pop.v.v local." + x + "\n";
    }

    // The locals set on every path here: those holding reals, those holding strings.
    struct Known {
        std::set<std::string> reals, strings;
    };
    Known Save() const { return {m_set, m_str}; }
    void Restore(const Known& k) {
        m_set = k.reals;
        m_str = k.strings;
    }
    std::string SetString(const std::string& x) {
        m_set.erase(x);
        m_str.insert(x);
        return "pop.v.v local." + x + "\n";
    }

    Draw& m_d;
    int m_scripts;
    std::set<std::string> m_set, m_str;
    bool m_deep = false;
    int m_tags = 0;
};

}  // namespace

// Drawn programs: what every loop gives (value, error and what was printed) is the same, and the count
// of frames' locals objects is as it was.
TEST_F(HeldAcrossCalls, DrawnProgramsGiveTheSameOnEveryLoop) {
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        Draw d(seed);
        const int scripts = 2 + d.Below(4);
        const int depth = d.Chance(15) ? 260 + d.Below(60) : 1 + d.Below(8);
        std::vector<Script> list;
        std::string main;
        for (int k = 1; k <= scripts; ++k) main += BindInto(k, "m" + std::to_string(k));
        list.push_back({"main", main + Int(depth) + CallScript(1, 1) + "ret.v\n", 0, 0});
        for (int k = 1; k <= scripts; ++k) {
            ScriptWriter w(d, scripts);
            list.push_back({"s" + std::to_string(k), w.Body(), 1, 11});
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        vmtest::ScriptPackage p;
        for (size_t i = 0; i < list.size(); ++i) p.Add(list[i].name, vmtest::WithOffsets(list[i].source), list[i].args, list[i].locals);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        const int32_t before = VM_UnlistedLocalsCount();
        const std::string threaded = Outcome(p, Mode::kThreaded);
        for (Mode m : {Mode::kPlain, Mode::kDebugger, Mode::kThreaded}) {
            EXPECT_EQ(Outcome(p, m), threaded) << Name(m);
            EXPECT_EQ(VM_UnlistedLocalsCount(), before) << Name(m);
        }
        if (::testing::Test::HasFailure()) {
            for (const Script& s : list) ADD_FAILURE() << s.name << ":\n" << s.source;
            return;
        }
    }
}

}  // namespace VM_HeldAcrossCalls_test
