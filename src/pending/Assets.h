// Services of assets (sprites, backgrounds, fonts, skeletons) that instances, collisions, the frame
// and the global built-in variables call. This run-time does not read the package's assets yet:
// src/pending/Assets.cpp holds a stand-in sprite table with just the sprite fields and mask tests
// that bounding boxes and collisions read. Only tests register sprites there; a game's sprites are
// never loaded, so a game's instances have no collision shape.
#pragma once
#include <cstdint>

class CInstance;

// An instance's bounding box in room coordinates.
struct CollisionBox {
    float left, top, right, bottom;
};

constexpr int32_t SPRITE_TYPE_SKELETAL = 2;

// What a test describes when it registers a sprite.
struct SpriteDesc {
    int32_t width = 32, height = 32;
    int32_t originX = 0, originY = 0;
    float bboxLeft = 0, bboxTop = 0, bboxRight = 31, bboxBottom = 31;  // inclusive sprite pixels
    int32_t frames = 1;
    bool precise = false;      // per-pixel tests on the mask
    bool rotatedRect = false;  // the mask is the box, rotated with the instance
    int32_t maskCount = 1;     // more than one: a mask per frame (all equal here)
    // Optional per-pixel mask, width × height bytes (non-zero: solid). Null: the box is the mask.
    const uint8_t* pixels = nullptr;
    int32_t firstPage = -1;  // the texture page of the first frame
};

class CSprite {
public:
    int32_t m_Width, m_Height;
    float m_BBoxLeft, m_BBoxTop, m_BBoxRight, m_BBoxBottom;
    int32_t m_OriginX, m_OriginY;
    int32_t m_NumFrames;
    int32_t m_Type;
    bool m_Precise, m_RotatedRect, m_NineSlice;
    int32_t m_MaskCount;
    uint8_t* m_pMask;  // width × height, or null
    int32_t m_FirstPage;  // the texture page of the first frame, -1 none

    // Box relative to the instance position for the given scales (origin taken off, mirrored for
    // negative scales); the stand-in has no nine-slice sprites, so this is the plain scaled box.
    void GetScaledBBox(float xscale, float yscale, float* left, float* top, float* right, float* bottom) const;

    // Per-pixel tests against the mask of an instance drawn at (x, y) with the given transform.
    bool PreciseCollisionPoint(int32_t frame, const CollisionBox& box, int32_t x, int32_t y, int32_t px, int32_t py,
                               float xscale, float yscale, float angle) const;
    bool PreciseCollisionRectangle(int32_t frame, const CollisionBox& box, float x, float y, float x1, float y1,
                                   float x2, float y2, float xscale, float yscale, float angle) const;
    bool PreciseCollisionEllipse(int32_t frame, const CollisionBox& box, float x, float y, float x1, float y1,
                                 float x2, float y2, float xscale, float yscale, float angle) const;
    bool PreciseCollisionLine(int32_t frame, const CollisionBox& box, float x, float y, int32_t x1, int32_t y1,
                              int32_t x2, int32_t y2, float xscale, float yscale, float angle) const;
    static bool PreciseCollisionSprite(const CSprite* a, int32_t frameA, const CollisionBox& boxA, float xa, float ya,
                                       float xscaleA, float yscaleA, float angleA, const CSprite* b, int32_t frameB,
                                       const CollisionBox& boxB, float xb, float yb, float xscaleB, float yscaleB,
                                       float angleB);
    static bool PreciseCollisionSpriteInt(const CSprite* a, int32_t frameA, const CollisionBox& boxA, float xa,
                                          float ya, float xscaleA, float yscaleA, float angleA, const CSprite* b,
                                          int32_t frameB, const CollisionBox& boxB, float xb, float yb, float xscaleB,
                                          float yscaleB, float angleB);

    // Whether the mask covers room pixel (px, py) (its centre) for an instance at (x, y).
    bool MaskCovers(int32_t frame, float x, float y, float xscale, float yscale, float angle, int32_t px,
                    int32_t py) const;
};

bool Sprite_Exists(int32_t index);
// The texture page of a sprite's first frame (the fallback texture of pages not yet loaded); -1
// when the sprite does not exist or has no frame page. Stand-in sprites carry the page a test gives.
int32_t Sprite_GetFallbackPage(int32_t sprite);
CSprite* Sprite_Get(int32_t index);  // null when none
int32_t Sprite_GetFrameCount(int32_t index);

// Stand-in registry for tests: returns the new sprite's index; Sprite_FreeStandIns empties the table.
int32_t Sprite_AddStandIn(const SpriteDesc& desc);
void Sprite_FreeStandIns();

// Skeletal animation services the collision tests call (the stand-in has no skeletons: every
// answer is false and no state is ever made).
class CSkeletonAnimation {
public:
    bool GetBoundingBox(CollisionBox* box, float imageIndex, float x, float y, float xscale, float yscale,
                        float angle);
    bool CollisionPoint(float imageIndex, float x, float y, float xscale, float yscale, float angle, float px,
                        float py);
    bool CollisionRectangle(float imageIndex, float x, float y, float xscale, float yscale, float angle, float x1,
                            float y1, float x2, float y2);
    bool CollisionEllipse(float imageIndex, float x, float y, float xscale, float yscale, float angle, float x1,
                          float y1, float x2, float y2);
    bool CollisionLine(float imageIndex, float x, float y, float xscale, float yscale, float angle, float x1,
                       float y1, float x2, float y2);
    static bool CollisionSkeleton(CSkeletonAnimation* a, CSkeletonAnimation* b, const CInstance* ia,
                                  const CInstance* ib);
    bool CollisionSprite(const CSprite* sprite, const CollisionBox& box, int32_t frame, const CInstance* self,
                         const CInstance* other);
};
// The instance being drawn, which skeleton box updates read.
extern CInstance* g_pDrawnInstance;

// A sprite's playback: speed, its type (1 frames per game frame, 0 per second) and its sequence.
float Sprite_GetPlaybackSpeed(int32_t sprite);
int32_t Sprite_GetPlaybackSpeedType(int32_t sprite);
bool Sprite_HasSequence(int32_t sprite);

// The image size of a background resource; false when there is no background with that index.
bool Background_GetSize(int32_t index, int32_t* width, int32_t* height);
