// Motion-planning grids: cells by hand and by rectangles with their truncating arithmetic, the
// breadth-first search with and without diagonals, hostile sizes, the copy to a ds_grid, the table
// services, and the potential-field settings.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Files/Motion/MotionGrid_Class.h"
#include "Files/Motion/MotionGrid_Main.h"
#include "Files/Motion/Motion_Planner.h"
#include "Files/Path/Path_Class.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue_TestUtil.h"
#include "kit/RuntimeState.h"

namespace MotionGrid_test {

// Drives motion grids through their integer ids and checks cells, routes and table bookkeeping.
// The table of grids is global, so it is emptied before and after each fixture test; that is why
// the first grid a test creates has id 0. A test blocks cells, runs a search into a path, then
// compares the route's points. A search leaves its labels in the same cells that hold free and
// blocked, so several tests check afterwards that only those two values remain. The
// potential-field test uses no grid and restores the global settings itself.
class MotionGrid : public ::testing::Test {
protected:
    void SetUp() override {
        kit::ResetErrorState();
        MotionGrid_FreeAll();
    }
    void TearDown() override { MotionGrid_FreeAll(); }

    static std::vector<std::pair<float, float>> Points(const CPathData& p) {
        std::vector<std::pair<float, float>> out;
        for (int32_t i = 0; i < p.GetCount(); ++i) out.push_back({p.GetPoint(i).x, p.GetPoint(i).y});
        return out;
    }
    // A cell at rest is 0 (free) or -1 (blocked); any other value is a label that a search failed
    // to erase. The id must name a live grid, since the pointer is not checked.
    static void ExpectOnlyFreeAndBlocked(int32_t id) {
        const CMotionGrid* g = MotionGrid_Get(id);
        for (int32_t i = 0; i < g->cellCount; ++i) EXPECT_TRUE(g->cells[i] == 0 || g->cells[i] == -1) << i;
    }
};

TEST_F(MotionGrid, RectanglesCoverCellsByTruncatingDivision) {
    const int32_t id = MotionGrid_Create(0, 0, 10, 10, 32, 32);
    ASSERT_EQ(id, 0);
    // -5 / 32 truncates to 0 and 40 / 32 to 1, so columns and rows 0 to 1 are blocked.
    MotionGrid_AddRectangle(id, -5, -5, 40, 40);
    for (int32_t h = 0; h < 3; ++h)
        for (int32_t v = 0; v < 3; ++v)
            EXPECT_EQ(MotionGrid_GetCell(id, h, v), h < 2 && v < 2 ? -1 : 0) << h << "," << v;
    // Cells outside the grid read as -1, the same value as a blocked cell.
    EXPECT_EQ(MotionGrid_GetCell(id, 10, 0), -1);  // outside
    EXPECT_EQ(MotionGrid_GetCell(id, 0, -1), -1);
    // Corners in any order; a rectangle left of the grid by more than a cell covers nothing.
    MotionGrid_AddRectangle(id, 319, 319, 300, 300);
    EXPECT_EQ(MotionGrid_GetCell(id, 9, 9), -1);
    // 300 / 32 and 319 / 32 are both 9, so only the corner cell was blocked.
    EXPECT_EQ(MotionGrid_GetCell(id, 8, 8), 0);
    MotionGrid_ClearRectangle(id, 0, 0, 31, 31);
    EXPECT_EQ(MotionGrid_GetCell(id, 0, 0), 0);
    EXPECT_EQ(MotionGrid_GetCell(id, 1, 1), -1);
    // -100 / 32 is -3 and -40 / 32 is -1, both left of column 0. A right edge between -31 and -1
    // would truncate to 0 and reach that column.
    MotionGrid_AddRectangle(id, -100, 0, -40, 10);
    EXPECT_EQ(MotionGrid_GetCell(id, 0, 0), 0);
    // Far coordinates do not overflow.
    MotionGrid_AddRectangle(id, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);
    EXPECT_EQ(MotionGrid_GetCell(id, 5, 5), -1);
    MotionGrid_ClearAll(id);
    EXPECT_EQ(MotionGrid_GetCell(id, 5, 5), 0);
    MotionGrid_AddCell(id, 3, 4);
    EXPECT_EQ(MotionGrid_GetCell(id, 3, 4), -1);
    EXPECT_EQ(MotionGrid_Get(id)->cells[4 + 3 * 10], -1);  // column-major
    MotionGrid_ClearCell(id, 3, 4);
    // Without a range check, column 10 would give index 0 + 10 * 10 = 100, one past the last cell.
    MotionGrid_AddCell(id, 10, 0);  // outside: nothing
    EXPECT_EQ(MotionGrid_GetCell(id, 3, 4), 0);
    MotionGrid_Destroy(id);
    EXPECT_EQ(MotionGrid_GetCell(id, 0, 0), -1);
    EXPECT_EQ(MotionGrid_Create(0, 0, 2, 2, 8, 8), 0);  // the first empty slot
}

TEST_F(MotionGrid, SearchesGiveTheShortestCellRoute) {
    const int32_t id = MotionGrid_Create(0, 0, 10, 10, 32, 32);
    CPathData path;
    // From a point in cell (0, 0) to one in cell (3, 2).
    ASSERT_TRUE(MotionGrid_Path(id, &path, 5, 6, 100, 70, false));
    // The ends are the exact points asked for; between them come cell centres, 32 * index + 16.
    // The cells passed are (0, 1), (0, 2), (1, 2) and (2, 2). Other routes are as short, so this
    // also pins which one is chosen.
    EXPECT_EQ(Points(path), (std::vector<std::pair<float, float>>{
                                {5, 6}, {16, 48}, {16, 80}, {48, 80}, {80, 80}, {100, 70}}));
    EXPECT_EQ(path.GetKind(), 0);
    EXPECT_FALSE(path.GetClosed());
    ASSERT_TRUE(MotionGrid_Path(id, &path, 5, 6, 100, 70, true));
    EXPECT_EQ(Points(path), (std::vector<std::pair<float, float>>{{5, 6}, {48, 48}, {80, 80}, {100, 70}}));
    ExpectOnlyFreeAndBlocked(id);
    // Same cell: two points.
    ASSERT_TRUE(MotionGrid_Path(id, &path, 1, 1, 30, 30, true));
    EXPECT_EQ(Points(path), (std::vector<std::pair<float, float>>{{1, 1}, {30, 30}}));
    // Diagonals do not cut blocked corners.
    MotionGrid_AddCell(id, 1, 0);
    ASSERT_TRUE(MotionGrid_Path(id, &path, 5, 5, 40, 40, true));
    // The direct diagonal from (0, 0) to (1, 1) would brush the blocked cell (1, 0), so the route
    // goes through (0, 1).
    EXPECT_EQ(Points(path), (std::vector<std::pair<float, float>>{{5, 5}, {16, 48}, {40, 40}}));
}

TEST_F(MotionGrid, FailedSearchesLeaveThePathAndClearTheirLabels) {
    const int32_t id = MotionGrid_Create(10, 10, 6, 6, 16, 16);
    // The goal cell (4, 4) walled in.
    for (int32_t h = 3; h <= 5; ++h)
        for (int32_t v = 3; v <= 5; ++v)
            if (h != 4 || v != 4) MotionGrid_AddCell(id, h, v);
    CPathData path;
    // One point is put in beforehand, so a failed search that cleared or extended the path would
    // change the count.
    path.AddPoint(1, 2, 100);
    // The grid covers 10 to 105 on both axes. The enclosed goal is (82 - 10) / 16 = 4, the blocked
    // one (60 - 10) / 16 = 3, and 106 gives 6, the first column outside. A start at 9 gives -1 /
    // 16 = 0 when truncated, so the quotient alone would pass it as column 0.
    const struct {
        const char* what;
        int32_t xs, ys, xg, yg;
    } cases[] = {
        {"enclosed goal", 12, 12, 4 * 16 + 18, 4 * 16 + 18},
        {"blocked goal", 12, 12, 3 * 16 + 12, 3 * 16 + 12},
        {"start left of the grid", 9, 12, 20, 20},
        {"goal past the grid", 12, 12, 10 + 6 * 16, 20},
        {"far start", INT32_MIN, INT32_MAX, 20, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool diagonal : {false, true}) {
            EXPECT_FALSE(MotionGrid_Path(id, &path, c.xs, c.ys, c.xg, c.yg, diagonal));
            ASSERT_EQ(path.GetCount(), 1);
            ExpectOnlyFreeAndBlocked(id);
        }
    }
    EXPECT_FALSE(MotionGrid_Path(99, &path, 12, 12, 20, 20, false));
    EXPECT_FALSE(MotionGrid_Path(id, nullptr, 12, 12, 20, 20, false));
}

TEST_F(MotionGrid, ALargeOpenGridGrowsTheQueueAndFindsTheFarCorner) {
    const int32_t id = MotionGrid_Create(0, 0, 300, 300, 1, 1);
    CPathData path;
    ASSERT_TRUE(MotionGrid_Path(id, &path, 0, 0, 299, 299, false));
    // 299 moves along each axis make 598, and a route has one more point than moves.
    EXPECT_EQ(path.GetCount(), 299 * 2 + 1);
    // Exactly 598 requires half of a 1-pixel cell to count as 0, which keeps centres on whole
    // coordinates and each move 1 long.
    EXPECT_NEAR(path.GetLength(), 598.0f, 1e-2);
    ExpectOnlyFreeAndBlocked(id);
}

TEST_F(MotionGrid, HostileSizesAreRefusedWithoutAllocating) {
    // 8192 * 8193 is 67117056, which fits in 32 bits, so that case needs a limit on the cell
    // count; the product of the last case does not fit.
    const struct {
        int32_t h, v, w, ht;
    } cases[] = {{0, 10, 8, 8},   {10, 0, 8, 8},  {-5, 10, 8, 8},        {10, 10, 0, 8},
                 {10, 10, 8, -1}, {1 << 13, (1 << 13) + 1, 1, 1}, {INT32_MAX, INT32_MAX, 1, 1}};
    for (const auto& c : cases) {
        const int64_t before = MemoryManager::BytesInUse();
        EXPECT_EQ(MotionGrid_Create(0, 0, c.h, c.v, c.w, c.ht), -1) << c.h << " " << c.v << " " << c.w << " " << c.ht;
        EXPECT_EQ(MemoryManager::BytesInUse(), before);
    }
    int32_t last = 0, length = 0;
    EXPECT_EQ(MotionGrid_GetUsage(&last, &length), 0);
    // Both outputs start at 0, so -1 shows that the call writes the last index even for an empty
    // table.
    EXPECT_EQ(last, -1);
    EXPECT_EQ(length, 0);
}

TEST_F(MotionGrid, UsageCountsGridsAndFreeAllEmptiesTheTable) {
    MotionGrid_Create(0, 0, 2, 2, 8, 8);
    MotionGrid_Create(0, 0, 2, 2, 8, 8);
    MotionGrid_Create(0, 0, 2, 2, 8, 8);
    MotionGrid_Destroy(2);
    int32_t last = 0, length = 0;
    EXPECT_EQ(MotionGrid_GetUsage(&last, &length), 2);
    EXPECT_EQ(last, 1);
    // Destroying grid 2 lowers the last used index to 1 but keeps its slot, so the length stays 3.
    EXPECT_EQ(length, 3);
    MotionGrid_FreeAll();
    EXPECT_EQ(MotionGrid_GetUsage(&last, &length), 0);
    EXPECT_EQ(length, 0);
}

TEST_F(MotionGrid, CopiesIntoADsGridOrSaysWhyNot) {
    const int32_t id = MotionGrid_Create(0, 0, 3, 2, 8, 8);
    MotionGrid_AddCell(id, 2, 1);
    const int32_t ds = DsGrid_Create(3, 2);
    // This has six cells like the source, so only comparing width and height separately can reject
    // it.
    const int32_t small = DsGrid_Create(2, 3);
    MotionGrid_ToDsGrid(id, ds);
    int32_t count = 0;
    CDsGrid* grid = DsGrid_GetTable(&count)[ds];
    EXPECT_EQ(grid->Cell(2, 1)->val, -1.0);
    EXPECT_EQ(grid->Cell(0, 0)->val, 0.0);
    EXPECT_RAISES(MotionGrid_ToDsGrid(id, small), "Error, grid sizes do not match (mp_grid_to_ds_grid) ");
    EXPECT_RAISES(MotionGrid_ToDsGrid(id, 999), "Invalid source or destination grid");
    EXPECT_RAISES(MotionGrid_ToDsGrid(7, ds), "Invalid source or destination grid");
    // The fixture empties only the motion grid table, so the ds_grids must be destroyed here.
    DsAll_DestroyAll();
}

TEST(MotionPotential, SettingsAreRaisedToAtLeastOne) {
    const MotionPotentialSettings saved = g_MotionPotential;
    Motion_PotentialSettings(0, 0, 0, false);
    EXPECT_EQ(g_MotionPotential.maxrot, 1.0f);
    EXPECT_EQ(g_MotionPotential.rotstep, 1.0f);
    EXPECT_EQ(g_MotionPotential.ahead, 1.0f);
    EXPECT_FALSE(g_MotionPotential.onspot);
    Motion_PotentialSettings(45, 5, -2, true);
    EXPECT_EQ(g_MotionPotential.maxrot, 45.0f);
    EXPECT_EQ(g_MotionPotential.rotstep, 5.0f);
    EXPECT_EQ(g_MotionPotential.ahead, 1.0f);
    // The settings are global. EXPECT checks do not leave the test when they fail, so this restore
    // still runs.
    g_MotionPotential = saved;
}

}  // namespace MotionGrid_test
