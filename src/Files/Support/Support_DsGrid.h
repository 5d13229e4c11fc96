// ds_grid: the width x height table of script values with cell operations, clipped regions and disks,
// region statistics and searches, grid-to-grid regions, resize, shuffle, row sort, text form and table.
// Grids are used from the main thread only and take no lock.
#pragma once
#include <cstdint>

#include "Files/Support/Support_Data_Structures.h"

// Grids larger than this many cells are refused (a console line; the grid keeps no cells).
constexpr int64_t DS_GRID_MAX_CELLS = int64_t(1) << 27;

// A clipped rectangle of cells, both ends included; empty when x0 > x1 or y0 > y1.
struct DsGridArea {
    int32_t x0, y0, x1, y1;
    bool Empty() const { return x0 > x1 || y0 > y1; }
};

class CDsGrid {
public:
    CDsGrid(int32_t width, int32_t height);
    CDsGrid(const CDsGrid&) = delete;
    CDsGrid& operator=(const CDsGrid&) = delete;

    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }
    // The cell, or null outside the grid (or for a grid without cells).
    RValue* Cell(int32_t x, int32_t y) const {
        return x >= 0 && y >= 0 && x < m_width && y < m_height && m_cells ? &m_cells[x + (int64_t)y * m_width] : nullptr;
    }
    bool Inside(int32_t x, int32_t y) const { return Cell(x, y) != nullptr; }

    // Releases every cell and makes the grid width x height, all real 0. Sizes below 1 give no cells;
    // sizes past DS_GRID_MAX_CELLS are refused with a console line and give no cells either.
    void Resize(int32_t width, int32_t height);
    // Resize keeping the cells that lie inside both sizes.
    void ResizeKeep(int32_t width, int32_t height);
    // Every cell becomes a copy of the value.
    void Fill(const RValue* value);
    // Cell <- op(cell, value) (1 set, 2 add, 3 multiply); nothing outside the grid.
    void Apply(int32_t op, int32_t x, int32_t y, const RValue* value);
    // The cells of the area (already clipped), x outside and y inside.
    void ApplyArea(int32_t op, const DsGridArea& area, const RValue* value);
    void ApplyDisk(int32_t op, double cx, double cy, double r, const RValue* value);
    // This grid <- op(this, source) over the source corners, placed at (xpos, ypos); safe when the
    // source is this grid and the areas overlap.
    void ApplyGridRegion(int32_t op, const CDsGrid* source, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t xpos, int32_t ypos);

    // The clipped area between two corners given in any order.
    DsGridArea Region(int32_t x1, int32_t y1, int32_t x2, int32_t y2) const;
    // The clipped bounding box of a disk; cells of the box belong to the disk when InDisk says so.
    DsGridArea DiskBox(double cx, double cy, double r) const;
    static bool InDisk(int32_t i, int32_t j, double cx, double cy, double r) {
        double dx = i - cx, dy = j - cy;
        return dx * dx + dy * dy <= r * r;
    }

    void Shuffle();
    // Rows reordered by the cells of a column; a column outside the grid changes nothing.
    void SortByColumn(int32_t column, bool ascending);
    void CopyFrom(const CDsGrid* source);
    char* WriteText() const;
    // False (grid unchanged) for text that is not grid text, or that lies about its size or ends
    // early (a console line says which).
    bool ReadText(const char* text, bool legacy);
    void MarkValues() const;

    CDsGCProxy* proxy = nullptr;

private:
    // Releases every cell. A grid keeps its layout without virtual operations, so it is no
    // GuardedRecord; the one way to free it is DsGrid_DeleteDetached, which Ds_Dispose runs through
    // the guard.
    ~CDsGrid();
    friend void DsGrid_DeleteDetached(CDsGrid* grid);
    // One cell <- op(cell, value), safe against script run by the operation changing the grid.
    void ApplyAt(int32_t op, int32_t x, int32_t y, const RValue* value);

    RValue* m_cells = nullptr;  // row-major: (x, y) is x + y * width
    int32_t m_width = 0;
    int32_t m_height = 0;

    friend void DsGrid_SetCell(CDsGrid* grid, int32_t column, int32_t row, const RValue* value);
    // Takes over a cell block (the old one is released); used by resize and text reading.
    void Adopt(RValue* cells, int32_t width, int32_t height);
};

// Stores a copy of the value in the cell, making the grid's collector proxy first when the value needs
// one. Nothing happens outside the grid.
void DsGrid_SetCell(CDsGrid* grid, int32_t column, int32_t row, const RValue* value);

// A clipped region or the cells of a disk (its clipped box, cells tested by their distance).
struct DsGridShape {
    DsGridArea box;
    bool disk;
    double cx, cy, r;
    bool Holds(int32_t x, int32_t y) const { return !disk || CDsGrid::InDisk(x, y, cx, cy, r); }
};
DsGridShape DsGrid_RegionShape(const CDsGrid* grid, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
DsGridShape DsGrid_DiskShape(const CDsGrid* grid, double cx, double cy, double r);
// Sum of the cells: each converted as a real argument (a cell that cannot be converted raises), or
// with plainRealsOnly only the cells that are plain reals. 0 for no cells.
double DsGrid_Sum(const CDsGrid* grid, const DsGridShape& shape, bool plainRealsOnly);
// Mean of the plain-real cells; 0 when there are none.
double DsGrid_Mean(const CDsGrid* grid, const DsGridShape& shape);
// The greatest (or least) cell by the container comparison, the first visited among equals; null
// when the shape holds no cell. *mixed tells whether a string was compared with a non-string.
const RValue* DsGrid_Extreme(const CDsGrid* grid, const DsGridShape& shape, bool greatest, bool* mixed);
// The first cell, in visiting order, equal to the value.
bool DsGrid_FindValue(const CDsGrid* grid, const DsGridShape& shape, const RValue* value, int32_t* x, int32_t* y);

// ---- The grid table (main thread; no lock) ----
// A new grid of real 0 in the lowest empty slot, else a new slot; -1 when the table cannot grow.
int32_t DsGrid_Create(int32_t width, int32_t height);
CDsGrid** DsGrid_GetTable(int32_t* count);
int32_t DsGrid_GetUsage(int32_t* highest, int32_t* count);
// Whether ds_grid_set / ds_grid_get check their cell (1 at start); also decides whether the
// mixed-kinds warnings of the grid maxima and minima are printed.
bool DsGrid_Checked();
void DsGrid_SetChecked(bool checked);
