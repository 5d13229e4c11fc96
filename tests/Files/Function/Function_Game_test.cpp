// The game registrar's order and counts, the fixed answers of transitions and the scheduler, and the
// point and rectangle containment tests over tables of shapes, with their boundary cases.
#include <string>
#include <vector>

#include "FunctionTestUtil.h"
#include "Files/Function/Function_Game.h"

namespace Function_Game_test {

namespace gametest {

// Calls game built-ins by name through the function table and compares their results with fixed
// values. Before each test the table is emptied and filled with the game group alone, so indexes
// and counts depend on nothing else. Answer is the short way for calls with real arguments and a
// numeric result; tests that expect undefined use Call and look at the kind instead.
class GameBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        // Freeing has to come after the base SetUp and before the game registrar, or entries
        // registered earlier could remain in the table and shift the indexes.
        Function_Free();
        Function_Game_Init();
    }
    static double Answer(const char* name, std::initializer_list<double> reals) {
        std::vector<Val> args;
        for (double d : reals) args.push_back(Val::Real(d));
        return CallWith(name, args).Real();
    }
};

TEST_F(GameBuiltins, RegistersTheGroupInItsFixedOrderWithItsCounts) {
    const struct {
        const char* name;
        int32_t argc;
    } rows[] = {{"move_random", 2},      {"move_and_collide", 5}, {"path_start", 4},
                {"mp_grid_to_ds_grid", 2}, {"collision_line_list", 9}, {"instance_destroy", -1},
                {"room_goto", 1},        {"game_end", -1},        {"game_load_buffer", 1},
                {"sleep", 1},            {"rectangle_in_circle", 7}};
    // Starting at -1 lets the first row have index 0. Each later row must lie above the one
    // before, and the assertion stops the test before a negative index could reach g_pBuiltins.
    int32_t previous = -1;
    for (const auto& row : rows) {
        const int32_t index = Function_Find(row.name);
        ASSERT_GT(index, previous) << row.name;
        EXPECT_EQ(g_pBuiltins[index].argc, row.argc) << row.name;
        previous = index;
    }
    // The rows are only samples, so this distance guards the gaps between them: first and last are
    // 99 apart, making 100 entries. Adding or dropping one in between changes it even if the rows
    // stay in order.
    EXPECT_EQ(Function_Find("rectangle_in_circle") - Function_Find("move_random"), 99);
}

TEST_F(GameBuiltins, TransitionsAndTheSchedulerGiveFixedAnswers) {
    EXPECT_EQ(Answer("transition_define", {1, 2}), -1);
    EXPECT_EQ(Answer("transition_exists", {1}), -1);
    EXPECT_EQ(Answer("scheduler_resolution_get", {}), -1);
    // These two give no number to compare, so the kind of the result is checked.
    EXPECT_EQ(Call("scheduler_resolution_set", {Val::Real(1)}).Kind(), uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(Call("sleep", {Val::Real(1)}).Kind(), uint32_t(KIND_UNDEFINED));
}

TEST_F(GameBuiltins, ContainmentTests) {
    // The shape tests answer 0 for apart, 1 for the first shape wholly within the second and 2 for
    // a partial overlap or the second within the first. On the circle's edge, 3 and 4 give 9 + 16
    // = 25, equal to 5 squared, and count; 4.01 exceeds it. In the triangle (6, 6) has u = v =
    // 0.6, whose sum of 1.2 is beyond 1.
    const struct {
        const char* name;
        std::vector<double> args;
        double expected;
    } rows[] = {
        {"point_in_rectangle", {5, 5, 0, 0, 10, 10}, 1},
        {"point_in_rectangle", {10, 10, 0, 0, 10, 10}, 1},  // edges count
        {"point_in_rectangle", {5, 5, 10, 10, 0, 0}, 0},    // right to left holds nothing
        {"point_in_circle", {3, 4, 0, 0, 5}, 1},
        {"point_in_circle", {3, 4.01, 0, 0, 5}, 0},
        {"point_in_triangle", {0, 0, 0, 0, 10, 0, 0, 10}, 1},   // the first corner
        {"point_in_triangle", {0, 10, 0, 0, 10, 0, 0, 10}, 0},  // the third corner: u + v = 1
        {"point_in_triangle", {2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"point_in_triangle", {6, 6, 0, 0, 10, 0, 0, 10}, 0},
        {"rectangle_in_rectangle", {0, 0, 10, 10, 0, 0, 10, 10}, 1},      // itself
        {"rectangle_in_rectangle", {10, 10, 0, 0, 0, 0, 10, 10}, 1},      // normalised first
        {"rectangle_in_rectangle", {5, 5, 15, 15, 0, 0, 10, 10}, 2},
        {"rectangle_in_rectangle", {-5, 4, 15, 6, 4, -5, 6, 15}, 2},      // a cross
        {"rectangle_in_rectangle", {-5, -5, 15, 15, 0, 0, 10, 10}, 2},    // destination inside
        {"rectangle_in_rectangle", {20, 20, 30, 30, 0, 0, 10, 10}, 0},
        {"rectangle_in_triangle", {1, 1, 2, 2, 0, 0, 10, 0, 0, 10}, 1},
        {"rectangle_in_triangle", {4, 4, 8, 8, 0, 0, 10, 0, 0, 10}, 2},
        {"rectangle_in_triangle", {-5, -5, 20, 20, 1, 1, 2, 1, 1, 2}, 2},  // triangle inside
        {"rectangle_in_triangle", {8, 8, 9, 9, 0, 0, 10, 0, 0, 10}, 0},    // beyond the long edge
        {"rectangle_in_triangle", {10, 0, 12, 2, 0, 0, 10, 0, 0, 10}, 0},  // touching counts as apart
        {"rectangle_in_circle", {-1, -1, 1, 1, 0, 0, 5}, 1},
        {"rectangle_in_circle", {-100, -100, 100, 100, 0, 0, 5}, 2},  // circle inside the rectangle
        {"rectangle_in_circle", {10, 10, 20, 20, 0, 0, 5}, 0},
        {"rectangle_in_circle", {10, 10, 0, 0, 5, 5, 1}, 0},  // corners are not reordered
    };
    for (const auto& row : rows) {
        std::vector<Val> args;
        for (double d : row.args) args.push_back(Val::Real(d));
        // The answers are small whole numbers, so exact comparison is fine. A mismatch does not
        // end the loop, and the message names the built-in with its arguments.
        EXPECT_EQ(CallWith(row.name, args).Real(), row.expected) << row.name << " " << testing::PrintToString(row.args);
    }
}

// No grid is created here, so indexes 0 and 5 both name nothing: destroying gives undefined, and
// reading a cell gives -1.
TEST_F(GameBuiltins, MotionGridBuiltinsIgnoreMissingGrids) {
    EXPECT_EQ(Call("mp_grid_destroy", {Val::Real(0)}).Kind(), uint32_t(KIND_UNDEFINED));
    EXPECT_EQ(Call("mp_grid_get_cell", {Val::Real(5), Val::Real(0), Val::Real(0)}).Real(), -1.0);
}

}  // namespace gametest

}  // namespace Function_Game_test
