// ds_grid: cell storage and sizing, cell operations over cells, regions, disks and other grids,
// shuffle, row sort, copy, the grid text, and the grid table.
#include "Files/Support/Support_DsGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Support/Support_DsGCProxy.h"
#include "Platform/OutputChannel.h"
#include "Platform/Random.h"
#include "Platform/Saturate.h"

namespace {

bool s_Checked = true;

// Cells of a width x height grid: 0 for sizes below 1, -1 for a size past the limit.
int64_t CellCount(int32_t width, int32_t height) {
    if (width < 1 || height < 1) return 0;
    int64_t cells = (int64_t)width * height;
    return cells > DS_GRID_MAX_CELLS ? -1 : cells;
}

// A zero-filled block (every cell real 0) for a width x height grid; null for no cells. *ok is false
// when the size was refused or the memory is not there.
RValue* NewCells(int32_t width, int32_t height, bool* ok) {
    *ok = true;
    int64_t cells = CellCount(width, height);
    if (cells < 0) {
        ConsoleChannel.Printf("ds_grid: a size of %d x %d is too large; the grid has no cells\n", width, height);
        *ok = false;
        return nullptr;
    }
    if (cells == 0) return nullptr;
    auto* block = (RValue*)MM_AllocZero(sizeof(RValue) * (size_t)cells);
    if (!block) *ok = false;
    return block;
}

void ReleaseCells(RValue* cells, int64_t count) {
    if (!cells) return;
    for (int64_t i = 0; i < count; ++i) RValue_Free(&cells[i]);
    MM_Free(cells);
}

}  // namespace

// ---- Storage ----

CDsGrid::CDsGrid(int32_t width, int32_t height) { Resize(width, height); }

void DsGrid_DeleteDetached(CDsGrid* grid) { delete grid; }

CDsGrid::~CDsGrid() {
    ReleaseCells(m_cells, CellCount(m_width, m_height) > 0 ? CellCount(m_width, m_height) : 0);
    m_cells = nullptr;
    DsGCProxy_Release(&proxy);
}

void CDsGrid::Adopt(RValue* cells, int32_t width, int32_t height) {
    int64_t old = m_cells ? CellCount(m_width, m_height) : 0;
    ReleaseCells(m_cells, old);
    m_cells = cells;
    // A grid whose block could not be made keeps no size that would promise cells.
    bool promised = CellCount(width, height) != 0;
    m_width = (cells || !promised) ? width : 0;
    m_height = (cells || !promised) ? height : 0;
}

void CDsGrid::Resize(int32_t width, int32_t height) {
    bool ok;
    RValue* cells = NewCells(width, height, &ok);
    Adopt(cells, width, height);
}

void DsGrid_SetCell(CDsGrid* grid, int32_t column, int32_t row, const RValue* value) {
    RValue* cell = grid->Cell(column, row);
    if (cell) Ds_StoreValue(&grid->proxy, DS_KIND_GRID, grid, cell, value);
}

void CDsGrid::ResizeKeep(int32_t width, int32_t height) {
    RValue* old = m_cells;
    int32_t oldWidth = m_width, oldHeight = m_height;
    bool ok;
    RValue* cells = NewCells(width, height, &ok);
    if (!ok && CellCount(width, height) != 0) {
        // No room for the new size: the grid keeps what it had.
        return;
    }
    m_cells = cells;
    m_width = width;
    m_height = height;
    int32_t keepW = oldWidth < width ? oldWidth : width;
    int32_t keepH = oldHeight < height ? oldHeight : height;
    if (old) {
        for (int32_t x = 0; keepH > 0 && x < keepW; ++x)
            for (int32_t y = 0; y < keepH; ++y) DsGrid_SetCell(this, x, y, &old[x + (int64_t)y * oldWidth]);
    }
    ReleaseCells(old, old ? CellCount(oldWidth, oldHeight) : 0);
}

// Whole-grid walks go column by column: a grid with no rows skips its columns, however many (a text
// may give 2^31 - 1 columns and no rows, and the walk would take minutes).
void CDsGrid::Fill(const RValue* value) {
    for (int32_t x = 0; m_height > 0 && x < m_width; ++x)
        for (int32_t y = 0; y < m_height; ++y) DsGrid_SetCell(this, x, y, value);
}

// ---- Operations ----

