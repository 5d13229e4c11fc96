// "new" of a constructor script named by its index: the method it runs is the global variable named
// like the script, found again on every new even though the variable's id is kept between them. A
// name given another id, and another package's script at the same index, must each be seen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Instance.h"
#include "Platform/ObjectTestUtil.h"
#include "Platform/ScriptSemantics.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_Constructors_test {

// The loops' world: script objects with slot globals and the struct built-ins.
class VMConstructorsTest : public vmtest::LoopsWorld {};

// Code that makes a struct with new of the script at index and returns its member x.
std::string NewAndReadX(int index) {
    return "push.i " + std::to_string(100000 + index) + "\nconv.i.v\n" + vmtest::Call("@@NewVSLObject@@", 1) +
           "pop.v.v local.o\npushloc.v local.o\npush.v stacktop.x\nret.v";
}

// A constructor setting x, needing no locals object (run from native code without one).
std::string SetX(int x) { return "push.d " + std::to_string(x) + "\nconv.d.v\npop.v.v self.x\nexit.i"; }

double RunForReal(vmtest::ScriptPackage& p, const char* name) {
    RValue r = p.Run(name);
    const double value = r.Kind() == KIND_REAL ? r.val : -1;
    RValue_Free(&r);
    return value;
}

// Loads the constructors point (x = 3) and shape (x = 99) and the scripts make_point and make_shape,
// then runs each three times: the first new of each makes its global method, the next ones find it
// by the kept id.
void LoadPointAndShapeAndMakeEach(vmtest::ScriptPackage& p) {
    const int point = p.Add("point", SetX(3), 0, 0, true, CODE_FLAG_NO_LOCALS);
    const int shape = p.Add("shape", SetX(99), 0, 0, true, CODE_FLAG_NO_LOCALS);
    p.Add("make_point", NewAndReadX(point), 0, 1);
    p.Add("make_shape", NewAndReadX(shape), 0, 1);
    p.Load();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(RunForReal(p, "make_point"), 3.0) << i;
        EXPECT_EQ(RunForReal(p, "make_shape"), 99.0) << i;
    }
}

TEST_F(VMConstructorsTest, NewFollowsTheConstructorsNameToTheIdItNamesNow) {
    vmtest::ScriptPackage p;
    LoadPointAndShapeAndMakeEach(p);
    // "point" now names the variable holding shape's method: new of point runs that method instead.
    const int32_t otherId = Variable_GetID("shape");
    ASSERT_GE(otherId, 0);
    Variable_AddName("point", otherId);
    EXPECT_EQ(RunForReal(p, "make_point"), 99.0);
}

TEST_F(VMConstructorsTest, AnotherPackagesScriptAtTheSameIndexIsTheOneNewRuns) {
    {
        vmtest::ScriptPackage p;
        const int point = p.Add("point", SetX(3), 0, 0, true, CODE_FLAG_NO_LOCALS);
        p.Add("make_point", NewAndReadX(point), 0, 1);
        p.Load();
        for (int i = 0; i < 2; ++i) EXPECT_EQ(RunForReal(p, "make_point"), 3.0) << i;
    }
    // The next package has another script at point's index, and a point of its own elsewhere whose
    // method takes the variable id point had (both are the first name made at run time).
    vmtest::ScriptPackage p;
    const int vector = p.Add("vector", SetX(7), 0, 0, true, CODE_FLAG_NO_LOCALS);
    const int point = p.Add("point", SetX(5), 0, 0, true, CODE_FLAG_NO_LOCALS);
    p.Add("make_point", NewAndReadX(point), 0, 1);
    p.Add("make_vector", NewAndReadX(vector), 0, 1);
    p.Load();
    EXPECT_EQ(RunForReal(p, "make_point"), 5.0);
    EXPECT_EQ(RunForReal(p, "make_vector"), 7.0);
    EXPECT_EQ(RunForReal(p, "make_point"), 5.0);
}

