// Doubles brought into int32 without the undefined conversion of a value out of range: positions,
// sizes and counts computed in double from script or package numbers end up as int32.
#pragma once
#include <cmath>
#include <cstdint>

// Truncated toward zero; below or above the int32 range the nearest end of it, NaN 0. A float
// converts to double exactly, so float callers get the same answers.
constexpr int32_t Saturate_Int32(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The same for int64 (sums of many int32 steps).
constexpr int64_t Saturate_Int64(double v) {
    if (!(v == v)) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}

// To nearest with ties to even (the default rounding mode, which the run-time never changes),
// then saturated as above.
inline int32_t Saturate_RoundInt32(double v) { return Saturate_Int32(std::nearbyint(v)); }
