// Saturating conversion of doubles to int32: NaN, the range's ends and just inside them, infinities,
// truncation toward zero, and the rounding form's ties.
#include "Platform/Saturate.h"
#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>

namespace Saturate_test {

namespace {

TEST(Saturate, TruncatesAndSaturatesAtTheEnds) {
    struct Case {
        double in;
        int32_t truncated, rounded;
    };
    const Case cases[] = {
        {NAN, 0, 0},
        {-NAN, 0, 0},
        {INFINITY, INT32_MAX, INT32_MAX},
        {-INFINITY, INT32_MIN, INT32_MIN},
        {DBL_MAX, INT32_MAX, INT32_MAX},
        {-DBL_MAX, INT32_MIN, INT32_MIN},
        {1e10, INT32_MAX, INT32_MAX},
        {-1e10, INT32_MIN, INT32_MIN},
        {2147483648.0, INT32_MAX, INT32_MAX},
        {2147483647.0, INT32_MAX, INT32_MAX},
        {2147483646.9, 2147483646, 2147483647},
        {2147483646.5, 2147483646, 2147483646},  // tie: to the even neighbour
        {2147483647.5, INT32_MAX, INT32_MAX},     // rounds to 2^31, still the end
        {-2147483648.0, INT32_MIN, INT32_MIN},
        {-2147483648.9, INT32_MIN, INT32_MIN},
        {-2147483649.0, INT32_MIN, INT32_MIN},
        {-2147483647.9, -2147483647, INT32_MIN},
        {0.0, 0, 0},
        {-0.0, 0, 0},
        {DBL_MIN, 0, 0},
        {-DBL_MIN, 0, 0},
        {0.5, 0, 0},
        {1.5, 1, 2},
        {2.5, 2, 2},
        {-0.5, 0, 0},
        {-1.5, -1, -2},
        {-2.5, -2, -2},
        {3.9, 3, 4},
        {-3.9, -3, -4},
        {double(2147483520.0f), 2147483520, 2147483520},  // the largest float below 2^31
        {double(2147483648.0f), INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in);
        EXPECT_EQ(Saturate_Int32(c.in), c.truncated);
        EXPECT_EQ(Saturate_RoundInt32(c.in), c.rounded);
    }
}

static_assert(Saturate_Int32(-7.9) == -7 && Saturate_Int32(1e300) == INT32_MAX, "usable in constant expressions");

}  // namespace

}  // namespace Saturate_test
