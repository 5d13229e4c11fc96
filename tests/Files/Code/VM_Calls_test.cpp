// Calls and the values they are made through, run on the threaded, the plain and the debugger loop:
// method values kept in globals (read inline by the threaded loop), globals of every kind read in
// loops, removed and set again while their reads are kept; and frames with locals of their own,
// entered and left inline, against the handlers' calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/ScriptObject.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_Calls_test {

namespace {

using vmtest::Mode;
using vmtest::Name;

std::string s_printed;

// vm_calls_print(v): prints a string's text, any other value as Describe gives it.
void Print(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    s_printed += vmtest::PrintedLine(argc, args);
    RValue_SetReal(result, 0);
}

// vm_calls_unlisted(): prints how many locals objects of frames the statistics count now.
void PrintUnlisted(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    s_printed += "unlisted " + std::to_string(VM_UnlistedLocalsCount()) + "\n";
    RValue_SetReal(result, 0);
}

// vm_calls_attach(): the rest of the run goes to the debugger-aware loop, as when a debugger
// attaches in the middle of it.
void Attach(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    g_VMDebuggerAttached = true;
    RValue_SetReal(result, 0);
}

// vm_calls_callback(f, x): calls the method value f with x from native code (a context of its own)
// and gives what it returns.
void Callback(RValue* result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(result, -1);
    if (argc >= 2) JS_CallMethodValue(self, result, &args[0], 1, &args[1]);
}

class VMCalls : public vmtest::LoopsWorld {
protected:
    static void SetUpTestSuite() {
        LoopsWorld::SetUpTestSuite();
        Register("vm_calls_print", &Print, 1);
        Register("vm_calls_unlisted", &PrintUnlisted, 0);
        Register("vm_calls_attach", &Attach, 0);
        Register("vm_calls_callback", &Callback, 2);
    }

    static std::string Outcome(vmtest::ScriptPackage& p, Mode m) { return LoopsWorld::Outcome(p, m, s_printed); }

    // The package's main gives in the plain and the debugger loop, and in a second run of the threaded
    // loop (its reads kept from the first), what it gives in the threaded loop; that begins with expect
    // and holds contains.
    static void ExpectSameInEveryLoop(vmtest::ScriptPackage& p, const std::string& expect, const std::string& contains) {
        const std::string threaded = Outcome(p, Mode::kThreaded);
        EXPECT_EQ(threaded.rfind(expect, 0), 0u) << threaded;
        EXPECT_NE(threaded.find(contains), std::string::npos) << threaded;
        for (Mode m : {Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m), threaded) << Name(m);
        EXPECT_EQ(Outcome(p, Mode::kThreaded), threaded) << "second run";
    }
};

struct Script {
    std::string name, source;
    uint16_t args = 0, locals = 0;
    bool constructor = false;
    uint16_t flags = 0;
};

struct Case {
    const char* what;
    std::vector<Script> scripts;  // the first is "main"
    std::string expect;           // the beginning of the outcome every loop must give
    std::string contains = "";    // and a part of it further on
};

void RunCases(const std::vector<Case>& cases, const std::function<void(vmtest::ScriptPackage&, const Case&)>& check) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vmtest::ScriptPackage p;
        for (size_t i = 0; i < c.scripts.size(); ++i) {
            const Script& s = c.scripts[i];
            p.Add(i == 0 ? "main" : s.name, s.source, s.args, s.locals, s.constructor, s.flags);
        }
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        check(p, c);
    }
}

// The loop of i below n around body, i in local.i; its labels end in tag.
std::string Loop(const std::string& body, int n, const std::string& tag = "") {
    return "pushi 0\npop.v.i local.i\nb test" + tag + "\nbody" + tag + ":\n" + body +
           "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
           "test" + tag + ":\npushloc.v local.i\npushi " + std::to_string(n) + "\ncmp.i.v lt\nbt body" + tag + "\n";
}

// The Counter of the method programs: value = 0, bump = method(self, bump) adding its argument.
Script Counter() {
    return {"Counter",
            "pushi 0\nconv.i.v\npop.v.v self.value\npush.i 100002\nconv.i.v\n" + vmtest::Call("@@This@@", 0) +
                "call.i method, 2\npop.v.v self.bump\nexit.i",
            0, 0, true, CODE_FLAG_NO_LOCALS};
}
Script Bump(uint16_t flags = CODE_FLAG_NO_LOCALS) {
    return {"bump", "push.v self.value\npush.v arg.#0\nadd.v.v\npop.v.v self.value\nexit.i", 1, 0, false, flags};
}
std::string NewCounter() { return "push.i 100001\nconv.i.v\n" + vmtest::Call("@@NewVSLObject@@", 1) + "pop.v.v local.c\n"; }

