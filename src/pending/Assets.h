// Services of assets that instances, collisions, the frame and the global built-in variables call.
// Sprites, backgrounds and skeletal animation are built (Files/Sprite, Files/Background,
// Files/Animation); what is left here is the drawn-instance pointer, which moves to the sprite
// drawing once the last asset stand-in is gone.
#pragma once
#include <cstdint>

#include "Files/Sprite/Sprite_Main.h"

#include "Files/Sprite/Sprite_Class.h"

class CInstance;
struct PackageSpan;
struct TexturePageEntry;

// ---- skeletal animation ----
// One atlas page as a skeletal record describes it.
struct SkeletonPage {
    int32_t width, height, word;
};
// Skeleton data from the restored texts and the atlas pages (page i draws from entry i); null when
// the data is not complete (Spine_LastError says why).
CSkeletonAnimationData* SkeletonData_Create(const char* skeleton, int32_t skeletonLength, const char* atlas,
                                            int32_t atlasLength, const SkeletonPage* pages, int32_t pageCount,
                                            TexturePageEntry* const* entries);
void SkeletonData_Delete(CSkeletonAnimationData* data);
// Skeleton data from a ".json" file of the save area or bundle (its atlas beside it); null when
// not complete.
CSkeletonAnimationData* SkeletonData_CreateFromFile(const char* name);
// The size of the data's skeleton in its setup pose; false when it has no bounds.
bool SkeletonData_Measure(CSkeletonAnimationData* data, int32_t* width, int32_t* height);
const char* Spine_LastError();
void Spine_SetLastError(const char* text);
// The length in seconds of the data's first animation, 0 for none.
float SkeletonData_FirstAnimationDuration(const CSkeletonAnimationData* data);
// The atlas pages of skeleton data and the texture page each is drawn from (-1 for a page without a
// valid texture): what prefetching and flushing a skeletal sprite walk.
int32_t SkeletonData_GetAtlasPageCount(CSkeletonAnimationData* data);
int32_t SkeletonData_GetAtlasPageTexture(CSkeletonAnimationData* data, int32_t page);
void SkeletonData_Draw(CSkeletonAnimationData* data, uint32_t colour, float frame, float x, float y, float xscale,
                       float yscale, float angle, float alpha);

#include "Files/Animation/SkeletonAnimation_Class.h"
// The instance being drawn, which skeleton box updates and skeleton drawing read.
extern CInstance* g_pDrawnInstance;

// ---- backgrounds (built: Files/Background) ----
#include "Files/Background/Background_Main.h"
