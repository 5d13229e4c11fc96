// The time-source tree driven directly: when a seconds source fires for each expiry rule, what a late
// firing keeps, pause and stop over a subtree, the argument copy handed to the callback, counting,
// and the depth bound on creation.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../Function/FunctionTestUtil.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Time.h"
#include "Files/TimeLine/TimeSource_Main.h"
#include "kit/ScopedBuiltins.h"

namespace TimeSource_test {

int s_Calls = 0;
std::vector<std::string> s_FirstArguments;

void RecordCall(RValue*, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ++s_Calls;
    const char* text = argc > 0 ? RValue_GetText(&args[0]) : nullptr;
    s_FirstArguments.push_back(text ? text : "<none>");
}

class TimeSourceTest : public BuiltinTest {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    void SetUp() override {
        BuiltinTest::SetUp();
        Function_Time_Init();
        m_Callback = Val::Real(Function_Register("ts_test_record", RecordCall, BUILTIN_ANY_ARGS));
        s_Calls = 0;
        s_FirstArguments.clear();
        // Sources live for the process: every test starts from empty trees.
        TimeSource_DestroyTree(0);
        TimeSource_DestroyTree(1);
    }
    void TearDown() override {
        TimeSource_DestroyTree(0);
        TimeSource_DestroyTree(1);
        BuiltinTest::TearDown();
    }
    static void Frame(int64_t microseconds) {
        TimeSource_AddGameTime(microseconds);
        TimeSource_DispatchExpired();
    }
    int32_t Seconds(double period, int32_t rule, int64_t repetitions = -1) {
        const int32_t id = TimeSource_Create(1, 0, &m_Callback.v, nullptr, repetitions, rule, period);
        TimeSource_Start(id);
        return id;
    }
    Val m_Callback;
};

struct ExpiryCase {
    int32_t rule;
    int64_t leftAfterTwoFrames;  // microseconds before the expiry after two frames of 16,667
    int32_t firstFiringFrame;
    double remainingAfterIt;  // seconds until the next expiry right after the firing
};

TEST_F(TimeSourceTest, SecondsSourcesFireAtTheFrameTheirExpiryRuleNames) {
    const ExpiryCase cases[] = {
        // Nearer to this frame than to the next: fires early and counts the next period from the expiry.
        {0, 8000, 2, 0.049334},
        {0, 8400, 3, 0.041734 - 0.050001 + 0.041734},
        {1, 8000, 3, 0.041334 - (0.050001 - 0.041334)},
    };
    for (const ExpiryCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "rule " << c.rule << ", " << c.leftAfterTwoFrames << " left");
        TimeSource_DestroyTree(1);
        s_Calls = 0;
        const double period = (2 * 16667 + c.leftAfterTwoFrames) / 1e6;
        const int32_t id = Seconds(period, c.rule);
        int32_t fired = 0;
        for (int32_t frame = 1; frame <= 3 && !fired; ++frame) {
            Frame(16667);
            if (s_Calls) fired = frame;
        }
        EXPECT_EQ(fired, c.firstFiringFrame);
        EXPECT_NEAR(TimeSource_GetTimeRemaining(id), c.remainingAfterIt, 2e-6);
    }
}

TEST_F(TimeSourceTest, ALateSourceFiresOnceAndKeepsWhatIsLeftOfThePeriod) {
    const int32_t id = Seconds(0.01, 1);
    Frame(25000);
    EXPECT_EQ(s_Calls, 1);
    EXPECT_EQ(TimeSource_GetRepsCompleted(id), 1);
    EXPECT_NEAR(TimeSource_GetTimeRemaining(id), 0.005, 2e-6);
}

