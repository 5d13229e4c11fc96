// The motion-planning grid table, the cell operations with their covered-cell arithmetic (integer
// division truncating towards zero), the breadth-first path search over the grid's own cells with one
// ring queue shared by every search, drawing and the copy into a ds_grid.
#include "Files/Motion/MotionGrid_Main.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Motion/MotionGrid_Class.h"
#include "Files/Option/Option_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DsGrid.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"

namespace {

CMotionGrid** s_grids = nullptr;
int32_t s_length = 0;

// The search queue: cell indices; full when (tail + 1) mod capacity is the head.
struct CellQueue {
    int32_t* items = nullptr;
    int32_t capacity = 0;
    int32_t head = 0, tail = 0, count = 0;

    void Empty() { head = tail = count = 0; }
    bool Grow() {
        const int64_t grown = capacity == 0 ? 4096 : int64_t(capacity) * 2;
        if (grown > (int64_t(1) << 30)) return false;
        auto* fresh = static_cast<int32_t*>(MM_Alloc(sizeof(int32_t) * size_t(grown)));
        if (!fresh) return false;
        for (int32_t i = 0; i < count; ++i) fresh[i] = items[(head + i) % capacity];
        MM_Free(items);
        items = fresh;
        capacity = int32_t(grown);
        head = 0;
        tail = count;
        return true;
    }
    bool Push(int32_t cell) {
        if (capacity == 0 || (tail + 1) % capacity == head)
            if (!Grow()) return false;
        items[tail] = cell;
        tail = (tail + 1) % capacity;
        ++count;
        return true;
    }
    int32_t Pop() {
        const int32_t cell = items[head];
        head = (head + 1) % capacity;
        --count;
        return cell;
    }
    void Free() {
        MM_Free(items);
        *this = CellQueue{};
    }
};
CellQueue s_queue;

// Integer division of 64-bit differences, so a far coordinate cannot overflow; the result is clamped
// into int32 by the callers' min and max.
int64_t Div(int64_t a, int64_t b) { return a / b; }

// Sets the covered cells of a rectangle to value.
void FillRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t value) {
    CMotionGrid* g = MotionGrid_Get(id);
    if (!g || !g->cells) return;
    const int64_t c0 = std::max<int64_t>(0, Div(int64_t(std::min(x1, x2)) - g->left, g->cellWidth));
    const int64_t c1 = std::min<int64_t>(Div(int64_t(std::max(x1, x2)) - g->left, g->cellWidth), g->hcells - 1);
    const int64_t r0 = std::max<int64_t>(0, Div(int64_t(std::min(y1, y2)) - g->top, g->cellHeight));
    const int64_t r1 = std::min<int64_t>(Div(int64_t(std::max(y1, y2)) - g->top, g->cellHeight), g->vcells - 1);
    if (c1 < c0 || r1 < r0) return;
    for (int64_t i = c0; i <= c1; ++i)
        for (int64_t j = r0; j <= r1; ++j) g->Cell(int32_t(i), int32_t(j)) = value;
}

// Truncation towards zero of a float cell coordinate, kept within [-2, limit + 1] first so that a
// far or non-finite coordinate converts safely and still falls outside the grid on its side.
int32_t CellOf(float v, int32_t limit) {
    if (std::isnan(v)) return -2;
    const float kept = std::fmax(-2.0f, std::fmin(v, float(limit) + 1.0f));
    return int32_t(kept);
}

// The start or goal point's cell index, -1 when it lies outside the grid or is blocked.
int32_t PointCell(const CMotionGrid* g, int32_t x, int32_t y) {
    const int64_t dx = int64_t(x) - g->left, dy = int64_t(y) - g->top;
    if (dx < 0 || dy < 0 || dx >= int64_t(g->hcells) * g->cellWidth || dy >= int64_t(g->vcells) * g->cellHeight)
        return -1;
    const int32_t h = int32_t(dx / g->cellWidth), v = int32_t(dy / g->cellHeight);
    return g->Cell(h, v) == -1 ? -1 : v + h * g->vcells;
}

