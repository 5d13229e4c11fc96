// The time-source tree driven directly: when a seconds source fires for each expiry rule, what a late
// firing keeps, pause and stop over a subtree, the argument copy handed to the callback, counting,
// and the depth bound on creation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../Function/FunctionTestUtil.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Time.h"
#include "Files/TimeLine/TimeSource_Main.h"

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

}  // namespace TimeSource_test
