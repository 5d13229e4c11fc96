// Vector sprite data as a package record or a ".pzs" file hands it over: the bounded reader, with
// and without frame entries to name, and the collision masks its runs describe.
#include <vector>

#include "Files/Sprite/Sprite_Vector.h"
#include "fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    char error[320];
    for (int32_t entries : {0, 4}) {
        VectorData* d = VectorData_Parse(data, uint32_t(size), entries, error, sizeof error);
        if (!d) continue;
        const VectorTimeline& t = d->timeline;
        // The mask size is only checked when there are masks: any width may come back.
        if (t.maskWidth < 0 || t.maskHeight < 0) {
            VectorData_Delete(d);
            continue;
        }
        const size_t row = size_t((int64_t(t.maskWidth) + 7) >> 3);
        if (row * size_t(t.maskHeight) <= (1u << 22))
            for (const auto& runs : d->maskRuns) {
                std::vector<uint8_t> bits(row * size_t(t.maskHeight) + 1, 0);
                VectorMask_FromRuns(runs.data(), runs.size(), t.maskWidth, t.maskHeight, bits.data());
            }
        VectorData_Delete(d);
    }
    return 0;
}
