// Stores of structs and into structs that the threaded loop's records take, set against the plain
// loop and the debugger-aware loop where the program changes what the records rely on: a struct
// stored into an element of a local's array (growing it, a struct only every other turn, over an
// element that held one), into an array older than the struct while young collections run (the
// write barrier alone keeps the struct), into an array another owner shares; members added to a
// struct while its member map grows, one removed and added again, added to a struct that the
// collector freed and the pool gave back at the same address, to a constructor's static struct and
// over a prototype's plain member or a getter-only native property. Every loop must print the same
// values and member order, and raise the same errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"
#include "Platform/ObjectTestUtil.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptSemantics.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_StructStores_test {

namespace {

std::string s_printed;

// A value as text: numbers with %g, a struct as {name=value,...} in its member map's order (the
// order variable_struct_get_names and the text form give), an array element by element.
void PrintOne(const RValue& v, int depth = 0) {
    const uint32_t kind = v.Kind();
    if (kind == KIND_ARRAY && v.pArray) {
        s_printed += "[";
        for (int32_t i = 0; i < v.pArray->length; ++i) {
            if (i) s_printed += ",";
            PrintOne(v.pArray->elements[i], depth + 1);
        }
        s_printed += "]";
        return;
    }
    if (kind == KIND_OBJECT) {
        if (!v.pObj) {
            s_printed += "{null}";
            return;
        }
        if (depth > 3) {
            s_printed += "{...}";
            return;
        }
        s_printed += "{";
        bool first = true;
        if (v.pObj->members) {
            for (auto& e : *v.pObj->members) {
                if (!first) s_printed += ",";
                first = false;
                const char* name = Variable_GetName(e.key);
                s_printed += name ? name : "?";
                s_printed += "=";
                PrintOne(*e.value, depth + 1);
            }
        }
        s_printed += "}";
        return;
    }
    if (kind == KIND_REAL || kind == KIND_INT64 || kind == KIND_INT32 || kind == KIND_BOOL) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", RValue_ToReal(&v));
        s_printed += number;
        return;
    }
    if (kind == KIND_UNSET) {
        s_printed += "unset";
        return;
    }
    const char* t = RValue_GetText(&v);
    s_printed += kind == KIND_UNDEFINED ? "undefined" : (t ? t : "?");
}

// vm_structstores_print(v): prints its argument and a new line.
void Print(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) PrintOne(args[0]);
    s_printed += "\n";
    RValue_SetReal(result, argc);
}

