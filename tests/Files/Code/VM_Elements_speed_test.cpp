// Element reads of nested arrays in the threaded loop against the plain loop and the debugger-aware
// loop: a row read out of the array a local holds, and an element read out of the array value below
// the index (a[i][j], a[i][j][k]). Each program runs through all three loops and must give the same
// value, output and error text; what they print shows each array's references and owner, which the
// inline reads must leave as the handlers do. The rows put every case the records hand to the
// handlers (no array below, an element reference, an index out of range, an element holding a
// string, a row that is no array) among reads they run inline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptSemantics.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_Elements_speed_test {

namespace {

std::string s_printed;

// An array as "[refs R owner O: e, e, ...]", nested arrays alike; a real as %g, a string quoted.
std::string Show(const RValue& v, int depth) {
    char text[64];
    switch (v.Kind()) {
    case KIND_REAL: std::snprintf(text, sizeof text, "%g", v.val); return text;
    case KIND_STRING: return std::string("\"") + (RValue_GetText(&v) ? RValue_GetText(&v) : "") + "\"";
    case KIND_UNDEFINED: return "undefined";
    case KIND_OBJECT: return "struct";
    case KIND_ARRAY: {
        if (!v.pArray) return "[null]";
        if (depth > 4) return "[...]";
        std::snprintf(text, sizeof text, "[refs %d owner %lld:", v.pArray->refCount, (long long)v.pArray->owner);
        std::string out = text;
        for (int32_t i = 0; i < v.pArray->length; ++i) out += (i ? ", " : " ") + Show(v.pArray->elements[i], depth + 1);
        return out + "]";
    }
    default: std::snprintf(text, sizeof text, "kind %u", v.Kind()); return text;
    }
}

// vm_elements_show(v): prints its argument as Show gives it.
void PrintShown(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    s_printed += argc == 1 ? Show(args[0], 0) + "\n" : "?\n";
    RValue_SetReal(result, 0);
}

using vmtest::Mode;
using vmtest::Name;

using Script = vmtest::LoopScript;

struct Case {
    const char* what;
    std::vector<Script> scripts;  // the first is "main"
    std::string expect;           // the beginning of the outcome every loop must give
};

const std::string kShow = "call.i vm_elements_show, 1\npopz.v\n";

// g = an array of `rows` rows of `columns` elements, g[i][j] = 10 * i + j, each row grown an element
// at a time through the element's reference, as a compiler writes g[i][j] = v.
std::string Grid(int rows, int columns) {
    return vmtest::Call("@@NewVSLArray@@", 0) +
           "pop.v.v local.g\npushi 0\npop.v.i local.i\nb rowTest\n"
           "row:\npushi 0\npop.v.i local.j\nb colTest\n"
           "col:\npushloc.v local.i\npushi 10\nmul.i.v\npushloc.v local.j\nadd.v.v\n"
           "pushloc.v local.i\nconv.v.i\npush.v local.g[]@0xB0000000\npushloc.v local.j\nconv.v.i\nbreak.e -3\n"
           "pushloc.v local.j\npushi 1\nadd.i.v\npop.v.v local.j\n"
           "colTest:\npushloc.v local.j\npush.i " + std::to_string(columns) + "\ncmp.i.v lt\nbt col\n"
           "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
           "rowTest:\npushloc.v local.i\npush.i " + std::to_string(rows) + "\ncmp.i.v lt\nbt row\n";
}

// The sum of g[i][j] over the grid, into local sum.
std::string Sum(int rows, int columns) {
    return "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb sumRowTest\n"
           "sumRow:\npushi 0\npop.v.i local.j\nb sumColTest\n"
           "sumCol:\npushloc.v local.sum\npushloc.v local.i\nconv.v.i\npush.v local.g[]\npushloc.v local.j\nconv.v.i\nbreak.e -2\n"
           "add.v.v\npop.v.v local.sum\n"
           "pushloc.v local.j\npushi 1\nadd.i.v\npop.v.v local.j\n"
           "sumColTest:\npushloc.v local.j\npush.i " + std::to_string(columns) + "\ncmp.i.v lt\nbt sumCol\n"
           "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
           "sumRowTest:\npushloc.v local.i\npush.i " + std::to_string(rows) + "\ncmp.i.v lt\nbt sumRow\n";
}

// g[i][j] with constant indices.
std::string At(int i, int j) {
    return "pushi " + std::to_string(i) + "\npush.v local.g[]\npushi " + std::to_string(j) + "\nbreak.e -2\n";
}

// g[r][c] = the value `make` pushes, through the reference to g[r], the indices read from locals r and
// c (set first to the values the two texts push) and converted on the way.
std::string StoreBy(const std::string& r, const std::string& c, const std::string& make) {
    return r + "pop.v.v local.r\n" + c + "pop.v.v local.c\n" + make +
           "pushloc.v local.r\nconv.v.i\npush.v local.g[]@0xB0000000\npushloc.v local.c\nconv.v.i\nbreak.e -3\n";
}

// g[i] = the value `make` pushes.
std::string Put(int i, const std::string& make) { return make + "pushi " + std::to_string(i) + "\npop.v.v local.g[]\n"; }

// g[i][j] = the value `make` pushes, through the reference to g[i].
std::string Store(int i, int j, const std::string& make) {
    return make + "pushi " + std::to_string(i) + "\npush.v local.g[]@0xB0000000\npushi " + std::to_string(j) + "\nbreak.e -3\n";
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    const std::string showGrid = "pushloc.v local.g\n" + kShow;
    cases.push_back({"a 2-D array filled and summed: every row's references and owner as the handlers leave them",
                     {{"main", Grid(4, 3) + Sum(4, 3) + showGrid + "pushloc.v local.sum\nret.v", 0, 4}},
                     "real:192 | printed:[refs 2 owner 0: [refs 1 owner 0: 0, 1, 2], [refs 1 owner 0: 10, 11, 12]"});
    // Rows read under one owner and then under another: the reads give an owner to arrays that have none.
    cases.push_back({"rows and elements read under a current owner",
                     {{"main", "pushi.e 0\nbreak.e -5\n" + Grid(2, 2) + "pushi.e 111\nbreak.e -5\n" + At(1, 1) + kShow + showGrid +
                                   // Row 0 (which no read gave an owner) pushed while there is no owner, the owner
                                   // set before the element read.
                                   "pushi.e 0\nbreak.e -5\npushi 0\npush.v local.g[]\npushi.e 222\nbreak.e -5\npushi 0\n"
                                   "break.e -2\npopz.v\n" + showGrid +
                                   "pushi 0\nconv.i.v\nret.v",
                       0, 4}},
                     "real:0 | printed:11\n"});
    // A row read and dropped under a current owner: the read alone gives the row that owner.
    cases.push_back({"a row read and dropped under a current owner",
                     {{"main", Grid(2, 2) + "pushi.e 111\nbreak.e -5\npushi 1\npush.v local.g[]\npopz.v\n" + showGrid +
                                   "pushi.e 0\nbreak.e -5\npushi 0\nconv.i.v\nret.v",
                       0, 4}},
                     "real:0 | printed:[refs 2 owner 111: [refs 1 owner 0: 0, 1], [refs 1 owner 111: 10, 11]]\n"});
    // A third level: element [j] of the row is itself an array, read inline and then read from.
    cases.push_back({"a 3-D array read through two element reads",
                     {{"main", Grid(2, 2) +
                                   "pushi 77\nconv.i.v\npushi 1\npush.v local.g[]@0xB0000000\npushi 0\nbreak.e -4\npushi 2\nbreak.e -3\n" +
                                   At(1, 0) + kShow + At(1, 0) + "pushi 2\nbreak.e -2\n" + kShow +
                                   At(1, 0) + "pushi 1\nbreak.e -2\n" + kShow + showGrid + "pushi 0\nconv.i.v\nret.v",
                       0, 4}},
                     "real:0 | printed:[refs 2 owner 0: 0, 0, 77]\n77\n0\n"});
    // Elements the reads hand to the handlers: a string in a row (counted), a struct and a string where
    // a row should be, and rows read through the element's reference.
    cases.push_back({"a row holding a string, read and read again",
                     {{"main", Grid(2, 2) + "push.s \"s\"\nconv.s.v\npushi 0\npush.v local.g[]@0xB0000000\npushi 1\nbreak.e -3\n" +
                                   At(0, 1) + At(0, 1) + "add.v.v\n" + kShow + showGrid + "pushi 0\nconv.i.v\nret.v",
                       0, 4}},
                     "real:0 | printed:\"ss\"\n[refs 2 owner 0: [refs 1 owner 0: 0, \"s\"]"});
    cases.push_back({"a row that is a struct",
                     {{"main", Grid(2, 2) + Put(1, "push.i 100001\nconv.i.v\n" + vmtest::Call("@@NewVSLObject@@", 1)) + At(0, 1) +
                                   kShow + At(1, 0) + kShow + "pushi 0\nconv.i.v\nret.v",
                       0, 4},
                      {"Empty", "exit.i", 0, 0, true}},
                     "error:"});
    cases.push_back({"a row that is a string",
                     {{"main", Grid(2, 2) + Put(1, "push.s \"row\"\nconv.s.v\n") + At(0, 1) + kShow + At(1, 0) + kShow +
                                   "pushi 0\nconv.i.v\nret.v",
                       0, 4}},
                     "error:"});
    cases.push_back({"a row that is a number",
                     {{"main", Grid(2, 2) + Put(1, "pushi 5\nconv.i.v\n") + At(1, 0) + kShow + "pushi 0\nconv.i.v\nret.v", 0, 4}},
                     "error:"});
    cases.push_back({"an element read through the row's reference",
                     {{"main", Grid(3, 2) + "pushi 2\npush.v local.g[]@0xB0000000\npushi 1\nbreak.e -2\n" + kShow + showGrid +
                                   "pushi 0\nconv.i.v\nret.v",
                       0, 4}},
                     "real:0 | printed:21\n"});
    cases.push_back({"an index one past the end of a row", {{"main", Grid(2, 2) + At(1, 2) + kShow + "pushi 0\nconv.i.v\nret.v", 0, 4}},
                     "error:"});
    cases.push_back({"a negative index into a row", {{"main", Grid(2, 2) + At(1, -1) + kShow + "pushi 0\nconv.i.v\nret.v", 0, 4}},
                     "error:"});
    cases.push_back({"a row index past the end", {{"main", Grid(2, 2) + At(2, 0) + kShow + "pushi 0\nconv.i.v\nret.v", 0, 4}},
                     "error:"});
    // A row replaced by a shorter one between reads: the next read inside the old length is out of range.
    cases.push_back({"a row replaced by a shorter one between reads",
                     {{"main", Grid(2, 3) + At(1, 2) + kShow + Put(1, vmtest::Call("@@NewVSLArray@@", 0)) + At(1, 2) + kShow +
                                   "pushi 0\nconv.i.v\nret.v",
                       0, 4}},
                     "error:"});
    // The index and the array below it given by a callee whose frame holds nothing else.
    cases.push_back({"an element read in a callee from its argument",
                     {{"main", Grid(2, 2) + "pushi 1\npush.v local.g[]\ncall.i 100001, 1\n" + kShow + showGrid + "pushi 0\nconv.i.v\nret.v", 0, 4},
                      {"second", "push.v arg.#0\npushi 1\nbreak.e -2\nret.v", 1, 0}},
                     "real:0 | printed:11\n"});
    // Indices read from a local and converted on the way (g[r][r]): truncated toward zero, NaN as 0, a
    // string and a number past int32 left to the handlers; and from an argument.
    const std::string byLocal =
        "pushloc.v local.r\nconv.v.i\npush.v local.g[]\npushloc.v local.r\nconv.v.i\nbreak.e -2\n" + kShow;
    auto setR = [](const std::string& value) { return value + "pop.v.v local.r\n"; };
    cases.push_back({"indices of every kind in a local",
                     {{"main", Grid(3, 3) + setR("push.d 2.7\nconv.d.v\n") + byLocal + setR("push.d -0.5\nconv.d.v\n") + byLocal +
                                   setR("push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n") + byLocal +
                                   setR("push.s \"1\"\nconv.s.v\n") + byLocal + setR("push.d 1e20\nconv.d.v\n") + byLocal +
                                   "pushi 0\nconv.i.v\nret.v",
                       0, 5}},
                     "error:"});
    cases.push_back({"indices of every kind in an argument",
                     {{"main", Grid(3, 3) + "pushloc.v local.g\npush.d 1.5\nconv.d.v\ncall.i 100001, 2\n" + kShow +
                                   "pushloc.v local.g\npush.s \"x\"\nconv.s.v\ncall.i 100001, 2\n" + kShow + "pushi 0\nconv.i.v\nret.v",
                       0, 4},
                      {"get", "push.v arg.#1\npop.v.v local.h\npush.v arg.#0\nconv.v.i\npush.v local.h[]\npush.v arg.#0\nconv.v.i\nbreak.e -2\nret.v",
                       2, 1}},
                     "error:"});
    // Stores the records hand to the handlers: past the end of a row by more than one (padded), into an
    // element that is no array (made one), a string into a row and a number over it (counted values).
    cases.push_back({"a row grown past its end, and a number made a row by a store",
                     {{"main", Grid(2, 2) + Store(1, 4, "pushi 9\nconv.i.v\n") + Put(0, "pushi 5\nconv.i.v\n") +
                                   Store(0, 1, "pushi 6\nconv.i.v\n") + Store(0, 0, "pushi 4\nconv.i.v\n") + showGrid +
                                   "pushi 0\nconv.i.v\nret.v",
                       0, 4}},
                     "real:0 | printed:"});
    cases.push_back({"a string stored into a row, and a number over it",
                     {{"main", Grid(2, 2) + Store(1, 0, "push.s \"a\"\nconv.s.v\n") + showGrid + At(1, 0) + kShow +
                                   Store(1, 0, "pushi 3\nconv.i.v\n") + showGrid + "pushi 0\nconv.i.v\nret.v",
                       0, 4}},
                     "real:0 | printed:"});
    cases.push_back({"a store into an index past the end of the array the reference names",
                     {{"main", Grid(2, 2) + Store(1, -1, "pushi 3\nconv.i.v\n") + "pushi 0\nconv.i.v\nret.v", 0, 4}},
                     "error:"});
    // The same stores with their indices in locals: truncated reals, a row grown by one and past its
    // end, a string stored and a number over it, a string index, a number made a row.
    const std::string n1 = "push.d 1.7\nconv.d.v\n", n0 = "push.d 0.2\nconv.d.v\n";
    auto num = [](int v) { return "pushi " + std::to_string(v) + "\nconv.i.v\n"; };
    cases.push_back({"stores through indices in locals",
                     {{"main", Grid(2, 2) + StoreBy(n1, n0, num(5)) + StoreBy(num(0), num(2), num(6)) +
                                   StoreBy(num(1), num(4), num(9)) + StoreBy(num(0), num(1), "push.s \"a\"\nconv.s.v\n") +
                                   showGrid + StoreBy(num(0), num(1), num(3)) + StoreBy("push.s \"1\"\nconv.s.v\n", n1, num(8)) +
                                   Put(0, num(5)) + StoreBy(num(0), num(1), num(4)) + showGrid + "pushi 0\nconv.i.v\nret.v",
                       0, 6}},
                     "real:0 | printed:[refs 2 owner 0: [refs 1 owner 0: 0, \"a\", 6], [refs 1 owner 0: 5, 11, 0, 0, 9]]\n"});
    cases.push_back({"a store through a negative index in a local",
                     {{"main", Grid(2, 2) + StoreBy(num(1), num(-1), num(3)) + "pushi 0\nconv.i.v\nret.v", 0, 6}},
                     "error:"});
    cases.push_back({"a store through a row index in a local past the end",
                     {{"main", Grid(2, 2) + StoreBy(num(3), num(0), num(3)) + showGrid + "pushi 0\nconv.i.v\nret.v", 0, 6}},
                     ""});
    return cases;
}

}  // namespace

