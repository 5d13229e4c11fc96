// Push and pop instructions: locals, globals, self, built-in and argument variables, stack-top and
// keyed targets, array elements, the exact error texts of unset variables and bad selectors, the
// stack shuffle and its bounds, and argument copy-back.
#include "VM_TestSupport.h"

#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Code/VM_Push.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/GC.h"
#include "Platform/ScriptArray.h"

namespace VM_Push_test {

namespace {

// Shared between the fixture and TargetStruct. A registered function is a plain function pointer
// and gets no fixture, so the struct has to be reachable from file scope. It is valid only between
// SetUp and TearDown, so vm_target must not run outside a test body.
CScriptObject* s_target = nullptr;

// Pushes the test's target struct as an object value.
void TargetStruct(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetObject(r, s_target); }
// Gives a stack-top access a target that is no object, which is the case the tolerated and
// untolerated runs of one source differ on.
void UndefinedTarget(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetUndefined(r); }

class VMPushTest : public ::testing::Test {
protected:
    // The registrations outlast the suite, so a repeated run in one process must not add them
    // again. Looking up the first name is enough because both are registered together.
    static void SetUpTestSuite() {
        if (Function_Find("vm_target") < 0) {
            Function_Register("vm_target", TargetStruct, 0);
            Function_Register("vm_undefined_target", UndefinedTarget, 0);
        }
    }
    void SetUp() override {
        Error_SetSilent(false);
        BuiltinVariable_Init();
        globals = CScriptObject::NewPooled(4, KIND_UNSET, OBJECT_KIND_STRUCT, true);
        GC_SetGlobalObject(globals);
        self = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
        s_target = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
        g_VMBadRefsIgnore = false;
    }
    // The global pointer is cleared before the structs are destroyed, so nothing can reach the
    // freed globals through it. The index error and current container are process-wide state and
    // are put back for the next test.
    void TearDown() override {
        GC_SetGlobalObject(nullptr);
        for (CScriptObject* o : {globals, self, s_target}) CScriptObject::Destroy(o, false);
        s_target = nullptr;
        g_ArrayIndexError = {0, 0, 0, 0, -1};
        g_pCurrentContainer = nullptr;
        // Tolerated bad references would turn the errors later tests expect into undefined values.
        g_VMBadRefsIgnore = false;
        // Each run must have unlinked its execution record by now, including the ones that left
        // VM_Execute by an exception.
        EXPECT_EQ(g_pCurrentExec, nullptr);
    }

    // Runs entry 0 with self; the value it returns, or the error message in *error.
    RValue Run(std::string* error = nullptr, int32_t argc = 0, RValue* args = nullptr) {
        // Starting as undefined gives a run that throws before it has a result a value that Error
        // can still hand to RValue_Free.
        RValue r = {{0}, 0, KIND_UNDEFINED};
        try {
            // The same struct is passed as self and as other, and entry 0 is fixed: a test with a
            // second entry has to call VM_Execute itself.
            VM_Execute(program.Code(0), reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), &r, nullptr, argc, args);
            if (error) *error = "";
        } catch (const PZVSLException& e) {
            // Passing an error string means a throw is an outcome the caller will compare. Without
            // one, a throw is recorded as a failure and the test goes on with the value in r.
            if (error) *error = vmtest::MessageOf(e);
            else ADD_FAILURE() << vmtest::MessageOf(e);
        }
        return r;
    }
    // Returns the message of the raised error, or an empty string when the run finishes, so a
    // missing error shows up as a text mismatch.
    std::string Error(const std::string& source, uint16_t locals = 2) {
        program.Add("main", source, 0, locals);
        program.Load();
        std::string e;
        RValue r = Run(&e);
        RValue_Free(&r);
        return e;
    }
    // The kind is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value. A real owns nothing, so the result is not freed.
    double Real(const std::string& source, uint16_t locals = 2) {
        program.Add("main", source, 0, locals);
        program.Load();
        RValue r = Run();
        EXPECT_EQ(r.Kind(), KIND_REAL);
        return r.val;
    }
    // The id that loaded code uses for the name, which lets a test build or inspect a member
    // directly instead of through instructions.
    int32_t Id(const char* name) { return Variable_GetID(name); }

    // Error and Real both add their source here while Run executes entry 0, so a test uses one of
    // them once and gives further sources a Program of their own.
    vmtest::Program program;
    CScriptObject* globals = nullptr;
    CScriptObject* self = nullptr;
};

}  // namespace

