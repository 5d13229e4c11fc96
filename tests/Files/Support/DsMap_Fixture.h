// Shared by the map, grid and asynchronous-queue tests: the container fixture that also empties the
// map and grid tables, and helpers to write container texts by hand.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Ds_TestUtil.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Registry.h"

class MapGridFixture : public DsFixture {
protected:
    void TearDown() override {
        AsyncQueue_Clear();
        DsTestEmptyTable(g_DsMaps);
        DsTestEmptyTable(g_DsGrids);
        g_AsyncLoadMap = -1;
        DsFixture::TearDown();
    }
    CDsMap* Map(const Val& index) { return g_DsMaps.Get((int32_t)index.Num()); }
    CDsGrid* Grid(const Val& index) { return g_DsGrids.Get((int32_t)index.Num()); }
};

// The hex text of a stream's bytes.
inline std::string StreamHex(const CStream& s) {
    char* text = s.ToHex();
    std::string out = text ? text : "";
    MM_Free(text);
    return out;
}

// A real as the older map text writes it: its 64 bits as 16 hex digits, high first.
inline std::string RealHexText(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    char text[17];
    std::snprintf(text, sizeof text, "%016llX", (unsigned long long)bits);
    return std::string(text);
}