class VMElementsSpeed : public vmtest::LoopsWorld {
protected:
    static void SetUpTestSuite() {
        LoopsWorld::SetUpTestSuite();
        Register("vm_elements_show", &PrintShown, 1);
    }


    // Every loop gives what the threaded loop gives; a program that would not end is run with a step
    // budget in each. Each run starts with no current array owner, whatever the one before left.
    void RunCase(const Case& c) {
        SCOPED_TRACE(c.what);
        const int64_t owner = g_CurrentArrayOwner;
        bool endless = false;
        bool probed = false;
        auto run = [&](vmtest::ScriptPackage& p, Mode m) {
            if (!probed) {
                probed = true;
                VM_SetStepBudget(5000);
                g_CurrentArrayOwner = 0;
                endless = Outcome(p, Mode::kPlain, s_printed).find("step budget") != std::string::npos;
                VM_SetStepBudget(-1);
            }
            if (endless) VM_SetStepBudget(5000);
            g_CurrentArrayOwner = 0;
            std::string out = Outcome(p, m, s_printed);
            VM_SetStepBudget(-1);
            return out;
        };
        const std::string threaded = SameInEveryLoop(c.scripts, s_printed, run);
        EXPECT_EQ(threaded.rfind(c.expect, 0), 0u) << threaded;
        g_CurrentArrayOwner = owner;
    }
};

