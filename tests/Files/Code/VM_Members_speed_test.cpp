// Member and element records of the threaded loop against the plain loop and the debugger-aware loop:
// structs read out of a local array, stores into a member of the struct on top, and a switch's tests. Each program runs
// through all three loops and must give the same value, output and error text; the rows put every
// shape the records hand to the general handler (another struct shape, a member gained or removed
// between turns, a member holding a counted value, a number or nothing where the struct should be, a
// string stored) in the middle of turns they run inline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/ObjectTestUtil.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptSemantics.h"
#include "Files/Code/Code_NameGeneration.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Script/Script_Main.h"
#include "../Extension/ExtensionTestUtil.h"
#include "kit/Assembler.h"
#include "kit/ScopedBuiltins.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_Members_speed_test {

namespace {

std::string s_printed;

// vm_members_print(v): prints its argument.
void Print(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    for (int32_t i = 0; i < argc; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", args[i].val);
        const char* t = args[i].Kind() == KIND_REAL ? number : RValue_GetText(&args[i]);
        s_printed += args[i].Kind() == KIND_UNDEFINED ? "undefined" : (t ? t : "?");
        s_printed += i + 1 < argc ? " " : "\n";
    }
    RValue_SetReal(result, argc);
}

using vmtest::Mode;
using vmtest::Name;

using Script = vmtest::LoopScript;

struct Case {
    const char* what;
    std::vector<Script> scripts;  // the first is "main"
    std::string expect;           // the beginning of the outcome every loop must give
};

// The constructors: Point sets value = 0; Wide sets other = 5 and value = 100 (a second shape, its
// member in another place); Texted sets value = "t" (a counted value in the member).
const Script kPoint{"Point", "pushi 0\nconv.i.v\npop.v.v self.value\nexit.i", 0, 0, true};
const Script kWide{"Wide", "pushi 5\nconv.i.v\npop.v.v self.other\npushi 100\nconv.i.v\npop.v.v self.value\nexit.i", 0, 0, true};
const Script kTexted{"Texted", "push.s \"t\"\nconv.s.v\npop.v.v self.value\nexit.i", 0, 0, true};

// a[i] = the value `make` pushes, for i below n.
std::string Fill(int n, const std::string& make) {
    return "pushi 0\npop.v.i local.i\nb fillTest\n"
           "fill:\n" + make + "pushloc.v local.i\nconv.v.i\npop.v.v local.a[]\n"
           "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
           "fillTest:\npushloc.v local.i\npush.i " + std::to_string(n) + "\ncmp.i.v lt\nbt fill\n";
}
std::string New(int script) {
    return "push.i " + std::to_string(100000 + script) + "\nconv.i.v\n" + vmtest::Call("@@NewVSLObject@@", 1);
}

// a[i].value += i for i below n (with `extra` at the start of each turn), then the sum of a[i].value
// printed turn by turn into the result.
std::string BumpAndSum(int n, const std::string& extra = "") {
    return "pushi 0\npop.v.i local.i\nb bumpTest\n"
           "bump:\n" + extra +
           "pushloc.v local.i\nconv.v.i\npush.v local.a[]\npush.v stacktop.value\npushloc.v local.i\nadd.v.v\n"
           "pushloc.v local.i\nconv.v.i\npush.v local.a[]\npop.v.v stacktop.value\n"
           "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
           "bumpTest:\npushloc.v local.i\npush.i " + std::to_string(n) + "\ncmp.i.v lt\nbt bump\n"
           "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb sumTest\n"
           "sum:\npushloc.v local.i\nconv.v.i\npush.v local.a[]\npush.v stacktop.value\ncall.i vm_members_print, 1\npopz.v\n"
           "pushloc.v local.sum\npushloc.v local.i\nconv.v.i\npush.v local.a[]\npush.v stacktop.value\nadd.v.v\npop.v.v local.sum\n"
           "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
           "sumTest:\npushloc.v local.i\npush.i " + std::to_string(n) + "\ncmp.i.v lt\nbt sum\n"
           "pushloc.v local.sum\nret.v";
}

// if (i == at) { <body> }: at the start of a turn.
std::string At(int at, const std::string& body) {
    const std::string skip = "skip" + std::to_string(at);
    return "pushloc.v local.i\npushi " + std::to_string(at) + "\ncmp.i.v eq\nbf " + skip + "\n" + body + skip + ":\n";
}

// The array of structs handed to another script, which stores into a member of each element's struct
// (the struct is shared: the caller sees it) and then over the element itself (with copy-on-write its
// copy of the array is made then, and the caller's elements stay structs). Turn by turn, inline stores
// into the struct on top alternate with element stores that may clone the array under them.
Case SharedArrayCase(const char* expect) {
    const Script writer{"writer",
                        "pushi.e 222\nbreak.e -5\npush.v arg.#0\npop.v.v local.x\npushi 0\npop.v.i local.i\nb wt\nwl:\n"
                        "pushloc.v local.i\npushloc.v local.i\nconv.v.i\npush.v local.x[]\npop.v.v stacktop.value\n"
                        "pushi 7\nconv.i.v\npushloc.v local.i\nconv.v.i\npop.v.v local.x[]\n"
                        "pushloc.v local.i\nconv.v.i\npush.v local.x[]\ncall.i vm_members_print, 1\npopz.v\n"
                        "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                        "wt:\npushloc.v local.i\npush.i 4\ncmp.i.v lt\nbt wl\npushi 0\nconv.i.v\nret.v",
                        1, 2};
    return {"a shared array of structs written through member stores and element stores by another script",
            {{"main", "pushi.e 111\nbreak.e -5\n" + Fill(4, New(1)) + "pushloc.v local.a\ncall.i 100002, 1\npopz.v\n" + BumpAndSum(4), 0, 3}, kPoint, writer},
            expect};
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"an array of structs: element reads, member reads and member stores of the struct on top",
                     {{"main", Fill(6, New(1)) + BumpAndSum(6), 0, 3}, kPoint},
                     "real:15"});
    // Structs of two shapes alternating (the member in another place, the kept cell of another object).
    cases.push_back({"structs of two shapes in one array",
                     {{"main",
                       Fill(6, "pushloc.v local.i\npushi 2\nmod.i.v\npushi 0\ncmp.i.v eq\nbt even\n" + New(2) +
                                   "b made\neven:\n" + New(1) + "made:\n") +
                           BumpAndSum(6),
                       0, 3},
                      kPoint,
                      kWide},
                     "real:315"});
    // Turn 1 gives a[4] a new member (its cells stay where they were) and stores into a member a[4]
    // lacks (made by the general store); turn 2 removes value from a[3], whose read then goes to the
    // general read.
    cases.push_back({"a struct gaining members and one losing the member read",
                     {{"main",
                       Fill(6, New(1)) +
                           BumpAndSum(6, At(1, "pushi 9\nconv.i.v\npush.s \"extra\"\nconv.s.v\npushloc.v local.a\npushi.e 4\n"
                                               "break.e -2\ncall.i variable_struct_set, 3\npopz.v\n"
                                               "pushi 8\nconv.i.v\npushloc.v local.i\npushi 3\nadd.i.v\nconv.v.i\n"
                                               "push.v local.a[]\npop.v.v stacktop.fresh\n") +
                                             At(2, "push.s \"value\"\nconv.s.v\npushloc.v local.a\npushi.e 3\n"
                                                   "break.e -2\ncall.i variable_struct_remove, 2\npopz.v\n")),
                       0, 3},
                      kPoint},
                     ""});
    // A member holding a string: the store of one goes to the general store, the read copies it and
    // the store of a number over it releases it.
    cases.push_back({"a member holding a counted value",
                     {{"main",
                       Fill(4, New(1)) + New(2) + "pushi 3\nconv.i.v\nconv.v.i\npop.v.v local.a[]\n" +
                       "push.s \"t\"\nconv.s.v\npushi 2\nconv.i.v\nconv.v.i\npush.v local.a[]\npop.v.v stacktop.value\n"
                       "pushi 0\npop.v.i local.i\nb t\nl:\n"
                       "pushloc.v local.i\nconv.v.i\npush.v local.a[]\npush.v stacktop.value\ncall.i vm_members_print, 1\npopz.v\n"
                       "pushloc.v local.i\npushloc.v local.i\nconv.v.i\npush.v local.a[]\npop.v.v stacktop.value\n"
                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\nt:\npushloc.v local.i\npush.i 4\ncmp.i.v lt\nbt l\n"
                       "pushi 2\nconv.i.v\nconv.v.i\npush.v local.a[]\npush.v stacktop.value\nret.v",
                       0, 3},
                      kPoint,
                      kTexted},
                     "real:2 | printed:0\n0\nt\nt\n"});
    // Elements that are no struct: a number (an instance id no instance has), nothing past the end,
    // an array, and a string stored into a member.
    cases.push_back({"element reads of a number, an array and past the end; a string stored",
                     {{"main",
                       Fill(3, New(1)) +
                           "push.s \"s\"\nconv.s.v\npushi 0\nconv.i.v\nconv.v.i\npush.v local.a[]\npop.v.v stacktop.value\n"
                           "pushi 0\nconv.i.v\nconv.v.i\npush.v local.a[]\npush.v stacktop.value\ncall.i vm_members_print, 1\npopz.v\n"
                           "pushi 7\nconv.i.v\npushi 1\nconv.i.v\nconv.v.i\npop.v.v local.a[]\n"
                           "pushi 1\nconv.i.v\nconv.v.i\npush.v local.a[]\ncall.i vm_members_print, 1\npopz.v\n"
                           "call.i @@NewVSLArray@@, 0\npushi 2\nconv.i.v\nconv.v.i\npop.v.v local.a[]\n"
                           "pushi 2\nconv.i.v\nconv.v.i\npush.v local.a[]\ncall.i vm_members_print, 1\npopz.v\n"
                           "pushi 5\nconv.i.v\npushi 1\nconv.i.v\nconv.v.i\npush.v local.a[]\npop.v.v stacktop.value\n"
                           "pushi 0\nconv.i.v\nret.v",
                       0, 3},
                      kPoint},
                     ""});
    cases.push_back({"an element read past the end", {{"main", Fill(2, New(1)) + "pushi 5\nconv.i.v\nconv.v.i\npush.v local.a[]\nret.v", 0, 3}, kPoint},
                     "error:"});
    // A switch's test of each case (dup.v 0; constant; comparison; branch) over subjects of every
    // kind: reals (-0, one within the comparison's epsilon, NaN) decided inline, a string and
    // undefined by the handlers; the subject stays below for the next case and is dropped after.
    const std::string sw =
        "push.v arg.#0\n"
        "dup.v 0\npushi 0\ncmp.i.v eq\nbt c0\n"
        "dup.v 0\npushi 1\ncmp.i.v eq\nbt c1\n"
        "dup.v 0\npushi 3\ncmp.i.v gt\nbf cd\n"
        "popz.v\npush.s \"big\"\nconv.s.v\nret.v\n"
        "c0:\npopz.v\npush.s \"zero\"\nconv.s.v\nret.v\n"
        "c1:\npopz.v\npush.s \"one\"\nconv.s.v\nret.v\n"
        "cd:\npopz.v\npush.s \"other\"\nconv.s.v\nret.v";
    auto callSw = [](const std::string& value) { return value + "call.i 100001, 1\ncall.i vm_members_print, 1\npopz.v\n"; };
    const std::string real = "\nconv.d.v\n";
    cases.push_back({"a switch over subjects of every kind",
                     {{"main",
                       callSw("pushi 0\nconv.i.v\n") + callSw("push.d -0" + real) + callSw("push.d 1.0000000001" + real) +
                           callSw("push.d 2" + real) + callSw("push.d 7" + real) +
                           callSw("push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n") +
                           callSw("push.v self.nothing_here\n") + callSw("push.s \"1\"\nconv.s.v\n") + "pushi 0\nconv.i.v\nret.v",
                       0, 0},
                      {"sw", sw, 1, 0}},
                     ""});
    // Every comparison a case test can make, taken and not taken (bt and bf), over reals at, around
    // and far from the constant, infinities and NaN: each decided inline must match the handlers.
    {
        std::string tests = "push.v arg.#0\n";
        int label = 0;
        for (const char* op : {"lt", "le", "eq", "ne", "ge", "gt"})
            for (const char* branch : {"bt", "bf"}) {
                const std::string skip = "k" + std::to_string(label++);
                tests += std::string("dup.v 0\npushi 2\ncmp.i.v ") + op + "\n" + branch + " " + skip + "\npush.s \"" + op + branch +
                         "\"\nconv.s.v\ncall.i vm_members_print, 1\npopz.v\n" + skip + ":\n";
            }
        tests += "push.s \"|\"\nconv.s.v\ncall.i vm_members_print, 1\npopz.v\npopz.v\npushi 0\nconv.i.v\nret.v";
        auto callTests = [](const std::string& value) { return value + "call.i 100001, 1\npopz.v\n"; };
        std::string main;
        for (const char* v : {"1", "2", "3", "1.9999999999", "2.0000000001", "-2", "1e300", "-1e300"})
            main += callTests(std::string("push.d ") + v + real);
        main += callTests("push.d 1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n");   // inf
        main += callTests("push.d -1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n");  // -inf
        main += callTests("push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n");   // NaN
        cases.push_back({"every comparison of a case test over reals, infinities and NaN",
                         {{"main", main + "pushi 0\nconv.i.v\nret.v", 0, 0}, {"tests", tests, 1, 0}},
                         "real:0 | printed:ltbf\nlebf\neqbt\nnebf\ngebt\ngtbt\n|\n"});
    }
    // Without copy-on-write the other script's element stores land in the caller's array, whose
    // member reads then meet a number (the error is the same in every loop).
    cases.push_back(SharedArrayCase("error:"));
    return cases;
}

}  // namespace