// Neighbour offsets: west, east, north, south, south-west, north-west, south-east, north-east.
constexpr int32_t kDx[8] = {-1, 1, 0, 0, -1, -1, 1, 1};
constexpr int32_t kDy[8] = {0, 0, -1, 1, 1, -1, 1, -1};
enum { W, E, N, S, SW, NW, SE, NE };

bool Search(CMotionGrid* g, int32_t start, int32_t goal, bool diagonal) {
    s_queue.Empty();
    g->cells[start] = 1;
    if (!s_queue.Push(start)) return false;
    while (s_queue.count > 0) {
        const int32_t cell = s_queue.Pop();
        if (cell == goal) return true;
        const int32_t x = cell / g->vcells, y = cell % g->vcells;
        const int32_t label = g->cells[cell] + 1;
        // Which neighbours were free before this expansion labels any of them.
        bool free[8];
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t nx = x + kDx[k], ny = y + kDy[k];
            free[k] = g->Inside(nx, ny) && g->Cell(nx, ny) == 0;
        }
        auto label_ = [&](int32_t k) {
            int32_t& c = g->Cell(x + kDx[k], y + kDy[k]);
            c = label;
            return s_queue.Push((y + kDy[k]) + (x + kDx[k]) * g->vcells);
        };
        for (int32_t k : {W, E, N, S})
            if (free[k] && !label_(k)) return false;
        if (!diagonal) continue;
        const struct {
            int32_t corner, side1, side2;
        } diagonals[] = {{SW, S, W}, {NW, N, W}, {SE, S, E}, {NE, N, E}};
        for (const auto& d : diagonals)
            if (free[d.corner] && free[d.side1] && free[d.side2] && !label_(d.corner)) return false;
    }
    return false;
}

bool BuildPath(const CMotionGrid* g, CPathData* path, int32_t start, int32_t goal, bool diagonal, int32_t xstart,
               int32_t ystart, int32_t xgoal, int32_t ygoal) {
    // The goal's label is the number of cells on the route, ends included: the route's points. A grid
    // may hold more cells than a path may hold points.
    if (g->cells[goal] > CPathData::kMostPoints) {
        ConsoleChannel.Printf("mp_grid_path: the route runs through %d cells, more than a path can hold (%d)\n",
                              g->cells[goal], CPathData::kMostPoints);
        return false;
    }
    // The route is gathered from the goal back and written to the path in one go: adding its points
    // one by one would compute the whole curve again after every cell.
    std::vector<PathPoint> route;
    route.push_back({float(xgoal), float(ygoal), 100.0f});
    // Walking back: west, east, north, south, then south-west, south-east, north-west, north-east.
    static constexpr int32_t kOrder[8] = {W, E, N, S, SW, SE, NW, NE};
    const int32_t directions = diagonal ? 8 : 4;
    int32_t cell = goal;
    while (cell != start) {
        const int32_t x = cell / g->vcells, y = cell % g->vcells;
        const int32_t want = g->cells[cell] - 1;
        int32_t next = -1;
        for (int32_t n = 0; n < directions && next < 0; ++n) {
            const int32_t k = kOrder[n], nx = x + kDx[k], ny = y + kDy[k];
            if (g->Inside(nx, ny) && g->Cell(nx, ny) == want) next = ny + nx * g->vcells;
        }
        if (next < 0) break;  // cannot happen for labels a search wrote; never loop on a broken grid
        cell = next;
        if (cell != start) {
            const int32_t h = cell / g->vcells, v = cell % g->vcells;
            route.push_back({float(int64_t(g->left) + int64_t(h) * g->cellWidth + g->cellWidth / 2),
                             float(int64_t(g->top) + int64_t(v) * g->cellHeight + g->cellHeight / 2), 100.0f});
        }
    }
    route.push_back({float(xstart), float(ystart), 100.0f});
    std::reverse(route.begin(), route.end());
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    return path->AddPoints(route.data(), int32_t(route.size()));
}

}  // namespace