TEST_F(VMElementsSpeed, NestedArrayReadsGiveTheSameInEveryLoop) {
    for (const Case& c : Cases()) RunCase(c);
}

// Nested stores whose indices, read from locals or arguments, are what a conversion must bound (NaN,
// infinities, huge or negative reals, -0, a string, undefined), into a row that is no array, into a
// local that is no array, and values or elements that are no plain values: each index or store the
// records cannot take goes to the handlers, which give the same values, errors and arrays in every loop.
TEST_F(VMElementsSpeed, NestedStoresThroughHostileIndicesGiveTheSameInEveryLoop) {
    const std::string nan = "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n";
    const std::string inf = "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n";
    auto real = [](const char* d) { return std::string("push.d ") + d + "\nconv.d.v\n"; };
    const std::string one = real("1"), show = "pushloc.v local.g\n" + kShow + "pushi 0\nconv.i.v\nret.v";
    const std::string indices[] = {nan,
                                   inf,
                                   "push.d -1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n",
                                   real("1e300"),
                                   real("-1e300"),
                                   real("-0"),
                                   real("-0.9"),
                                   real("2147483647.9"),
                                   real("-2147483649"),
                                   "push.s \"x\"\nconv.s.v\n",
                                   "push.s \"1\"\nconv.s.v\n",
                                   "pushbltn.v builtin.undefined\n"};
    int n = 0;
    for (const std::string& index : indices) {
        for (int side = 0; side < 2; ++side) {
            const std::string what = "index " + std::to_string(n) + (side ? " as the column" : " as the row");
            const std::string store = side ? StoreBy(one, index, real("7")) : StoreBy(index, one, real("7"));
            RunCase({what.c_str(), {{"main", Grid(2, 2) + store + show, 0, 6}}, ""});
        }
        ++n;
    }
    // The indices taken from the arguments of a callee that stores into its own grid.
    RunCase({"indices in arguments",
             {{"main", real("1") + real("0.5") + "call.i 100001, 2\npopz.v\n" + real("1") + nan + "call.i 100001, 2\nret.v", 0, 0},
              {"put",
               Grid(2, 2) + real("9") + "push.v arg.#0\nconv.v.i\npush.v local.g[]@0xB0000000\npush.v arg.#1\nconv.v.i\nbreak.e -3\n" +
                   show,
               2, 6}},
             ""});
    // g[1] a number, then g itself a number, then undefined: the reference names no array.
    RunCase({"a row that is no array",
             {{"main", Grid(2, 2) + Put(1, real("4")) + StoreBy(one, one, real("7")) + show, 0, 6}},
             ""});
    RunCase({"a local that is no array", {{"main", real("3") + "pop.v.v local.g\n" + StoreBy(one, one, real("7")) + show, 0, 6}}, ""});
    RunCase({"an unset local", {{"main", StoreBy(one, one, real("7")) + show, 0, 6}}, ""});
    // A string stored over a number and a number over the string; an array stored into an element.
    RunCase({"values and elements that are no plain values",
             {{"main", Grid(2, 2) + StoreBy(one, one, "push.s \"s\"\nconv.s.v\n") + StoreBy(one, one, real("2")) +
                           StoreBy(one, real("0"), vmtest::Call("@@NewVSLArray@@", 0)) + "pushi 0\nconv.i.v\nret.v",
               0, 6}},
             ""});
}

