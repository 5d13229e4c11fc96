// Date and time built-ins: creation and validity, shifting by calendar fields with the platform's
// normalisation, the fields and counts of a date, spans, comparisons, day and time parts, printed forms
// in the user's locale, and the timezone mode.
#include "Files/Function/Function_Date.h"

#include <locale.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Platform/RValue.h"

namespace {

// A datetime counts days from 30 December 1899, and 1 January 1970 is day 25569 of that count, so
// datetime 25569.0 is POSIX time 0.
constexpr double kUnixEpochDay = 25569.0;
constexpr double kSecondsPerDay = 86400.0;

// Shared by BreakDownPosix and DateCompose, which read it at the moment of the call. Changing it
// leaves stored datetimes as the same instants; what changes is the fields they break down to and
// the instant that given fields compose to.
bool s_useUTC = false;

// Days per month; index 0 is a placeholder so that index m is month m (1-12).
constexpr int32_t kMonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Centuries count only when divisible by 400: 1900 has 365 days, 2000 has 366. The year is 64-bit
// because callers add 1900 to a tm_year that may be near the int limit.
bool IsLeapYear(int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// A month outside 1 to 12 has 0 days, so no day number from 1 up fits in it and the table is not
// read out of bounds.
int32_t DaysInMonth(int64_t year, int32_t month) {
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : kMonthDays[month];
}

// The platform's break-down of a POSIX time in the current mode.
bool BreakDownPosix(int64_t seconds, struct tm* out) {
    const time_t t = static_cast<time_t>(seconds);
    memset(out, 0, sizeof *out);
    // The _r variants fill the caller's struct instead of a buffer shared between threads. They
    // give null when the year does not fit tm_year, and that becomes false here.
    return (s_useUTC ? gmtime_r(&t, out) : localtime_r(&t, out)) != nullptr;
}

// Gate for script-supplied datetimes: callers use the fields only after a true result, since the
// struct may be unset otherwise.
bool BreakDown(double datetime, struct tm* out) {
    if (!std::isfinite(datetime)) return false;
    const double seconds = (datetime - kUnixEpochDay) * kSecondsPerDay;
    // Converting a double beyond the int64 range (about 9.22e18) is undefined, so the limit sits
    // just inside it and is tested before Date_ToPosix makes the cast.
    if (seconds >= 9.2e18 || seconds <= -9.2e18) return false;
    return BreakDownPosix(Date_ToPosix(datetime), out);
}

// The platform's composition in the current mode; out-of-range fields are normalised. -1 on failure.
int64_t DateCompose(struct tm* fields) { return s_useUTC ? timegm(fields) : mktime(fields); }

// Composing also normalises the struct passed in, so the caller's fields may differ afterwards.
// The failure value is returned as it is, without conversion to a datetime.
double ComposeDatetime(struct tm* fields, double failure) {
    const int64_t t = DateCompose(fields);
    return t == -1 ? failure : Date_FromPosix(t);
}

// ---- The fields of one datetime ----

using Field = double (*)(const struct tm&);

// The sum is made in double because tm_year + 1900 could overflow an int for years near the upper
// limit.
double Year(const struct tm& t) { return double(t.tm_year) + 1900; }
// tm_mon runs from 0 to 11, while scripts see 1 to 12.
double Month(const struct tm& t) { return t.tm_mon + 1; }
double Day(const struct tm& t) { return t.tm_mday; }
double Hour(const struct tm& t) { return t.tm_hour; }
double Minute(const struct tm& t) { return t.tm_min; }
double Second(const struct tm& t) { return t.tm_sec; }
// Counts from 0 for Sunday to 6 for Saturday, unlike month and day, which start at 1.
double Weekday(const struct tm& t) { return t.tm_wday; }

// Counting through the year with the month table, in 32-bit arithmetic; 0 before year 0.
struct YearCount {
    // Starts at 1 on 1 January, whereas seconds below starts at 0 at that day's midnight.
    int32_t dayOfYear = 0;
    int32_t seconds = 0;
};
// For 1 March 2024, 01:00:00, tm_mon is 2, so January and February add 31 + 29 = 60 days.
// dayOfYear is then 61 and seconds is 60 * 86400 + 3600 = 5187600. A whole leap year has 31622400
// seconds, well within 32 bits.
bool CountYear(const struct tm& t, YearCount* out) {
    if (t.tm_year < -1900) return false;
    const int64_t year = int64_t(t.tm_year) + 1900;
    int32_t daysBefore = 0;
    // With tm_mon counted from 0, the loop covers just the complete months before the current one;
    // January adds nothing.
    for (int32_t m = 1; m <= t.tm_mon && m <= 12; ++m) daysBefore += DaysInMonth(year, m);
    out->dayOfYear = daysBefore + t.tm_mday;
    out->seconds = (daysBefore + t.tm_mday - 1) * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    return true;
}

// Counts completed groups of seven days from 1 January, whatever weekday the year starts on: days
// 1 to 6 give 0, day 7 gives 1 and day 365 gives 52.
double Week(const struct tm& t) {
    YearCount c;
    return CountYear(t, &c) ? std::floor(c.dayOfYear / 7.0) : 0;
}
double DayOfYear(const struct tm& t) {
    YearCount c;
    return CountYear(t, &c) ? c.dayOfYear : 0;
}
// Integer division drops the unfinished hour: 5187600 seconds give hour 1441, and so does any
// second up to 5191199.
double HourOfYear(const struct tm& t) {
    YearCount c;
    return CountYear(t, &c) ? c.seconds / 3600 : 0;
}
double MinuteOfYear(const struct tm& t) {
    YearCount c;
    return CountYear(t, &c) ? c.seconds / 60 : 0;
}
double SecondOfYear(const struct tm& t) {
    YearCount c;
    return CountYear(t, &c) ? c.seconds : 0;
}
double DaysInMonthOf(const struct tm& t) { return DaysInMonth(int64_t(t.tm_year) + 1900, t.tm_mon + 1); }
double DaysInYearOf(const struct tm& t) { return IsLeapYear(int64_t(t.tm_year) + 1900) ? 366 : 365; }
double LeapYearOf(const struct tm& t) { return IsLeapYear(int64_t(t.tm_year) + 1900) ? 1 : 0; }

// A field of the broken-down argument, or the member's initial value when it cannot be broken down.
template <Field Get, int Failure>
void F_DateField(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Stored first so that a failed break-down needs no branch of its own. It also makes the
    // result a real, which is why the success path can write val alone.
    RValue_SetReal(result, Failure);
    struct tm t;
    if (BreakDown(PZGR(args, 0), &t)) result->val = Get(t);
}

// ---- Creation and validity ----

void F_DateCurrentDatetime(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, Date_FromPosix(static_cast<int64_t>(time(nullptr))));
}

// Fields out of range roll over into the next larger one: month 13 of 2023 is stored as tm_mon 12
// with tm_year 123 and composes to January 2024. The fields are read in the current timezone mode.
void F_DateCreateDatetime(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Remains the result when the date cannot be composed and the error is raised.
    RValue_SetReal(result, 0);
    struct tm t;
    memset(&t, 0, sizeof t);
    const int32_t year = PZGI32(args, 0);
    const int32_t month = PZGI32(args, 1);
    // Years below 1900 are taken as 1900. The subtraction cannot overflow, as it runs only for
    // years from 1900 up.
    t.tm_year = year < 1900 ? 0 : year - 1900;
    // The lowest month has no month before it to count from: a date that cannot be composed.
    const bool monthFits = month != INT32_MIN;
    t.tm_mon = monthFits ? month - 1 : 0;
    t.tm_mday = PZGI32(args, 2);
    t.tm_hour = PZGI32(args, 3);
    t.tm_min = PZGI32(args, 4);
    t.tm_sec = PZGI32(args, 5);
    // A negative value asks mktime to work out whether daylight saving applies on that local date;
    // 0 would declare standard time even in summer.
    t.tm_isdst = -1;
    const int64_t composed = monthFits ? DateCompose(&t) : -1;
    if (composed == -1) {
        Error_Report("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect");
        return;
    }
    result->val = Date_FromPosix(composed);
}

// Checks the fields without composing them, so nothing rolls over: 29 February passes in 2024 and
// fails in 2023.
void F_DateValidDatetime(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t year = PZGI32(args, 0);
    // As unsigned, a negative field becomes a huge one, and the upper limit alone rejects it: hour
    // -1 turns into 4294967295, which is not below 24. The day stays signed and has its own lower
    // test.
    const uint32_t month = static_cast<uint32_t>(PZGI32(args, 1));
    const int32_t day = PZGI32(args, 2);
    const uint32_t hour = static_cast<uint32_t>(PZGI32(args, 3));
    const uint32_t minute = static_cast<uint32_t>(PZGI32(args, 4));
    const uint32_t second = static_cast<uint32_t>(PZGI32(args, 5));
    const bool valid = year >= 1970 && month >= 1 && month <= 12 && day >= 1 &&
                       day <= DaysInMonth(year, static_cast<int32_t>(month)) && hour < 24 && minute < 60 && second < 60;
    RValue_SetReal(result, valid ? 1 : 0);
}

// ---- Shifting ----

enum IncField { INC_YEAR, INC_MONTH, INC_WEEK, INC_DAY, INC_HOUR, INC_MINUTE, INC_SECOND };

// Shifts by changing one calendar field and letting the composition normalise the rest. 31 January
// plus one month becomes day 31 of February, which composes to 3 March, or 2 March in a leap year.
template <IncField F>
void F_DateInc(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1);
    struct tm t;
    if (!BreakDown(PZGR(args, 0), &t)) return;
    const int32_t n = PZGI32(args, 1);
    // Fields are ints: a shift that leaves their range cannot be composed.
    auto add = [](int& field, int64_t amount) {
        // Added in 64 bits so that the range test sees the true sum; an int addition could already
        // have overflowed.
        const int64_t value = int64_t(field) + amount;
        if (value < INT32_MIN || value > INT32_MAX) return false;
        field = static_cast<int>(value);
        return true;
    };
    bool ok = false;
    // F is a template constant, so each instantiation takes a single case of this switch.
    switch (F) {
        case INC_YEAR: ok = add(t.tm_year, n); break;
        case INC_MONTH: ok = add(t.tm_mon, n); break;
        // Widened before the multiplication, because seven times a large week count does not fit
        // 32 bits.
        case INC_WEEK: ok = add(t.tm_mday, int64_t(n) * 7); break;
        case INC_DAY: ok = add(t.tm_mday, n); break;
        case INC_HOUR: ok = add(t.tm_hour, n); break;
        case INC_MINUTE: ok = add(t.tm_min, n); break;
        case INC_SECOND: ok = add(t.tm_sec, n); break;
    }
    if (ok) result->val = ComposeDatetime(&t, -1);
}

