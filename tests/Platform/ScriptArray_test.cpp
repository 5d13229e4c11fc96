// Script arrays: growth on write, copy-on-write seen from two owners, index errors (the largest
// index included), stores whose value moves with the vector, and replacing a non-array.
#include "ObjectTestUtil.h"
#include "RValue_TestUtil.h"
#include "Platform/ScriptArray_Results.h"

namespace ScriptArray_test {

namespace {

class ScriptArrayTest : public ObjectWorld {
protected:
    RValue a = MakeUndefined();
    RValue b = MakeUndefined();
    void TearDown() override {
        RValue_Free(&a);
        RValue_Free(&b);
        ObjectWorld::TearDown();
    }
    static constexpr int64_t kOwnerA = 0x1000;
    static constexpr int64_t kOwnerB = 0x2000;
};

void Store(RValue* variable, int32_t index, double value) {
    RValue v = MakeReal(value);
    RValue_AssignIndexed(variable, &v, nullptr, index);
}

double At(const RValue& variable, int32_t index) { return variable.pArray->elements[index].val; }

}  // namespace

TEST_F(ScriptArrayTest, WritingPastTheEndGrowsWithZeros) {
    Store(&a, 5, 7.0);
    ASSERT_EQ(a.Kind(), KIND_ARRAY);
    ASSERT_EQ(a.pArray->length, 6);
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(a.pArray->elements[i].Kind(), KIND_REAL);
        EXPECT_EQ(At(a, i), 0.0);
    }
    EXPECT_EQ(At(a, 5), 7.0);
}

TEST_F(ScriptArrayTest, CopyOnWriteAsSeenFromTwoOwners) {
    g_fArrayCopyOnWrite = true;
    g_CurrentArrayOwner = kOwnerA;
    Store(&a, 0, 1.0);
    Store(&a, 1, 2.0);
    RValue_Copy(&b, &a);  // the second instance takes the same array
    ASSERT_EQ(a.pArray, b.pArray);
    EXPECT_EQ(a.pArray->refCount, 2);
    EXPECT_EQ(a.pArray->owner, kOwnerA);

    // The owner's own write is seen through both variables.
    Store(&a, 0, 10.0);
    EXPECT_EQ(At(b, 0), 10.0);

    // The other instance's write clones first: the owner's array is unchanged.
    g_CurrentArrayOwner = kOwnerB;
    Store(&b, 1, 20.0);
    ASSERT_NE(a.pArray, b.pArray);
    EXPECT_EQ(At(a, 1), 2.0);
    EXPECT_EQ(At(b, 1), 20.0);
    EXPECT_EQ(At(b, 0), 10.0);
    EXPECT_EQ(a.pArray->refCount, 1);
    EXPECT_EQ(b.pArray->refCount, 1);
    EXPECT_EQ(b.pArray->owner, kOwnerB);
}

// A slot released twice (a built-in that freed its result, then raised before setting it again, and
// the unwinding that releases it once more) counts the array down once: a count too low would let a
// write through the other variable change both.
TEST_F(ScriptArrayTest, ASlotReleasedTwiceCountsTheArrayDownOnce) {
    g_fArrayCopyOnWrite = true;
    g_CurrentArrayOwner = kOwnerA;
    Store(&a, 0, 1.0);
    RValue_Copy(&b, &a);
    CScriptArray* shared = a.pArray;
    ASSERT_EQ(shared->refCount, 2);
    RValue_Free(&b);
    EXPECT_EQ(shared->refCount, 1);
    RValue_Free(&b);
    EXPECT_EQ(shared->refCount, 1);
    EXPECT_EQ(b.Kind(), KIND_UNDEFINED);
    EXPECT_EQ(b.pArray, nullptr);
}

