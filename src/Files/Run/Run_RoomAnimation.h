// How a room's visual content advances: layer offsets, background, sprite and tilemap elements
// each step, legacy backgrounds each draw, and the depth order of legacy tiles. The layer system
// owns the records; it calls these with their fields.
#pragma once
#include <cstdint>

// Speed types of elements and sprites.
constexpr int32_t ANIM_SPEED_PER_SECOND = 0, ANIM_SPEED_PER_FRAME = 1;

// A background element: image index by its image speed, wrapped once by the frame count.
void RoomAnim_Background(float* imageIndex, float imageSpeed, int32_t speedType, int32_t frameCount, float fps);
// A sprite element without a sequence, with the sprite's playback speed and type.
void RoomAnim_Sprite(float* imageIndex, float imageSpeed, float playbackSpeed, int32_t speedType,
                     int32_t frameCount, float fps);
// The head movement of a sprite element with a sequence (0 when the frame rate is 0).
float RoomAnim_HeadStep(float imageSpeed, float headDirection, float playbackSpeed, int32_t speedType, float fps);
// A tilemap's animation time, in tileset frames. A frame length, frame count or frame rate of 0
// leaves no frame to advance to: the time stays (0 without frames).
float RoomAnim_TilemapTime(float time, int64_t frameLengthMicroseconds, int32_t frameCount, float fps);

// Legacy backgrounds scroll by their speeds once per draw pass.
void RoomAnim_Scroll(float* x, float* y, float hspeed, float vspeed);

// Puts tiles in order of decreasing depth, keeping tiles of equal depth in their order; does no
// work when they are already in order.
template <class Tile>
void RoomAnim_SortTiles(Tile* tiles, int32_t count) {
    bool sorted = true;
    for (int32_t i = 1; i < count && sorted; ++i) sorted = !(tiles[i].depth > tiles[i - 1].depth);
    if (sorted) return;
    for (int32_t i = 1; i < count; ++i)
        for (int32_t j = i; j > 0 && tiles[j].depth > tiles[j - 1].depth; --j) {
            Tile t = tiles[j];
            tiles[j] = tiles[j - 1];
            tiles[j - 1] = t;
        }
}
