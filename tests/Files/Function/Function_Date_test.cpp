// Date and time members through the built-in function table: creation in UTC, fields, arithmetic over
// month ends and leap years, validity, week and year counts, spans, comparisons, parts and the
// timezone mode.
#include <cmath>
#include <string>
#include <vector>

#include "FunctionTestUtil.h"
#include "Files/Function/Function_Date.h"

namespace Function_Date_test {

namespace {

// Wraps a number as the real value that the built-in functions take as an argument.
Val R(double d) { return Val::Real(d); }

// Runs in UTC mode so that results do not depend on the machine's zone; the mode is put back after.
class DateBuiltins : public BuiltinTest {
protected:
    // The mode is read before the switch to UTC, because TearDown restores from wasUTC; read
    // afterwards, it would just record UTC.
    void SetUp() override {
        BuiltinTest::SetUp();
        Function_Free();
        Function_Date_Init();
        wasUTC = Date_IsUTC();
        Call("date_set_timezone", {R(1)});
    }
    // The mode goes back before the base class tears down, since the restore is itself a call
    // through the fixture.
    void TearDown() override {
        Call("date_set_timezone", {R(wasUTC ? 1 : 0)});
        BuiltinTest::TearDown();
    }
    static double Num(const char* name, std::vector<Val> args) { return CallWith(name, args).Real(); }
    // Goes through the built-in function with the fields unchanged, so tests can pass values
    // outside the calendar's ranges. A time left out means midnight.
    static double Create(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return Num("date_create_datetime", {R(y), R(mo), R(d), R(h), R(mi), R(s)});
    }
    // Year, month, day, hour, minute, second of a datetime.
    static std::vector<double> Fields(double dt) {
        std::vector<double> out;
        // This order fixes how the F lists in the tests are read.
        for (const char* name : {"date_get_year", "date_get_month", "date_get_day", "date_get_hour", "date_get_minute",
                                 "date_get_second"})
            out.push_back(Num(name, {R(dt)}));
        return out;
    }
    bool wasUTC = false;
};

using F = std::vector<double>;

TEST_F(DateBuiltins, CreationKeepsHalfASecondAndRoundTrips) {
    const double epoch = Create(1970, 1, 1);
    // A datetime counts days, and the start of 1970 is day 25569. The extra 0.5 / 86400 is half a
    // second, so a small rounding error in the double stays within the same second.
    EXPECT_DOUBLE_EQ(epoch, 25569 + 0.5 / 86400);
    EXPECT_EQ(Num("date_get_year", {R(epoch)}), 1970);
    EXPECT_EQ(Fields(Create(2024, 2, 29, 23, 59, 58)), (F{2024, 2, 29, 23, 59, 58}));
    EXPECT_EQ(Fields(Create(2000, 12, 31, 12, 0, 1)), (F{2000, 12, 31, 12, 0, 1}));
    EXPECT_EQ(Num("date_get_weekday", {R(Create(2024, 3, 10))}), 0);  // a Sunday
    EXPECT_EQ(Num("date_get_weekday", {R(epoch)}), 4);                // a Thursday
    // Out-of-range fields are normalised by the composition.
    EXPECT_EQ(Fields(Create(2023, 13, 32)), (F{2024, 2, 1, 0, 0, 0}));
    // A composition the platform cannot represent as a time is an error; caught, the result is 0.
    EXPECT_RAISES(Create(1969, 12, 31, 23, 59, 59), "invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
    // Set only after the raising check, so the same call can now be read for its result. One
    // second before 1970 is POSIX time -1, which is also what the C library's time conversions
    // return on failure.
    Error_SetSilent(true);
    EXPECT_EQ(Create(1969, 12, 31, 23, 59, 59), 0);
    // The current time is a datetime of today.
    const double now = Num("date_current_datetime", {});
    EXPECT_GT(now, Create(2020, 1, 1));
    EXPECT_EQ(Num("date_is_today", {R(now)}), 1);
    // One unit is a day, so this is the same time yesterday.
    EXPECT_EQ(Num("date_is_today", {R(now - 1)}), 0);
}

TEST_F(DateBuiltins, ArithmeticOverMonthEnds) {
    const double jan31 = Create(2023, 1, 31, 10, 30, 0);
    // The month moves and the day number stays, spilling over if the month is too short: 31
    // February 2023 is three days past the 28th, hence 3 March. In the leap year below it is two
    // days past the 29th, hence 2 March.
    EXPECT_EQ(Fields(Num("date_inc_month", {R(jan31), R(1)})), (F{2023, 3, 3, 10, 30, 0}));
    EXPECT_EQ(Fields(Num("date_inc_month", {R(Create(2024, 1, 31)), R(1)})), (F{2024, 3, 2, 0, 0, 0}));
    EXPECT_EQ(Fields(Num("date_inc_month", {R(jan31), R(-2)})), (F{2022, 12, 1, 10, 30, 0}));  // Nov 31 -> Dec 1
    // 2025 has no 29 February, so the day spills into 1 March.
    EXPECT_EQ(Fields(Num("date_inc_year", {R(Create(2024, 2, 29)), R(1)})), (F{2025, 3, 1, 0, 0, 0}));
    EXPECT_EQ(Fields(Num("date_inc_week", {R(Create(2023, 12, 28)), R(1)})), (F{2024, 1, 4, 0, 0, 0}));
    EXPECT_EQ(Fields(Num("date_inc_day", {R(Create(2024, 2, 28)), R(1)})), (F{2024, 2, 29, 0, 0, 0}));
    EXPECT_EQ(Fields(Num("date_inc_hour", {R(Create(2023, 12, 31, 23)), R(2)})), (F{2024, 1, 1, 1, 0, 0}));
    EXPECT_EQ(Fields(Num("date_inc_minute", {R(jan31), R(-31)})), (F{2023, 1, 31, 9, 59, 0}));
    EXPECT_EQ(Fields(Num("date_inc_second", {R(jan31), R(3600 * 24)})), (F{2023, 2, 1, 10, 30, 0}));
    // Compares the doubles themselves, not the fields: jan31 already carries its half second, and
    // a second one added on rebuilding would go unseen in whole seconds.
    EXPECT_EQ(Num("date_inc_day", {R(jan31), R(0)}), jan31);
    // A shift the fields cannot hold gives the initial value.
    EXPECT_EQ(Num("date_inc_year", {R(jan31), R(2147483647)}), -1);
    // A datetime that is not a number has no fields to shift and gives the same -1.
    EXPECT_EQ(Num("date_inc_day", {R(NAN), R(1)}), -1);
}

TEST_F(DateBuiltins, IncrementByZeroKeepsTheDateInLocalModeToo) {
    Call("date_set_timezone", {R(0)});
    EXPECT_EQ(Num("date_get_timezone", {}), 0);
    const double dt = Create(2023, 7, 15, 13, 45, 10);
    // Breaking down and composing must agree on the zone and on daylight saving, or a zero step
    // would move the time. A July date falls in summer time in many zones.
    EXPECT_EQ(Num("date_inc_day", {R(dt), R(0)}), dt);
    EXPECT_EQ(Fields(dt), (F{2023, 7, 15, 13, 45, 10}));
    // Any nonzero argument such as 5 selects UTC, and the mode reads back as 1.
    Call("date_set_timezone", {R(5)});
    EXPECT_EQ(Num("date_get_timezone", {}), 1);
}

TEST_F(DateBuiltins, Validity) {
    // Unlike creation, which normalises, validity rejects a field out of range. 1900 is no leap
    // year because it divides by 100 but not by 400, while 2000 divides by both. 31 December 1969
    // is a real date but lies before the first one accepted.
    const struct {
        int y, mo, d, h, mi, s;
        double valid;
    } cases[] = {
        {2024, 2, 29, 0, 0, 0, 1}, {2023, 2, 29, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0}, {2000, 2, 29, 0, 0, 0, 1},
        {1969, 12, 31, 0, 0, 0, 0}, {1970, 1, 1, 0, 0, 0, 1}, {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 23, 59, 59, 1},
        {2024, 1, 1, 0, 60, 0, 0}, {2024, 1, 1, 0, 0, 60, 0}, {2024, 0, 1, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0},
        {2024, 4, 31, 0, 0, 0, 0}, {2024, 4, 0, 0, 0, 0, 0}, {2024, 1, 1, -1, 0, 0, 0}, {-5, 1, 1, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Num("date_valid_datetime", {R(c.y), R(c.mo), R(c.d), R(c.h), R(c.mi), R(c.s)}), c.valid)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    }
}

TEST_F(DateBuiltins, WeeksAndCountsThroughTheYear) {
    const struct {
        // The expected week is the day of the year divided by 7, rounded down, whatever the
        // weekday: day 6 gives 0, day 7 gives 1 and day 365 gives 52. Days count from 1 but hours,
        // minutes and seconds from 0, so 1 March 2024, day 61, has 60 full days behind it: 60 * 24
        // = 1440 hours.
        double dt;
        double week, dayOfYear, hourOfYear, minuteOfYear, secondOfYear;
    } cases[] = {
        {Create(2023, 1, 1), 0, 1, 0, 0, 0},
        {Create(2023, 1, 1, 5, 30), 0, 1, 5, 330, 19800},
        {Create(2023, 1, 6), 0, 6, 120, 7200, 432000},
        {Create(2023, 1, 7), 1, 7, 144, 8640, 518400},
        {Create(2024, 3, 1), 8, 61, 1440, 86400, 5184000},
        {Create(2023, 12, 31, 23, 59, 59), 52, 365, 8759, 525599, 31535999},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Num("date_get_week", {R(c.dt)}), c.week) << c.dayOfYear;
        EXPECT_EQ(Num("date_get_day_of_year", {R(c.dt)}), c.dayOfYear);
        EXPECT_EQ(Num("date_get_hour_of_year", {R(c.dt)}), c.hourOfYear) << c.dayOfYear;
        EXPECT_EQ(Num("date_get_minute_of_year", {R(c.dt)}), c.minuteOfYear) << c.dayOfYear;
        EXPECT_EQ(Num("date_get_second_of_year", {R(c.dt)}), c.secondOfYear) << c.dayOfYear;
    }
    EXPECT_EQ(Num("date_days_in_month", {R(Create(2024, 2, 10))}), 29);
    EXPECT_EQ(Num("date_days_in_month", {R(Create(2023, 2, 10))}), 28);
    EXPECT_EQ(Num("date_days_in_month", {R(Create(2023, 12, 10))}), 31);
    EXPECT_EQ(Num("date_days_in_year", {R(Create(2024, 5, 5))}), 366);
    EXPECT_EQ(Num("date_leap_year", {R(Create(2100, 5, 5))}), 0);
    // Values that cannot be broken down give each member's initial value.
    const struct {
        // The failure value differs by member, so a caller cannot test for -1 alone: a failed day
        // count gives 365, an ordinary result.
        const char* name;
        double failure;
    } failures[] = {{"date_get_year", -1}, {"date_get_week", -1}, {"date_get_day_of_year", 0},
                    {"date_days_in_year", 365}, {"date_leap_year", 0}, {"date_date_of", -1}, {"date_time_of", -1}};
    for (const auto& f : failures) {
        // 1e300 is finite yet far beyond any representable time, so a check for infinity alone
        // would not catch it.
        EXPECT_EQ(Num(f.name, {R(1e300)}), f.failure) << f.name;
        EXPECT_EQ(Num(f.name, {R(INFINITY)}), f.failure) << f.name;
    }
    EXPECT_EQ(Call("date_datetime_string", {R(NAN)}).Text(), "invalid time");
}

TEST_F(DateBuiltins, SpansComparisonsAndParts) {
    // 730.5 days is two average years of 365.25 days, or 24 months of 30.4375. By the calendar, b
    // is noon on 31 December 2021, half a day short of two years, yet the spans come out as 2 and
    // 24.
    const double a = Create(2020, 1, 1), b = a + 730.5;
    EXPECT_EQ(Num("date_year_span", {R(a), R(b)}), 2);
    // The later date comes first here and the span is still positive.
    EXPECT_EQ(Num("date_month_span", {R(b), R(a)}), 24);
    // Spans keep their fraction: 3.5 / 7 = 0.5.
    EXPECT_EQ(Num("date_week_span", {R(a), R(a + 3.5)}), 0.5);
    EXPECT_EQ(Num("date_day_span", {R(b), R(a)}), 730.5);
    EXPECT_EQ(Num("date_hour_span", {R(a), R(a + 0.25)}), 6);
    EXPECT_EQ(Num("date_minute_span", {R(a), R(a + 0.5)}), 720);
    EXPECT_EQ(Num("date_second_span", {R(a), R(a + 0.5)}), 43200);

    // nextDay is later by date but earlier by time of day, so comparing it with evening gives
    // opposite signs for the two parts.
    const double morning = Create(2024, 5, 6, 8), evening = Create(2024, 5, 6, 20), nextDay = Create(2024, 5, 7, 1);
    EXPECT_EQ(Num("date_compare_datetime", {R(morning), R(evening)}), -1);
    EXPECT_EQ(Num("date_compare_datetime", {R(evening), R(morning)}), 1);
    EXPECT_EQ(Num("date_compare_datetime", {R(evening), R(evening)}), 0);
    EXPECT_EQ(Num("date_compare_date", {R(morning), R(evening)}), 0);
    EXPECT_EQ(Num("date_compare_date", {R(nextDay), R(evening)}), 1);
    EXPECT_EQ(Num("date_compare_time", {R(nextDay), R(evening)}), -1);
    EXPECT_EQ(Num("date_compare_time", {R(morning), R(Create(2001, 1, 1, 8))}), 0);

    EXPECT_EQ(Fields(Num("date_date_of", {R(evening)})), (F{2024, 5, 6, 0, 0, 0}));
    // The time part is placed on 1 January 1970, so it is still a datetime whose fields can be
    // read.
    EXPECT_EQ(Fields(Num("date_time_of", {R(Create(2024, 5, 6, 20, 15, 30))})), (F{1970, 1, 1, 20, 15, 30}));
    EXPECT_FALSE(Call("date_datetime_string", {R(evening)}).Text().empty());
    EXPECT_FALSE(Call("date_time_string", {R(evening)}).Text().empty());
    // A failed conversion also gives non-empty text, so the check is against that text.
    EXPECT_NE(Call("date_date_string", {R(evening)}).Text(), "invalid time");
}

TEST_F(DateBuiltins, CurrentFieldsFollowTheMode) {
    struct tm now;
    // Stops the test on failure, before the fields of now are read.
    ASSERT_TRUE(Date_GetCurrentTM(&now));
    const time_t t = time(nullptr);
    struct tm utc;
    gmtime_r(&t, &utc);
    // The clock is read twice, so the seconds may differ; only the year is compared.
    EXPECT_EQ(now.tm_year, utc.tm_year);
    // A second is seldom an exact fraction of a day in a double, so the way back must still land
    // on the same whole second.
    EXPECT_EQ(Date_ToPosix(Date_FromPosix(123456789)), 123456789);
}

}  // namespace

}  // namespace Function_Date_test
