// The bytecode verifier: hand-made units that would corrupt memory are refused at load with a
// message naming the unit and the byte; the shapes compiled games are made of load and run.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Code/VM_Break.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"
#include "kit/PackageWriter.h"
#include "kit/RuntimeState.h"
#include "kit/ScopedBuiltins.h"

namespace Code_Verify_test {

namespace {

void NoOp(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}

class CodeVerify : public ::testing::Test {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    void SetUp() override {
        if (Function_Find("@@try_hook@@") < 0) JS_RegisterBuiltins();
        if (Function_Find("show_debug_message") < 0) Function_Register("show_debug_message", &NoOp, 1);
    }
    void TearDown() override {
        Code_UnloadPackage();
        // The stand-in show_debug_message would shadow the real one a later game registers.
        Function_Free();
        kit::ResetErrorState();
    }

    // Builds the package, lets the test bend its bytes, loads it; the refusal text ("" when loaded).
    std::string Load(kit::Package& p, const std::function<void(std::vector<uint8_t>&)>& bend = {}) {
        image_ = p.Build();
        if (bend) bend(image_);
        Code_ClearLoadError();
        bool ok = Code_LoadPackage(image_.data(), uint32_t(image_.size()));
        std::string error = Code_LastLoadError();
        if (ok) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_NE(error, "");
        }
        return ok ? "" : error;
    }