void CDsGrid::ApplyAt(int32_t op, int32_t x, int32_t y, const RValue* value) {
    RValue* cell = Cell(x, y);
    if (!cell) return;
    if (op != DS_OP_MULTIPLY || (cell->Kind() != KIND_OBJECT && value->Kind() != KIND_OBJECT)) {
        DsGrid_ApplyOp(op, cell, value);
        return;
    }
    // A struct's valueOf runs script, which may resize or clear this grid (or the source grid the
    // value lives in): multiply copies, then look the cell up again.
    RValue target{}, operand{};
    target.kind = operand.kind = KIND_UNDEFINED;
    RValue_Copy(&target, cell);
    RValue_Copy(&operand, value);
    DsGrid_ApplyOp(op, &target, &operand);
    if (RValue* again = Cell(x, y)) RValue_Copy(again, &target);
    RValue_Free(&target);
    RValue_Free(&operand);
}

void CDsGrid::Apply(int32_t op, int32_t x, int32_t y, const RValue* value) {
    if (!Inside(x, y)) return;
    ApplyArea(op, DsGridArea{x, y, x, y}, value);
}

void CDsGrid::ApplyArea(int32_t op, const DsGridArea& area, const RValue* value) {
    if (area.Empty()) return;
    if (!proxy && Ds_NeedsProxy(value)) proxy = DsGCProxy_Create(DS_KIND_GRID, this);
    DsRootScope root(proxy);
    for (int32_t x = area.x0; x <= area.x1; ++x)
        for (int32_t y = area.y0; y <= area.y1; ++y)
            ApplyAt(op, x, y, value);
}

void CDsGrid::ApplyDisk(int32_t op, double cx, double cy, double r, const RValue* value) {
    DsGridArea box = DiskBox(cx, cy, r);
    if (box.Empty()) return;
    if (!proxy && Ds_NeedsProxy(value)) proxy = DsGCProxy_Create(DS_KIND_GRID, this);
    DsRootScope root(proxy);
    for (int32_t x = box.x0; x <= box.x1; ++x)
        for (int32_t y = box.y0; y <= box.y1; ++y)
            if (InDisk(x, y, cx, cy, r))
                ApplyAt(op, x, y, value);
}

void CDsGrid::ApplyGridRegion(int32_t op, const CDsGrid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t xpos, int32_t ypos) {
    // In 64 bits: positions far outside either grid must not wrap around.
    int64_t sx0 = std::max<int64_t>(std::min(x1, x2), 0), sx1 = std::min<int64_t>(std::max(x1, x2), (int64_t)source->m_width - 1);
    int64_t sy0 = std::max<int64_t>(std::min(y1, y2), 0), sy1 = std::min<int64_t>(std::max(y1, y2), (int64_t)source->m_height - 1);
    // A negative destination position drops the source cells that would land before the grid.
    if (xpos < 0) sx0 -= xpos;
    if (ypos < 0) sy0 -= ypos;
    int64_t dx0 = xpos > 0 ? xpos : 0, dy0 = ypos > 0 ? ypos : 0;
    sx1 = std::min<int64_t>(sx1, sx0 + m_width - 1 - dx0);
    sy1 = std::min<int64_t>(sy1, sy0 + m_height - 1 - dy0);
    if (sx0 > sx1 || sy0 > sy1) return;
    if (source->proxy && !proxy) proxy = DsGCProxy_Create(DS_KIND_GRID, this);
    DsRootScope root(proxy);
    // When source and destination are one grid, walk away from the overlap so no source cell is
    // changed before it is read.
    bool xDown = sx0 < dx0, yDown = sy0 < dy0;
    int64_t columns = sx1 - sx0 + 1, rows = sy1 - sy0 + 1;
    for (int64_t i = 0; i < columns; ++i) {
        int64_t sx = xDown ? sx1 - i : sx0 + i;
        for (int64_t j = 0; j < rows; ++j) {
            int64_t sy = yDown ? sy1 - j : sy0 + j;
            if (const RValue* from = source->Cell((int32_t)sx, (int32_t)sy))
                ApplyAt(op, (int32_t)(dx0 + sx - sx0), (int32_t)(dy0 + sy - sy0), from);
        }
    }
}

// ---- Shapes ----