std::vector<Case> GlobalCases() {
    const std::string print = "call.i vm_calls_print, 1\npopz.v\n";
    const std::string removeG = "push.s \"g\"\nconv.s.v\n" + vmtest::Call("@@Global@@", 0) + "call.i variable_struct_remove, 2\npopz.v\n";
    std::vector<Case> cases;
    cases.push_back({"a method value kept in a global, called on a struct in a loop",
                     {{"main",
                       NewCounter() + "pushloc.v local.c\npush.v stacktop.bump\npop.v.v global.f\n" +
                           Loop("pushloc.v local.i\npushloc.v local.c\npushglb.v global.f\ncall.v 1\npopz.v\n", 50) +
                           "pushloc.v local.c\npush.v stacktop.value\nret.v",
                       0, 2},
                      Counter(), Bump()},
                     "real:1225 | printed:"});
    cases.push_back({"the same method value bound to another struct, its code with locals of its own",
                     {{"main",
                       NewCounter() + "pushloc.v local.c\npush.v stacktop.bump\npop.v.v global.f\n" +
                           Loop("pushloc.v local.i\npushi 0\nconv.i.v\npushglb.v global.f\ncall.v 1\npopz.v\n", 10) +
                           "pushloc.v local.c\npush.v stacktop.value\nret.v",
                       0, 2},
                      Counter(),
                      {"bump",
                       "push.v arg.#0\npop.v.v local.n\npush.v self.value\npushloc.v local.n\nadd.v.v\npop.v.v self.value\n"
                       "exit.i",
                       1, 1}},
                     "real:45 | printed:"});
    // A string is counted: the read copies it with its reference. A global that changes kind between
    // reads is read as what it holds now.
    cases.push_back({"a string global appended to a local in a loop, then globals changing kind",
                     {{"main",
                       "push.s \"ab\"\nconv.s.v\npop.v.v global.g\npush.s \"\"\nconv.s.v\npop.v.v local.s\n" +
                           Loop("pushloc.v local.s\npushglb.v global.g\nadd.v.v\npop.v.v local.s\n", 4) +
                           "pushloc.v local.s\n" + print + "pushglb.v global.g\n" + print + "pushi 3\nconv.i.v\npop.v.v global.g\n" +
                           Loop("pushglb.v global.g\n" + print +
                                    "pushloc.v local.i\npushi 0\ncmp.i.v eq\nbf same\npush.s \"x\"\nconv.s.v\npop.v.v global.g\n"
                                    "same:\n",
                                3, "2") +
                           "pushglb.v global.g\nret.v",
                       0, 2}},
                     "string:x | printed:abababab\nab\nreal:3\nx\nx\n"});
    cases.push_back({"a global read before it is ever set",
                     {{"main", Loop("pushglb.v global.never\n" + print, 3) + "pushi 0\nconv.i.v\nret.v", 0, 2}},
                     "error:",
                     "global variable name 'never' index"});
    // Its read is kept after the first turns; the removal takes the member's cell away.
    cases.push_back({"a global removed while a loop reads it",
                     {{"main",
                       "pushi 5\nconv.i.v\npop.v.v global.g\n" +
                           Loop("pushglb.v global.g\n" + print + "pushloc.v local.i\npushi 2\ncmp.i.v eq\nbf keep\n" + removeG +
                                    "keep:\n",
                                5) +
                           "pushi 0\nconv.i.v\nret.v",
                       0, 2}},
                     "error:",
                     "global variable name 'g' index"});
    cases.push_back({"a global removed and set again while a loop reads it",
                     {{"main",
                       "pushi 5\nconv.i.v\npop.v.v global.g\n" +
                           Loop("pushglb.v global.g\n" + print + "pushloc.v local.i\npushi 2\ncmp.i.v eq\nbf keep\n" + removeG +
                                    "pushloc.v local.i\npop.v.v global.g\nkeep:\n",
                                5) +
                           "pushglb.v global.g\nret.v",
                       0, 2}},
                     "real:2 | printed:real:5\nreal:5\nreal:5\nreal:2\nreal:2\n"});
    return cases;
}