int32_t MotionGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                          int32_t cellHeight) {
    if (hcells < 1 || vcells < 1 || cellWidth < 1 || cellHeight < 1) {
        ConsoleChannel.Printf("mp_grid_create: cell counts and sizes must be at least 1 (%d x %d cells of %d x %d)\n",
                              hcells, vcells, cellWidth, cellHeight);
        return -1;
    }
    if (int64_t(hcells) * vcells > MOTION_GRID_MAX_CELLS) {
        ConsoleChannel.Printf("mp_grid_create: %d x %d cells are more than a grid can hold (%lld)\n", hcells, vcells,
                              static_cast<long long>(MOTION_GRID_MAX_CELLS));
        return -1;
    }
    int32_t slot = 0;
    while (slot < s_length && s_grids[slot]) ++slot;
    if (slot == s_length) {
        auto* grown = static_cast<CMotionGrid**>(MM_ReAlloc(s_grids, sizeof(CMotionGrid*) * size_t(s_length + 1)));
        if (!grown) return -1;
        s_grids = grown;
        s_grids[s_length++] = nullptr;
    }
    auto* grid = new CMotionGrid(left, top, hcells, vcells, cellWidth, cellHeight);
    if (!grid->cells) {
        Guard_Destroy(grid);
        return -1;
    }
    s_grids[slot] = grid;
    return slot;
}

// The table's one look-up: the running built-in holds what it finds.
CMotionGrid* MotionGrid_Get(int32_t id) { return id >= 0 && id < s_length ? Guard_Resolved(s_grids[id]) : nullptr; }

void MotionGrid_Destroy(int32_t id) {
    CMotionGrid* grid = MotionGrid_Get(id);
    if (!grid) return;
    s_grids[id] = nullptr;
    // A built-in may hold the grid below the script destroying it: the record waits for it.
    Guard_Destroy(grid);
}

void MotionGrid_ClearAll(int32_t id) {
    if (CMotionGrid* g = MotionGrid_Get(id)) std::memset(g->cells, 0, sizeof(int32_t) * size_t(g->cellCount));
}

void MotionGrid_ClearCell(int32_t id, int32_t h, int32_t v) {
    CMotionGrid* g = MotionGrid_Get(id);
    if (g && g->Inside(h, v)) g->Cell(h, v) = 0;
}

void MotionGrid_AddCell(int32_t id, int32_t h, int32_t v) {
    CMotionGrid* g = MotionGrid_Get(id);
    if (g && g->Inside(h, v)) g->Cell(h, v) = -1;
}

int32_t MotionGrid_GetCell(int32_t id, int32_t h, int32_t v) {
    const CMotionGrid* g = MotionGrid_Get(id);
    return g && g->Inside(h, v) ? g->Cell(h, v) : -1;
}

void MotionGrid_ClearRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    FillRectangle(id, x1, y1, x2, y2, 0);
}

void MotionGrid_AddRectangle(int32_t id, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    FillRectangle(id, x1, y1, x2, y2, -1);
}

void MotionGrid_AddInstance(int32_t id, CInstance* instance, bool precise) {
    CMotionGrid* g = MotionGrid_Get(id);
    if (!g || !instance) return;
    if (instance->instFlags & INSTFLAG_BBOX_DIRTY) Compute_BoundingBox(instance, true);
    const float e = g_Options.integerCollisions ? 0.0f : 1e-4f;
    const int32_t c0 = std::max(0, CellOf((instance->bboxLeft + e - float(g->left)) / float(g->cellWidth), g->hcells));
    const int32_t c1 =
        std::min(CellOf((instance->bboxRight - e - float(g->left)) / float(g->cellWidth), g->hcells), g->hcells - 1);
    const int32_t r0 = std::max(0, CellOf((instance->bboxTop + e - float(g->top)) / float(g->cellHeight), g->vcells));
    const int32_t r1 =
        std::min(CellOf((instance->bboxBottom - e - float(g->top)) / float(g->cellHeight), g->vcells), g->vcells - 1);
    if (c1 < c0) return;
    bool outright = false;
    if (!precise) {
        const CSprite* sprite = Sprite_Get(instance->spriteIndex);
        outright = instance->maskIndex >= 0 || !sprite || !sprite->m_RotatedRect;
    }
    for (int32_t i = c0; i <= c1; ++i) {
        if (r1 < r0) continue;
        for (int32_t j = r0; j <= r1; ++j) {
            int32_t& cell = g->Cell(i, j);
            if (outright) {
                cell = -1;
                continue;
            }
            if (cell == -1) continue;
            const float x1 = float(int64_t(g->left) + int64_t(i) * g->cellWidth);
            const float y1 = float(int64_t(g->top) + int64_t(j) * g->cellHeight);
            const float x2 = float(int64_t(g->left) + int64_t(i + 1) * g->cellWidth - 1);
            const float y2 = float(int64_t(g->top) + int64_t(j + 1) * g->cellHeight - 1);
            if (instance->CollisionRectangle(true, x1, y1, x2, y2)) cell = -1;
            // The collision test may not free the grid (it runs no script), but look it up again
            // all the same before the next cell.
            g = MotionGrid_Get(id);
            if (!g) return;
        }
    }
}

