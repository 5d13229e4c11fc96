// The offset/length range rule shared by the array and string built-ins that walk a range.
#include "Files/Function/Function_Range.h"

#include <cmath>

#include "Files/Code/Code_Args.h"

ArrayRange Array_RangeOf(int32_t length, double offset, double count) {
    ArrayRange range{0, 0, 1};
    if (length <= 0) return range;
    const double c = length;
    const double o1 = offset > -c ? offset : -c;
    const double o2 = o1 < c - 1 ? o1 : c - 1;
    int32_t start = static_cast<int32_t>(std::trunc(o2));
    if (start < 0) start += length;
    range.start = start;
    if (!(count < 0)) {
        // fmin ignores a NaN count: the range runs to the end.
        range.count = static_cast<int32_t>(std::trunc(std::fmin(count + start, c))) - start;
    } else {
        range.step = -1;
        range.count = static_cast<int32_t>(std::trunc(std::fmin(-count, double(start) + 1)));
    }
    if (range.count < 0) range.count = 0;
    return range;
}

ArrayRange Array_RangeFromArgs(int32_t length, const RValue* args, int32_t argc, int32_t first) {
    const double offset = argc > first ? PZGR(args, first) : 0.0;
    const double count = argc > first + 1 ? PZGR(args, first + 1) : double(length);
    return Array_RangeOf(length, offset, count);
}