// The method new found is read where the global keeps it: a constructor that stores over its own
// global while it runs (another constructor's method, then a number) finishes as itself, and the
// next new runs whatever the global holds then (a number there makes a new method again).
TEST_F(VMConstructorsTest, AConstructorThatReplacesItsOwnGlobalFinishesAsItself) {
    vmtest::ScriptPackage p;
    const int shape = p.Add("shape", SetX(99), 0, 0, true, CODE_FLAG_NO_LOCALS);
    // point: x = 3, global.point = shape's method (made by a new of shape first), x = 3 + 1 after it.
    const int point = p.Add("point",
                            "push.d 3\nconv.d.v\npop.v.v self.x\npushglb.v global.shape\npop.v.v global.point\n"
                            "push.v self.x\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v self.x\nexit.i",
                            0, 0, true, CODE_FLAG_NO_LOCALS);
    // point2: x = 5, then global.point2 = 0 (its method's only holder goes).
    const int point2 = p.Add("point2",
                             "push.d 5\nconv.d.v\npop.v.v self.x\npush.d 0\nconv.d.v\npop.v.v global.point2\n"
                             "push.v self.x\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v self.x\nexit.i",
                             0, 0, true, CODE_FLAG_NO_LOCALS);
    p.Add("make_shape", NewAndReadX(shape), 0, 1);
    p.Add("make_point", NewAndReadX(point), 0, 1);
    p.Add("make_point2", NewAndReadX(point2), 0, 1);
    p.Load();
    EXPECT_EQ(RunForReal(p, "make_shape"), 99.0);
    EXPECT_EQ(RunForReal(p, "make_point"), 4.0);
    // The global now holds shape's method: new of point runs shape.
    EXPECT_EQ(RunForReal(p, "make_point"), 99.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(RunForReal(p, "make_point2"), 6.0) << i;
}

// new reads the constructor's global through the interpreter's kept member cells. A global removed
// between two news gives its cell back to the cell pool, and the next member made (here a decoy
// holding shape's method) takes it: the kept cell must be forgotten, so that the next new of point
// makes point's method again instead of running whatever the reused cell holds.
TEST_F(VMConstructorsTest, AConstructorsGlobalRemovedBetweenNewsIsMadeAgain) {
    vmtest::ScriptPackage p;
    LoadPointAndShapeAndMakeEach(p);
    CScriptObject* globals = JS_GetGlobalStruct();
    ASSERT_NE(globals, nullptr);
    const int32_t pointId = Variable_GetID("point");
    ASSERT_NE(globals->FindMember(pointId), nullptr) << "point's method is a member of the globals";
    BuiltinRoutine remove = nullptr;
    ASSERT_TRUE(Function_GetInfo(Function_Find("variable_struct_remove"), nullptr, &remove, nullptr));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        RValue args[2] = {{{0}, 0, KIND_OBJECT}, {{0}, 0, KIND_UNDEFINED}};
        args[0].pObj = globals;
        RValue_SetString(&args[1], "point");
        RValue ignored = {{0}, 0, KIND_UNDEFINED};
        remove(&ignored, nullptr, nullptr, 2, args);
        RValue_Free(&args[1]);
        RValue_Free(&ignored);
        ASSERT_EQ(globals->FindMember(pointId), nullptr);
        const RValue* shapeMethod = globals->FindMember(Variable_GetID("shape"));
        ASSERT_NE(shapeMethod, nullptr);
        const std::string decoy = "decoy" + std::to_string(round);
        globals->AddMemberValue(decoy.c_str(), shapeMethod, RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE | RVALUE_ATTR_ENUMERABLE);
        EXPECT_EQ(RunForReal(p, "make_point"), 3.0);
        EXPECT_EQ(RunForReal(p, "make_point"), 3.0);
        EXPECT_EQ(RunForReal(p, "make_shape"), 99.0);
    }
}

