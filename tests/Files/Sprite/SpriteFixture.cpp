/*
 * Builds sprites straight from descriptions, without a game file, and appends them to the engine's
 * sprite table. Each added description is also remembered, so the same sprites can be built again
 * after the table has been emptied. Freeing clears both the list and the table, so nothing carries
 * over to a later restore.
 */
#include "SpriteFixture.h"

#include <cstring>
#include <vector>

#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/MemoryManager.h"

namespace spritefix {

namespace {

std::vector<SpriteDesc> s_Added;
// Pixel arrays are the tests' own and outlive the test, as the descriptions do.

int32_t Append(const SpriteDesc& d) {
    auto* s = new CSprite;
    s->m_Width = d.width;
    s->m_Height = d.height;
    s->m_OriginX = d.originX;
    s->m_OriginY = d.originY;
    s->m_BBoxMode = BBOX_MODE_MANUAL;
    s->m_BBoxLeft = d.bboxLeft;
    s->m_BBoxTop = d.bboxTop;
    s->m_BBoxRight = d.bboxRight;
    s->m_BBoxBottom = d.bboxBottom;
    s->m_NumFrames = d.frames;
    s->m_Precise = d.precise;
    s->m_RotatedRect = d.rotatedRect;
    s->ComputeMaxRadius();
    // Frame entries of the sprite's own: one per frame, on the given page.
    s->m_ppEntries = static_cast<TexturePageEntry**>(MM_AllocZero(sizeof(TexturePageEntry*) * size_t(d.frames)));
    // The entries start zeroed, so only sizes and page need setting. Crop and frame sizes equal
    // the sprite's, and all frames share one page.
    for (int32_t i = 0; i < d.frames; ++i) {
        auto* e = static_cast<TexturePageEntry*>(MM_AllocZero(sizeof(TexturePageEntry)));
        e->width = e->cropWidth = e->frameWidth = int16_t(d.width);
        e->height = e->cropHeight = e->frameHeight = int16_t(d.height);
        e->page = int16_t(d.firstPage);
        s->m_ppEntries[i] = e;
    }
    s->m_EntryCount = s->m_OwnedEntryCount = d.frames;
    s->m_OwnedEntries = true;
    // Masks come from the pixels, or from the box when several per-frame masks are asked for.
    if ((d.pixels || d.maskCount > 1) && d.width > 0 && d.height > 0) {
        // One bit per pixel, each row rounded up to whole bytes: a width of 10 takes 2 bytes, so 4
        // rows take 8.
        const int32_t row = (d.width + 7) >> 3, size = row * d.height;
        const int32_t masks = d.maskCount > 1 ? d.maskCount : 1;
        s->m_pMasks = static_cast<CollisionMask*>(MM_AllocZero(sizeof(CollisionMask) * size_t(masks)));
        for (int32_t m = 0; m < masks; ++m) {
            CollisionMask& mask = s->m_pMasks[m];
            mask.size = size;
            mask.bits = static_cast<uint8_t*>(MM_AllocZero(size_t(size)));
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in the row's second byte.
            // Box edges are inclusive, and every mask gets the same shape.
            for (int32_t y = 0; y < d.height; ++y)
                for (int32_t x = 0; x < d.width; ++x)
                    if (d.pixels ? d.pixels[y * d.width + x] != 0
                                 : x >= d.bboxLeft && x <= d.bboxRight && y >= d.bboxTop && y <= d.bboxBottom)
                        mask.bits[y * row + (x >> 3)] |= uint8_t(0x80u >> (x & 7));
        }
        s->m_MaskCount = masks;
        s->m_OwnedMasks = true;
        // A single mask serves all frames.
        s->m_MaskPerFrame = masks > 1;
    }
    return Sprite_Append(s, "spr_fixture");
}

}  // namespace

int32_t Add(const SpriteDesc& d) {
    s_Added.push_back(d);
    return Append(d);
}

void FreeAll() {
    s_Added.clear();
    Sprite_Free();
    Sprite_Init();
}

// Does nothing while the table holds any sprite, so repeated calls make no duplicates. It goes
// through Append because Add would grow the list being walked.
void Restore() {
    if (Sprite_TableLength() != 0) return;
    for (const SpriteDesc& d : s_Added) Append(d);
}

}  // namespace spritefix