DsGridArea CDsGrid::Region(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const {
    return DsGridArea{std::max(std::min(x1, x2), 0), std::max(std::min(y1, y2), 0), std::min(std::max(x1, x2), m_width - 1),
                      std::min(std::max(y1, y2), m_height - 1)};
}

DsGridArea CDsGrid::DiskBox(double cx, double cy, double r) const {
    double x0 = std::floor(cx - r), x1 = std::ceil(cx + r), y0 = std::floor(cy - r), y1 = std::ceil(cy + r);
    if (std::isnan(x0) || std::isnan(x1) || std::isnan(y0) || std::isnan(y1)) return DsGridArea{0, 0, -1, -1};
    return DsGridArea{std::max(Saturate_Int32(x0), 0), std::max(Saturate_Int32(y0), 0),
                      std::min(Saturate_Int32(x1), m_width - 1), std::min(Saturate_Int32(y1), m_height - 1)};
}

// ---- Reordering ----

void CDsGrid::Shuffle() {
    if (CellCount(m_width, m_height) <= 0 || !m_cells) return;
    int64_t rounds = (int64_t)m_width * m_height * 8;
    for (int64_t n = 0; n < rounds; ++n) {
        int32_t xa = (int32_t)Random_Int(m_width), xb = (int32_t)Random_Int(m_width);
        int32_t ya = (int32_t)Random_Int(m_height), yb = (int32_t)Random_Int(m_height);
        if (xa == xb && ya == yb) continue;
        // Both cells are this grid's, so swapping their bits moves the references without counting.
        RValue* a = Cell(xa, ya);
        RValue* b = Cell(xb, yb);
        RValue swap = *a;
        *a = *b;
        *b = swap;
    }
}

void CDsGrid::SortByColumn(int32_t column, bool ascending) {
    if (column < 0 || column >= m_width || m_height < 2 || !m_cells) return;
    int32_t rows = m_height;
    // Each block is owned as it is had: a refused one raises, and those before it go back.
    const MMOwned<int32_t> ownedOrder((int32_t*)MM_Alloc(sizeof(int32_t) * (size_t)rows * 2));
    const MMOwned<RValue> ownedKeys((RValue*)MM_Alloc(sizeof(RValue) * (size_t)rows));
    const MMOwned<RValue> ownedSorted((RValue*)MM_Alloc(sizeof(RValue) * (size_t)CellCount(m_width, m_height)));
    int32_t* order = ownedOrder.get();
    RValue* keys = ownedKeys.get();
    RValue* sorted = ownedSorted.get();
    if (order && keys && sorted) {
        // The cells move only once the order is known: a comparison that raises leaves the grid as it was.
        for (int32_t y = 0; y < rows; ++y) {
            order[y] = y;
            keys[y] = *Cell(column, y);  // borrowed bits: compared, never released
        }
        Ds_SortIndices(order, order + rows, rows, keys, ascending ? 1 : -1, Ds_GetPrecision());
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < m_width; ++x) sorted[x + (int64_t)y * m_width] = *Cell(x, order[y]);
        memcpy(m_cells, sorted, sizeof(RValue) * (size_t)CellCount(m_width, m_height));
    }
}

void CDsGrid::CopyFrom(const CDsGrid* source) {
    if (!source || source == this) return;
    Resize(source->m_width, source->m_height);
    if (source->proxy && !proxy) proxy = DsGCProxy_Create(DS_KIND_GRID, this);
    DsRootScope root(proxy);
    for (int32_t x = 0; m_height > 0 && x < m_width; ++x)
        for (int32_t y = 0; y < m_height; ++y)
            if (RValue* from = source->Cell(x, y)) DsGrid_SetCell(this, x, y, from);
}

// ---- Text ----

char* CDsGrid::WriteText() const {
    CStream stream;
    DsText_Begin(&stream, 6);
    stream.WriteInt32(m_width);
    stream.WriteInt32(m_height);
    for (int32_t x = 0; m_height > 0 && x < m_width; ++x)
        for (int32_t y = 0; y < m_height; ++y)
            if (const RValue* cell = Cell(x, y)) WriteValue(&stream, cell);
    return stream.ToHex();
}

bool CDsGrid::ReadText(const char* text, bool legacy) {
    CStream stream;
    int32_t layout = DsText_Open(&stream, text, 6, legacy);
    if (layout < 0) return false;
    int32_t width = stream.ReadInt32();
    int32_t height = stream.ReadInt32();
    int64_t cells = CellCount(width, height);
    if (cells < 0) {
        char reason[96];
        snprintf(reason, sizeof reason, "a size of %d x %d is too large", width, height);
        DsText_Refuse("ds_grid_read", reason);
        return false;
    }
    // Read whole before anything changes: a text that ends early or lies leaves the grid as it was.
    RValue* values = DsText_ReadValues(&stream, (int32_t)cells, layout, "ds_grid_read");
    if (!values) return false;
    bool ok;
    RValue* block = NewCells(width, height, &ok);
    if (!ok) {
        Ds_ReleaseValues(values, (int32_t)cells);
        return false;
    }
    // The text holds the cells column by column; the grid keeps them row by row. The bits move over.
    bool needsProxy = false;
    for (int32_t x = 0; height > 0 && x < width && block; ++x)
        for (int32_t y = 0; y < height; ++y) {
            RValue* v = &values[(int64_t)x * height + y];
            needsProxy |= Ds_NeedsProxy(v);
            block[x + (int64_t)y * width] = *v;
        }
    MM_Free(values);
    if (needsProxy && !proxy) proxy = DsGCProxy_Create(DS_KIND_GRID, this);
    Adopt(block, width, height);
    return true;
}

