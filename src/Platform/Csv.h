// The CSV reading behind load_csv: line splitting, the column count and the quote rules of a cell.
// The data-and-files module puts the cells into a ds_grid (Csv_Load, Csv_FillGrid).
#pragma once
#include <cstddef>
#include <cstdint>

// Ends every line at a CR or LF (replaced by NUL, in place); empty lines give no row. Returns the
// number of lines and a memory-manager array of pointers into text (null when there are none).
int32_t Csv_SplitLines(char* text, size_t length, char*** lines);
// 1 + the separating commas of the line (commas inside quotes do not separate).
int32_t Csv_CountColumns(const char* line);
// Parses each line and hands every cell inside width × height to the sink, row by row.
using CsvCellSink = void (*)(void* user, int32_t column, int32_t row, const char* text);
void Csv_ParseLines(char** lines, int32_t count, int32_t width, int32_t height, CsvCellSink sink, void* user);