// vm_structstores_getter_only(): a struct without own members whose prototype holds "prop", a native
// property with a getter (42) and no setter.
void PropGet(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { RValue_SetReal(result, 42); }
void GetterOnly(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    vmtest::MakeStructWithPrototypeProperty(result, &PropGet, nullptr);
}

using vmtest::Mode;
using vmtest::Name;

using Script = vmtest::LoopScript;

struct Case {
    const char* what;
    std::vector<Script> scripts;  // the first is "main", the second (when there is one) script 100001
    std::string expect;           // how the outcome every loop must give begins
};

std::string NewObject() { return vmtest::Call("@@NewObject@@", 0); }
const std::string kPrint = "call.i vm_structstores_print, 1\npopz.v\n";
// for (local.i = 0; local.i < n; local.i++) { body }, the labels named after tag.
std::string For(const std::string& tag, int n, const std::string& body) {
    return "pushi 0\npop.v.i local.i\nb t" + tag + "\nl" + tag + ":\n" + body +
           "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\nt" + tag + ":\npushloc.v local.i\npushi " +
           std::to_string(n) + "\ncmp.i.v lt\nbt l" + tag + "\n";
}
// local.a[local.i] = the value the source pushes.
std::string SetA(const std::string& value) { return value + "pushloc.v local.i\nconv.v.i\npop.v.v local.a[]\n"; }
// if (local.i mod 2 == 0) the first value else the second, left on the stack.
std::string EvenOdd(const std::string& tag, const std::string& even, const std::string& odd) {
    return "pushloc.v local.i\npushi 2\nmod.i.v\npushi 0\ncmp.i.v eq\nbf o" + tag + "\n" + even + "b e" + tag + "\no" + tag +
           ":\n" + odd + "e" + tag + ":\n";
}

// Sets x to its argument and y to x + 1: two members a constructor adds.
const Script kPoint{"Point",
                    "push.v arg.#0\npop.v.v self.x\npush.v self.x\npushi 1\nadd.i.v\npop.v.v self.y\nexit.i", 1, 0, true};
std::string NewPoint(const std::string& x) {
    return x + "push.i 100001\nconv.i.v\n" + vmtest::Call("@@NewVSLObject@@", 2);
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    // a[i] = struct for odd i, i for even i: the array grows by one each turn; then the other way
    // round over the same elements (a struct over a number, a number over a struct).
    cases.push_back({"structs stored into a local's array only every other turn, over numbers and structs",
                     {{"main",
                       "pushi 0\nconv.i.v\npushi 0\npop.v.v local.a[]\n" +
                           For("1", 6, SetA(EvenOdd("1", "pushloc.v local.i\n", NewPoint("pushloc.v local.i\n")))) +
                           "pushloc.v local.a\n" + kPrint +
                           For("2", 6, SetA(EvenOdd("2", NewPoint("pushloc.v local.i\n"), "pushloc.v local.i\n"))) +
                           "pushloc.v local.a\n" + kPrint + "pushi 5\nconv.i.v\nret.v",
                       0, 2},
                      kPoint},
                     "real:5 | printed:[0,{x=1,y=2},2,{x=3,y=4},4,{x=5,y=6}]\n"
                     "[{x=0,y=1},1,{x=2,y=3},3,{x=4,y=5},5]\n"});
    // A struct stored two past the array's end (the general store grows it), then one at index -1:
    // the same elements, and the same error text and position, in every loop.
    cases.push_back({"a struct stored past the end of a local's array and at a negative index",
                     {{"main",
                       "pushi 0\nconv.i.v\npushi 0\npop.v.v local.a[]\n" + NewPoint("pushi 3\nconv.i.v\n") +
                           "pushi 2\npop.v.v local.a[]\npushloc.v local.a\n" + kPrint + NewPoint("pushi 4\nconv.i.v\n") +
                           "pushi -1\npop.v.v local.a[]\npushi 1\nconv.i.v\nret.v",
                       0, 1},
                      kPoint},
                     "error:ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\nPop :: Execution Error - "
                     "Variable Index [-1] out of range [3] - -7.a(100000,-1)\nat main\n\nmain (line -1) | printed:"
                     "[0,0,{x=3,y=4}]\n"});
    // s.m = a struct for even i, i for odd i, into a struct that lacks m at first: a number into a
    // new member, a struct over a number, a number over a struct, each printed as it stands.
    cases.push_back({"a member that holds a struct only every other turn",
                     {{"main",
                       NewObject() + "pop.v.v local.s\n" +
                           For("1", 4,
                               EvenOdd("1", NewPoint("pushloc.v local.i\n"), "pushloc.v local.i\n") +
                                   "pushloc.v local.s\npop.v.v stacktop.m\npushloc.v local.s\n" + kPrint) +
                           "pushloc.v local.s\npush.v stacktop.m\nret.v",
                       0, 2},
                      kPoint},
                     "real:3 | printed:{m={x=0,y=1}}\n{m=1}\n{m={x=2,y=3}}\n{m=3}\n"});
    // 24 members added to one struct through a store into the struct on top (its map grows from 8
    // several times), m0 read back after each through its kept cell; then m3 is removed and added
    // again at the end of the order.
    {
        std::string adds;
        for (int k = 0; k < 24; ++k)
            adds += "pushi " + std::to_string(k) + "\nconv.i.v\npushloc.v local.s\npop.v.v stacktop.m" + std::to_string(k) +
                    "\npushloc.v local.s\npush.v stacktop.m0\npushloc.v local.t\nadd.v.v\npop.v.v local.t\n";
        cases.push_back({"members added while the member map grows, one removed and added again",
                         {{"main",
                           NewObject() + "pop.v.v local.s\npushi 0\nconv.i.v\npop.v.v local.t\n" + adds +
                               "push.s \"m3\"\nconv.s.v\npushloc.v local.s\n" + vmtest::Call("variable_struct_remove", 2) +
                               "popz.v\npushi 33\nconv.i.v\npushloc.v local.s\npop.v.v stacktop.m3\n"
                               "pushloc.v local.s\n" + vmtest::Call("variable_struct_get_names", 1) + kPrint +
                               "pushloc.v local.s\npush.v stacktop.m3\npushloc.v local.s\npush.v stacktop.m23\nadd.v.v\n"
                               "pushloc.v local.t\nadd.v.v\nret.v",
                           0, 2}},
                         "real:56 | printed:[m13,m0,m17,m4,m21,m8,m12,m16,m3,m20,m7,m11,m15,m2,m19,m6,m23,m10,m14,m1,"
                         "m18,m5,m22,m9]\n"});
    }
    // A member added to the constructor's static struct (static_get of a struct gives it) is read
    // through the prototype by every struct of the constructor; a store of the name into one struct
    // then adds an own member that hides it, the static keeping its value.
    cases.push_back({"a member added to a static struct, then hidden by a struct's own",
                     {{"main",
                       NewPoint("pushi 1\nconv.i.v\n") + "pop.v.v local.p\n" + NewPoint("pushi 2\nconv.i.v\n") +
                           "pop.v.v local.q\npushi 5\nconv.i.v\npushloc.v local.p\n" + vmtest::Call("static_get", 1) +
                           "pop.v.v stacktop.k\n" +
                           For("1", 3,
                               "pushloc.v local.q\npush.v stacktop.k\npushloc.v local.i\nadd.v.v\npushloc.v local.p\n"
                               "pop.v.v stacktop.k\n") +
                           "pushloc.v local.p\n" + kPrint + "pushloc.v local.q\n" + kPrint + "pushloc.v local.p\n" +
                           vmtest::Call("static_get", 1) + kPrint + "pushloc.v local.q\npush.v stacktop.k\nret.v",
                       0, 3},
                      kPoint},
                     "real:5 | printed:{x=1,y=2,k=7}\n{x=2,y=3}\n{k=5,"});
    // A store of a name the prototype holds as a native property without a setter raises, in every
    // loop alike, and adds no member.
    cases.push_back({"a store where the prototype's native property has no setter",
                     {{"main",
                       "call.i vm_structstores_getter_only, 0\npop.v.v local.p\n"
                       "pushi 5\nconv.i.v\npushloc.v local.p\npop.v.v stacktop.prop\n"
                       "pushloc.v local.p\n" + kPrint + "pushloc.v local.p\npush.v stacktop.prop\nret.v",
                       0, 1}},
                     "error:ERROR in\naction number 1\nof Create Event\nfor object <undefined>:\n\n\nUnable to set property\n"
                     "at main\n\nmain (line -1) | printed:"});
    return cases;
}

}  // namespace