    std::vector<uint8_t> image_;
};

std::string Call(const char* name, int argc) { return vmtest::Call(name, argc); }

// A try block around 'body' with a catch that stores the exception, joining the finally block. The
// catch and finally blocks start with the exception below the hook's two argument slots: the catch
// entry keeps them (the path meets the others with them still there) or, with dropSlots, drops them,
// as does a finally entry of its own (which also drops the exception).
std::string TryCatch(const std::string& body, const std::string& afterCatch = "", bool dropSlots = false) {
    return "push.d " + std::string(dropSlots ? "@finally" : "@fin") + "\nconv.d.v\npush.d @catch\nconv.d.v\n" +
           Call("@@try_hook@@", 2) + "popz.v\n" + body + Call("@@try_unhook@@", 0) + "popz.v\nb fin\ncatch:\npop.v.v local.e\n" +
           (dropSlots ? "popz.v\npopz.v\n" : "") + Call("@@finish_catch@@", 0) + "popz.v\n" + afterCatch +
           (dropSlots ? "b fin\nfinally:\npopz.v\npopz.v\npopz.v\n" : "") + "fin:\n" + Call("@@finish_finally@@", 0) +
           "popz.v\n";
}

void Put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// try { throw 7 } catch (e) { after } with labels of its own (tag), the catch entry keeping the
// hook's two slots (dropping them with dropSlots).
std::string CatchOf(const std::string& tag, const std::string& after = "", bool dropSlots = false) {
    return "push.d -1\nconv.d.v\npush.d @c" + tag + "\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\npush.d 7\nconv.d.v\n" +
           Call("@@throw@@", 1) + "popz.v\n" + Call("@@try_unhook@@", 0) + "popz.v\nb j" + tag + "\nc" + tag +
           ":\npop.v.v local.e\n" + (dropSlots ? "popz.v\npopz.v\n" : "") + Call("@@finish_catch@@", 0) + "popz.v\n" + after +
           "j" + tag + ":\n";
}
// switch (value) { case value: body } as a dup and compare chain, the selector on the stack until
// the drop at the end (tag: its labels; the case ends by falling to the end).
std::string SwitchOf(const std::string& tag, int value, const std::string& body, const std::string& end = "popz.v\n") {
    const std::string v = "push.d " + std::to_string(value) + "\nconv.d.v\n";
    return v + "dup.v 0\n" + v + "cmp.v.v eq\nbt case" + tag + "\nb end" + tag + "\ncase" + tag + ":\n" + body + "end" + tag +
           ":\n" + end;
}

// A unit that loads, and what its entry returns: a value, or none (-1) when it ends by exit.
struct ValueCase {
    const char* what;
    std::string source;
    double value;
};
void LoadAndRun(const ValueCase& c) {
    SCOPED_TRACE(c.what);
    vmtest::Program p;
    p.Add("main", c.source, 0, 4);
    p.Load();
    if (::testing::Test::HasFatalFailure()) return;
    RValue r = {{0}, 0, KIND_UNSET};
    try {
        VM_Execute(p.Code(0), nullptr, nullptr, &r, nullptr, 0, nullptr);
    } catch (const PZVSLException& e) {
        ADD_FAILURE() << "raised: " << vmtest::MessageOf(e);
    }
    if (c.value < 0) {
        EXPECT_EQ(r.Kind(), KIND_UNSET) << "exit leaves no result";
    } else {
        EXPECT_EQ(RValue_ToReal(&r), c.value);
    }
    RValue_Free(&r);
}

TEST_F(CodeVerify, HandMadeUnitsThatWouldCorruptMemoryAreRefusedWithTheirPlace) {
    struct Case {
        const char* what;
        std::string source;
        std::string expected;  // in the refusal, after "code unit main (entry 0): "
        std::function<void(kit::Package&, std::vector<uint8_t>&)> bend;
    };
    const Case cases[] = {
        {"popz.s as the first instruction", "popz.s\nexit.i", "byte 0: the instruction 1e060000 reads a string from an empty stack"},
        {"add.s.s on an empty stack", "add.s.s\nexit.i", "byte 0: the instruction 0c660000 reads a string from an empty stack"},
        {"an entry starting inside another instruction's operand", "push.d 1\npopz.d\nexit.i",
         "byte 4: the entry starts inside another instruction or outside the unit",
         [](kit::Package& p, std::vector<uint8_t>& b) { Put32(b, p.layout.codeEntry[0] + 16, 4); }},
        {"call.i with 2,000 arguments", "push.d 1\nconv.d.v\ncall.i show_debug_message, 2000\npopz.v\nexit.i",
         "byte 16: call with 2000 arguments on a stack that holds fewer"},
        {"a catch offset of -4,000,000",
         "push.d -1\nconv.d.v\npush.d -4000000\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\nexit.i",
         "byte 32: try hook catch offset -4000000 is not an instruction start inside the unit"},
        {"a try hook whose offsets are computed", "push.v self.c\npush.v self.f\n" + Call("@@try_hook@@", 2) + "popz.v\nexit.i",
         "byte 16: try hook whose offsets are not constants of the code"},
        {"a forged with record popped by popenv", "push.l 0x414141414140\nbody:\npopenv body\nexit.i",
         "byte 12: popenv without the record of its pushenv on top of stack [8]"},
        {"a branch into a with body past its pushenv", "pushi.e -1\nbt body\npush.i -3\npushenv end\nbody:\nend:\npopenv body\nexit.i",
         "byte 20: paths meet here with different stacks: an empty stack and stack [W]"},
        {"a with record read as a variable", "push.i -1\npushenv end\nbody:\npopz.v\nend:\npopenv body\nexit.i",
         "byte 12: the instruction 1e050000 reads a variable where the stack holds a with record"},
        {"paths meeting with different depths", "pushi.e 1\nbt skip\npush.d 1\nconv.d.v\nskip:\nexit.i",
         "paths meet here with different stacks"},
        {"a branch far outside the unit", "b 1000000\nexit.i", "byte 0: branch to byte 4000000, which is not an instruction start"},
        {"a branch into an operand", "b 2\npush.d 1\npopz.d\nexit.i", "byte 0: branch to byte 8, which is not an instruction start"},
        {"a double taken for a string", "push.d 3\npopz.s\nexit.i", "reads a string where the stack holds an 8-byte value"},
        {"two 8-byte values taken for a variable", "push.l 6\npush.l 0x414141414140\npopz.v\nexit.i",
         "reads a variable where the stack holds an 8-byte value"},
        {"a dup over a with record", "push.i -1\npushenv end\nbody:\ndup.v 1\npopz.v\npopz.v\nend:\npopenv body\nexit.i",
         "dup of 32 bytes that do not match the stack's slots"},
        {"a dup on an empty stack", "dup.v 0\npopz.v\npopz.v\nexit.i", "dup of 16 bytes that do not match the stack's slots"},
        {"a dup after a call's result was dropped", "push.d 1\nconv.d.v\ncall.i show_debug_message, 1\npopz.v\ndup.v 0\npopz.v\nexit.i",
         "dup of 16 bytes that do not match the stack's slots"},
        {"a swap into slots that are not there", "push.i 1\ndup.i 4, 1\nexit.i", "swap of 4 and 1 slots that do not match"},
        {"a shuffle past the stack", "push.d 1\nconv.d.v\npop.e.v 127\nexit.i", "stack shuffle over 508 bytes that are not whole slots"},
        {"a shuffle that grows the stack over stale bytes", "push.d 1\nconv.d.v\n.word 0x055FFC00\nexit.i",
         "stack shuffle with a negative offset"},
        {"a call of a built-in that does not exist", "call.i 99998, 0\npopz.v\nexit.i", "call of built-in 99998, which does not exist"},
        {"script_execute with no argument", "call.i 499999, 0\npopz.v\nexit.i", "call by script id without the script argument"},
        {"a string index past the table", ".word 0x40060000, 5000\npopz.s\nexit.i", "byte 0: string 5000; the package has"},
        {"a built-in variable id past the table", "push.v self.#99000\npopz.v\nexit.i",
         "variable id 99000 is neither a built-in variable nor a user variable"},
        {"a return of an int32 slot", "push.i 1\nret.i", "return of type 2 (a returned value is a variable)"},
        {"an int32 left as the code's result", "push.i 1", "the code ends with a 4-byte value on top of the stack"},
        {"an unknown break sub-code", "break.e -11\nexit.i", "break instruction with sub-code -11"},
        {"a breakpoint word in the package", "break.e 0\nexit.i", "break instruction with sub-code 0"},
        {"a selector -9 without its target", "push.i 1\npush.v stacktop.x\npopz.v\nexit.i",
         "reads a variable where the stack holds a 4-byte value"},
        {"a conversion to a type with no slot", "push.i 1\nconv.i.8\nexit.i", "conversion from type 2 to type 8"},
        {"a condition string outside a condition", "push.c 0\nexit.i", "push of a debugger condition string outside a condition"},
        // A live try block's catch resumes on the slots below its hook's arguments: they must stay.
        {"a pop below a live try block",
         "push.d 1\nconv.d.v\npush.d -1\nconv.d.v\npush.d -1\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\npopz.v\nexit.i",
         "byte 60: the instruction 1e050000 changes the stack below the depth 1 a live try block resumes at"},
        {"a swap reaching below a live try block",
         "push.d 1\nconv.d.v\npush.d -1\nconv.d.v\npush.d -1\nconv.d.v\n" + Call("@@try_hook@@", 2) + "pop.e.v 4\nexit.i",
         "changes the stack below the depth 1 a live try block resumes at"},
        // A catch entry that keeps the try hook's argument slots meets the path without an exception
        // at another depth: nothing below them may be read or left as a with record after that.
        {"a value below a catch that keeps its slots, read after the catch",
         "push.d 1\nconv.d.v\n" + TryCatch("") + "ret.v",
         "reads a variable where the stack holds the variables a catch or finally block left"},
        // Variables a path left under a catch's slots go into the floor where it meets another;
        // one pushed above them does not.
        {"a value pushed above a catch's slots, meeting the path without an exception",
         TryCatch("", "push.d 1\nconv.d.v\n") + "exit.i", "paths meet here with different stacks"},
        {"a with record below a catch that keeps its slots",
         "pushi.e -1\npushenv end\nbody:\n" + TryCatch("") + "end:\npopenv body\nexit.i", "paths meet here with different stacks"},
        {"a floor read by a duplicate", TryCatch("") + "dup.v 0\npopz.v\npopz.v\nexit.i", "dup of 16 bytes that do not match"},
        // A variable dropped from under a floor cuts the stack back to the slots below it: there
        // must be one, a variable, over slots of known widths.
        {"a drop from under a floor with nothing below it", TryCatch("") + "popz.v\nexit.i",
         "drops a variable from stack [F], which may hold none"},
        {"a drop from under a floor over a 4-byte value", "push.i 1\n" + TryCatch("") + "popz.v\npopz.i\nexit.i",
         "drops a variable where the stack holds a 4-byte value"},
        // The near miss of the shape below that loads: a 4-byte value pushed between a floor an
        // earlier catch left and a switch's selector, whose case's catch leaves a second one above
        // it, lies at no fixed place: the paths do not meet (only variables lie between floors).
        {"a 4-byte value between two floors, read after the selector above it goes",
         CatchOf("1") + "push.i 7\n" + SwitchOf("s", 2, CatchOf("2")) + "conv.i.v\nret.v",
         "paths meet here with different stacks: stack [4vF] and stack [F4v]"},
        // A catch inside a with body that keeps the hook's slots and leaves the with by break: the
        // leaving popenv would take the hook's slots for its record (no drop can take a count of
        // slots that differs by path from above a record whose width only the run time knows).
        {"a catch keeping its slots in a with body, left by break",
         "pushi.e -1\npushenv wend\nwbody:\n" + CatchOf("1", ".word 0x1BF00000\nb wout\n") + "wend:\npopenv wbody\nwout:\nexit.i",
         "popenv without the record of its pushenv on top of stack [Wcc]"},
        {"paths meeting inside different try blocks",
         "pushi.e 1\nbt join\npush.d -1\nconv.d.v\npush.d -1\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\njoin:\nexit.i",
         "paths meet here inside different try blocks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package p;
        p.AddCode("main", vmtest::WithOffsets(c.source));
        std::string error = Load(p, c.bend ? [&](std::vector<uint8_t>& b) { c.bend(p, b); } : std::function<void(std::vector<uint8_t>&)>{});
        EXPECT_EQ(error.rfind("code unit main (entry 0): ", 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        Code_UnloadPackage();
    }
}

// A reference to an array element (break -4, a write-access push) goes only to the array
// sub-codes: everywhere else it would be taken for an object, copied, or kept past its store.
TEST_F(CodeVerify, ElementReferencesGoOnlyToTheArraySubCodes) {
    const std::string ref = "push.v self.a\npushi.e 0\nbreak.e -4\n";             // reference to a[0]
    const std::string written = "pushi.e 0\npush.v self.a[]@0xB0000000\n";       // write access to a[0]
    const char* taken = "where the stack holds an array element reference";
    struct Case {
        const char* what;
        std::string source;
        std::string expected;
    } cases[] = {
        {"a with target", ref + "push.i -9\npushenv end\nbody:\nend:\npopenv body\nexit.i", taken},
        // (the call's own message: its argument slots are not what a call takes)
        {"a call.v self", ref + "push.v self.f\ncall.v 0\npopz.v\nexit.i", "call with 2 arguments"},
        {"a call argument", ref + "call.i show_debug_message, 1\npopz.v\nexit.i", "call with 1 arguments"},
        {"a -9 target", ref + "push.v stacktop.x\npopz.v\nexit.i", taken},
        {"a -10 target", "push.d 1\nconv.d.v\n" + ref + "push.v keyed.x\npopz.v\nexit.i", taken},
        {"a -9 store target", "push.d 1\nconv.d.v\n" + ref + "pop.v.v stacktop.x\nexit.i", taken},
        {"the value of break -10", ref + "break.e -10\nexit.i", "break -10 needs a variable on top of stack [p]"},
        {"a value stored into a variable", ref + "pop.v.v self.b\nexit.i", taken},
        {"a value dropped", ref + "popz.v\nexit.i", taken},
        {"a duplicated reference stored as the value", written + "dup.v 0\npushi.e 0\nbreak.e -3\nexit.i",
         "reads a variable where the stack holds an array element reference"},
        {"a conversion", ref + "conv.v.d\npopz.d\nexit.i", taken},
        {"an operand of arithmetic", ref + "push.d 1\nconv.d.v\nadd.v.v\npopz.v\nexit.i", taken},
        {"the returned value", ref + "ret.v", taken},
        {"the code's result", ref, "the code ends with an array element reference on top of the stack"},
        {"a variable given to break -3 as its reference", "push.d 1\nconv.d.v\npush.v self.a\npushi.e 0\nbreak.e -3\nexit.i",
         "reads an array element reference where the stack holds a variable"},
        {"a reference given to break -3 as its value", ref + written + "pushi.e 0\nbreak.e -3\nexit.i",
         "reads a variable where the stack holds an array element reference"},
        {"a reference on one path and a variable on the other",
         "pushi.e 1\nbt other\n" + ref + "b join\nother:\npush.v self.a\njoin:\npushi.e 0\nbreak.e -2\npopz.v\nexit.i",
         "paths meet here with different stacks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package p;
        p.AddCode("main", c.source);
        std::string error = Load(p);
        EXPECT_EQ(error.rfind("code unit main (entry 0): ", 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        Code_UnloadPackage();
    }
}

TEST_F(CodeVerify, NestedStoresThroughElementReferencesLoadAndRun) {
    const ValueCase cases[] = {
        // Nested stores: a write access or break -4 leaves the reference, break -3 stores through it.
        {"a[1][2] = 7 through a write access",
         "push.d 7\nconv.d.v\npushi.e 1\npush.v local.a[]@0xB0000000\npushi.e 2\nbreak.e -3\n"
         "pushloc.v local.a\npushi.e 1\nbreak.e -2\npushi.e 2\nbreak.e -2\nret.v",
         7},
        {"a[0][1][2] = 9 through break -4",
         "push.d 9\nconv.d.v\npushi.e 0\npush.v local.b[]@0xB0000000\npushi.e 1\nbreak.e -4\npushi.e 2\nbreak.e -3\n"
         "pushloc.v local.b\npushi.e 0\nbreak.e -2\npushi.e 1\nbreak.e -2\npushi.e 2\nbreak.e -2\nret.v",
         9},
        {"a value computed after its reference, swapped under it",
         "pushi.e 1\npush.v local.a[]@0xB0000000\npush.d 5\nconv.d.v\ndup.v 1, 1\npushi.e 0\nbreak.e -3\n"
         "pushloc.v local.a\npushi.e 1\nbreak.e -2\npushi.e 0\nbreak.e -2\nret.v",
         5},
        {"a reference left below an exit", "pushi.e 0\npush.v local.a[]@0xB0000000\nexit.i", -1},
        // a[1][0] += 4: one copy of the reference reads the element, the other stores the sum.
        {"a compound store through a duplicated reference",
         "push.d 3\nconv.d.v\npushi.e 1\npush.v local.a[]@0xB0000000\npushi.e 0\nbreak.e -3\n"
         "pushi.e 1\npush.v local.a[]@0xB0000000\ndup.v 0\npushi.e 0\nbreak.e -2\npush.d 4\nconv.d.v\nadd.v.v\n"
         "dup.v 1, 1\npushi.e 0\nbreak.e -3\npushloc.v local.a\npushi.e 1\nbreak.e -2\npushi.e 0\nbreak.e -2\nret.v",
         7},
    };
    for (const ValueCase& c : cases) LoadAndRun(c);
}

TEST_F(CodeVerify, EntriesSharingABlockMustAgreeOnItsLength) {
    kit::Package p;
    p.AddCode("whole", "push.d 1\npopz.d\ntail:\nexit.i");
    p.AddSharedCode("tail", 0, "tail");
    std::string error = Load(p, [&](std::vector<uint8_t>& b) { Put32(b, p.layout.codeEntry[1] + 4, 16); });
    EXPECT_EQ(error, "code unit tail (entry 1): byte 0: it shares its bytecode with entry 0 but gives its length as 16, not 20");
}

// A block may be shared by entries only whole: one that begins (or lies) inside another's would be
// checked as a unit of its own while its words also run as part of the other.
TEST_F(CodeVerify, BlocksThatOverlapWithoutBeingTheSameAreRefused) {
    struct Case {
        const char* what;
        uint32_t skip, cut;  // bytes the second entry's block starts later and ends earlier than the first's
    };
    const Case cases[] = {{"starting inside, ending together", 8, 0}, {"lying inside", 8, 4}, {"starting together", 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kit::Package p;
        p.AddCode("whole", "push.d 1\npopz.d\npush.i 2\npopz.i\nexit.i");
        p.AddSharedCode("part", 0, "");
        std::string error = Load(p, [&](std::vector<uint8_t>& b) {
            const uint32_t head = p.layout.codeEntry[1];
            uint32_t length, offset;
            std::memcpy(&length, b.data() + head + 4, 4);
            std::memcpy(&offset, b.data() + head + 12, 4);
            Put32(b, head + 4, length - c.skip - c.cut);
            Put32(b, head + 12, offset + c.skip);
        });
        const uint32_t words = p.layout.bytecode[0], length = uint32_t(p.code[0].code.bytes.size());
        char expected[200];
        if (c.skip == 0)  // the same start: the lengths must agree
            std::snprintf(expected, sizeof expected, "it shares its bytecode with entry 0 but gives its length as %u, not %u",
                          length - c.cut, length);
        else
            std::snprintf(expected, sizeof expected,
                          "CODE: entry 1 has its bytecode at offsets %u to %u, inside entry 0's (%u to %u)", words + c.skip,
                          words + length - c.cut, words, words + length);
        EXPECT_NE(error.find(expected), std::string::npos) << error;
    }
}

// What the check proved is kept by unit and offset: the same words seen from another place are
// nothing the check saw.
TEST_F(CodeVerify, ProvedSelectorsAreKeptByUnitAndOffset) {
    kit::Package p;
    p.AddCode("main", "push.d 0\nconv.d.v\npush.i -9\nsel:\npush.v self.x@0x80000000\npopz.v\nexit.i");
    ASSERT_EQ(Load(p), "");
    const uint8_t* words = image_.data() + p.layout.bytecode[0];
    const int32_t sel = int32_t(p.code[0].code.Label("sel"));
    EXPECT_TRUE(Code_SelectorProved(words, sel));
    EXPECT_FALSE(Code_SelectorProved(words, sel - 4));
    EXPECT_FALSE(Code_SelectorProved(words + 4, sel - 4));
    EXPECT_FALSE(Code_SelectorProved(words + sel, 0));
    std::string shape;
    ASSERT_TRUE(Code_StackShape(words, sel, &shape));
    EXPECT_EQ(shape, "v4");
    EXPECT_FALSE(Code_StackShape(words + 4, sel - 4, &shape));
    Code_UnloadPackage();
    EXPECT_FALSE(Code_SelectorProved(words, sel));
}

// The check holds a bounded amount of memory: past it the unit is refused with the reason, never
// with an abort.
TEST_F(CodeVerify, AUnitTooLargeToCheckInTheBoundIsRefused) {
    std::string source;
    for (int i = 0; i < 20000; ++i) source += "b l" + std::to_string(i) + "\nl" + std::to_string(i) + ":\npushi.e 1\n";
    for (int i = 0; i < 20000; ++i) source += "popz.i\n";
    source += "exit.i\n";
    const std::vector<uint8_t> words = kit::Assemble(source).bytes;
    const int32_t start = 0;
    char error[512];
    EXPECT_TRUE(Code_VerifyBlock(words.data(), int32_t(words.size()), &start, 1, VerifyContext{}, error, sizeof error)) << error;
    CheckedUnit facts;
    EXPECT_FALSE(Code_VerifyBlock(words.data(), int32_t(words.size()), &start, 1, VerifyContext{}, error, sizeof error, &facts,
                                  1 << 20));
    EXPECT_NE(std::string(error).find("checking the unit needs more than the 1 MB of memory the check of its package may still hold"),
              std::string::npos)
        << error;
}

TEST_F(CodeVerify, ABlockOffTheWordGridIsRefused) {
    kit::Package p;
    p.AddCode("main", "exit.i");
    std::string error = Load(p, [&](std::vector<uint8_t>& b) {
        // The entry's self-relative offset moved by two bytes.
        uint32_t at = p.layout.codeEntry[0] + 12;
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        Put32(b, at, v + 2);
    });
    EXPECT_NE(error.find("is not 4-aligned"), std::string::npos) << error;
}

// What compiled games are made of: each must load, and runs to its value.
TEST_F(CodeVerify, TheShapesOfCompiledGamesLoadAndRun) {
    const std::string throwIt = "push.d 7\nconv.d.v\n" + Call("@@throw@@", 1) + "popz.v\n";
    ValueCase cases[] = {
        {"try/catch, the catch resuming into the finally block", TryCatch(throwIt) + "pushloc.v local.e\nret.v", 7},
        {"try/catch that does not throw", "push.d 2\nconv.d.v\npop.v.v local.e\n" + TryCatch("") + "pushloc.v local.e\nret.v", 2},
        {"try with only a finally block, inside a caught try",
         TryCatch("push.d @inner_fin\nconv.d.v\npush.d -1\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\n" + throwIt +
                  Call("@@try_unhook@@", 0) + "popz.v\ninner_fin:\n" + Call("@@finish_finally@@", 0) + "popz.v\n") +
             "pushloc.v local.e\nret.v",
         7},
        {"a catch that branches back into its loop",
         "push.d 0\nconv.d.v\npop.v.v local.n\ntop:\npushloc.v local.n\npush.d 3\nconv.d.v\ncmp.v.v lt\nbf done\n"
         "pushloc.v local.n\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.n\n" +
             TryCatch(throwIt, "b top\n") + "b top\ndone:\npushloc.v local.n\nret.v",
         3},
        {"with over noone, with break and continue",
         "pushi.e -4\npushenv end\nbody:\npushi.e 1\nbt brk\npushi.e 0\nbt end\nb end\nbrk:\n.word 0x1BF00000\nb out\n"
         "end:\npopenv body\nout:\npush.d 5\nconv.d.v\nret.v",
         5},
        {"with over self, left by a break", "pushi.e -1\npushenv end\nbody:\n.word 0x1BF00000\nb out\nend:\npopenv body\nout:\npush.d 6\nconv.d.v\nret.v", 6},
        {"nested with blocks", "pushi.e -4\npushenv e1\nb1:\npushi.e -4\npushenv e2\nb2:\ne2:\npopenv b2\ne1:\npopenv b1\npush.d 8\nconv.d.v\nret.v", 8},
        {"exit inside a with body", "pushi.e -1\npushenv end\nbody:\nexit.i\nend:\npopenv body\npush.d 1\nconv.d.v\nret.v", -1},
        {"exit inside a repeat loop", "push.i 3\ntop:\ndup.i 0\npushi.e 0\ncmp.i.i gt\nbf done\nexit.i\ndone:\npopz.i\nexit.i", -1},
        {"a switch as a dup and compare chain",
         "push.d 2\nconv.d.v\ndup.v 0\npush.d 1\nconv.d.v\ncmp.v.v eq\nbt one\ndup.v 0\npush.d 2\nconv.d.v\ncmp.v.v eq\nbt two\nb end\n"
         "one:\npush.d 10\nconv.d.v\npop.v.v local.r\nb end\ntwo:\npush.d 20\nconv.d.v\npop.v.v local.r\nend:\npopz.v\n"
         "pushloc.v local.r\nret.v",
         20},
        {"array element store and read through the break sub-codes",
         "push.d 4\nconv.d.v\npush.i 0\nbreak.e -1\npop.v.v local.a[]\npushloc.v local.a\npush.i 0\nbreak.e -1\n"
         "break.e -2\nret.v",
         4},
        {"a swap of two variables", "push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npop.e.v 4\npopz.v\nret.v", 2},
        {"a try block inside a with body, the with left after its catch",
         "pushi.e -1\npushenv end\nbody:\n" + TryCatch(throwIt, "", true) + "end:\npopenv body\npushloc.v local.e\nret.v", 7},
        // A switch's selector over the floor an earlier catch left, its case's catch leaving another
        // above it: the drop cuts under both floors, and the value under them is read after.
        {"a selector between two floors, the value under them read after it goes",
         "push.i 7\n" + CatchOf("1") + SwitchOf("s", 2, CatchOf("2")) + "conv.i.v\nret.v", 7},
        // A catch in a with body that drops the hook's slots may leave the with by break.
        {"a catch dropping its slots in a with body, left by break",
         "pushi.e -1\npushenv wend\nwbody:\n" + CatchOf("1", ".word 0x1BF00000\nb wout\n", true) +
             "wend:\npopenv wbody\nwout:\npushloc.v local.e\nret.v",
         7},
        // What lies below a catch that keeps the hook's slots goes with the frame, a string included.
        {"a return after a catch that keeps its slots, a string below",
         "push.s \"below\"\nconv.s.v\n" + TryCatch(throwIt) + "pushloc.v local.e\nret.v", 7},
        {"an exit after a catch that keeps its slots, inside a switch value",
         "push.d 3\nconv.d.v\ndup.v 0\npush.d 3\nconv.d.v\ncmp.v.v eq\nbf other\n" + TryCatch(throwIt) + "exit.i\nother:\npopz.v\n"
         "push.d 1\nconv.d.v\nret.v",
         -1},
        // The inner catch ends its try block: a later throw goes to the outer catch without running
        // the inner finally block again (n counts its runs).
        {"a catch ends its try block",
         "push.d 0\nconv.d.v\npop.v.v local.n\n"
         "push.d @ofin\nconv.d.v\npush.d @ocatch\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\n"
         "push.d @ifin\nconv.d.v\npush.d @icatch\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\n" + throwIt +
             Call("@@try_unhook@@", 0) + "popz.v\nb ifin\nicatch:\npop.v.v local.e\n" + Call("@@finish_catch@@", 0) +
             "popz.v\nifin:\npushloc.v local.n\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v local.n\n" +
             Call("@@finish_finally@@", 0) + "popz.v\npush.d 9\nconv.d.v\n" + Call("@@throw@@", 1) + "popz.v\n" +
             Call("@@try_unhook@@", 0) + "popz.v\nb ofin\nocatch:\npop.v.v local.f\n" + Call("@@finish_catch@@", 0) +
             "popz.v\nofin:\n" + Call("@@finish_finally@@", 0) + "popz.v\n"
             "pushloc.v local.n\npush.d 100\nconv.d.v\nmul.v.v\npushloc.v local.f\nadd.v.v\nret.v",
         109},
    };
    for (ValueCase& c : cases) {
        c.source = vmtest::WithOffsets(c.source);
        LoadAndRun(c);
    }
}

TEST_F(CodeVerify, SharedEntriesStartWhereTheirBlockAllowsIt) {
    kit::Package p;
    p.AddCode("whole", "push.d 1\nconv.d.v\npopz.v\nrest:\npush.d 2\nconv.d.v\nret.v");
    p.AddSharedCode("rest", 0, "rest");
    EXPECT_EQ(Load(p), "");
    // Started in the middle of an expression, the same block would read what was never pushed.
    kit::Package q;
    q.AddCode("whole", "push.d 1\nmiddle:\nconv.d.v\nret.v");
    q.AddSharedCode("middle", 0, "middle");
    EXPECT_NE(Load(q).find("reads an 8-byte value from an empty stack"), std::string::npos);
}

TEST_F(CodeVerify, AThrowInACatchReachesTheFinallyBlockAtItsTryBlocksDepth) {
    // The finally block sees the same stack whether entered normally or by an exception.
    vmtest::Program p;
    const std::string rethrow = "push.d 9\nconv.d.v\n" + Call("@@throw@@", 1) + "popz.v\n";
    p.Add("main", vmtest::WithOffsets(TryCatch("push.d 7\nconv.d.v\n" + Call("@@throw@@", 1) + "popz.v\n", rethrow) +
                                      "push.d 1\nconv.d.v\nret.v"), 0, 4);
    p.Load();
    std::string full;
    p.RunError(0, &full);
    EXPECT_NE(full.find("exception 9"), std::string::npos) << full;
}

TEST_F(CodeVerify, TheTryHookCalledThroughAValueIsRefusedAtRunTime) {
    // The load-time check sees only direct calls; an indirect one could name any offset.
    vmtest::Program p;
    const int32_t hook = Function_Find("@@try_hook@@");
    p.Add("main", "push.d -4000000\nconv.d.v\npush.d -4000000\nconv.d.v\npush.d 0\nconv.d.v\npush.d " +
                      std::to_string(hook) + "\nconv.d.v\ncall.v 2\npopz.v\npush.d 1\nconv.d.v\nret.v");
    p.Load();
    EXPECT_EQ(p.RunError(0), "@@try_hook@@ can only be called directly by compiled code");
}

TEST_F(CodeVerify, BreakpointConditionsGoThroughTheVerifier) {
    std::vector<uint8_t> words = kit::Assemble("push.c 0\nconv.s.v\nret.v").bytes;
    char error[512];
    EXPECT_TRUE(Code_VerifyCondition(words.data(), uint32_t(words.size()), error, sizeof error)) << error;
    std::vector<uint8_t> bad = kit::Assemble("popz.v\npush.d 1\nconv.d.v\nret.v").bytes;
    EXPECT_FALSE(Code_VerifyCondition(bad.data(), uint32_t(bad.size()), error, sizeof error));
    EXPECT_STREQ(error, "byte 0: the instruction 1e050000 reads a variable from an empty stack");

    // A refused condition never enters the breakpoint table.
    uint32_t word = 0x1E050000u;
    Breakpoint_Add(reinterpret_cast<uint8_t*>(&word), uint32_t(bad.size()), bad.data());
    bool recorded = false;
    for (const VMBreakpoint& b : g_VMBreakpoints) recorded = recorded || b.address == reinterpret_cast<uint8_t*>(&word);
    EXPECT_FALSE(recorded);
    VM_ClearBreakpoints();
}

}  // namespace

}  // namespace Code_Verify_test
