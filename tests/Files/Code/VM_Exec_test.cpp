// The interpreter loops: script frames and returns, missing arguments, stack growth and its bound,
// instructions that push past the margin, try records across frames and nested contexts, the
// call-stack walk of the error texts and uncaught errors.
#include "VM_TestSupport.h"

#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Platform/ScriptSemantics.h"

namespace VM_Exec_test {

namespace {

// ---- built-ins the test code calls ----
int32_t s_countdown = 0;
int32_t s_maxDepth = 0;
int32_t s_maxStack = 0;
int32_t s_seenArgc = -1;
std::vector<uint32_t> s_seenKinds;
std::vector<std::string> s_walk;
vmtest::Program* s_program = nullptr;

void Countdown(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
    if (g_pCurrentExec->callDepth > s_maxDepth) s_maxDepth = g_pCurrentExec->callDepth;
    if (g_pCurrentExec->stackSize > s_maxStack) s_maxStack = g_pCurrentExec->stackSize;
    RValue_SetBool(r, --s_countdown > 0);
}

void Probe(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
    s_seenArgc = g_ArgumentCount;
    s_seenKinds.clear();
    for (int32_t i = 0; i < g_ArgumentCount; ++i) s_seenKinds.push_back(g_pArgumentArray[i].Kind());
    RValue_SetUndefined(r);
}

void Walk(void* user, const VMErrorFrame& f) {
    auto* out = static_cast<std::vector<std::string>*>(user);
    out->push_back(std::string(f.isContext ? "context " : "frame ") + (f.codeName ? f.codeName : "?"));
}

void WalkFrames(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
    s_walk.clear();
    VM_WalkErrorFrames(Walk, &s_walk);
    RValue_SetUndefined(r);
}

// Runs code entry (argument 0) in a nested VM_Execute, as a built-in that runs an event would.
void RunNested(RValue* r, CInstance* self, CInstance* other, int32_t, RValue* args) {
    VM_Execute(s_program->Code((int)args[0].val), self, other, r, nullptr, 0, nullptr);
}

class VMExecTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The try hook is the struct run-time's: only its direct calls have offsets the loader checked.
        if (Function_Find("@@try_hook@@") < 0) JS_RegisterBuiltins();
        if (Function_Find("vm_countdown") < 0) {
            Function_Register("vm_countdown", Countdown, 0);
            Function_Register("vm_probe", Probe, 0);
            Function_Register("vm_walk", WalkFrames, 0);
            Function_Register("vm_nested", RunNested, 1);
        }
    }
    void SetUp() override {
        Error_SetSilent(false);
        s_countdown = s_maxDepth = s_maxStack = 0;
        s_program = &program;
        poolInUse = VM_StackPoolInUse();
    }
    void TearDown() override {
        g_VMStackLimit = VM_STACK_MAX;
        EXPECT_EQ(g_pCurrentExec, nullptr);
        EXPECT_EQ(VM_StackPoolInUse(), poolInUse);  // every stack went back
        s_program = nullptr;
    }

    vmtest::Program program;
    int32_t poolInUse = 0;
};

std::string TextOrMessage(const RValue& v) {
    ExceptionFields fields{};
    if (Exception_ReadStruct(&v, &fields)) {
        std::string m = fields.message ? fields.message : "";
        MM_Free(fields.stackLines);
        return m;
    }
    return vmtest::Text(v);
}

}  // namespace

TEST_F(VMExecTest, ScriptCallsReturnValuesZeroAndUndefined) {
    program.Add("main",
                "call.i 100001, 0\n"   // returns 4
                "call.i 100002, 0\n"   // ends without return: the real 0
                "add.v.v\n"
                "call.i 100003, 0\n"   // exit: undefined
                "popz.v\n"
                "ret.v");
    program.Add("four", "push.d 4\nconv.d.v\nret.v");
    program.Add("nothing", "pushi 1\npopz.i");
    program.Add("leave", "exit.i");
    program.Load();
    RValue r = program.Run(0);
    EXPECT_EQ(r.Kind(), KIND_REAL);
    EXPECT_EQ(r.val, 4.0);
}