TEST_F(TimeSourceTest, PauseResumeAndStopApplyToTheWholeSubtree) {
    const int32_t parent = TimeSource_Create(1, 1, &m_Callback.v, nullptr, -1, 1, 100);
    const int32_t child = TimeSource_Create(parent, 1, &m_Callback.v, nullptr, 2, 1, 1);
    const int32_t idle = TimeSource_Create(parent, 1, &m_Callback.v, nullptr, 1, 1, 1);
    TimeSource_Start(parent);
    TimeSource_Pause(1);  // the game root pauses everything under it
    EXPECT_EQ(TimeSource_GetState(1), 2);
    EXPECT_EQ(TimeSource_GetState(child), 2);
    Frame(16667);
    EXPECT_EQ(s_Calls, 0);
    TimeSource_Resume(1);
    Frame(16667);
    EXPECT_EQ(s_Calls, 2);  // child and idle, each period 1
    EXPECT_EQ(TimeSource_GetState(idle), 3);  // its only repetition is done
    TimeSource_Stop(parent);
    EXPECT_EQ(TimeSource_GetState(parent), 3);
    EXPECT_EQ(TimeSource_GetState(child), 3);
    EXPECT_EQ(TimeSource_GetRepsRemaining(child), 1);  // stopping keeps the counts
    EXPECT_EQ(TimeSource_GetState(1), 1);
    // Roots have no period, no units and no count.
    EXPECT_EQ(TimeSource_GetPeriod(1), -1);
    EXPECT_EQ(TimeSource_GetUnits(0), -1);
    EXPECT_EQ(TimeSource_GetState(0), -1);
    EXPECT_EQ(TimeSource_Count(), 3);
}

TEST_F(TimeSourceTest, TheCallbackGetsACopyOfTheArgumentsMadeWhenConfigured) {
    Val args = ArrayOf({Val::Str("first"), Val::Real(2)});
    const int32_t id = TimeSource_Create(1, 1, &m_Callback.v, &args.v, 1, 1, 1);
    RValue_SetString(&args.v.pArray->elements[0], "changed");
    TimeSource_Start(id);
    Frame(16667);
    ASSERT_EQ(s_FirstArguments.size(), 1u);
    EXPECT_EQ(s_FirstArguments[0], "first");
}

TEST_F(TimeSourceTest, InvalidConfigurationChangesNothing) {
    const int32_t id = TimeSource_Create(1, 1, &m_Callback.v, nullptr, 2, 1, 5);
    Val notArray = Val::Real(3);
    Error_SetSilent(true);
    TimeSource_Reconfigure(id, 1, &m_Callback.v, &notArray.v, 1, 1, 9);
    TimeSource_Reconfigure(id, 1, &m_Callback.v, nullptr, 1, 4, 9);
    EXPECT_EQ(TimeSource_Create(1, 1, &m_Callback.v, nullptr, -2, 1, 1), -1);
    Error_SetSilent(false);
    Error_ClearFlag();
    EXPECT_EQ(TimeSource_GetPeriod(id), 5);
    EXPECT_EQ(TimeSource_GetRepsRemaining(id), 2);
    EXPECT_EQ(TimeSource_Count(), 1);
    // A period that is not a number, or too large for the counter, still gives a usable source.
    TimeSource_Reconfigure(id, 0, &m_Callback.v, nullptr, 1, 1, std::nan(""));
    EXPECT_EQ(TimeSource_GetPeriod(id), 1e-6);
    TimeSource_Reconfigure(id, 0, &m_Callback.v, nullptr, 1, 0, 1e300);
    TimeSource_Start(id);
    Frame(16667);
    EXPECT_EQ(s_Calls, 0);
}

TEST_F(TimeSourceTest, NestingIsBoundedAtCreation) {
    int32_t parent = 1, made = 0;
    for (int32_t i = 0; i < 1200; ++i) {
        const int32_t id = TimeSource_Create(parent, 1, &m_Callback.v, nullptr, 1, 1, 1);
        if (id < 0) break;
        parent = id;
        ++made;
    }
    EXPECT_EQ(made, 1000);
    TimeSource_Start(1);  // the whole chain, walked without trouble
    Frame(16667);
    EXPECT_EQ(s_Calls, 1000);
}

// Ids are never reused, so the counter has an end: the last id a script can hold is given out, then
// creation fails cleanly (no negative id, no wrap onto a root's id).
TEST_F(TimeSourceTest, CreationFailsOnceEveryIdIsTaken) {
    const int64_t previous = TimeSource_SetNextIdForTest(INT32_MAX);
    const int32_t last = TimeSource_Create(1, 1, &m_Callback.v, nullptr, 1, 1, 1);
    EXPECT_EQ(last, INT32_MAX);
    EXPECT_EQ(TimeSource_Create(1, 1, &m_Callback.v, nullptr, 1, 1, 1), -1);
    EXPECT_EQ(CallLater_Create(1, &m_Callback.v, false, 1), -1);
    EXPECT_EQ(TimeSource_Count(), 1);
    for (int32_t root : {0, 1, 2}) EXPECT_EQ(TimeSource_GetParent(root), root == 2 ? -1 : root);
    TimeSource_Destroy(last);
    EXPECT_EQ(TimeSource_Count(), 0);
    TimeSource_SetNextIdForTest(previous);
}