TEST_F(ScriptArrayTest, AForeignGrowingWriteClonesBeforeItGrows) {
    g_fArrayCopyOnWrite = true;
    g_CurrentArrayOwner = kOwnerA;
    Store(&a, 0, 1.0);
    RValue_Copy(&b, &a);
    CScriptArray* original = a.pArray;

    g_CurrentArrayOwner = kOwnerB;
    RValue element = MakeUndefined();
    ASSERT_EQ(Array_GetElement(&element, &b, nullptr, 4, true, true), 1);
    EXPECT_NE(b.pArray, original);
    EXPECT_EQ(b.pArray->length, 5);
    // The owner never sees its array change, not even its length.
    EXPECT_EQ(a.pArray, original);
    EXPECT_EQ(original->length, 1);
    EXPECT_EQ(At(a, 0), 1.0);
    EXPECT_EQ(element.Kind(), KIND_PTR);
    CScriptArray* named = nullptr;
    EXPECT_EQ(Array_ElementOfRef(&element, &named), &b.pArray->elements[4]);
    EXPECT_EQ(named, b.pArray);
}

TEST_F(ScriptArrayTest, AssignIndexedKeepsASoleReferenceWhateverItsOwner) {
    g_fArrayCopyOnWrite = true;
    g_CurrentArrayOwner = kOwnerA;
    Store(&a, 0, 1.0);
    CScriptArray* array = a.pArray;
    g_CurrentArrayOwner = kOwnerB;
    Store(&a, 0, 2.0);
    EXPECT_EQ(a.pArray, array);
    EXPECT_EQ(At(a, 0), 2.0);
}

TEST_F(ScriptArrayTest, BadIndicesFillTheErrorRecordAndChangeNothing) {
    Store(&a, 2, 1.0);
    struct Case {
        int32_t index;
        bool viaGetElement;
    } cases[] = {{-1, false}, {-7, true}, {INT32_MAX, false}, {INT32_MAX, true}};
    for (const Case& c : cases) {
        g_ArrayIndexError = {0, 0, 0, 0, 0};
        if (c.viaGetElement) {
            RValue result = MakeUndefined();
            EXPECT_EQ(Array_GetElement(&result, &a, nullptr, c.index, true, true), 0) << c.index;
            EXPECT_EQ(result.Kind(), KIND_REAL);
            EXPECT_EQ(result.val, 0.0);
        } else {
            Store(&a, c.index, 5.0);
        }
        EXPECT_EQ(g_ArrayIndexError.pending, 1) << c.index;
        EXPECT_EQ(g_ArrayIndexError.index, c.index);
        EXPECT_EQ(g_ArrayIndexError.secondIndex, 0);
        EXPECT_EQ(g_ArrayIndexError.length, 3);
        EXPECT_EQ(g_ArrayIndexError.extra, -1);
        EXPECT_EQ(a.pArray->length, 3);
    }
    // A read past the end is an error too, and leaves the array as it was.
    RValue result = MakeUndefined();
    EXPECT_EQ(Array_GetElement(&result, &a, nullptr, 3, false, false), 0);
    EXPECT_EQ(a.pArray->length, 3);
}

TEST_F(ScriptArrayTest, StoringAnElementPastTheEndCopiesItAfterTheVectorMoves) {
    for (int32_t i = 0; i < 4; ++i) {
        RValue text = MakeUndefined();
        RValue_SetString(&text, i == 1 ? "second" : "other");
        RValue_AssignIndexed(&a, &text, nullptr, i);
        RValue_Free(&text);
    }
    RValue* element = &a.pArray->elements[1];
    Array_SetValue(&a, element, nullptr, 1000);
    ASSERT_EQ(a.pArray->length, 1001);
    EXPECT_STREQ(RValue_GetText(&a.pArray->elements[1000]), "second");
    EXPECT_EQ(a.pArray->elements[1000].pString, a.pArray->elements[1].pString);
    EXPECT_EQ(a.pArray->elements[1].pString->refCount.load(), 2);
}

TEST_F(ScriptArrayTest, IndexedAssignmentToAStringReplacesIt) {
    RValue_SetString(&a, "text");
    SharedString* record = a.pString;
    SharedString_AddRef(record);
    Store(&a, 0, 3.0);
    EXPECT_EQ(a.Kind(), KIND_ARRAY);
    EXPECT_EQ(record->refCount.load(), 1);
    SharedString_Release(record);
}