// Each store goes through a different scope and is read back through the matching push.
TEST_F(VMPushTest, StoresAndReadsThroughEveryScope) {
    // In the row with locals first, local.yv is 11 and self.yv is 1, so reading through selflocal
    // must give 11. A result of 1 would mean the struct was searched before the locals.
    struct Case {
        const char* name;
        const char* source;
        double expected;
    } cases[] = {
        {"fast local store", "push.d 5\nconv.d.v\npop.v.v local.a\npushloc.v local.a\nret.v", 5},
        {"local, value on top", "push.d 6\npop.i.d local.a\npush.v local.a\nret.v", 6},
        {"global", "push.d 7\nconv.d.v\npop.v.v global.g\npushglb.v global.g\nret.v", 7},
        {"global via push", "push.d 8\npop.i.d global.g\npush.v global.g\nret.v", 8},
        {"self", "push.d 9\nconv.d.v\npop.v.v self.x\npush.v self.x\nret.v", 9},
        {"other is self here", "push.d 10\nconv.d.v\npop.v.v other.x\npush.v self.x\nret.v", 10},
        {"self with locals first", "push.d 11\nconv.d.v\npop.v.v local.yv\npush.d 1\nconv.d.v\npop.v.v self.yv\npush.v selflocal.yv\nret.v", 11},
        {"statics", "push.d 12\nconv.d.v\npop.v.v static.s\npush.v static.s\nret.v", 12},
        {"int32 becomes real", "pushi 13\npop.i.i self.x\npush.v self.x\nret.v", 13},
        {"bool stores 1", "pushi 1\nconv.i.b\npop.i.b self.x\npush.v self.x\nret.v", 1},
    };
    // All rows share self and the globals, and several write the same x or g. The expected numbers
    // differ from row to row, so a store that did nothing would leave an older number to be read
    // and fail the row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vmtest::Program p;
        p.Add("main", c.source, 0, 2);
        p.Load();
        RValue r = {{0}, 0, KIND_UNDEFINED};
        VM_Execute(p.Code(0), reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), &r, nullptr, 0, nullptr);
        // A stored bool may come back as a bool or as a real. Its number is in val either way, so
        // one comparison serves both kinds.
        EXPECT_TRUE(r.Kind() == KIND_REAL || r.Kind() == KIND_BOOL);
        EXPECT_EQ(r.val, c.expected);
        RValue_Free(&r);
    }
}

TEST_F(VMPushTest, UnsetVariablesReportTheirExactTexts) {
    vmtest::UncheckedCode unchecked;  // malformed code on purpose: the run-time checks themselves
    struct Case {
        const char* source;
        std::string expected;
    } cases[] = {
        {"pushloc.v local.lv\nret.v", "local variable lv(%d) not set before reading it."},
        {"pushglb.v global.gv\nret.v", "global variable name 'gv' index (%d) not set before reading it."},
        {"push.v self.sv\nret.v", "Variable <unknown_object>.sv(%d, -2147483648) not set before reading it."},
        {"push.v none.nv\nret.v", "Variable <unknown_object>.nv(%d, -2147483648) not set before reading it."},
        {"push.v 7.ov\nret.v", "Unable to find any instance for object index '7' name '<undefined>'"},
        {"push.d 1\nconv.d.v\npop.v.v all.av\nret.v", "Pop :: Execution Error - Variable references invalid object (-3).av"},
        {"push.d 1\nconv.d.v\npop.v.v noone.nov\nret.v", "Pop :: Execution Error - Variable references invalid object (-4).nov"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        vmtest::Program p;
        p.Add("main", c.source, 0, 2);
        p.Load();
        std::string error;
        // The text stays empty if nothing is thrown, so a row whose read or store wrongly succeeds
        // fails the comparison below.
        try {
            RValue r = {{0}, 0, KIND_UNDEFINED};
            VM_Execute(p.Code(0), reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), &r, nullptr, 0, nullptr);
            RValue_Free(&r);
        } catch (const PZVSLException& e) {
            error = vmtest::MessageOf(e);
        }
        // The one user variable of each package gets the first user id.
        std::string expected = c.expected;
        // Only texts that name an id hold the placeholder: "lv(%d)" becomes "lv(100000)", while
        // the rows about objects 7, -3 and -4 are compared as written.
        size_t at = expected.find("%d");
        if (at != std::string::npos) expected.replace(at, 2, "100000");
        EXPECT_EQ(error, expected);
    }
}

TEST_F(VMPushTest, ArrayElementOutOfRangeNamesIndexLengthSelectorAndVariable) {
    program.Add("main", "pushi 5\npush.v self.arr[]\nret.v", 0, 1);
    program.Load();
    // The array is put into self from outside, between loading and running, so the code under test
    // is only the read. Length 3 allows indexes 0 to 2, and the pushed 5 lies beyond them.
    RValue* cell = self->FindOrAllocMember(Id("arr"));
    RValue_NewArray(cell)->Resize(3);
    std::string error;
    Run(&error);
    EXPECT_EQ(error, "Push :: Execution Error - Variable Index [5] out of range [3] - -1.arr(" + std::to_string(Id("arr")) + ",5)");
}

