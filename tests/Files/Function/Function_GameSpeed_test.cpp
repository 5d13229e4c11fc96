// Game speed in both modes and the measured mode, the refusal of negative speeds, alarm indices
// outside the twelve, the extension queries without packages and the window queries.
#include <string>
#include <vector>

#include "FunctionTestUtil.h"
#include "Files/Function/Function_Misc.h"
#include "Platform/FrameRateTimer.h"

namespace Function_GameSpeed_test {

namespace {

// The speed built-ins write to the global g_GameTimer, so SetUp keeps a copy and TearDown puts it
// back before the base class finishes. Otherwise a test that ends at rate 0 would leave that rate
// behind for the tests after it.
class GameSpeedBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        Function_Free();
        Function_Misc_Init();
        saved = g_GameTimer;
    }
    void TearDown() override {
        g_GameTimer = saved;
        BuiltinTest::TearDown();
    }
    FrameRateTimer saved;
    static Val R(double d) { return Val::Real(d); }
};

TEST_F(GameSpeedBuiltins, SetSpeedInFramesOrMicrosecondsAndReadEitherWay) {
    struct Case {
        double value;
        int type;
        double fps;
        double micros;
    } cases[] = {
        {30, 0, 30, 1000000.0 / 30},
        {16666, 1, 1000000.0 / 16666, 16666},
        {60, 0, 60, 1000000.0 / 60},
        {1000000, 1, 1, 1000000},
    };
    for (const Case& c : cases) {
        // Type 0 takes frames per second and type 1 microseconds per frame, and either setting
        // must read back in both units. For {16666, 1} the rate becomes 1000000 / 16666, about
        // 60.0024, and the microsecond reading is 16666 again.
        Call("game_set_speed", {R(c.value), R(c.type)});
        EXPECT_DOUBLE_EQ(Call("game_get_speed", {R(0)}).Real(), c.fps) << c.value;
        EXPECT_DOUBLE_EQ(Call("game_get_speed", {R(1)}).Real(), c.micros) << c.value;
        EXPECT_DOUBLE_EQ(Call("game_get_speed", {R(7)}).Real(), c.micros) << "any type but 0 reads microseconds";
        EXPECT_EQ(g_GameTimer.accumulated, 0);
        EXPECT_EQ(g_GameTimer.lastFrameDuration, 0);
        EXPECT_GT(g_GameTimer.lastTick, 0) << "a fixed rate restarts its clock";
    }
    // The comma operator completes the set before the get and passes on only the get's value, so
    // both calls fit into one expression.
    EXPECT_NEAR(60.0024, (Call("game_set_speed", {R(16666), R(1)}), Call("game_get_speed", {R(0)}).Real()), 1e-4);
}

TEST_F(GameSpeedBuiltins, ZeroMeasuresUnknownTypeKeepsAndNegativeIsRefused) {
    Call("game_set_speed", {R(30), R(0)});
    // The timer still holds the 30 set just above. Neither this 50 nor the refused -1 further down
    // may replace it.
    Call("game_set_speed", {R(50), R(2)});
    EXPECT_EQ(Call("game_get_speed", {R(0)}).Real(), 30) << "an unknown type changes nothing";
    EXPECT_RAISES(Call("game_set_speed", {R(-1), R(0)}), "game_set_speed() - game time can't run backwards");
    EXPECT_EQ(g_GameTimer.rate, 30);
    // A frame time of zero has no reciprocal, so it is stored as rate 0 with the clock at 0, and
    // both units then read 0. A fixed rate leaves lastTick above 0 instead.
    Call("game_set_speed", {R(0), R(1)});
    EXPECT_EQ(g_GameTimer.rate, 0);
    EXPECT_EQ(g_GameTimer.lastTick, 0);
    EXPECT_EQ(Call("game_get_speed", {R(0)}).Real(), 0);
    EXPECT_EQ(Call("game_get_speed", {R(1)}).Real(), 0);
}

TEST_F(GameSpeedBuiltins, AlarmIndicesOutsideTheTwelveAreIgnored) {
    // With valid indices 0 to 11, 12 is the first one past the end and -1 the last one before the
    // start.
    for (double index : {12.0, -1.0, 100.0}) {
        EXPECT_EQ(Call("alarm_get", {R(index)}).Real(), -1) << index;
        EXPECT_EQ(Call("alarm_set", {R(index), R(5)}).Kind(), KIND_UNDEFINED) << index;
    }
}

TEST_F(GameSpeedBuiltins, ExtensionQueriesWithoutPackages) {
    EXPECT_EQ(Call("extension_exists", {Val::Str("NoSuch")}).Real(), 0);
    EXPECT_EQ(Call("extension_get_option_count", {Val::Str("NoSuch")}).Kind(), KIND_UNDEFINED);
    struct Case {
        const char* name;
        std::vector<Val> args;
        const char* error;
    } cases[] = {
        {"extension_exists", {}, "extension_exists() - requires one argument to be passed in"},
        {"extension_get_options", {}, "extension_get_options() - requires one argument to be passed in"},
        {"extension_get_option_count", {}, "extension_get_option_count() - requires one argument to be passed in"},
        {"extension_get_option_names", {Val::Str("a"), Val::Str("b")},
         "extension_get_option_names() - requires one argument to be passed in"},
        {"extension_get_option_value", {Val::Str("a")},
         "extension_get_option_value() - requires two arguments to be passed in"},
    };
    for (Case& c : cases) EXPECT_RAISES(CallWith(c.name, c.args), c.error);
    // The same call without arguments raised an error in the loop above. Once errors are silent it
    // returns an int64 0, unlike an unknown extension name, which gives undefined.
    ErrorSilentScope silent;
    std::vector<Val> none;
    Val count = CallWith("extension_get_option_count", none);
    EXPECT_EQ(count.Kind(), KIND_INT64);
    EXPECT_EQ(count.v.v64, 0);
}

TEST_F(GameSpeedBuiltins, WindowQueriesAreUndefined) {
    EXPECT_EQ(Call("window_handle").Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("window_device").Kind(), KIND_UNDEFINED);
}

}  // namespace

}  // namespace Function_GameSpeed_test