// A grid summed over and over until the step budget ends it: the budget is spent at the same
// instruction in every loop.
TEST_F(VMElementsSpeed, AnEndlessNestedReadEndsInTheStepBudgetInEveryLoop) {
    RunCase({"endless", {{"main", Grid(3, 3) + "again:\n" + Sum(3, 3) + "b again\n", 0, 4}}, "error:"});
}

// A filled grid made over and over until the step budget ends it.
TEST_F(VMElementsSpeed, AnEndlessNestedStoreEndsInTheStepBudgetInEveryLoop) {
    RunCase({"endless", {{"main", "again:\n" + Grid(3, 3) + "b again\n", 0, 4}}, "error:"});
}

// With copy-on-write, a store into a row of another owner is made in place while the row has one
// holder, and into a copy of it while a local holds it too: the local keeps the row as it was.
TEST_F(VMElementsSpeed, AStoreIntoAnotherOwnersSharedRowCopiesItWithCopyOnWrite) {
    const bool was = g_fArrayCopyOnWrite;
    g_fArrayCopyOnWrite = true;
    const std::string at0 = "pushi 0\npush.v local.g[]\npushi 0\nbreak.e -2\npopz.v\n";
    const std::string at1 = "pushi 1\npush.v local.g[]\npushi 0\nbreak.e -2\npopz.v\n";
    RunCase({"copy-on-write of a row",
             {{"main", "pushi.e 0\nbreak.e -5\n" + Grid(2, 2) + "pushi.e 222\nbreak.e -5\n" + at0 + "pushi.e 111\nbreak.e -5\n" + at1 +
                           "pushi.e 222\nbreak.e -5\n" + Store(1, 1, "pushi 7\nconv.i.v\n") +
                           "pushi 1\npush.v local.g[]\npop.v.v local.r\n" + Store(1, 0, "pushi 8\nconv.i.v\n") +
                           "pushloc.v local.g\n" + kShow + "pushloc.v local.r\n" + kShow + "pushi 0\nconv.i.v\nret.v",
               0, 5}},
             "real:0 | printed:[refs 2 owner 222: [refs 1 owner 222: 0, 1], [refs 1 owner 222: 8, 7]]\n"
             "[refs 2 owner 111: 10, 7]\n"});
    g_fArrayCopyOnWrite = was;
}

