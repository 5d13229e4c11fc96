// The "PATH" chunk reader over arbitrary bytes (the input is both the chunk and the package its
// offsets point into), then every loaded path's positions, edits and transformations, and a
// motion grid planning into it with sizes taken from the input.
#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Motion/MotionGrid_Main.h"
#include "Files/Path/Path_Class.h"
#include "Files/Path/Path_Main.h"
#include "Platform/MemoryManager.h"
#include "fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20)) return -1;
    auto* block = static_cast<uint8_t*>(MM_Alloc(size));
    std::memcpy(block, data, size);
    const PackageSpan package{block, uint32_t(size)};
    if (Path_Load(block, uint32_t(size), package)) {
        for (int32_t i = 0; i < Path_SlotCount(); ++i) {
            CPathData* p = Path_Get(i);
            if (!p) continue;
            for (float t : {-1.0f, 0.0f, 0.25f, 0.5f, 0.999f, 1.0f, 2.0f}) (void)p->SpeedPosition(t);
            (void)Path_GetName(i);
            p->Rotate(30);
            p->Scale(0.5f, 2);
            p->Mirror();
            p->SetKind(1 - p->GetKind());
            // A package's precision is kept as stored, up to INT32_MAX: step it without overflowing.
            p->SetPrecision(p->GetPrecision() < 8 ? p->GetPrecision() + 1 : 0);
            p->InsertPoint(p->GetCount() / 2, 1, 2, 3);
            p->DeletePoint(0);
            p->Reverse();
        }
        // A small grid whose sizes come from the first bytes, searched from corner to corner.
        int32_t sizes[4];
        std::memcpy(sizes, block, size >= 16 ? 16 : 4);
        if (size < 16) sizes[1] = sizes[2] = sizes[3] = sizes[0];
        const int32_t h = sizes[0] % 64, v = sizes[1] % 64, w = sizes[2] % 40, ht = sizes[3] % 40;
        const int32_t grid = MotionGrid_Create(-7, 3, h, v, w, ht);
        const int32_t target = Path_Add();
        if (grid >= 0) {
            for (size_t i = 16; i + 1 < size && i < 256; i += 2) MotionGrid_AddCell(grid, block[i] % 64, block[i + 1] % 64);
            MotionGrid_Path(grid, Path_Get(target), -7, 3, -7 + h * w - 1, 3 + v * ht - 1, (size & 1) != 0);
        }
        MotionGrid_FreeAll();
    }
    Path_FreeAll();
    Code_ClearLoadError();
    MM_Free(block);
    return 0;
}