// ---- Spans and comparisons ----

// The distance in days, times a factor, over a divisor given in hundredths (whole numbers: clang takes
// no floating-point template arguments; each divisor is exact as a double); nothing is rounded.
template <int Factor, int DivisorHundredths>
void F_DateSpan(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The absolute difference makes the order of the two arguments irrelevant.
    const double days = std::fabs(PZGR(args, 0) - PZGR(args, 1));
    // Divisor 36525 stands for 365.25 days, so 730.5 days are 2 years, or 24 months with factor
    // 12. For hours, 1.5 days * 24 / 1 gives 36.
    RValue_SetReal(result, days * Factor / (DivisorHundredths / 100.0));
}

// A pair with a NaN is neither equal nor greater and falls through to -1.
double Sign(double a, double b) { return a == b ? 0 : a > b ? 1 : -1; }

void F_DateCompareDatetime(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, Sign(PZGR(args, 0), PZGR(args, 1)));
}

using Key = double (*)(const struct tm&);
double DateKey(const struct tm& t) { return t.tm_mday + t.tm_mon * 31.0 + t.tm_year * 366.0; }
// Seconds since midnight in the current mode: 13:01:05 gives 46800 + 60 + 5 = 46865.
double TimeKey(const struct tm& t) { return t.tm_sec + t.tm_min * 60.0 + t.tm_hour * 3600.0; }

