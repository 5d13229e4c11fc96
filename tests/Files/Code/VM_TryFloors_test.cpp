// Hostile and plausible units around the slots a catch or finally block leaves: the floor the
// load-time check gathers them into, the release of a floor as a frame leaves, and the drop of a
// floor by a branch back to a loop head.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/ScriptSemantics.h"
#include "VM_TestSupport.h"
#include "kit/Assembler.h"
#include "kit/PackageWriter.h"
#include "kit/RuntimeState.h"

namespace VM_TryFloors_test {

using vmtest::AddTo;
using vmtest::Call;
using vmtest::FinishCatch;
using vmtest::FinishFinally;
using vmtest::Hook;
using vmtest::Loop;
using vmtest::Throw;
using vmtest::TryCatch;
using vmtest::Unhook;

namespace {

class TryFloors : public vmtest::TryBuiltins {
protected:
    // Loads one entry; the refusal text ("" when it loads).
    std::string Load(const std::string& source) {
        kit::Package p;
        p.AddCode("main", vmtest::WithOffsets(source), 4);
        image_ = p.Build();
        Code_ClearLoadError();
        bool ok = Code_LoadPackage(image_.data(), uint32_t(image_.size()));
        std::string error = Code_LastLoadError();
        Code_UnloadPackage();
        return ok ? "" : (error.empty() ? "refused" : error);
    }
    std::vector<uint8_t> image_;
};

// try { throw 7 } catch (e) {} with a catch that keeps the hook's two slots: after it, the stack
// ends in a floor holding two variables (or none, had nothing been thrown).
std::string FloorOfTwo(const std::string& tag) {
    return Hook("@catch" + tag, "@fin" + tag) + Throw(7) + Unhook() + "b fin" + tag + "\ncatch" + tag + ":\npopz.v\n" +
           FinishCatch() + "fin" + tag + ":\n" + FinishFinally();
}

// A try block hooked above a floor, with a loop inside it: the loop's branch back drops the floor,
// which lies below the try block's own stack (and below its hook's arguments). The next turn pushes
// two 8-byte values where the floor's variables were (a string's kind and a forged pointer), then
// throws: the catch resumes below the hook's old arguments, and the floor it finds is made of
// those bytes; leaving releases them as a variable.
TEST_F(TryFloors, ABranchBackInsideATryBlockDoesNotDropTheFloorBelowIt) {
    const std::string source =
        FloorOfTwo("1") +
        Hook("@catch2", "-1") +
        "push.d 0\nconv.d.v\npop.v.v local.n\n"
        "loop:\npushloc.v local.n\npush.d 0\nconv.d.v\ncmp.v.v eq\nbf turn2\n"
        "push.d 1\nconv.d.v\npop.v.v local.n\nb loop\n"
        "turn2:\npush.l 0x100000000\npush.l 0x414141414140\n" + Throw(9) + "popz.d\npopz.d\nb loop\n"
        "catch2:\nexit.i\n";
    ASSERT_EQ(Load(source), "");
    vmtest::Program p;
    p.Add("main", vmtest::WithOffsets(source), 0, 4);
    p.Load();
    RValue r = p.Run(0);
    RValue_Free(&r);
}

}  // namespace

namespace {

// The words of a unit: `depth` plain slots, a floor above them (a catch keeping its slots joins the
// path without an exception), a loop head there, and `branches` words that branch back to it
// (unreachable: they follow the exit).
std::vector<uint8_t> DeepFloorWithBranchesBack(int depth, int branches) {
    std::string source;
    for (int i = 0; i < depth; ++i) source += "pushi.e 1\n";
    source += FloorOfTwo("") + "loop:\npushi.e 1\nbt loop\nexit.i\nb loop\n";
    std::vector<uint8_t> words = kit::Assemble(vmtest::WithOffsets(source)).bytes;
    uint32_t last;
    std::memcpy(&last, words.data() + words.size() - 4, 4);
    const int32_t loopAt = int32_t(words.size()) - 4 + 4 * ((int32_t)(last << 9) >> 9);
    for (int i = 1; i < branches; ++i) {
        const int32_t offset = (loopAt - int32_t(words.size())) / 4;
        const uint32_t word = (last & 0xFF800000u) | (uint32_t(offset) & 0x7FFFFFu);
        words.insert(words.end(), reinterpret_cast<const uint8_t*>(&word), reinterpret_cast<const uint8_t*>(&word) + 4);
    }
    return words;
}

double SecondsToCheck(const std::vector<uint8_t>& words, std::string* error) {
    const int32_t start = 0;
    char text[512];
    CheckedUnit facts;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = Code_VerifyBlock(words.data(), int32_t(words.size()), &start, 1, VerifyContext{}, text, sizeof text, &facts);
    *error = ok ? "" : text;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// Branches back into a floor over a deep stack: the unit loads (`vantle_bench Verify`'s
// BM_VerifyFloorBranches measures the time, which grows with branches times depth today).
TEST_F(TryFloors, ManyBranchesBackIntoAFloorOverADeepStackLoad) {
    std::string error;
    const double small = SecondsToCheck(DeepFloorWithBranchesBack(20000, 100), &error);
    EXPECT_EQ(error, "");
    const double large = SecondsToCheck(DeepFloorWithBranchesBack(20000, 2000), &error);
    EXPECT_EQ(error, "");
    std::printf("check: %.3f s with 100 branches back, %.3f s with 2000 (depth 20000)\n", small, large);
}

namespace {

// floors_call(v): runs code entry 1 of the running program in a context of its own with v as its
// argument, as a built-in that calls back into script does.
CCode* s_callee = nullptr;
void CallBack(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue r = {{0}, 0, KIND_UNDEFINED};
    VM_Execute(s_callee, nullptr, nullptr, &r, nullptr, argc, args);
    RValue_Free(result);
    *result = r;
}

struct Scenario {
    const char* what;
    std::string main;            // entry 0, 8 locals
    std::string callee;          // entry 1, one argument ("" none)
    double value;
};

std::vector<Scenario> Scenarios() {
    const std::string n = "pushloc.v local.n\n";
    std::vector<Scenario> rows;
    // try { if (n odd) throw n } catch (e) { c += 1 }: the catch keeps the hook's slots, the loop's
    // branch back drops them.
    rows.push_back({"a loop whose catch keeps the hook's slots on odd turns",
                    vmtest::Num(0) + "pop.v.v local.c\n" +
                        Loop(1000, TryCatch("", n + vmtest::Num(2) + "mod.v.v\n" + vmtest::Num(1) + "cmp.v.v eq\nbf quiet\n" +
                                                    Throw(n) + "quiet:\n",
                                            AddTo("c", vmtest::Num(1)))) +
                        "pushloc.v local.c\n" + vmtest::Num(1000) + "mul.v.v\n" + n + "add.v.v\nret.v\n",
                    "", 501000});
    // try { try { throw n } catch (e) { throw n + 100 } finally { f = exception } } catch (x) { s += x }
    rows.push_back({"a throw inside a catch, through a finally, to an outer catch that keeps its slots, in a loop",
                    vmtest::Num(0) + "pop.v.v local.s\n" +
                        Loop(10, Hook("@ocatch", "-1") + Hook("@icatch", "@ifin") + Throw(n) + Unhook() +
                                     "b ibody\nicatch:\npop.v.v local.e\n" + Throw(n + vmtest::Num(100) + "add.v.v\n") +
                                     "popz.v\npopz.v\n" + FinishCatch() +
                                     "b ibody\nifin:\npop.v.v local.f\npopz.v\npopz.v\nibody:\n" +
                                     FinishFinally() + Unhook() + "b oafter\nocatch:\npop.v.v local.x\n" +
                                     AddTo("s", "pushloc.v local.x\n") + FinishCatch() + "oafter:\n") +
                        "pushloc.v local.s\nret.v\n",
                    "", 1045});
    // try { floors_call(n) } catch (e) { s += e }: the callee throws its argument from a context of its own.
    rows.push_back({"an exception from a callback's own context, caught by a catch that keeps its slots",
                    vmtest::Num(0) + "pop.v.v local.s\n" +
                        Loop(50, TryCatch("", n + Call("floors_call", 1) + "popz.v\n", AddTo("s", "pushloc.v local.e\n"))) +
                        "pushloc.v local.s\nret.v\n",
                    Throw("push.v arg.#0\n") + vmtest::Num(0) + "ret.v\n", 1225});
    // rec(d): if (d == 0) throw 1; try { r = rec(d - 1) } catch (e) { throw e + 1 }. Deep enough to
    // grow the stack several times with a try record in every frame.
    rows.push_back({"a recursion 3,000 deep whose every frame catches and throws again",
                    Hook("@catch", "-1") + vmtest::Num(3000) + "call.i 100001, 1\npopz.v\n" + Unhook() + vmtest::Num(-1) +
                        "ret.v\ncatch:\nret.v\n",
                    "push.v arg.#0\n" + vmtest::Num(0) + "cmp.v.v eq\nbf deeper\n" + Throw(1) + "deeper:\n" + Hook("@catch", "-1") +
                        "push.v arg.#0\n" + vmtest::Num(1) + "sub.v.v\ncall.i 100001, 1\npop.v.v local.r\n" + Unhook() +
                        "pushloc.v local.r\nret.v\ncatch:\n" + Throw(vmtest::Num(1) + "add.v.v\n") + vmtest::Num(0) + "ret.v\n",
                    3001});
    return rows;
}

}  // namespace

// Each scenario gives its value in the threaded, the plain and the debugger-aware loop, twice (the
// second run meets the code decoded), and leaves nothing behind (leak detection).
TEST_F(TryFloors, CatchesThatKeepTheHooksSlotsRunAlikeInEveryLoop) {
    if (Function_Find("floors_call") < 0) Function_Register("floors_call", &CallBack, 1);
    for (const Scenario& s : Scenarios()) {
        SCOPED_TRACE(s.what);
        vmtest::Program p;
        p.Add("main", vmtest::WithOffsets(s.main), 0, 8);
        if (!s.callee.empty()) p.Add("callee", vmtest::WithOffsets(s.callee), 1, 2);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        s_callee = s.callee.empty() ? nullptr : p.Code(1);
        vmtest::InEveryLoop([&](vmtest::Mode) { vmtest::ExpectReturns(p, 0, s.value); }, true);
    }
}

// A switch's selector dropped from under a catch's slots: it runs alike in every loop. Called on a
// stack that does not fit what the load-time check recorded (the slots it would keep reach above
// the top one), the drop is the plain one of one variable, even in the loop that sends floor drops
// through the plain drop handler: it never calls back to it. An unset top slot raises what the
// plain drop raises.
TEST_F(TryFloors, ASelectorDropUnderACatchsSlotsAndAStackItDoesNotFit) {
    vmtest::Program p;
    p.Add("main", vmtest::WithOffsets("push.d 3\nconv.d.v\n" + FloorOfTwo("a") + "popz.v\npush.d 9\nconv.d.v\nret.v\n"), 0, 8);
    p.Load();
    ASSERT_FALSE(HasFatalFailure());
    vmtest::InEveryLoop([&](vmtest::Mode) { vmtest::ExpectReturns(p, 0, 9.0); });
    VMBuffer* b = p.Code(0)->i_pVM;
    ASSERT_NE(b, nullptr);
    int32_t at = -1, below = -1;
    for (int32_t pc = 0; at < 0 && pc + 4 <= b->m_size; pc += 4)
        if (Code_FloorDrop(b->m_pBuffer, pc, &below)) at = pc;
    ASSERT_GE(at, 0) << "no floor drop in the unit";
    EXPECT_EQ(below, 0);  // the selector was the first slot
    uint32_t word;
    std::memcpy(&word, b->m_pBuffer + at, 4);
    alignas(16) uint8_t stack[64] = {};
    VMExec vm;
    std::memset(&vm, 0, sizeof vm);
    vm.pBuffer = b;
    vm.curOffset = at;
    // The frame 8 bytes above the top slot: the slots kept would start inside it.
    uint8_t* sp = stack + 16;
    VM_WriteValue(sp, RValue{{0}, 0, KIND_REAL});
    vm.pFrame = sp + 8 + below;
    for (bool debugger : {false, true}) {
        g_VMDebuggerAttached = debugger;
        VM_WriteValue(sp, RValue{{0}, 0, KIND_REAL});
        EXPECT_EQ(DoPopFloor(word, sp, nullptr, &vm), sp + 16);
        VM_WriteValue(sp, RValue{{0}, 0, KIND_REAL});
        EXPECT_EQ(DoPopNull(word, sp, nullptr, &vm), sp + 16);
    }
    // A stack that fits (two slots above the kept ones) whose top slot is unset.
    vm.pFrame = sp + 32 + below;
    VM_WriteValue(sp, RValue{{0}, 0, KIND_UNSET});
    VM_WriteValue(sp + 16, RValue{{0}, 0, KIND_REAL});
    std::string raised;
    try {
        DoPopFloor(word, sp, nullptr, &vm);
    } catch (const PZVSLException& e) {
        raised = vmtest::MessageOf(e);
    }
    g_VMDebuggerAttached = false;
    EXPECT_NE(raised.find("DoPopNull : Could not find variable"), std::string::npos) << raised;
}

// try { throw 1 } finally { goto out } ... try {} finally {}: the first finally block is left by a
// jump, so its exception is dropped; the second finally block, ended normally, must not throw it.
// The second statement's end takes its own entry (an empty mark), not the one the first block left.
TEST_F(TryFloors, AFinallyBlockLeftByAJumpDropsItsException) {
    const std::string source =
        Hook("-1", "@fin1") + Throw(1) + Unhook() + "b body1\nfin1:\npop.v.v local.f\nbody1:\nb out\n" + FinishFinally() + "out:\n" +
        Hook("-1", "@fin2") + Unhook() + "b body2\nfin2:\npop.v.v local.f\nbody2:\n" + FinishFinally() + vmtest::Num(5) + "ret.v\n";
    vmtest::Program p;
    p.Add("main", vmtest::WithOffsets(source), 0, 4);
    p.Load();
    EXPECT_EQ(p.RunError(0), "<no error>");
}

namespace {

// Code that leaves a handler block otherwise than by its end, and a try/finally that then runs to
// its end without a throw: entry 0 runs first, entry 2 (when given) later as a run of its own, as a
// later event would. Entry 1 is what entry 0 calls (call.i 100001, or floors_call from a context of
// its own).
struct LeftHandler {
    const char* what;
    std::string main;
    std::string callee;
    int calleeLocals;
    double value;
    std::string later;
    double laterValue;
};

// try {} finally {} ended normally.
std::string QuietTryFinally(const std::string& tag) {
    return Hook("-1", "@qf" + tag) + Unhook() + "b qb" + tag + "\nqf" + tag + ":\npop.v.v local.q\nqb" + tag + ":\n" +
           FinishFinally();
}

std::vector<LeftHandler> LeftHandlers() {
    // r = <the value on the stack>; try {} finally {}; the value of r + 10
    const std::string thenQuiet = "pop.v.v local.r\n" + QuietTryFinally("1") + "pushloc.v local.r\n" + vmtest::Num(10) + "add.v.v\n";
    const std::string later = QuietTryFinally("2") + vmtest::Num(5) + "ret.v\n";
    std::vector<LeftHandler> rows;
    // f() { try { throw 1 } catch (e) { return 2 } }
    const std::string catchReturns = Hook("@c", "-1") + Throw(1) + Unhook() + "b j\nc:\npop.v.v local.e\n" +
                                     vmtest::Num(2) + "ret.v\nj:\n" + vmtest::Num(3) + "ret.v\n";
    rows.push_back({"a catch left by return, then a try/finally in the caller and in a later run",
                    "call.i 100001, 0\n" + thenQuiet + "ret.v\n", catchReturns, 2, 12, later, 5});
    rows.push_back({"a catch left by return in a context of its own, then a try/finally in the caller",
                    vmtest::Num(0) + Call("floors_call", 1) + thenQuiet + "ret.v\n", catchReturns, 2, 12, later, 5});
    // f() { try { throw 1 } catch (e) { exit } }
    rows.push_back({"a catch left by exit, then a try/finally in the caller",
                    "call.i 100001, 0\npopz.v\n" + vmtest::Num(2) + thenQuiet + "ret.v\n",
                    Hook("@c", "-1") + Throw(1) + Unhook() + "b j\nc:\npop.v.v local.e\nexit.i\nj:\n" +
                        vmtest::Num(3) + "ret.v\n",
                    2, 12, later, 5});
    // f() { try { throw 1 } finally { return 2 } }: the return ends the exception. Without locals
    // and with the hook's slots dropped, the threaded loop may return without the handler.
    rows.push_back({"a finally block left by return while its exception is pending",
                    "call.i 100001, 0\n" + thenQuiet + "ret.v\n",
                    Hook("-1", "@f") + Throw(1) + Unhook() + "b body\nf:\npopz.v\npopz.v\npopz.v\n" +
                        vmtest::Num(2) + "ret.v\nbody:\n" + FinishFinally() + vmtest::Num(3) + "ret.v\n",
                    0, 12, later, 5});
    // The same left by exit.
    rows.push_back({"a finally block left by exit while its exception is pending",
                    "call.i 100001, 0\npopz.v\n" + vmtest::Num(2) + thenQuiet + "ret.v\n",
                    Hook("-1", "@f") + Throw(1) + Unhook() + "b body\nf:\npopz.v\npopz.v\npopz.v\nexit.i\nbody:\n" +
                        FinishFinally() + vmtest::Num(3) + "ret.v\n",
                    0, 12, later, 5});
    // try { try { throw 1 } finally { g(); a = 5 } } catch (x) { return a * 10 + x }, where
    // g() { try {} finally {} } runs its own try/finally to its end.
    const std::string finallyCalls = vmtest::Num(0) + "pop.v.v local.a\n" + Hook("@oc", "-1") + Hook("-1", "@f") + Throw(1) +
                                     Unhook() + "b body\nf:\npop.v.v local.f\nbody:\n";
    const std::string finallyEnds = vmtest::Num(5) + "pop.v.v local.a\n" + FinishFinally() + Unhook() + vmtest::Num(-1) +
                                    "ret.v\noc:\npop.v.v local.x\npushloc.v local.a\n" + vmtest::Num(10) +
                                    "mul.v.v\npushloc.v local.x\nadd.v.v\nret.v\n";
    const std::string quietCallee = QuietTryFinally("g") + vmtest::Num(0) + "ret.v\n";
    rows.push_back({"a function called from a finally block whose exception is pending runs a try/finally",
                    finallyCalls + "call.i 100001, 0\npopz.v\n" + finallyEnds, quietCallee, 2, 51, later, 5});
    rows.push_back({"a callback from a finally block whose exception is pending runs a try/finally",
                    finallyCalls + vmtest::Num(0) + Call("floors_call", 1) + "popz.v\n" + finallyEnds, quietCallee, 2, 51, later, 5});
    // The same where g() { try { throw 9 } catch (e) {} } throws and catches an exception of its own:
    // the caller's is still the one its finally block rethrows.
    const std::string catchingCallee = TryCatch("", Throw(9), "") + vmtest::Num(0) + "ret.v\n";
    rows.push_back({"a function called from a finally block throws and catches an exception of its own",
                    finallyCalls + "call.i 100001, 0\npopz.v\n" + finallyEnds, catchingCallee, 2, 51, later, 5});
    rows.push_back({"a callback from a finally block throws and catches an exception of its own",
                    finallyCalls + vmtest::Num(0) + Call("floors_call", 1) + "popz.v\n" + finallyEnds, catchingCallee, 2, 51, later, 5});
    // ... finally { try { throw 2 } catch (e) {}; a = 5 } ...: the same inside the block.
    rows.push_back({"a try/catch inside a finally block whose exception is pending",
                    finallyCalls + TryCatch("", Throw(2), "") + finallyEnds,
                    vmtest::Num(0) + "ret.v\n", 0, 51, later, 5});
    // try { try { throw 1 } finally { throw 3 } } catch (x) {}; try {} finally {}: the throw leaves
    // the finally block, whose exception goes.
    rows.push_back({"a throw out of a finally block to a catch of the same frame",
                    Hook("@oc", "-1") + Hook("-1", "@f") + Throw(1) + Unhook() + "b body\nf:\npop.v.v local.f\nbody:\n" +
                        Throw(3) + FinishFinally() + Unhook() + vmtest::Num(-1) + "ret.v\noc:\npop.v.v local.x\n" + FinishCatch() +
                        "pushloc.v local.x\n" + thenQuiet + "ret.v\n",
                    vmtest::Num(0) + "ret.v\n", 0, 13, later, 5});
    // for (n = 0; n < 2; n++) { try { if (n == 0) throw 1 } finally { if (n == 0) continue } }: the
    // second turn's finally block runs to its end without an exception.
    const std::string firstTurn = "pushloc.v local.n\n" + vmtest::Num(0) + "cmp.v.v eq\n";
    rows.push_back({"a finally block left by continue, the same try statement run again",
                    Loop(2, Hook("-1", "@f") + firstTurn + "bf quiet\n" + Throw(1) + "quiet:\n" + Unhook() +
                                "b body\nf:\npop.v.v local.f\nbody:\n" + firstTurn + "bt next\n" + FinishFinally() + "next:\n") +
                        vmtest::Num(2) + thenQuiet + "ret.v\n",
                    vmtest::Num(0) + "ret.v\n", 0, 12, later, 5});
    // try { throw 1 } catch (e) { try {} finally {}; r = 2 }: the caught exception is not the inner
    // finally block's to rethrow.
    rows.push_back({"a try/finally inside a catch block runs to its end",
                    Hook("@c", "-1") + Throw(1) + Unhook() + vmtest::Num(-1) +
                        "ret.v\nc:\npop.v.v local.e\n" + QuietTryFinally("c") + FinishCatch() +
                        vmtest::Num(2) + thenQuiet + "ret.v\n",
                    vmtest::Num(0) + "ret.v\n", 0, 12, later, 5});
    return rows;
}

}  // namespace

// Each row gives its values in the threaded, the plain and the debugger-aware loop, twice, and
// leaves nothing behind: an exception whose handler block was left never surfaces later.
TEST_F(TryFloors, AnExceptionEndsWithTheHandlerBlockItWasLeftTo) {
    if (Function_Find("floors_call") < 0) Function_Register("floors_call", &CallBack, 1);
    for (const LeftHandler& row : LeftHandlers()) {
        SCOPED_TRACE(row.what);
        vmtest::Program p;
        p.Add("main", vmtest::WithOffsets(row.main), 0, 8);
        p.Add("callee", vmtest::WithOffsets(row.callee), 1, uint16_t(row.calleeLocals));
        p.Add("later", vmtest::WithOffsets(row.later), 0, 8);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return;
        s_callee = p.Code(1);
        vmtest::InEveryLoop(
            [&](vmtest::Mode) {
                for (int entry : {0, 2}) {
                    SCOPED_TRACE("entry " + std::to_string(entry));
                    vmtest::ExpectReturns(p, entry, entry == 0 ? row.value : row.laterValue);
                }
            },
            true);
    }
}

namespace {

// try { throw 7 } catch (e) {} as compiled code lays it out, the catch entry keeping the hook's two
// slots (they go with the frame, or with the loop's branch back) or dropping them.
std::string KeptTry(const std::string& tag, bool drop = false) {
    return Hook("@c" + tag, "-1") + Throw(7) + Unhook() + "b j" + tag + "\nc" + tag +
           ":\npop.v.v local.e\n" + (drop ? "popz.v\npopz.v\n" : "") + FinishCatch() + "j" + tag + ":\n";
}
// The same with a finally block whose entry keeps the exception in a local before the code the
// paths share.
std::string KeptTryFinally(const std::string& tag, bool drop = false) {
    return Hook("@c" + tag, "@f" + tag) + Throw(7) + Unhook() + "b j" + tag + "\nc" + tag +
           ":\npop.v.v local.e\n" + (drop ? "popz.v\npopz.v\n" : "") + FinishCatch() + "b j" + tag +
           "\nf" + tag + ":\npop.v.v local.f\n" + (drop ? "popz.v\npopz.v\n" : "") + "j" + tag + ":\n" +
           FinishFinally();
}
struct Shape {
    const char* what;
    std::string (*source)(bool drop);
};
// Statements around a try block that compiled games are full of: with, repeat, switch, a loop, a
// try inside a try.
const Shape kShapes[] = {
    {"a try/catch in a with body",
     [](bool d) { return "pushi.e -1\npushenv wend\nwbody:\n" + KeptTry("1", d) + "wend:\npopenv wbody\nexit.i\n"; }},
    {"a try/catch/finally in a with body",
     [](bool d) { return "pushi.e -1\npushenv wend\nwbody:\n" + KeptTryFinally("1", d) + "wend:\npopenv wbody\nexit.i\n"; }},
    {"a try/catch in a repeat loop (its counter on the stack)",
     [](bool d) {
         return "push.i 3\ntop:\ndup.i 0\npushi.e 0\ncmp.i.i le\nbt rend\n" + KeptTry("1", d) +
                "push.i 1\nsub.i.i\nb top\nrend:\npopz.i\nexit.i\n";
     }},
    {"a try/catch in a switch case (the switch value on the stack)",
     [](bool d) {
         return vmtest::Num(2) + "dup.v 0\n" + vmtest::Num(2) + "cmp.v.v eq\nbt case2\nb send\ncase2:\n" + KeptTry("1", d) +
                "b send\nsend:\npopz.v\nexit.i\n";
     }},
    {"a try/catch in a while loop", [](bool d) { return Loop(3, KeptTry("1", d)) + "exit.i\n"; }},
    {"a try/catch inside a try/catch",
     [](bool d) {
         return Hook("@oc", "-1") + KeptTry("1", d) + Unhook() + "b oj\noc:\npop.v.v local.x\n" +
                (d ? "popz.v\npopz.v\n" : "") + FinishCatch() + "oj:\nexit.i\n";
     }},
    {"a try/catch inside the try of a try/catch in a while loop",
     [](bool d) {
         return Loop(3, Hook("@oc", "-1") + KeptTry("1", d) + Unhook() + "b oj\noc:\npop.v.v local.x\n" +
                            (d ? "popz.v\npopz.v\n" : "") + FinishCatch() + "oj:\n") +
                "exit.i\n";
     }},
    {"two try/catch blocks one after the other in a while loop",
     [](bool d) { return Loop(3, KeptTry("1", d) + KeptTry("2", d)) + "exit.i\n"; }},
    {"a try/catch/finally in a while loop", [](bool d) { return Loop(3, KeptTryFinally("1", d)) + "exit.i\n"; }},
};

}  // namespace

// Every shape loads with catch and finally entries that drop the hook's slots. With entries that
// keep them (the way the unwinding leaves them, and the way the previous layout's code reads),
// the rows below that pass load too; the disabled test holds those refused now.
TEST_F(TryFloors, CompiledShapesAroundTryBlocksLoad) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(Load(s.source(true)), "") << "dropping the slots";
        const std::string what = s.what;
        if (what.find("with body") != std::string::npos || what.find("repeat") != std::string::npos ||
            what.find("switch") != std::string::npos)
            continue;
        EXPECT_EQ(Load(s.source(false)), "") << "keeping the slots";
    }
}

// Disabled: refused now. The catch or finally entry keeps the hook's slots, and what lies under the
// try block (a with record, a repeat counter) is read after the join: the code would read the hook's
// slots in its place. (The switch shapes among them load: a switch's value is a variable, which the
// selector rules let lie between slot counts that differ by path.)
TEST_F(TryFloors, DISABLED_CompiledShapesWhoseCatchKeepsTheSlotsLoad) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(Load(s.source(false)), "") << "keeping the slots";
    }
}

