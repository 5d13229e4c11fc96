// Shortcuts of the fast forms (VM_Fast.h) against the definitions they stand for, at the edges where
// they could part: the outcome table the expression runs' tests branch by (vmfast::Outcome,
// vmfast::OutcomeMask) against vmfast::Decide, which every other comparison uses; and the
// processor's truncation in vmfast::TruncI32 against the clamping conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Files/Code/VM_Fast.h"
#include "Platform/Saturate.h"

namespace VM_FastEdges_test {

TEST(VMFastEdges, TheOutcomeTableDecidesAsTheComparisonDoesForEveryKindAndDifference) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double e : {1e-11, 1e-5, 0.25, 0.999999}) {
        std::vector<double> differences = {0.0, -0.0, inf, -inf, nan, -nan, 1.0, -1.0, 1e300, -1e300,
                                           std::numeric_limits<double>::denorm_min()};
        for (double edge : {e, -e})
            for (double d : {edge, std::nextafter(edge, inf), std::nextafter(edge, -inf), edge * 2, edge / 2})
                differences.push_back(d);
        for (int32_t kind = vmfast::CMP_LT; kind <= vmfast::CMP_GT; ++kind)
            for (double d : differences) {
                const bool table = (vmfast::OutcomeMask(kind) >> vmfast::Outcome(d, e)) & 1;
                EXPECT_EQ(table, vmfast::Decide(kind, d, e)) << "kind " << kind << ", difference " << d << ", epsilon " << e;
            }
    }
}

TEST(VMFastEdges, TheTruncationToInt32GivesTheClampingConversionAtEveryEdge) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.99, -1.99, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
                                  1e300, -1e300, std::numeric_limits<double>::denorm_min()};
    for (double edge : {2147483647.0, 2147483648.0, -2147483648.0, -2147483649.0})
        for (double v : {edge, std::nextafter(edge, inf), std::nextafter(edge, -inf), edge + 0.5, edge - 0.5})
            values.push_back(v);
    for (double v : values) EXPECT_EQ(vmfast::TruncI32(v), Saturate_Int32(v)) << v;
}

}  // namespace VM_FastEdges_test
