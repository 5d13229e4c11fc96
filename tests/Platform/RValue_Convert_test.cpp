// Value conversions: a table of kind x value -> number or error message, the string parsers with the
// "ref " retry, and the hash rules.
#include "Platform/RValue.h"
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include "Platform/RValue_TestUtil.h"

namespace RValue_Convert_test {

namespace {

// Each row runs twice: silently (the fallback result, the error flag set) and raised (the message).
class RValueConvert : public ::testing::Test {
protected:
    void SetUp() override { Error_ClearFlag(); }
    // Silence and the error flag are shared by all tests, so both are reset here even when a test
    // stops early.
    void TearDown() override {
        Error_SetSilent(false);
        Error_ClearFlag();
    }
};

// These builders zero the whole value first, so the flags and the unused payload bits are known.
// What they make owns nothing and needs no RValue_Free.
RValue Real(double d) { RValue v{}; v.kind = KIND_REAL; v.val = d; return v; }
// A bool keeps its payload as a double, 1.0 or 0.0, in the same field as a real.
RValue Bool(bool b) { RValue v{}; v.kind = KIND_BOOL; v.val = b ? 1.0 : 0.0; return v; }
RValue Int32(int32_t i) { RValue v{}; v.kind = KIND_INT32; v.v32 = i; return v; }
RValue Int64(int64_t i) { RValue v{}; v.kind = KIND_INT64; v.v64 = i; return v; }
// Stores raw payload bits under any kind number, including kinds that don't exist, such as 20 or
// 40. The bits are not a real object, so such a value must not be copied or freed as a counted
// kind.
RValue OfKind(uint32_t kind, int64_t bits = 0) { RValue v{}; v.kind = kind; v.v64 = bits; return v; }

using Str = ScopedString;

struct Row {
    const char* label;
    std::function<RValue()> make;  // plain values only (no counted kinds)
    double expected;               // expected result as a double (int results compared exactly)
    const char* error;             // expected message, or null for none
};

// Takes any of the converters, whatever number type it returns. Rows without an error run only the
// silent pass; rows with one run again to check the message.
template <typename Fn>
void CheckRows(const std::vector<Row>& rows, Fn convert) {
    for (const Row& row : rows) {
        RValue v = row.make();
        {
            // The braces end the silence before the raised pass below; with it still active,
            // EXPECT_RAISES would have no error to catch.
            ErrorSilentScope silent;
            // Cleared for each row, because a flag left by the row before would make a good
            // conversion look failed.
            Error_ClearFlag();
            // One comparison serves int, bool, real and pointer results by way of double. Beyond
            // 2^53 a double rounds, so INT64_MAX becomes 2^63 on both sides and still matches.
            EXPECT_EQ(static_cast<double>(convert(&v)), row.expected) << row.label;
            EXPECT_EQ(Error_GetFlag(), row.error != nullptr) << row.label;
        }
        if (row.error) {
            EXPECT_RAISES(convert(&v), row.error);
        }
    }
}

// Serves as an input in the kind tables and as the mark for "does not parse" in the string table.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reals drop their fraction toward zero, clamp at the int32 limits (1e10 gives 2147483647) and
// turn NaN into 0. Pointers, refs and int64 values are not clamped but keep their low 32 bits:
// 0x100000002 gives 2. Arrays, undefined and unset are named in the message; other refused kinds
// are given by number.
TEST_F(RValueConvert, ToInt32ByKind) {
    CheckRows({
        {"real 3.9", [] { return Real(3.9); }, 3, nullptr},
        {"real -3.9", [] { return Real(-3.9); }, -3, nullptr},
        {"real 1e10", [] { return Real(1e10); }, 2147483647, nullptr},
        {"real -1e10", [] { return Real(-1e10); }, -2147483648.0, nullptr},
        {"real NaN", [] { return Real(kNaN); }, 0, nullptr},
        {"bool true", [] { return Bool(true); }, 1, nullptr},
        {"ptr", [] { return OfKind(KIND_PTR, 0x1234567800000005); }, 5, nullptr},
        {"int32", [] { return Int32(-9); }, -9, nullptr},
        {"ref", [] { return OfKind(KIND_REF, (int64_t)(RVALUE_REF_TAG | 100003u)); }, 100003, nullptr},
        {"int64", [] { return Int64(0x100000002); }, 2, nullptr},
        {"array", [] { return OfKind(KIND_ARRAY); }, 0, "I32 argument is array"},
        {"undefined", [] { return OfKind(KIND_UNDEFINED); }, 0, "I32 argument is undefined"},
        {"vec3", [] { return OfKind(KIND_VEC3); }, 0, "I32 argument incorrect type 4"},
        {"null", [] { return OfKind(KIND_NULL); }, 0, "I32 argument incorrect type 12"},
        {"kind 20", [] { return OfKind(20); }, 0, "I32 argument incorrect type 20"},
        {"unset", [] { return OfKind(KIND_UNSET); }, 0, "I32 argument is unset"},
    }, RValue_ToInt32);
}

// Only the low half of a ref is its number, and it is sign-extended: 0xFFFFFFFF gives -1, not
// 4294967295. A pointer keeps all its bits here. The array message begins with "INT64" where the
// others begin with "I64", and the texts are matched as they stand.
TEST_F(RValueConvert, ToInt64ByKind) {
    CheckRows({
        {"real 1e10", [] { return Real(1e10); }, 1e10, nullptr},
        {"real 1e300", [] { return Real(1e300); }, (double)INT64_MAX, nullptr},
        {"real NaN", [] { return Real(kNaN); }, 0, nullptr},
        {"ptr", [] { return OfKind(KIND_PTR, 0x123456789); }, (double)0x123456789, nullptr},
        {"int32 sign-extended", [] { return Int32(-1); }, -1, nullptr},
        {"ref low half", [] { return OfKind(KIND_REF, (int64_t)(RVALUE_REF_TAG | 0xFFFFFFFFu)); }, -1, nullptr},
        {"int64", [] { return Int64(-5); }, -5, nullptr},
        {"array", [] { return OfKind(KIND_ARRAY); }, 0, "INT64 argument is array"},
        {"undefined", [] { return OfKind(KIND_UNDEFINED); }, 0, "I64 argument is undefined"},
        {"accessor", [] { return OfKind(KIND_ACCESSOR); }, 0, "I64 argument incorrect type 11"},
        {"unset", [] { return OfKind(KIND_UNSET); }, 0, "I64 argument is unset"},
    }, RValue_ToInt64);
}

// Pointers are refused here although both integer conversions accept them. The message names the
// kind in words, with "unknown" for a number that has no name.
TEST_F(RValueConvert, ToRealByKind) {
    CheckRows({
        {"real", [] { return Real(2.5); }, 2.5, nullptr},
        {"bool", [] { return Bool(false); }, 0, nullptr},
        {"int32", [] { return Int32(-7); }, -7, nullptr},
        {"ref", [] { return OfKind(KIND_REF, (int64_t)(RVALUE_REF_TAG | 0xFFFFFFFFu)); }, -1, nullptr},
        {"int64", [] { return Int64(1LL << 40); }, (double)(1LL << 40), nullptr},
        {"array", [] { return OfKind(KIND_ARRAY); }, 0, "REAL argument incorrect type array"},
        {"ptr", [] { return OfKind(KIND_PTR, 8); }, 0, "REAL argument incorrect type ptr"},
        {"undefined", [] { return OfKind(KIND_UNDEFINED); }, 0, "REAL argument incorrect type undefined"},
        {"vec44", [] { return OfKind(KIND_VEC44); }, 0, "REAL argument incorrect type vec44"},
        {"iterator", [] { return OfKind(KIND_ITERATOR); }, 0, "REAL argument incorrect type iterator"},
        {"null", [] { return OfKind(KIND_NULL); }, 0, "REAL argument incorrect type null"},
        {"kind 40", [] { return OfKind(40); }, 0, "REAL argument incorrect type unknown"},
        {"unset", [] { return OfKind(KIND_UNSET); }, 0, "REAL argument is unset"},
    }, RValue_ToReal);
}

// A number is true only above 0.5, so 0.6 is true while 0.5 and a ref of -1 are false. Undefined
// is false without an error, unlike in the number conversions, and pointers and structs are true
// when their payload is not zero.
TEST_F(RValueConvert, ToBoolByKind) {
    CheckRows({
        {"real 0.6", [] { return Real(0.6); }, 1, nullptr},
        {"real 0.5", [] { return Real(0.5); }, 0, nullptr},
        {"real NaN", [] { return Real(kNaN); }, 0, nullptr},
        {"ptr", [] { return OfKind(KIND_PTR, 16); }, 1, nullptr},
        {"null ptr", [] { return OfKind(KIND_PTR, 0); }, 0, nullptr},
        {"undefined", [] { return OfKind(KIND_UNDEFINED); }, 0, nullptr},
        {"struct", [] { return OfKind(KIND_OBJECT, 64); }, 1, nullptr},
        {"int32 0", [] { return Int32(0); }, 0, nullptr},
        {"ref -1", [] { return OfKind(KIND_REF, (int64_t)(RVALUE_REF_TAG | 0xFFFFFFFFu)); }, 0, nullptr},
        {"int64", [] { return Int64(3); }, 1, nullptr},
        {"array", [] { return OfKind(KIND_ARRAY); }, 0, "bool argument is array"},
        {"vec4", [] { return OfKind(KIND_VEC4); }, 0, "bool argument incorrect type 8"},
        {"unset", [] { return OfKind(KIND_UNSET); }, 0, "bool argument is unset"},
    }, RValue_ToBool);
}

// Arrays, pointers and structs give their payload address unchanged, without reading what it
// points to, which is why made-up addresses work in these rows. Numbers become integers first:
// 77.9 gives 77, and an int32 of -2 stays negative.
TEST_F(RValueConvert, ToPointerByKind) {
    CheckRows({
        {"real", [] { return Real(77.9); }, 77, nullptr},
        {"array", [] { return OfKind(KIND_ARRAY, 0x1000); }, 0x1000, nullptr},
        {"ptr", [] { return OfKind(KIND_PTR, 0x2000); }, 0x2000, nullptr},
        {"struct", [] { return OfKind(KIND_OBJECT, 0x3000); }, 0x3000, nullptr},
        {"int32", [] { return Int32(-2); }, -2, nullptr},
        {"undefined", [] { return OfKind(KIND_UNDEFINED); }, 0, "PTR argument is undefined"},
        {"null", [] { return OfKind(KIND_NULL); }, 0, "PTR argument incorrect type 12"},
        {"unset", [] { return OfKind(KIND_UNSET); }, 0, "PTR argument is unset"},
    }, RValue_ToPointer);
}

TEST_F(RValueConvert, StringsParseWithThePlatformPrefixRules) {
    struct Case {
        const char* text;
        double real;        // NaN: the real conversion fails
        int64_t integer;    // used when intOk
        bool intOk;
    };
    // Parsing skips leading blanks and stops at the first character that doesn't fit, succeeding
    // if anything was read. That is why "0x10" is a valid integer 0: the '0' is taken and the 'x'
    // ends it. For "-7.5" the integer parser stops at the dot and gives -7.
    const Case cases[] = {
        {"  42xyz", 42, 42, true},
        {"12abc", 12, 12, true},
        {"-7.5", -7.5, -7, true},
        {"0x10", 16, 0, true},            // strtod reads hexadecimal; strtol base 10 stops at the x
        {"inf", INFINITY, 0, false},
        {"4294967297", 4294967297.0, 4294967297LL, true},
        {"ref 100005", 100005, 0, false},  // only the real parsers retry after "ref "
        {"xyz", kNaN, 0, false},
        {"", kNaN, 0, false},
    };
    for (const Case& c : cases) {
        double d = -1;
        bool realOk = String_ToReal(c.text, &d);
        EXPECT_EQ(realOk, !std::isnan(c.real)) << c.text;
        // The value is compared only after a success, since a failing row expects NaN, which
        // equals nothing, itself included.
        if (realOk) {
            EXPECT_EQ(d, c.real) << c.text;
        }
        int64_t n = -1;
        EXPECT_EQ(String_ToInt64(c.text, &n), c.intOk) << c.text;
        if (c.intOk) {
            EXPECT_EQ(n, c.integer) << c.text;
        }
    }
    int32_t low = 0;
    ASSERT_TRUE(String_ToInt32("4294967297", &low));
    // 4294967297 is 2^32 + 1, so its low half is 1.
    EXPECT_EQ(low, 1);
    ASSERT_TRUE(String_ToInt32("99999999999999999999", &low));  // saturates, then keeps the low half
    // The 64-bit parse stops at 0x7FFFFFFFFFFFFFFF, whose low half is 0xFFFFFFFF, or -1 as an
    // int32.
    EXPECT_EQ(low, -1);
}

TEST_F(RValueConvert, StringValuesConvertOrReportWithTheirText) {
    Str spaced("  42xyz"), bad("xyz"), ref("ref 100005"), upper("TRUE"), mixed("False"), yes("yes"),
        point6("0.6"), point5("0.5"), hex("0x1F"), bare("1F");
    EXPECT_EQ(RValue_ToInt32(&spaced.v), 42);
    EXPECT_EQ(RValue_ToInt64(&spaced.v), 42);
    EXPECT_EQ(RValue_ToReal(&spaced.v), 42.0);

    EXPECT_RAISES(RValue_ToInt32(&bad.v), "unable to convert string \"xyz\" to integer");
    EXPECT_RAISES(RValue_ToInt64(&bad.v), "unable to convert string \"xyz\" to int64");
    EXPECT_RAISES(RValue_ToReal(&bad.v), "unable to convert string \"xyz\" to number");
    EXPECT_RAISES(RValue_ToBool(&bad.v), "unable to convert string \"xyz\" to bool");
    {
        ErrorSilentScope silent;
        EXPECT_EQ(RValue_ToInt32(&bad.v), 0);
        EXPECT_EQ(RValue_ToReal(&bad.v), 0.0);
        EXPECT_TRUE(Error_GetFlag());
    }

    // The real conversion retries after "ref ", and the bool conversion accepts the same text,
    // while the integer one refuses it.
    EXPECT_EQ(RValue_ToReal(&ref.v), 100005.0);
    EXPECT_TRUE(RValue_ToBool(&ref.v));
    EXPECT_RAISES(RValue_ToInt32(&ref.v), "unable to convert string \"ref 100005\" to integer");

    // The words true and false match in any mix of case; other words, such as "yes", are errors.
    // Numeric text follows the same 0.5 limit as real values.
    EXPECT_TRUE(RValue_ToBool(&upper.v));
    EXPECT_FALSE(RValue_ToBool(&mixed.v));
    EXPECT_TRUE(RValue_ToBool(&point6.v));
    EXPECT_FALSE(RValue_ToBool(&point5.v));
    EXPECT_RAISES(RValue_ToBool(&yes.v), "unable to convert string \"yes\" to bool");

    // Text becomes a pointer as hexadecimal, with or without the "0x", so "1F" gives 31 where a
    // decimal parse would stop after the 1.
    EXPECT_EQ(RValue_ToPointer(&hex.v), 31);
    EXPECT_EQ(RValue_ToPointer(&bare.v), 31);
}

TEST_F(RValueConvert, MissingTextConvertsAsZeroWithoutError) {
    RValue noRecord = OfKind(KIND_STRING, 0);
    Str noText(nullptr);
    // Two different ways of having no text: a string value whose record pointer is null, and one
    // built from a null text. Each converter must handle both, and the hashes below still tell
    // them apart.
    for (RValue* v : {&noRecord, &noText.v}) {
        EXPECT_EQ(RValue_ToInt32(v), 0);
        EXPECT_EQ(RValue_ToInt64(v), 0);
        EXPECT_EQ(RValue_ToReal(v), 0.0);
        EXPECT_FALSE(RValue_ToBool(v));
        EXPECT_EQ(RValue_ToPointer(v), 0);
    }
    EXPECT_EQ(RValue_Hash(&noRecord), 0u);
    EXPECT_EQ(RValue_Hash(&noText.v), 0xFFFFFFFFu);
}

TEST_F(RValueConvert, CheckedParsersSetFailedAndReportOnlyWhenAsked) {
    bool failed = false;
    EXPECT_EQ(String_ToRealChecked("ref 3.5", 1, &failed), 3.5);
    EXPECT_FALSE(failed);
    EXPECT_EQ(String_ToRealChecked("abc", 0, &failed), 0.0);  // no report: nothing raised
    EXPECT_TRUE(failed);
    EXPECT_RAISES(String_ToRealChecked("abc", 1, &failed), "unable to convert string \"abc\" to float");
    // failed is still true from the calls before, so the false checked next proves that a
    // successful parse clears it and doesn't merely leave it alone.
    EXPECT_TRUE(String_ToBoolChecked("ref 1", 1, &failed));
    EXPECT_FALSE(failed);
    EXPECT_RAISES(String_ToBoolChecked("maybe", 1, &failed), "unable to convert string \"maybe\" to bool");
    EXPECT_EQ(String_ToInt64Checked("-12", 1, &failed), -12);
    EXPECT_FALSE(failed);
    {
        ErrorSilentScope silent;
        EXPECT_EQ(String_ToInt64Checked("ref 12", 1, &failed), 0);  // no retry for integers
        EXPECT_TRUE(failed);
    }
    EXPECT_RAISES(String_ToInt64Checked("ref 12", 1, &failed), "unable to convert string \"ref 12\" to int64");
}

TEST_F(RValueConvert, HashRules) {
    RValue undefined = OfKind(KIND_UNDEFINED);
    EXPECT_EQ(RValue_Hash(&undefined), 1u);
    RValue t = Bool(true), f = Bool(false);
    // The value of a bool plays no part in its hash, so equal hashes don't mean equal values.
    EXPECT_EQ(RValue_Hash(&t), RValue_Hash(&f));
    RValue r = Real(-3.7);
    // The real is cut to -3 first and then wrapped to unsigned, so reals that differ only in their
    // fraction share a hash.
    EXPECT_EQ(RValue_Hash(&r), (uint32_t)-3);
    RValue p = OfKind(KIND_PTR, 0x1122334455667788);
    EXPECT_EQ(RValue_Hash(&p), 0x55667788u);
    RValue vec = OfKind(KIND_VEC3, 0xAABBCCDD00000042);
    EXPECT_EQ(RValue_Hash(&vec), 0x42u);
    Str a("abc"), b("abc");
    // Two separate records with equal text must hash alike, which shows that the characters are
    // hashed and not the record's address.
    EXPECT_NE(a.v.pString, b.v.pString);
    EXPECT_EQ(RValue_Hash(&a.v), 0xCADBBE3Du);
    EXPECT_EQ(RValue_Hash(&b.v), 0xCADBBE3Du);
    RValue unset = OfKind(KIND_UNSET, 0x99);
    {
        ErrorSilentScope silent;
        // Even with the error flagged, the result is the low half of the payload and not the 0
        // that the conversions fall back to.
        EXPECT_EQ(RValue_Hash(&unset), 0x99u);
        EXPECT_TRUE(Error_GetFlag());
    }
    EXPECT_RAISES(RValue_Hash(&unset), "HASH argument is unset");
}

}  // namespace

}  // namespace RValue_Convert_test
