// The arithmetic of layer element, background and tilemap animation.
#include "Files/Run/Run_RoomAnimation.h"

#include <cmath>

#include "Files/Room/Room_Class.h"

namespace {

// Steps image indices, sequence heads, tilemap times and scroll offsets by plain arithmetic on
// values the caller passes in, keeping no state here. The index steps end in a single wrap by the
// frame count: with 4 frames, 4.25 becomes 0.25 and -0.5 becomes 3.5.
void WrapOnce(float* index, int32_t frameCount) {
    const float n = float(frameCount);
    if (*index >= n) *index -= n;
    else if (*index < 0) *index += n;
}

}  // namespace

void RoomAnim_Background(float* imageIndex, float imageSpeed, int32_t speedType, int32_t frameCount, float fps) {
    if (speedType == ANIM_SPEED_PER_FRAME) *imageIndex += imageSpeed;
    else if (fps != 0.0f) *imageIndex += imageSpeed / fps;
    WrapOnce(imageIndex, frameCount);
}

void RoomAnim_Sprite(float* imageIndex, float imageSpeed, float playbackSpeed, int32_t speedType,
                     int32_t frameCount, float fps) {
    // Unlike the background step, a frame rate of 0 stops even a per-frame speed here.
    if (fps == 0.0f) return;
    *imageIndex += imageSpeed * playbackSpeed / (speedType == ANIM_SPEED_PER_FRAME ? 1.0f : fps);
    WrapOnce(imageIndex, frameCount);
}

float RoomAnim_HeadStep(float imageSpeed, float headDirection, float playbackSpeed, int32_t speedType, float fps) {
    if (fps == 0.0f) return 0.0f;
    return imageSpeed * headDirection * playbackSpeed / (speedType == ANIM_SPEED_PER_FRAME ? 1.0f : fps);
}

float RoomAnim_TilemapTime(float time, int64_t frameLengthMicroseconds, int32_t frameCount, float fps) {
    // Without frames the fmod below would divide by 0 and give NaN.
    if (frameCount <= 0) return 0.0f;
    // Frames of 100000 microseconds make 10 a second, so at 60 fps each call adds about 0.167.
    if (frameLengthMicroseconds > 0 && fps != 0.0f)
        time += float(1000000.0 / double(frameLengthMicroseconds)) / fps;
    return std::fmod(time, float(frameCount));
}

void RoomAnim_Scroll(float* x, float* y, float hspeed, float vspeed) {
    *x += hspeed;
    *y += vspeed;
}

void Room_ScrollBackgrounds(CRoom* room) {
    if (!room) return;
    for (CBackGM* b : room->backgrounds)
        if (b) RoomAnim_Scroll(&b->x, &b->y, b->hspeed, b->vspeed);
}