class VMMembersSpeed : public vmtest::LoopsWorld {
protected:
    static void SetUpTestSuite() {
        LoopsWorld::SetUpTestSuite();
        Register("vm_members_print", &Print, 1);
        Register("variable_struct_set", &F_VariableInstanceSet, 3);
    }

    void RunCase(const Case& c) {
        SCOPED_TRACE(c.what);
        const std::string threaded = SameInEveryLoop(c.scripts, s_printed);
        EXPECT_EQ(threaded.rfind(c.expect, 0), 0u) << threaded;
    }
};

TEST_F(VMMembersSpeed, StructsInArraysAndStoresIntoTheStructOnTopGiveTheSameInEveryLoop) {
    for (const Case& c : Cases()) RunCase(c);
}

TEST_F(VMMembersSpeed, StoresIntoStructsOfAnArrayAnotherScriptCopiesOnWriteReachTheCaller) {
    const bool was = g_fArrayCopyOnWrite;
    g_fArrayCopyOnWrite = true;
    RunCase(SharedArrayCase("real:12 | printed:7\n7\n7\n7\n0\n2\n4\n6\n"));
    g_fArrayCopyOnWrite = was;
}

// The try hook is known by its built-in index only while no script has its name: a package whose
// script is called "@@try_hook@@" turns a call of the built-in's index into no try, however often
// the index was asked for before.
TEST_F(VMMembersSpeed, ACallOfTheTryHooksIndexIsNoTryOnceAScriptHasItsName) {
    const int32_t hook = Function_Find("@@try_hook@@");
    ASSERT_GE(hook, 0);
    const kit::Code call = kit::Assemble("call.i " + std::to_string(hook) + ", 2\n");
    ASSERT_GE(call.bytes.size(), 8u);
    if (Script_Find("@@try_hook@@") >= 0) GTEST_SKIP() << "a script of the name is left from another test";
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Code_IsDirectTryHook(call.bytes.data(), (int32_t)call.bytes.size()));
    vmtest::ScriptPackage p;
    p.Add("main", "pushi 0\nconv.i.v\nret.v", 0, 0, false, 0);
    p.Add("@@try_hook@@", "pushi 0\nconv.i.v\nret.v", 2, 0, false, 0);
    p.Load();
    ASSERT_GE(Script_Find("@@try_hook@@"), 0);
    EXPECT_FALSE(Code_IsDirectTryHook(call.bytes.data(), (int32_t)call.bytes.size()));
}