// A constructor whose code flag says it needs no locals object but whose code stores and reads a
// local anyway (a package that says so wrongly): new runs it without one, as a call from script
// does, so the read finds the local unset by either way in (before calls from native code made
// one, and new gave 8). In every loop, and with no cell read out of a frame table nothing filled.
TEST_F(VMConstructorsTest, ALocalInCodeFlaggedWithoutLocalsIsTheSameByNewAsByACall) {
    vmtest::ScriptPackage p;
    const std::string body = "push.d 8\nconv.d.v\npop.v.v local.a\npushloc.v local.a\npop.v.v self.x\nexit.i";
    const int liar = p.Add("liar", body, 0, 0, true, CODE_FLAG_NO_LOCALS);
    p.Add("make_liar", NewAndReadX(liar), 0, 1);
    p.Add("call_liar", "call.i " + std::to_string(100000 + liar) + ", 0\nret.v", 0, 0);
    p.Load();
    const auto outcome = [](const char* name) -> std::string {
        RValue r = {{0}, 0, KIND_UNDEFINED};
        try {
            VM_Execute(Script_Get(Script_Find(name))->code, nullptr, nullptr, &r, nullptr, 0, nullptr);
        } catch (const PZVSLException& e) {
            RValue_Free(&r);
            return vmtest::MessageOf(e);
        }
        std::string text = vmtest::Describe(r);
        RValue_Free(&r);
        return text;
    };
    const bool plain = g_VMPlainLoop;
    for (int loop = 0; loop < 3; ++loop) {
        g_VMPlainLoop = loop == 1;
        g_VMDebuggerAttached = loop == 2;
        const std::string byNew = outcome("make_liar"), byCall = outcome("call_liar");
        g_VMPlainLoop = plain;
        g_VMDebuggerAttached = false;
        EXPECT_NE(byNew.find("local variable a(100000) not set before reading it"), std::string::npos) << loop << ": " << byNew;
        EXPECT_EQ(byNew, byCall) << loop;
    }
}

// Script indices past the table of kept names share its entries (index and index + 64): news of
// the two taking turns each run their own constructor.
TEST_F(VMConstructorsTest, ScriptsSharingAnEntryOfTheKeptNamesEachRunTheirOwn) {
    vmtest::ScriptPackage p;
    std::vector<int> index;
    for (int i = 0; i < 70; ++i)
        index.push_back(p.Add("ctor" + std::to_string(i), SetX(i), 0, 0, true, CODE_FLAG_NO_LOCALS));
    p.Add("make_low", NewAndReadX(index[3]), 0, 1);
    p.Add("make_high", NewAndReadX(index[67]), 0, 1);
    p.Load();
    ASSERT_EQ(index[67] - index[3], 64);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(RunForReal(p, "make_low"), 3.0) << i;
        EXPECT_EQ(RunForReal(p, "make_high"), 67.0) << i;
    }
}

// new of a number past every id a script can have (from the package: it may hold any number) is
// refused as no function, never converted to an id it does not fit.
TEST_F(VMConstructorsTest, NewOfANumberPastEveryScriptIdIsNoFunction) {
    vmtest::ScriptPackage p;
    p.Add("make_huge", "push.d 10000000000\nconv.d.v\n" + vmtest::Call("@@NewVSLObject@@", 1) + "ret.v", 0, 1);
    p.Add("make_edge", "push.d 2147483648\nconv.d.v\n" + vmtest::Call("@@NewVSLObject@@", 1) + "ret.v", 0, 1);
    p.Load();
    for (const char* name : {"make_huge", "make_edge"}) {
        RValue r = {{0}, 0, KIND_UNDEFINED};
        std::string raised = "<none>";
        try {
            VM_Execute(Script_Get(Script_Find(name))->code, nullptr, nullptr, &r, nullptr, 0, nullptr);
        } catch (const PZVSLException& e) {
            raised = vmtest::MessageOf(e);
        }
        RValue_Free(&r);
        EXPECT_NE(raised.find("Trying to construct something that isn't a function"), std::string::npos) << name << ": " << raised;
    }
}

}  // namespace VM_Constructors_test