// A frame's own locals object comes back from the pool with the use its last frame's cells were
// cached under only while every cell is where that frame found it. In each program a caller without
// locals (so the frame's cell table is left as its callee had it) calls the same code twice: the
// second frame stores one local, then reads one it never set, which every loop must refuse. The
// first call is a method call, whose frame has the package's largest count of slots, the second a
// direct one with the code's own count (the local read is a slot there, a member here); or the first
// frame sets seventeen locals, more than a kept object keeps cells for (its map is cleared).
std::vector<Case> KeptLocalsCases() {
    const std::string print = "call.i vm_calls_print, 1\npopz.v\n";
    std::string seventeen;
    for (int i = 0; i < 17; ++i) seventeen += "pushi " + std::to_string(i) + "\nconv.i.v\npop.v.v local.v" + std::to_string(i) + "\n";
    std::vector<Case> cases;
    cases.push_back({"a local in a slot of the method call and a member of the direct call",
                     {{"main",
                       "push.i 100001\nconv.i.v\n" + vmtest::Call("@@NewVSLObject@@", 1) +
                           "pop.v.v local.c\npushloc.v local.c\ncall.i 100002, 1\nret.v",
                       0, 4},
                      {"Box",
                       "push.i 100003\nconv.i.v\n" + vmtest::Call("@@This@@", 0) + "call.i method, 2\npop.v.v self.get\nexit.i", 0,
                       0, true, CODE_FLAG_NO_LOCALS},
                      {"between",
                       "pushi 1\nconv.i.v\npush.v arg.#0\npush.v arg.#0\npush.v stacktop.get\ncall.v 1\n" + print +
                           "pushi 0\nconv.i.v\ncall.i 100003, 1\nret.v",
                       1, 0, false, CODE_FLAG_NO_LOCALS},
                      {"get",
                       "push.v arg.#0\npushi 0\ncmp.i.v eq\nbt read\npushi 5\nconv.i.v\npop.v.v local.#2\npushloc.v local.#2\nret.v\n"
                       "read:\npushi 9\nconv.i.v\npop.v.v local.#0\npushloc.v local.#2\nret.v",
                       1, 1}},
                     "error:",
                     "printed:real:5\n"});
    cases.push_back({"seventeen locals set by one call, one of them read by the next before it sets it",
                     {{"main", "pushi 0\nconv.i.v\ncall.i 100001, 1\nret.v", 0, 1},
                      {"between", "pushi 1\nconv.i.v\ncall.i 100002, 1\n" + print + "pushi 0\nconv.i.v\ncall.i 100002, 1\nret.v", 1, 0,
                       false, CODE_FLAG_NO_LOCALS},
                      {"many",
                       "push.v arg.#0\npushi 0\ncmp.i.v eq\nbt read\n" + seventeen +
                           "pushloc.v local.v16\npushloc.v local.v0\nadd.v.v\nret.v\n"
                           "read:\npushi 9\nconv.i.v\npop.v.v local.w\npushloc.v local.v0\nret.v",
                       1, 17}},
                     "error:",
                     "printed:real:16\n"});
    return cases;
}