// The try hook's id is kept between tries and looked up again only when names changed: every change
// of what "@@try_hook@@" names is seen by the next try, however often the id was asked for before
// (an extension function of the name comes and goes, the scripts are dropped, a name is registered).
TEST_F(VMMembersSpeed, EveryChangeOfWhatTheTryHooksNameNamesIsSeenByTheNextTry) {
    const int32_t hook = Function_Find("@@try_hook@@");
    ASSERT_GE(hook, 0);
    if (Script_Find("@@try_hook@@") >= 0 || Extension_FindFunction("@@try_hook@@") >= 0)
        GTEST_SKIP() << "a script or extension function of the name is left from another test";
    const kit::Code call = kit::Assemble("call.i " + std::to_string(hook) + ", 2\n");
    ASSERT_GE(call.bytes.size(), 8u);
    auto isTry = [&] { return Code_IsDirectTryHook(call.bytes.data(), (int32_t)call.bytes.size()); };
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(isTry());

    kit::ExtensionDef ext;
    ext.name = "hooks";
    ext.files = {{.fileName = "hooks.ext", .functions = {{.name = "@@try_hook@@", .externalName = "hook", .id = 1}}}};
    exttest::Built built = exttest::Build({ext});
    uint32_t generation = Function_NamesGeneration();
    ASSERT_TRUE(built.Load());
    EXPECT_NE(Function_NamesGeneration(), generation);
    EXPECT_FALSE(isTry()) << "an extension function of the name is found before the built-in";
    generation = Function_NamesGeneration();
    Extension_Free();
    EXPECT_NE(Function_NamesGeneration(), generation);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(isTry()) << "the extension function is gone";

    {
        vmtest::ScriptPackage p;
        p.Add("main", "pushi 0\nconv.i.v\nret.v", 0, 0, false, 0);
        p.Add("@@try_hook@@", "pushi 0\nconv.i.v\nret.v", 2, 0, false, 0);
        p.Load();
        EXPECT_FALSE(isTry());
        generation = Function_NamesGeneration();
    }
    EXPECT_NE(Function_NamesGeneration(), generation);
    EXPECT_TRUE(isTry()) << "the script is gone";

    kit::ScopedBuiltins keep;
    generation = Function_NamesGeneration();
    ASSERT_GE(Function_Register("vm_members_another", g_pBuiltins[hook].entry, 2), 0);
    EXPECT_NE(Function_NamesGeneration(), generation);
    EXPECT_TRUE(isTry());
}