// The same with the indices of the stores in locals.
TEST_F(VMElementsSpeed, AStoreThroughLocalIndicesIntoAnotherOwnersSharedRowCopiesItWithCopyOnWrite) {
    const bool was = g_fArrayCopyOnWrite;
    g_fArrayCopyOnWrite = true;
    const std::string at0 = "pushi 0\npush.v local.g[]\npushi 0\nbreak.e -2\npopz.v\n";
    const std::string at1 = "pushi 1\npush.v local.g[]\npushi 0\nbreak.e -2\npopz.v\n";
    auto num = [](int v) { return "pushi " + std::to_string(v) + "\nconv.i.v\n"; };
    RunCase({"copy-on-write of a row, indices in locals",
             {{"main", "pushi.e 0\nbreak.e -5\n" + Grid(2, 2) + "pushi.e 222\nbreak.e -5\n" + at0 + "pushi.e 111\nbreak.e -5\n" + at1 +
                           "pushi.e 222\nbreak.e -5\n" + StoreBy(num(1), num(1), num(7)) +
                           "pushi 1\npush.v local.g[]\npop.v.v local.s\n" + StoreBy(num(1), num(0), num(8)) +
                           "pushloc.v local.g\n" + kShow + "pushloc.v local.s\n" + kShow + "pushi 0\nconv.i.v\nret.v",
               0, 7}},
             "real:0 | printed:[refs 2 owner 222: [refs 1 owner 222: 0, 1], [refs 1 owner 222: 8, 7]]\n"
             "[refs 2 owner 111: 10, 7]\n"});
    g_fArrayCopyOnWrite = was;
}

// With copy-on-write, a callee of another owner reads the caller's grid inline and writes into its
// copy: the caller's rows and their references stay as they were.
TEST_F(VMElementsSpeed, ReadsOfAnotherOwnersGridLeaveItsRowsToCopyOnWrite) {
    const bool was = g_fArrayCopyOnWrite;
    g_fArrayCopyOnWrite = true;
    RunCase({"copy-on-write",
             {{"main", "pushi.e 111\nbreak.e -5\n" + Grid(2, 2) + "pushloc.v local.g\ncall.i 100001, 1\n" + kShow +
                           "pushloc.v local.g\n" + kShow + At(1, 1) + "ret.v",
               0, 4},
              {"writer",
               "pushi.e 222\nbreak.e -5\npush.v arg.#0\npop.v.v local.g\n" + At(1, 1) + At(1, 0) + "add.v.v\n"
               "pushi 1\npush.v local.g[]@0xB0000000\npushi 0\nbreak.e -3\n" + At(1, 0) + "pushloc.v local.g\n" + kShow +
                   "pushi.e 111\nbreak.e -5\nret.v",
               1, 4}},
             "real:11 | printed:"});
    g_fArrayCopyOnWrite = was;
}