TEST_F(VMExecTest, MissingArgumentsAreUndefinedAndPassedOnesKeepTheirOrder) {
    program.Add("main", "push.d 7\nconv.d.v\ncall.i 100001, 1\nret.v");
    program.Add("callee", "call.i vm_probe, 0\nret.v", /*args=*/3);
    program.Load();
    RValue r = program.Run(0);
    RValue_Free(&r);
    EXPECT_EQ(s_seenArgc, 3);
    EXPECT_EQ(s_seenKinds, (std::vector<uint32_t>{KIND_REAL, KIND_UNDEFINED, KIND_UNDEFINED}));
    // VM_Execute pads the same way for a code entry run directly.
    RValue given = {{0}, 0, KIND_REAL};
    given.val = 1;
    r = program.Run(1, 1, &given);
    RValue_Free(&r);
    EXPECT_EQ(s_seenArgc, 3);
    EXPECT_EQ(s_seenKinds[0], (uint32_t)KIND_REAL);
    EXPECT_EQ(s_seenKinds[2], (uint32_t)KIND_UNDEFINED);
}

TEST_F(VMExecTest, DeepRecursionGrowsTheStackWithoutLosingFrames) {
    // Each level asks the countdown whether to go deeper, then returns through every frame.
    program.Add("main", "call.i 100001, 0\npopz.v\npush.d 1\nconv.d.v\nret.v");
    program.Add("recurse",
                "call.i vm_countdown, 0\n"
                "conv.v.b\n"
                "bf done\n"
                "call.i 100001, 0\n"
                "popz.v\n"
                "done:\n"
                "exit.i");
    program.Load();
    s_countdown = 3000;
    RValue r = program.Run(0);
    EXPECT_EQ(r.val, 1.0);
    EXPECT_EQ(s_maxDepth, 3000);
    EXPECT_GT(s_maxStack, 0x8000);  // grew in 16 KB steps past a pool stack
    EXPECT_EQ(s_maxStack % VM_STACK_GROWTH, 0);
}

TEST_F(VMExecTest, RunawayRecursionStopsAtTheStackLimitWithAnError) {
    program.Add("main", "call.i 100001, 0\nret.v");
    program.Add("recurse", "call.i vm_countdown, 0\nconv.v.b\nbf done\ncall.i 100001, 0\npopz.v\ndone:\nexit.i");
    program.Load();
    g_VMStackLimit = 256 * 1024;
    s_countdown = 1 << 30;
    std::string message = program.RunError(0);
    EXPECT_NE(message.find("VM stack overflow"), std::string::npos) << message;
    EXPECT_LE(s_maxStack, 256 * 1024);
}

// A call the stack has no room for releases the arguments it was given (they are its own operands,
// which the unwinding leaves to it): a runaway recursion passing strings on leaves nothing behind
// (leak detection checks this run).
TEST_F(VMExecTest, ACallTheStackHasNoRoomForReleasesItsArguments) {
    program.Add("main", "push.s \"deep\"\nconv.s.v\ncall.i 100001, 1\nret.v");
    program.Add("recurse", "push.s \"deeper\"\nconv.s.v\ncall.i 100001, 1\npopz.v\nexit.i", /*args=*/2);
    program.Load();
    g_VMStackLimit = 256 * 1024;
    EXPECT_NE(program.RunError(0).find("VM stack overflow"), std::string::npos);
}

TEST_F(VMExecTest, InstructionsPushingPastTheMarginGrowTheStackFirst) {
    // Doubling the variables on the stack 13 times: the last duplicate pushes 64 KB at once, far
    // beyond the 1 KB margin.
    std::string doubling = "push.d 2.5\nconv.d.v\n";
    for (int n = 1; n <= 4096; n *= 2) doubling += "dup.v " + std::to_string(n - 1) + "\n";
    program.Add("dup", doubling + "ret.v");
    // A call to a script declaring 2000 arguments pads 32 KB of undefined values at once.
    program.Add("pad", "call.i 100002, 0\nret.v");
    program.Add("callee", "call.i vm_probe, 0\nret.v", /*args=*/2000);
    program.Load();
    RValue r = program.Run(0);
    EXPECT_EQ(r.val, 2.5);
    r = program.Run(1);
    RValue_Free(&r);
    EXPECT_EQ(s_seenArgc, 2000);
    EXPECT_EQ(s_seenKinds.back(), (uint32_t)KIND_UNDEFINED);
}

