// The microsecond clock: exact tick conversion, its rate against the standard steady clock, sleeps,
// and the game-speed timer.
#include "Platform/FrameRateTimer.h"
#include "Platform/Timing.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <thread>

namespace Timing_test {

namespace {

// Each row gives a tick count, the fraction of nanoseconds per tick, and the whole microseconds
// expected. With 125/3, 24 ticks are 24 * 125 / 3 = 1000 ns, so 1 microsecond; 999 ticks of 1/1
// stay below one and give 0.
TEST(Timing, TicksConvertExactlyForEachTimeBase) {
    struct Case {
        uint32_t numerator, denominator;
        uint64_t ticks;
        int64_t microseconds;
    };
    const Case cases[] = {
        {1, 1, 1000000000ull, 1000000},              // nanosecond ticks: one second
        {1, 1, 999ull, 0},                           // whole microseconds only
        {1, 1, 86400000000000ull, 86400000000ll},    // a day, where a 65/65.536 factor is 700 s short
        {125, 3, 24000000ull, 1000000},              // 24 MHz ticks: one second
        {125, 3, 24ull, 1},
        {125, 3, 24000000ull * 3600 * 24 * 365, 1000000ll * 3600 * 24 * 365},  // a year, no overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.numerator << "/" << c.denominator << " " << c.ticks);
        EXPECT_EQ(Timing_TicksToMicroseconds(c.ticks, c.numerator, c.denominator), c.microseconds);
    }
}

// One reading of each clock, taken where the pair was read closest together.
struct Reading {
    double steady;  // microseconds
    double ours;
};
// Our clock is read between two steady readings and paired with their midpoint, so the pairing is
// off by at most half the bracket's width. Keeping the narrowest of 20 brackets discards tries
// where the thread was interrupted between reads.
Reading ReadBoth() {
    Reading best{};
    double narrowest = 1e300;
    for (int i = 0; i < 20; ++i) {
        auto before = std::chrono::steady_clock::now();
        int64_t ours = Timing_GetMicroseconds();
        auto after = std::chrono::steady_clock::now();
        double width = std::chrono::duration<double, std::micro>(after - before).count();
        if (width < narrowest) {
            narrowest = width;
            double mid = std::chrono::duration<double, std::micro>(before.time_since_epoch()).count() + width / 2;
            best = {mid, double(ours)};
        }
    }
    return best;
}

// The two clocks may count from different origins, so only the differences between two paired
// readings are compared. Over 200 ms the 0.001 tolerance allows about 200 microseconds of pairing
// error.
TEST(Timing, ClockRunsAtTheRateOfTheSteadyClock) {
    Reading start = ReadBoth();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Reading end = ReadBoth();
    double steady = end.steady - start.steady;
    double ours = end.ours - start.ours;
    ASSERT_GT(steady, 100000.0);
    EXPECT_NEAR(ours / steady, 1.0, 0.001);
}

TEST(Timing, SleepLastsAtLeastTheRequest) {
    int64_t before = Timing_GetMicroseconds();
    Timing_SleepMicroseconds(2000);
    EXPECT_GE(Timing_GetMicroseconds() - before, 2000);
    // Zero and negative requests only have to return; their duration is not checked.
    Timing_SleepMicroseconds(0);
    Timing_SleepMicroseconds(-5);
    EXPECT_LE(Timing_GetStartReading(), Timing_GetStartReading() + Timing_GetMicroseconds());
}

TEST(FrameRateTimer, FixedAndMeasuredRates) {
    FrameRateTimer timer;
    timer.Init(0);
    EXPECT_EQ(timer.GetFPS(), 30.0) << "nothing measured yet";
    // A rate of 0 selects measuring, where the result comes from the last frame's duration:
    // 1000000 / 20000 = 50.
    timer.lastFrameDuration = 20000;
    EXPECT_EQ(timer.GetFPS(), 50.0);

    timer.Init(60);
    EXPECT_EQ(timer.GetFPS(), 60.0);
    int64_t first = timer.lastTick;
    // At a fixed rate Tick advances by the truncated frame length, 1000000 / 60 = 16666, however
    // little real time passed between the calls.
    EXPECT_EQ(timer.Tick(), first + 16666);
    EXPECT_EQ(timer.Tick(), first + 2 * 16666);
    EXPECT_EQ(timer.accumulated, 2 * 16666);

    timer.Init(-1);
    EXPECT_EQ(timer.lastTick, 0);
    // Since lastTick is 0 after Init(-1), the first measured duration is the whole clock reading.
    int64_t now = timer.Tick();
    EXPECT_EQ(timer.lastFrameDuration, now);
    EXPECT_EQ(g_GameTimer.GetFPS(), 30.0) << "the game timer starts measuring";
}

TEST(FrameRateTimer, ATinyRateGivesTheLongestFrameAndNeverWraps) {
    FrameRateTimer timer;
    // 1000000 divided by these rates exceeds the int64_t range, and for 5e-324 it is infinite even
    // as a double, so the frame length must be capped before conversion.
    for (double rate : {1.7e-37, 1e-300, 5e-324}) {
        timer.Init(rate);
        // Starting 5 below the maximum makes any longer frame overflow, so both sums must stop at
        // INT64_MAX.
        timer.lastTick = INT64_MAX - 5;
        timer.accumulated = INT64_MAX - 5;
        EXPECT_EQ(timer.Tick(), INT64_MAX) << rate;
        EXPECT_EQ(timer.lastFrameDuration, 1'000'000'000'000) << rate;
        EXPECT_EQ(timer.accumulated, INT64_MAX) << rate;
    }
}

}  // namespace

}  // namespace Timing_test