// With copy-on-write, a row read by an index a local holds (converted on the way) under a current
// owner gives the grid and the row that owner when they have none: a store into the row under the same
// owner is then made in place, so the local holding the row sees it.
TEST_F(VMElementsSpeed, ARowReadByALocalIndexUnderAnOwnerIsStoredIntoInPlaceByThatOwner) {
    const bool was = g_fArrayCopyOnWrite;
    g_fArrayCopyOnWrite = true;
    RunCase({"a row read by a local index under an owner",
             {{"main", "pushi.e 0\nbreak.e -5\n" + Grid(2, 2) + "pushi.e 111\nbreak.e -5\npush.d 1\nconv.d.v\npop.v.v local.r\n"
                           "pushloc.v local.r\nconv.v.i\npush.v local.g[]\npop.v.v local.h\n" + Store(1, 0, "pushi 7\nconv.i.v\n") +
                           "pushloc.v local.g\n" + kShow + "pushloc.v local.h\n" + kShow + "pushi.e 0\nbreak.e -5\npushi 0\nconv.i.v\nret.v",
               0, 6}},
             "real:0 | printed:[refs 2 owner 111: [refs 1 owner 0: 0, 1], [refs 2 owner 111: 7, 11]]\n[refs 3 owner 111: 7, 11]\n"});
    g_fArrayCopyOnWrite = was;
}

// An expression compared and branched on as one run: a counted loop whose body starts with one (the
// step goes straight into it), every comparison kind taken and not taken (bt and bf) against an int32
// constant, a double constant and a value, over results at, around and far from the right side,
// infinities and NaN (which the double constant and the value leave to the handlers), operands that
// are no reals, and a backward branch that spends the step budget.
TEST_F(VMElementsSpeed, ExpressionsComparedAndBranchedOnGiveTheSameInEveryLoop) {
    const std::string loopIf =
        "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
        "body:\npushloc.v local.i\npushi 3\nmod.i.v\npushi 0\ncmp.i.v eq\nbf other\n"
        "pushloc.v local.sum\npushloc.v local.i\nadd.v.v\npop.v.v local.sum\nb next\n"
        "other:\npushloc.v local.sum\npushi 1\nsub.i.v\npop.v.v local.sum\n"
        "next:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
        "test:\npushloc.v local.i\npush.i 30\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v";
    RunCase({"a counted loop branching on i % 3 == 0", {{"main", loopIf, 0, 4}}, "real:115"});

    // tests(a, b): a - b (and a * b + 1) against 2 by every kind, each outcome printed.
    std::string tests = "push.d 2\nconv.d.v\npop.v.v local.c\n";
    int label = 0;
    const std::string rights[] = {"pushi 2\ncmp.i.v ", "push.d 2\ncmp.d.v ", "pushloc.v local.c\ncmp.v.v "};
    for (const std::string& right : rights)
        for (const char* op : {"lt", "le", "eq", "ne", "ge", "gt"})
            for (const char* branch : {"bt", "bf"}) {
                const std::string skip = "k" + std::to_string(label++);
                tests += "push.v arg.#0\npush.v arg.#1\nsub.v.v\n" + right + op + "\n" + branch + " " + skip + "\npush.s \"" + op +
                         branch + "\"\nconv.s.v\n" + kShow + skip + ":\n";
            }
    tests += "push.v arg.#0\npush.v arg.#1\nmul.v.v\npushi 1\nadd.i.v\npushi 7\ncmp.i.v lt\nbt small\npush.s \"big\"\nconv.s.v\n" + kShow +
             "small:\npush.s \"|\"\nconv.s.v\n" + kShow + "pushi 0\nconv.i.v\nret.v";
    const std::string real = "\nconv.d.v\n";
    auto call = [&](const std::string& a, const std::string& b) { return a + b + "call.i 100001, 2\npopz.v\n"; };
    const std::string zero = "push.d 0" + real;
    std::string main;
    for (const char* a : {"4", "3", "5", "2.0000000001", "1.9999999999", "2.00001", "-2", "1e300", "-1e300"})
        main += call(std::string("push.d ") + a + real, "push.d 1" + real);
    main += call("push.d 1\nconv.d.v\n" + zero + "div.v.v\n", zero);    // inf
    main += call("push.d -1\nconv.d.v\n" + zero + "div.v.v\n", zero);   // -inf
    main += call(zero + zero + "div.v.v\n", zero);                       // NaN
    main += call("pushi 3\nconv.i.v\n", "push.l 1\nconv.l.v\n");      // an int64 operand
    main += call("push.s \"3\"\nconv.s.v\n", "push.d 1" + real);       // a string operand
    RunCase({"every comparison of an expression, taken and not", {{"main", main + "pushi 0\nconv.i.v\nret.v", 0, 0}, {"tests", tests, 2, 1}}, ""});

    // The value on the right no real, then a backward branch on an expression until the budget ends it.
    RunCase({"a value on the right that is a string",
             {{"main", "push.s \"s\"\nconv.s.v\npop.v.v local.c\npushi 1\nconv.i.v\npop.v.v local.a\n"
                       "pushloc.v local.a\npushi 1\nadd.i.v\npushloc.v local.c\ncmp.v.v lt\nbt yes\npushi 0\nconv.i.v\nret.v\n"
                       "yes:\npushi 1\nconv.i.v\nret.v",
               0, 2}},
             ""});
    RunCase({"an endless loop on an expression's test",
             {{"main", "pushi 0\npop.v.i local.i\ntop:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                       "pushloc.v local.i\npushi 1\nadd.i.v\npushi 0\ncmp.i.v gt\nbt top\npushloc.v local.i\nret.v",
               0, 1}},
             "error:"});
}

