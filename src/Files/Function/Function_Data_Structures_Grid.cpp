// The ds_grid_* built-ins: each resolves its grid (no lock: grids are main-thread only), reads its
// coordinates, makes one call into the grid and writes the result; then the family's registration.
#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Support/Support_DsGrid.h"
#include "Platform/OutputChannel.h"

namespace {

// The look-up holds the grid until the built-in returns: converting its other arguments may run
// script that destroys it.
CDsGrid* ArgGrid(const RValue* args, int32_t index) { return g_DsGrids.Resolve(PZGI32(args, index)); }

// The grid and cell of a bounds-checked access; no cell (after the console line) outside the grid. The
// coordinates are converted before the grid is looked up, and the grid is held while the call runs.
struct CheckedCell {
    // Null when the index names no grid. With the cell also null, this is how a caller tells a
    // missing grid from a coordinate outside a live one.
    CDsGrid* grid = nullptr;
    // Doubles as the bounds verdict: a caller may write at x, y just when this is non-null.
    RValue* cell = nullptr;
    // Kept so that callers reuse the converted numbers; converting an argument a second time could
    // run its script again.
    int32_t x = 0, y = 0;
};
// Ends in one of three states: no grid and no cell, a grid without a cell, or both. The access
// word only fills in the console line, "writing" or "reading".
CheckedCell ResolveCell(const RValue* args, const char* access) {
    int32_t index = PZGI32(args, 0);
    CheckedCell c;
    c.x = PZGI32(args, 1);
    c.y = PZGI32(args, 2);
    c.grid = g_DsGrids.Resolve(index);
    // Leaves before the bounds test, because both that test and the console line below need a live
    // grid to ask for its size.
    if (!c.grid) return c;
    c.cell = c.grid->Cell(c.x, c.y);
    if (!c.cell)
        ConsoleChannel.Printf("Grid %d, index out of bounds %s [%d,%d] - size is [%d,%d]\n", index, access, c.x, c.y,
                              c.grid->Width(), c.grid->Height());
    return c;
}

// A null cell leaves the result exactly as the caller passed it in; it is not turned into
// undefined here.
void CopyOut(RValue* result, const RValue* cell) {
    if (cell) RValue_Copy(result, cell);
}

// Combines the value in args[3] with one cell. The cell pointer serves as the bounds test alone,
// since Apply takes the coordinates again.
void ApplyCell(int32_t op, const RValue* args) {
    CheckedCell c = ResolveCell(args, "writing");
    if (c.cell) c.grid->Apply(op, c.x, c.y, &args[3]);
}

// The four corners are args 1 to 4 and go through the grid's Region before ApplyArea sees them, so
// the operand sits at args[5].
void ApplyRegion(int32_t op, const RValue* args) {
    if (CDsGrid* grid = ArgGrid(args, 0))
        grid->ApplyArea(op, grid->Region(PZGI32(args, 1), PZGI32(args, 2), PZGI32(args, 3), PZGI32(args, 4)), &args[5]);
}

// Centre and radius are read with PZGR, not as integers like region corners. A disk takes three
// numbers instead of four, which moves the operand down to args[4].
void ApplyDisk(int32_t op, const RValue* args) {
    if (CDsGrid* grid = ArgGrid(args, 0)) grid->ApplyDisk(op, PZGR(args, 1), PZGR(args, 2), PZGR(args, 3), &args[4]);
}

// Takes its operands from a second grid instead of a single value. Both grids must resolve before
// anything is changed; nothing here requires them to be different grids.
void ApplyGridRegion(int32_t op, const RValue* args) {
    CDsGrid* grid = ArgGrid(args, 0);
    if (!grid) return;
    CDsGrid* source = ArgGrid(args, 1);
    if (!source) return;
    grid->ApplyGridRegion(op, source, PZGI32(args, 2), PZGI32(args, 3), PZGI32(args, 4), PZGI32(args, 5), PZGI32(args, 6),
                          PZGI32(args, 7));
}

// The shape a statistic or search covers: a region (four corners) or a disk (centre and radius).
enum class GridShape { Region, Disk };
// On false the shape has not been filled in, so callers must return without reading it or the
// grid.
bool ArgShape(const RValue* args, GridShape shape, CDsGrid** grid, DsGridShape* out) {
    *grid = ArgGrid(args, 0);
    if (!*grid) return false;
    // The corners are converted first: the shape is cut to the grid's size as it is after any script ran.
    if (shape == GridShape::Region) {
        // Separate declarations make the conversions run strictly left to right, which matters
        // when they run script; arguments written inside one call would have no such fixed order.
        int32_t x1 = PZGI32(args, 1), y1 = PZGI32(args, 2), x2 = PZGI32(args, 3), y2 = PZGI32(args, 4);
        *out = DsGrid_RegionShape(*grid, x1, y1, x2, y2);
    } else {
        double x = PZGR(args, 1), y = PZGR(args, 2), r = PZGR(args, 3);
        *out = DsGrid_DiskShape(*grid, x, y, r);
    }
    return true;
}

// Without a grid the result stays untouched. The last argument tells DsGrid_Sum that the shape is
// a disk, a distinction the mean does not pass on.
void Sum(RValue* result, const RValue* args, GridShape shape) {
    CDsGrid* grid = nullptr;
    DsGridShape s;
    if (ArgShape(args, shape, &grid, &s)) RValue_SetReal(result, DsGrid_Sum(grid, s, shape == GridShape::Disk));
}

void Mean(RValue* result, const RValue* args, GridShape shape) {
    CDsGrid* grid = nullptr;
    DsGridShape s;
    if (ArgShape(args, shape, &grid, &s)) RValue_SetReal(result, DsGrid_Mean(grid, s));
}

// Copies out the greatest or least cell of the shape, and leaves the result alone if
// DsGrid_Extreme returns null. The name is used only in the warning, so each caller passes its own
// built-in's name.
void Extreme(RValue* result, const RValue* args, GridShape shape, bool greatest, const char* name) {
    CDsGrid* grid = nullptr;
    DsGridShape s;
    if (!ArgShape(args, shape, &grid, &s)) return;
    // Has no starting value: DsGrid_Extreme must write it on every path, including an empty shape,
    // because it is tested right after the call.
    bool mixed;
    CopyOut(result, DsGrid_Extreme(grid, s, greatest, &mixed));
    if (mixed && DsGrid_Checked())
        ConsoleChannel.Printf("Warning:: %s called on grid with mix of strings and numerical values\n", name);
}

// Picks which part of a single search becomes the answer, so the exists, x and y built-ins share
// one routine.
enum class GridFound { Exists, X, Y };
void GridFindValue(RValue* result, const RValue* args, GridShape shape, GridFound what) {
    CDsGrid* grid = nullptr;
    DsGridShape s;
    if (!ArgShape(args, shape, &grid, &s)) return;
    // The -1 pair is the answer for x and y if the search finds nothing and leaves them unwritten.
    int32_t x = -1, y = -1;
    // The value sought follows the shape: grid plus four corners puts it at args[5], grid plus
    // centre and radius at args[4].
    bool found = DsGrid_FindValue(grid, s, &args[shape == GridShape::Region ? 5 : 4], &x, &y);
    // For a match at column 3, row 7, Exists gives 1, X gives 3 and Y gives 7.
    double answer = what == GridFound::Exists ? (found ? 1 : 0) : what == GridFound::X ? x : y;
    RValue_SetReal(result, answer);
}

}  // namespace