// Dates that cannot be broken down are compared by their datetimes' whole days (dates) or day
// fractions (times) instead.
template <Key K, bool Dates>
void F_DateCompareParts(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const double a = PZGR(args, 0), b = PZGR(args, 1);
    struct tm ta, tb;
    // Both must break down. If one fails, both sides use the fallback, so a field key is not
    // compared with a raw number.
    if (BreakDown(a, &ta) && BreakDown(b, &tb)) {
        RValue_SetReal(result, Sign(K(ta), K(tb)));
        return;
    }
    double ia, ib;
    // modf cuts toward zero and gives both parts the sign of the input: -1.25 splits into -1 and
    // -0.25. An infinite value has fraction 0.
    const double fa = std::modf(a, &ia), fb = std::modf(b, &ib);
    RValue_SetReal(result, Dates ? Sign(ia, ib) : Sign(fa, fb));
}

// ---- Day and time parts ----

void F_DateDateOf(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1);
    struct tm t;
    if (!BreakDown(PZGR(args, 0), &t)) return;
    // Midnight of the current mode's day. Cutting the datetime's fraction instead would give UTC
    // midnight, which is another instant in most local zones.
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    result->val = ComposeDatetime(&t, -1);
}

void F_DateTimeOf(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, -1);
    struct tm t;
    if (!BreakDown(PZGR(args, 0), &t)) return;
    // Moves the time of day to 1 January 1970, so that results from different dates can be
    // compared. In UTC mode, 06:00 of any day gives about 25569.25.
    t.tm_mday = 1;
    t.tm_mon = 0;
    t.tm_year = 70;
    // 1 January 1970 was a Thursday, weekday 4.
    t.tm_wday = 4;
    t.tm_yday = 0;
    // The flag from the original date may not hold in January 1970, so mktime has to determine it
    // again.
    t.tm_isdst = -1;
    result->val = ComposeDatetime(&t, -1);
}