// A loop that ends by itself after 20000 turns, its test a comparison of an expression with an int32
// constant, a double constant or a value ending in a backward bt or bf: with a budget of 5000 steps
// every loop must stop it with the budget error (a test run that skipped the budget would finish it).
TEST_F(VMElementsSpeed, ABackwardBranchOnAnExpressionsComparisonSpendsTheStepBudgetInEveryLoop) {
    struct Right {
        const char* what;
        std::string push, cmp;
    } rights[] = {{"an int32 constant", "push.i 40000\n", "cmp.i.v"},
                  {"a double constant", "push.d 40000\n", "cmp.d.v"},
                  {"a value", "pushloc.v local.c\n", "cmp.v.v"}};
    for (const Right& right : rights)
        for (const char* test : {"lt\nbt top", "ge\nbf top"}) {
            const std::string main = "push.d 40000\nconv.d.v\npop.v.v local.c\npushi 0\npop.v.i local.i\n"
                                     "top:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                                     "pushloc.v local.i\npushloc.v local.i\nadd.v.v\n" +
                                     right.push + right.cmp + " " + test + "\npushloc.v local.i\nret.v";
            const std::string what = std::string(right.what) + ", " + test;
            RunCase({what.c_str(), {{"main", main, 0, 2}}, "error:"});
        }
}

// a[k] = v with k a local or an argument, converted on the way (one record while the store goes
// inline): indices the conversion clamps or truncates toward zero (huge, infinite, just below 0, a
// fraction past the end), indices that are no reals, the array stored into itself and then
// overwritten, and under copy-on-write an array of another owner, shared or not, and one shared under
// its own owner. Each row shows the array (references, owner, elements) as the handlers leave it.
TEST_F(VMElementsSpeed, ElementsStoredAtAnIndexReadFromAValueGiveTheSameInEveryLoop) {
    const std::string fill = vmtest::Call("@@NewVSLArray@@", 0) +
                             "pop.v.v local.a\npushi 0\npop.v.i local.i\nb ftest\n"
                             "fill:\npushloc.v local.i\npushi 3\nmul.i.v\npushloc.v local.i\nconv.v.i\npop.v.v local.a[]\n"
                             "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                             "ftest:\npushloc.v local.i\npushi 6\ncmp.i.v lt\nbt fill\n";
    const std::string seven = "pushi 7\nconv.i.v\n";
    auto storeAt = [&](const std::string& value, const std::string& index) {
        return index + "pop.v.v local.k\n" + value + "pushloc.v local.k\nconv.v.i\npop.v.v local.a[]\n";
    };
    auto real = [](const char* d) { return std::string("push.d ") + d + "\nconv.d.v\n"; };
    const std::string show = "pushloc.v local.a\n" + kShow + "pushi 0\nconv.i.v\nret.v";
    const struct {
        const char* what;
        std::string body;
        const char* expect;
    } rows[] = {
        {"at -0.5, -0.999 and 5.99 (truncated toward zero), then at 6.5 (one past the end)",
         storeAt(seven, real("-0.5")) + storeAt(seven, real("-0.999")) + storeAt(seven, real("5.99")) +
             storeAt("pushi 8\nconv.i.v\n", real("6.5")),
         "real:0 | printed:[refs 2 owner 0: 7, 3, 6, 9, 12, 7, 8]"},
        {"at 1e10", storeAt(seven, real("1e10")), ""},
        {"at 2147483648", storeAt(seven, real("2147483648")), ""},
        {"at infinity", storeAt(seven, "push.d 1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n"), ""},
        {"at -infinity", storeAt(seven, "push.d -1\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n"), ""},
        {"at -2147483649", storeAt(seven, real("-2147483649")), ""},
        {"at an int64", storeAt(seven, "push.l 2\nconv.l.v\n"), ""},
        {"at a bool", storeAt(seven, "pushi 1\nconv.i.v\n" + vmtest::Call("bool", 1)), ""},
        {"at an undefined local", "pushloc.v local.a\npushloc.v local.u\nconv.v.i\npop.v.v local.a[]\n", ""},
        {"of the array itself, then of a number over it",
         storeAt("pushloc.v local.a\n", real("1")) + "pushloc.v local.a\n" + kShow + storeAt(seven, real("1")), ""},
    };
    for (const auto& row : rows)
        RunCase({row.what, {{"main", fill + row.body + show, 0, 5}}, row.expect});

    // The index an argument (present, past the end, negative, missing).
    const std::string byArgument =
        fill + "pushi 9\nconv.i.v\npush.v arg.#0\nconv.v.i\npop.v.v local.a[]\n" + show;
    for (const char* index : {"2", "6", "-1"})
        RunCase({"at an argument", {{"main", real(index) + "call.i 100001, 1\nret.v", 0, 0}, {"put", byArgument, 1, 5}}, ""});
    RunCase({"at a missing argument",
             {{"main", "call.i 100001, 0\nret.v", 0, 0},
              {"put", fill + "pushi 9\nconv.i.v\npush.v arg.#1\nconv.v.i\npop.v.v local.a[]\n" + show, 1, 5}},
             ""});

    // Copy-on-write: the array made under owner 0, stored into under owner 111 alone (in place: one
    // reference), shared with b (a copy for a), and shared with b under its own owner (in place, b
    // sees it).
    const bool was = g_fArrayCopyOnWrite;
    g_fArrayCopyOnWrite = true;
    const std::string owner111 = "pushi.e 111\nbreak.e -5\n";
    const std::string showB = "pushloc.v local.b\n" + kShow;
    RunCase({"under another owner, alone", {{"main", fill + owner111 + storeAt(seven, real("2")) + show, 0, 6}}, ""});
    RunCase({"under another owner, shared",
             {{"main", fill + "pushloc.v local.a\npop.v.v local.b\n" + owner111 + storeAt(seven, real("2")) + showB + show, 0, 6}},
             ""});
    RunCase({"under its own owner, shared",
             {{"main", owner111 + fill + "pushloc.v local.a\npop.v.v local.b\n" + storeAt(seven, real("2")) +
                           storeAt(seven, real("6")) + showB + show,
               0, 6}},
             ""});
    g_fArrayCopyOnWrite = was;
}