TEST_F(VMPushTest, ArgumentsThroughBuiltinAndArgumentSelectors) {
    // The argc field is the count the call is told, while the array passed always has three
    // values. With argc 0, argument0 must read as undefined even though args[0] holds 10.
    struct Case {
        const char* source;
        int32_t argc;
        double expected;  // NaN: undefined
    } cases[] = {
        {"pushbltn.v builtin.argument_count\nret.v", 3, 3},
        {"push.v arguments.argument1\nret.v", 3, 20},
        {"pushi 2\npush.v arguments.argument[]\nret.v", 3, 30},
        {"push.v arguments.argument0\nret.v", 0, NAN},
        {"push.v builtin.argument_count\nret.v", 2, 2},
        {"push.v arg.#1\nret.v", 3, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        vmtest::Program p;
        p.Add("main", c.source, 0, 1);
        p.Load();
        RValue args[3];
        // Both assignments belong to the loop body: the first sets the kind and clears the value,
        // the second writes the number. The arguments become 10, 20 and 30, so argument[2] gives
        // 30.
        for (int i = 0; i < 3; ++i) args[i] = RValue{{0}, 0, KIND_REAL}, args[i].val = 10.0 * (i + 1);
        RValue r = {{0}, 0, KIND_UNDEFINED};
        VM_Execute(p.Code(0), reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), &r, nullptr, c.argc, args);
        // NaN is unequal even to itself, so the marker is recognised by isnan, and the kind is
        // checked in place of the number.
        if (std::isnan(c.expected)) {
            EXPECT_EQ(r.Kind(), KIND_UNDEFINED);
        } else {
            EXPECT_EQ(r.val, c.expected);
        }
    }
}

// Entry 0 stores through both ways of naming an argument, and the caller's own array must then
// hold 99 and 98 in place of its zeros.
TEST_F(VMPushTest, ArgumentStoresAreCopiedBackAndOutOfRangeSlotsAreRefused) {
    program.Add("main", "push.d 99\nconv.d.v\npop.v.v arg.#0\npush.d 98\nconv.d.v\npop.v.v arguments.argument1\npushi 0\nconv.i.v\nret.v", 0, 1);
    program.Add("bad", "push.d 1\nconv.d.v\npop.v.v arg.#5\npushi 0\nconv.i.v\nret.v", 0, 1);
    program.Load();
    RValue args[2] = {{{0}, 0, KIND_REAL}, {{0}, 0, KIND_REAL}};
    RValue r = Run(nullptr, 2, args);
    EXPECT_EQ(args[0].val, 99.0);
    EXPECT_EQ(args[1].val, 98.0);
    std::string error;
    try {
        // Called directly because Run only executes entry 0. A store to an argument needs no
        // instance, so self and other are null. The count given is 1 although the array has two
        // values, and the message must report that count.
        VM_Execute(program.Code(1), nullptr, nullptr, &r, nullptr, 1, args);
    } catch (const PZVSLException& e) {
        error = vmtest::MessageOf(e);
    }
    EXPECT_EQ(error, "Pop :: Execution Error - argument 5 outside the 1 arguments of the call");
}

TEST_F(VMPushTest, BuiltinsWithoutSetterRefuseStores) {
    vmtest::UncheckedCode unchecked;  // malformed code on purpose: the run-time checks themselves
    // The expected text includes the closing newline, since the message is compared exactly.
    EXPECT_EQ(Error("push.d 1\nconv.d.v\npop.v.v builtin.argument_count\nret.v"), "unable to set built in variable argument_count\n");
}