// Direct calls of code with locals, whose frames the threaded loop enters without their locals
// object until one is needed: a frame that stores a local first through its handler (an element of
// a local array), a caller whose callee hands the run over to the debugger-aware loop before the
// caller stored anything, the statistics' count of frames' locals objects asked for under a chain of
// frames that stored nothing yet, and recursion through a local as in fib.
std::vector<Case> FrameLocalsCases() {
    const std::string print = "call.i vm_calls_print, 1\npopz.v\n";
    std::vector<Case> cases;
    cases.push_back({"the first local a callee stores is an element of a local array",
                     {{"main", "call.i 100001, 0\nret.v", 0, 1},
                      {"element", "pushi 5\nconv.i.v\npushi 0\npop.v.v local.a[]\npushi 0\npush.v local.a[]\nret.v", 0, 1}},
                     "real:5 | printed:"});
    cases.push_back({"a callee hands the run to the debugger-aware loop before its caller stored a local",
                     {{"main", "call.i 100001, 0\nret.v", 0, 1},
                      {"outer", "call.i 100002, 0\npopz.v\npushi 7\nconv.i.v\npop.v.v local.x\npushloc.v local.x\nret.v", 0, 1},
                      {"inner", "call.i vm_calls_attach, 0\nret.v", 0, 0, false, CODE_FLAG_NO_LOCALS}},
                     "real:7 | printed:"});
    const std::string down =
        "push.v arg.#0\npushi 0\ncmp.i.v eq\nbf more\ncall.i vm_calls_unlisted, 0\nret.v\n"
        "more:\npush.v arg.#0\npushi 1\nsub.i.v\ncall.i 100001, 1\npop.v.v local.r\npushloc.v local.r\nret.v";
    cases.push_back({"the count of frames' locals objects asked for six frames down",
                     {{"main", "push.i 6\nconv.i.v\ncall.i 100001, 1\nret.v", 0, 1}, {"down", down, 1, 1}},
                     "real:0 | printed:unlisted "});
    cases.push_back({"fib through a local",
                     {{"main", "push.i 15\nconv.i.v\ncall.i 100001, 1\nret.v", 0, 0},
                      {"fib",
                       "push.v arg.#0\npushi 2\ncmp.i.v lt\nbf recurse\npush.v arg.#0\nret.v\n"
                       "recurse:\npush.v arg.#0\npushi 1\nsub.i.v\ncall.i 100001, 1\n"
                       "push.v arg.#0\npushi 2\nsub.i.v\ncall.i 100001, 1\nadd.v.v\npop.v.v local.r\npushloc.v local.r\nret.v",
                       1, 1}},
                     "real:610 | printed:"});
    return cases;
}

// A recursive call enters the same code with the same cell table its caller filled: until the callee
// makes its own locals object, no read of a local may find the caller's cell. The caller sets x, the
// callee (argument 0) reads x in each shape the threaded loop runs inline (alone, in a comparison,
// in an arithmetic store, in an expression, in a counting step, as an array), which must be refused
// as a local never set (an element: as a value that is no array).
std::vector<Case> RecursionReadCases() {
    struct Shape {
        const char* what;
        std::string read;
        std::string set = "pushi 7\nconv.i.v\npop.v.v local.x\n";  // what the caller stores in x
        std::string refused = "not set before reading it";
    };
    const std::vector<Shape> shapes = {
        {"a plain read", "pushloc.v local.x\nret.v\n"},
        {"a comparison", "pushloc.v local.x\npushi 3\ncmp.i.v lt\nbt small\npushi 1\nconv.i.v\nret.v\nsmall:\npushi 2\nconv.i.v\nret.v\n"},
        {"an arithmetic store", "pushloc.v local.x\npushi 1\nadd.i.v\npop.v.v local.y\npushloc.v local.y\nret.v\n"},
        {"an expression", "pushloc.v local.x\npushloc.v local.x\nmul.v.v\npushi 1\nadd.i.v\npop.v.v local.y\npushloc.v local.y\nret.v\n"},
        {"a step of its own", "pushloc.v local.x\npushi 1\nadd.i.v\npop.v.v local.x\npushloc.v local.x\nret.v\n"},
        {"an element", "pushi 0\npush.v local.x[]\nret.v\n", "pushi 5\nconv.i.v\npushi 0\npop.v.v local.x[]\n",
         "not an array"},
    };
    std::vector<Case> cases;
    for (const Shape& s : shapes) {
        cases.push_back({s.what,
                         {{"main", "push.i 1\nconv.i.v\ncall.i 100001, 1\nret.v", 0, 0},
                          {"rec",
                           "push.v arg.#0\npushi 0\ncmp.i.v eq\nbt read\n" +
                           s.set + "push.v arg.#0\npushi 1\nsub.i.v\ncall.i 100001, 1\nret.v\nread:\n" + s.read,
                           1, 2}},
                         "error:",
                         s.refused});
    }
    return cases;
}

