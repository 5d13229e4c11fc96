// The offset/length rule of the built-ins that take a range of an array (or of a string's characters):
// a start element, a count and a direction.
#pragma once
#include <cstdint>

struct RValue;

struct ArrayRange {
    int32_t start;  // first element visited
    int32_t count;  // elements visited
    int32_t step;   // +1 forward, -1 backward
};

// The range over `length` elements for an offset and a length given as reals: the offset is limited to
// [-length, length - 1] (NaN counts as -length) and truncated, negative offsets count from the end; a
// length >= 0 (or NaN) runs forward to at most the end, a negative one backward to at most element 0.
// An empty sequence gives an empty range.
ArrayRange Array_RangeOf(int32_t length, double offset, double count);
// The same with the offset and length read as reals from args[first] and args[first + 1] when the call
// passed them (defaults: offset 0, length the whole sequence).
ArrayRange Array_RangeFromArgs(int32_t length, const RValue* args, int32_t argc, int32_t first);