bool MotionGrid_Path(int32_t id, CPathData* path, int32_t xstart, int32_t ystart, int32_t xgoal, int32_t ygoal,
                     bool allowDiagonal) {
    CMotionGrid* g = MotionGrid_Get(id);
    if (!g || !path || !g->cells) return false;
    s_queue.Empty();
    const int32_t start = PointCell(g, xstart, ystart);
    if (start < 0) return false;
    const int32_t goal = PointCell(g, xgoal, ygoal);
    if (goal < 0) return false;
    const bool found =
        Search(g, start, goal, allowDiagonal) && BuildPath(g, path, start, goal, allowDiagonal, xstart, ystart, xgoal, ygoal);
    for (int32_t i = 0; i < g->cellCount; ++i)
        if (g->cells[i] > 0) g->cells[i] = 0;
    return found;
}

void MotionGrid_Draw(int32_t id) {
    const CMotionGrid* g = MotionGrid_Get(id);
    if (!g) return;
    for (int32_t i = 0; i < g->hcells; ++i)
        for (int32_t j = 0; j < g->vcells; ++j) {
            const uint32_t colour = g->Cell(i, j) == -1 ? 0x0000FFu : 0x008000u;
            const float x1 = float(int64_t(g->left) + int64_t(i) * g->cellWidth);
            const float y1 = float(int64_t(g->top) + int64_t(j) * g->cellHeight);
            const float x2 = float(int64_t(g->left) + int64_t(i + 1) * g->cellWidth);
            const float y2 = float(int64_t(g->top) + int64_t(j + 1) * g->cellHeight);
            GR_Draw_RectangleColour(colour, colour, colour, colour, false, x1, y1, x2, y2);
        }
}

void MotionGrid_ToDsGrid(int32_t id, int32_t dsGrid) {
    int32_t dsCount = 0;
    CDsGrid** table = DsGrid_GetTable(&dsCount);
    const CMotionGrid* g = MotionGrid_Get(id);
    CDsGrid* target = dsGrid >= 0 && dsGrid < dsCount && table ? table[dsGrid] : nullptr;
    if (!g || !target) {
        Error_Report("Invalid source or destination grid");
        return;
    }
    if (target->Width() != g->hcells || target->Height() != g->vcells) {
        Error_Report("Error, grid sizes do not match (mp_grid_to_ds_grid) ");
        return;
    }
    RValue value{};
    for (int32_t row = 0; row < g->vcells; ++row)
        for (int32_t column = 0; column < g->hcells; ++column) {
            RValue_SetReal(&value, double(g->Cell(column, row)));
            DsGrid_SetCell(target, column, row, &value);
        }
}

void MotionGrid_FreeAll() {
    for (int32_t i = 0; i < s_length; ++i) Guard_Destroy(s_grids[i]);
    MM_Free(s_grids);
    s_grids = nullptr;
    s_length = 0;
    // The search queue is shared by every grid: it goes with the last of them.
    s_queue.Free();
}

int32_t MotionGrid_GetUsage(int32_t* lastIndex, int32_t* length) {
    int32_t count = 0;
    *lastIndex = -1;
    for (int32_t i = 0; i < s_length; ++i)
        if (s_grids[i]) {
            ++count;
            *lastIndex = i;
        }
    *length = s_length;
    return count;
}
