// STAND-IN for motion planning and named paths, which this run-time does not have yet.
// The real module replaces this file: defining one of these functions elsewhere breaks the link
// until its stand-in here is deleted.
#include "pending/Physics.h"

#include "Files/Function/Function_Misc.h"

// No motion-planning grids exist.
int32_t MPGrid_GetUsage(int32_t* highest, int32_t* count) { return *highest = -1, *count = 0, 0; }

int32_t Path_Find(const char*) { return -1; }