// ---- Printed forms ----

// The user's locale for dates, held in a locale object of our own: switching the process locale
// would change how other threads print numbers.
locale_t UserLocale() {
    // Initialised once, on first use, even when several threads arrive together, and kept for the
    // life of the process.
    static const locale_t s_locale = [] {
        locale_t l = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
        // If this fallback fails too, the null is kept, and F_DateString then prints with plain
        // strftime.
        if (!l) l = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        return l;
    }();
    return s_locale;
}

// The template argument is the strftime conversion letter: c for date and time, x for the date, X
// for the time.
template <char Conversion>
void F_DateString(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    struct tm t;
    if (!BreakDown(PZGR(args, 0), &t)) {
        RValue_SetString(result, "invalid time");
        return;
    }
    static const char kFormat[3] = {'%', Conversion, 0};
    char text[1024];
    const locale_t locale = UserLocale();
    const size_t n = locale ? strftime_l(text, sizeof text, kFormat, &t, locale) : strftime(text, sizeof text, kFormat, &t);
    // strftime returns 0 when the text does not fit and leaves the buffer unspecified, so the
    // terminator at index 0 turns that case into an empty text.
    text[n < sizeof text ? n : 0] = 0;
    RValue_SetString(result, text);
}

// ---- Today and the timezone mode ----

void F_DateIsToday(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    struct tm t, now;
    // Both times are broken down in the same mode, so "today" changes at local or UTC midnight
    // accordingly.
    if (!BreakDown(PZGR(args, 0), &t) || !Date_GetCurrentTM(&now)) return;
    result->val = t.tm_year == now.tm_year && t.tm_mon == now.tm_mon && t.tm_yday == now.tm_yday ? 1 : 0;
}

void F_DateSetTimezone(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Any non-zero number selects UTC, and the getter reports it back as 1.
    s_useUTC = PZGI32(args, 0) != 0;
    RValue_SetReal(result, 0);
}

void F_DateGetTimezone(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, s_useUTC ? 1 : 0); }

// ---- Registration ----

struct DateRegistration {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
};