// A finished source (remaining 0) inside a subtree being started, by its parent or by the game root,
// is started as it would be on its own: its repetitions restart and it waits a full period again,
// rather than firing at once on the next walk with no repetitions left.
TEST_F(TimeSourceTest, StartingAnAncestorRestartsAFinishedSourceLikeItsOwnStart) {
    for (int32_t starter : {0, 1}) {
        SCOPED_TRACE(starter ? "the game root" : "the parent");
        TimeSource_DestroyTree(1);
        s_Calls = 0;
        const int32_t parent = TimeSource_Create(1, 1, &m_Callback.v, nullptr, -1, 1, 1000);
        const int32_t child = TimeSource_Create(parent, 1, &m_Callback.v, nullptr, 2, 1, 3);
        TimeSource_Start(parent);
        for (int32_t i = 0; i < 6; ++i) Frame(16667);
        ASSERT_EQ(s_Calls, 2);
        ASSERT_EQ(TimeSource_GetState(child), 3);
        ASSERT_EQ(TimeSource_GetRepsRemaining(child), 0);
        TimeSource_Start(starter ? 1 : parent);
        EXPECT_EQ(TimeSource_GetState(child), 1);
        EXPECT_EQ(TimeSource_GetRepsRemaining(child), 2);
        Frame(16667);
        Frame(16667);
        EXPECT_EQ(s_Calls, 2) << "fired before a period had passed";
        for (int32_t i = 0; i < 10; ++i) Frame(16667);
        EXPECT_EQ(s_Calls, 4) << "its two repetitions, then nothing";
        EXPECT_EQ(TimeSource_GetState(child), 3);
        EXPECT_EQ(TimeSource_GetRepsRemaining(child), 0);
    }
}

struct PeriodCase {
    int32_t units;
    double period;
    double expected;  // what time_source_get_period answers
};

TEST_F(TimeSourceTest, PeriodsOutsideTheUsualRangeAreClippedNotUndefined) {
    const double inf = std::numeric_limits<double>::infinity();
    const double largest = 9223372036854774784.0;
    const PeriodCase cases[] = {
        {0, std::nan(""), 1e-6}, {1, std::nan(""), 1}, {0, inf, largest / 1e6}, {1, inf, largest},
        {0, -inf, 1e-6},         {1, -inf, 1},         {0, -3, 1e-6},            {1, -3, 1},
        {0, 1e300, largest / 1e6}, {1, 1e300, largest}, {0, 4.9e-324, 1e-6},     {1, 1.9999999, 1},
    };
    for (const PeriodCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "units " << c.units << ", period " << c.period);
        const int32_t id = TimeSource_Create(1, c.units, &m_Callback.v, nullptr, INT64_MAX, 0, c.period);
        ASSERT_GE(id, 0);
        EXPECT_EQ(TimeSource_GetPeriod(id), c.expected);
        TimeSource_Start(id);
        Frame(INT64_MAX / 2);
        Frame(INT64_MAX / 2);
        Frame(INT64_MAX / 2);  // elapsed saturates, never wraps
        EXPECT_GE(TimeSource_GetTimeRemaining(id), 0);
        EXPECT_EQ(TimeSource_GetRepsRemaining(id), INT64_MAX - TimeSource_GetRepsCompleted(id));
        TimeSource_Destroy(id);
    }
}

// ---- Callbacks that change the tree while the expiry walk runs ----

std::function<void()> s_Action;
void RunAction(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    ++s_Calls;
    if (s_Action) s_Action();
}

class TimeSourceCallbackTest : public TimeSourceTest {
protected:
    void SetUp() override {
        TimeSourceTest::SetUp();
        m_Action = Val::Real(Function_Register("ts_test_action", RunAction, BUILTIN_ANY_ARGS));
        s_Action = nullptr;
    }
    void TearDown() override {
        s_Action = nullptr;
        TimeSourceTest::TearDown();
    }
    int32_t Frames(int32_t parent, double period, int64_t repetitions = 1) {
        const int32_t id = TimeSource_Create(parent, 1, &m_Action.v, nullptr, repetitions, 1, period);
        TimeSource_Start(id);
        return id;
    }
    Val m_Action;
};