TEST_F(VMExecTest, ExceptionResumesAtTheCatchOfAnOuterFrame) {
    program.Add("main", vmtest::WithOffsets(vmtest::Hook("@catch", "-1") +
                                            "call.i 100001, 0\n"  // raises inside a script frame
                                            "ret.v\n"
                                            "catch:\n"
                                            "ret.v"));  // the exception value is on top
    program.Add("divide", "push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\nret.v");
    program.Load();
    RValue r = program.Run(0);
    EXPECT_NE(TextOrMessage(r).find("DoDiv :: Divide by zero"), std::string::npos) << TextOrMessage(r);
    RValue_Free(&r);
}

TEST_F(VMExecTest, ExceptionInANestedContextIsCaughtByTheOuterScript) {
    program.Add("main", vmtest::WithOffsets(vmtest::Hook("@catch", "-1") +
                                            "push.d 2\nconv.d.v\n"
                                            "call.i vm_nested, 1\n"  // runs entry 2 through VM_Execute
                                            "ret.v\n"
                                            "catch:\n"
                                            "ret.v"));
    program.Add("unused", "exit.i");
    program.Add("event", "call.i 100003, 0\nret.v");
    program.Add("bad", "push.b 1\npush.b 1\nshl.b.b\nconv.b.v\nret.v");
    program.Load();
    RValue r = program.Run(0);
    EXPECT_NE(TextOrMessage(r).find("DoShl :: Execution Error"), std::string::npos) << TextOrMessage(r);
    RValue_Free(&r);
}

TEST_F(VMExecTest, WithoutATryRecordTheErrorReachesTheNativeCaller) {
    program.Add("outer", "call.i 100001, 0\nret.v");
    program.Add("inner", "push.i 1\npush.i 0\nmod.i.i\nconv.i.v\nret.v");
    program.Load();
    std::string full;
    EXPECT_EQ(program.RunError(0, &full), "DoMod :: Divide by zero");
    EXPECT_NE(full.find("inner"), std::string::npos) << full;
}

TEST_F(VMExecTest, CallStackWalkListsContextsAndFramesInnermostFirst) {
    program.Add("outer", "call.i 100001, 0\nret.v");
    program.Add("middle", "push.d 2\nconv.d.v\ncall.i vm_nested, 1\nret.v");
    program.Add("event", "call.i 100003, 0\nret.v");
    program.Add("innermost", "call.i vm_walk, 0\nret.v");
    program.Load();
    RValue r = program.Run(0);
    RValue_Free(&r);
    EXPECT_EQ(s_walk, (std::vector<std::string>{"context innermost", "frame event", "context middle", "frame outer"}));
}

TEST_F(VMExecTest, BranchOutsideTheCodeIsAClearError) {
    vmtest::UncheckedCode unchecked;  // malformed code on purpose: the run-time checks themselves
    program.Add("bad", "b 1000\nexit.i");
    program.Add("bad3", "push.d 1\ndup.d 100\nret.v");  // duplicates more than the stack holds
    program.Load();
    EXPECT_EQ(program.RunError(0), "DoB :: branch to 4000 outside the code (length 8)");
    EXPECT_EQ(program.RunError(1), "DoDup :: 101 slots duplicated but the stack holds fewer");
}

