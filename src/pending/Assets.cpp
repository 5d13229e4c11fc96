// STAND-IN for what of the assets this run-time does not build yet. Skeleton data is
// never made (the record reader reports that with a line naming the sprite), instances have no
// skeleton state, and skeleton files added at run time do not load; each of these says so once on
// the console. The skeleton module replaces this file.
#include "pending/Assets.h"

#include <cstdio>
#include <cstring>

#include "Files/Function/Function_Misc.h"
#include "Platform/OutputChannel.h"

CInstance* g_pDrawnInstance = nullptr;

namespace {

char s_SpineError[512] = "";

void SayOnce(bool* said, const char* what) {
    if (*said) return;
    *said = true;
    ConsoleChannel.Printf("%s :: not yet available in this run-time\n", what);
}

}  // namespace

CSkeletonAnimationData* SkeletonData_Create(const char*, int32_t, const char*, int32_t, const SkeletonPage*, int32_t,
                                            TexturePageEntry* const*) {
    std::snprintf(s_SpineError, sizeof s_SpineError, "CSkeletonAnimationData :: not yet available in this run-time");
    return nullptr;
}
void SkeletonData_Delete(CSkeletonAnimationData*) {}
CSkeletonAnimationData* SkeletonData_CreateFromFile(const char*) {
    static bool said = false;
    SayOnce(&said, "Skeleton files");
    return nullptr;
}
bool SkeletonData_Measure(CSkeletonAnimationData*, int32_t*, int32_t*) { return false; }
const char* Spine_LastError() { return s_SpineError; }
void Spine_SetLastError(const char* text) { std::snprintf(s_SpineError, sizeof s_SpineError, "%s", text ? text : ""); }
float SkeletonData_FirstAnimationDuration(const CSkeletonAnimationData*) { return 0; }
int32_t SkeletonData_GetAtlasPageCount(CSkeletonAnimationData*) { return 0; }
int32_t SkeletonData_GetAtlasPageTexture(CSkeletonAnimationData*, int32_t) { return -1; }
void SkeletonData_Draw(CSkeletonAnimationData*, uint32_t, float, float, float, float, float, float, float) {}

bool CSkeletonAnimation::GetBoundingBox(CollisionBox*, float, float, float, float, float, float) { return false; }
bool CSkeletonAnimation::CollisionPoint(float, float, float, float, float, float, float, float) { return false; }
bool CSkeletonAnimation::CollisionRectangle(float, float, float, float, float, float, float, float, float, float) {
    return false;
}
bool CSkeletonAnimation::CollisionEllipse(float, float, float, float, float, float, float, float, float, float) {
    return false;
}
bool CSkeletonAnimation::CollisionLine(float, float, float, float, float, float, float, float, float, float) {
    return false;
}
bool CSkeletonAnimation::CollisionSkeleton(CSkeletonAnimation*, CSkeletonAnimation*, const CInstance*,
                                           const CInstance*) {
    return false;
}
bool CSkeletonAnimation::CollisionSprite(const CSprite*, const CollisionBox&, int32_t, const CInstance*,
                                         const CInstance*) {
    return false;
}
float CSkeletonAnimation::GetAnimationFrames() { return 0; }

bool CSprite::FindSkeletonSlot(CInstance*, int32_t, float, float) const {
    static bool said = false;
    SayOnce(&said, "CSprite::FindSkeletonSlot");
    return false;
}
