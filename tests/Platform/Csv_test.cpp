// CSV lines and cells: quoted commas, doubled quotes, blank and CR LF lines, ragged rows.
#include "Platform/Csv.h"
#include "Platform/MemoryManager.h"
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>

namespace Csv_test {

namespace {

using Cell = std::pair<int, int>;
using Grid = std::map<Cell, std::string>;

// Runs a text through the three CSV steps and gathers the reported cells in a map keyed by column,
// then row, both from 0. The lines are split first, the first line alone fixes the column count,
// and the parser then calls back for each cell it finds.
struct Parsed {
    int32_t rows = 0, columns = 0;
    Grid cells;
};

Parsed Parse(std::string text) {
    Parsed parsed;
    char** lines = nullptr;
    parsed.rows = Csv_SplitLines(text.data(), text.size(), &lines);
    // Without rows there is no lines[0] to count columns from.
    if (parsed.rows == 0) return parsed;
    parsed.columns = Csv_CountColumns(lines[0]);
    Csv_ParseLines(lines, parsed.rows, parsed.columns, parsed.rows,
                   [](void* user, int32_t column, int32_t row, const char* cell) {
                       (*static_cast<Grid*>(user))[{column, row}] = cell;
                   },
                   &parsed.cells);
    // Callback cells were copied into strings, so the line array can go.
    MM_Free(lines);
    return parsed;
}

TEST(Csv, QuotedCommaStaysInItsCell) {
    Parsed p = Parse("a,b,c\n1,\"2,5\",3\n");
    EXPECT_EQ(p.columns, 3);
    EXPECT_EQ(p.rows, 2);
    EXPECT_EQ(p.cells[Cell(1, 1)], "2,5");
    EXPECT_EQ(p.cells[Cell(2, 1)], "3");
}

TEST(Csv, DoubledQuotesStandForOne) {
    Parsed p = Parse("\"say \"\"hi\"\"\"");
    EXPECT_EQ(p.cells[Cell(0, 0)], "say \"hi\"");
}

TEST(Csv, BlankAndCrLfLinesGiveNoRows) {
    Parsed p = Parse("a,b\r\n1,2\r\n\r\n3,4\r\n");
    EXPECT_EQ(p.rows, 3);
    EXPECT_EQ(p.cells[Cell(1, 2)], "4");
    EXPECT_EQ(Parse("\r\n\n").rows, 0);
}

TEST(Csv, RaggedRowsAreCutOrLeftShort) {
    Parsed p = Parse("a,b\n1,2,3\nx\n");
    EXPECT_EQ(p.columns, 2);
    // Looked up with count, since operator[] would insert the missing cell. The first line has two
    // fields, so the 3 in column 2 is never reported.
    EXPECT_EQ(p.cells.count(Cell(2, 1)), 0u) << "fields past the first line's width are dropped";
    EXPECT_EQ(p.cells[Cell(0, 2)], "x");
    EXPECT_EQ(p.cells.count(Cell(1, 2)), 0u) << "a short line leaves the rest of its row alone";
}

}  // namespace

}  // namespace Csv_test
