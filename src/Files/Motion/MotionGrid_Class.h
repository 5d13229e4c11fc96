// A motion-planning grid: a rectangle of the room cut into equal cells, each free (0), blocked (-1)
// or, only while a path search runs, labelled with its distance from the start (positive).
#pragma once
#include <cstdint>

#include "Files/Code/Code_Guard.h"

// A guarded record (Code_Guard.h): the table's look-up holds it for the running built-in and
// Guard_Destroy is the one way to free it.
class CMotionGrid : public GuardedRecord {
public:
    // The caller has checked the counts and sizes (at least 1, the cell count bounded).
    CMotionGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight);
    CMotionGrid(const CMotionGrid&) = delete;
    CMotionGrid& operator=(const CMotionGrid&) = delete;

    bool Inside(int32_t h, int32_t v) const { return h >= 0 && h < hcells && v >= 0 && v < vcells; }
    // Column-major: the cell of column h and row v.
    int32_t& Cell(int32_t h, int32_t v) { return cells[v + h * vcells]; }
    int32_t Cell(int32_t h, int32_t v) const { return cells[v + h * vcells]; }

    int32_t left, top;
    int32_t cellWidth, cellHeight;
    int32_t hcells, vcells;
    int32_t* cells;  // owned; null only when memory ran out (then cellCount is 0)
    int32_t cellCount;

protected:
    ~CMotionGrid() override;
};
