// Values a graphics built-in converts one by one (an array of colours, factors, uniforms or matrix
// entries), copied out of the storage that holds them before the first conversion.
#pragma once
#include <cstdint>
#include <vector>

#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"

// A conversion may run script (an element's valueOf or toString) that resizes, clears or frees the
// array the values sit in: a pointer into its elements would then read freed storage. The copies
// hold their own references, so every value (and the struct behind it) lives until the built-in is
// done, whatever the script did to the array.
class CopiedValues {
public:
    // `count` values from `values` (an argument block or an array's elements). Copying runs no script.
    CopiedValues(const RValue* values, int32_t count) {
        if (count < 0) count = 0;
        if (size_t(count) <= kSmall) {
            m_data = m_small;
        } else {
            m_big.resize(size_t(count));
            m_data = m_big.data();
        }
        for (int32_t i = 0; i < count; ++i) {
            m_data[i] = RValue{};
            m_data[i].kind = KIND_UNDEFINED;
            RValue_Copy(&m_data[i], &values[i]);
        }
        m_count = count;
    }
    // The first `most` elements of an array (all of them when it is shorter).
    CopiedValues(CScriptArray* array, int32_t most)
        : CopiedValues(array->elements, array->length < most ? array->length : most) {}
    ~CopiedValues() {
        for (int32_t i = 0; i < m_count; ++i) RValue_Free(&m_data[i]);
    }
    CopiedValues(const CopiedValues&) = delete;
    CopiedValues& operator=(const CopiedValues&) = delete;

    const RValue* Data() const { return m_data; }
    int32_t Count() const { return m_count; }

    // The first `count` elements of `array` as floats (a matrix, a vector), all copied before the
    // first is converted; false, with nothing read, when the array has fewer.
    static bool Floats(CScriptArray* array, int32_t count, float* out) {
        if (array->length < count) return false;
        const CopiedValues copies(array, count);
        for (int32_t i = 0; i < count; ++i) out[i] = float(RValue_ToReal(&copies.Data()[i]));
        return true;
    }

private:
    static constexpr size_t kSmall = 16;
    RValue m_small[kSmall];
    std::vector<RValue> m_big;
    RValue* m_data = nullptr;
    int32_t m_count = 0;
};
