// Array iteration and set built-ins: the range rule, value searches, walks with callbacks (including
// callbacks that grow or shrink the array being walked), reduce, the in-place forms, and the sets.
#include <algorithm>
#include <string>
#include <vector>

#include "FunctionTestUtil.h"

namespace Function_ArrayIter_test {

namespace {

using IterBuiltins = ObjectBuiltinTest;

// Shared log of what the callbacks below receive. Some tests, such as FilterMapAndCopyWhile, leave
// entries behind, so a test must clear it before a walk whose visits it checks.
std::vector<double> g_seen;

// Logs the index rather than the value, so a test can see which positions were visited and in
// which order.
void Record(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
    g_seen.push_back(a[1].val);  // the index
    RValue_SetBool(r, true);
}
// Logs before it answers, so the element that ends a walk is in the log as well.
void IsEven(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
    g_seen.push_back(a[0].val);
    RValue_SetBool(r, std::fmod(a[0].val, 2) == 0);
}
// Receives the running result, the element and its index in that order, and logs the index.
void Add(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
    g_seen.push_back(a[2].val);
    RValue_SetReal(r, a[0].val + a[1].val);
}
// Answers with a real 1 or 0 instead of a bool, so array_copy_while is exercised with a numeric
// predicate result.
void Below3(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { RValue_SetReal(r, a[0].val < 3 ? 1 : 0); }
void Double(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) { RValue_SetReal(r, a[0].val * 2); }

// Non-owning pointer to the array being walked. Shrink and Grow use it without a null check, so a
// test must set it before the call.
CScriptArray* g_walked = nullptr;
// Shrinks the walked array to nothing on the first call, grows it a lot on the others.
void Shrink(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
    g_seen.push_back(a[0].val);
    g_walked->Resize(0);
    // A true answer tells array_filter to keep the element just passed, even though the source
    // array is now empty.
    RValue_SetBool(r, true);
}
void Grow(RValue* r, CInstance*, CInstance*, int32_t, RValue* a) {
    g_seen.push_back(a[0].val);
    // Adding this many elements makes it likely that the storage moves in the middle of the walk.
    g_walked->Resize(g_walked->length + 1000);
    RValue_SetReal(r, a[0].val + 100);
}

// Lists the indices of a range in visiting order, so a wrong start, direction or count shows up in
// one comparison.
std::vector<double> Visited(int32_t c, double offset, double length) {
    const ArrayRange r = Array_ComputeRangeOf(c, offset, length);
    std::vector<double> out;
    for (int32_t k = 0; k < r.count; ++k) out.push_back(r.At(k));
    return out;
}

TEST(ArrayRangeRule, OffsetsAndLengthsAreLimitedToTheArray) {
    // Negative offsets count from the end and negative lengths walk down: offset -1 with length -2
    // over 5 elements gives 4, 3. Offsets beyond either end move to the nearest element, fractions
    // are cut off (1.9 acts as 1), a NaN offset acts as 0 and a NaN length runs to the end.
    struct Case {
        int32_t c;
        double offset, length;
        std::vector<double> indices;
    } cases[] = {
        {5, 1, 2, {1, 2}},      {5, -1, -2, {4, 3}},     {5, 10, 5, {4}},       {5, -10, 5, {0, 1, 2, 3, 4}},
        {5, 2, -10, {2, 1, 0}}, {5, 0, 5, {0, 1, 2, 3, 4}}, {5, 1.9, 1.9, {1}},  {0, 3, -2, {}},
        {5, 0, 0, {}},          {5, std::nan(""), 2, {0, 1}}, {5, 3, std::nan(""), {3, 4}},
    };
    for (const Case& c : cases) EXPECT_EQ(Visited(c.c, c.offset, c.length), c.indices) << c.offset << " " << c.length;
    // The walk visits 4, 3, 2, so the lowest index is the last one visited, not the start.
    EXPECT_EQ(Array_ComputeRangeOf(5, 4, -3).Lowest(), 2);
}

TEST_F(IterBuiltins, SearchesCompareWithTheEpsilon) {
    EXPECT_EQ(Call("array_get_index", {Reals({1, 2, 3}), Val::Real(2.000001)}).Real(), 1);
    EXPECT_EQ(Call("array_get_index", {Reals({1, 2, 3}), Val::Real(4)}).Real(), -1);
    // The search starts at index 2 and goes down, so it meets the second 1 first. The result is
    // the index in the array, not the number of steps taken.
    EXPECT_EQ(Call("array_get_index", {Reals({1, 2, 1}), Val::Real(1), Val::Real(-1), Val::Real(-3)}).Real(), 2);
    EXPECT_EQ(Call("array_contains", {Reals({1, 2, 3}), Val::Real(3)}).Kind(), KIND_BOOL);
    // Offset 0 and length 2 cover indices 0 and 1, which leaves the 3 at index 2 outside.
    EXPECT_EQ(Call("array_contains", {Reals({1, 2, 3}), Val::Real(3), Val::Real(0), Val::Real(2)}).Real(), 0);
    struct Case {
        Val array, values;
        // With true, the expected results fit a count of matching elements that must equal the
        // number of values: {1, 2, 2} against {2, 4} has two matches for two values and gives 1,
        // while {2, 2, 2} against {2} has three for one and gives 0. With false, one match is
        // enough, and an empty value list gives 1.
        bool all;
        double expected;
    } cases[] = {
        {Reals({1, 2, 3}), Reals({2, 3}), true, 1}, {Reals({1, 2, 2}), Reals({2, 4}), true, 1},
        {Reals({2, 2, 2}), Reals({2}), true, 0},    {Reals({1}), Reals({}), false, 1},
        {Reals({1, 2}), Reals({5, 2}), false, 1},   {Reals({1, 2}), Reals({5}), false, 0},
    };
    for (Case& c : cases)
        EXPECT_EQ(Call("array_contains_ext", {c.array, c.values, Val::Bool(c.all)}).Real(), c.expected);
    EXPECT_EQ(Call("array_contains_ext", {Reals({1}), Reals({})}).Real(), 1);
    EXPECT_RAISES(Call("array_get_index", {Val::Real(1), Val::Real(1)}), "array_get_index :: argument 0 is not an array");
}

TEST_F(IterBuiltins, WalksVisitTheRangeAndStopWhereTheyDecide) {
    g_seen.clear();
    // Asking for five elements of an empty array still visits none, so the result is the one for
    // no match.
    EXPECT_EQ(Call("array_find_index", {Reals({}), MethodOf(Record), Val::Real(0), Val::Real(5)}).Real(), -1);
    EXPECT_EQ(Call("array_all", {Reals({}), MethodOf(Record)}).Real(), 1);
    EXPECT_EQ(Call("array_any", {Reals({}), MethodOf(Record)}).Real(), 0);
    EXPECT_TRUE(g_seen.empty());

    Val a = Reals({10, 20, 30, 40, 50});
    // Index 4 comes first, then 3. The log holds these indices and not the values 50 and 40.
    Call("array_foreach", {a, MethodOf(Record), Val::Real(-1), Val::Real(-2)});
    EXPECT_EQ(g_seen, (std::vector<double>{4, 3}));
    g_seen.clear();
    EXPECT_EQ(Call("array_find_index", {Reals({1, 3, 4, 6}), MethodOf(IsEven)}).Real(), 2);
    // The walk ends at the hit: 4 is logged, 6 is not reached.
    EXPECT_EQ(g_seen, (std::vector<double>{1, 3, 4}));
    g_seen.clear();
    EXPECT_EQ(Call("array_any", {Reals({1, 4, 5}), MethodOf(IsEven)}).Real(), 1);
    EXPECT_EQ(g_seen.size(), 2u);
    g_seen.clear();
    // The 3 settles the answer, so the 4 after it is not passed to the callback.
    EXPECT_EQ(Call("array_all", {Reals({2, 3, 4}), MethodOf(IsEven)}).Real(), 0);
    EXPECT_EQ(g_seen.size(), 2u);
    EXPECT_RAISES(Call("array_foreach", {a, Val::Str("f")}), "array_foreach :: argument 1 is neither a method or a function");
}

TEST_F(IterBuiltins, ReduceStartsWithInitOrTheFirstElement) {
    g_seen.clear();
    // The single element becomes the starting value and nothing is left to combine, so Add does
    // not run.
    EXPECT_EQ(Call("array_reduce", {Reals({5}), MethodOf(Add)}).Real(), 5);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(Call("array_reduce", {Reals({}), MethodOf(Add), Val::Real(7)}).Real(), 7);
    EXPECT_EQ(Call("array_reduce", {Reals({}), MethodOf(Add)}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("array_reduce", {Reals({1, 2, 3}), MethodOf(Add)}).Real(), 6);
    // Without an initial value the walk begins at index 1: 1 + 2 = 3, then 3 + 3 = 6.
    EXPECT_EQ(g_seen, (std::vector<double>{1, 2}));
    // From index 2 downwards for two elements: 10 + 3 = 13, then 13 + 2 = 15.
    EXPECT_EQ(Call("array_reduce", {Reals({1, 2, 3}), MethodOf(Add), Val::Real(10), Val::Real(2), Val::Real(-2)}).Real(), 15);
}

TEST_F(IterBuiltins, FilterMapAndCopyWhile) {
    EXPECT_EQ(RealsOf(Call("array_filter", {Reals({1, 2, 3, 4}), MethodOf(IsEven)})), (std::vector<double>{2, 4}));
    Val a = Reals({1, 2, 3, 4});
    // The in-place form returns how many elements it kept, writes them from the start of the range
    // and leaves the length alone, so the old 3 and 4 remain behind them.
    EXPECT_EQ(Call("array_filter_ext", {a, MethodOf(IsEven)}).Real(), 2);
    EXPECT_EQ(RealsOf(a), (std::vector<double>{2, 4, 3, 4}));
    Val back = Reals({1, 2, 3, 4});
    EXPECT_EQ(Call("array_filter_ext", {back, MethodOf(IsEven), Val::Real(-1), Val::Real(-4)}).Real(), 2);
    EXPECT_EQ(RealsOf(back), (std::vector<double>{1, 2, 2, 4}));  // written from the end downwards
    // The missing length means up to the end, and the new array holds just the two mapped
    // elements.
    EXPECT_EQ(RealsOf(Call("array_map", {Reals({1, 2, 3}), MethodOf(Double), Val::Real(1)})), (std::vector<double>{4, 6}));
    Val m = Reals({1, 2, 3});
    EXPECT_EQ(Call("array_map_ext", {m, MethodOf(Double), Val::Real(0), Val::Real(2)}).Real(), 2);
    EXPECT_EQ(RealsOf(m), (std::vector<double>{2, 4, 3}));
    // Copying ends at the 5, so the last 1 is left out although it would pass the test.
    EXPECT_EQ(RealsOf(Call("array_copy_while", {Reals({1, 2, 5, 1}), MethodOf(Below3)})), (std::vector<double>{1, 2}));
    EXPECT_RAISES(Call("array_filter", {Val::Real(1), MethodOf(IsEven)}), "array_filter :: argument 0 is not an array");
    Error_SetSilent(true);  // caught silently: the initial result, an empty new array
    EXPECT_EQ(RealsOf(Call("array_filter", {Val::Real(1), MethodOf(IsEven)})), std::vector<double>{});
}

TEST_F(IterBuiltins, CallbacksThatResizeTheWalkedArrayNeverReadFreedStorage) {
    Val a = Reals({1, 2, 3, 4, 5});
    // The callback must resize the very array that the walk reads, so the pointer is taken from
    // the value passed to the call.
    g_walked = a.v.pArray;
    g_seen.clear();
    Call("array_foreach", {a, MethodOf(Shrink)});
    EXPECT_EQ(g_seen, (std::vector<double>{1}));  // the rest no longer exists
    Val kept = Reals({1, 2, 3});
    g_walked = kept.v.pArray;
    EXPECT_EQ(RealsOf(Call("array_filter", {kept, MethodOf(Shrink)})), (std::vector<double>{1}));

    Val b = Reals({1, 2, 3});
    g_walked = b.v.pArray;
    g_seen.clear();
    EXPECT_EQ(Call("array_map_ext", {b, MethodOf(Grow)}).Real(), 3);  // the range fixed at the start
    EXPECT_EQ(g_seen, (std::vector<double>{1, 2, 3}));
    // Three calls add 1000 each to the original 3.
    EXPECT_EQ(b.v.pArray->length, 3003);
    // The result for the last element, 3 + 100, has to land in the array as it is after the
    // growth.
    EXPECT_EQ(b.v.pArray->elements[2].val, 103);
    g_walked = nullptr;
}

TEST_F(IterBuiltins, UniqueReverseAndTheSetOperations) {
    EXPECT_EQ(RealsOf(Call("array_unique", {Reals({3, 1, 3, 2, 1})})), (std::vector<double>{3, 1, 2}));
    // Equal within the epsilon but with different hashes: distinct here.
    EXPECT_EQ(RealsOf(Call("array_unique", {Reals({0.999999, 1})})).size(), 2u);
    Val u = Reals({1, 1, 2, 2});
    EXPECT_EQ(Call("array_unique_ext", {u}).Real(), 2);
    // The distinct values 1 and 2 overwrite the first two places, and the other two keep their old
    // contents because the length does not change.
    EXPECT_EQ(RealsOf(u), (std::vector<double>{1, 2, 2, 2}));
    Val strings = ArrayOf({Val::Str("a"), Val::Str("b"), Val::Str("a")});
    EXPECT_EQ(Call("array_length", {Call("array_unique", {strings})}).Real(), 2);

    EXPECT_EQ(RealsOf(Call("array_reverse", {Reals({1, 2, 3})})), (std::vector<double>{3, 2, 1}));
    // The backward range reads 3, 2, 1, and reversing that gives the original order again.
    EXPECT_EQ(RealsOf(Call("array_reverse", {Reals({1, 2, 3}), Val::Real(2), Val::Real(-3)})), (std::vector<double>{1, 2, 3}));
    Val r = Reals({1, 2, 3, 4});
    EXPECT_EQ(Call("array_reverse_ext", {r}).Real(), 4);
    EXPECT_EQ(RealsOf(r), (std::vector<double>{4, 3, 2, 1}));

    EXPECT_EQ(RealsOf(Call("array_concat", {Reals({1}), Reals({}), Reals({2, 3})})), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(RealsOf(Call("array_union", {Reals({1, 2}), Reals({2, 3}), Reals({3, 1, 4})})), (std::vector<double>{1, 2, 3, 4}));
    // The result follows the order of the first array, not the third, and the repeated 2 appears
    // once.
    EXPECT_EQ(RealsOf(Call("array_intersection", {Reals({1, 2, 2, 3}), Reals({2, 3}), Reals({3, 2, 2})})),
              (std::vector<double>{2, 3}));
    EXPECT_EQ(RealsOf(Call("array_intersection", {Reals({1, 2}), Reals({3})})), std::vector<double>{});
    EXPECT_EQ(RealsOf(Call("array_intersection", {Reals({5, 6, 5}), Reals({5, 6, 7})})), (std::vector<double>{5, 6}));
    EXPECT_RAISES(Call("array_concat", {Reals({1})}), "array_concat :: needs at least 2 arguments to operate on");
    EXPECT_RAISES(Call("array_union", {Reals({1})}), "array_union :: needs at least 2 arguments to operate on");
    EXPECT_RAISES(Call("array_intersection", {}), "array_intersection :: needs at least 2 arguments to operate on");
    EXPECT_RAISES(Call("array_concat", {Reals({1}), Val::Real(2)}), "array_concat :: argument 1 is not an array");
}

}  // namespace

}  // namespace Function_ArrayIter_test