// The built-in table made again with a second entry of the hook's name at a lower index, the hook's
// old index still holding the name: look-ups find the first entry, so the try hook is the lower
// index and a call of the old one is no try.
TEST_F(VMMembersSpeed, TheTryHookIsTheFirstBuiltinOfItsNameOnceTheTableIsMadeAgain) {
    const int32_t hook = Function_Find("@@try_hook@@");
    ASSERT_GT(hook, 0);
    if (Script_Find("@@try_hook@@") >= 0 || Extension_FindFunction("@@try_hook@@") >= 0)
        GTEST_SKIP() << "a script or extension function of the name is left from another test";
    const kit::Code old = kit::Assemble("call.i " + std::to_string(hook) + ", 2\n");
    const kit::Code first = kit::Assemble("call.i 0, 2\n");
    ASSERT_GE(old.bytes.size(), 8u);
    ASSERT_GE(first.bytes.size(), 8u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(Code_IsDirectTryHook(old.bytes.data(), (int32_t)old.bytes.size()));

    kit::ScopedBuiltins keep;
    const std::vector<BuiltinFunction> table(g_pBuiltins, g_pBuiltins + g_BuiltinCount);
    Function_Free();
    ASSERT_EQ(Function_Register("@@try_hook@@", table[(size_t)hook].entry, table[(size_t)hook].argc), 0);
    for (size_t i = 1; i < table.size(); ++i) Function_Register(table[i].name, table[i].entry, table[i].argc);
    ASSERT_EQ(Function_Find("@@try_hook@@"), 0);
    BuiltinFunction* entry = nullptr;
    ASSERT_TRUE(Function_GetInfo(hook, &entry, nullptr, nullptr));
    ASSERT_STREQ(entry->name, "@@try_hook@@");
    EXPECT_TRUE(Code_IsDirectTryHook(first.bytes.data(), (int32_t)first.bytes.size()));
    EXPECT_FALSE(Code_IsDirectTryHook(old.bytes.data(), (int32_t)old.bytes.size()));
}

}  // namespace VM_Members_speed_test