TEST_F(VMExecTest, ADupOrSwapInACalledFrameStopsAtTheFrameHeader) {
    vmtest::UncheckedCode unchecked;  // the verifier refuses these: the handler keeps its own bound
    program.Add("dup", "call.i 100002, 0\nret.v");
    program.Add("swap", "call.i 100003, 0\nret.v");
    program.Add("dupNothing", "dup.v 0\nret.v");  // nothing pushed: only the header lies below
    program.Add("swapPastHeader", "push.i 1\ndup.i 1, 1\nconv.i.v\nret.v");
    program.Load();
    EXPECT_EQ(program.RunError(0), "DoDup :: 1 slots duplicated but the stack holds fewer");
    EXPECT_EQ(program.RunError(1), "DoDup :: 2 slots swapped but the stack holds fewer");
}

TEST_F(VMExecTest, UncaughtErrorTextCarriesLinesOfEveryFrame) {
    program.Add("vsl_Script_outer", "call.i 100001, 0\nret.v");
    program.Add("vsl_Script_inner", "push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\nret.v");
    program.Load();
    // Debug information as the debug side file would give it: instruction offset -> source position.
    static const char outerSource[] = "var v = 1;\nreturn inner();";
    static const char innerSource[] = "a = 1;\nreturn a div 0;";
    VMDebugInfoEntry outerInfo[] = {{0, 11}};
    VMDebugInfoEntry innerInfo[] = {{0, 0}, {8, 7}};
    VMBuffer outerDebug, innerDebug;
    outerDebug.m_pBuffer = reinterpret_cast<uint8_t*>(outerInfo);
    outerDebug.m_size = sizeof outerInfo;
    innerDebug.m_pBuffer = reinterpret_cast<uint8_t*>(innerInfo);
    innerDebug.m_size = sizeof innerInfo;
    program.Code(0)->i_pSource = outerSource;
    program.Code(0)->i_pVMDebugInfo = &outerDebug;
    program.Code(1)->i_pSource = innerSource;
    program.Code(1)->i_pVMDebugInfo = &innerDebug;

    std::string full;
    EXPECT_EQ(program.RunError(0, &full), "DoDiv :: Divide by zero");
    EXPECT_NE(full.find("vsl_Script_inner (line 2) - return a div 0;"), std::string::npos) << full;
    for (VMBuffer* b : {&outerDebug, &innerDebug}) b->m_pBuffer = nullptr;  // not ours to free
    program.Code(0)->i_pVMDebugInfo = program.Code(1)->i_pVMDebugInfo = nullptr;
}

// The fast loop runs short runs of instructions in one call and plain-value forms of the local and
// argument reads and stores; the debugger-aware loop runs every instruction through the opcode
// table. Both must give the same results and the same errors, at the same instruction.
namespace {

struct BothLoops {
    std::string fast, debug;
};

// The value (or error message) of entry `index` under each loop.
BothLoops RunBoth(vmtest::Program& program, int index, int32_t argc = 0, RValue* args = nullptr) {
    BothLoops out;
    for (bool debug : {false, true}) {
        g_VMDebuggerAttached = debug;
        std::string text;
        try {
            RValue r = program.Run(index, argc, args);
            char buf[64];
            if (r.Kind() == KIND_REAL) snprintf(buf, sizeof buf, "real:%.17g", r.val);
            else if (r.Kind() == KIND_STRING) snprintf(buf, sizeof buf, "string of %zu", vmtest::Text(r).size());
            else snprintf(buf, sizeof buf, "kind %u", r.Kind());
            text = buf;
            RValue_Free(&r);
        } catch (const PZVSLException& e) {
            text = "error:" + vmtest::MessageOf(e);
        }
        (debug ? out.debug : out.fast) = text;
    }
    g_VMDebuggerAttached = false;
    return out;
}

}  // namespace