// Script run from native code (a context of its own) while frames of the calling context have not
// made their locals object: the callback sets the global the caller's loop reads inline, hands the
// run to the debugger-aware loop, or calls the same code again; the caller's frames then store and
// read their locals.
std::vector<Case> CallbackCases() {
    const std::string print = "call.i vm_calls_print, 1\npopz.v\n";
    std::vector<Case> cases;
    // outer (pending until it stores z) -> inner -> native -> cb (sets global.g, or attaches) -> back:
    // outer reads global.g inline between the calls and stores its local after them.
    const std::string inner = "push.v arg.#0\npushglb.v global.cb\ncall.i vm_calls_callback, 2\nret.v";
    const std::string outer =
        "pushglb.v global.g\n" + print + "pushi 0\nconv.i.v\ncall.i 100002, 1\npopz.v\npushglb.v global.g\n" + print +
        "pushi 1\nconv.i.v\ncall.i 100002, 1\npopz.v\npushglb.v global.g\n" + print +
        "pushi 4\nconv.i.v\npop.v.v local.z\npushloc.v local.z\npushglb.v global.g\nadd.v.v\nret.v";
    cases.push_back({"a callback sets the global the pending caller's loop reads",
                     {{"main", "pushi 1\nconv.i.v\npop.v.v global.g\npush.i 100003\nconv.i.v\n" + vmtest::Call("@@NullObject@@", 0) +
                                   "call.i method, 2\npop.v.v global.cb\ncall.i 100001, 0\nret.v",
                       0, 0},
                      {"outer", outer, 0, 2},
                      {"inner", inner, 1, 0, false, CODE_FLAG_NO_LOCALS},
                      {"cb", "push.v arg.#0\npushi 10\nmul.i.v\npop.v.v global.g\npushi 0\nconv.i.v\nret.v", 1, 0, false,
                       CODE_FLAG_NO_LOCALS}},
                     "real:14 | printed:real:1\nreal:0\nreal:10\n"});
    cases.push_back({"a callback attaches the debugger under pending frames",
                     {{"main", "pushi 1\nconv.i.v\npop.v.v global.g\npush.i 100003\nconv.i.v\n" + vmtest::Call("@@NullObject@@", 0) +
                                   "call.i method, 2\npop.v.v global.cb\ncall.i 100001, 0\nret.v",
                       0, 0},
                      {"outer", outer, 0, 2},
                      {"inner", inner, 1, 0, false, CODE_FLAG_NO_LOCALS},
                      {"cb", "call.i vm_calls_attach, 0\npopz.v\npush.v arg.#0\npop.v.v global.g\npushi 0\nconv.i.v\nret.v", 1, 1}},
                     "real:5 | printed:real:1\nreal:0\nreal:1\n"});
    // The callback runs the caller's own code again (recursion through native code), which sets
    // and reads locals while the outer frames' are pending.
    cases.push_back({"a callback runs the pending caller's code again",
                     {{"main", "push.i 100001\nconv.i.v\n" + vmtest::Call("@@NullObject@@", 0) +
                                   "call.i method, 2\npop.v.v global.cb\npushi 3\nconv.i.v\ncall.i 100001, 1\nret.v",
                       0, 0},
                      {"down",
                       "push.v arg.#0\npushi 0\ncmp.i.v eq\nbf more\npushi 100\nconv.i.v\nret.v\n"
                       "more:\npush.v arg.#0\npushi 1\nsub.i.v\ncall.i 100002, 1\npop.v.v local.r\n"
                       "pushloc.v local.r\npush.v arg.#0\nadd.v.v\npop.v.v local.r\npushloc.v local.r\nret.v",
                       1, 1},
                      {"via", "push.v arg.#0\npushglb.v global.cb\ncall.i vm_calls_callback, 2\nret.v", 1, 0, false,
                       CODE_FLAG_NO_LOCALS}},
                     "real:106 | printed:"});
    return cases;
}

