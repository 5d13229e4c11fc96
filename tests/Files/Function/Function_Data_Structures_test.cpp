// The ds_* built-ins called through the function table: registration order, stacks, queues and their
// compaction, lists with nesting marks and cascading destroys, priorities and their ties, text round
// trips in every layout, and a table of hostile texts that every reader refuses safely.
#include <string>
#include <vector>

#include "../Support/Ds_TestUtil.h"
#include "Platform/Random.h"

namespace Function_Data_Structures_test {

namespace {

// Calls the container built-ins directly by their registered names, without any script code around
// them. A create call returns an index into a global table, later calls pass that index back as a
// number, and results come back as Val holders that are checked for kind, number or text. Freed
// indices are reused, so tests that write 0, 1, 2 as plain numbers need the tables empty when they
// start. Where a rule concerns storage, such as queue positions or list capacity, the test fetches
// the container from its table and reads its fields.
class DsBuiltins : public DsFixture {
protected:
    // Contents of a list as numbers (strings read as their text's number).
    std::vector<double> ListNumbers(double list) {
        std::vector<double> out;
        int32_t n = (int32_t)Call("ds_list_size", {R(list)}).Real();
        for (int32_t i = 0; i < n; ++i) out.push_back(Call("ds_list_find_value", {R(list), R(i)}).Real());
        return out;
    }
    bool Exists(double index, int32_t kind) { return Call("ds_exists", {R(index), R(kind)}).Real() == 1; }
};

TEST_F(DsBuiltins, RegistersTheWholeFamilyInItsFixedOrder) {
    // The highest index in the rows is 135, so a count of 136 means nothing is registered after
    // ds_grid_sort.
    EXPECT_EQ(g_BuiltinCount, 136);
    struct Case {
        const char* name;
        int32_t index;
        int32_t argc;
    } cases[] = {
        {"ds_set_precision", 0, 1},        {"ds_exists", 1, 2},
        {"ds_stack_create", 2, 0},         {"ds_stack_push", 8, -1},       {"ds_stack_read", 12, 2},
        {"ds_queue_create", 13, 0},        {"ds_queue_read", 24, 2},
        {"ds_list_create", 25, 0},         {"ds_list_set", 45, 3},         {"ds_list_set_pre", 47, 3},
        {"ds_map_create", 48, 0},          {"ds_map_keys_to_array", 65, -1}, {"ds_map_secure_save_buffer", 79, 2},
        {"ds_priority_create", 80, 0},     {"ds_priority_read", 95, 2},
        {"ds_grid_create", 96, 2},         {"ds_grid_set_grid_region", 114, 8}, {"ds_grid_sort", 135, 3},
    };
    // The rows pin the first and last entry of the six container families, so an entry added or
    // moved before one of them shifts its index and fails here. An argc of -1 marks a call that
    // takes a varying number of arguments, as ds_stack_push does in these tests.
    for (const Case& c : cases) {
        EXPECT_EQ(Function_Find(c.name), c.index) << c.name;
        EXPECT_EQ(g_pBuiltins[c.index].argc, c.argc) << c.name;
    }
    EXPECT_RAISES(Call("ds_grid_get", {R(0), R(0), R(0)}), "Data structure with index does not exist.");
}

TEST_F(DsBuiltins, PrecisionAndExistence) {
    // A negative precision is taken by its size: -0.5 becomes 0.5.
    Call("ds_set_precision", {R(-0.5)});
    EXPECT_EQ(Ds_GetPrecision(), 0.5);
    double s = Call("ds_stack_create").Real();
    EXPECT_TRUE(Exists(s, DS_KIND_STACK));
    EXPECT_FALSE(Exists(s, DS_KIND_QUEUE));
    // Neither kind 7 nor the negative index raises; both are simply answered as not existing.
    EXPECT_FALSE(Exists(s, 7));
    EXPECT_FALSE(Exists(-1, DS_KIND_MAP));
}

// ---- Stacks ----

TEST_F(DsBuiltins, StackSlotsAndOrder) {
    EXPECT_EQ(Call("ds_stack_create").Real(), 0);
    EXPECT_EQ(Call("ds_stack_create").Real(), 1);
    EXPECT_EQ(Call("ds_stack_create").Real(), 2);
    Call("ds_stack_destroy", {R(1)});
    EXPECT_RAISES(Call("ds_stack_destroy", {R(1)}), "Data structure with index does not exist.");
    // The freed slot 1 is handed out again before the table grows, so an index kept after its
    // destroy can come to name a different stack.
    EXPECT_EQ(Call("ds_stack_create").Real(), 1);

    Call("ds_stack_push", {R(0), R(1), R(2), R(3)});
    EXPECT_EQ(Call("ds_stack_size", {R(0)}).Real(), 3);
    EXPECT_EQ(Call("ds_stack_top", {R(0)}).Real(), 3);
    for (double expected : {3, 2, 1}) EXPECT_EQ(Call("ds_stack_pop", {R(0)}).Real(), expected);
    EXPECT_EQ(Call("ds_stack_pop", {R(0)}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("ds_stack_empty", {R(0)}).Real(), 1);
    // Pushing nothing reports the missing-container error even though the stack exists.
    EXPECT_RAISES(Call("ds_stack_push", {R(0)}), "Data structure with index does not exist.");
    EXPECT_RAISES(Call("ds_stack_size", {R(9)}), "Data structure with index does not exist.");

    // A popped string leaves the stack holding no reference to it.
    Val text = S("kept");
    Call("ds_stack_push", {R(0), text});
    // Two references: the test's own and the one the stack took on the push. The arguments of the
    // call hold none once it has returned.
    EXPECT_EQ(text.v.pString->refCount.load(), 2);
    Val popped = Call("ds_stack_pop", {R(0)});
    EXPECT_EQ(popped.Text(), "kept");
    EXPECT_EQ(text.v.pString->refCount.load(), 2);  // the test's and the result's
}

TEST_F(DsBuiltins, StackCopyTestsTheDestinationFirst) {
    // The destination comes first in the call, the source second. The copy is independent: b is
    // popped empty while a still holds two values. An index that names no stack raises on either
    // side.
    double a = Call("ds_stack_create").Real(), b = Call("ds_stack_create").Real();
    Call("ds_stack_push", {R(a), S("x"), R(2)});
    Call("ds_stack_copy", {R(b), R(a)});
    EXPECT_EQ(Call("ds_stack_pop", {R(b)}).Real(), 2);
    EXPECT_EQ(Call("ds_stack_pop", {R(b)}).Text(), "x");
    EXPECT_EQ(Call("ds_stack_size", {R(a)}).Real(), 2);
    EXPECT_RAISES(Call("ds_stack_copy", {R(7), R(a)}), "Data structure with index does not exist.");
    EXPECT_RAISES(Call("ds_stack_copy", {R(a), R(7)}), "Data structure with index does not exist.");
}

// ---- Queues ----

TEST_F(DsBuiltins, QueueOrderAndEnds) {
    double q = Call("ds_queue_create").Real();
    Call("ds_queue_enqueue", {R(q), R(1), R(2), R(3)});
    EXPECT_EQ(Call("ds_queue_head", {R(q)}).Real(), 1);
    EXPECT_EQ(Call("ds_queue_tail", {R(q)}).Real(), 3);
    EXPECT_EQ(Call("ds_queue_size", {R(q)}).Real(), 3);
    Call("ds_queue_enqueue", {R(q)});  // nothing, and no error
    EXPECT_EQ(Call("ds_queue_size", {R(q)}).Real(), 3);
    for (double expected : {1, 2, 3}) EXPECT_EQ(Call("ds_queue_dequeue", {R(q)}).Real(), expected);
    EXPECT_EQ(Call("ds_queue_dequeue", {R(q)}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("ds_queue_head", {R(q)}).Kind(), KIND_UNDEFINED);
}

TEST_F(DsBuiltins, QueueCompactsOnceTheHeadPassesSixteenAndHalfTheSlots) {
    double q = Call("ds_queue_create").Real();
    for (int i = 1; i <= 20; ++i) Call("ds_queue_enqueue", {R(q), R(i)});
    CDsQueue* queue = g_DsQueues.Get((int32_t)q);
    // Sixteen dequeues put the head at 16, which does not pass the limit, so 16 and 20 stand. The
    // seventeenth passes it, and the three values left move to the front: head 0, tail 3. The
    // eighteenth counts on from there and gives 1 and 3. The size is tail minus head throughout:
    // 4, 3, 2.
    struct Step {
        int dequeues;  // total so far
        int32_t head, tail;
    } steps[] = {{16, 16, 20}, {17, 0, 3}, {18, 1, 3}};
    // Kept outside the loop because the steps give totals; the values dequeued must be 1 to 18 in
    // turn, across the move.
    int done = 0;
    for (const Step& s : steps) {
        for (; done < s.dequeues; ++done) EXPECT_EQ(Call("ds_queue_dequeue", {R(q)}).Real(), done + 1);
        EXPECT_EQ(queue->head, s.head) << s.dequeues;
        EXPECT_EQ(queue->tail, s.tail) << s.dequeues;
    }
    EXPECT_EQ(Call("ds_queue_size", {R(q)}).Real(), 2);
    EXPECT_EQ(Call("ds_queue_head", {R(q)}).Real(), 19);
    EXPECT_EQ(Call("ds_queue_tail", {R(q)}).Real(), 20);
}

TEST_F(DsBuiltins, QueueTextKeepsEverySlotAndTheEnds) {
    double q = Call("ds_queue_create").Real();
    // Fourteen dequeues stay below the compaction limit of sixteen, so the dequeued slots are
    // still in the array and get written with the rest.
    for (int i = 1; i <= 16; ++i) Call("ds_queue_enqueue", {R(q), R(i)});
    for (int i = 0; i < 14; ++i) Call("ds_queue_dequeue", {R(q)});
    std::string text = Call("ds_queue_write", {R(q)}).Text();
    // 203, tail 16, head 14, 16 slots, then 16 values of 12 bytes each.
    EXPECT_EQ(text.substr(0, 32), "CB000000" "10000000" "0E000000" "10000000");
    // The header is four numbers of 8 hex digits. A real takes 8 for its kind and 16 for its
    // value, so the text has 32 + 384 = 416 digits.
    EXPECT_EQ(text.size(), 32u + 16 * 24);
    EXPECT_EQ(text.substr(32, 24), "00000000" "0000000000000000");  // a dequeued slot: real 0
    double back = Call("ds_queue_create").Real();
    Call("ds_queue_read", {R(back), S(text.c_str())});
    CDsQueue* queue = g_DsQueues.Get((int32_t)back);
    // The read restores the positions as well as the values, so the next dequeue starts at slot 14
    // and gives 15.
    EXPECT_EQ(queue->head, 14);
    EXPECT_EQ(queue->tail, 16);
    EXPECT_EQ(Call("ds_queue_dequeue", {R(back)}).Real(), 15);
    EXPECT_EQ(Call("ds_queue_dequeue", {R(back)}).Real(), 16);
}

// ---- Lists ----

TEST_F(DsBuiltins, ListGrowthInsertAndSet) {
    double l = Call("ds_list_create").Real();
    for (int i = 0; i < 200; ++i) Call("ds_list_add", {R(l), R(i)});
    // Ties the test to the growth steps: 200 single adds end with room for 204, so a different
    // growth rule fails here even if the contents are right.
    EXPECT_EQ(g_DsLists.Get((int32_t)l)->capacity, 204);

    double m = Call("ds_list_create").Real();
    Call("ds_list_add", {R(m), R(1), R(2)});
    Call("ds_list_insert", {R(m), R(2), R(3)});  // at the size: appends
    Call("ds_list_insert", {R(m), R(4), R(9)});  // past it: nothing
    Call("ds_list_insert", {R(m), R(0), R(0)});
    EXPECT_EQ(ListNumbers(m), (std::vector<double>{0, 1, 2, 3}));
    Call("ds_list_delete", {R(m), R(1)});
    Call("ds_list_replace", {R(m), R(0), R(7)});
    Call("ds_list_replace", {R(m), R(5), R(7)});  // outside: nothing
    EXPECT_EQ(ListNumbers(m), (std::vector<double>{7, 2, 3}));

    double s = Call("ds_list_create").Real();
    // Setting past the end extends the list: position 5 in an empty list gives size 6, and the gap
    // reads as a number.
    Call("ds_list_set", {R(s), R(5), S("v")});
    EXPECT_EQ(Call("ds_list_size", {R(s)}).Real(), 6);
    EXPECT_EQ(Call("ds_list_find_value", {R(s), R(4)}).Kind(), KIND_REAL);
    // After clearing a list of three, the cleared slots read undefined and the spare ones real 0.
    s = Call("ds_list_create").Real();
    Call("ds_list_add", {R(s), R(1), R(2), R(3)});
    Call("ds_list_clear", {R(s)});
    // Setting position 4 makes the size 5, so positions 0 to 2 show slots used before the clear, 3
    // shows a spare one that was never filled, and 5 is past the end.
    Call("ds_list_set", {R(s), R(4), S("v")});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Call("ds_list_find_value", {R(s), R(i)}).Kind(), KIND_UNDEFINED) << i;
    EXPECT_EQ(Call("ds_list_find_value", {R(s), R(3)}).Kind(), KIND_REAL);
    EXPECT_EQ(Call("ds_list_find_value", {R(s), R(4)}).Text(), "v");
    EXPECT_EQ(Call("ds_list_find_value", {R(s), R(5)}).Kind(), KIND_UNDEFINED);
}

TEST_F(DsBuiltins, ListNegativePositionsAndSetResults) {
    double l = Call("ds_list_create").Real();
    // A negative position is handled in two ways: ds_list_set prints a line and leaves the list as
    // it was, while ds_list_set_post raises.
    std::string log = CaptureConsole([&] { Call("ds_list_set", {R(l), R(-1), R(3)}); });
    EXPECT_EQ(log, "LIST 0 index is negative (-1)\n");
    EXPECT_EQ(Call("ds_list_size", {R(l)}).Real(), 0);
    EXPECT_RAISES(Call("ds_list_set_post", {R(l), R(-1), R(3)}), "DS_LIST index is negative (-1)");
    Call("ds_list_add", {R(l), R(4)});
    // Both calls store; set_post returns the value that was there before, 4, and set_pre the new
    // one, 8.
    EXPECT_EQ(Call("ds_list_set_post", {R(l), R(0), R(9)}).Real(), 4);
    EXPECT_EQ(Call("ds_list_set_pre", {R(l), R(0), R(8)}).Real(), 8);
    EXPECT_EQ(ListNumbers(l), (std::vector<double>{8}));
}

TEST_F(DsBuiltins, ListSearchSortAndShuffle) {
    double l = Call("ds_list_create").Real();
    Call("ds_list_add", {R(l), R(0.1 + 0.2), R(3), R(1), R(2)});
    // As doubles, 0.1 + 0.2 and 0.3 differ by about 5.6e-17, so finding the entry shows that the
    // search allows for the precision and does not ask for exact equality.
    EXPECT_EQ(Call("ds_list_find_index", {R(l), R(0.3)}).Real(), 0);
    EXPECT_EQ(Call("ds_list_find_index", {R(l), R(42)}).Real(), -1);
    Call("ds_list_delete", {R(l), R(0)});
    Call("ds_list_sort", {R(l), R(0)});
    EXPECT_EQ(ListNumbers(l), (std::vector<double>{3, 2, 1}));
    Call("ds_list_sort", {R(l), R(1)});
    EXPECT_EQ(ListNumbers(l), (std::vector<double>{1, 2, 3}));

    // Mixed numbers and text that is no number compare as greater both ways: any order, nothing lost.
    double mixed = Call("ds_list_create").Real();
    // Such comparisons give no consistent order, which std::sort, for one, requires of its
    // comparison. The test therefore asks only that the seven values and the three texts are still
    // there.
    Call("ds_list_add", {R(mixed), S("b"), R(2), S("a"), U(), R(1), S("c"), R(0)});
    Call("ds_list_sort", {R(mixed), R(1)});
    EXPECT_EQ(Call("ds_list_size", {R(mixed)}).Real(), 7);
    for (const char* t : {"a", "b", "c"}) EXPECT_GE(Call("ds_list_find_index", {R(mixed), S(t)}).Real(), 0) << t;

    double a = Call("ds_list_create").Real(), b = Call("ds_list_create").Real();
    for (int i = 0; i < 10; ++i) Call("ds_list_add", {R(a), R(i)}), Call("ds_list_add", {R(b), R(i)});
    Random_SetSeed(42);
    Call("ds_list_shuffle", {R(a)});
    // The first shuffle advanced the generator, so it is seeded again; both lists can only be
    // expected to match from the same state. The unequal check further down makes sure the shuffle
    // moved something.
    Random_SetSeed(42);
    Call("ds_list_shuffle", {R(b)});
    EXPECT_EQ(ListNumbers(a), ListNumbers(b));
    EXPECT_NE(ListNumbers(a), (std::vector<double>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(DsBuiltins, ListMarksTravelAndAreHandedBackBare) {
    double outer = Call("ds_list_create").Real(), inner = Call("ds_list_create").Real();
    Call("ds_list_add", {R(outer), R(inner)});
    EXPECT_EQ(Call("ds_list_is_list", {R(outer), R(0)}).Real(), 0);
    Val marked = Call("ds_list_mark_as_list", {R(outer), R(0)});
    // The raw kind field is compared because a mark is an extra bit in it: the value handed back
    // must be a plain real, while the entry in the list stays marked.
    EXPECT_EQ(marked.v.kind, (uint32_t)KIND_REAL);
    EXPECT_EQ(marked.Real(), inner);
    Val isList = Call("ds_list_is_list", {R(outer), R(0)});
    EXPECT_EQ(isList.Kind(), KIND_BOOL);
    EXPECT_EQ(isList.Real(), 1);
    EXPECT_EQ(Call("ds_list_is_map", {R(outer), R(0)}).Real(), 0);
    EXPECT_EQ(Call("ds_list_is_map", {R(outer), R(3)}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("ds_list_mark_as_map", {R(outer), R(3)}).Real(), -1);
    EXPECT_EQ(Call("ds_list_find_value", {R(outer), R(0)}).v.kind, (uint32_t)KIND_REAL);
    // set_post hands the previous value back with its marks.
    Val previous = Call("ds_list_set_post", {R(outer), R(0), R(inner)});
    // The new value went in unmarked, so the entry has to be marked again before the copy is
    // tested.
    EXPECT_EQ(previous.v.kind, KIND_REAL | DS_MARK_LIST);

    // Marks travel with copies; the text writes the bare number and reads back unmarked.
    Call("ds_list_mark_as_list", {R(outer), R(0)});
    double copy = Call("ds_list_create").Real();
    Call("ds_list_copy", {R(copy), R(outer)});
    EXPECT_EQ(Call("ds_list_is_list", {R(copy), R(0)}).Real(), 1);
    std::string text = Call("ds_list_write", {R(outer)}).Text();
    // The fields are identifier, count 1, kind 0 for a real and the eight bytes of 1.0, the index
    // of inner. No mark bit is written in the kind, so a list read back does not own inner.
    EXPECT_EQ(text, "2F010000" "01000000" "00000000" "000000000000F03F");
    double back = Call("ds_list_create").Real();
    Call("ds_list_read", {R(back), S(text.c_str())});
    EXPECT_EQ(Call("ds_list_is_list", {R(back), R(0)}).Real(), 0);
}

TEST_F(DsBuiltins, CascadingDestroyFollowsListMarks) {
    double outer = Call("ds_list_create").Real(), inner = Call("ds_list_create").Real(), kept = Call("ds_list_create").Real();
    Call("ds_list_add", {R(outer), R(inner), R(kept)});
    Call("ds_list_mark_as_list", {R(outer), R(0)});
    Call("ds_list_mark_as_list", {R(outer), R(1)});
    Call("ds_list_delete", {R(outer), R(1)});  // deleting a marked value leaves its list alive
    // Only inner is still marked in outer at this point, so the destroy takes it along and passes
    // kept by.
    Call("ds_list_destroy", {R(outer)});
    EXPECT_FALSE(Exists(outer, DS_KIND_LIST));
    EXPECT_FALSE(Exists(inner, DS_KIND_LIST));
    EXPECT_TRUE(Exists(kept, DS_KIND_LIST));
    // Destroying an emptied slot inside the table is silent; outside the table it reports.
    Call("ds_list_destroy", {R(outer)});
    EXPECT_RAISES(Call("ds_list_destroy", {R(99)}), "Data structure with index does not exist.");
    // A mark on a value that names nothing, or that is no number, is skipped.
    Call("ds_list_add", {R(kept), R(57), S("abc")});
    // 57 names no list and "abc" is no number, yet both can be marked, so clearing has to check
    // what an entry names before destroying it.
    Call("ds_list_mark_as_list", {R(kept), R(0)});
    Call("ds_list_mark_as_map", {R(kept), R(1)});
    Call("ds_list_clear", {R(kept)});
    EXPECT_EQ(Call("ds_list_size", {R(kept)}).Real(), 0);
}

// Marks that point back: every shape ends, destroys each container at most once, and never the list
// being cleared in place.
TEST_F(DsBuiltins, CascadesOverCyclesEnd) {
    // marks is a small graph: {1, 0} puts the index of list 0 into list 1 and marks it. The length
    // of alive also sets how many lists are created. A clear or a read keeps list 0 itself and a
    // destroy removes it; lists reached from it through marks go in either case.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> marks;  // list a marks list b
        const char* action;                      // on list 0
        std::vector<bool> alive;                 // lists 0.. afterwards
    } cases[] = {
        {"a list marking itself, cleared", {{0, 0}}, "ds_list_clear", {true}},
        {"a list marking itself, destroyed", {{0, 0}}, "ds_list_destroy", {false}},
        {"two lists marking each other, destroyed", {{0, 1}, {1, 0}}, "ds_list_destroy", {false, false}},
        {"two lists marking each other, cleared", {{0, 1}, {1, 0}}, "ds_list_clear", {true, false}},
        {"a ring of three, cleared", {{0, 1}, {1, 2}, {2, 0}}, "ds_list_clear", {true, false, false}},
        {"two marks of one list", {{0, 1}, {0, 1}, {1, 1}}, "ds_list_destroy", {false, false}},
        {"read over a self mark", {{0, 0}, {0, 1}}, "ds_list_read", {true, false}},
    };
    for (const Case& c : cases) {
        std::vector<double> lists;
        for (size_t i = 0; i < c.alive.size(); ++i) lists.push_back(Call("ds_list_create").Real());
        for (auto [from, to] : c.marks) {
            // The size before the add is the position the new entry will get, so the mark lands on
            // the right one when a list has several.
            double at = Call("ds_list_size", {R(lists[from])}).Real();
            Call("ds_list_add", {R(lists[from]), R(lists[to])});
            Call("ds_list_mark_as_list", {R(lists[from]), R(at)});
        }
        // The text is a valid list with count 0, so reading it replaces the old contents and
        // destroys the other list they marked.
        if (std::string(c.action) == "ds_list_read") Call(c.action, {R(lists[0]), S("2F01000000000000")});
        else Call(c.action, {R(lists[0])});
        for (size_t i = 0; i < c.alive.size(); ++i) EXPECT_EQ(Exists(lists[i], DS_KIND_LIST), c.alive[i]) << c.what << " list " << i;
        // A list that survives must still have lost its entries, the mark on itself included.
        if (c.alive[0]) {
            EXPECT_EQ(Call("ds_list_size", {R(lists[0])}).Real(), 0) << c.what;
        }
        // Surviving lists would otherwise stay in the shared table and take slots from the next
        // case.
        DsTestEmptyTable(g_DsLists);
    }
}

TEST_F(DsBuiltins, LongChainsOfNestedListsAreDestroyedWithoutRecursion) {
    // If a destroy called itself for each marked list, this chain would nest about 10000 calls
    // deep; the length is there to make that show.
    constexpr int kLists = 10000;
    std::vector<double> lists;
    for (int i = 0; i < kLists; ++i) lists.push_back(Call("ds_list_create").Real());
    for (int i = 0; i + 1 < kLists; ++i) {
        Call("ds_list_add", {R(lists[i]), R(lists[i + 1])});
        Call("ds_list_mark_as_list", {R(lists[i]), R(0)});
    }
    Call("ds_list_destroy", {R(lists[0])});
    // Starts at 0 so that the -1 for an empty table has to be written by the call.
    int32_t highest = 0;
    EXPECT_EQ(DsList_GetUsage(&highest, nullptr), 0);
    EXPECT_EQ(highest, -1);
}

// ---- Priorities ----

TEST_F(DsBuiltins, PriorityMinimaMaximaAndTies) {
    double p = Call("ds_priority_create").Real();
    Call("ds_priority_add", {R(p), S("a"), R(3)});
    Call("ds_priority_add", {R(p), S("b"), R(1)});
    Call("ds_priority_add", {R(p), S("c"), R(2)});
    EXPECT_EQ(Call("ds_priority_find_min", {R(p)}).Text(), "b");
    EXPECT_EQ(Call("ds_priority_find_max", {R(p)}).Text(), "a");
    EXPECT_EQ(Call("ds_priority_find_priority", {R(p), S("c")}).Real(), 2);
    EXPECT_EQ(Call("ds_priority_find_priority", {R(p), S("z")}).Kind(), KIND_UNDEFINED);
    EXPECT_EQ(Call("ds_priority_delete_min", {R(p)}).Text(), "b");
    // The arrays are read directly to pin the order of the entries. It matters because ties go to
    // the earlier entry, so moving the last one into the hole can change which of two equals wins.
    CDsPriority* queue = g_DsPriorities.Get((int32_t)p);
    ASSERT_EQ(queue->count, 2);
    EXPECT_EQ(RValue_GetText(&queue->values[0]), std::string("a"));
    EXPECT_EQ(RValue_GetText(&queue->values[1]), std::string("c"));  // the last entry moved into the hole
    Call("ds_priority_change_priority", {R(p), S("zz"), R(0)});        // absent: nothing
    Call("ds_priority_change_priority", {R(p), S("c"), R(9)});
    EXPECT_EQ(Call("ds_priority_find_max", {R(p)}).Text(), "c");
    Call("ds_priority_delete_value", {R(p), S("c")});
    EXPECT_EQ(Call("ds_priority_size", {R(p)}).Real(), 1);

    // The entry "first" is added before "second", so min and max name the winner by position. In
    // the undefined row the later entry compares as below the earlier one and takes the minimum,
    // while a negative answer never counts as above, so the earlier one keeps the maximum.
    // delete_min has to pick the same entry as find_min.
    struct Tie {
        const char* what;
        Val first, second;
        const char* min;
        const char* max;
    } ties[] = {
        {"equal priorities: the earlier wins both", R(5), R(5), "first", "first"},
        {"equal within the precision", R(1), R(1.000000001), "first", "first"},
        {"undefined against a number compares -2 both ways", U(), R(1), "second", "first"},
    };
    for (const Tie& t : ties) {
        double q = Call("ds_priority_create").Real();
        Call("ds_priority_add", {R(q), S("first"), t.first});
        Call("ds_priority_add", {R(q), S("second"), t.second});
        EXPECT_EQ(Call("ds_priority_find_min", {R(q)}).Text(), t.min) << t.what;
        EXPECT_EQ(Call("ds_priority_find_max", {R(q)}).Text(), t.max) << t.what;
        EXPECT_EQ(Call("ds_priority_delete_min", {R(q)}).Text(), t.min) << t.what;
    }
    // On an empty queue the two calls differ: delete_max gives real 0 and find_max gives
    // undefined.
    double empty = Call("ds_priority_create").Real();
    Val removed = Call("ds_priority_delete_max", {R(empty)});
    EXPECT_EQ(removed.Kind(), KIND_REAL);
    EXPECT_EQ(removed.Real(), 0);
    EXPECT_EQ(Call("ds_priority_find_max", {R(empty)}).Kind(), KIND_UNDEFINED);
}

TEST_F(DsBuiltins, PriorityTextWritesPrioritiesThenValues) {
    double p = Call("ds_priority_create").Real();
    Call("ds_priority_add", {R(p), S("x"), R(5)});
    std::string text = Call("ds_priority_write", {R(p)}).Text();
    // After identifier and count comes the priority, kind 0 with the bytes of 5.0, and then the
    // value, kind 1, length 1 and 78 for x. A reader that swapped the two would return 5 as the
    // value.
    EXPECT_EQ(text, "F7010000" "01000000" "00000000" "0000000000001440" "01000000" "01000000" "78");
}

// ---- Text round trips ----

// Every reader against texts in the current, second and first layouts and the legacy flag.
TEST_F(DsBuiltins, TextsReadInEveryLayout) {
    // The leading number picks the layout: for a stack 67000000 is the current one, 66000000 the
    // second and 65000000 the first. In the legacy row the value starts with the zero that
    // otherwise means a real, but with the flag set the reader goes on past the eight number bytes
    // to a string of length 2, "hi".
    struct Case {
        const char* what;
        const char* kind;   // "stack", "list", "priority", "queue"
        const char* text;
        Val legacy;         // undefined: no third argument
        std::vector<std::string> expected;  // value texts, in reading order
    } cases[] = {
        {"stack, current layout", "stack", "67000000" "02000000" "00000000" "0000000000000040" "01000000" "01000000" "78", U(), {"2", "x"}},
        {"stack, second layout", "stack", "66000000" "01000000" "07000000" "05000000", U(), {"5"}},
        {"stack, first layout", "stack", "65000000" "02000000" "00000000" "0000000000000840" "05000000", U(), {"3", "undefined"}},
        {"stack, legacy flag", "stack", "67000000" "01000000" "00000000" "0000000000000000" "02000000" "6869", R(1), {"hi"}},
        {"list, first layout", "list", "2D010000" "01000000" "01000000" "02000000" "6F6B", U(), {"ok"}},
        {"list, second layout", "list", "2E010000" "01000000" "0A000000" "0700000000000000", U(), {"7"}},
        {"priority, second layout", "priority", "F6010000" "01000000" "00000000" "0000000000000040" "01000000" "01000000" "7A", U(), {"z"}},
        {"queue, first layout", "queue", "C9000000" "01000000" "00000000" "01000000" "00000000" "000000000000F03F", U(), {"1"}},
    };
    for (const Case& c : cases) {
        std::string kind = c.kind;
        double index = Call(("ds_" + kind + "_create").c_str()).Real();
        if (c.legacy.Kind() == KIND_UNDEFINED) Call(("ds_" + kind + "_read").c_str(), {R(index), S(c.text)});
        else Call(("ds_" + kind + "_read").c_str(), {R(index), S(c.text), c.legacy});
        std::vector<std::string> got;
        // Reduces a value to text by its kind, so one table of expected strings serves numbers,
        // strings and undefined. Reals are cut to whole numbers, so a fraction in a row would not
        // be checked.
        auto text = [](const Val& v) {
            if (v.Kind() == KIND_STRING) return v.Text();
            if (v.Kind() == KIND_UNDEFINED) return std::string("undefined");
            if (v.Kind() == KIND_INT32) return std::to_string(v.v.v32);
            if (v.Kind() == KIND_INT64) return std::to_string(v.v.v64);
            return std::to_string((int)v.Real());
        };
        if (kind == "stack") {
            // Pops come from the top, so each goes in front of the earlier ones to restore the
            // order of the text: 2 was written first and comes off last.
            std::vector<std::string> popped;
            while (Call("ds_stack_size", {R(index)}).Real() > 0) popped.insert(popped.begin(), text(Call("ds_stack_pop", {R(index)})));
            got = popped;
        } else if (kind == "list") {
            for (int i = 0; i < Call("ds_list_size", {R(index)}).Real(); ++i) got.push_back(text(Call("ds_list_find_value", {R(index), R(i)})));
        } else if (kind == "priority") {
            while (Call("ds_priority_size", {R(index)}).Real() > 0) got.push_back(text(Call("ds_priority_delete_min", {R(index)})));
        } else {
            while (Call("ds_queue_size", {R(index)}).Real() > 0) got.push_back(text(Call("ds_queue_dequeue", {R(index)})));
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST_F(DsBuiltins, WrittenTextsReadBackTheSame) {
    const char* kinds[] = {"stack", "queue", "list", "priority"};
    for (const char* k : kinds) {
        std::string kind = k;
        double a = Call(("ds_" + kind + "_create").c_str()).Real();
        // 1LL << 40 does not fit in 32 bits, so a writer that narrowed int64 would be caught, and
        // the empty string tests a length of 0 with no bytes after it. These seven values are the
        // size expected below.
        Val values[] = {R(1.5), S("two"), Val::Int32(-3), Val::Int64(1LL << 40), Val::Bool(true), U(), S("")};
        for (const Val& v : values) {
            if (kind == "stack") Call("ds_stack_push", {R(a), v});
            else if (kind == "queue") Call("ds_queue_enqueue", {R(a), v});
            else if (kind == "list") Call("ds_list_add", {R(a), v});
            else Call("ds_priority_add", {R(a), v, R(1)});
        }
        std::string text = Call(("ds_" + kind + "_write").c_str(), {R(a)}).Text();
        double b = Call(("ds_" + kind + "_create").c_str()).Real();
        Call(("ds_" + kind + "_read").c_str(), {R(b), S(text.c_str())});
        // Writing b again and comparing texts checks kinds, values and order at once, and for a
        // queue its positions too.
        EXPECT_EQ(Call(("ds_" + kind + "_write").c_str(), {R(b)}).Text(), text) << kind;
        EXPECT_EQ(Call(("ds_" + kind + "_size").c_str(), {R(b)}).Real(), 7) << kind;
        // A copy over a container with contents of its own reads the same text too.
        double c = Call(("ds_" + kind + "_create").c_str()).Real();
        // The text is read twice so that the second read meets a container that is already full;
        // neither it nor the copy after it may append.
        Call(("ds_" + kind + "_read").c_str(), {R(c), S(text.c_str())});
        Call(("ds_" + kind + "_read").c_str(), {R(c), S(text.c_str())});
        Call(("ds_" + kind + "_copy").c_str(), {R(c), R(a)});
        EXPECT_EQ(Call(("ds_" + kind + "_write").c_str(), {R(c)}).Text(), text) << kind;
    }
}

// ---- Hostile texts ----

// Texts that lie about their counts, end early, nest without end or describe a queue outside its
// array: every reader refuses them whole, says why on the console and leaves the container as it was.
TEST_F(DsBuiltins, HostileTextsAreRefusedSafely) {
    // The counts in this text are true: an array of one element inside another, 300 deep. A reader
    // that follows nesting by calling itself needs a limit on depth, and this text has to reach
    // it.
    std::string deep = "67000000" "01000000";
    for (int i = 0; i < 300; ++i) deep += "02000000" "01000000";
    deep += "05000000";
    // Queue fields come in the order tail, head, slots, so tail 5 with one slot points outside the
    // array. In the row with the count cut short the identifier is complete, 67000000, and no
    // count follows. The last three rows do not start with a valid identifier and expect no
    // console line.
    struct Case {
        const char* what;
        const char* kind;
        std::string text;
        bool reported;  // a console line; a wrong identifier is refused silently
    } cases[] = {
        {"huge count", "stack", "67000000" "FFFFFF7F", true},
        {"negative count", "list", "2F010000" "FFFFFFFF" "05000000", true},
        {"count beyond the values", "list", "2F010000" "03000000" "05000000", true},
        {"count cut short", "stack", "670000" "00", true},
        {"value cut short", "stack", "67000000" "01000000" "00000000" "0000", true},
        {"string longer than the text", "list", "2F010000" "01000000" "01000000" "FFFFFF7F" "41", true},
        {"array count beyond the text", "list", "2F010000" "01000000" "02000000" "FFFFFF7F", true},
        {"arrays nested without end", "stack", deep, true},
        {"priority count twice the data", "priority", "F7010000" "02000000" "05000000" "05000000", true},
        {"queue head above tail", "queue", "CB000000" "01000000" "02000000" "02000000" "05000000" "05000000", true},
        {"queue tail above the slots", "queue", "CB000000" "05000000" "00000000" "01000000" "05000000", true},
        {"queue negative head", "queue", "CB000000" "01000000" "FFFFFFFF" "01000000" "05000000", true},
        {"queue huge slot count", "queue", "CB000000" "00000000" "00000000" "FFFFFF7F", true},
        {"wrong identifier", "stack", "CB000000" "00000000", false},
        {"not hex", "list", "hello", false},
        {"empty", "priority", "", false},
    };
    for (const Case& c : cases) {
        std::string kind = c.kind;
        double index = Call(("ds_" + kind + "_create").c_str()).Real();
        // The container starts with one value, so a reader that emptied or half filled it before
        // noticing the fault would change the text compared below.
        if (kind == "stack") Call("ds_stack_push", {R(index), S("keep")});
        else if (kind == "queue") Call("ds_queue_enqueue", {R(index), S("keep")});
        else if (kind == "list") Call("ds_list_add", {R(index), S("keep")});
        else Call("ds_priority_add", {R(index), S("keep"), R(1)});
        std::string before = Call(("ds_" + kind + "_write").c_str(), {R(index)}).Text();
        Val result;
        std::string log = CaptureConsole([&] { result = Call(("ds_" + kind + "_read").c_str(), {R(index), S(c.text.c_str())}); });
        EXPECT_EQ(result.Kind(), KIND_UNDEFINED) << c.what;
        EXPECT_EQ(Call(("ds_" + kind + "_write").c_str(), {R(index)}).Text(), before) << c.what;
        // Checked both ways: a silent row fails if the line appears, just as a reported one fails
        // if it is absent.
        EXPECT_EQ(log.find("text refused") != std::string::npos, c.reported) << c.what << ": " << log;
    }
}

}  // namespace

}  // namespace Function_Data_Structures_test