class VMStructStores : public vmtest::LoopsWorld {
protected:
    static void SetUpTestSuite() {
        LoopsWorld::SetUpTestSuite();
        Register("vm_structstores_print", &Print, 1);
        Register("vm_structstores_getter_only", &GetterOnly, 0);
        Register("variable_struct_get_names", &F_VariableInstanceGetNames, 1);
        Register("static_get", &F_StaticGet, 1);
    }

    static std::string Outcome(vmtest::ScriptPackage& p, Mode m) { return LoopsWorld::Outcome(p, m, s_printed); }

    // Every loop gives what the threaded loop gives (and the threaded loop again with its code
    // decoded and cells kept); that outcome begins with c.expect.
    void RunCase(const Case& c) {
        SCOPED_TRACE(c.what);
        const std::string threaded = SameInEveryLoop(c.scripts, s_printed);
        EXPECT_EQ(threaded.rfind(c.expect, 0), 0u) << ::testing::PrintToString(threaded);
    }
};

TEST_F(VMStructStores, StoresOfAndIntoStructsTheProgramChangesGiveTheSameInEveryLoop) {
    for (const Case& c : Cases()) RunCase(c);
}

// Collections between runs, as a game has them between frames. An array made by one run and aged by
// two complete collections takes new structs into its elements through a local that holds it; a
// young collection then reaches them only through what the write barrier remembered, and the
// structs made next take the pool's freed ones, so a struct the barrier missed shows as another
// struct's members. Then a struct made and given members by stores into it, four runs in turn, each
// freed by a collection before the next run makes one where it was: every store adds a member of
// the struct's own, none answered by a kept cell of the freed one.
TEST_F(VMStructStores, StoresIntoStructsAndArraysOfEarlierRunsAsCollectionsFreeAndAgeThem) {
    const std::string loop8 = For("1", 8, SetA(NewPoint("pushloc.v local.i\n")));
    vmtest::ScriptPackage p;
    p.Add("make", For("1", 8, SetA("pushi 0\nconv.i.v\n")) + "pushloc.v local.a\npop.v.v global.arr\nexit.i", 0, 2);
    p.Add("Point", kPoint.source, 1, 0, true);
    p.Add("fill", "push.v global.arr\npop.v.v local.a\n" + loop8 + "exit.i", 0, 2);
    p.Add("garbage", For("1", 16, NewPoint("pushi -1\nconv.i.v\n") + "popz.v\n" + NewObject() + "popz.v\n") + "exit.i", 0, 1);
    p.Add("show", "push.v global.arr\n" + kPrint + "exit.i");
    p.Add("one",
          NewObject() + "pop.v.v local.s\npush.v global.n\npushloc.v local.s\npop.v.v stacktop.x\n"
          "pushloc.v local.s\npush.v stacktop.x\npushi 10\nmul.i.v\npushloc.v local.s\npop.v.v stacktop.y\n"
          "pushloc.v local.s\n" + kPrint + "push.v global.n\npushi 1\nadd.i.v\npop.v.v global.n\nexit.i",
          0, 1);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    auto run = [&p](const char* name) {
        try {
            RValue r = p.RunRaw(name);
            RValue_Free(&r);
        } catch (const PZVSLException& e) {
            s_printed += std::string("error:") + vmtest::FullTextOf(e) + "\n";
        }
    };
    auto collect = [](int32_t h) {
        GC_Collect(h);
        GC_WaitForThread();
    };
    std::string plain;
    for (Mode m : {Mode::kPlain, Mode::kThreaded, Mode::kDebugger, Mode::kThreaded}) {
        SCOPED_TRACE(Name(m));
        Select(m);
        s_printed.clear();
        run("make");
        collect(2);
        collect(2);
        const RValue* arr = Variable_Cell(GC_GetGlobalObject(), Variable_GetID("arr"), false);
        ASSERT_TRUE(arr && arr->Kind() == KIND_ARRAY && arr->pArray);
        EXPECT_GT(arr->pArray->generation, 0) << "the array was not aged";
        run("fill");
        collect(0);
        run("garbage");
        run("show");
        RValue zero = MakeReal(0);
        Variable_GlobalWrite(Variable_GetID("n"), ARRAY_NO_INDEX, &zero);
        for (int k = 0; k < 4; ++k) {
            run("one");
            collect(0);
        }
        SelectStarted();
        if (m == Mode::kPlain) {
            plain = s_printed;
            EXPECT_EQ(plain, "[{x=0,y=1},{x=1,y=2},{x=2,y=3},{x=3,y=4},{x=4,y=5},{x=5,y=6},{x=6,y=7},{x=7,y=8}]\n"
                             "{x=0,y=0}\n{x=1,y=10}\n{x=2,y=20}\n{x=3,y=30}\n");
        } else {
            EXPECT_EQ(s_printed, plain);
        }
    }
}

