// The break instruction: index checks, array element reads, nested stores through prepared
// pointers, the static-initialisation guard, the array owner, the nullish test, unknown sub-codes
// and breakpoints that run the replaced instruction once.
#include "VM_TestSupport.h"

#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Break.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/GC.h"
#include "Platform/ScriptArray.h"

namespace VM_Break_test {

namespace {

void UndefinedValue(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetUndefined(r); }
// The current array owner, as the running code sees it.
void CurrentOwner(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(r, double(g_CurrentArrayOwner)); }

// Callbacks that change an array between a nested store's preparation and the store; they return
// the inner index of the store.
CScriptArray* g_changed = nullptr;
void GrowArray(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
    g_changed->Resize(100000);  // the vector moves
    RValue_SetReal(r, 2);
}
void EmptyArray(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
    g_changed->Resize(0);
    RValue_SetReal(r, 2);
}

class VMBreakTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (Function_Find("vm_break_undefined") < 0) Function_Register("vm_break_undefined", UndefinedValue, 0);
        if (Function_Find("vm_break_grow") < 0) Function_Register("vm_break_grow", GrowArray, 0);
        if (Function_Find("vm_break_empty") < 0) Function_Register("vm_break_empty", EmptyArray, 0);
        if (Function_Find("vm_break_owner") < 0) Function_Register("vm_break_owner", CurrentOwner, 0);
    }
    void SetUp() override {
        Error_SetSilent(false);
        BuiltinVariable_Init();
        startedPaused = Debug_IsPaused();
        self = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    }
    void TearDown() override {
        CScriptObject::Destroy(self, false);
        VM_ClearBreakpoints();
        // A breakpoint reached with no debugger connected leaves the game paused: the frames of a
        // game a later test runs would all be held.
        if (Debug_IsPaused() != startedPaused) Debug_SetPaused(startedPaused);
        g_VMDebuggerAttached = false;
        g_ArrayIndexError = {0, 0, 0, 0, -1};
        g_pLastWrittenArray = nullptr;
        g_CurrentArrayOwner = 0;
        g_fArrayCopyOnWrite = false;
        g_changed = nullptr;
    }
    // The struct as the code's self and other: the VM takes any object through the instance pointer
    // (a cast checked as a downcast would claim it is an instance).
    CInstance* Self() const { return reinterpret_cast<CInstance*>(self); }
    // Runs entry `entry` with self; the value it returns, or "" and the message in *error.
    RValue Run(int entry, std::string* error = nullptr) {
        RValue r = {{0}, 0, KIND_UNDEFINED};
        try {
            VM_Execute(program.Code(entry), Self(), Self(), &r, nullptr, 0, nullptr);
            if (error) *error = "";
        } catch (const PZVSLException& e) {
            if (error) *error = vmtest::MessageOf(e);
            else ADD_FAILURE() << vmtest::MessageOf(e);
        }
        return r;
    }
    std::string ErrorOf(const std::string& source) {
        program.Add("main", source, 0, 1);
        program.Load();
        std::string e;
        RValue r = Run(0, &e);
        RValue_Free(&r);
        return e;
    }
    CScriptArray* SelfArray(const char* name, int32_t length) {
        RValue* cell = self->FindOrAllocMember(Variable_GetID(name));
        CScriptArray* a = RValue_NewArray(cell);
        a->Resize(length);
        return a;
    }
    vmtest::Program program;
    CScriptObject* self = nullptr;
    bool startedPaused = false;
};

}  // namespace