// Frames that store locals before their calls and read them after: the threaded loop holds the
// stores beside the context while the frame's object is still to be made, and gives each callee a
// table of its own for its stores while the caller's keep theirs. fib through a local stored before
// its calls; a recursion storing three locals by store runs (one reading another) before its call,
// deeper than there are tables to give (the deeper frames make their objects); a callback run from
// native code under such frames handing the run to the debugger-aware loop; a caller holding a local
// across a call through a method value whose code stores and calls in turn.
std::vector<Case> HeldAcrossCallsCases() {
    std::vector<Case> cases;
    cases.push_back({"fib through a local stored before its calls",
                     {{"main", "push.i 15\nconv.i.v\ncall.i 100001, 1\nret.v", 0, 0},
                      {"fib",
                       "push.v arg.#0\npushi 2\ncmp.i.v lt\nbf recurse\npush.v arg.#0\nret.v\n"
                       "recurse:\npush.v arg.#0\npushi 1\nsub.i.v\npop.v.v local.m\npushloc.v local.m\ncall.i 100001, 1\n"
                       "pushloc.v local.m\npushi 1\nsub.i.v\ncall.i 100001, 1\nadd.v.v\nret.v",
                       1, 1}},
                     "real:610 | printed:"});
    // down(n): a = n * 2; b = a + n; c = b - 1; if (n == 0) return 0; r = down(n - 1); return r + a + b + c
    // (the sum of 8n - 1 for n from 1 to 300: 360900).
    const std::string down =
        "push.v arg.#0\npushi 2\nmul.i.v\npop.v.v local.a\npushloc.v local.a\npush.v arg.#0\nadd.v.v\npop.v.v local.b\n"
        "pushloc.v local.b\npushi 1\nsub.i.v\npop.v.v local.c\n"
        "push.v arg.#0\npushi 0\ncmp.i.v eq\nbf more\npushi 0\nconv.i.v\nret.v\n"
        "more:\npush.v arg.#0\npushi 1\nsub.i.v\ncall.i 100001, 1\npop.v.v local.r\n"
        "pushloc.v local.r\npushloc.v local.a\nadd.v.v\npushloc.v local.b\nadd.v.v\npushloc.v local.c\nadd.v.v\nret.v";
    cases.push_back({"a recursion 300 deep storing three locals before its call",
                     {{"main", "push.i 300\nconv.i.v\ncall.i 100001, 1\nret.v", 0, 0}, {"down", down, 1, 4}},
                     "real:360900 | printed:"});
    // outer(x): a = x * 10; b = inner(a); return a + b + a, where inner runs cb from native code and
    // cb attaches the debugger (or not) and gives its argument plus one.
    const std::string outer =
        "push.v arg.#0\npushi 10\nmul.i.v\npop.v.v local.a\npushloc.v local.a\ncall.i 100002, 1\npop.v.v local.b\n"
        "pushloc.v local.a\npushloc.v local.b\nadd.v.v\npushloc.v local.a\nadd.v.v\nret.v";
    for (const bool attach : {false, true}) {
        cases.push_back({attach ? "a callback attaches the debugger while its callers hold stores across their calls"
                                : "a callback runs while its callers hold stores across their calls",
                         {{"main",
                           "push.i 100003\nconv.i.v\n" + vmtest::Call("@@NullObject@@", 0) +
                               "call.i method, 2\npop.v.v global.cb\npushi 2\nconv.i.v\ncall.i 100001, 1\nret.v",
                           0, 0},
                          {"outer", outer, 1, 2},
                          {"inner", "push.v arg.#0\npushglb.v global.cb\ncall.i vm_calls_callback, 2\nret.v", 1, 0, false,
                           CODE_FLAG_NO_LOCALS},
                          {"cb",
                           std::string(attach ? "call.i vm_calls_attach, 0\npopz.v\n" : "") +
                               "push.v arg.#0\npushi 1\nadd.i.v\npop.v.v local.y\npushloc.v local.y\nret.v",
                           1, 1}},
                         "real:61 | printed:"});
    }
    // viaValue(n, c): k = n + 1; c.bump(k) through the method value; bump's code stores
    // the value it adds and calls twice (doubled: 2k); return k * 100 + c.value.
    cases.push_back({"a caller holding a local across a call through a method value that stores and calls",
                     {{"main", NewCounter() + "pushloc.v local.c\npush.i 4\nconv.i.v\ncall.i 100003, 2\nret.v", 0, 1},
                      Counter(),
                      {"bump",
                       "push.v arg.#0\npop.v.v local.n\npushloc.v local.n\ncall.i 100004, 1\npushloc.v local.n\ncall.i 100004, 1\n"
                       "exit.i",
                       1, 1},
                      {"viaValue",
                       "push.v arg.#0\npushi 1\nadd.i.v\npop.v.v local.k\n"
                       "pushloc.v local.k\npush.v arg.#1\npush.v arg.#1\npush.v stacktop.bump\ncall.v 1\npopz.v\n"
                       "pushloc.v local.k\npushi 100\nmul.i.v\npush.v arg.#1\npush.v stacktop.value\nadd.v.v\nret.v",
                       2, 1},
                      {"add", "push.v self.value\npush.v arg.#0\nadd.v.v\npop.v.v self.value\nexit.i", 1, 0, false,
                       CODE_FLAG_NO_LOCALS}},
                     "real:510 | printed:"});
    return cases;
}

}  // namespace

