// ds_grid through the function table: cells and their operations, clipped regions and disks,
// statistics and searches, grid-to-grid regions, resize, sort, shuffle, checked and unchecked
// accessors, texts in every layout and hostile texts.
#include <algorithm>
#include <cmath>
#include <vector>

#include "../Code/VM_TestSupport.h"
#include "DsMap_Fixture.h"

namespace DsGrid_test {

namespace {

// Drives the ds_grid built-ins by name through Call and checks them against the stored cells, the
// returned values and the exact console text. Several tests rely on the first grid a test creates
// having index 0: the expected log lines say "Grid 0", and the script test passes 0 as its grid.
// The choice between checked and unchecked accessors outlives a single call, so a test that
// switches it leaves it switched until TearDown.
class DsGrid : public MapGridFixture {
protected:
    void TearDown() override {
        // Some tests end or pass through unchecked mode. Without this reset, a later test in the
        // same process would miss the out-of-bounds and mixed-cell lines it expects.
        DsGrid_SelectCheckedFunctions(1);
        MapGridFixture::TearDown();
    }
    // Reads through ds_grid_get, so the result depends on the accessor mode selected at the time.
    double Cell(const Val& g, int x, int y) { return Call("ds_grid_get", {g, R(x), R(y)}).Num(); }
    // The grid's cells as numbers, row by row.
    std::vector<double> Cells(const Val& g) {
        std::vector<double> out;
        // Goes to the grid object directly and takes val whatever the cell's kind, so it only
        // makes sense for grids that hold reals throughout.
        CDsGrid* grid = Grid(g);
        // Cell (x, y) lands at x + y * width in the result. A zero or negative width or height
        // runs no iterations and gives an empty list.
        for (int y = 0; y < grid->Height(); ++y)
            for (int x = 0; x < grid->Width(); ++x) out.push_back(grid->Cell(x, y)->val);
        return out;
    }
    // A grid filled with 1, 2, 3 ... row by row.
    Val Counting(int w, int h) {
        Val g = Call("ds_grid_create", {R(w), R(h)});
        // In a 3 x 3 grid, cell (2, 1) gets 1 + 2 + 1 * 3 = 6. Distinct values let a test see
        // exactly which source cell ended up where.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Call("ds_grid_set", {g, R(x), R(y), R(1 + x + y * w)});
        return g;
    }
};

// Both corners belong to the region, and they are put in order before the clip. In the first case
// x runs -3 to 5 and is cut to 0 to 3, y runs 2 to 5 and is cut to 2 to 3, leaving eight cells.
TEST_F(DsGrid, RegionsClipAndAcceptCornersInAnyOrder) {
    struct Case {
        const char* what;
        int x1, y1, x2, y2;
        std::vector<double> cells;  // 4 x 4, row by row
    } cases[] = {
        {"reversed corners past the grid", 5, 5, -3, 2, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"ordered corners", 1, 0, 2, 1, {0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"x reversed only", 2, 1, 1, 1, {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"wholly outside", 7, 7, 9, 9, std::vector<double>(16, 0)},
        {"negative on both axes", -5, -5, -1, -1, std::vector<double>(16, 0)},
    };
    for (const Case& c : cases) {
        Val g = Call("ds_grid_create", {R(4), R(4)});
        Call("ds_grid_set_region", {g, R(c.x1), R(c.y1), R(c.x2), R(c.y2), R(1)});
        EXPECT_EQ(Cells(g), c.cells) << c.what;
        // The corners are swapped relative to the set call, so each case also runs in the opposite
        // order.
        Call("ds_grid_add_region", {g, R(c.x2), R(c.y2), R(c.x1), R(c.y1), R(2)});
        Call("ds_grid_multiply_region", {g, R(c.x1), R(c.y1), R(c.x2), R(c.y2), R(10)});
        // A cell in the region goes 1, then 1 + 2 = 3, then 3 * 10 = 30. A cell the add missed
        // would show 10, and one outside that the add touched would not be 0.
        for (size_t i = 0; i < 16; ++i) EXPECT_EQ(Cells(g)[i], c.cells[i] ? 30 : 0) << c.what << " cell " << i;
        Call("ds_grid_destroy", {g});
    }
}

// A cell counts as the point (x, y), not as a square, and a distance equal to the radius is
// inside. From (0.5, 0.5) the nearest points lie about 0.707 away, so radius 0.5 takes none and
// 0.71 takes four. Radius 1 around (2, 2) takes the centre and its four neighbours.
TEST_F(DsGrid, DisksHoldTheCellPointsWithinTheRadius) {
    struct Case {
        double cx, cy, r;
        int cellsSet;
    } cases[] = {{0.5, 0.5, 0.5, 0}, {0.5, 0.5, 0.71, 4}, {2, 2, 1, 5}, {2, 2, 0, 1}, {-10, -10, 2, 0}, {2, 2, 100, 25}};
    for (const Case& c : cases) {
        Val g = Call("ds_grid_create", {R(5), R(5)});
        Call("ds_grid_set_disk", {g, R(c.cx), R(c.cy), R(c.r), R(1)});
        std::vector<double> cells = Cells(g);
        EXPECT_EQ(std::count(cells.begin(), cells.end(), 1.0), c.cellsSet) << c.cx << "," << c.cy << " r " << c.r;
        // Set cells hold 1 and the others 0, so the disk's sum must equal the number of cells set.
        EXPECT_EQ(Call("ds_grid_get_disk_sum", {g, R(c.cx), R(c.cy), R(c.r)}).Num(), c.cellsSet);
        Call("ds_grid_destroy", {g});
    }
    Val g = Call("ds_grid_create", {R(3), R(3)});
    Call("ds_grid_set_disk", {g, R(0.5), R(0.5), R(0.71), R(1)});
    EXPECT_EQ(Cells(g), (std::vector<double>{1, 1, 0, 1, 1, 0, 0, 0, 0}));
    // The comparison below also covers this call, since a 5 written here would upset the expected
    // cells.
    Call("ds_grid_set_disk", {g, R(NAN), R(0), R(1), R(5)});  // nothing, and no crash
    Call("ds_grid_add_disk", {g, R(1), R(1), R(1), R(1)});
    Call("ds_grid_multiply_disk", {g, R(1), R(1), R(0), R(10)});
    // The add raises the centre and its four neighbours by 1, taking (1, 1) from 1 to 2. The
    // multiply with radius 0 then reaches only that point and makes it 20.
    EXPECT_EQ(Cells(g), (std::vector<double>{1, 2, 0, 2, 20, 1, 0, 1, 0}));
}

TEST_F(DsGrid, AddAndMultiplyFollowTheKindsOfCellAndValue) {
    Val g = Call("ds_grid_create", {R(2), R(1)});
    Call("ds_grid_set", {g, R(0), R(0), S("a")});
    Call("ds_grid_add", {g, R(0), R(0), S("b")});
    EXPECT_EQ(Call("ds_grid_get", {g, R(0), R(0)}).Text(), "ab");
    // Multiplying a text cell by a number leaves the text as it was.
    Call("ds_grid_multiply", {g, R(0), R(0), R(3)});
    EXPECT_EQ(Call("ds_grid_get", {g, R(0), R(0)}).Text(), "ab");
    // Adding a number to a text cell replaces the text with the number. It is neither appended nor
    // ignored.
    Call("ds_grid_add", {g, R(0), R(0), R(1)});
    EXPECT_EQ(Call("ds_grid_get", {g, R(0), R(0)}).Num(), 1);
    // Two long strings join whole: nothing is cut at 1,023 bytes.
    std::string a(2000, 'a'), b(1500, 'b');
    Call("ds_grid_set", {g, R(1), R(0), S(a.c_str())});
    // Equal corners make a region of one cell, which sends the long join through the region path
    // instead of the single-cell one.
    Call("ds_grid_add_region", {g, R(1), R(0), R(1), R(0), S(b.c_str())});
    EXPECT_EQ(Call("ds_grid_get", {g, R(1), R(0)}).Text(), a + b);
    // Out of range: a console line, the grid unchanged, no error.
    std::string log = CaptureConsole([&] { Call("ds_grid_add", {g, R(2), R(0), R(1)}); });
    // Column 2 equals the width, so it is the first column outside. The whole log is compared, so
    // a second line from the same call would fail too.
    EXPECT_EQ(log, "Grid 0, index out of bounds writing [2,0] - size is [2,1]\n");
}

TEST_F(DsGrid, StatisticsOverRegionsAndDisks) {
    Val g = Call("ds_grid_create", {R(3), R(1)});
    Call("ds_grid_set", {g, R(0), R(0), S("12")});
    Call("ds_grid_set", {g, R(1), R(0), R(3)});
    EXPECT_EQ(Call("ds_grid_get_sum", {g, R(0), R(0), R(2), R(0)}).Num(), 15);  // "12" counts as 12
    // The text is left out of both the total and the count, giving 3 / 1 = 3. Counting it would
    // give 1.5.
    EXPECT_EQ(Call("ds_grid_get_mean", {g, R(0), R(0), R(1), R(0)}).Num(), 3);  // the string does not
    EXPECT_EQ(Call("ds_grid_get_disk_sum", {g, R(0), R(0), R(5)}).Num(), 3);
    // The disk covers all three cells, but only 3 and 0 are numbers, so the mean is 3 / 2.
    EXPECT_EQ(Call("ds_grid_get_disk_mean", {g, R(0), R(0), R(5)}).Num(), 1.5);
    // The region clips to nothing. The mean then is 0 rather than a division by zero, while the
    // maximum has no cell to return and is undefined.
    EXPECT_EQ(Call("ds_grid_get_mean", {g, R(9), R(9), R(9), R(9)}).Num(), 0);
    EXPECT_EQ(Call("ds_grid_get_max", {g, R(9), R(9), R(9), R(9)}).Kind(), (uint32_t)KIND_UNDEFINED);

    // The order 1, "x", 2 matters. For the minimum to come out as 2, the 1 must first give way to
    // "x" and "x" then to 2, because 2 never beats 1 directly.
    Val m = Call("ds_grid_create", {R(3), R(1)});
    Call("ds_grid_set", {m, R(0), R(0), R(1)});
    Call("ds_grid_set", {m, R(1), R(0), S("x")});
    Call("ds_grid_set", {m, R(2), R(0), R(2)});
    Val max;
    std::string log = CaptureConsole([&] { max = Call("ds_grid_get_max", {m, R(0), R(0), R(2), R(0)}); });
    EXPECT_EQ(log, "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n");
    EXPECT_EQ(max.Num(), 2);
    // Text that is no number compares above every number, in either order: so it never stays the least.
    log = CaptureConsole([&] { EXPECT_EQ(Call("ds_grid_get_min", {m, R(0), R(0), R(2), R(0)}).Num(), 2); });
    EXPECT_EQ(log, "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n");
    log = CaptureConsole([&] { Call("ds_grid_get_disk_min", {m, R(0), R(0), R(3)}); });
    EXPECT_EQ(log, "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n");
    // The mode stays unchecked for the rest of this test, including the comparison of equal cells
    // below.
    DsGrid_SelectCheckedFunctions(0);
    log = CaptureConsole([&] { Call("ds_grid_get_disk_max", {m, R(0), R(0), R(3)}); });
    EXPECT_EQ(log, "");  // release mode prints no warning
    // Equal cells: the first visited wins.
    Val e = Call("ds_grid_create", {R(2), R(1)});
    Call("ds_grid_set", {e, R(0), R(0), Val::Int32(4)});
    Call("ds_grid_set", {e, R(1), R(0), R(4)});
    // Both cells equal 4, so only the kind tells which one was returned: the int32 at x = 0 came
    // first.
    EXPECT_EQ(Call("ds_grid_get_max", {e, R(0), R(0), R(1), R(0)}).Kind(), (uint32_t)KIND_INT32);
}

// The two matches sit at (3, 0) and (1, 5). Going row by row would meet (3, 0) first, while going
// column by column meets (1, 5), so the expected x of 1 and y of 5 pin the order. Starting at
// column 2 leaves only (3, 0).
TEST_F(DsGrid, ValueSearchFindsTheFirstCellColumnByColumn) {
    Val g = Call("ds_grid_create", {R(6), R(6)});
    Call("ds_grid_set", {g, R(3), R(0), S("here")});
    Call("ds_grid_set", {g, R(1), R(5), S("here")});
    struct Case {
        const char* name;
        std::vector<Val> args;
        double expected;
    } cases[] = {
        {"ds_grid_value_exists", {g, R(0), R(0), R(5), R(5), S("here")}, 1},
        {"ds_grid_value_x", {g, R(5), R(5), R(0), R(0), S("here")}, 1},
        {"ds_grid_value_y", {g, R(0), R(0), R(5), R(5), S("here")}, 5},
        {"ds_grid_value_x", {g, R(2), R(0), R(5), R(5), S("here")}, 3},
        {"ds_grid_value_exists", {g, R(0), R(0), R(5), R(5), S("gone")}, 0},
        {"ds_grid_value_x", {g, R(0), R(0), R(5), R(5), S("gone")}, -1},
        {"ds_grid_value_y", {g, R(0), R(0), R(5), R(5), S("gone")}, -1},
        {"ds_grid_value_disk_exists", {g, R(3), R(1), R(1), S("here")}, 1},
        {"ds_grid_value_disk_x", {g, R(1), R(4), R(1.5), S("here")}, 1},
        {"ds_grid_value_disk_y", {g, R(1), R(4), R(1.5), S("here")}, 5},
        {"ds_grid_value_disk_y", {g, R(1), R(1), R(1.5), S("here")}, -1},
    };
    for (const Case& c : cases) {
        int32_t index = Function_Find(c.name);
        // The index goes straight into the function table below, so a name that was not found must
        // stop the test here.
        ASSERT_GE(index, 0);
        std::vector<RValue> args;
        // These entries are taken from the Vals in c.args, which stay alive through the call. This
        // loop does not free them itself.
        for (const Val& a : c.args) args.push_back(a.v);
        Val result;
        g_pBuiltins[index].entry(&result.v, nullptr, nullptr, (int32_t)args.size(), args.data());
        EXPECT_EQ(result.Num(), c.expected) << c.name;
    }
}

// Copying a grid onto itself must act as if the source were read before any cell is written. Cells
// 0 to 2 moved right by one give 1, 1, 2, 3, where a plain left-to-right copy would smear 1 across
// the row.
TEST_F(DsGrid, GridRegionsHandleOverlapAndNegativePositions) {
    Val g = Counting(4, 1);
    Call("ds_grid_set_grid_region", {g, g, R(0), R(0), R(2), R(0), R(1), R(0)});
    EXPECT_EQ(Cells(g), (std::vector<double>{1, 1, 2, 3}));
    Val h = Counting(4, 1);
    // The opposite shift catches the opposite mistake: copying right to left here would give 4, 4,
    // 4, 4.
    Call("ds_grid_set_grid_region", {h, h, R(1), R(0), R(3), R(0), R(0), R(0)});
    EXPECT_EQ(Cells(h), (std::vector<double>{2, 3, 4, 4}));
    // From another grid, at a negative position: the cells before the destination are dropped.
    Val src = Counting(3, 3), dst = Call("ds_grid_create", {R(3), R(3)});
    // Source cell (x, y) goes to (x - 1, y + 1). Source column 0 falls off the left and row 2 off
    // the bottom, so 2, 3 and 5, 6 arrive in rows 1 and 2.
    Call("ds_grid_set_grid_region", {dst, src, R(2), R(2), R(0), R(0), R(-1), R(1)});
    EXPECT_EQ(Cells(dst), (std::vector<double>{0, 0, 0, 2, 3, 0, 5, 6, 0}));
    Call("ds_grid_add_grid_region", {dst, src, R(0), R(0), R(0), R(0), R(0), R(0)});
    // Source cell (1, 0) holds 2 and multiplies the 3 at destination (1, 1), giving 6.
    Call("ds_grid_multiply_grid_region", {dst, src, R(1), R(0), R(1), R(0), R(1), R(1)});
    EXPECT_EQ(Cells(dst), (std::vector<double>{1, 0, 0, 2, 6, 0, 5, 6, 0}));
    // A row offset of 1 added to INT32_MAX no longer fits in an int32, so this position also tests
    // the arithmetic of the clip.
    Call("ds_grid_set_grid_region", {dst, src, R(0), R(0), R(2), R(2), R(INT32_MIN), R(INT32_MAX)});  // nothing, no crash
    EXPECT_RAISES(Call("ds_grid_set_grid_region", {dst, R(9), R(0), R(0), R(1), R(1), R(0), R(0)}),
                  "Data structure with index does not exist.");
}

TEST_F(DsGrid, ResizeCopyClearAndSort) {
    Val g = Counting(3, 3);
    Call("ds_grid_resize", {g, R(2), R(4)});
    // Cells keep their coordinates, not their place in the row-by-row list: column 2 with 3, 6 and
    // 9 is dropped, and the new row is filled with 0.
    EXPECT_EQ(Cells(g), (std::vector<double>{1, 2, 4, 5, 7, 8, 0, 0}));
    Val c = Call("ds_grid_create", {R(1), R(1)});
    Call("ds_grid_copy", {c, g});
    // The copy takes over the source's size as well, since c began as 1 x 1.
    EXPECT_EQ(Call("ds_grid_width", {c}).Num(), 2);
    EXPECT_EQ(Call("ds_grid_height", {c}).Num(), 4);
    EXPECT_EQ(Cells(c), Cells(g));
    Call("ds_grid_clear", {c, R(9)});
    EXPECT_EQ(Cells(c), std::vector<double>(8, 9));

    Val s = Call("ds_grid_create", {R(2), R(3)});
    double column1[] = {5, 1, 3};
    for (int y = 0; y < 3; ++y) {
        Call("ds_grid_set", {s, R(0), R(y), R(y)});
        Call("ds_grid_set", {s, R(1), R(y), R(column1[y])});
    }
    // The second argument is the column to sort by, and the third is 1 for ascending or 0 for
    // descending. The rows start as (0, 5), (1, 1), (2, 3), so column 0 shows which row each key
    // came from.
    Call("ds_grid_sort", {s, R(1), R(1)});
    EXPECT_EQ(Cells(s), (std::vector<double>{1, 1, 2, 3, 0, 5}));  // whole rows move
    Call("ds_grid_sort", {s, R(1), R(0)});
    EXPECT_EQ(Cells(s), (std::vector<double>{0, 5, 2, 3, 1, 1}));
    std::vector<double> before = Cells(s);
    Call("ds_grid_sort", {s, R(2), R(1)});  // the column equal to the width: nothing
    Call("ds_grid_sort", {s, R(-1), R(1)});
    EXPECT_EQ(Cells(s), before);
    // Text against numbers that it is not: the sort stays inside the grid whatever the order says.
    Call("ds_grid_set", {s, R(1), R(1), S("word")});
    Call("ds_grid_sort", {s, R(1), R(1)});
    // Only the height is checked, because the resulting row order for mixed cells is deliberately
    // left open.
    EXPECT_EQ(Call("ds_grid_height", {s}).Num(), 3);
}

TEST_F(DsGrid, ShuffleKeepsTheCellsAndOddSizesAreSafe) {
    Val g = Counting(5, 4);
    Call("ds_grid_shuffle", {g});
    std::vector<double> cells = Cells(g);
    std::sort(cells.begin(), cells.end());
    // The sorted cells must be 1 to 20 once each, which catches a lost or doubled cell. Whether
    // the order changed is not tested, as a shuffle may return the same one.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(cells[i], i + 1);
    // Sizes are kept as given but hold no cells. For -2 x -3 the plain product is 6, so a cell
    // count taken from it would claim cells that do not exist.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{-2, -3}, {0, 5}, {5, 0}, {-1, 4}}) {
        Val odd = Call("ds_grid_create", {R(w), R(h)});
        EXPECT_EQ(Call("ds_grid_width", {odd}).Num(), w);
        Call("ds_grid_shuffle", {odd});
        Call("ds_grid_set_region", {odd, R(0), R(0), R(9), R(9), R(1)});
        Call("ds_grid_set_disk", {odd, R(0), R(0), R(9), R(1)});
        Call("ds_grid_sort", {odd, R(0), R(1)});
        Call("ds_grid_clear", {odd, R(1)});
        EXPECT_EQ(Call("ds_grid_get_sum", {odd, R(0), R(0), R(9), R(9)}).Num(), 0);
        // A grid of odd size must still be usable: resizing gives four fresh cells of 0, with
        // nothing carried over from the clears and fills above.
        Call("ds_grid_resize", {odd, R(2), R(2)});
        EXPECT_EQ(Cells(odd), std::vector<double>(4, 0));
        Call("ds_grid_destroy", {odd});
    }
    // This asks for 2^40 cells, a count whose low 32 bits are all zero, so a 32-bit product would
    // look like an empty grid.
    std::string log = CaptureConsole([&] { Call("ds_grid_create", {R(1 << 20), R(1 << 20)}); });
    EXPECT_NE(log.find("too large"), std::string::npos);
}

TEST_F(DsGrid, CheckedAndUncheckedAccessorsAgreeInsideTheGrid) {
    Val g = Call("ds_grid_create", {R(2), R(2)});
    for (int checked : {1, 0}) {
        DsGrid_SelectCheckedFunctions(checked);
        Call("ds_grid_set", {g, R(1), R(1), S("v")});
        EXPECT_EQ(Call("ds_grid_get", {g, R(1), R(1)}).Text(), "v") << checked;
        Call("ds_grid_set", {g, R(1), R(1), R(checked)});
        EXPECT_EQ(Call("ds_grid_get", {g, R(1), R(1)}).Num(), checked);
        std::string log = CaptureConsole([&] {
            Call("ds_grid_set", {g, R(5), R(-1), R(1)});
            // Reading outside the grid gives undefined in both modes. Only the console line
            // differs.
            EXPECT_EQ(Call("ds_grid_get", {g, R(2), R(0)}).Kind(), (uint32_t)KIND_UNDEFINED);
        });
        if (checked) {
            EXPECT_EQ(log, "Grid 0, index out of bounds writing [5,-1] - size is [2,2]\n"
                           "Grid 0, index out of bounds reading [2,0] - size is [2,2]\n");
        } else {
            EXPECT_EQ(log, "");
            // In checked mode an index without a grid raises an error instead, as the ds_grid_get
            // on index 8 below shows.
            Call("ds_grid_set", {R(77), R(0), R(0), R(1)});  // no grid there: nothing, no report
        }
    }
    DsGrid_SelectCheckedFunctions(1);
    EXPECT_EQ(Call("ds_grid_set_pre", {g, R(0), R(0), R(6)}).Num(), 6);
    // The pre form returns the value just stored, while the post form returns the one it replaced:
    // 6 comes back although the cell now holds 7.
    EXPECT_EQ(Call("ds_grid_set_post", {g, R(0), R(0), R(7)}).Num(), 6);
    EXPECT_EQ(Cell(g, 0, 0), 7);
    EXPECT_RAISES(Call("ds_grid_get", {R(8), R(0), R(0)}), "Data structure with index does not exist.");
    Call("ds_grid_destroy", {g});
    EXPECT_RAISES(Call("ds_grid_destroy", {g}), "Data structure with index does not exist.");
}

// ---- Texts ----

// A 2 x 1 grid text with identifier id: a real and a string, written in the first/second/current layout.
std::string GridText(int32_t id) {
    CStream s;
    // Only the identifier differs between the three layouts here. Width, height and then a kind
    // and its payload for each cell follow in the same form.
    s.WriteInt32(id);
    s.WriteInt32(2);
    s.WriteInt32(1);
    s.WriteInt32(KIND_REAL), s.WriteDouble(2.5);
    s.WriteInt32(KIND_STRING), s.WriteString("cell");
    return StreamHex(s);
}

// The same cells in the legacy layout: every value a kind, a double and a string.
std::string LegacyGridText() {
    CStream s;
    // The identifier is the same 603 as the current layout, so the header cannot tell them apart.
    // The reader has to be told through the third argument of ds_grid_read.
    s.WriteInt32(603);
    s.WriteInt32(2);
    s.WriteInt32(1);
    // The double and the string are both present whatever the kind, so a reader must step over the
    // 0 to reach the text.
    for (const char* text : {"first", "cell"}) s.WriteInt32(KIND_STRING), s.WriteDouble(0), s.WriteString(text);
    return StreamHex(s);
}

TEST_F(DsGrid, TextRoundTripsInEveryLayout) {
    Val g = Call("ds_grid_create", {R(3), R(2)});
    Call("ds_grid_set", {g, R(0), R(0), S("text")});
    Call("ds_grid_set", {g, R(2), R(1), Val::Int64(1) });
    Call("ds_grid_set", {g, R(1), R(0), U()});
    Call("ds_grid_set", {g, R(1), R(1), Val::Int32(-4)});
    Val text = Call("ds_grid_write", {g});
    // The header is three little-endian int32 values in hex: 603 is 0x25B and becomes 5B020000,
    // followed by width 3 and height 2.
    EXPECT_EQ(text.Text().substr(0, 24), "5B020000" "03000000" "02000000");
    Val back = Call("ds_grid_create", {R(1), R(1)});
    Call("ds_grid_read", {back, text});
    // Comparing the written texts covers all six cells at once, including the undefined and int64
    // ones that are not read back individually.
    EXPECT_EQ(Call("ds_grid_write", {back}).Text(), text.Text());
    EXPECT_EQ(Call("ds_grid_get", {back, R(0), R(0)}).Text(), "text");
    EXPECT_EQ(Call("ds_grid_get", {back, R(1), R(1)}).Kind(), (uint32_t)KIND_INT32);

    struct Case {
        const char* what;
        std::string text;
        double legacy;
        const char* firstText;  // the text of cell (0, 0) when it is a string
    } cases[] = {
        {"first layout (601)", GridText(601), 0, nullptr},
        {"second layout (602)", GridText(602), 0, nullptr},
        {"current layout (603)", GridText(603), 0, nullptr},
        {"legacy layout", LegacyGridText(), 1, "first"},
    };
    for (const Case& c : cases) {
        // Starting at 4 x 4 shows that reading replaces the size instead of filling the existing
        // cells.
        Val r = Call("ds_grid_create", {R(4), R(4)});
        if (c.legacy) Call("ds_grid_read", {r, S(c.text.c_str()), R(c.legacy)});
        else Call("ds_grid_read", {r, S(c.text.c_str())});
        EXPECT_EQ(Call("ds_grid_width", {r}).Num(), 2) << c.what;
        EXPECT_EQ(Call("ds_grid_height", {r}).Num(), 1) << c.what;
        if (c.firstText) {
            EXPECT_EQ(Call("ds_grid_get", {r, R(0), R(0)}).Text(), c.firstText) << c.what;
        } else {
            EXPECT_EQ(Cell(r, 0, 0), 2.5) << c.what;
        }
        EXPECT_EQ(Call("ds_grid_get", {r, R(1), R(0)}).Text(), "cell") << c.what;
    }
}

TEST_F(DsGrid, TextsThatAreNoGridTextOrLieAreRefusedAndTheGridKept) {
    CStream stack;
    // This is a well-formed text of another structure. It is turned away by its identifier without
    // a console line, unlike a grid text whose contents do not add up.
    stack.WriteInt32(103), stack.WriteInt32(0);
    CStream huge, negativeOne, shortCells, longString;
    // 65536 * 65536 is 2^32, which becomes 0 in 32 bits and would pass a naive check against the
    // length of the text.
    huge.WriteInt32(603), huge.WriteInt32(65536), huge.WriteInt32(65536);
    negativeOne.WriteInt32(603), negativeOne.WriteInt32(-1), negativeOne.WriteInt32(-1);  // no cells: read as such
    // The header promises nine cells, but only one follows.
    shortCells.WriteInt32(603), shortCells.WriteInt32(3), shortCells.WriteInt32(3);
    shortCells.WriteInt32(KIND_REAL), shortCells.WriteDouble(1);
    longString.WriteInt32(603), longString.WriteInt32(1), longString.WriteInt32(1);
    // The length field claims 0x7FFFFFFF bytes and none follow, so it must be checked against what
    // remains before anything is read or allocated.
    longString.WriteInt32(KIND_STRING), longString.WriteInt32(0x7FFFFFFF);
    struct Case {
        const char* what;
        std::string text;
        bool refusedWithLine;
    } cases[] = {
        {"a stack's text", StreamHex(stack), false},
        {"65536 x 65536 cells", StreamHex(huge), true},
        {"fewer cells than the size says", StreamHex(shortCells), true},
        {"string longer than the text", StreamHex(longString), true},
        {"no text at all", "", false},
    };
    for (const Case& c : cases) {
        Val g = Counting(2, 2);
        std::string log = CaptureConsole([&] { Call("ds_grid_read", {g, S(c.text.c_str())}); });
        // A refused text must leave the old size and cells untouched, so the read may not change
        // the grid before the whole text has proved good.
        EXPECT_EQ(Cells(g), (std::vector<double>{1, 2, 3, 4})) << c.what;
        EXPECT_EQ(log.find("ds_grid_read") != std::string::npos, c.refusedWithLine) << c.what << ": " << log;
        Call("ds_grid_destroy", {g});
    }
    Val g = Counting(2, 2);
    Call("ds_grid_read", {g, S(StreamHex(negativeOne).c_str())});
    // The product of -1 and -1 is 1, yet no cell is expected in the text. The negative size is
    // accepted as it stands and replaces the 2 x 2 grid.
    EXPECT_EQ(Call("ds_grid_width", {g}).Num(), -1);
}

// Reversed corners from script code: ds_grid_set_region(g, 5, 5, -3, 2, 1) on a 4 x 4 grid.
TEST_F(DsGrid, ScriptCodeSetsARegionGivenByReversedCorners) {
    vmtest::Program program;
    // Arguments are pushed last first, each converted from double to variable. The returned grid
    // index is discarded, and the later calls use 0 for it.
    std::string source = "push.d 4\nconv.d.v\npush.d 4\nconv.d.v\ncall.i ds_grid_create, 2\npopz.v\n";
    // Read backwards, this is grid 0, corners (5, 5) and (-3, 2), value 1.
    for (double arg : {1.0, 2.0, -3.0, 5.0, 5.0, 0.0}) source += "push.d " + std::to_string(arg) + "\nconv.d.v\n";
    source += "call.i ds_grid_set_region, 6\npopz.v\n";
    for (double arg : {3.0, 3.0, 0.0, 0.0, 0.0}) source += "push.d " + std::to_string(arg) + "\nconv.d.v\n";  // last first
    source += "call.i ds_grid_get_sum, 5\nret.v";
    program.Add("main", source);
    program.Load();
    RValue sum = program.Run(0);
    EXPECT_EQ(sum.val, 8);  // columns 0-3 of rows 2 and 3
    // The result of Run belongs to the caller, who has to free it.
    RValue_Free(&sum);
    // The grid made by the script is looked up here by the same index, so the cells are checked
    // directly and not just through their sum.
    EXPECT_EQ(Cells(Val(R(0))), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
}

}  // namespace

}  // namespace DsGrid_test
