// The builders of array results that built-ins of every family use: a new array of reals or of reals
// and strings, and one value appended to an array.
#pragma once
#include <cstdint>
#include <initializer_list>

struct RValue;

// A new array of `count` reals (reference count 1, no owner) in a result that holds nothing counted:
// its old payload is not released and its flags word is kept.
void CreateRealArray(RValue* result, int32_t count, const double* values);
inline void CreateRealArray(RValue* result, std::initializer_list<double> values) {
    CreateRealArray(result, int32_t(values.size()), values.begin());
}
// One element of a mixed array: the text (copied) when there is one, else the real.
struct MixedArrayItem {
    double real;
    const char* text;
};
// A new array of `count` elements, strings and reals, in a result that holds nothing counted (as
// CreateRealArray).
void CreateMixedArray(RValue* result, int32_t count, const MixedArrayItem* items);
// Appends a counted copy of the value (the array holds its own reference; the value is unchanged).
// Nothing happens when either is missing or the first value holds no array.
void ArrayAppendValue(RValue* arrayValue, const RValue* value);