TEST_F(VMPushTest, StackTopAndKeyedTargets) {
    // A struct on the stack is the target of -9; its member is then read back through -10 by name.
    EXPECT_EQ(Real("push.d 4\nconv.d.v\ncall.i vm_target, 0\npop.v.v stacktop.m\n"
                   "call.i vm_target, 0\npush.v stacktop.m\nret.v"), 4);
    // Looking into the struct itself proves that the store landed there. The read-back alone would
    // also pass if store and read agreed on some other wrong object.
    RValue* m = s_target->FindMember(Id("m"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->val, 4.0);
}

// The first store puts 4 into m and the second 6 into n, both in the struct from vm_target despite
// the self and local in their operands. Reading both back from that struct and adding them gives
// 10.
TEST_F(VMPushTest, SelectorsMinusNineAndTenFromTheStackAreTakenOnlyWhereTheCodeHoldsThem) {
    // The constant -9 popped as a selector takes the struct below it, in the general store, in the
    // store that would otherwise go to a local, and in the read.
    EXPECT_EQ(Real("push.d 4\nconv.d.v\ncall.i vm_target, 0\npushi.e -9\npop.v.v self.m@0x80000000\n"
                   "push.d 6\nconv.d.v\ncall.i vm_target, 0\npushi.e -9\npop.v.v local.n@0x80000000\n"
                   "call.i vm_target, 0\npushi.e -9\npush.v self.m@0x80000000\n"
                   "call.i vm_target, 0\npushi.e -9\npush.v self.n@0x80000000\nadd.v.v\nret.v"),
              10);
    // Computed at run time, the check never counted a target for it: refused, nothing read below.
    const struct {
        // Pushing 9 and negating it yields the same number as the constant, but as the result of
        // an instruction. The rows cover both selectors on a read and -9 on a store.
        const char* source;
        const char* error;
    } computed[] = {
        {"call.i vm_target, 0\ncall.i vm_target, 0\npush.i 9\nneg.i\npush.v self.m@0x80000000\nret.v",
         "Push :: Execution Error - instance selector -9 taken from the stack"},
        {"call.i vm_target, 0\ncall.i vm_target, 0\npush.i 10\nneg.i\npush.v self.m@0x80000000\nret.v",
         "Push :: Execution Error - instance selector -10 taken from the stack"},
        {"push.d 1\nconv.d.v\ncall.i vm_target, 0\npush.i 9\nneg.i\npop.v.v self.m@0x80000000\npush.d 1\nconv.d.v\nret.v",
         "Pop :: Execution Error - instance selector -9 taken from the stack"},
    };
    for (const auto& c : computed) {
        std::string error;
        RValue r = vmtest::RunSource(c.source, &error);
        RValue_Free(&r);
        EXPECT_EQ(error, c.error) << c.source;
    }
}

TEST_F(VMPushTest, UndefinedStackTopTargetRaisesUnlessToleratedAndShortStacksAreRefused) {
    vmtest::UncheckedCode unchecked;  // malformed code on purpose: the run-time checks themselves
    const char* source = "call.i vm_undefined_target, 0\npush.v stacktop.q\nret.v";
    EXPECT_EQ(Error(source), "Variable <unknown_object>.q(100000, -2147483648) cannot be resolved.");
    // Stays on for the rest of the test, so the last run also shows that tolerating bad references
    // does not excuse a stack underflow.
    g_VMBadRefsIgnore = true;
    vmtest::Program p;
    p.Add("main", source, 0, 1);
    p.Load();
    // Starts as unset rather than undefined, so the check below can pass only if the run wrote the
    // undefined result itself.
    RValue r = {{0}, 0, KIND_UNSET};
    VM_Execute(p.Code(0), reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), &r, nullptr, 0, nullptr);
    EXPECT_EQ(r.Kind(), KIND_UNDEFINED);
    // An access whose selector must be popped from an empty stack is refused, not read from outside.
    vmtest::Program q;
    q.Add("main", "push.v self.#5@0x80000000\nret.v", 0, 1);
    q.Load();
    std::string error;
    try {
        VM_Execute(q.Code(0), reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(self), &r, nullptr, 0, nullptr);
    } catch (const PZVSLException& e) {
        error = vmtest::MessageOf(e);
    }
    // The 4 bytes are the int32 selector the access tries to pop before it can reach any variable.
    EXPECT_EQ(error, "Push :: Execution Error - stack underflow (4 bytes needed)");
}

// The return takes the value on top, so a shuffle that did nothing would give 2.
TEST_F(VMPushTest, StackShuffleSwapsAndStaysInsideTheStack) {
    // 1 then 2 pushed; after the swap the top is 1.
    EXPECT_EQ(Real("push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npop.e.v 4\nret.v"), 1.0);
}

TEST_F(VMPushTest, StackShuffleOutsideTheStackIsAFatalError) {
    vmtest::UncheckedCode unchecked;  // malformed code on purpose: the run-time checks themselves
    // The operand counts 4-byte units: 127 * 4 = 508 bytes to move the top value over, while the
    // stack holds a single 16-byte value. The operand 4 in the swap test is 16 bytes, exactly one
    // value.
    EXPECT_EQ(Error("push.d 1\nconv.d.v\npop.e.v 127\nret.v"),
              "Pop :: Execution Error - stack shuffle of 16 bytes over 508 bytes outside the stack");
}

}  // namespace VM_Push_test