DS_BUILTIN(ds_grid_create) { RValue_SetReal(result, DsGrid_Create(PZGI32(args, 0), PZGI32(args, 1))); }

// The index is converted once and used for both steps. Detach takes the grid out of its slot
// before Ds_Dispose receives it, so the index no longer leads to a grid being torn down.
DS_BUILTIN(ds_grid_destroy) {
    int32_t index = PZGI32(args, 0);
    if (!g_DsGrids.Resolve(index)) return;
    Ds_Dispose(DS_KIND_GRID, g_DsGrids.Detach(index));
}

// Argument 0 receives and argument 1 supplies; if either is missing, the destination keeps its
// contents.
DS_BUILTIN(ds_grid_copy) {
    CDsGrid* dest = ArgGrid(args, 0);
    if (!dest) return;
    if (CDsGrid* source = ArgGrid(args, 1)) dest->CopyFrom(source);
}

DS_BUILTIN(ds_grid_resize) {
    if (CDsGrid* grid = ArgGrid(args, 0)) grid->ResizeKeep(PZGI32(args, 1), PZGI32(args, 2));
}

DS_BUILTIN(ds_grid_width) {
    if (CDsGrid* grid = ArgGrid(args, 0)) RValue_SetReal(result, grid->Width());
}

DS_BUILTIN(ds_grid_height) {
    if (CDsGrid* grid = ArgGrid(args, 0)) RValue_SetReal(result, grid->Height());
}

