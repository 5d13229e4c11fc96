// The sequence a script value names: by name, as the sequence struct itself, or by index; other
// structs and unknown names or indices name none.
#include <gtest/gtest.h>

#include "Files/Function/Function_Asset.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/TimeLine/SequenceFixture.h"
#include "Platform/RValue.h"
#include "kit/SequenceWriter.h"

namespace Sequence_FromValue_test {

// Loads one curve and two sequences through the fixture, then hands Sequence_GetFromValue values
// of three kinds and compares the result with the pointers read from slots 0 and 1. Object builds
// the struct values by setting the pointer and kind directly.
class SequenceFromValue : public seqfix::SequenceTest {};

RValue Object(CScriptObject* object) {
    RValue v = {{0}, 0, KIND_UNDEFINED};
    v.pObj = object;
    v.kind = KIND_OBJECT;
    return v;
}

TEST_F(SequenceFromValue, NamesStructsAndIndices) {
    kit::CurveDef curve;
    curve.name = "ac_fade";
    kit::SequenceDef first, second;
    first.name = "seq_first";
    second.name = "seq_second";
    ASSERT_TRUE(Load({curve}, {first, second})) << Error();
    CSequence* a = Seq(0);
    CSequence* b = Seq(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);

    RValue name = {{0}, 0, KIND_UNDEFINED};
    RValue_SetString(&name, "seq_second");
    EXPECT_EQ(Sequence_GetFromValue(&name), b);
    RValue_SetString(&name, "seq_none");
    EXPECT_EQ(Sequence_GetFromValue(&name), nullptr);
    RValue_Free(&name);

    const RValue sequence = Object(a);
    EXPECT_EQ(Sequence_GetFromValue(&sequence), a);
    // A curve is also a KIND_OBJECT value, so the kind alone cannot tell it from a sequence. The
    // null check comes first because a null object would prove nothing here.
    const RValue other = Object(CurveList_Get(0));
    ASSERT_NE(other.pObj, nullptr);
    EXPECT_EQ(Sequence_GetFromValue(&other), nullptr);

    // The fraction is cut off, not rounded: 1.9 gives slot 1, where rounding would give the empty
    // slot 2. 1e12 does not fit an int32_t.
    const struct {
        double index;
        CSequence* expected;
    } cases[] = {{0, a}, {1, b}, {1.9, b}, {2, nullptr}, {-1, nullptr}, {1e12, nullptr}};
    for (const auto& c : cases) {
        RValue index;
        RValue_SetReal(&index, c.index);
        EXPECT_EQ(Sequence_GetFromValue(&index), c.expected) << c.index;
    }
}

}  // namespace Sequence_FromValue_test