TEST_F(VMExecTest, JoinedRunsAndPlainFormsGiveWhatSingleInstructionsGive) {
    // Sum of i*i mod 7 below 50, and a text grown through the same local shapes.
    program.Add("loop",
                "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
                "body:\npushloc.v local.sum\npushloc.v local.i\npushloc.v local.i\nmul.v.v\npushi 7\nmod.i.v\nadd.v.v\n"
                "pop.v.v local.sum\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                "test:\npushloc.v local.i\npush.i 50\ncmp.i.v lt\nbt body\npushloc.v local.sum\nret.v",
                0, 2);
    program.Add("text",
                "push.s \"\"\nconv.s.v\npop.v.v local.s\npushi 0\npop.v.i local.i\nb test\n"
                "body:\npushloc.v local.s\npush.s \"ab\"\nadd.s.v\npop.v.v local.s\n"
                "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
                "test:\npushloc.v local.i\npushi 20\ncmp.i.v lt\nbt body\npushloc.v local.s\nret.v",
                0, 2);
    // A branch to the second instruction of a joined pair lands on that instruction alone.
    program.Add("into", "push.d 10\nconv.d.v\npushi 3\nb mid\npushi 100\nmid:\nadd.i.v\nret.v");
    // Recursive fib through argument reads; a text argument and a missing one read as they are.
    program.Add("fib",
                "push.v arg.#0\npushi 2\ncmp.i.v lt\nbf recurse\npush.v arg.#0\nret.v\n"
                "recurse:\npush.v arg.#0\npushi 1\nsub.i.v\ncall.i 100003, 1\n"
                "push.v arg.#0\npushi 2\nsub.i.v\ncall.i 100003, 1\nadd.v.v\nret.v",
                1);
    program.Add("args", "push.v arg.#1\npush.v arg.#0\nadd.v.v\nret.v", 1);
    program.Add("main", "pushi 15\nconv.i.v\ncall.i 100003, 1\nret.v");
    program.Load();

    BothLoops loop = RunBoth(program, 0);
    EXPECT_EQ(loop.fast, "real:98");
    EXPECT_EQ(loop.debug, loop.fast);
    BothLoops text = RunBoth(program, 1);
    EXPECT_EQ(text.fast, "string of 40");
    EXPECT_EQ(text.debug, text.fast);
    BothLoops into = RunBoth(program, 2);
    EXPECT_EQ(into.fast, "real:13");
    EXPECT_EQ(into.debug, into.fast);
    BothLoops fib = RunBoth(program, 5);
    EXPECT_EQ(fib.fast, "real:610");
    EXPECT_EQ(fib.debug, fib.fast);

    RValue two[2];
    two[0] = RValue{{0}, 0, KIND_UNDEFINED};
    RValue_SetReal(&two[0], 1);
    two[1] = RValue{{0}, 0, KIND_UNDEFINED};
    RValue_SetString(&two[1], "x");
    BothLoops strings = RunBoth(program, 4, 2, two);
    EXPECT_EQ(strings.fast.rfind("error:", 0), 0u) << strings.fast;  // a text and a number do not add
    EXPECT_EQ(strings.debug, strings.fast);
    RValue_Free(&two[1]);
    // Argument 1 missing: it reads as undefined in both loops.
    RValue one[1];
    one[0] = RValue{{0}, 0, KIND_UNDEFINED};
    RValue_SetReal(&one[0], 1);
    BothLoops missing = RunBoth(program, 4, 1, one);
    EXPECT_EQ(missing.debug, missing.fast);
}

TEST_F(VMExecTest, AnErrorInsideAJoinedRunNamesItsOwnInstruction) {
    // The second read of the pair fails: the error names b, on the second source line.
    program.Add("vsl_Script_pair", "pushi 1\npop.v.i local.a\npushloc.v local.a\npushloc.v local.b\nadd.v.v\nret.v", 0, 2);
    program.Load();
    static const char source[] = "a = 1;\nreturn a + b;";
    VMDebugInfoEntry info[] = {{0, 0}, {12, 2}, {20, 7}};  // the reads of a and b start at 12 and 20
    VMBuffer debugInfo;
    debugInfo.m_pBuffer = reinterpret_cast<uint8_t*>(info);
    debugInfo.m_size = sizeof info;
    program.Code(0)->i_pSource = source;
    program.Code(0)->i_pVMDebugInfo = &debugInfo;
    for (bool debug : {false, true}) {
        g_VMDebuggerAttached = debug;
        std::string full;
        std::string message = program.RunError(0, &full);
        EXPECT_NE(message.find("local variable"), std::string::npos) << message;
        EXPECT_NE(message.find("not set before reading it"), std::string::npos) << message;
        EXPECT_NE(full.find("(line 2)"), std::string::npos) << full;
    }
    g_VMDebuggerAttached = false;
    debugInfo.m_pBuffer = nullptr;
    program.Code(0)->i_pVMDebugInfo = nullptr;
}

}  // namespace VM_Exec_test