void CDsGrid::MarkValues() const {
    for (int32_t x = 0; m_height > 0 && x < m_width; ++x)
        for (int32_t y = 0; y < m_height; ++y)
            if (const RValue* cell = Cell(x, y)) Ds_MarkValue(cell);
}

// ---- Statistics and searches ----

DsGridShape DsGrid_RegionShape(const CDsGrid* grid, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return DsGridShape{grid->Region(x1, y1, x2, y2), false, 0, 0, 0};
}

DsGridShape DsGrid_DiskShape(const CDsGrid* grid, double cx, double cy, double r) {
    return DsGridShape{grid->DiskBox(cx, cy, r), true, cx, cy, r};
}

namespace {

// Calls fn(x, y, cell) for the shape's cells, x outside and y inside, until fn returns true.
template <class F>
void VisitShape(const CDsGrid* grid, const DsGridShape& shape, F&& fn) {
    for (int32_t x = shape.box.x0; x <= shape.box.x1; ++x)
        for (int32_t y = shape.box.y0; y <= shape.box.y1; ++y)
            if (shape.Holds(x, y))
                if (RValue* cell = grid->Cell(x, y))
                    if (fn(x, y, cell)) return;
}

}  // namespace

double DsGrid_Sum(const CDsGrid* grid, const DsGridShape& shape, bool plainRealsOnly) {
    double sum = 0;
    VisitShape(grid, shape, [&](int32_t, int32_t, RValue* cell) {
        // A cell converts exactly as a built-in's real argument would (a number in text counts). A
        // struct's valueOf runs script that may resize this grid: the conversion reads a copy.
        if (!plainRealsOnly) {
            RValue copy{};
            copy.kind = KIND_UNDEFINED;
            RValue_Copy(&copy, cell);
            sum += PZGR(&copy, 0);
            RValue_Free(&copy);
        }
        else if (cell->kind == KIND_REAL) sum += cell->val;
        return false;
    });
    return sum;
}

double DsGrid_Mean(const CDsGrid* grid, const DsGridShape& shape) {
    double sum = 0;
    int64_t count = 0;
    VisitShape(grid, shape, [&](int32_t, int32_t, RValue* cell) {
        if (cell->kind == KIND_REAL) sum += cell->val, ++count;
        return false;
    });
    return count ? sum / (double)count : 0;
}

const RValue* DsGrid_Extreme(const CDsGrid* grid, const DsGridShape& shape, bool greatest, bool* mixed) {
    const RValue* best = nullptr;
    double epsilon = Ds_GetPrecision();
    *mixed = false;
    VisitShape(grid, shape, [&](int32_t, int32_t, RValue* cell) {
        if (!best) {
            best = cell;
            return false;
        }
        if ((best->Kind() == KIND_STRING) != (cell->Kind() == KIND_STRING)) *mixed = true;
        int32_t order = RValue_Compare(best, cell, epsilon);
        // Among equal cells the first visited stays.
        if (greatest ? order < 0 : order > 0) best = cell;
        return false;
    });
    return best;
}

bool DsGrid_FindValue(const CDsGrid* grid, const DsGridShape& shape, const RValue* value, int32_t* x, int32_t* y) {
    bool found = false;
    double epsilon = Ds_GetPrecision();
    VisitShape(grid, shape, [&](int32_t cx, int32_t cy, RValue* cell) {
        if (RValue_Compare(cell, value, epsilon) != 0) return false;
        *x = cx, *y = cy, found = true;
        return true;
    });
    return found;
}

// ---- The grid table ----

int32_t DsGrid_Create(int32_t width, int32_t height) {
    CDsGrid* grid = new CDsGrid(width, height);
    int32_t index = g_DsGrids.Add(grid);
    if (index < 0) DsGrid_DeleteDetached(grid);  // never published: nobody holds it
    return index;
}

CDsGrid** DsGrid_GetTable(int32_t* count) {
    if (count) *count = g_DsGrids.count;
    return g_DsGrids.slots;
}

int32_t DsGrid_GetUsage(int32_t* highest, int32_t* count) { return g_DsGrids.GetUsage(highest, count); }

bool DsGrid_Checked() { return s_Checked; }
void DsGrid_SetChecked(bool checked) { s_Checked = checked; }