TEST_F(ScriptArrayTest, ReadsAndWritesReportTheirErrors) {
    RValue number = MakeReal(1.0);
    RValue result = MakeUndefined();
    EXPECT_RAISES(Array_GetElement(&result, &number, nullptr, 0, false, false), "trying to index a variable which is not an array");

    Store(&a, 0, 1.0);
    a.pArray->arrayFlags |= ARRAY_FLAG_IMMUTABLE;
    RValue v = MakeReal(2.0);
    EXPECT_RAISES(Array_SetValue(&a, &v, nullptr, 0), "Unable to write to immutable array");
    EXPECT_EQ(At(a, 0), 1.0);

    RValue unset = MakeUndefined();
    unset.kind = KIND_UNSET;
    EXPECT_RAISES(RValue_ArrayElementAddress(&unset, 0), "ARRAY argument is unset");
}

TEST_F(ScriptArrayTest, CloneCopiesARangeAndMovesTheCallersReference) {
    for (int32_t i = 0; i < 5; ++i) Store(&a, i, i * 1.5);
    a.pArray->IncRef();  // a second holder
    CScriptArray* part = CScriptArray::Clone(a.pArray, kOwnerB, 1, 3);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->length, 3);
    EXPECT_EQ(part->elements[0].val, 1.5);
    EXPECT_EQ(part->elements[2].val, 4.5);
    EXPECT_EQ(part->owner, kOwnerB);
    EXPECT_EQ(part->refCount, 1);
    EXPECT_EQ(a.pArray->refCount, 1);
    EXPECT_EQ(CScriptArray::Clone(nullptr, 0, 0, ARRAY_ALL_ELEMENTS), nullptr);
}

TEST_F(ScriptArrayTest, GrowingAnElementAtATimeReallocatesRarely) {
    // a[i] = i for rising i: the vector keeps room ahead, so it moves a few dozen times, not once
    // per element, and every element keeps its value across the moves.
    int32_t moves = 0;
    const RValue* last = nullptr;
    for (int32_t i = 0; i < 100000; ++i) {
        Store(&a, i, double(i));
        if (a.pArray->elements != last) ++moves;
        last = a.pArray->elements;
    }
    EXPECT_EQ(a.pArray->length, 100000);
    EXPECT_LT(moves, 60);
    for (int32_t i = 0; i < 100000; i += 997) EXPECT_EQ(At(a, i), double(i));
}

TEST_F(ScriptArrayTest, ShrinkingAndGrowingAgainGivesZerosNotOldElements) {
    // The room left behind by a shrink holds released elements: growing back must not show them.
    for (int32_t i = 0; i < 40; ++i) {
        RValue text = MakeUndefined();
        RValue_SetString(&text, "element");
        RValue_AssignIndexed(&a, &text, nullptr, i);
        RValue_Free(&text);
    }
    ASSERT_TRUE(a.pArray->Resize(3));
    ASSERT_TRUE(a.pArray->Resize(40));
    EXPECT_EQ(a.pArray->elements[2].Kind(), KIND_STRING);
    for (int32_t i = 3; i < 40; ++i) {
        EXPECT_EQ(a.pArray->elements[i].Kind(), KIND_REAL) << i;
        EXPECT_EQ(At(a, i), 0.0) << i;
    }
    ASSERT_TRUE(a.pArray->Resize(0));
    EXPECT_EQ(a.pArray->elements, nullptr);
    ASSERT_TRUE(a.pArray->Resize(2));
    EXPECT_EQ(At(a, 1), 0.0);
}