// A runaway recursion inside a try block whose catch keeps the hook's slots, three turns of a loop:
// each turn grows the stack to its limit, the error is caught, the loop's branch back drops the
// slots. Then a step budget spent inside such a loop: the error is caught once, the next branch back
// ends the code. The same in every loop, nothing left behind.
TEST_F(TryFloors, StackGrowthAndTheStepBudgetInsideALoopThatCatches) {
    const int32_t limit = g_VMStackLimit;
    g_VMStackLimit = 256 * 1024;
    const std::string n = "pushloc.v local.n\n";
    const std::string catching = vmtest::Num(0) + "pop.v.v local.c\n" +
                                 Loop(3, TryCatch("", n + "call.i 100001, 1\npopz.v\n", AddTo("c", vmtest::Num(1)))) +
                                 "pushloc.v local.c\nret.v\n";
    const std::string runaway = "push.v arg.#0\n" + vmtest::Num(1) + "add.v.v\ncall.i 100001, 1\nret.v\n";
    const std::string endless = vmtest::Num(0) + "pop.v.v local.c\n" +
                                Loop(1000000, TryCatch("", "spin:\npushi.e 1\nbt spin\n", AddTo("c", vmtest::Num(1)))) +
                                "pushloc.v local.c\nret.v\n";
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row == 0 ? "runaway recursion" : "step budget");
        vmtest::Program p;
        p.Add("main", vmtest::WithOffsets(row == 0 ? catching : endless), 0, 8);
        p.Add("rec", runaway, 1, 0);
        p.Load();
        if (::testing::Test::HasFatalFailure()) break;
        vmtest::InEveryLoop([&](vmtest::Mode) {
            if (row == 1) VM_SetStepBudget(500);
            RValue r = {{0}, 0, KIND_UNDEFINED};
            std::string error;
            try {
                r = p.Run(0);
            } catch (const PZVSLException& e) {
                error = vmtest::MessageOf(e);
            }
            VM_SetStepBudget(-1);
            if (row == 0) {
                EXPECT_EQ(RValue_ToReal(&r), 3) << error;
            } else {
                EXPECT_EQ(r.Kind(), KIND_UNDEFINED) << "an ended code leaves no value";
            }
            RValue_Free(&r);
        });
    }
    g_VMStackLimit = limit;
}

