// The ds_* built-ins as script code meets them: each row is a code entry assembled with the test kit,
// loaded and run by the interpreter, checked on the value it returns or the exact error it raises.
// One table per family: stacks, queues, priorities, lists, maps, grids, text round trips, hostile texts.
#include <string>
#include <vector>

#include "../Code/VM_TestSupport.h"
#include "../Support/DsMap_Fixture.h"

namespace Function_DataStructures_Bytecode_test {

namespace dsbytecode {

using vmtest::Expect;
using vmtest::Int;
using vmtest::Invoke;
using vmtest::Loc;
using vmtest::Num;
using vmtest::Return;
using vmtest::Row;
using vmtest::Store;
using vmtest::Str;

// Builds small scripts as assembly text and checks what the interpreter returns or raises for
// them. Create and Do turn built-in names into statements, a row joins such statements and ends in
// Return, and DsBytecode::Run passes the rows to the test kit with a callback that empties the six
// container tables. Container indices come from those shared tables, so rows that name an index as
// a plain number need them empty. The message here is what rows expect when an index names no
// container.
const char* const kMissing = "Data structure with index does not exist.";

// "local = ds_KIND_create()".
inline std::string Create(const std::string& local, const std::string& kind) { return Store(local, Invoke("ds_" + kind + "_create")); }
// A call whose result is thrown away.
inline std::string Do(const std::string& name, std::initializer_list<std::string> args) { return vmtest::Drop(Invoke(name, args)); }

// Adds only Run to the fixture it extends; the container state the rows work on sits in the global
// tables, not in this class.
class DsBytecode : public MapGridFixture {
protected:
    // Rows depend on empty tables at their start: the last grid row expects index 0 to be missing
    // although the six rows before it each created a grid. A new kind of container needs its table
    // emptied here too, or its indices carry over from row to row.
    void Run(const std::vector<Row>& rows) {
        vmtest::RunRows(rows, [] {
            DsTestEmptyTable(g_DsLists);
            DsTestEmptyTable(g_DsStacks);
            DsTestEmptyTable(g_DsQueues);
            DsTestEmptyTable(g_DsPriorities);
            DsTestEmptyTable(g_DsMaps);
            DsTestEmptyTable(g_DsGrids);
        });
    }
};

}  // namespace dsbytecode

namespace {

using dsbytecode::Create;
using dsbytecode::Do;
using dsbytecode::DsBytecode;
using dsbytecode::kMissing;
using vmtest::Error;
using vmtest::Invoke;
using vmtest::Loc;
using vmtest::Num;
using vmtest::Return;
using vmtest::Str;
using vmtest::Int;
using vmtest::Store;
using vmtest::Text;
using vmtest::Undefined;

std::string S_() { return Create("s", "stack"); }

TEST_F(DsBytecode, Stacks) {
    std::string s = Loc("s");
    // Pushing 1, "two", 3 leaves 3 on top; the first pop is dropped and the second returns "two".
    // The copy row does the same through t, which receives "x" and 2. A push without values raises
    // the missing-container message even though the stack exists, so that message alone does not
    // prove an index is bad.
    Run({
        {"the last pushed comes off first", S_() + Do("ds_stack_push", {s, Num(1), Str("two"), Num(3)}) +
                                                Do("ds_stack_pop", {s}) + Return(Invoke("ds_stack_pop", {s})),
         Text("two")},
        {"top leaves the value in place", S_() + Do("ds_stack_push", {s, Num(5)}) + Do("ds_stack_top", {s}) +
                                              Return(Invoke("ds_stack_size", {s})),
         vmtest::Real(1)},
        {"popping an empty stack gives undefined", S_() + Return(Invoke("ds_stack_pop", {s})), Undefined()},
        {"a copy holds the same values", S_() + Create("t", "stack") + Do("ds_stack_push", {s, Str("x"), Num(2)}) +
                                             Do("ds_stack_copy", {Loc("t"), s}) + Do("ds_stack_pop", {Loc("t")}) +
                                             Return(Invoke("ds_stack_pop", {Loc("t")})),
         Text("x")},
        {"pushing nothing reports the missing container", S_() + Return(Invoke("ds_stack_push", {s})), Error(kMissing)},
        {"a destroyed stack is gone", S_() + Do("ds_stack_destroy", {s}) + Return(Invoke("ds_stack_size", {s})), Error(kMissing)},
        {"an index never created", Return(Invoke("ds_stack_top", {Num(9)})), Error(kMissing)},
    });
}

TEST_F(DsBytecode, Queues) {
    std::string q = Loc("q");
    std::string make = Create("q", "queue") + Do("ds_queue_enqueue", {q, Num(1), Num(2), Num(3)});
    // After one dequeue the 1 is gone, so both the next dequeue and the head give 2. Unlike the
    // stack's push, an enqueue without values is accepted and the size stays 3.
    Run({
        {"first in, first out", make + Do("ds_queue_dequeue", {q}) + Return(Invoke("ds_queue_dequeue", {q})), vmtest::Real(2)},
        {"head after a dequeue", make + Do("ds_queue_dequeue", {q}) + Return(Invoke("ds_queue_head", {q})), vmtest::Real(2)},
        {"tail is the last enqueued", make + Return(Invoke("ds_queue_tail", {q})), vmtest::Real(3)},
        {"enqueueing nothing is no error", make + Do("ds_queue_enqueue", {q}) + Return(Invoke("ds_queue_size", {q})), vmtest::Real(3)},
        {"dequeue past the end gives undefined",
         make + Do("ds_queue_dequeue", {q}) + Do("ds_queue_dequeue", {q}) + Do("ds_queue_dequeue", {q}) +
             Return(Invoke("ds_queue_dequeue", {q})),
         Undefined()},
        {"a queue that does not exist", Return(Invoke("ds_queue_size", {Num(4)})), Error(kMissing)},
    });
}

TEST_F(DsBytecode, PrioritiesAndTheirTies) {
    std::string p = Loc("p");
    // The minimum, "b", is neither the first nor the last entry added, so a search that just took
    // one of the ends would fail.
    std::string three = Create("p", "priority") + Do("ds_priority_add", {p, Str("a"), Num(3)}) +
                        Do("ds_priority_add", {p, Str("b"), Num(1)}) + Do("ds_priority_add", {p, Str("c"), Num(2)});
    // Adds "first" before "second", so the answer shows which entry wins by position. The
    // priorities come in as script text, which lets a row pair an int32 with a real.
    auto tie = [&](const std::string& first, const std::string& second, const std::string& find) {
        return Create("p", "priority") + Do("ds_priority_add", {p, Str("first"), first}) +
               Do("ds_priority_add", {p, Str("second"), second}) + Return(Invoke(find, {p}));
    };
    // Raising "c" from 2 to 9 puts it above the 3 of "a". An empty priority queue answers
    // delete_max with real 0, where an empty stack or queue gives undefined, so a script cannot
    // tell that 0 from a stored one.
    Run({
        {"lowest priority", three + Return(Invoke("ds_priority_find_min", {p})), Text("b")},
        {"highest priority", three + Return(Invoke("ds_priority_find_max", {p})), Text("a")},
        {"delete_min hands back the value", three + Return(Invoke("ds_priority_delete_min", {p})), Text("b")},
        {"changed priority", three + Do("ds_priority_change_priority", {p, Str("c"), Num(9)}) + Return(Invoke("ds_priority_find_max", {p})),
         Text("c")},
        {"priority of an absent value", three + Return(Invoke("ds_priority_find_priority", {p, Str("z")})), Undefined()},
        {"equal priorities: the earlier is the minimum", tie(Num(5), Num(5), "ds_priority_find_min"), Text("first")},
        {"equal priorities: the earlier is the maximum too", tie(Num(5), Num(5), "ds_priority_find_max"), Text("first")},
        {"equal within the precision", tie(Num(1), Num(1.000000001), "ds_priority_delete_min"), Text("first")},
        {"an int32 priority ties with the same real", tie(Int(4), Num(4), "ds_priority_find_max"), Text("first")},
        {"delete_max of an empty queue is 0", Create("p", "priority") + Return(Invoke("ds_priority_delete_max", {p})), vmtest::Real(0)},
        {"a priority queue that does not exist", Return(Invoke("ds_priority_add", {Num(3), Str("x"), Num(1)})), Error(kMissing)},
    });
}

TEST_F(DsBytecode, ListsInsertDeleteAndNestingMarks) {
    std::string l = Loc("l"), outer = Loc("outer"), inner = Loc("inner");
    // Position 4 is past the end only because the list holds three values by then. In the finished
    // list each value equals its position, so a shifted entry shows at once.
    std::string built = Create("l", "list") + Do("ds_list_add", {l, Num(1), Num(2)}) +
                        Do("ds_list_insert", {l, Num(2), Num(3)}) +   // at the size: appends
                        Do("ds_list_insert", {l, Num(4), Num(9)}) +   // past it: nothing
                        Do("ds_list_insert", {l, Num(0), Num(0)});    // 0 1 2 3
    // outer is created first and inner second, so with an empty table their indices are 0 and 1.
    // The entry in outer is just the number 1 until mark_as_list flags it as naming a list.
    std::string nested = Create("outer", "list") + Create("inner", "list") + Do("ds_list_add", {outer, inner}) +
                         Do("ds_list_mark_as_list", {outer, Num(0)});
    // Deleting position 1 turns 0 1 2 3 into 0 2 3, so that position then reads 2. The rows on
    // marks show where ownership sits: destroying the holder takes a marked list with it, while
    // deleting the entry only drops the mark and inner lives on.
    Run({
        {"insert at the size appends, past it does nothing", built + Return(Invoke("ds_list_size", {l})), vmtest::Real(4)},
        {"insert at 0 shifts the rest", built + Return(Invoke("ds_list_find_value", {l, Num(3)})), vmtest::Real(3)},
        {"delete closes the gap", built + Do("ds_list_delete", {l, Num(1)}) + Return(Invoke("ds_list_find_value", {l, Num(1)})),
         vmtest::Real(2)},
        {"delete outside the list changes nothing", built + Do("ds_list_delete", {l, Num(7)}) + Return(Invoke("ds_list_size", {l})),
         vmtest::Real(4)},
        {"a value past the end is undefined", built + Return(Invoke("ds_list_find_value", {l, Num(4)})), Undefined()},
        {"find_index of a value", built + Return(Invoke("ds_list_find_index", {l, Num(2)})), vmtest::Real(2)},
        {"a marked entry reads as a list", nested + Return(Invoke("ds_list_is_list", {outer, Num(0)})), vmtest::Real(1)},
        {"and not as a map", nested + Return(Invoke("ds_list_is_map", {outer, Num(0)})), vmtest::Real(0)},
        {"the marked value reads back as the bare index", nested + Return(Invoke("ds_list_find_value", {outer, Num(0)})),
         vmtest::Real(1)},
        {"marking outside the list", nested + Return(Invoke("ds_list_mark_as_map", {outer, Num(3)})), vmtest::Real(-1)},
        {"destroying the holder destroys the marked list",
         nested + Do("ds_list_destroy", {outer}) + Return(Invoke("ds_exists", {inner, Num(DS_KIND_LIST)})), vmtest::Real(0)},
        {"deleting the marked entry first keeps the list alive",
         nested + Do("ds_list_delete", {outer, Num(0)}) + Do("ds_list_destroy", {outer}) +
             Return(Invoke("ds_exists", {inner, Num(DS_KIND_LIST)})),
         vmtest::Real(1)},
        // The message keeps its line end.
        {"a negative position through set_post", Create("l", "list") + Return(Invoke("ds_list_set_post", {l, Num(-1), Num(3)})),
         Error("DS_LIST index is negative (-1)\n")},
        {"a list that does not exist", Return(Invoke("ds_list_add", {Num(2), Num(1)})), Error(kMissing)},
    });
}

TEST_F(DsBytecode, MapsKeysAndTheirWalk) {
    std::string m = Loc("m");
    std::string seven = Create("m", "map") + Do("ds_map_add", {m, Int(7), Str("int")});
    // Keys 1, 2, 4, 8, 16: the walk's sum is 31 only when each key comes once.
    std::string keys = Create("m", "map");
    for (int k : {1, 2, 4, 8, 16}) keys += Do("ds_map_add", {m, Num(k), Num(k * 10)});
    std::string walk = keys + Store("k", Invoke("ds_map_find_first", {m})) + Store("sum", Loc("k"));
    // One find_first and four find_next calls reach five keys; visiting 16 twice and 1 not at all,
    // for instance, would give 46. k is left on the last key visited, which the row for next after
    // the last key relies on.
    for (int i = 0; i < 4; ++i)
        walk += Store("k", Invoke("ds_map_find_next", {m, Loc("k")})) + Store("sum", Loc("sum") + Loc("k") + "add.v.v\n");
    // Add and set differ on a key already present: add answers 0, while set replaces the value and
    // the size stays 1. An int32 key has to be found, refused and replaced through the real 7.0,
    // so number kinds must not split a key in two.
    Run({
        {"int32 7 and real 7.0 are one key", seven + Return(Invoke("ds_map_find_value", {m, Num(7)})), Text("int")},
        {"adding 7.0 over int32 7 is refused", seven + Return(Invoke("ds_map_add", {m, Num(7), Str("real")})), vmtest::Real(0)},
        {"setting 7.0 replaces the int32 key's value", seven + Do("ds_map_set", {m, Num(7), Str("real")}) +
                                                          Return(Invoke("ds_map_find_value", {m, Int(7)})),
         Text("real")},
        {"and the map still has one key", seven + Do("ds_map_set", {m, Num(7), Str("real")}) + Return(Invoke("ds_map_size", {m})),
         vmtest::Real(1)},
        {"the text \"7\" is another key", seven + Return(Invoke("ds_map_exists", {m, Str("7")})), vmtest::Real(0)},
        {"a missing key reads undefined", seven + Return(Invoke("ds_map_find_value", {m, Num(8)})), Undefined()},
        {"first and next visit each key once", walk + Return(Loc("sum")), vmtest::Real(31)},
        {"next after the last key is undefined", walk + Return(Invoke("ds_map_find_next", {m, Loc("k")})), Undefined()},
        {"next of an absent key is undefined", keys + Return(Invoke("ds_map_find_next", {m, Num(3)})), Undefined()},
        {"first of an empty map is undefined", Create("m", "map") + Return(Invoke("ds_map_find_first", {m})), Undefined()},
        {"a map that does not exist", Return(Invoke("ds_map_size", {Num(5)})), Error(kMissing)},
        {"a destroyed map", seven + Do("ds_map_destroy", {m}) + Return(Invoke("ds_map_clear", {m})), Error(kMissing)},
    });
}

TEST_F(DsBytecode, GridsAndRegionsWithReversedCorners) {
    std::string g = Loc("g");
    // Columns and rows run from 0 to 3, and the sums below rely on untouched cells counting as 0.
    std::string grid = Store("g", Invoke("ds_grid_create", {Num(4), Num(4)}));
    auto region = [&](const std::string& op, int x1, int y1, int x2, int y2, double v) {
        return Do(op, {g, Num(x1), Num(y1), Num(x2), Num(y2), Num(v)});
    };
    auto sum = [&](int x1, int y1, int x2, int y2) {
        return Return(Invoke("ds_grid_get_sum", {g, Num(x1), Num(y1), Num(x2), Num(y2)}));
    };
    // Corners (5, 5) and (-3, 2) are put in order and cut to the grid: columns 0 to 3, rows 2 to
    // 3, so 8 cells of 1. The reversed add covers columns 1 to 2 and rows 0 to 1, 4 cells of 5,
    // which is 20. The sum from (3, 3) to (2, 2) also covers 4 cells, of 2 each.
    Run({
        {"set_region with corners given high to low", grid + region("ds_grid_set_region", 5, 5, -3, 2, 1) + sum(0, 0, 3, 3), vmtest::Real(8)},
        {"only rows 2 and 3 were set", grid + region("ds_grid_set_region", 5, 5, -3, 2, 1) + sum(0, 0, 3, 1), vmtest::Real(0)},
        {"add_region reversed", grid + region("ds_grid_add_region", 2, 1, 1, 0, 5) + sum(0, 0, 3, 3), vmtest::Real(20)},
        {"a sum over reversed corners", grid + region("ds_grid_set_region", 0, 0, 3, 3, 2) + sum(3, 3, 2, 2), vmtest::Real(8)},
        {"max over a reversed region",
         grid + Do("ds_grid_set", {g, Num(1), Num(2), Num(7)}) +
             Return(Invoke("ds_grid_get_max", {g, Num(3), Num(3), Num(0), Num(0)})),
         vmtest::Real(7)},
        {"a cell outside the grid reads undefined", grid + Return(Invoke("ds_grid_get", {g, Num(4), Num(0)})), Undefined()},
        {"a grid that does not exist", Return(Invoke("ds_grid_get", {Num(0), Num(0), Num(0)})), Error(kMissing)},
    });
}

// Each kind written to text by one call and read into a fresh container by another.
TEST_F(DsBytecode, TextRoundTrips) {
    // Fills a, writes it to text and passes that text straight to the read into b. take must look
    // at b; it may hold several calls, as in the second stack row, as long as one value remains
    // for Return.
    auto trip = [](const std::string& kind, const std::string& fill, const std::string& take) {
        return Create("a", kind) + fill + Create("b", kind) +
               Do("ds_" + kind + "_read", {Loc("b"), Invoke("ds_" + kind + "_write", {Loc("a")})}) + Return(take);
    };
    std::string a = Loc("a"), b = Loc("b");
    // The grid row is spelled out because ds_grid_create takes a width and a height, which trip
    // has no place for. Its b starts as 1 x 1, so finding "corner" at (1, 2) shows that the read
    // gave it the size of a.
    Run({
        {"stack", trip("stack", Do("ds_stack_push", {a, Str("low"), Num(2.5)}), Invoke("ds_stack_pop", {b})), vmtest::Real(2.5)},
        {"stack keeps its order",
         trip("stack", Do("ds_stack_push", {a, Str("low"), Num(2.5)}), vmtest::Drop(Invoke("ds_stack_pop", {b})) + Invoke("ds_stack_pop", {b})),
         Text("low")},
        {"queue", trip("queue", Do("ds_queue_enqueue", {a, Str("head"), Num(1)}), Invoke("ds_queue_dequeue", {b})), Text("head")},
        {"list with an int32", trip("list", Do("ds_list_add", {a, Num(0), Int(-3)}), Invoke("ds_list_find_value", {b, Num(1)})),
         vmtest::Real(-3)},
        {"priority", trip("priority", Do("ds_priority_add", {a, Str("x"), Num(5)}) + Do("ds_priority_add", {a, Str("y"), Num(1)}),
                          Invoke("ds_priority_find_min", {b})),
         Text("y")},
        {"map", trip("map", Do("ds_map_add", {a, Str("key"), Str("value")}), Invoke("ds_map_find_value", {b, Str("key")})), Text("value")},
        {"grid",
         Store("a", Invoke("ds_grid_create", {Num(2), Num(3)})) + Do("ds_grid_set", {a, Num(1), Num(2), Str("corner")}) +
             Store("b", Invoke("ds_grid_create", {Num(1), Num(1)})) + Do("ds_grid_read", {b, Invoke("ds_grid_write", {a})}) +
             Return(Invoke("ds_grid_get", {b, Num(1), Num(2)})),
         Text("corner")},
    });
}

// A text that lies is refused whole: the read gives undefined and the container keeps what it had
// (a map is left empty).
TEST_F(DsBytecode, HostileTextsAreRefused) {
    // Drops what the read returns and lets take look at the container afterwards; the undefined
    // result has a row of its own.
    auto hostile = [](const std::string& kind, const std::string& fill, const std::string& text, const std::string& take) {
        return Create("a", kind) + fill + Do("ds_" + kind + "_read", {Loc("a"), Str(text)}) + Return(take);
    };
    std::string a = Loc("a");
    // Hex pairs are bytes, the lowest byte of a number first. One value follows the count: an
    // array of one element, 300 levels deep, with undefined innermost. The counts here are true,
    // so the depth alone is what gets it refused.
    std::string deep = "67000000" "01000000";
    for (int i = 0; i < 300; ++i) deep += "02000000" "01000000";
    deep += "05000000";
    // FFFFFF7F is 2147483647, with a single byte or nothing behind it. The queue's fields are
    // tail, head and slots, so head 2 lies above tail 1. A priority count of 2 calls for two
    // priorities and two values, and only two items follow. The grid's 65536 x 65536 cells are 2
    // to the power 32, which wraps to 0 in a 32-bit product, so a check on that product alone
    // would let it pass.
    Run({
        {"stack with a huge count", hostile("stack", Do("ds_stack_push", {a, Str("keep")}), "67000000" "FFFFFF7F", Invoke("ds_stack_pop", {a})),
         Text("keep")},
        {"stack of arrays nested without end", hostile("stack", Do("ds_stack_push", {a, Str("keep")}), deep, Invoke("ds_stack_pop", {a})),
         Text("keep")},
        {"list with a string longer than the text",
         hostile("list", Do("ds_list_add", {a, Str("keep")}), "2F010000" "01000000" "01000000" "FFFFFF7F" "41",
                 Invoke("ds_list_find_value", {a, Num(0)})),
         Text("keep")},
        {"the refused read itself gives undefined",
         Create("a", "list") + Return(Invoke("ds_list_read", {a, Str("2F010000" "FFFFFFFF" "05000000")})), Undefined()},
        {"queue head above its tail",
         hostile("queue", Do("ds_queue_enqueue", {a, Str("keep")}), "CB000000" "01000000" "02000000" "02000000" "05000000" "05000000",
                 Invoke("ds_queue_head", {a})),
         Text("keep")},
        {"priority count twice the data",
         hostile("priority", Do("ds_priority_add", {a, Str("keep"), Num(1)}), "F7010000" "02000000" "05000000" "05000000",
                 Invoke("ds_priority_find_max", {a})),
         Text("keep")},
        {"map with a count beyond the data",
         hostile("map", Do("ds_map_add", {a, Str("k"), Num(1)}), "93010000" "E8030000", Invoke("ds_map_size", {a})), vmtest::Real(0)},
        {"grid of 65536 x 65536 cells",
         Store("a", Invoke("ds_grid_create", {Num(2), Num(2)})) + Do("ds_grid_read", {a, Str("5B020000" "00000100" "00000100")}) + Return(Invoke("ds_grid_width", {a})),
         vmtest::Real(2)},
    });
}

}  // namespace

namespace {

// A built-in that raises leaves its argument slots behind; the values they hold are released, so a
// string handed in by the caller is back to the caller's one reference.
TEST_F(DsBytecode, AnErrorInsideABuiltinReleasesItsArguments) {
    vmtest::Program program;
    // Written by hand so that one operand is the entry's own argument, a counted string the test
    // also holds. No priority queue has been created, so ds_priority_add raises instead of storing
    // the string.
    program.Add("main", Num(1) + "push.v arg.#0\n" + Num(3) + "call.i ds_priority_add, 3\nret.v", 1, 0);
    program.Load();
    RValue text = {{0}, 0, KIND_UNDEFINED};
    RValue_SetString(&text, "held by the caller");
    // Stays empty if nothing is raised, so a call that returned normally fails the message check.
    std::string message;
    try {
        RValue r = program.Run(0, 1, &text);
        RValue_Free(&r);
    } catch (const PZVSLException& e) {
        message = vmtest::MessageOf(e);
    }
    EXPECT_EQ(message, kMissing);
    // The one reference left is the test's own. A count of 2 would mean that the raising call left
    // a slot holding the string.
    EXPECT_EQ(text.pString->refCount.load(), 1);
    RValue_Free(&text);
}

}  // namespace

}  // namespace Function_DataStructures_Bytecode_test