DS_BUILTIN(ds_grid_clear) {
    if (CDsGrid* grid = ArgGrid(args, 0)) grid->Fill(&args[1]);
}

DS_BUILTIN(ds_grid_set) {
    CheckedCell c = ResolveCell(args, "writing");
    if (c.cell) DsGrid_SetCell(c.grid, c.x, c.y, &args[3]);
}

// Converts every number before the look-up, so no script from those conversions can run between
// Get and the write. The coordinates go on untested, which leaves DsGrid_SetCell to turn away a
// cell outside the grid.
DS_BUILTIN(ds_grid_set_unchecked) {
    int32_t index = PZGI32(args, 0), x = PZGI32(args, 1), y = PZGI32(args, 2);
    if (CDsGrid* grid = g_DsGrids.Get(index)) DsGrid_SetCell(grid, x, y, &args[3]);
}

// Yields the new value: with 2 in the cell and 5 passed, the result is 5, where ds_grid_set_post
// gives 2. Outside the grid neither touches the result.
DS_BUILTIN(ds_grid_set_pre) {
    CheckedCell c = ResolveCell(args, "writing");
    if (!c.cell) return;
    DsGrid_SetCell(c.grid, c.x, c.y, &args[3]);
    RValue_Copy(result, &args[3]);
}

DS_BUILTIN(ds_grid_set_post) {
    CheckedCell c = ResolveCell(args, "writing");
    if (!c.cell) return;
    // Must come before the write, since c.cell points at the very cell about to be overwritten.
    RValue_Copy(result, c.cell);
    DsGrid_SetCell(c.grid, c.x, c.y, &args[3]);
}

DS_BUILTIN(ds_grid_add) { ApplyCell(DS_OP_ADD, args); }
DS_BUILTIN(ds_grid_multiply) { ApplyCell(DS_OP_MULTIPLY, args); }

DS_BUILTIN(ds_grid_set_region) { ApplyRegion(DS_OP_SET, args); }
DS_BUILTIN(ds_grid_add_region) { ApplyRegion(DS_OP_ADD, args); }
DS_BUILTIN(ds_grid_multiply_region) { ApplyRegion(DS_OP_MULTIPLY, args); }

DS_BUILTIN(ds_grid_set_disk) { ApplyDisk(DS_OP_SET, args); }
DS_BUILTIN(ds_grid_add_disk) { ApplyDisk(DS_OP_ADD, args); }
DS_BUILTIN(ds_grid_multiply_disk) { ApplyDisk(DS_OP_MULTIPLY, args); }

DS_BUILTIN(ds_grid_set_grid_region) { ApplyGridRegion(DS_OP_SET, args); }
DS_BUILTIN(ds_grid_add_grid_region) { ApplyGridRegion(DS_OP_ADD, args); }
DS_BUILTIN(ds_grid_multiply_grid_region) { ApplyGridRegion(DS_OP_MULTIPLY, args); }

