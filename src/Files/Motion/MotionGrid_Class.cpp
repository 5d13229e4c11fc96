// A motion-planning grid's cells: all free at creation, freed with the grid.
#include "Files/Motion/MotionGrid_Class.h"

#include "Platform/MemoryManager.h"

CMotionGrid::CMotionGrid(int32_t left_, int32_t top_, int32_t hcells_, int32_t vcells_, int32_t cellWidth_,
                         int32_t cellHeight_)
    : left(left_), top(top_), cellWidth(cellWidth_), cellHeight(cellHeight_), hcells(hcells_), vcells(vcells_) {
    cells = static_cast<int32_t*>(MM_AllocZero(sizeof(int32_t) * size_t(hcells) * size_t(vcells)));
    cellCount = cells ? hcells * vcells : 0;
    if (!cells) hcells = vcells = 0;
}

CMotionGrid::~CMotionGrid() { MM_Free(cells); }
