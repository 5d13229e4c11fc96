// The skeleton built-ins of the graphics family and the texture scale and UV queries beside them
// (Function_Graphics_Skeleton.cpp). Function_Graphics_Init registers them.
#pragma once
#include <cstdint>

// Declares the built-ins under one shared signature so that they can be registered by address.
// Forward declarations of the value and instance types are enough, because the signature uses
// pointers to them. A name added here needs a definition with the same parameters in the source
// file and a registration before scripts can reach it.
struct RValue;
class CInstance;

// Answers travel through result, as the return type is void. The source file repeats this macro
// for its definitions, so a change to the parameters has to be made in both places. It is
// undefined again at the end of the header, which keeps the name from leaking into whatever
// includes it.
#define VANTLE_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// The order of the declarations carries no meaning.
VANTLE_BUILTIN(F_DrawEnableSkeletonBlendmodes);
VANTLE_BUILTIN(F_DrawGetEnableSkeletonBlendmodes);
VANTLE_BUILTIN(F_DrawSkeleton);
VANTLE_BUILTIN(F_DrawSkeletonCollision);
VANTLE_BUILTIN(F_SkeletonSlotData);
VANTLE_BUILTIN(F_SkeletonSlotDataInstance);
VANTLE_BUILTIN(F_DrawSkeletonTime);
VANTLE_BUILTIN(F_SkeletonAnimationClear);
VANTLE_BUILTIN(F_SkeletonAnimationGet);
VANTLE_BUILTIN(F_SkeletonAnimationGetDuration);
VANTLE_BUILTIN(F_SkeletonAnimationGetEventFrames);
VANTLE_BUILTIN(F_SkeletonAnimationGetFrame);
VANTLE_BUILTIN(F_SkeletonAnimationGetFrames);
VANTLE_BUILTIN(F_SkeletonAnimationGetPosition);
VANTLE_BUILTIN(F_SkeletonAnimationIsFinished);
VANTLE_BUILTIN(F_SkeletonAnimationIsLooping);
VANTLE_BUILTIN(F_SkeletonAnimationList);
VANTLE_BUILTIN(F_SkeletonAnimationMix);
VANTLE_BUILTIN(F_SkeletonAnimationSet);
VANTLE_BUILTIN(F_SkeletonAnimationSetExt);
VANTLE_BUILTIN(F_SkeletonAnimationSetFrame);
VANTLE_BUILTIN(F_SkeletonAnimationSetPosition);
VANTLE_BUILTIN(F_SkeletonAttachmentCreate);
VANTLE_BUILTIN(F_SkeletonAttachmentCreateColour);
VANTLE_BUILTIN(F_SkeletonAttachmentDestroy);
VANTLE_BUILTIN(F_SkeletonAttachmentExists);
VANTLE_BUILTIN(F_SkeletonAttachmentGet);
VANTLE_BUILTIN(F_SkeletonAttachmentReplace);
VANTLE_BUILTIN(F_SkeletonAttachmentReplaceColour);
VANTLE_BUILTIN(F_SkeletonAttachmentSet);
VANTLE_BUILTIN(F_SkeletonBoneDataGet);
VANTLE_BUILTIN(F_SkeletonBoneDataSet);
VANTLE_BUILTIN(F_SkeletonBoneList);
VANTLE_BUILTIN(F_SkeletonBoneStateGet);
VANTLE_BUILTIN(F_SkeletonBoneStateSet);
VANTLE_BUILTIN(F_SkeletonCollisionDrawSet);
VANTLE_BUILTIN(F_SkeletonFindSlot);
VANTLE_BUILTIN(F_SkeletonGetBounds);
VANTLE_BUILTIN(F_SkeletonGetMinmax);
VANTLE_BUILTIN(F_SkeletonGetNumBounds);
VANTLE_BUILTIN(F_SkeletonSkinGet);
VANTLE_BUILTIN(F_SkeletonSkinList);
VANTLE_BUILTIN(F_SkeletonSkinSet);
VANTLE_BUILTIN(F_SkeletonSkinCreate);
VANTLE_BUILTIN(F_DrawSkeletonInstance);
VANTLE_BUILTIN(F_SkeletonSlotAlphaGet);
VANTLE_BUILTIN(F_SkeletonSlotColourGet);
VANTLE_BUILTIN(F_SkeletonSlotColourSet);
VANTLE_BUILTIN(F_SkeletonSlotList);
VANTLE_BUILTIN(F_TextureGetUvs);
VANTLE_BUILTIN(F_TextureGlobalScale);

#undef VANTLE_BUILTIN
