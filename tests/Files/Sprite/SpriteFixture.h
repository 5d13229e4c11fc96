// Sprites for tests of collisions, instances and pages: a sprite described by its size, origin,
// box, frames and mask pixels. The sprites added so far are written with the kit into one package
// and read into the real sprite table through the SPRT reader.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "kit/SpriteWriter.h"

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

namespace detail {

inline std::vector<SpriteDesc> s_Added;
// The package the table was last read from: records and masks are used in place, so it lives as
// long as the sprites.
inline uint8_t* s_Block = nullptr;

inline kit::SpriteDef Def(const SpriteDesc& d, int32_t index, kit::Package& p) {
    kit::SpriteDef s;
    s.name = "spr_fixture_" + std::to_string(index);
    s.width = d.width;
    s.height = d.height;
    s.bboxLeft = int32_t(d.bboxLeft);
    s.bboxTop = int32_t(d.bboxTop);
    s.bboxRight = int32_t(d.bboxRight);
    s.bboxBottom = int32_t(d.bboxBottom);
    s.collision = d.precise ? kit::kCollisionPrecise : (d.rotatedRect ? kit::kCollisionRotatedRect : kit::kCollisionBox);
    s.xOrigin = d.originX;
    s.yOrigin = d.originY;
    // Frames without a page have no entry; a first page gives the first frame an entry on it.
    s.frames.assign(size_t(d.frames), -1);
    if (d.firstPage >= 0 && d.frames > 0) {
        const int16_t w = int16_t(d.width), h = int16_t(d.height);
        s.frames[0] = int32_t(p.pageEntries.size());
        p.pageEntries.push_back({0, 0, w, h, 0, 0, w, h, w, h, int16_t(d.firstPage)});
    }
    if (d.pixels || d.maskCount > 1) {
        const std::vector<uint8_t> mask =
            d.pixels ? kit::MaskFromPixels(d.pixels, d.width, d.height)
                     : kit::MaskBits(d.width, d.height, [&](int32_t x, int32_t y) {
                           return x >= d.bboxLeft && x <= d.bboxRight && y >= d.bboxTop && y <= d.bboxBottom;
                       });
        s.masks.assign(size_t(d.maskCount > 1 ? d.maskCount : 1), mask);
    }
    return s;
}

inline void FreeBlock() {
    MM_Free(s_Block);
    s_Block = nullptr;
}

// Writes every sprite added so far into a package and reads its SPRT chunk into the table.
inline void LoadAll() {
    Sprite_Free();
    Sprite_Init();
    FreeBlock();
    if (s_Added.empty()) return;
    kit::Package p(17);
    std::vector<kit::SpriteDef> defs;
    for (size_t i = 0; i < s_Added.size(); ++i) defs.push_back(Def(s_Added[i], int32_t(i), p));
    auto chunk = kit::AddSprites(p, defs);
    const std::vector<uint8_t> bytes = p.Build();
    s_Block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
    std::memcpy(s_Block, bytes.data(), bytes.size());
    const PackageSpan span{s_Block, uint32_t(bytes.size())};
    if (!Sprite_Load(s_Block + chunk->chunk, chunk->chunkSize, span, chunk->wroteNewFormat)) {
        std::fprintf(stderr, "the fixture's sprites did not load: %s\n", Code_LastLoadError());
        std::abort();
    }
}

}  // namespace detail

// Add gives the new sprite's index; FreeAll empties the table and forgets the sprites added;
// Restore brings the sprites added so far back after a game's load emptied the table.
inline int32_t Add(const SpriteDesc& d) {
    detail::s_Added.push_back(d);
    detail::LoadAll();
    return int32_t(detail::s_Added.size()) - 1;
}

inline void FreeAll() {
    detail::s_Added.clear();
    Sprite_Free();
    Sprite_Init();
    detail::FreeBlock();
}

inline void Restore() {
    if (Sprite_TableLength() == 0 && !detail::s_Added.empty()) detail::LoadAll();
}
}  // namespace spritefix
