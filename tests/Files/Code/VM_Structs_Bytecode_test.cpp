// Structs, exceptions, with-blocks and the script table through assembled bytecode: constructors run
// by "new", a throw caught a frame up with its finally block, with over every instance, and scripts
// loaded from the SCPT and GLOB chunks of a kit-built package; errors that unwind frames release what
// the frames held.
#include <gtest/gtest.h>

#include "Files/Room/Room_Class.h"

#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Instance.h"
#include "Platform/ObjectTestUtil.h"
#include "Platform/ScriptSemantics.h"
#include "kit/PackageWriter.h"
#include "VM_LoopsWorld.h"
#include "VM_TestSupport.h"

namespace VM_Structs_Bytecode_test {

namespace vmstructs {

// The loops' world: script objects with slot globals and the struct built-ins.
class VMStructsBytecodeTest : public vmtest::LoopsWorld {};

}  // namespace vmstructs

using vmtest::Call;
using vmstructs::VMStructsBytecodeTest;

TEST_F(VMStructsBytecodeTest, StructMembersWrittenThroughTheStackReadBack) {
    vmtest::ScriptPackage p;
    // main: o = {}; o.x = 3; o.y = 4; return o.x * 10 + o.y
    p.Add("main", Call("@@NewObject@@", 0) + "pop.v.v local.o\n"
                      "push.d 3\nconv.d.v\npushloc.v local.o\npop.v.v stacktop.x\n"
                      "push.d 4\nconv.d.v\npushloc.v local.o\npop.v.v stacktop.y\n"
                      "pushloc.v local.o\npush.v stacktop.x\npush.d 10\nconv.d.v\nmul.v.v\n"
                      "pushloc.v local.o\npush.v stacktop.y\nadd.v.v\nret.v",
          0, 1);
    p.Load();
    RValue r = p.Run("main");
    EXPECT_EQ(r.val, 34.0) << vmtest::Text(r);
    RValue_Free(&r);
}

TEST_F(VMStructsBytecodeTest, NewRunsTheConstructorScriptAndItsMembersReadBack) {
    vmtest::ScriptPackage p;
    // main: o = new point(3, 4); return o.x * 10 + o.y
    p.Add("main", "push.d 4\nconv.d.v\npush.d 3\nconv.d.v\npush.i 100001\nconv.i.v\n" + Call("@@NewVSLObject@@", 3) +
                      "pop.v.v local.o\n"
                      "pushloc.v local.o\npush.v stacktop.x\npush.d 10\nconv.d.v\nmul.v.v\n"
                      "pushloc.v local.o\npush.v stacktop.y\nadd.v.v\nret.v",
          0, 1);
    p.Add("point", "push.v arg.#0\npop.v.v self.x\npush.v arg.#1\npop.v.v self.y\nexit.i", 2, 0, true);
    p.Load();
    RValue r = p.Run("main");
    EXPECT_EQ(r.val, 34.0) << vmtest::Text(r);
    RValue_Free(&r);
}

TEST_F(VMStructsBytecodeTest, ThrowInACalledScriptIsCaughtByTheCallerAndFinallyRuns) {
    vmtest::ScriptPackage p;
    p.Add("main", vmtest::WithOffsets(
                      "push.d @fin\nconv.d.v\npush.d @catch\nconv.d.v\n" + Call("@@try_hook@@", 2) + "popz.v\n"
                      "call.i 100001, 0\npopz.v\n" + Call("@@try_unhook@@", 0) + "popz.v\n"
                      "push.s \"none\"\nconv.s.v\npop.v.v local.caught\n"
                      "b fin\n"
                      "catch:\n"
                      "pop.v.v local.caught\n" + Call("@@finish_catch@@", 0) + "popz.v\n"
                      "fin:\n"
                      "push.s \"+finally\"\nconv.s.v\npop.v.v local.fin\n" + Call("@@finish_finally@@", 0) + "popz.v\n"
                      "pushloc.v local.caught\npushloc.v local.fin\nadd.v.v\nret.v"),
          0, 2);
    p.Add("thrower", "push.s \"boom\"\nconv.s.v\n" + Call("@@throw@@", 1) + "popz.v\npush.d 1\nconv.d.v\nret.v");
    p.Load();
    RValue r = p.Run("main");
    EXPECT_EQ(vmtest::Text(r), "boom+finally");
    RValue_Free(&r);
}

TEST_F(VMStructsBytecodeTest, WithOverAllInstancesWritesAMemberOnEach) {
    // The instances of the running room are those of its active list.
    CRoom room;
    CurrentRoom = &room;
    struct Leave {
        CRoom* room;
        ~Leave() {
            while (CInstance* i = room->active.first) room->UnlinkFromList(i);
            CurrentRoom = nullptr;
        }
    } leave{&room};
    CInstance* made[3];
    for (int n = 0; n < 3; ++n) {
        made[n] = new CInstance(100100 + n, -1, true, 0, 0);
        Root(("inst" + std::to_string(n)).c_str(), made[n]);
        Instance_Register(made[n]);
        room.InsertActiveByDepth(made[n]);
    }
    auto* outside = new CInstance(100200, -1, true, 0, 0);  // not in the room
    Root("outside", outside);
    vmtest::ScriptPackage p;
    p.Add("main", "push.i -3\npushenv end\nbody:\npush.d 7\nconv.d.v\npop.v.v self.tag\n"
                  "end:\npopenv body\npush.d 1\nconv.d.v\nret.v");
    p.Load();
    RValue r = p.Run("main");
    RValue_Free(&r);
    for (CInstance* i : made) {
        RValue* tag = i->GetMemberByKnownName("tag");
        ASSERT_NE(tag, nullptr) << i->id;
        EXPECT_EQ(tag->Kind(), (uint32_t)KIND_REAL);
        EXPECT_EQ(tag->val, 7.0);
    }
    RValue* untouched = outside->GetMemberByKnownName("tag");
    EXPECT_TRUE(!untouched || untouched->Kind() == KIND_UNSET);
}

TEST_F(VMStructsBytecodeTest, ScriptsAreFoundByNameAndIndexAndGlobalInitRunsAtPrepare) {
    vmtest::ScriptPackage p;
    p.Add("first", "push.d 11\nconv.d.v\nret.v");
    p.Add("second", "push.v global.made_at_init\nret.v");
    p.AddGlobalInit("init", "push.d 42\nconv.d.v\npop.v.v global.made_at_init\nexit.i");
    p.Load();
    EXPECT_EQ(Script_Count(), 2);
    EXPECT_EQ(Script_GlobalInitCount(), 1);
    EXPECT_EQ(Script_Find("second"), 1);
    EXPECT_EQ(Script_FindId("second"), 100001);
    EXPECT_EQ(Script_Find("init"), -1);
    ASSERT_NE(Script_Get(0), nullptr);
    EXPECT_STREQ(Script_GetName(0), "first");
    EXPECT_STREQ(Script_GetName(100001), "second");
    RValue first = p.Run("first");
    EXPECT_EQ(first.val, 11.0);
    RValue second = p.Run("second");
    EXPECT_EQ(second.val, 42.0);  // written by the GLOB entry while preparing
    RValue_Free(&first);
    RValue_Free(&second);
}

// ---- Run-time errors that unwind frames release what those frames held: the values left on their
// operand stacks and their arguments, whether a try block takes the error or it reaches native code.
// A string the test holds is pushed, passed and copied by the scripts; once the error is over its
// reference count is the test's own again.

namespace vmunwind {

using vmtest::Call;

// Runs "main" with the payload as its argument 0; true when an error reached native code.
bool RunMain(RValue* payload) {
    CScript* s = Script_Get(Script_Find("main"));
    EXPECT_NE(s, nullptr);
    if (!s) return false;
    RValue result = {{0}, 0, KIND_UNDEFINED};
    try {
        VM_Execute(s->code, nullptr, nullptr, &result, nullptr, 1, payload);
    } catch (const PZVSLException&) {
        return true;
    }
    RValue_Free(&result);
    return false;
}

// The try block of main around 'body' (which must leave the stack as it found it), with a catch that
// stores the exception in local.caught; then 'tail' (main returns 1 by default). 'before' comes first.
// try { body } catch (caught) {} finally {} then tail. The catch and finally blocks start with the
// exception pushed below the try hook's two argument slots; with dropSlots their entries drop those
// slots, so that what the code pushed before the try block is on top again after them.
std::string Guarded(const std::string& body, const std::string& tail = "push.d 1\nconv.d.v\nret.v", const std::string& before = "",
                    bool dropSlots = false) {
    const std::string finallyAt = dropSlots ? "@finally" : "@fin";
    return vmtest::WithOffsets(before + "push.d " + finallyAt + "\nconv.d.v\npush.d @catch\nconv.d.v\n" + Call("@@try_hook@@", 2) +
                               "popz.v\n" + body + Call("@@try_unhook@@", 0) + "popz.v\n"
                               "b fin\n"
                               "catch:\n"
                               "pop.v.v local.caught\n" + (dropSlots ? "popz.v\npopz.v\n" : "") + Call("@@finish_catch@@", 0) +
                               "popz.v\n" + (dropSlots ? "b fin\nfinally:\npopz.v\npopz.v\npopz.v\n" : "") +
                               "fin:\n" + Call("@@finish_finally@@", 0) + "popz.v\n" + tail);
}

// Copies of the payload left on the stack, the last one passed to script 100001 (the second entry).
const char* const kCallWithCopies = "push.v arg.#0\npush.v arg.#0\npush.v arg.#0\ncall.i 100001, 1\npopz.v\npopz.v\npopz.v\n";
// Scripts that leave copies of their argument on their stack and then fail: by a throw, by reading a
// local that was never set (a run-time error of the interpreter); or that pass it one call deeper.
std::string Throws() {
    return "push.v arg.#0\npush.v arg.#0\npush.s \"boom\"\nconv.s.v\n" + Call("@@throw@@", 1) + "popz.v\npopz.v\npopz.v\nexit.i";
}
const char* const kReadsUnset = "push.v arg.#0\npush.v arg.#0\npushloc.v local.missing\npopz.v\npopz.v\npopz.v\nexit.i";
const char* const kDeeper = "push.v arg.#0\npush.v arg.#0\npush.v arg.#0\ncall.i 100002, 1\npopz.v\npopz.v\npopz.v\nexit.i";
const char* const kReturnOne = "push.d 1\nconv.d.v\nret.v";

}  // namespace vmunwind

using namespace vmunwind;


TEST_F(VMStructsBytecodeTest, AbandonedFramesReleaseTheirStackValuesAndArguments) {
    struct Row {
        const char* what;
        std::string main, second, third;
        bool reachesNative;
    };
    const Row rows[] = {
        {"a throw in a called script, caught by the caller", Guarded(kCallWithCopies), Throws(), "", false},
        {"an interpreter error in a called script, caught by the caller", Guarded(kCallWithCopies), kReadsUnset, "", false},
        {"an error two calls down, caught at the top", Guarded(kCallWithCopies), kDeeper, kReadsUnset, false},
        {"an error in the frame of the try block itself",
         Guarded("push.v arg.#0\npush.v arg.#0\npushloc.v local.missing\npopz.v\npopz.v\npopz.v\n"), Throws(), "", false},
        {"an interpreter error that no script catches", std::string(kCallWithCopies) + kReturnOne, kReadsUnset, "", true},
        {"a throw that no script catches, two calls down", std::string(kCallWithCopies) + kReturnOne, kDeeper, Throws(), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vmtest::ScriptPackage p;
        p.Add("main", row.main, 1, 1);
        p.Add("second", row.second, 1, 1);
        if (!row.third.empty()) p.Add("third", row.third, 1, 1);
        p.Load();
        RValue payload = {{0}, 0, KIND_UNDEFINED};
        RValue_SetString(&payload, "payload held by the test");
        ASSERT_EQ(payload.Kind(), KIND_STRING);
        EXPECT_EQ(RunMain(&payload), row.reachesNative);
        EXPECT_EQ(payload.pString->refCount.load(), 1);
        RValue_Free(&payload);
    }
}

// What the try block's frame pushed before the try began stays for the code after the catch.
TEST_F(VMStructsBytecodeTest, ValuesPushedBeforeTheTryBlockSurviveTheCatch) {
    vmtest::ScriptPackage p;
    p.Add("main", Guarded(kCallWithCopies, "ret.v", "push.v arg.#0\n", true), 1, 1);
    p.Add("second", Throws(), 1, 1);
    p.Load();
    RValue payload = {{0}, 0, KIND_UNDEFINED};
    RValue_SetString(&payload, "kept");
    CScript* s = Script_Get(Script_Find("main"));
    ASSERT_NE(s, nullptr);
    RValue result = {{0}, 0, KIND_UNDEFINED};
    VM_Execute(s->code, nullptr, nullptr, &result, nullptr, 1, &payload);
    ASSERT_EQ(result.Kind(), KIND_STRING);
    EXPECT_EQ(result.pString, payload.pString);
    EXPECT_EQ(payload.pString->refCount.load(), 2);
    RValue_Free(&result);
    EXPECT_EQ(payload.pString->refCount.load(), 1);
    RValue_Free(&payload);
}

namespace {
void F_RootDepth(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, GC_RootDepth()); }
}  // namespace

// An instruction that raises skips the pops of what it pushed on the collector's root stack; the
// code after the catch must see the depth the script had before (a container left there becomes
// the container of later copies, and once collected, the next write barrier reads freed memory).
TEST_F(VMStructsBytecodeTest, ErrorsCaughtByTheScriptLeaveTheRootStackAsItWas) {
    if (Function_Find("@@root_depth@@") < 0) Function_Register("@@root_depth@@", F_RootDepth, 0);
    struct Row {
        const char* what;
        std::string body;
    } rows[] = {
        {"a store into a property without a setter", "push.d 5\nconv.d.v\npush.v arg.#0\npop.v.v stacktop.ref\n"},
        {"a read of a local never set", "pushloc.v local.missing\npopz.v\n"},
        {"a call that raises", "push.s \"boom\"\nconv.s.v\n" + Call("@@throw@@", 1) + "popz.v\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vmtest::ScriptPackage p;
        // main(w): try { body } catch (e) {}; return the root depth seen after the catch. probe: the
        // depth the same call sees without an error.
        p.Add("main", Guarded(row.body, Call("@@root_depth@@", 0) + "ret.v"), 1, 1);
        p.Add("probe", Call("@@root_depth@@", 0) + "ret.v", 1, 1);
        p.Load();
        auto* weakRef = new CWeakRef();
        CScriptObject* target = NewStruct();
        Root("target", target);
        weakRef->SetTarget(target);
        RValue w = MakeObject(weakRef);
        const int32_t before = GC_RootDepth();
        RValue expected = {{0}, 0, KIND_UNDEFINED}, result = {{0}, 0, KIND_UNDEFINED};
        VM_Execute(Script_Get(Script_Find("probe"))->code, nullptr, nullptr, &expected, nullptr, 1, &w);
        VM_Execute(Script_Get(Script_Find("main"))->code, nullptr, nullptr, &result, nullptr, 1, &w);
        EXPECT_EQ(result.Kind(), KIND_REAL);
        EXPECT_EQ(result.val, expected.val);
        EXPECT_EQ(GC_RootDepth(), before);
        Unroot("target");
    }
}

}  // namespace VM_Structs_Bytecode_test