// A coordinate outside a live grid gives undefined, while a missing grid leaves the result as it
// was.
DS_BUILTIN(ds_grid_get) {
    CheckedCell c = ResolveCell(args, "reading");
    if (c.cell) RValue_Copy(result, c.cell);
    else if (c.grid) RValue_SetUndefined(result);
}

// Unlike ds_grid_get, a cell outside the grid leaves the result untouched instead of setting it to
// undefined, and prints nothing.
DS_BUILTIN(ds_grid_get_unchecked) {
    int32_t index = PZGI32(args, 0), x = PZGI32(args, 1), y = PZGI32(args, 2);
    if (CDsGrid* grid = g_DsGrids.Get(index)) CopyOut(result, grid->Cell(x, y));
}

DS_BUILTIN(ds_grid_get_sum) { Sum(result, args, GridShape::Region); }
DS_BUILTIN(ds_grid_get_max) { Extreme(result, args, GridShape::Region, true, "ds_grid_get_max"); }
DS_BUILTIN(ds_grid_get_min) { Extreme(result, args, GridShape::Region, false, "ds_grid_get_min"); }
DS_BUILTIN(ds_grid_get_mean) { Mean(result, args, GridShape::Region); }
DS_BUILTIN(ds_grid_get_disk_sum) { Sum(result, args, GridShape::Disk); }
DS_BUILTIN(ds_grid_get_disk_max) { Extreme(result, args, GridShape::Disk, true, "ds_grid_get_disk_max"); }
DS_BUILTIN(ds_grid_get_disk_min) { Extreme(result, args, GridShape::Disk, false, "ds_grid_get_disk_min"); }
DS_BUILTIN(ds_grid_get_disk_mean) { Mean(result, args, GridShape::Disk); }

DS_BUILTIN(ds_grid_value_exists) { GridFindValue(result, args, GridShape::Region, GridFound::Exists); }
DS_BUILTIN(ds_grid_value_x) { GridFindValue(result, args, GridShape::Region, GridFound::X); }
DS_BUILTIN(ds_grid_value_y) { GridFindValue(result, args, GridShape::Region, GridFound::Y); }
DS_BUILTIN(ds_grid_value_disk_exists) { GridFindValue(result, args, GridShape::Disk, GridFound::Exists); }
DS_BUILTIN(ds_grid_value_disk_x) { GridFindValue(result, args, GridShape::Disk, GridFound::X); }
DS_BUILTIN(ds_grid_value_disk_y) { GridFindValue(result, args, GridShape::Disk, GridFound::Y); }

DS_BUILTIN(ds_grid_shuffle) {
    if (CDsGrid* grid = ArgGrid(args, 0)) grid->Shuffle();
}

DS_BUILTIN(ds_grid_write) {
    CDsGrid* grid = ArgGrid(args, 0);
    if (!grid) return;
    char* text = grid->WriteText();
    const MMOwned<char> ownedText(text);  // freed however the string's making ends (it may raise)
    // The buffer is freed when this built-in returns, so the result must not depend on it after
    // this call.
    RValue_SetString(result, text);
}

DS_BUILTIN(ds_grid_read) {
    CDsGrid* grid = ArgGrid(args, 0);
    if (!grid) return;
    const char* text = PZGS(args, 1);
    // The count is tested first because args[2] may not exist. Only a positive number selects the
    // legacy form; 0 and -1 do not.
    bool legacy = argc > 2 && PZGI32(args, 2) > 0;
    grid->ReadText(text, legacy);
}

DS_BUILTIN(ds_grid_sort) {
    if (CDsGrid* grid = ArgGrid(args, 0)) grid->SortByColumn(PZGI32(args, 1), PZGB(args, 2));
}

// ---- Registration ----

