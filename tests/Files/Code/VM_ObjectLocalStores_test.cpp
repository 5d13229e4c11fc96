// Stores of struct and method values into locals, and of any value over them, on the threaded, the
// plain and the debugger loop: the byte copy the local store makes for these must give what the
// general assignment gives, and leave to it a local that holds a native property (whose setter the
// assignment calls) and the counted values (strings, arrays) on either side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Platform/MethodObject.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_ObjectLocalStores_test {

namespace {

using vmtest::Mode;
using vmtest::Name;

std::string s_printed;

void Print(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    s_printed += vmtest::PrintedLine(argc, args);
    RValue_SetReal(result, 0);
}

// A native property bound to the globals: reading it gives 7, setting it prints what was set.
void PropertyGet(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { RValue_SetReal(result, 7); }
void PropertySet(CInstance*, CInstance*, RValue*, int32_t, RValue** args) {
    s_printed += "setter got " + vmtest::Describe(*args[0]) + "\n";
}
void MakeProperty(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetObject(result, Accessor_Create(GC_GetGlobalObject(), PropertyGet, PropertySet));
}

class VMObjectLocalStores : public vmtest::LoopsWorld {
protected:
    static void SetUpTestSuite() {
        LoopsWorld::SetUpTestSuite();
        Register("vm_stores_print", &Print, 1);
        Register("vm_stores_property", &MakeProperty, 0);
    }
    static std::string Outcome(vmtest::ScriptPackage& p, Mode m) { return LoopsWorld::Outcome(p, m, s_printed); }
};

struct Case {
    const char* what;
    std::string main;
    uint16_t locals;
    std::string expect;  // the whole outcome every loop must give
};

const std::string kPrint = "call.i vm_stores_print, 1\npopz.v\n";
const std::string kNewCounter = "push.i 100001\nconv.i.v\ncall.i {@@NewVSLObject@@}, 1\n";

std::string Loop(const std::string& body, int n) {
    return "pushi 0\npop.v.i local.i\nb test\nbody:\n" + body +
           "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
           "test:\npushloc.v local.i\npushi " + std::to_string(n) + "\ncmp.i.v lt\nbt body\n";
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    cases.push_back({"a method value made and stored over the last one in a loop, each called once",
                     kNewCounter + "pop.v.v local.c\n" +
                         Loop("push.i 100002\nconv.i.v\npushloc.v local.c\ncall.i method, 2\npop.v.v local.f\n"
                              "pushloc.v local.i\npushloc.v local.c\npushloc.v local.f\ncall.v 1\npopz.v\n",
                              50) +
                         "pushloc.v local.c\npush.v stacktop.value\nret.v",
                     3, "real:1225 | printed:"});
    cases.push_back({"a local that held a struct takes a real, a struct, a string, then a struct over the string",
                     kNewCounter + "pop.v.v local.a\npushi 5\nconv.i.v\npop.v.v local.a\npushloc.v local.a\n" + kPrint +
                         kNewCounter + "pop.v.v local.a\npushloc.v local.a\npush.v stacktop.value\n" + kPrint +
                         "push.s \"text\"\nconv.s.v\npop.v.v local.a\npushloc.v local.a\n" + kPrint + kNewCounter +
                         "pop.v.v local.a\npushloc.v local.a\npush.v stacktop.value\nret.v",
                     1, "real:0 | printed:real:5\nreal:0\ntext\n"});
    cases.push_back({"a struct stored over an array in a local, and an array over the struct",
                     "pushi 3\nconv.i.v\npushi 1\nconv.i.v\ncall.i array_create, 2\npop.v.v local.a\n" + kNewCounter +
                         "pop.v.v local.a\npushloc.v local.a\npush.v stacktop.value\n" + kPrint +
                         "pushi 2\nconv.i.v\npushi 4\nconv.i.v\ncall.i array_create, 2\npop.v.v local.a\n"
                         "pushloc.v local.a\ncall.i array_length, 1\nret.v",
                     1, "real:4 | printed:real:0\n"});
    // The guard on native properties: the struct and the real go to the setter, the local keeps
    // the property.
    cases.push_back({"a struct and a real stored into a local that holds a native property",
                     "call.i vm_stores_property, 0\npop.v.v local.p\n" + kNewCounter +
                         "pop.v.v local.p\npushi 9\nconv.i.v\npop.v.v local.p\npushloc.v local.p\nret.v",
                     1, "kind 6 | printed:setter got kind 6\nsetter got real:9\n"});
    return cases;
}

}  // namespace

TEST_F(VMObjectLocalStores, StoresOfStructsAndMethodValuesIntoLocalsGiveTheSameInEveryLoop) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        vmtest::ScriptPackage p;
        std::string main = c.main;
        for (size_t at; (at = main.find("{@@NewVSLObject@@}")) != std::string::npos;)
            main.replace(at, 18, std::to_string(Function_Find("@@NewVSLObject@@")));
        p.Add("main", main, 0, c.locals);
        p.Add("Counter",
              "pushi 0\nconv.i.v\npop.v.v self.value\npush.i 100002\nconv.i.v\n" + vmtest::Call("@@This@@", 0) +
                  "call.i method, 2\npop.v.v self.bump\nexit.i",
              0, 0, true, CODE_FLAG_NO_LOCALS);
        p.Add("bump", "push.v self.value\npush.v arg.#0\nadd.v.v\npop.v.v self.value\nexit.i", 1, 0, false, CODE_FLAG_NO_LOCALS);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        for (Mode m : {Mode::kThreaded, Mode::kPlain, Mode::kDebugger}) EXPECT_EQ(Outcome(p, m), c.expect) << Name(m);
        EXPECT_EQ(Outcome(p, Mode::kThreaded), c.expect) << "second run";
    }
}

}  // namespace VM_ObjectLocalStores_test
