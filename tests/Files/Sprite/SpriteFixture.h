// Sprites for tests of collisions, instances and pages: a sprite described by its size, origin,
// box, frames and mask pixels. The sprites added so far are written with the kit into one package
// and read into the real sprite table through the SPRT reader.
#pragma once
#include <cstdint>

#include "Files/Sprite/Sprite_Main.h"

namespace spritefix {

struct SpriteDesc {
    int32_t width = 32, height = 32;
    int32_t originX = 0, originY = 0;
    float bboxLeft = 0, bboxTop = 0, bboxRight = 31, bboxBottom = 31;  // inclusive sprite pixels
    int32_t frames = 1;
    bool precise = false;      // per-pixel tests on the mask
    bool rotatedRect = false;  // the mask is the box, rotated with the instance
    int32_t maskCount = 1;     // more than one: a mask per frame (all equal here)
    // Optional per-pixel mask, width x height bytes (non-zero: solid). Null: no mask (the box decides).
    const uint8_t* pixels = nullptr;
    int32_t firstPage = -1;  // the texture page of the first frame
};

// The new sprite's index; FreeAll empties the table and forgets the sprites added.
int32_t Add(const SpriteDesc& desc);
void FreeAll();
// A game's load empties the sprite table: the sprites added so far come back at their indices.
void Restore();

}  // namespace spritefix