namespace {

struct GridBuiltin {
    const char* name;
    BuiltinRoutine entry;
    // Counts the grid index too: ds_grid_set_region has 6, made of the grid, four corners and the
    // value at args[5]. It has to agree with the highest argument the routine reads
    // unconditionally.
    int32_t argc;
};

// Rows are registered from top to bottom, so inserting or moving one changes the order for those
// after it. The two unchecked routines have no row here; the names ds_grid_set and ds_grid_get are
// bound to the checked ones.
const GridBuiltin kGrid[] = {
    {"ds_grid_create", ds_grid_create, 2},
    {"ds_grid_destroy", ds_grid_destroy, 1},
    {"ds_grid_copy", ds_grid_copy, 2},
    {"ds_grid_resize", ds_grid_resize, 3},
    {"ds_grid_width", ds_grid_width, 1},
    {"ds_grid_height", ds_grid_height, 1},
    {"ds_grid_clear", ds_grid_clear, 2},
    {"ds_grid_set", ds_grid_set, 4},
    {"ds_grid_set_pre", ds_grid_set_pre, 4},
    {"ds_grid_set_post", ds_grid_set_post, 4},
    {"ds_grid_add", ds_grid_add, 4},
    {"ds_grid_multiply", ds_grid_multiply, 4},
    {"ds_grid_set_region", ds_grid_set_region, 6},
    {"ds_grid_add_region", ds_grid_add_region, 6},
    {"ds_grid_multiply_region", ds_grid_multiply_region, 6},
    {"ds_grid_set_disk", ds_grid_set_disk, 5},
    {"ds_grid_add_disk", ds_grid_add_disk, 5},
    {"ds_grid_multiply_disk", ds_grid_multiply_disk, 5},
    {"ds_grid_set_grid_region", ds_grid_set_grid_region, 8},
    {"ds_grid_add_grid_region", ds_grid_add_grid_region, 8},
    {"ds_grid_multiply_grid_region", ds_grid_multiply_grid_region, 8},
    {"ds_grid_get", ds_grid_get, 3},
    {"ds_grid_get_sum", ds_grid_get_sum, 5},
    {"ds_grid_get_max", ds_grid_get_max, 5},
    {"ds_grid_get_min", ds_grid_get_min, 5},
    {"ds_grid_get_mean", ds_grid_get_mean, 5},
    {"ds_grid_get_disk_sum", ds_grid_get_disk_sum, 4},
    {"ds_grid_get_disk_max", ds_grid_get_disk_max, 4},
    {"ds_grid_get_disk_min", ds_grid_get_disk_min, 4},
    {"ds_grid_get_disk_mean", ds_grid_get_disk_mean, 4},
    {"ds_grid_value_exists", ds_grid_value_exists, 6},
    {"ds_grid_value_x", ds_grid_value_x, 6},
    {"ds_grid_value_y", ds_grid_value_y, 6},
    {"ds_grid_value_disk_exists", ds_grid_value_disk_exists, 5},
    {"ds_grid_value_disk_x", ds_grid_value_disk_x, 5},
    {"ds_grid_value_disk_y", ds_grid_value_disk_y, 5},
    {"ds_grid_shuffle", ds_grid_shuffle, 1},
    {"ds_grid_write", ds_grid_write, 1},
    {"ds_grid_read", ds_grid_read, 2},
    {"ds_grid_sort", ds_grid_sort, 3},
};

// Adapts the untyped pointer of a marker to the grid's own walk. The cast holds only for grids, so
// this may be set for DS_KIND_GRID and no other kind.
void MarkGrid(void* container) { static_cast<CDsGrid*>(container)->MarkValues(); }

}  // namespace

// Besides the names, this sets the checked state, which Extreme consults before it warns about a
// mix of strings and numbers.
void Function_Data_Structures_RegisterGrid() {
    for (const GridBuiltin& b : kGrid) Function_Register(b.name, b.entry, b.argc);
    DsGrid_SetChecked(true);
    Ds_SetMarker(DS_KIND_GRID, MarkGrid);
}