// Rows are registered from top to bottom. The template arguments pick the field and the value
// given for a datetime that cannot be broken down: -1 for plain fields, 0 for most counts and 365
// for the days in a year.
const DateRegistration kRegistrations[] = {
    {"date_current_datetime", F_DateCurrentDatetime, 0},
    {"date_create_datetime", F_DateCreateDatetime, 6},
    {"date_valid_datetime", F_DateValidDatetime, 6},
    {"date_inc_year", F_DateInc<INC_YEAR>, 2},
    {"date_inc_month", F_DateInc<INC_MONTH>, 2},
    {"date_inc_week", F_DateInc<INC_WEEK>, 2},
    {"date_inc_day", F_DateInc<INC_DAY>, 2},
    {"date_inc_hour", F_DateInc<INC_HOUR>, 2},
    {"date_inc_minute", F_DateInc<INC_MINUTE>, 2},
    {"date_inc_second", F_DateInc<INC_SECOND>, 2},
    {"date_get_year", F_DateField<Year, -1>, 1},
    {"date_get_month", F_DateField<Month, -1>, 1},
    {"date_get_day", F_DateField<Day, -1>, 1},
    {"date_get_hour", F_DateField<Hour, -1>, 1},
    {"date_get_minute", F_DateField<Minute, -1>, 1},
    {"date_get_second", F_DateField<Second, -1>, 1},
    {"date_get_weekday", F_DateField<Weekday, -1>, 1},
    {"date_get_week", F_DateField<Week, -1>, 1},
    {"date_get_day_of_year", F_DateField<DayOfYear, 0>, 1},
    {"date_get_hour_of_year", F_DateField<HourOfYear, 0>, 1},
    {"date_get_minute_of_year", F_DateField<MinuteOfYear, 0>, 1},
    {"date_get_second_of_year", F_DateField<SecondOfYear, 0>, 1},
    {"date_year_span", F_DateSpan<1, 36525>, 2},
    {"date_month_span", F_DateSpan<12, 36525>, 2},
    {"date_week_span", F_DateSpan<1, 700>, 2},
    {"date_day_span", F_DateSpan<1, 100>, 2},
    {"date_hour_span", F_DateSpan<24, 100>, 2},
    {"date_minute_span", F_DateSpan<1440, 100>, 2},
    {"date_second_span", F_DateSpan<86400, 100>, 2},
    {"date_compare_datetime", F_DateCompareDatetime, 2},
    {"date_compare_date", F_DateCompareParts<DateKey, true>, 2},
    {"date_compare_time", F_DateCompareParts<TimeKey, false>, 2},
    {"date_date_of", F_DateDateOf, 1},
    {"date_time_of", F_DateTimeOf, 1},
    {"date_datetime_string", F_DateString<'c'>, 1},
    {"date_date_string", F_DateString<'x'>, 1},
    {"date_time_string", F_DateString<'X'>, 1},
    {"date_days_in_month", F_DateField<DaysInMonthOf, 0>, 1},
    {"date_days_in_year", F_DateField<DaysInYearOf, 365>, 1},
    {"date_leap_year", F_DateField<LeapYearOf, 0>, 1},
    {"date_is_today", F_DateIsToday, 1},
    {"date_set_timezone", F_DateSetTimezone, 1},
    {"date_get_timezone", F_DateGetTimezone, 0},
};

}  // namespace

// POSIX second 10 is stored as 10.5 seconds into day 25569. Converted back it is about 10.5, which
// the cast cuts to 10; without the half, rounding could yield 9.999 and so 9.
double Date_FromPosix(int64_t seconds) { return (double(seconds) + 0.5) / kSecondsPerDay + kUnixEpochDay; }

// The cast needs a finite value inside the int64 range. This function does not test for that;
// BreakDown does before it calls.
int64_t Date_ToPosix(double datetime) { return static_cast<int64_t>((datetime - kUnixEpochDay) * kSecondsPerDay); }

bool Date_IsUTC() { return s_useUTC; }

bool Date_GetCurrentTM(struct tm* out) { return BreakDownPosix(static_cast<int64_t>(time(nullptr)), out); }

void Function_Date_Init() {
    for (const DateRegistration& r : kRegistrations) Function_Register(r.name, r.entry, r.argc);
}
