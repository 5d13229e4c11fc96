// What the pool tests share: a fixture that turns the pools on (the sanitizer build keeps them off
// otherwise), the pools' counts, and blocks stamped with their own index.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/MemoryManager.h"

namespace pooltest {

// Turns the pools on for the test and, after it, puts back the pools, the system allocator and the
// out-of-memory report as they were.
class PooledMemory : public ::testing::Test {
protected:
    void SetUp() override {
        m_wasOn = MemoryManager::PoolsEnabled();
        MemoryManager::SetPoolsEnabled(true);
    }
    void TearDown() override {
        MemoryManager::SetSystemAllocator(nullptr);
        MemoryManager::SetOutOfMemoryCallback(nullptr);
        MemoryManager::SetPoolsEnabled(m_wasOn);
    }
    bool m_wasOn = false;
};

inline int32_t HandedOut(int sizeClass) {
    int32_t handedOut = 0;
    MemoryManager::GetPoolCounts(sizeClass, nullptr, &handedOut, nullptr);
    return handedOut;
}

inline int32_t FreeCount(int sizeClass) {
    int32_t freeCount = 0;
    MemoryManager::GetPoolCounts(sizeClass, nullptr, nullptr, &freeCount);
    return freeCount;
}

// The size class of 16 KiB blocks.
inline constexpr int kClass16KiB = 7;

// Takes every block the pool of sizeClass has free (blocks of size bytes), so that the blocks asked
// for after it come from new chunks. The caller frees what it returns.
inline std::vector<void*> DrainFree(int sizeClass, size_t size) {
    std::vector<void*> drained;
    drained.reserve(65536);  // whatever earlier tests left free, in one buffer made up front
    while (FreeCount(sizeClass) > 0 && drained.size() < 65536) drained.push_back(MM_Alloc(size));
    return drained;
}

// An allocator of the system's blocks that fails the one request size g_failSize names (the block
// header's 32 bytes come on top of it) and serves every other.
inline size_t g_failSize = 0;
inline const MemoryManager::SystemAllocator kFailingAllocator{
    [](size_t bytes, bool zero) -> void* {
        if (bytes == g_failSize + 32) return nullptr;
        return zero ? calloc(1, bytes) : malloc(bytes);
    },
    free};

// Each block carries its own index in every byte it owns, so a block handed out twice, or two
// blocks that overlap, show as a byte of the wrong index.
inline void Stamp(void* block, size_t size, size_t index) { memset(block, int(index % 251) + 1, size); }
inline bool StampIntact(const void* block, size_t size, size_t index) {
    const unsigned char* b = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; ++i)
        if (b[i] != (index % 251) + 1) return false;
    return true;
}

}  // namespace pooltest