// Expressions compared and branched on under the epsilons math_set_epsilon can give (0 taken as
// 1e-11, 0.25 and 0.5 with differences landing exactly on them, just below 1, the smallest subnormal;
// 1, a negative and NaN ignored), and one changed at every turn of the loop: i / 4 against 2 as an
// int32 constant, a double constant and a value, every kind on bt and bf; each loop's sum shown.
TEST_F(VMElementsSpeed, ExpressionsComparedUnderEveryEpsilonGiveTheSameInEveryLoop) {
    const double was = g_VMEpsilon;
    const std::string setEpsilon = vmtest::Call("math_set_epsilon", 1) + "popz.v\n";
    const std::string nan = "push.d 0\nconv.d.v\npush.d 0\nconv.d.v\ndiv.v.v\n";
    const std::string rights[] = {"pushi 2\ncmp.i.v ", "push.d 2\ncmp.d.v ", "pushloc.v local.c\ncmp.v.v "};
    auto loops = [&](const std::string& eachTurn) {
        std::string out = "push.d 2\nconv.d.v\npop.v.v local.c\n";
        int n = 0;
        for (const std::string& right : rights)
            for (const char* kind : {"lt", "le", "eq", "ne", "ge", "gt"})
                for (const char* branch : {"bt", "bf"}) {
                    const std::string k = std::to_string(n++);
                    out += "pushi 0\npop.v.i local.s\npushi 0\npop.v.i local.i\nb T" + k + "\nB" + k + ":\n" + eachTurn +
                           "pushloc.v local.i\npushi 4\ndiv.i.v\n" + right + kind + "\n" + branch + " S" + k + "\n" +
                           "pushloc.v local.s\npushloc.v local.i\nadd.v.v\npop.v.v local.s\n"
                           "S" + k + ":\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                           "T" + k + ":\npushloc.v local.i\npushi 17\ncmp.i.v lt\nbt B" + k + "\npushloc.v local.s\n" + kShow;
                }
        return out + vmtest::Call("math_get_epsilon", 0) + kShow + "pushi 0\nconv.i.v\nret.v";
    };
    auto real = [](const char* d) { return std::string("push.d ") + d + "\nconv.d.v\n"; };
    const struct {
        const char* what;
        std::string set;
    } rows[] = {
        {"0", real("0.5") + setEpsilon + real("0") + setEpsilon},
        {"0.25", real("0.25") + setEpsilon},
        {"0.5", real("0.5") + setEpsilon},
        {"0.9999999", real("0.9999999") + setEpsilon},
        {"4.9e-324", real("4.9e-324") + setEpsilon},
        {"1, -0.5 and NaN after 0.5", real("0.5") + setEpsilon + real("1") + setEpsilon + real("-0.5") + setEpsilon + nan + setEpsilon},
    };
    for (const auto& row : rows) {
        RunCase({row.what, {{"main", row.set + loops(""), 0, 3}}, ""});
        g_VMEpsilon = was;
    }
    RunCase({"i / 32 at every turn", {{"main", loops("pushloc.v local.i\npushi 32\ndiv.i.v\n" + setEpsilon), 0, 3}}, ""});
    g_VMEpsilon = was;
}

}  // namespace VM_Elements_speed_test
