// The path table: an array of owned paths indexed by path id; deleting empties a slot and never
// shrinks the table.
#include "Files/Path/Path_Main.h"

#include <cmath>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Path/Path_Class.h"
#include "Platform/MemoryManager.h"

namespace {
CPathData** s_paths = nullptr;
int32_t s_count = 0;
int32_t s_capacity = 0;
}  // namespace

CPathData* Path_Get(int32_t index) { return index >= 0 && index < s_count ? s_paths[index] : nullptr; }

bool Path_Exists(int32_t index) { return Path_Get(index) != nullptr; }

int32_t Path_GetCount() {
    int32_t live = 0;
    for (int32_t i = 0; i < s_count; ++i) live += s_paths[i] != nullptr;
    return live;
}

int32_t Path_Add() {
    if (s_count == s_capacity) {
        const int32_t capacity = s_count < s_capacity * 3 / 2 ? s_capacity * 3 / 2 : s_count + 11;
        auto* grown = static_cast<CPathData**>(MM_ReAlloc(s_paths, sizeof(CPathData*) * (size_t)capacity));
        if (!grown) return -1;
        s_paths = grown;
        s_capacity = capacity;
    }
    s_paths[s_count] = new CPathData();
    return s_count++;
}

int32_t Path_Delete(int32_t index) {
    CPathData* path = Path_Get(index);
    if (!path) return 0;
    delete path;
    s_paths[index] = nullptr;
    return 1;
}

void Path_FreeAll() {
    for (int32_t i = 0; i < s_count; ++i) delete s_paths[i];
    MM_Free(s_paths);
    s_paths = nullptr;
    s_count = s_capacity = 0;
}

void Path_Draw(const CPathData* path, bool absolute, float x, float y) {
    if (!path) return;
    const float length = path->GetLength();
    // A length that is not finite (points far out) draws nothing rather than a strip of no end.
    if (!std::isfinite(length)) return;
    // Past this many points a longer path gets wider steps: the strip stays a bounded amount of work.
    constexpr int32_t kMostSteps = 65536;
    const float rounded = std::round(length / 4.0f);
    if (!(rounded >= 1.0f)) return;
    const int32_t steps = rounded > float(kMostSteps) ? kMostSteps : int32_t(rounded);
    float dx = 0.0f, dy = 0.0f;
    if (!absolute) {
        dx = x - path->XPosition(0.0f);
        dy = y - path->YPosition(0.0f);
    }
    // One point at each step and one at the end, so an open path's strip reaches its last point.
    std::vector<float> xy(size_t(steps + 1) * 2);
    for (int32_t i = 0; i <= steps; ++i) {
        float px = 0.0f, py = 0.0f, speed = 0.0f;
        path->GetPosition(float(i) / float(steps), &px, &py, &speed);
        xy[size_t(i) * 2] = px + dx;
        xy[size_t(i) * 2 + 1] = py + dy;
    }
    GR_Draw_LineStrip(xy.data(), steps + 1);
}
