// Stores that add a member to a struct (a constructor's first stores, a store into the struct on
// top that lacks the member) through the threaded loop's member store, against the plain loop and
// the debugger-aware loop: the same values, member order, output and error texts. The rows put in
// the stores it must leave to the general store: a counted value, and a prototype whose native
// property of that name takes the store through its setter.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_Misc.h"
#include "Platform/GC.h"
#include "Platform/ObjectTestUtil.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptSemantics.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_NewMembers_test {

namespace {

std::string s_printed;

void PrintOne(const RValue& v) {
    if (v.Kind() == KIND_ARRAY && v.pArray) {
        s_printed += "[";
        for (int32_t i = 0; i < v.pArray->length; ++i) {
            if (i) s_printed += ",";
            PrintOne(v.pArray->elements[i]);
        }
        s_printed += "]";
        return;
    }
    if (v.Kind() == KIND_REAL || v.Kind() == KIND_INT64) {
        char number[32];
        std::snprintf(number, sizeof number, "%g", v.Kind() == KIND_REAL ? v.val : double(v.v64));
        s_printed += number;
        return;
    }
    const char* t = RValue_GetText(&v);
    s_printed += v.Kind() == KIND_UNDEFINED ? "undefined" : (t ? t : "?");
}

// vm_newmembers_print(v): prints its argument (an array element by element).
void Print(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) PrintOne(args[0]);
    s_printed += "\n";
    RValue_SetReal(result, argc);
}

// The native property "prop": its setter prints what it is given, its getter gives 42.
void PropSet(CInstance*, CInstance*, RValue*, int32_t argc, RValue** args) {
    s_printed += "set ";
    if (argc > 0 && args && args[0]) PrintOne(*args[0]);
    s_printed += "\n";
}
void PropGet(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { RValue_SetReal(result, 42); }

// vm_newmembers_propertied(): a struct without own members whose prototype holds "prop".
void Propertied(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    vmtest::MakeStructWithPrototypeProperty(result, &PropGet, &PropSet);
}

using vmtest::Mode;
using vmtest::Name;

using Script = vmtest::LoopScript;

struct Case {
    const char* what;
    std::vector<Script> scripts;  // the first is "main"
    std::string expect;           // the outcome every loop must give
};

std::string New(int script) { return "push.i " + std::to_string(100000 + script) + "\nconv.i.v\n" + vmtest::Call("@@NewVSLObject@@", 1); }
const std::string kPrint = "call.i vm_newmembers_print, 1\npopz.v\n";

// Three adds c, a and b (a real, a double, an int64) and then d, a string (the general store's).
const Script kThree{"Three",
                    "pushi 1\nconv.i.v\npop.v.v self.c\npush.d 2.5\nconv.d.v\npop.v.v self.a\n"
                    "push.l 7\nconv.l.v\npop.v.v self.b\npush.s \"s\"\nconv.s.v\npop.v.v self.d\nexit.i",
                    0, 0, true};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    // Three structs made in turn (the kept cells answer for the last one only), each given e through
    // a store into the struct on top; the names come out in the member map's order, as ever.
    cases.push_back({"a constructor's first stores and a store into the struct on top add members in order",
                     {{"main",
                       "pushi 0\npop.v.i local.i\nb t\nl:\n" + New(1) + "pop.v.v local.s\n"
                       "pushloc.v local.i\npushloc.v local.s\npop.v.v stacktop.e\n"
                       "pushloc.v local.s\n" + vmtest::Call("variable_struct_get_names", 1) + kPrint +
                       "pushloc.v local.s\npush.v stacktop.e\n" + kPrint +
                       "pushloc.v local.s\npush.v stacktop.a\n" + kPrint +
                       "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\nt:\npushloc.v local.i\npushi 3\ncmp.i.v lt\nbt l\n"
                       "pushloc.v local.s\npush.v stacktop.c\nret.v",
                       0, 2},
                      kThree},
                     "real:1 | printed:[e,a,c,b,d]\n0\n2.5\n[e,a,c,b,d]\n1\n2.5\n[e,a,c,b,d]\n2\n2.5\n"});
    // The struct has no member of the name, but its prototype's native property takes the store:
    // the setter runs and no own member is made.
    cases.push_back({"a store where the prototype holds a native property of the name",
                     {{"main",
                       "call.i vm_newmembers_propertied, 0\npop.v.v local.p\n"
                       "pushi 5\nconv.i.v\npushloc.v local.p\npop.v.v stacktop.prop\n"
                       "pushloc.v local.p\n" + vmtest::Call("variable_struct_get_names", 1) + kPrint +
                       "pushloc.v local.p\npush.v stacktop.prop\nret.v",
                       0, 1}},
                     "real:42 | printed:set 5\n[]\n"});
    return cases;
}

}  // namespace

class VMNewMembers : public vmtest::LoopsWorld {
protected:
    static void SetUpTestSuite() {
        LoopsWorld::SetUpTestSuite();
        Register("vm_newmembers_print", &Print, 1);
        Register("vm_newmembers_propertied", &Propertied, 0);
        Register("variable_struct_get_names", &F_VariableInstanceGetNames, 1);
    }

    void RunCase(const Case& c) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SameInEveryLoop(c.scripts, s_printed), c.expect);
    }
};

TEST_F(VMNewMembers, StoresThatAddMembersGiveTheSameInEveryLoop) {
    for (const Case& c : Cases()) RunCase(c);
}

}  // namespace VM_NewMembers_test