TEST_F(ScriptArrayTest, RealArrayResultsAndAppendingTakeTheirOwnReferences) {
    CreateRealArray(&a, {1.5, -2, 3});
    ASSERT_EQ(a.Kind(), KIND_ARRAY);
    ASSERT_EQ(a.pArray->length, 3);
    EXPECT_EQ(a.pArray->refCount, 1);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(a.pArray->elements[i].Kind(), KIND_REAL);
    EXPECT_EQ(At(a, 1), -2.0);

    CreateRealArray(&b, 0, nullptr);
    ASSERT_EQ(b.Kind(), KIND_ARRAY);
    EXPECT_EQ(b.pArray->length, 0);

    // A string and an array appended keep their own references; the appended values are unchanged.
    RValue text = MakeUndefined();
    RValue_SetString(&text, "light");
    ArrayAppendValue(&a, &text);
    ArrayAppendValue(&a, &b);
    ASSERT_EQ(a.pArray->length, 5);
    EXPECT_STREQ(RValue_GetText(&a.pArray->elements[3]), "light");
    EXPECT_EQ(a.pArray->elements[4].pArray, b.pArray);
    EXPECT_EQ(b.pArray->refCount, 2);
    RValue_Free(&text);
    EXPECT_STREQ(RValue_GetText(&a.pArray->elements[3]), "light");

    // An element of the same array is copied even though the vector moves under it.
    ArrayAppendValue(&a, &a.pArray->elements[0]);
    ASSERT_EQ(a.pArray->length, 6);
    EXPECT_EQ(At(a, 5), 1.5);

    // Not an array: nothing changes.
    RValue number = MakeReal(4);
    ArrayAppendValue(&number, &number);
    ArrayAppendValue(nullptr, &number);
    ArrayAppendValue(&a, nullptr);
    EXPECT_EQ(number.Kind(), KIND_REAL);
    EXPECT_EQ(number.val, 4.0);
    EXPECT_EQ(a.pArray->length, 6);
}

TEST_F(ScriptArrayTest, ElementReferencesAreLookedUpAgainAtEveryUse) {
    Store(&a, 1, 5.0);
    RValue ref = MakeUndefined();
    ASSERT_EQ(Array_GetElement(&ref, &a, nullptr, 1, true, false), 1);
    ASSERT_TRUE(Array_IsElementRef(&ref));
    CScriptArray* named = nullptr;
    int32_t index = -1;
    EXPECT_EQ(Array_ElementOfRef(&ref, &named, &index), &a.pArray->elements[1]);
    EXPECT_EQ(named, a.pArray);
    EXPECT_EQ(index, 1);

    // The vector moves when the array grows: the reference follows it to the same element.
    ASSERT_TRUE(a.pArray->Resize(5000));
    EXPECT_EQ(Array_ElementOfRef(&ref), &a.pArray->elements[1]);
    // Shrunk below the element (or emptied), the reference names nothing.
    ASSERT_TRUE(a.pArray->Resize(1));
    EXPECT_EQ(Array_ElementOfRef(&ref, &named, &index), nullptr);
    EXPECT_EQ(named, a.pArray);
    EXPECT_EQ(index, 1);
    ASSERT_TRUE(a.pArray->Resize(0));
    EXPECT_EQ(Array_ElementOfRef(&ref), nullptr);

    // An array the collector took out of its table is gone for its references too.
    ASSERT_TRUE(a.pArray->Resize(3));
    CScriptArray* array = a.pArray;
    GC_UnregisterObject(array);
    EXPECT_EQ(Array_ElementOfRef(&ref, &named), nullptr);
    EXPECT_EQ(named, nullptr);
    GC_RegisterObject(array);

    // Pointer values the game makes (ptr(), texture handles) are never taken for references.
    RValue forged = {{0}, 0, KIND_PTR};
    forged.ptr = &a.pArray->elements[0];
    EXPECT_FALSE(Array_IsElementRef(&forged));
    EXPECT_EQ(Array_ElementOfRef(&forged), nullptr);
    forged.v64 = 0x4141414141414141;  // odd, but names no slot the table has
    EXPECT_EQ(Array_ElementOfRef(&forged), nullptr);
}

}  // namespace ScriptArray_test
