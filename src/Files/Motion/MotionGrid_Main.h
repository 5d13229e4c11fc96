// The motion-planning grid table and its operations: cells set and cleared by hand, by rectangles and
// by instances, the breadth-first path search that writes a path, drawing, the copy to a ds_grid,
// and the table services of the clean-up and the resource counts.
#pragma once
#include <cstdint>

class CInstance;
class CMotionGrid;
class CPathData;

// Counts and sizes below 1 are refused, and so is a grid of more cells than this.
constexpr int64_t MOTION_GRID_MAX_CELLS = int64_t(1) << 26;

// A new grid with every cell free, in the first empty slot; -1 (with a console line naming the
// refusal, nothing allocated) for counts or sizes below 1 or too many cells.
int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                          int32_t cellHeight);
CMotionGrid* MotionGrid_Get(int32_t id);
void MotionGrid_Destroy(int32_t id);
void MotionGrid_ClearAll(int32_t id);
void MotionGrid_ClearCell(int32_t id, int32_t h, int32_t v);
void MotionGrid_AddCell(int32_t id, int32_t h, int32_t v);
// -1 outside the grid or for a missing grid.
int32_t MotionGrid_GetCell(int32_t id, int32_t h, int32_t v);
void MotionGrid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MotionGrid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void MotionGrid_AddInstance(int32_t id, CInstance* instance, bool precise);
// Breadth-first search from the start point's cell to the goal's; on success the path becomes the
// start point, the centres of the cells between and the goal point. False (the path untouched) for a
// missing grid or path, a start or goal outside the grid or blocked, or no route.
bool MotionGrid_Path(int32_t id, CPathData* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                     bool allowDiagonal);
void MotionGrid_Draw(int32_t id);
// Raises "Invalid source or destination grid" or the size mismatch through the error raiser.
void MotionGrid_ToDsGrid(int32_t id, int32_t dsGrid);

void MotionGrid_FreeAll();
// The number of grids; the highest slot holding one (-1 when none) and the table's length.
int32_t MotionGrid_GetUsage(int32_t* lastIndex, int32_t* length);
