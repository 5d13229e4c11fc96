// Values as text: number forms, strings, scalars, the visited set, integers in a base and the shortest
// round-trip form of doubles.
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "Platform/RValue_TestUtil.h"

namespace RValue_Text_test {

namespace {

// Checks the text writers against tables of expected strings. Most value cases go through
// AppendedText, which lets RValue_AppendText write one value into a fresh buffer. Starting at four
// bytes means longer results also pass through buffer growth. The visited-set test works on state
// that outlives a single call, so it removes each address it inserted. The integer and double
// formatters write into a caller's buffer and are checked directly.
std::string Text(const RValue& v, int32_t startCapacity = 4) { return AppendedText(v, startCapacity); }

RValue Of(uint32_t kind, int64_t bits = 0) { RValue v{}; v.kind = kind; v.v64 = bits; return v; }
RValue Real(double d) { RValue v = Of(KIND_REAL); v.val = d; return v; }

// Reals without a fraction print as integers and others with two decimals, so 3.14159 gives 3.14.
// 2^62 still prints as an integer, while 1e20, beyond the int64 range, takes the two-decimal form.
// An int32 with payload 0xFFFFFFFF reads as -1, and null payloads must give text without being
// followed.
TEST(RValueText, ScalarForms) {
    RValue b = Of(KIND_BOOL);
    const struct { RValue v; const char* text; } cases[] = {
        {Real(3), "3"},
        {Real(3.14159), "3.14"},
        {Real(-2.5), "-2.50"},
        {Real(0.5), "0.50"},
        {Real(-0.0), "0"},
        {Real(1e20), "100000000000000000000.00"},
        {Real(4611686018427387904.0), "4611686018427387904"},
        {Real(NAN), "NaN"},
        {Real(INFINITY), "inf"},
        {Real(-INFINITY), "-inf"},
        {Of(KIND_INT32, 0xFFFFFFFF), "-1"},
        {Of(KIND_INT64, -5), "-5"},
        {Of(KIND_REF, (int64_t)(RVALUE_REF_TAG | 100003u)), "ref 100003"},
        {Of(KIND_UNDEFINED), "undefined"},
        {Of(KIND_PTR, 0), "null"},
        {Of(KIND_OBJECT, 0), "null"},
        {Of(KIND_ARRAY, 0), "\"Warning: recursive array found\""},
        {Of(KIND_STRING, 0), ""},
        {Of(KIND_NULL), ""},
        {Of(KIND_VEC3), ""},
        {Of(KIND_ACCESSOR), ""},
        {Of(99), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(c.v), c.text) << RValue_KindName(&c.v);
    b.val = 1.0;
    EXPECT_EQ(Text(b), "1");
    b.val = NAN;
    EXPECT_EQ(Text(b), "1");
    b.val = 0.0;
    EXPECT_EQ(Text(b), "0");
    // The form of %p differs between C libraries, so the expected text comes from the same
    // conversion.
    char expected[64];
    snprintf(expected, sizeof expected, "%p", (void*)0x1234);
    EXPECT_EQ(Text(Of(KIND_PTR, 0x1234)), expected);
}

TEST(RValueText, TopLevelStringsAreUnquotedAndTheBufferGrows) {
    RValue s = Of(KIND_UNDEFINED);
    std::string long_text(3000, 'x');
    RValue_SetString(&s, long_text.c_str());
    EXPECT_EQ(Text(s, 1), long_text);
    RValue_SetString(&s, "a");
    EXPECT_EQ(Text(s), "a");
    RValue_Free(&s);
}

TEST(RValueText, AppendsAfterExistingText) {
    // With no buffer and zero capacity the first call has to allocate, and it updates all three
    // variables. The second continues at pos, so "1.50" and "42" join to "1.5042".
    int32_t capacity = 0;
    char* buffer = nullptr;
    char* pos = nullptr;
    RValue a = Real(1.5), b = Of(KIND_INT32, 42);
    RValue_AppendText(&pos, &buffer, &capacity, &a);
    RValue_AppendText(&pos, &buffer, &capacity, &b);
    EXPECT_STREQ(buffer, "1.5042");
    MM_Free(buffer);
}

TEST(RValueText, UnsetRaisesAndLeavesTheWriterUsable) {
    RValue unset = Of(KIND_UNSET);
    EXPECT_RAISES(Text(unset), "STRING argument is unset");
    // The call depth was restored by the unwinding: a later top-level call still starts afresh.
    EXPECT_EQ(Text(Real(7)), "7");
}

// Insertion returns the position in ascending address order: cells[3] lands at 0, cells[0] goes
// before it at 0, and cells[4] follows both at 2. A returned index goes stale once a lower address
// is added.
TEST(RValueText, VisitedSetKeepsAddressOrder) {
    int cells[5];
    const void* order[] = {&cells[3], &cells[0], &cells[4], &cells[1], &cells[2]};
    int32_t indices[5];
    for (int i = 0; i < 5; ++i) indices[i] = VisitedSet_Insert(order[i]);
    EXPECT_EQ(indices[0], 0);
    EXPECT_EQ(indices[1], 0);
    EXPECT_EQ(indices[2], 2);
    for (const void* p : order) EXPECT_TRUE(VisitedSet_Contains(p));
    int other;
    EXPECT_FALSE(VisitedSet_Contains(&other));
    // Wrong container at an index: nothing is removed.
    VisitedSet_RemoveAt(0, &cells[4]);
    EXPECT_TRUE(VisitedSet_Contains(&cells[0]));
    // With all five inserted, cells[i] sits at index i. Removing from the top keeps the lower
    // indices valid; going upward would shift them, and the address check would then remove
    // nothing.
    for (int i = 4; i >= 0; --i) VisitedSet_RemoveAt(i, &cells[i]);
    for (const void* p : order) EXPECT_FALSE(VisitedSet_Contains(p));
}

TEST(RValueText, IntegersInABase) {
    const struct { int32_t value, base; const char* text; } cases[] = {
        {255, 16, "ff"}, {-255, 16, "-ff"}, {5, 37, ""}, {5, 1, ""}, {0, 10, "0"},
        {35, 36, "z"}, {10, 2, "1010"}, {INT32_MIN, 10, "-2147483648"}, {INT32_MIN, 2, "-10000000000000000000000000000000"},
        {INT32_MAX, 36, "zik0zj"},
    };
    // The longest text is INT32_MIN in base 2: a sign, 32 digits and the terminator, 34 bytes.
    char buffer[40];
    for (const auto& c : cases) EXPECT_STREQ(IntToStringBase(c.value, buffer, c.base), c.text) << c.value << " " << c.base;
    EXPECT_STREQ(VM_IntToText(-8, buffer, 8), "-10");
}

TEST(RValueText, ShortestRoundTripDoubles) {
    // Magnitude alone does not decide the exponent form: 1e21 gives "1e+21", yet the larger 1.5e21
    // is written out in full. Unlike RValue_AppendText, this writer keeps the sign of -0.0 and
    // spells out "Infinity".
    const struct { double value; const char* text; } cases[] = {
        {0.1, "0.1"}, {123.456, "123.456"}, {1e21, "1e+21"}, {1.5e21, "1500000000000000000000"},
        {1e-7, "1e-7"}, {0.000001, "0.000001"}, {1.25e-6, "0.00000125"}, {-2.5e-7, "-2.5e-7"},
        {NAN, "NaN"}, {INFINITY, "Infinity"}, {-INFINITY, "-Infinity"}, {0.0, "0"}, {-0.0, "-0"},
        {100, "100"}, {-42, "-42"}, {1.0 / 3.0, "0.3333333333333333"}, {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"}, {123456789012345680000.0, "123456789012345680000"},
    };
    char buffer[64];
    for (const auto& c : cases) {
        char* end = DoubleToShortestString(buffer, c.value, 0, sizeof buffer);
        ASSERT_NE(end, nullptr) << c.text;
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(end, buffer + strlen(buffer));
    }
    EXPECT_EQ(DoubleToShortestString(buffer, 1.0, 0, 9), nullptr);           // below precision + 10
    EXPECT_EQ(DoubleToShortestString(buffer, 1.0 / 3.0, 0, 12), nullptr);  // text does not fit
    // The size 13 is exactly precision + 10, the smallest accepted. Precision is an upper limit on
    // digits: 2/3 rounds to 0.667, while 1.5 below gets no padding at five.
    EXPECT_NE(DoubleToShortestString(buffer, 2.0 / 3.0, 3, 13), nullptr);
    EXPECT_STREQ(buffer, "0.667");
    EXPECT_NE(DoubleToShortestString(buffer, 1.5, 5, 15), nullptr);
    EXPECT_STREQ(buffer, "1.5");
}

}  // namespace

}  // namespace RValue_Text_test