TEST_F(TimeSourceCallbackTest, ACallbackDestroyingTheWholeTreeStopsItsSiblingsAndFreesEverything) {
    const int32_t parent = Frames(1, 100);
    const int32_t first = Frames(parent, 1);
    const int32_t second = Frames(parent, 1);
    const int32_t other = Frames(1, 1);
    bool seenInside = true;
    s_Action = [&] {
        TimeSource_DestroyTree(1);
        seenInside = TimeSource_Exists(first) || TimeSource_Exists(parent) || TimeSource_Exists(other);
        // Nothing can be made under a tree that is going.
        EXPECT_EQ(TimeSource_Create(parent, 1, &m_Action.v, nullptr, 1, 1, 1), -1);
    };
    Frame(16667);
    EXPECT_EQ(s_Calls, 1);  // the first child only: the rest was marked before its turn
    EXPECT_FALSE(seenInside);
    EXPECT_FALSE(TimeSource_Exists(second));
    EXPECT_EQ(TimeSource_Count(), 0);
}

TEST_F(TimeSourceCallbackTest, SourcesMadeByACallbackWaitForTheirOwnPeriod) {
    const int32_t id = Frames(1, 1, -1);
    std::vector<int32_t> made;
    s_Action = [&] {
        if (made.size() >= 200) return;
        // Children of the firing source, siblings after it and a source on the other real-time root.
        for (int32_t parent : {id, 1, 0}) made.push_back(Frames(parent, 1, 1));
    };
    Frame(16667);
    EXPECT_EQ(s_Calls, 1);
    ASSERT_EQ(made.size(), 3u);
    for (int32_t m : made) EXPECT_EQ(TimeSource_GetState(m), 1);
    s_Action = nullptr;
    Frame(16667);
    EXPECT_EQ(s_Calls, 1 + 1 + 3);  // the repeating source and the three new ones, each after one frame
    for (int32_t m : made) EXPECT_EQ(TimeSource_GetState(m), 3);
}

TEST_F(TimeSourceCallbackTest, ACallbackThatThrowsLeavesTheSourceDestroyable) {
    const int32_t id = Frames(1, 1, -1);
    const int32_t later = Frames(1, 1, -1);
    s_Action = [] { Error_Report("thrown from a time source"); };
    EXPECT_THROW(Frame(16667), PZVSLException);
    EXPECT_EQ(s_Calls, 1);
    s_Action = nullptr;
    // No callback runs now: destruction must happen at once, not wait for a walk.
    TimeSource_Destroy(id);
    EXPECT_FALSE(TimeSource_Exists(id));
    EXPECT_EQ(TimeSource_Count(), 1);
    Frame(16667);
    EXPECT_EQ(s_Calls, 2);  // the source after it was skipped by the thrown walk, not lost
    EXPECT_TRUE(TimeSource_Exists(later));
}

TEST_F(TimeSourceCallbackTest, ReconfiguringTheFiringSourceKeepsItsArgumentsAliveUntilItReturns) {
    Val args = ArrayOf({Val::Str("first"), Val::Str("second")});
    const int32_t id = TimeSource_Create(1, 1, &m_Callback.v, &args.v, -1, 1, 1);
    TimeSource_Start(id);
    Frame(16667);
    ASSERT_EQ(s_Calls, 1);
    // Now the recording callback is replaced by one that reconfigures, ends the game's script values
    // and reconfigures again, all while its own argument copy is the list it was handed.
    Val other = ArrayOf({Val::Str("third")});
    TimeSource_Reconfigure(id, 1, &m_Action.v, &args.v, -1, 1, 1);
    TimeSource_Start(id);
    s_Action = [&] {
        TimeSource_Reconfigure(id, 1, &m_Callback.v, &other.v, -1, 1, 1);
        TimeSource_ReleaseScriptValues();
        TimeSource_Reconfigure(id, 1, &m_Callback.v, &other.v, 2, 1, 1);
        TimeSource_Start(id);
    };
    Frame(16667);
    EXPECT_EQ(s_Calls, 2);
    s_Action = nullptr;
    Frame(16667);
    ASSERT_EQ(s_FirstArguments.size(), 2u);
    EXPECT_EQ(s_FirstArguments[1], "third");
}

TEST_F(TimeSourceCallbackTest, CallLaterCallbacksCancellingThemselvesAndEachOther) {
    std::vector<int32_t> ids;
    s_Action = [&] {
        for (int32_t id : ids) CallLater_Cancel(id);
        ids.push_back(CallLater_Create(1, &m_Action.v, true, 1));
    };
    for (int32_t i = 0; i < 3; ++i) ids.push_back(CallLater_Create(1, &m_Action.v, true, 1));
    TimeSource_AddRealTime(1000);
    Frame(16667);
    // The first cancels every other one before its turn and makes one that waits for its period.
    EXPECT_EQ(s_Calls, 1);
    EXPECT_EQ(TimeSource_Count(), 1);
    CallLater_Cancel(ids.back());
    EXPECT_EQ(TimeSource_Count(), 0);
}