TEST_F(VMCalls, GlobalsReadInLoopsAndMethodValuesCalledThroughThemGiveTheSameInEveryLoop) {
    RunCases(GlobalCases(), [](vmtest::ScriptPackage& p, const Case& c) { ExpectSameInEveryLoop(p, c.expect, c.contains); });
}

TEST_F(VMCalls, AFramesLocalsTakenBackAnswerFromCachedCellsOnlyWhileTheCellsStayWhereTheyWere) {
    RunCases(KeptLocalsCases(), [](vmtest::ScriptPackage& p, const Case& c) {
        ExpectSameInEveryLoop(p, c.expect, c.contains);
        EXPECT_NE(Outcome(p, Mode::kPlain).find("not set before reading it"), std::string::npos);
    });
}

TEST_F(VMCalls, FramesEnteredWithoutTheirLocalsObjectGiveTheSameInEveryLoop) {
    RunCases(FrameLocalsCases(), [](vmtest::ScriptPackage& p, const Case& c) {
        const int32_t before = VM_UnlistedLocalsCount();
        ExpectSameInEveryLoop(p, c.expect, c.contains);
        EXPECT_EQ(VM_UnlistedLocalsCount(), before);
    });
}

// An error that leaves a chain of frames that never made their locals object (nor caught it) gives
// back every one of them, on every loop: raised, it unwinds them; with errors silent it ends the code
// where it stands and the end of the context gives them back.
TEST_F(VMCalls, AnErrorThroughFramesThatNeverMadeTheirLocalsLeavesTheCountAsItWas) {
    vmtest::ScriptPackage p;
    p.Add("main", "push.i 6\nconv.i.v\ncall.i 100001, 1\nret.v", 0, 1);
    p.Add("down",
          "push.v arg.#0\npushi 0\ncmp.i.v eq\nbf more\npushglb.v global.never\nret.v\n"
          "more:\npush.v arg.#0\npushi 1\nsub.i.v\ncall.i 100001, 1\npop.v.v local.r\npushloc.v local.r\nret.v",
          1, 1);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    const int32_t before = VM_UnlistedLocalsCount();
    ExpectSameInEveryLoop(p, "error:", "global variable name 'never' index");
    EXPECT_EQ(VM_UnlistedLocalsCount(), before);
    Error_SetSilent(true);
    for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) {
        Outcome(p, m);
        EXPECT_EQ(VM_UnlistedLocalsCount(), before) << Name(m);
    }
    Error_SetSilent(false);
}

TEST_F(VMCalls, ARecursiveCalleeNeverReadsItsCallersLocalsBeforeItMakesItsOwn) {
    RunCases(RecursionReadCases(), [](vmtest::ScriptPackage& p, const Case& c) {
        const int32_t before = VM_UnlistedLocalsCount();
        ExpectSameInEveryLoop(p, c.expect, c.contains);
        EXPECT_EQ(VM_UnlistedLocalsCount(), before);
    });
}

TEST_F(VMCalls, ScriptRunFromNativeCodeUnderPendingFramesGivesTheSameInEveryLoop) {
    RunCases(CallbackCases(), [](vmtest::ScriptPackage& p, const Case& c) {
        const int32_t before = VM_UnlistedLocalsCount();
        ExpectSameInEveryLoop(p, c.expect, c.contains);
        EXPECT_EQ(VM_UnlistedLocalsCount(), before);
    });
}

// A frame's locals stored before its calls hold their values after them, deep recursions past the
// tables there are to give included; every locals object the frames made is given back.
TEST_F(VMCalls, LocalsStoredBeforeCallsKeepTheirValuesAfterThemInEveryLoop) {
    RunCases(HeldAcrossCallsCases(), [](vmtest::ScriptPackage& p, const Case& c) {
        const int32_t before = VM_UnlistedLocalsCount();
        ExpectSameInEveryLoop(p, c.expect, c.contains);
        EXPECT_EQ(VM_UnlistedLocalsCount(), before);
    });
}

}  // namespace VM_Calls_test