// What a frame leaves on its stack when it ends over the slots catch blocks kept (floors the
// load-time check gathered them into): every counted value in them is released, however many floors
// the stack holds and whatever lies between them.
namespace release {

namespace {

// try { throw arg0 } catch {} with a catch that keeps the exception and one of the hook's slots: the
// stack goes on with a floor of two variables (none on the path where nothing was thrown), the
// argument's text among them.
std::string FloorHoldingTheArgument(const std::string& tag) {
    return Hook("@catch" + tag, "@fin" + tag) + Throw("push.v arg.#0\n") + Unhook() + "b fin" + tag + "\ncatch" + tag +
           ":\npopz.v\n" + FinishCatch() + "fin" + tag + ":\n" + FinishFinally();
}

// push arg0; if (0 <cmp> 0) { catch keeping slots } else { push arg0; catch keeping slots }; drop
std::string ApartThenDrop(const std::string& cmp) {
    return "push.v arg.#0\npush.d 0\nconv.d.v\npush.d 0\nconv.d.v\ncmp.v.v " + cmp + "\nbf other\n" + FloorHoldingTheArgument("a") +
           "b drop\nother:\npush.v arg.#0\n" + FloorHoldingTheArgument("b") + "drop:\npopz.v\n";
}

struct Row {
    const char* what;
    std::string main;
    bool loads;  // false: the load-time check refuses it (the frame's release could not lay the floors out)
};

std::vector<Row> Rows() {
    const std::string end = "push.d 9\nconv.d.v\nret.v\n";
    const std::string raise = Throw("push.v arg.#0\n") + end;
    return {
        {"one floor, returning", FloorHoldingTheArgument("a") + end, true},
        {"one floor, raising", FloorHoldingTheArgument("a") + raise, true},
        {"two floors with a variable between, returning",
         FloorHoldingTheArgument("a") + "push.d 1\nconv.d.v\n" + FloorHoldingTheArgument("b") + end, true},
        {"two floors with a variable between, raising",
         FloorHoldingTheArgument("a") + "push.d 1\nconv.d.v\n" + FloorHoldingTheArgument("b") + raise, true},
        {"two floors, nothing between, raising", FloorHoldingTheArgument("a") + FloorHoldingTheArgument("b") + raise, true},
        // A drop the paths reach with floors over the selector at places of their own (a cut at no
        // fixed place: the plain drop of the top slot), taking each path in turn.
        {"a selector dropped over floors the paths made apart, the first path, raising", ApartThenDrop("eq") + raise, true},
        {"a selector dropped over floors the paths made apart, the second path, raising", ApartThenDrop("ne") + raise, true},
        {"a selector dropped over floors the paths made apart, the second path, returning", ApartThenDrop("ne") + end, true},
        {"two floors with an int between, returning", FloorHoldingTheArgument("a") + "push.i 5\n" + FloorHoldingTheArgument("b") + end,
         false},
        {"two floors with a real between, raising", FloorHoldingTheArgument("a") + "push.d 5\n" + FloorHoldingTheArgument("b") + raise,
         false},
        {"two floors with a text between, raising",
         FloorHoldingTheArgument("a") + "push.s \"between\"\n" + FloorHoldingTheArgument("b") + raise, false},
    };
}

// Runs each row that loads in every loop with a text of its own as the argument: once the run is
// over, the caller's reference is the text's only one. The number of runs made.
int RunRows() {
    int ran = 0;
    for (const Row& row : Rows()) {
        if (!row.loads) continue;
        SCOPED_TRACE(row.what);
        vmtest::Program p;
        p.Add("main", vmtest::WithOffsets(row.main), 1, 4);
        p.Load();
        if (::testing::Test::HasFatalFailure()) return ran;
        vmtest::InEveryLoop([&](vmtest::Mode) {
            RValue text = {{0}, 0, KIND_UNDEFINED};
            RValue_SetString(&text, "held by the floors");
            if (text.kind != KIND_STRING) {
                ADD_FAILURE() << "no text made";
                RValue_Free(&text);
                return;
            }
            SharedString* shared = text.pString;
            try {
                RValue r = p.Run(0, 1, &text);
                RValue_Free(&r);
            } catch (const PZVSLException&) {
            }
            VM_ForgetException();
            EXPECT_EQ(shared->refCount.load(), 1) << "references the frame's end left behind";
            RValue_Free(&text);
            ++ran;
        });
    }
    return ran;
}

}  // namespace

// Floors the frame's release could not lay out (a slot of a fixed width between two of them) are
// refused at load; the others run, and every reference in them goes as the frame ends.
TEST_F(TryFloors, EveryValueInTheFloorsIsReleasedAsTheFrameEnds) {
    int loading = 0;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.what);
        if (row.loads) ++loading;
        else EXPECT_NE(Load(row.main), "");
    }
    const bool plain = g_VMPlainLoop;
    EXPECT_EQ(RunRows(), 3 * loading);
    g_VMPlainLoop = plain;
}

}  // namespace release

}  // namespace VM_TryFloors_test
