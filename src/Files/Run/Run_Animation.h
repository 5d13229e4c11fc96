// Image animation of instances (with Animation End) and the other-event pass: Outside Room,
// Intersect Boundary, and the per-view Outside View and Boundary View events.
#pragma once
#include <cstdint>

class CInstance;

void Run_AdvanceAnimation(CInstance* instance);
void Run_SetSpriteSequenceHead(CInstance* instance, bool setByScript, float head);
// The head position that shows image index on a sequence-driven sprite.
float Run_ImageIndexToSequenceHead(CInstance* instance, float imageIndex);
// The same from the sprite's image count and its sprite-frames keyframes (time, length pairs):
// a count or keyframe count of 0 gives the first keyframe's time (0 without keyframes).
float Run_ImageIndexToHead(float imageIndex, int32_t imageCount, const float* times, const float* lengths,
                           int32_t keyframes);
void HandleOther();

// A view's region for the other-event pass: corners, a rotation marker (0 axis-aligned, else the
// angle, -1 a camera region) and integer bounds.
struct ViewRegion {
    float corners[8];
    float marker;
    int32_t left, top, right, bottom;
};
// Builds the region of a legacy view (old-format data) from its rectangle and angle in degrees.
void ViewRegion_FromView(float x, float y, float width, float height, float angle, ViewRegion* out);
// Builds a rotated or camera region from four corners (integer bounds truncated, saturated at the int
// range, 0 where no corner is a number).
void ViewRegion_FromCorners(const float corners[8], float marker, ViewRegion* out);
// The tests of the outside-view and boundary-view events; hasShape selects box or point.
bool ViewRegion_Outside(const ViewRegion& region, bool hasShape, float x, float y, float left, float top,
                        float right, float bottom);
bool ViewRegion_OnBoundary(const ViewRegion& region, float left, float top, float right, float bottom);