namespace VM_Exec_test {

// The action number comes from the source file name of the outermost object code the walk meets:
// the file the event's call site lies in, which a line directive may have renamed. However deep the
// error lies below the event, the event's call gives the same file, so the same number.
TEST_F(VMExecTest, AnErrorsActionNumberDoesNotDependOnItsDepth) {
    // The call lies past a line directive that names another event's file.
    static const char source[] = "n = 0;\n#line vsl_Object_o_game_Step_2 1\nscr_deep(n);";
    // The depths: a few calls, then past the frames an error names, then around and past the frames
    // it walks.
    for (int depth : {3, 150, 997, 998, 999, 1500}) {
        SCOPED_TRACE(depth);
        vmtest::Program deep;
        const std::string event = "push.d " + std::to_string(depth) + "\nconv.d.v\nsite:\ncall.i 100001, 1\nret.v";
        deep.Add("vsl_Object_o_game_Create_7", event);
        deep.Add("scr_deep",
                 "push.v arg.#0\npushi.e 0\ncmp.i.v gt\nbf bottom\npush.v arg.#0\npush.i 1\nsub.i.v\ncall.i 100001, 1\n"
                 "ret.v\nbottom:\npushi.e 1\npushi.e 0\ndiv.i.i\npopz.i\npushi.e 0\nconv.i.v\nret.v",
                 1);
        deep.Load();
        const int32_t site = (int32_t)kit::Assemble(event).Label("site");
        VMDebugInfoEntry info[] = {{0, 0}, {site, (int32_t)(strstr(source, "scr_deep") - source)}};
        VMBuffer debugInfo;
        debugInfo.m_pBuffer = reinterpret_cast<uint8_t*>(info);
        debugInfo.m_size = sizeof info;
        deep.Code(0)->i_pSource = source;
        deep.Code(0)->i_pVMDebugInfo = &debugInfo;
        std::string full;
        EXPECT_EQ(deep.RunError(0, &full), "DoDiv :: Divide by zero");
        EXPECT_EQ(full.rfind("ERROR in\naction number 2\n", 0), 0u) << full.substr(0, 60);
        debugInfo.m_pBuffer = nullptr;  // not ours to free
        deep.Code(0)->i_pVMDebugInfo = nullptr;
    }
}

// With one event run inside another (as event_perform or a built-in's callback would), the outer
// event's number wins, however deep the error lies: in the inner run's recursion or in the outer's,
// around and past the frames the walk visits, in either loop.
TEST_F(VMExecTest, AnErrorInANestedRunReportsTheOuterEventsActionNumber) {
    const std::string deep = "push.v arg.#0\npushi.e 0\ncmp.i.v gt\nbf bottom\npush.v arg.#0\npush.i 1\nsub.i.v\n"
                             "call.i 100002, 1\nret.v\nbottom:\n";
    const std::string divide = "pushi.e 1\npushi.e 0\ndiv.i.i\npopz.i\npushi.e 0\nconv.i.v\nret.v";
    const std::string nested = "push.d 1\nconv.d.v\ncall.i vm_nested, 1\nret.v";
    struct Case {
        const char* what;
        bool deepInOuter;
    } cases[] = {{"the recursion in the inner run", false}, {"the recursion in the outer run", true}};
    for (const Case& c : cases) {
        for (int depth : {3, 997, 998, 999, 1500}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(depth));
            const std::string descend = "push.d " + std::to_string(depth) + "\nconv.d.v\ncall.i 100002, 1\nret.v";
            vmtest::Program p;
            p.Add("vsl_Object_o_game_Create_7", c.deepInOuter ? descend : nested);
            p.Add("vsl_Object_o_game_Step_3", c.deepInOuter ? divide : descend);
            p.Add("scr_deep", deep + (c.deepInOuter ? nested : divide), 1);
            p.Load();
            s_program = &p;
            // The debugger-aware loop keeps its contexts and frames as the fast one does.
            for (bool debug : {false, true}) {
                g_VMDebuggerAttached = debug;
                std::string full;
                EXPECT_EQ(p.RunError(0, &full), "DoDiv :: Divide by zero") << debug;
                EXPECT_EQ(full.rfind("ERROR in\naction number 7\n", 0), 0u) << debug << full.substr(0, 60);
            }
            g_VMDebuggerAttached = false;
            s_program = &program;
        }
    }
}

}  // namespace VM_Exec_test