// A step budget set before a loop whose turns add a member to a new struct and store the struct
// into the next element of a local's array (each turn printing the array) ends it at the same turn
// in every loop, with the same elements stored.
TEST_F(VMStructStores, ABudgetEndsALoopOfStructStoresAtTheSameTurnInEveryLoop) {
    vmtest::ScriptPackage p;
    p.Add("main",
          "pushi 0\nconv.i.v\npushi 0\npop.v.v local.a[]\n" +
              For("1", 8,
                  NewObject() + "pop.v.v local.t\npushloc.v local.i\npushloc.v local.t\npop.v.v stacktop.v\n" +
                      SetA("pushloc.v local.t\n") + "pushloc.v local.a\n" + kPrint) +
              "pushi 8\nconv.i.v\nret.v",
          0, 3);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    for (int64_t budget : {0, 1, 3, 6, 7, 8, 100}) {
        SCOPED_TRACE(budget);
        VM_SetStepBudget(budget);
        const std::string plain = Outcome(p, Mode::kPlain);
        VM_SetStepBudget(-1);
        if (budget < 7) {
            EXPECT_NE(plain.find("step budget"), std::string::npos) << plain;
        }
        if (budget == 100) {
            EXPECT_EQ(plain.rfind("real:8 | printed:[{v=0}]\n[{v=0},{v=1}]\n", 0), 0u) << plain;
        }
        for (Mode m : {Mode::kThreaded, Mode::kDebugger, Mode::kThreaded}) {
            VM_SetStepBudget(budget);
            EXPECT_EQ(Outcome(p, m), plain) << Name(m);
            VM_SetStepBudget(-1);
        }
    }
}

// With copy-on-write on, a struct stored into an element of an array another owner made and a
// second variable holds goes into a copy: the first variable keeps its number.
TEST_F(VMStructStores, AStructStoredIntoAnotherOwnersSharedArrayGoesIntoACopy) {
    vmtest::ScriptPackage p;
    p.Add("main",
          "pushi 1\nbreak -5\n"
          "pushi 7\nconv.i.v\npushi 0\npop.v.v local.a[]\n"
          "pushloc.v local.a\npop.v.v local.b\n"
          "pushi 2\nbreak -5\n" +
              For("1", 2, NewPoint("pushloc.v local.i\n") + "pushloc.v local.i\nconv.v.i\npop.v.v local.b[]\n") +
              "pushloc.v local.a\n" + kPrint + "pushloc.v local.b\n" + kPrint + "pushi 0\nconv.i.v\nret.v",
          0, 3);
    p.Add("Point", kPoint.source, 1, 0, true);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    const bool copyOnWrite = g_fArrayCopyOnWrite;
    g_fArrayCopyOnWrite = true;
    const std::string plain = Outcome(p, Mode::kPlain);
    EXPECT_EQ(plain, "real:0 | printed:[7]\n[{x=0,y=1},{x=1,y=2}]\n");
    for (Mode m : {Mode::kThreaded, Mode::kDebugger, Mode::kThreaded}) EXPECT_EQ(Outcome(p, m), plain) << Name(m);
    g_fArrayCopyOnWrite = copyOnWrite;
}

}  // namespace VM_StructStores_test
