// Resource tables (rooms, sprites, backgrounds, fonts) keep two parallel arrays: the records and
// their names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/MemoryManager.h"

// Grows both arrays from `from` to `to` slots, the new ones empty. False when memory ran out: the
// caller's length stays as it was (one array may then have room it does not use).
template <typename T>
[[nodiscard]] bool NamedTable_Grow(T**& records, char**& names, int32_t from, int32_t to) {
    auto* grownRecords = static_cast<T**>(MM_ReAlloc(records, sizeof(T*) * size_t(to)));
    if (!grownRecords) return false;
    records = grownRecords;
    auto* grownNames = static_cast<char**>(MM_ReAlloc(names, sizeof(char*) * size_t(to)));
    if (!grownNames) return false;
    names = grownNames;
    for (int32_t i = from; i < to; ++i) records[i] = nullptr, names[i] = nullptr;
    return true;
}