namespace VM_Exec_test {

// The oldest frame the walk names past its cut is the event's latest call, not an earlier one that has
// returned: the event first runs a deep recursion of three arguments that grows the stack and returns,
// then calls one of a single argument (its frame elsewhere on the grown stack) from a site under
// another file, which raises far below the walk's cut. In every loop the second site's file is named.
TEST_F(VMExecTest, AnErrorPastTheCutNamesTheEventsLatestCallNotAnEarlierOne) {
    static const char source[] =
        "n = 0;\n#line vsl_Object_o_game_Step_2 1\nscr_calm(n, n, n);\n#line vsl_Object_o_game_Draw_5 1\nscr_deep(n);";
    for (int depth : {3, 1500}) {
        SCOPED_TRACE(depth);
        const std::string d = "push.d " + std::to_string(depth) + "\nconv.d.v\n";
        const std::string event = d + d + d + "first:\ncall.i 100001, 3\npopz.v\n" + d + "second:\ncall.i 100002, 1\nret.v";
        const std::string less = "push.v arg.#0\npush.i 1\nsub.i.v\n";
        vmtest::Program p;
        p.Add("vsl_Object_o_game_Create_7", event);
        p.Add("scr_calm",
              "push.v arg.#0\npushi.e 0\ncmp.i.v gt\nbf bottom\n" + less + less + less +
                  "call.i 100001, 3\nret.v\nbottom:\npushi.e 0\nconv.i.v\nret.v",
              3);
        p.Add("scr_deep",
              "push.v arg.#0\npushi.e 0\ncmp.i.v gt\nbf bottom\n" + less +
                  "call.i 100002, 1\nret.v\nbottom:\npushi.e 1\npushi.e 0\ndiv.i.i\npopz.i\npushi.e 0\nconv.i.v\nret.v",
              1);
        p.Load();
        const auto assembled = kit::Assemble(event);
        VMDebugInfoEntry info[] = {{0, 0},
                                   {(int32_t)assembled.Label("first"), (int32_t)(strstr(source, "scr_calm") - source)},
                                   {(int32_t)assembled.Label("second"), (int32_t)(strstr(source, "scr_deep") - source)}};
        VMBuffer debugInfo;
        debugInfo.m_pBuffer = reinterpret_cast<uint8_t*>(info);
        debugInfo.m_size = sizeof info;
        p.Code(0)->i_pSource = source;
        p.Code(0)->i_pVMDebugInfo = &debugInfo;
        s_program = &p;
        for (bool debug : {false, true}) {
            g_VMDebuggerAttached = debug;
            std::string full;
            EXPECT_EQ(p.RunError(0, &full), "DoDiv :: Divide by zero") << debug;
            EXPECT_EQ(full.rfind("ERROR in\naction number 5\n", 0), 0u) << debug << full.substr(0, 60);
        }
        g_VMDebuggerAttached = false;
        s_program = &program;
        debugInfo.m_pBuffer = nullptr;  // not ours to free
        p.Code(0)->i_pVMDebugInfo = nullptr;
    }
}

}  // namespace VM_Exec_test