TEST_F(VMBreakTest, IndexCheckAcceptsUpTo31999) {
    struct Case {
        int32_t index;
        const char* error;
    } cases[] = {{31999, ""}, {0, ""}, {32000, "Array index must be < 32000"}, {-1, "Array index must be positive"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        vmtest::Program p;
        p.Add("main", "push.i " + std::to_string(c.index) + "\nbreak -1\npopz.i\npush.d 1\nconv.d.v\nret.v");
        p.Load();
        std::string error;
        try {
            RValue r = {{0}, 0, KIND_UNDEFINED};
            VM_Execute(p.Code(0), nullptr, nullptr, &r, nullptr, 0, nullptr);
        } catch (const PZVSLException& e) {
            error = vmtest::MessageOf(e);
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(VMBreakTest, PreparedElementGrowsTheArrayAndTakesANestedStore) {
    program.Add("main",
                "push.d 7\nconv.d.v\n"          // the value
                "push.v self.a\npushi 5\nbreak -4\n"  // pointer to a[5], a new array
                "pushi 1\nbreak -3\n"           // a[5][1] = 7
                "push.v self.a\npushi 5\nbreak -2\n"  // a[5]
                "pushi 1\nbreak -2\nret.v",     // a[5][1]
                0, 1);
    program.Load();
    CScriptArray* a = SelfArray("a", 2);
    RValue r = Run(0);
    EXPECT_EQ(r.Kind(), KIND_REAL);
    EXPECT_EQ(r.val, 7.0);
    ASSERT_EQ(a->length, 6);
    ASSERT_EQ(a->elements[5].Kind(), KIND_ARRAY);
    EXPECT_EQ(a->elements[5].pArray->length, 2);
    EXPECT_EQ(a->elements[4].Kind(), KIND_REAL);
}

// The reference a preparation leaves names the array and the index, not the element's address: a
// call between the preparation and the store that grows the array (its vector moves) leaves the
// store going to the same element; one that empties it gives an index error, never a write into
// freed memory. Both forms of preparation: break -4, and a write access.
TEST_F(VMBreakTest, AStoreFindsItsElementAgainAfterACallResizedTheArray) {
    struct Case {
        const char* what;
        const char* prepare;
        const char* callback;
        const char* error;
    } cases[] = {
        {"break -4, grown", "push.v self.a\npushi 1\nbreak -4\n", "vm_break_grow", ""},
        {"break -4, emptied", "push.v self.a\npushi 1\nbreak -4\n", "vm_break_empty", "Variable Index [1] out of range [0]"},
        {"write access, grown", "pushi 1\npush.v self.a[]@0x30000000\n", "vm_break_grow", ""},
        {"write access, emptied", "pushi 1\npush.v self.a[]@0x30000000\n", "vm_break_empty",
         "Variable Index [1] out of range [0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vmtest::Program p;
        p.Add("main",
              std::string("push.d 7\nconv.d.v\n") + c.prepare + "call.i " + c.callback +
                  ", 0\nconv.v.i\nbreak -3\npush.d 0\nconv.d.v\nret.v",
              0, 1);
        p.Load();
        CScriptArray* a = SelfArray("a", 2);
        g_changed = a;
        std::string error;
        try {
            RValue r = {{0}, 0, KIND_UNDEFINED};
            VM_Execute(p.Code(0), Self(), Self(), &r, nullptr, 0, nullptr);
            RValue_Free(&r);
        } catch (const PZVSLException& e) {
            error = vmtest::MessageOf(e);
        }
        EXPECT_EQ(error, c.error);
        if (*c.error) {
            EXPECT_EQ(a->length, 0);
            continue;
        }
        ASSERT_EQ(a->length, 100000);
        ASSERT_EQ(a->elements[1].Kind(), KIND_ARRAY);
        CScriptArray* inner = a->elements[1].pArray;
        ASSERT_EQ(inner->length, 3);
        EXPECT_EQ(inner->elements[2].val, 7.0);
    }
}

// break -4 writes like every growing write: into another self's array only through a clone when
// copy-on-write is on, so the array the first self holds keeps its elements and its length.
TEST_F(VMBreakTest, PreparingAnElementOfAnotherSelfsArrayClonesItWithCopyOnWrite) {
    program.Add("main",
                "pushi 2\nbreak -5\n"  // the code of owner 2
                "push.d 7\nconv.d.v\npushi 0\npush.v self.a[]@0xB0000000\npushi 1\nbreak -4\npushi 2\nbreak -3\n"
                "push.d 0\nconv.d.v\nret.v",
                0, 1);
    program.Load();
    for (bool copyOnWrite : {true, false}) {
        SCOPED_TRACE(copyOnWrite);
        g_fArrayCopyOnWrite = copyOnWrite;
        // a = [[]], made by owner 1; the first self keeps its own copy of the value.
        CScriptArray* outer = SelfArray("a", 1);
        CScriptArray* middle = RValue_NewArray(&outer->elements[0]);
        outer->owner = middle->owner = 1;
        RValue kept = {{0}, 0, KIND_UNDEFINED};
        RValue_Copy(&kept, self->FindMember(Variable_GetID("a")));
        RValue r = Run(0);
        RValue_Free(&r);
        RValue* a = self->FindMember(Variable_GetID("a"));
        ASSERT_EQ(a->Kind(), KIND_ARRAY);
        CScriptArray* written = a->pArray->elements[0].pArray;
        ASSERT_EQ(written->length, 2);
        EXPECT_EQ(written->elements[1].pArray->elements[2].val, 7.0);
        if (copyOnWrite) {
            EXPECT_NE(a->pArray, outer);
            EXPECT_NE(written, middle);
            EXPECT_EQ(middle->length, 0) << "the first self's inner array is untouched";
        } else {
            EXPECT_EQ(a->pArray, outer);
            EXPECT_EQ(written, middle);
        }
        RValue_Free(&kept);
    }
}

TEST_F(VMBreakTest, ArrayErrorsHaveTheirTexts) {
    program.Add("main", "push.v self.b\npushi 9\nbreak -2\nret.v", 0, 1);
    program.Load();
    SelfArray("b", 3);
    std::string error;
    Run(0, &error);
    EXPECT_EQ(error, "Variable Index [9] out of range [3]");
}

TEST_F(VMBreakTest, ArrayErrorsOfNonArraysAndPointers) {
    vmtest::UncheckedCode unchecked;  // malformed code on purpose: the run-time checks themselves
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"push.d 1\nconv.d.v\npush.d 2\nconv.d.v\npushi 0\nbreak -3\npush.d 0\nconv.d.v\nret.v", "Array setup incorrect"},
        {"push.d 2\nconv.d.v\npushi 0\nbreak -4\nret.v", "variable is not an array"},
        {"pushi 0\nbreak -11\npush.d 0\nconv.d.v\nret.v", "Unhandled break instruction 0000fff5"},
        {"break -2\npush.d 0\nconv.d.v\nret.v", "DoBreak :: Execution Error - stack underflow (20 bytes needed)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        vmtest::Program p;
        p.Add("main", c.source);
        p.Load();
        std::string error;
        try {
            RValue r = {{0}, 0, KIND_UNDEFINED};
            VM_Execute(p.Code(0), nullptr, nullptr, &r, nullptr, 0, nullptr);
            RValue_Free(&r);
        } catch (const PZVSLException& e) {
            error = vmtest::MessageOf(e);
        }
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(VMBreakTest, StaticGuardIsPerFunction) {
    program.Add("first", "break -6\nconv.i.v\npop.v.v self.before\nbreak -7\nbreak -6\nconv.i.v\npop.v.v self.after\n"
                         "push.d 0\nconv.d.v\nret.v", 0, 1);
    program.Add("second", "break -6\nconv.i.v\nret.v", 0, 1);
    program.Load();
    RValue r = Run(0);
    EXPECT_EQ(self->FindMember(Variable_GetID("before"))->val, 0.0);
    EXPECT_EQ(self->FindMember(Variable_GetID("after"))->val, 1.0);
    r = Run(1);
    EXPECT_EQ(r.val, 0.0);
    r = Run(0);  // the marker stays for the life of the code entry
    EXPECT_EQ(self->FindMember(Variable_GetID("before"))->val, 1.0);
}

TEST_F(VMBreakTest, NullishTestKeepsTheValueAndOwnerIsSet) {
    struct Case {
        const char* source;
        double expected;
    } cases[] = {
        {"call.i vm_break_undefined, 0\nbreak -10\nconv.i.v\nret.v", 1},
        {"push.d 0\nconv.d.v\nbreak -10\nconv.i.v\nret.v", 0},
        {"push.d 5\nconv.d.v\nbreak -10\npopz.i\nret.v", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        RValue r = vmtest::RunSource(c.source);
        EXPECT_EQ(r.val, c.expected);
    }
    // The owner the code names holds while the code runs; its caller's comes back when it ends.
    g_CurrentArrayOwner = 7;
    RValue r = vmtest::RunSource("pushi 42\nbreak -5\ncall.i vm_break_owner, 0\nret.v");
    EXPECT_EQ(r.val, 42.0);
    EXPECT_EQ(g_CurrentArrayOwner, 7);
}

// The owner follows the running self: a script call keeps it (same self), an owner the script
// names lasts until its return, after which the caller's self is the owner again, in every loop.
TEST_F(VMBreakTest, AnOwnerAScriptNamesEndsWithItsReturnInEveryLoop) {
    program.Add("main",
                "call.i vm_break_owner, 0\npop.v.v self.a\ncall.i 100001, 0\npopz.v\n"
                "call.i vm_break_owner, 0\npop.v.v self.b\npush.d 0\nconv.d.v\nret.v");
    program.Add("named",
                "call.i vm_break_owner, 0\npop.v.v self.c\npushi 77\nbreak -5\ncall.i vm_break_owner, 0\npop.v.v self.d\n"
                "push.d 0\nconv.d.v\nret.v");
    program.Load();
    if (::testing::Test::HasFatalFailure()) return;
    // The struct's address stands for its owner (below 2^53: exact as a real).
    const double owner = double(reinterpret_cast<uintptr_t>(Self()));
    const bool plain = g_VMPlainLoop;
    for (int loop = 0; loop < 3; ++loop) {
        SCOPED_TRACE(loop == 0 ? "threaded" : loop == 1 ? "plain" : "debugger");
        g_VMPlainLoop = loop == 1;
        g_VMDebuggerAttached = loop == 2;
        g_CurrentArrayOwner = 5;
        RValue r = Run(0);
        RValue_Free(&r);
        // main's owner, the script's before and after it names 77, main's after the return.
        const double expected[] = {owner, owner, owner, 77};
        const char* names[] = {"a", "b", "c", "d"};
        for (int k = 0; k < 4; ++k) {
            const RValue* v = self->FindMember(Variable_GetID(names[k]));
            ASSERT_NE(v, nullptr) << names[k];
            EXPECT_EQ(v->val, expected[k]) << names[k];
        }
        EXPECT_EQ(g_CurrentArrayOwner, 5);
    }
    g_VMPlainLoop = plain;
    g_VMDebuggerAttached = false;
}

TEST_F(VMBreakTest, BreakpointRunsTheReplacedInstructionOnceAndIsPatchedAgain) {
    program.Add("main", "push.d 3\nconv.d.v\npush.d 4\nconv.d.v\nadd.v.v\nret.v");
    program.Load();
    g_VMDebuggerAttached = true;
    kit::Code code = kit::Assemble("push.d 3\nconv.d.v\npush.d 4\nconv.d.v\nadd.v.v\nret.v");
    uint8_t* words = program.Code(0)->i_pVM->m_pBuffer;
    uint8_t* at = words + code.instructions[4];  // the add
    uint32_t original = VM_Read<uint32_t>(at);
    Breakpoint_Add(at, 0, nullptr);
    Breakpoint_Add(at, 0, nullptr);  // the same address keeps its first record
    VM_PatchBreakpoints();
    EXPECT_EQ(VM_Read<uint32_t>(at), VM_BREAK_WORD);
    RValue r = Run(0);
    EXPECT_EQ(r.val, 7.0);
    EXPECT_EQ(VM_Read<uint32_t>(at), VM_BREAK_WORD);
    VM_UnpatchBreakpoints();
    EXPECT_EQ(VM_Read<uint32_t>(at), original);
    int used = 0;
    for (const VMBreakpoint& b : g_VMBreakpoints) used += b.address != nullptr;
    EXPECT_EQ(used, 1);
}

}  // namespace VM_Break_test