TEST_F(TimeSourceCallbackTest, IdsOfDestroyedSourcesStayDead) {
    const int32_t first = Frames(1, 1);
    TimeSource_Destroy(first);
    const int32_t second = Frames(1, 1);
    EXPECT_GT(second, first);
    for (int32_t id : {first, -1, 2, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(TimeSource_Exists(id));
        EXPECT_EQ(TimeSource_GetParent(id), -1);
        TimeSource_Start(id);
        TimeSource_Destroy(id);
        TimeSource_DestroyTree(id);
    }
    EXPECT_TRUE(TimeSource_Exists(second));
}

TEST_F(TimeSourceCallbackTest, TheDeepestSourceOfAFullChainDestroysTheChain) {
    std::vector<int32_t> chain;
    int32_t parent = 1;
    for (int32_t i = 0; i < 1000; ++i) {
        const int32_t id = TimeSource_Create(parent, 1, &m_Action.v, nullptr, -1, 1, i == 999 ? 1 : 1000);
        ASSERT_GE(id, 0);
        chain.push_back(parent = id);
    }
    TimeSource_Start(chain[0]);
    TimeSource_Pause(chain[0]);
    TimeSource_Resume(chain[0]);
    s_Action = [&] {
        TimeSource_DestroyTree(chain[0]);
        EXPECT_FALSE(TimeSource_Exists(chain[999]));
        TimeSource_Reset(chain[500]);  // refused: marked
        EXPECT_EQ(TimeSource_Create(chain[999], 1, &m_Action.v, nullptr, 1, 1, 1), -1);
    };
    Frame(16667);
    EXPECT_EQ(s_Calls, 1);
    EXPECT_EQ(TimeSource_Count(), 0);
}

// 10^5 siblings: finishing call_later sources are removed by the walk that fired them, and
// time_source_destroy removes sources one by one in creation order; neither may cost time that grows
// with the square of the number of siblings.
constexpr int32_t kManySources = 100000;

TEST_F(TimeSourceCallbackTest, ManyCallLaterSourcesFinishingInOneWalk) {
    for (int32_t i = 0; i < kManySources; ++i) CallLater_Create(1, &m_Callback.v, false, 1);
    EXPECT_EQ(TimeSource_Count(), kManySources);
    Frame(16667);
    EXPECT_EQ(s_Calls, kManySources);
    EXPECT_EQ(TimeSource_Count(), 0);
}

TEST_F(TimeSourceCallbackTest, ManySiblingsDestroyedOneByOne) {
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < kManySources; ++i) ids.push_back(TimeSource_Create(1, 1, &m_Callback.v, nullptr, 1, 1, 1));
    for (int32_t id : ids) TimeSource_Destroy(id);
    EXPECT_EQ(TimeSource_Count(), 0);
}

// A built-in that looked a source up holds it: destroying it then (script the built-in ran) takes it
// out of the registry at once, so no look-up finds it, but frees the node only when the built-in
// returns. A built-in that looked nothing up holds nothing back.
TEST_F(TimeSourceTest, ASourceDestroyedUnderTheBuiltInThatFoundItWaitsForIt) {
    for (const bool looked : {true, false}) {
        const int32_t parent = Seconds(1.0, 1);
        const int32_t child = TimeSource_Create(parent, 0, &m_Callback.v, nullptr, 1, 1, 1.0);
        ASSERT_GE(child, 0);
        {
            BuiltinGuard running;
            if (looked) {
                EXPECT_EQ(TimeSource_GetPeriod(parent), 1.0);
            }
            {
                BuiltinGuard destroy;  // time_source_destroy, called by script the running one ran
                TimeSource_DestroyTree(parent);
            }
            EXPECT_FALSE(TimeSource_Exists(parent));
            EXPECT_FALSE(TimeSource_Exists(child)) << "the subtree leaves the registry with it";
            EXPECT_EQ(Guard_Pending(), looked ? 1 : 0) << (looked ? "held" : "nothing held");
        }
        EXPECT_EQ(Guard_Pending(), 0);
        EXPECT_FALSE(TimeSource_Exists(child));
    }
}

}  // namespace TimeSource_test
