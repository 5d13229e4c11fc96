// Array built-ins through the function table: access and growth, the index messages, 2D access,
// equality, creation, copy with overlap, insert and delete, sorting with consistent, inconsistent and
// array-changing comparators, shuffles and their generator use.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "FunctionTestUtil.h"

namespace Function_Array_test {

namespace {

using ArrayBuiltins = ObjectBuiltinTest;

// Values passed to Square, in call order. The test clears it before the call that it checks.
std::vector<double> g_calls;

// Callbacks in the built-in shape, wrapped as method values by MethodOf.
void Subtract(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { RValue_SetReal(r, a[0].val - a[1].val); }
// Ignores its operands. The fraction shows that the sort cuts a comparator's result to an integer
// before using it.
void Half(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(r, 0.5); }
// Takes its answer from the generator without looking at the operands, so the same pair may
// compare differently each time. The cast comes before the subtraction so that a draw of 0 becomes
// -1 even if the draw is unsigned.
void Chaotic(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(r, double(int32_t(Random_Int(3)) - 1)); }
void Square(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
    g_calls.push_back(a[0].val);
    RValue_SetReal(r, a[0].val * a[0].val);
}

// Non-owning pointer to the array that ShrinkingComparator empties. While it is null the
// comparator just subtracts.
CScriptArray* g_target = nullptr;
// Empties the array being sorted, then compares.
void ShrinkingComparator(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
    if (g_target) g_target->Resize(0);
    RValue_SetReal(r, a[0].val - a[1].val);
}
// Sorts another array with a comparator from inside a comparator.
Val* g_inner = nullptr;
// Both pointers refer to locals of the test that uses them. NestingComparator follows them
// unchecked, so they must be set before the outer sort starts.
Val* g_innerComparator = nullptr;
void NestingComparator(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
    // The copied values still refer to the same inner array, so the test can see it sorted
    // afterwards.
    std::vector<Val> args{*g_inner, *g_innerComparator};
    BuiltinTest::CallWith("array_sort", args);
    // The operands are swapped to sort downwards, the opposite of Subtract. If the two sorts mixed
    // up their comparators, one of the final orders would come out wrong.
    RValue_SetReal(r, a[1].val - a[0].val);
}

TEST_F(ArrayBuiltins, LengthsOfArraysAndOtherValues) {
    // A value that is not an array gives undefined here instead of raising an error.
    EXPECT_EQ(Call("array_length", {Val::Str("abc")}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("array_length", {Reals({})}).Real(), 0);
    EXPECT_EQ(Call("array_length_1d", {Reals({1, 2})}).Real(), 2);
    Val nested = ArrayOf({Reals({1, 2, 3}), Val::Real(4)});
    EXPECT_EQ(Call("array_length_2d", {nested, Val::Real(0)}).Real(), 3);
    // Index 1 holds a plain number and the indices -1 and 2 lie outside the array; all three count
    // as length 0.
    for (double n : {1.0, -1.0, 2.0}) EXPECT_EQ(Call("array_length_2d", {nested, Val::Real(n)}).Real(), 0);
    EXPECT_EQ(Call("array_height_2d", {nested}).Real(), 2);
    EXPECT_EQ(Call("array_height_2d", {nested, Val::Real(0)}).Real(), 0);
}

TEST_F(ArrayBuiltins, SetGrowsWithZerosAndGetReportsBadIndices) {
    Val a = Reals({1, 2});
    // Storing at index 5 of a two-element array grows it to six, and indices 2 to 4 become real
    // zeros.
    Call("array_set", {a, Val::Real(5), Val::Str("x")});
    // An assertion that ends the test, because the loop below reads elements directly and would
    // run past a shorter array.
    ASSERT_EQ(a.v.pArray->length, 6);
    for (int i = 2; i <= 4; ++i) {
        EXPECT_EQ(a.v.pArray->elements[i].Kind(), KIND_REAL);
        EXPECT_EQ(a.v.pArray->elements[i].val, 0);
    }
    EXPECT_EQ(Call("array_get", {a, Val::Real(5)}).Text(), "x");
    EXPECT_RAISES(Call("array_get", {a, Val::Real(-1)}), "array_get :: Index [-1] out of range [6]");
    // Reading does not grow the array, so an index equal to the length is already out of range.
    EXPECT_RAISES(Call("array_get", {a, Val::Real(6)}), "array_get :: Index [6] out of range [6]");
    // Large indices make a store grow the array, so a negative one is what is left to reject.
    EXPECT_RAISES(Call("array_set", {a, Val::Real(-2), Val::Real(0)}), "array_set :: variable Index [-2] out of range [6]");
    EXPECT_RAISES(Call("array_set", {Val::Real(1), Val::Real(0), Val::Real(0)}), "array_set :: argument 0 is not an array");
    EXPECT_RAISES(Call("array_set", {a, Val::Real(0)}), "array_set :: takes 3 arguments");
    EXPECT_RAISES(Call("array_get", {Val::Str("s"), Val::Real(0)}), "array_get :: argument 0 is not an array 1(00000001)");
    // None of the failed calls above changed the length.
    EXPECT_EQ(a.v.pArray->length, 6);

    // The pre form returns the value just stored. The post form on the next line returns the one
    // it replaced, so both answer 7 although the element ends up as 8.
    EXPECT_EQ(Call("array_set_pre", {a, Val::Real(0), Val::Real(7)}).Real(), 7);
    EXPECT_EQ(Call("array_set_post", {a, Val::Real(0), Val::Real(8)}).Real(), 7);
    EXPECT_EQ(a.v.pArray->elements[0].val, 8);
    // A post-store past the end grows and reads the missing old element as 0.
    EXPECT_EQ(Call("array_set_post", {a, Val::Real(7), Val::Real(9)}).Real(), 0);
    EXPECT_EQ(a.v.pArray->length, 8);
    EXPECT_RAISES(Call("array_set_post", {Val::Real(3), Val::Real(0), Val::Real(1)}),
                  "trying to index a variable which is not an array");

    // Through a reference to the element that holds the array (array_get with its third argument);
    // a pointer value holding an address is a value like any other, never followed.
    Val outer = ArrayOf({a});
    Val ref = Call("array_get", {outer, Val::Real(0), Val::Real(1)});
    ASSERT_EQ(ref.Kind(), KIND_PTR);
    Call("array_set", {ref, Val::Real(1), Val::Real(42)});
    // The outer element and a share one array, so a store through the reference is visible through
    // a.
    EXPECT_EQ(a.v.pArray->elements[1].val, 42);
    EXPECT_EQ(Call("array_get", {ref, Val::Real(1)}).Real(), 42);
    Val address;
    // The address is that of a live value holding an array, so the refusal below is not due to a
    // bad target.
    RValue_SetPtr(&address.v, &a.v);
    EXPECT_RAISES(Call("array_set", {address, Val::Real(1), Val::Real(43)}), "array_set :: argument 0 is not an array");
    // The outer array emptied: the reference names nothing, and says so.
    outer.v.pArray->Resize(0);
    EXPECT_RAISES(Call("array_set", {ref, Val::Real(1), Val::Real(44)}), "array_set :: argument 0 is not an array");
    // The array itself outlives its place in outer because a still holds it, and its 42 shows that
    // the failed store of 44 did not reach it.
    EXPECT_EQ(a.v.pArray->elements[1].val, 42);
}

TEST_F(ArrayBuiltins, TwoDimensionalAccessCreatesInnerArrays) {
    Val a = Reals({});
    // The outer array grows to four elements and the last one becomes a new inner array. The
    // places before it are filled with plain zeros, not arrays, which is why reading through first
    // index 0 raises an error further down.
    Call("array_set_2D", {a, Val::Real(3), Val::Real(0), Val::Str("x")});
    ASSERT_EQ(a.v.pArray->length, 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.v.pArray->elements[i].val, 0);
    ASSERT_EQ(a.v.pArray->elements[3].Kind(), KIND_ARRAY);
    EXPECT_EQ(Call("array_get_2D", {a, Val::Real(3), Val::Real(0)}).Text(), "x");
    // Column 1 is one past the end of the inner array, so this store grows it to two elements, the
    // length that the later messages report.
    EXPECT_EQ(Call("array_set_2D_pre", {a, Val::Real(3), Val::Real(1), Val::Real(5)}).Real(), 5);
    EXPECT_EQ(Call("array_set_2D_post", {a, Val::Real(3), Val::Real(1), Val::Real(6)}).Real(), 5);
    EXPECT_EQ(Call("array_get_2D", {a, Val::Real(3), Val::Real(1)}).Real(), 6);
    EXPECT_RAISES(Call("array_get_2D", {a, Val::Real(0), Val::Real(0)}), "array_get_2D :: first referenced entry is not an array");
    // The range messages spell the name array_get_2d while the type and count messages say
    // array_get_2D, so the expected texts must keep the difference. The number in the last
    // brackets is the length of the level that failed: 4 for the outer array, 2 for the inner one.
    EXPECT_RAISES(Call("array_get_2D", {a, Val::Real(9), Val::Real(0)}), "array_get_2d :: variable Index [9] out of range [4]");
    EXPECT_RAISES(Call("array_get_2D", {a, Val::Real(3), Val::Real(5)}), "array_get_2d :: variable Index [5] out of range [2]");
    EXPECT_RAISES(Call("array_get_2D", {a, Val::Real(3)}), "array_get_2D :: takes 3 arguments");
    EXPECT_RAISES(Call("array_set_2D", {a, Val::Real(3), Val::Real(-1), Val::Real(0)}),
                  "array_set_2d :: variable Index [-1] out of range [2]");
    EXPECT_RAISES(Call("array_set_2D_post", {Val::Real(0), Val::Real(0), Val::Real(0), Val::Real(0)}),
                  "array_set_2d_post :: argument 0 is not an array");
    EXPECT_RAISES(Call("array_set_2D_pre", {a, Val::Real(0)}), "array_set_2d_pre :: takes 4 arguments");
}

TEST_F(ArrayBuiltins, EqualityIsByContentWithTheEpsilon) {
    // x and y are built separately, so they can be equal by content alone. z differs just in the
    // nested string, which forces the comparison to go into the inner arrays.
    Val x = ArrayOf({Val::Real(1), ArrayOf({Val::Real(2), Val::Str("a")})});
    Val y = ArrayOf({Val::Real(1), ArrayOf({Val::Real(2), Val::Str("a")})});
    Val z = ArrayOf({Val::Real(1), ArrayOf({Val::Real(2), Val::Str("b")})});
    EXPECT_EQ(Call("array_equals", {x, y}).Kind(), KIND_BOOL);
    EXPECT_EQ(Call("array_equals", {x, y}).Real(), 1);
    EXPECT_EQ(Call("array_equals", {x, z}).Real(), 0);
    EXPECT_EQ(Call("array_equals", {Reals({1}), Reals({1.000001})}).Real(), 1);
    EXPECT_EQ(Call("array_equals", {Reals({1}), Reals({1, 2})}).Real(), 0);
    EXPECT_RAISES(Call("array_equals", {x}), "array_equals :: takes 2 arguments");
    // Arrays that hold themselves end the comparison instead of recursing for ever.
    Val c1 = Reals({1, 0});
    Val c2 = Reals({1, 0});
    // Element 1 of each array now holds that array itself, so following it would have no end.
    RValue_Copy(&c1.v.pArray->elements[1], &c1.v);
    RValue_Copy(&c2.v.pArray->elements[1], &c2.v);
    // The two have the same shape, yet the comparison that gives up answers not equal.
    EXPECT_EQ(Call("array_equals", {c1, c2}).Real(), 0);
}

TEST_F(ArrayBuiltins, CreateFillsWithZerosOrSharedCopies) {
    EXPECT_EQ(RealsOf(Call("array_create", {Val::Real(3)})), (std::vector<double>{0, 0, 0}));
    // A negative size counts as 0.
    EXPECT_EQ(RealsOf(Call("array_create", {Val::Real(-2)})), std::vector<double>{});
    Val shared = Call("array_create", {Val::Real(2), Val::Str("x")});
    ASSERT_EQ(shared.v.pArray->length, 2);
    // Both elements point to the same string object, so the fill value is shared and its text is
    // not duplicated.
    EXPECT_EQ(shared.v.pArray->elements[0].pString, shared.v.pArray->elements[1].pString);
    // A new array takes its owner from this global, which the built-in called below overwrites
    // with 5.
    g_CurrentArrayOwner = 77;
    EXPECT_EQ(Call("array_create", {Val::Real(1)}).v.pArray->owner, 77);
    Call("@@array_set_owner@@", {Val::Real(5)});
    EXPECT_EQ(g_CurrentArrayOwner, 5);

    g_calls.clear();
    Val squares = Call("array_create_ext", {Val::Real(3), MethodOf(Square)});
    // The function runs from the last index down, yet each result is stored at its own index, so
    // the finished array reads 0, 1, 4.
    EXPECT_EQ(g_calls, (std::vector<double>{2, 1, 0}));
    EXPECT_EQ(RealsOf(squares), (std::vector<double>{0, 1, 4}));
    // A built-in's function index serves as the function too.
    Val viaIndex = Call("array_create_ext", {Val::Real(2), Val::Real(Function_Find("sqr"))});
    EXPECT_EQ(RealsOf(viaIndex), (std::vector<double>{0, 1}));
    EXPECT_RAISES(Call("array_create_ext", {Val::Real(2), Val::Str("f")}),
                  "array_create_ext :: argument 1 is neither a method or a function");
}

TEST_F(ArrayBuiltins, CopyHandlesOverlapInBothDirectionsAndMissingSource) {
    // In the first row a plain ascending copy would read index 1 after overwriting it and give {0,
    // 0, 0, 0}. A length of 0 or below copies nothing.
    struct Case {
        int destIndex, srcIndex, length;
        std::vector<double> expected;
    } cases[] = {
        {1, 0, 3, {0, 0, 1, 2}},     // towards higher indices
        {0, 1, 3, {1, 2, 3, 3}},     // towards lower indices: no element read after being overwritten
        {2, 0, 4, {0, 1, 0, 1, 2, 3}},  // grows the array it reads from
        {0, 0, 0, {0, 1, 2, 3}},
        {0, 2, -5, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        // A fresh array for each row, because the call changes it.
        Val a = Reals({0, 1, 2, 3});
        // The same array is both target and source, which is what makes the ranges overlap.
        Call("array_copy", {a, Val::Real(c.destIndex), a, Val::Real(c.srcIndex), Val::Real(c.length)});
        EXPECT_EQ(RealsOf(a), c.expected) << c.destIndex << " " << c.srcIndex << " " << c.length;
    }
    Val a = Reals({10, 11, 12, 13});
    Val b = Reals({});
    // Two elements remain from index 2 on, so the length of 5 is cut to 2 and the target grows by
    // just those.
    Call("array_copy", {b, Val::Real(0), a, Val::Real(2), Val::Real(5)});
    EXPECT_EQ(RealsOf(b), (std::vector<double>{12, 13}));
    Val c = Reals({});
    // With the target at -2, the values 10 and 11 would land at -2 and -1 and are dropped, while
    // 12 and 13 land at 0 and 1.
    Call("array_copy", {c, Val::Real(-2), a, Val::Real(0), Val::Real(4)});  // negative targets skipped
    EXPECT_EQ(RealsOf(c), (std::vector<double>{12, 13}));
    EXPECT_RAISES(Call("array_copy", {a, Val::Real(0), a}), "array_copy :: takes 5 arguments");
}

TEST_F(ArrayBuiltins, ResizePushPopInsertDelete) {
    Val a = Reals({1, 2, 3});
    Call("array_resize", {a, Val::Real(5)});
    EXPECT_EQ(RealsOf(a), (std::vector<double>{1, 2, 3, 0, 0}));
    // A negative size empties the array, the same as 0.
    Call("array_resize", {a, Val::Real(-1)});
    EXPECT_EQ(RealsOf(a), std::vector<double>{});
    Call("array_push", {a, Val::Real(4), Val::Real(5), Val::Real(6)});
    EXPECT_EQ(RealsOf(a), (std::vector<double>{4, 5, 6}));
    EXPECT_EQ(Call("array_pop", {a}).Real(), 6);
    EXPECT_EQ(RealsOf(a), (std::vector<double>{4, 5}));
    EXPECT_EQ(Call("array_pop", {Reals({})}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("array_first", {a}).Real(), 4);
    EXPECT_EQ(Call("array_last", {a}).Real(), 5);
    EXPECT_EQ(Call("array_last", {Reals({})}).Kind(), KIND_UNDEFINED);

    Val one = Reals({7});
    // Inserting past the end first fills the gap at indices 1 to 4 with zeros, then puts the 9 at
    // index 5.
    Call("array_insert", {one, Val::Real(5), Val::Real(9)});
    EXPECT_EQ(RealsOf(one), (std::vector<double>{7, 0, 0, 0, 0, 9}));
    Val mid = Reals({1, 2, 3});
    // All values go in before the old element 1 in the order given, and the 2 and 3 move up by
    // two.
    Call("array_insert", {mid, Val::Real(1), Val::Real(8), Val::Real(9)});
    EXPECT_EQ(RealsOf(mid), (std::vector<double>{1, 8, 9, 2, 3}));
    EXPECT_RAISES(Call("array_insert", {mid, Val::Real(-1), Val::Real(0)}), "array_insert :: base index cannot be negative");

    struct Case {
        // A number larger than what remains is cut at the end of the array: 100 from index 2
        // removes three elements. An index equal to the length is accepted and removes nothing,
        // whereas 6 on five elements raises an error.
        double index, number;
        std::vector<double> expected;
        const char* message;
    } cases[] = {
        {2, 100, {1, 2}, ""},
        {5, 1, {1, 2, 3, 4, 5}, ""},
        {0, 2, {3, 4, 5}, ""},
        {4, 0, {1, 2, 3, 4, 5}, ""},
        {6, 1, {1, 2, 3, 4, 5}, "array_delete :: index is not within the array bounds"},
        {-1, 1, {1, 2, 3, 4, 5}, "array_delete :: base index cannot be negative"},
        {1, -1, {1, 2, 3, 4, 5}, "array_delete :: count delete cannot be negative"},
    };
    for (const Case& c : cases) {
        Val five = Reals({1, 2, 3, 4, 5});
        // The error text is collected instead of ending the loop, so the array can be checked
        // after a failed call too.
        const std::string raised = RaisedMessage([&] { Call("array_delete", {five, Val::Real(c.index), Val::Real(c.number)}); });
        if (*c.message) {
            EXPECT_NE(raised.find(c.message), std::string::npos) << raised;
        } else {
            EXPECT_EQ(raised, "");
        }
        // This holds for the raising rows as well: a refused delete leaves all five elements in
        // place.
        EXPECT_EQ(RealsOf(five), c.expected) << c.index << " " << c.number;
    }
}

TEST_F(ArrayBuiltins, SortByValueAndByFunction) {
    Val a = Reals({3, 1, 2});
    // A bool as second argument chooses the direction, true for ascending. A method in the same
    // place, as below, is used as the comparator.
    Call("array_sort", {a, Val::Bool(true)});
    EXPECT_EQ(RealsOf(a), (std::vector<double>{1, 2, 3}));
    Call("array_sort", {a, Val::Bool(false)});
    EXPECT_EQ(RealsOf(a), (std::vector<double>{3, 2, 1}));
    // A positive result means that the first operand belongs after the second, so a plain
    // difference sorts upwards.
    Call("array_sort", {a, MethodOf(Subtract)});
    EXPECT_EQ(RealsOf(a), (std::vector<double>{1, 2, 3}));
    // 0.5 truncates to 0: every pair counts as equal and nothing moves.
    Val b = Reals({5, 4, 6});
    Call("array_sort", {b, MethodOf(Half)});
    EXPECT_EQ(RealsOf(b), (std::vector<double>{5, 4, 6}));
    Val strings = ArrayOf({Val::Str("pear"), Val::Str("apple"), Val::Str("fig")});
    Call("array_sort", {strings, Val::Bool(true)});
    EXPECT_EQ(Call("array_get", {strings, Val::Real(0)}).Text(), "apple");
    EXPECT_EQ(Call("array_get", {strings, Val::Real(2)}).Text(), "pear");
}

TEST_F(ArrayBuiltins, SortWithAnInconsistentComparatorStaysInBoundsAndKeepsTheValues) {
    // Chaotic draws from this generator, so a fixed seed makes a failing run repeatable.
    Random_SetSeed(3);
    std::vector<double> expected;
    Val a = Reals({});
    for (int i = 0; i < 300; ++i) {
        // The remainder gives many equal values: 0 to 10 occur 18 times each and 11 to 16 occur 17
        // times.
        Call("array_push", {a, Val::Real(i % 17)});
        expected.push_back(i % 17);
    }
    Call("array_sort", {a, MethodOf(Chaotic)});
    std::vector<double> got = RealsOf(a);
    // The order after such a sort means nothing, so both lists are sorted before the comparison. A
    // lost or doubled element would still show.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
}

TEST_F(ArrayBuiltins, SortSurvivesComparatorsThatChangeOrSortArrays) {
    Val a = Reals({5, 3, 9, 1, 7});
    // The first comparison already empties this array while the sort is working on it.
    g_target = a.v.pArray;
    Call("array_sort", {a, MethodOf(ShrinkingComparator)});
    g_target = nullptr;
    // The array stays empty: the sort does not put back the elements that the comparator removed.
    EXPECT_EQ(RealsOf(a), std::vector<double>{});

    // A comparator that sorts another array: each sort keeps its own comparator.
    Val inner = Reals({2, 3, 1});
    Val innerComparator = MethodOf(Subtract);
    g_inner = &inner;
    g_innerComparator = &innerComparator;
    Val outer = Reals({1, 3, 2});
    Call("array_sort", {outer, MethodOf(NestingComparator)});
    // Both pointers refer to locals of this test and must not outlive them.
    g_inner = g_innerComparator = nullptr;
    EXPECT_EQ(RealsOf(outer), (std::vector<double>{3, 2, 1}));
    EXPECT_EQ(RealsOf(inner), (std::vector<double>{1, 2, 3}));
}

TEST_F(ArrayBuiltins, ShufflesKeepValuesAndDrawSixteenOutputsPerElement) {
    Val a = Reals({1, 2, 3, 4, 5, 6});
    Val copy = Call("array_shuffle", {a});
    // array_shuffle works on a new array and leaves its argument as it was.
    EXPECT_EQ(RealsOf(a), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    std::vector<double> values = RealsOf(copy);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, RealsOf(a));
    // A backward range of three from index 4: elements 2, 3, 4 only.
    EXPECT_EQ(RealsOf(Call("array_shuffle", {a, Val::Real(4), Val::Real(-3)})).size(), 3u);
    Val partial = Call("array_shuffle", {a, Val::Real(4), Val::Real(-3)});
    std::vector<double> p = RealsOf(partial);
    std::sort(p.begin(), p.end());
    // Indices 2, 3 and 4 hold the values 3, 4 and 5. Sorting first makes the check independent of
    // the shuffled order.
    EXPECT_EQ(p, (std::vector<double>{3, 4, 5}));

    // The same seed is used twice. Once the shuffle of one element consumes outputs, and once
    // sixteen are discarded by hand; if the next output is equal, the shuffle used sixteen.
    Random_SetSeed(21);
    Call("array_shuffle_ext", {a, Val::Real(0), Val::Real(1)});
    const uint32_t next = Random_Next();
    Random_SetSeed(21);
    for (int i = 0; i < 16; ++i) Random_Next();
    EXPECT_EQ(Random_Next(), next);
    EXPECT_EQ(RealsOf(a), (std::vector<double>{1, 2, 3, 4, 5, 6}));  // eight swaps of element 0 with itself

    // The range covers indices 1 and 2, so the first and last elements must stay where they are
    // whatever is drawn.
    Call("array_shuffle_ext", {a, Val::Real(1), Val::Real(2)});
    EXPECT_EQ(a.v.pArray->elements[0].val, 1);
    EXPECT_EQ(RealsOf(a).back(), 6);
}

}  // namespace

}  // namespace Function_Array_test
