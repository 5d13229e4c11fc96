// The allocator's failure hook, for tests that make memory run out at a chosen request.
#pragma once
#include <cstddef>

namespace MemoryManager {
// A stand-in for memory running out, above the pools and the system allocator: asked once for every
// allocation (MM_Alloc, the scalar operator new, pz_malloc), every growth of a block (MM_ReAlloc past
// its old size) and every aligned block, with the bytes requested; true fails that request as a
// refusal of the system would (the out-of-memory report, then null or std::bad_alloc). Shrinks,
// frees and the array operator new (the platform's) never ask. Null (the default) fails nothing.
// It runs on whichever thread allocates and must not allocate.
using AllocationFailHook = bool (*)(size_t bytes);
void SetAllocationFailHook(AllocationFailHook hook);
}  // namespace MemoryManager
