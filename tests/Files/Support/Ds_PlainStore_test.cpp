// What a container built-in reads and stores without the general paths: an int32 argument read in
// place from a real must equal the full conversion, and a plain value stored or copied out must leave
// exactly what the counted copy leaves, marks and flags included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Files/Code/Code_Args.h"
#include "Files/Support/Support_Data_Structures.h"

namespace Ds_PlainStore_test {

namespace {

RValue Real(double d, uint32_t marks = 0) {
    RValue v{};
    v.val = d;
    v.kind = KIND_REAL | marks;
    return v;
}

TEST(DsPlainStore, AnInt32ReadInPlaceEqualsTheFullConversion) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double cases[] = {0.0, -0.0, 0.9, -0.9, 7.0, -7.5, 2147483647.0, 2147483647.99, -2147483648.0,
                            -2147483648.99, 2147483648.0, -2147483649.0, 4294967296.5, -1e300, 1e300, nan,
                            std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()};
    for (double d : cases) {
        RValue arg = Real(d);
        EXPECT_EQ(PZGI32(&arg, 0), PZGI32_Converted(&arg, 0)) << d;
    }
    // A marked real (a nested container's index) and the other numeric kinds take the conversion.
    RValue marked = Real(5, DS_MARK_LIST);
    EXPECT_EQ(PZGI32(&marked, 0), 5);
    RValue args[2] = {Real(1.5), {}};
    args[1].v64 = 42;
    args[1].kind = KIND_INT64;
    EXPECT_EQ(PZGI32(args, 1), 42);
    EXPECT_EQ(PZGI32(args, 0), 1);
}

TEST(DsPlainStore, StoringAndCopyingOutMatchTheCountedCopy) {
    RValue text{};
    RValue_InitString(&text, "held");
    RValue int64{};
    int64.v64 = -3;
    int64.kind = KIND_INT64;
    RValue boolean{};
    boolean.val = 1;
    boolean.kind = KIND_BOOL;
    RValue undefined{};
    undefined.kind = KIND_UNDEFINED;
    const RValue values[] = {Real(2.5), Real(9, DS_MARK_MAP), int64, boolean, undefined, text};
    const RValue slots[] = {Real(-1), Real(3, DS_MARK_LIST), undefined, text, int64};
    for (const RValue& value : values) {
        for (const RValue& slot : slots) {
            for (bool strip : {false, true}) {
                RValue viaCopy{}, viaStore{}, viaOut{};
                RValue_Copy(&viaCopy, &slot);
                RValue_Copy(&viaStore, &slot);
                RValue_Copy(&viaOut, &slot);
                RValue_Copy(&viaCopy, &value);
                CDsGCProxy* proxy = nullptr;
                Ds_StoreValue(&proxy, DS_KIND_LIST, nullptr, &viaStore, &value);
                Ds_CopyOut(&viaOut, &value, strip);
                EXPECT_EQ(proxy, nullptr);
                EXPECT_EQ(std::memcmp(&viaStore, &viaCopy, sizeof(RValue)), 0) << value.kind << " over " << slot.kind;
                if (strip) viaCopy.kind &= ~DS_MARKS;
                EXPECT_EQ(std::memcmp(&viaOut, &viaCopy, sizeof(RValue)), 0) << value.kind << " over " << slot.kind;
                RValue_Free(&viaCopy);
                RValue_Free(&viaStore);
                RValue_Free(&viaOut);
            }
        }
    }
    // Every copy of the text was released: only the original's reference is left.
    EXPECT_EQ(text.pString->refCount.load(), 1);
    RValue_Free(&text);
}

}  // namespace

}  // namespace Ds_PlainStore_test
