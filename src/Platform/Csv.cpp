// CSV lines and cells: quotes open a cell only at its start, close only before a comma or the line
// end, and a pair of quotes inside stands for one.
#include "Platform/Csv.h"
#include "Platform/MemoryManager.h"
#include <cstring>

int32_t Csv_SplitLines(char* text, size_t length, char*** lines) {
    *lines = nullptr;
    int32_t count = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\r' || text[i] == '\n') text[i] = 0;
        else if (text[i] && (i == 0 || text[i - 1] == 0)) ++count;
    }
    if (count == 0) return 0;
    char** found = static_cast<char**>(MM_Alloc(size_t(count) * sizeof(char*)));
    if (!found) return 0;
    int32_t n = 0;
    for (size_t i = 0; i < length; ++i)
        if (text[i] && (i == 0 || text[i - 1] == 0)) found[n++] = text + i;
    *lines = found;
    return count;
}

namespace {
// Walks one line, handing out each finished cell's column and text.
template <class Store>
void ParseLine(const char* line, char* cell, Store&& store) {
    size_t used = 0;
    int32_t column = 0;
    bool inQuotes = false, afterSeparator = false, pendingQuote = false;
    for (const char* c = line; *c; ++c) {
        if (*c == '"') {
            if (inQuotes && (c[1] == 0 || c[1] == ',')) {
                inQuotes = false;
            } else if (afterSeparator || c == line) {
                inQuotes = true;
            } else if (!pendingQuote) {
                pendingQuote = true;  // the first of a pair is dropped
            } else {
                cell[used++] = '"';
                pendingQuote = false;
            }
            afterSeparator = false;
        } else if (*c == ',' && !inQuotes) {
            cell[used] = 0;
            store(column, cell);
            used = 0;
            ++column;
            afterSeparator = true;
        } else {
            cell[used++] = *c;
            afterSeparator = false;
        }
    }
    cell[used] = 0;
    store(column, cell);
}
}  // namespace

int32_t Csv_CountColumns(const char* line) {
    const MMOwned<char> cell(static_cast<char*>(MM_Alloc(strlen(line) + 1)));
    if (!cell) return 1;
    int32_t columns = 1;
    ParseLine(line, cell.get(), [&](int32_t column, const char*) { columns = column + 1; });
    return columns;
}

void Csv_ParseLines(char** lines, int32_t count, int32_t width, int32_t height, CsvCellSink sink, void* user) {
    for (int32_t row = 0; row < count && row < height; ++row) {
        // The sink may raise (memory refused for a cell's text): the block goes back either way.
        const MMOwned<char> cell(static_cast<char*>(MM_Alloc(strlen(lines[row]) + 1)));
        if (!cell) return;
        ParseLine(lines[row], cell.get(), [&](int32_t column, const char* text) {
            if (column >= 0 && column < width) sink(user, column, row, text);
        });
    }
}
