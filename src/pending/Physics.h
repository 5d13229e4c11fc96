// Services of motion planning and paths that the run-time calls. This run-time has none of them
// yet: src/pending/Physics.cpp holds their stand-ins.
#pragma once
#include <cstdint>

// Paths by name: the package's "PATH" chunk is not read and paths made at run time carry no name,
// so no name finds a path (-1).
int32_t Path_Find(const char* name);
