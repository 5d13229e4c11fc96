// Image animation each step (plain sprites by their playback speed, sequence-driven sprites by
// their head) and the other-event pass over the room and its views.
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Run/Run_Animation.h"

#include <cmath>

#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/Saturate.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/TimeLine/Sequence_Events.h"

namespace {

// Moves an instance's image on by one step and raises the Other events that depend on where the
// instance lies. Run_AdvanceAnimation either adds to the image index or, for a sequence-driven
// sprite, moves a head from which the index is then derived. HandleOther fills one OtherPass with
// the room size and the view regions and hands it through Run_EventPass to the callbacks, which
// refresh a stale bounding box before testing it. The marker of a ViewRegion tells those tests
// whether the integer bounds alone decide or the four edges count too.
constexpr int32_t OTHER_OUTSIDE_ROOM = 0, OTHER_INTERSECT_BOUNDARY = 1, OTHER_ANIMATION_END = 7,
                  OTHER_OUTSIDE_VIEW = 40, OTHER_BOUNDARY_VIEW = 50;
// Kept on the instance between steps, so Outside Room fires when it leaves and not again until a
// pass has found it back inside.
constexpr uint32_t INSTFLAG_WAS_OUTSIDE = 0x2000;
constexpr int32_t SPEED_PER_FRAME = 1;
constexpr int32_t VIEW_COUNT = 8;
constexpr float kHeadEpsilon = 0.00001f;

// A missing sprite counts as 0 images; the wrap in Run_AdvanceAnimation then leaves the index as
// it is but still raises Animation End.
int32_t FrameCount(int32_t sprite) { return Sprite_Exists(sprite) ? Sprite_GetFrameCount(sprite) : 0; }

void AnimationEnd(CInstance* instance) { PerformEvent_Instance(instance, instance, EVENT_OTHER, OTHER_ANIMATION_END); }

// Without a sprite or mask the room tests and Outside View use the instance's position, and
// Boundary View is skipped.
bool HasShape(const CInstance* instance) {
    return Sprite_Exists(instance->spriteIndex) || Sprite_Exists(instance->maskIndex);
}

// The bbox fields can be stale while the dirty flag is set, so the callbacks call this before they
// read them.
void FreshBox(CInstance* instance) {
    if (instance->instFlags & INSTFLAG_BBOX_DIRTY) Instance_ComputeBoundingBox(instance);
}

// Which side of the edge a -> b the point lies: > 0 the inner side for a region of orientation sign.
float Side(const float* a, const float* b, float x, float y, float sign) {
    // Cross product of the edge and the vector from a to the point. For the edge (0,0) to (10,0)
    // and the point (5,3) it is 10*3 - 0*5 = 30, the inner side when sign is 1. The size grows
    // with the edge length, so callers use the sign alone.
    return ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])) * sign;
}

// Takes the sign of the shoelace sum, because regions arrive in either winding: the corners (0,0),
// (10,0), (10,10), (0,10) sum to 200 and give 1, the same square listed from its bottom edge gives
// -1. A region without area gives 1.
float Orientation(const float* c) {
    float area = 0;
    for (int32_t i = 0; i < 4; ++i) {
        const float* a = c + 2 * i;
        const float* b = c + 2 * ((i + 1) % 4);
        area += a[0] * b[1] - b[0] * a[1];
    }
    return area >= 0 ? 1.0f : -1.0f;
}

// Whether all four box corners lie on the outer side of edge i (strictly, or touching counts).
bool BoxOutsideEdge(const ViewRegion& r, int32_t i, const float box[8], bool strict) {
    const float sign = Orientation(r.corners);
    const float* a = r.corners + 2 * i;
    const float* b = r.corners + 2 * ((i + 1) % 4);
    for (int32_t k = 0; k < 4; ++k) {
        const float s = Side(a, b, box[2 * k], box[2 * k + 1], sign);
        // One corner on the wrong side settles it. With strict set, a corner exactly on the edge
        // (s of 0) already keeps the box from being outside.
        if (strict ? s >= 0 : s > 0) return false;
    }
    return true;
}

// A corner lying exactly on an edge still counts as inside.
bool BoxInsideAllEdges(const ViewRegion& r, const float box[8]) {
    const float sign = Orientation(r.corners);
    for (int32_t i = 0; i < 4; ++i) {
        const float* a = r.corners + 2 * i;
        const float* b = r.corners + 2 * ((i + 1) % 4);
        for (int32_t k = 0; k < 4; ++k)
            if (Side(a, b, box[2 * k], box[2 * k + 1], sign) < 0) return false;
    }
    return true;
}

void BoxCorners(float left, float top, float right, float bottom, float out[8]) {
    const float c[8] = {left, top, right, top, right, bottom, left, bottom};
    for (int32_t i = 0; i < 8; ++i) out[i] = c[i];
}

struct OtherPass {
    int32_t width, height;
    ViewRegion views[VIEW_COUNT];
    bool visible[VIEW_COUNT];
    // The view under test. HandleOther counts with this field itself, so the callbacks can pick
    // their region and event number from it.
    int32_t view;
};

void OutsideRoom(CInstance* instance, void* user) {
    const OtherPass& p = *static_cast<OtherPass*>(user);
    bool outside;
    if (HasShape(instance)) {
        FreshBox(instance);
        // The box must lie wholly beyond a side, and touching does not count: in a room 640 wide a
        // left edge of 640 is still in, 641 is out.
        outside = instance->bboxRight < 0 || instance->bboxLeft > p.width || instance->bboxBottom < 0 ||
                  instance->bboxTop > p.height;
    } else {
        outside = instance->x < 0 || instance->x > p.width || instance->y < 0 || instance->y > p.height;
    }
    if (!outside) {
        instance->instFlags &= ~INSTFLAG_WAS_OUTSIDE;
        return;
    }
    const bool first = !(instance->instFlags & INSTFLAG_WAS_OUTSIDE);
    // Set before the event runs, so the state is already up to date when the event's code changes
    // the instance.
    instance->instFlags |= INSTFLAG_WAS_OUTSIDE;
    if (first) PerformEvent_Instance(instance, instance, EVENT_OTHER, OTHER_OUTSIDE_ROOM);
}

// Keeps no flag, unlike OutsideRoom: the event repeats on each pass while part of the box is
// beyond a side, which includes a box that has left the room completely.
void IntersectBoundary(CInstance* instance, void* user) {
    const OtherPass& p = *static_cast<OtherPass*>(user);
    bool crosses;
    if (HasShape(instance)) {
        FreshBox(instance);
        crosses = instance->bboxLeft < 0 || instance->bboxRight > p.width || instance->bboxTop < 0 ||
                  instance->bboxBottom > p.height;
    } else {
        crosses = instance->x < 0 || instance->x > p.width || instance->y < 0 || instance->y > p.height;
    }
    if (crosses) PerformEvent_Instance(instance, instance, EVENT_OTHER, OTHER_INTERSECT_BOUNDARY);
}

void OutsideView(CInstance* instance, void* user) {
    const OtherPass& p = *static_cast<OtherPass*>(user);
    const bool shape = HasShape(instance);
    if (shape) FreshBox(instance);
    // The box values go in even when they were not refreshed, since without a shape the test reads
    // x and y alone.
    if (ViewRegion_Outside(p.views[p.view], shape, instance->x, instance->y, instance->bboxLeft, instance->bboxTop,
                           instance->bboxRight, instance->bboxBottom))
        PerformEvent_Instance(instance, instance, EVENT_OTHER, OTHER_OUTSIDE_VIEW + p.view);
}

void BoundaryView(CInstance* instance, void* user) {
    const OtherPass& p = *static_cast<OtherPass*>(user);
    // A bare point cannot straddle an edge, so instances without a shape do not get this event.
    if (!HasShape(instance)) return;
    FreshBox(instance);
    if (ViewRegion_OnBoundary(p.views[p.view], instance->bboxLeft, instance->bboxTop, instance->bboxRight,
                              instance->bboxBottom))
        PerformEvent_Instance(instance, instance, EVENT_OTHER, OTHER_BOUNDARY_VIEW + p.view);
}

}  // namespace

float Run_ImageIndexToHead(float imageIndex, int32_t imageCount, const float* times, const float* lengths,
                           int32_t keyframes) {
    if (keyframes <= 0) return 0.0f;
    // Without images there is no position to map to: the first keyframe shows.
    if (imageCount <= 0) return times[0];
    // The index becomes a fraction of the whole animation, spread evenly over the keyframes
    // whatever their lengths. Index 2.5 of 4 images with 4 keyframes gives 0.625, then 2.5:
    // half-way through keyframe 2. Index -1 gives -0.25, wrapped to 0.75, the start of keyframe 3.
    const float scaled = imageIndex / float(imageCount);
    float fraction = scaled - std::trunc(scaled);
    if (fraction < 0) fraction += 1.0f;
    const float f = fraction * float(keyframes);
    int32_t index = int32_t(f);
    float part = f - float(index);
    // Rounding can leave a whole position just short, such as 1.999999 for 2; without this the
    // head would land at the end of the previous keyframe.
    if (std::fabs(1.0f - part) < kHeadEpsilon) {
        ++index;
        part = 0.0f;
    }
    if (index < 0) index = 0;
    // The step up above can reach keyframes, and so can a tiny negative fraction that rounds to 1
    // when 1 is added; the clamp keeps the reads below within the arrays.
    if (index > keyframes - 1) index = keyframes - 1;
    return times[index] + part * lengths[index];
}

float Run_ImageIndexToSequenceHead(CInstance* instance, float imageIndex) {
    const int32_t sprite = instance->spriteIndex;
    constexpr int32_t kMaxKeyframes = 256;
    float times[kMaxKeyframes], lengths[kMaxKeyframes];
    int32_t k = SpriteSequence_KeyframeCount(sprite);
    // Keyframes past the arrays' size are ignored. Reading also stops at the first one that cannot
    // be had, so the entries below read are all filled.
    if (k > kMaxKeyframes) k = kMaxKeyframes;
    int32_t read = 0;
    while (read < k && SpriteSequence_Keyframe(sprite, read, &times[read], &lengths[read])) ++read;
    return Run_ImageIndexToHead(imageIndex, FrameCount(sprite), times, lengths, read);
}

void Run_SetSpriteSequenceHead(CInstance* instance, bool setByScript, float head) {
    const int32_t sprite = instance->spriteIndex;
    // Saved before the head changes, because the message queue below needs both ends of the move.
    instance->seqHeadPrevious = instance->seqHead;
    instance->seqHead = head;
    // May change the head and the direction, so the image index is taken from the head afterwards.
    const bool passedEnd = SpriteSequence_WrapHead(sprite, &instance->seqHead, &instance->seqHeadDirection);
    instance->imageIndex = float(SpriteSequence_FrameAt(sprite, instance->seqHead));
    bool perSecond = false;
    // A head placed by a script jumps without queuing the messages between the two positions, and
    // so does a sprite with playback speed 0.
    if (!setByScript && SpriteSequence_PlaybackSpeed(sprite, &perSecond) != 0.0f)
        SpriteSequence_QueueMessages(instance, instance->seqHeadPrevious, instance->seqHead);
    // Comes last so that the event's code sees the new head and image index, and its own changes
    // to them stay.
    if (passedEnd) AnimationEnd(instance);
}

void Run_AdvanceAnimation(CInstance* instance) {
    const int32_t sprite = instance->spriteIndex;
    const bool newFormat = g_GameHeader.newFormat;
    const bool exists = Sprite_Exists(sprite);
    if (newFormat && exists && Sprite_HasSequence(sprite)) {
        if (SpriteSequence_KeyframeCount(sprite) > 0) {
            // The head setter leaves the index equal to the frame shown, so a difference means the
            // index was changed since. If the head shows frame 2 and the index is now 5, the head
            // first moves to image 5 and the normal step follows from there.
            const int32_t shown = SpriteSequence_FrameAt(sprite, instance->seqHead);
            if (std::fabs(float(shown) - instance->imageIndex) > kHeadEpsilon)
                Run_SetSpriteSequenceHead(instance, true, Run_ImageIndexToSequenceHead(instance, instance->imageIndex));
        }
        bool perSecond = false;
        float step = instance->seqHeadDirection * instance->imageSpeed * SpriteSequence_PlaybackSpeed(sprite, &perSecond);
        // A speed per second is divided by the frame rate: 30 at 60 frames per second moves the
        // head 0.5. A rate of 0 holds the head still instead of dividing by it.
        if (perSecond) {
            const float fps = float(g_GameTimer.GetFPS());
            step = fps != 0.0f ? step / fps : 0.0f;
        }
        Run_SetSpriteSequenceHead(instance, false, instance->seqHead + step);
        return;
    }
    if (newFormat && exists) {
        const float playback = Sprite_GetPlaybackSpeed(sprite);
        if (Sprite_GetPlaybackSpeedType(sprite) == SPEED_PER_FRAME) {
            instance->imageIndex += instance->imageSpeed * playback;
        } else {
            const float fps = float(g_GameTimer.GetFPS());
            if (fps != 0.0f) instance->imageIndex += playback / fps * instance->imageSpeed;
        }
    } else {
        // Old-format games, and instances without an existing sprite, have no playback speed to
        // apply.
        instance->imageIndex += instance->imageSpeed;
    }
    const float n = float(FrameCount(sprite));
    // Takes off one image count per call and keeps the remainder: with 4 images, 3.5 plus 1
    // becomes 0.5. Playing backwards, -0.5 becomes 3.5.
    if (instance->imageIndex >= n) {
        instance->imageIndex -= n;
        AnimationEnd(instance);
    } else if (instance->imageIndex < 0) {
        instance->imageIndex += n;
        AnimationEnd(instance);
    }
}

void ViewRegion_FromView(float x, float y, float width, float height, float angle, ViewRegion* out) {
    // Negative angles take this branch too and are treated as unrotated.
    if (angle <= 0.0001f) {
        const float l = std::nearbyint(x), t = std::nearbyint(y);
        // The far sides are rounded from the sum, not from the rounded near side: x 10.4 with
        // width 100.3 gives 10 and 111.
        const float r = std::nearbyint(x + width), b = std::nearbyint(y + height);
        const float c[8] = {l, t, r, t, r, b, l, b};
        for (int32_t i = 0; i < 8; ++i) out->corners[i] = c[i];
        out->marker = 0;
        out->left = Saturate_Int32(l);
        out->top = Saturate_Int32(t);
        out->right = Saturate_Int32(r);
        out->bottom = Saturate_Int32(b);
        return;
    }
    const float a = angle * float(M_PI) / 180.0f;
    const float ca = std::cos(a), sa = std::sin(a);
    const float cx = x + width / 2, cy = y + height / 2;
    // Offsets from the centre, bottom side first, so the winding is the reverse of the branch
    // above; Orientation evens that out. For a 200 by 100 view at (0,0) turned by 90 degrees, the
    // first corner lands near (50,-50).
    const float d[8] = {-width / 2, height / 2, width / 2, height / 2, width / 2, -height / 2, -width / 2, -height / 2};
    float c[8];
    for (int32_t i = 0; i < 4; ++i) {
        c[2 * i] = cx + d[2 * i] * ca - d[2 * i + 1] * sa;
        c[2 * i + 1] = cy + d[2 * i] * sa + d[2 * i + 1] * ca;
    }
    ViewRegion_FromCorners(c, angle, out);
}

void ViewRegion_FromCorners(const float corners[8], float marker, ViewRegion* out) {
    float minX = corners[0], maxX = corners[0], minY = corners[1], maxY = corners[1];
    for (int32_t i = 0; i < 4; ++i) {
        out->corners[2 * i] = corners[2 * i];
        out->corners[2 * i + 1] = corners[2 * i + 1];
        // fmin and fmax pass over a corner that is not a number, even when it was the start value.
        minX = std::fmin(minX, corners[2 * i]);
        maxX = std::fmax(maxX, corners[2 * i]);
        minY = std::fmin(minY, corners[2 * i + 1]);
        maxY = std::fmax(maxY, corners[2 * i + 1]);
    }
    out->marker = marker;
    out->left = Saturate_Int32(minX);
    out->top = Saturate_Int32(minY);
    out->right = Saturate_Int32(maxX);
    out->bottom = Saturate_Int32(maxY);
}

bool ViewRegion_Outside(const ViewRegion& r, bool hasShape, float x, float y, float left, float top, float right,
                        float bottom) {
    if (!hasShape) {
        if (x < r.left || x > r.right || y < r.top || y > r.bottom) return true;
        // With marker 0 the bounds are the region itself. Otherwise they enclose it with spare
        // space at the corners, so the edges must be tested as well.
        if (r.marker == 0) return false;
        const float sign = Orientation(r.corners);
        for (int32_t i = 0; i < 4; ++i)
            if (Side(r.corners + 2 * i, r.corners + 2 * ((i + 1) % 4), x, y, sign) < 0) return true;
        return false;
    }
    if (right < r.left || left > r.right || bottom < r.top || top > r.bottom) return true;
    if (r.marker == 0) return false;
    float box[8];
    BoxCorners(left, top, right, bottom, box);
    // Convex shapes that do not overlap are separated along a side of one of them: the bounds test
    // tried the box's sides, this loop tries the region's.
    for (int32_t i = 0; i < 4; ++i)
        if (BoxOutsideEdge(r, i, box, true)) return true;
    return false;
}

bool ViewRegion_OnBoundary(const ViewRegion& r, float left, float top, float right, float bottom) {
    // Written as a negated overlap so that a box holding a value that is not a number gives false.
    if (!(right >= r.left && left <= r.right && bottom >= r.top && top <= r.bottom)) return false;
    // Touching from inside counts here: with a right bound of 640, a box ending at 640 is on the
    // boundary, one ending at 639 is not on that side.
    if (r.marker == 0) return !(right < r.right && left > r.left && bottom < r.bottom && top > r.top);
    float box[8];
    BoxCorners(left, top, right, bottom, box);
    // For edge-tested regions touching does not count from either side: a box resting on an edge
    // from outside is outside, one resting on it from inside is inside.
    for (int32_t i = 0; i < 4; ++i)
        if (BoxOutsideEdge(r, i, box, false)) return false;
    return !BoxInsideAllEdges(r, box);
}

void HandleOther() {
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    OtherPass pass{};
    pass.width = Room_GetWidth(room);
    pass.height = Room_GetHeight(room);
    Run_EventPass(EVENT_OTHER, OTHER_OUTSIDE_ROOM, OutsideRoom, &pass);
    Run_EventPass(EVENT_OTHER, OTHER_INTERSECT_BOUNDARY, IntersectBoundary, &pass);
    if (!Room_ViewsEnabled(room)) return;
    for (int32_t i = 0; i < VIEW_COUNT; ++i) {
        RoomView view{};
        // Visibility and regions are fixed here, after the room events and before the view events,
        // so an event that moves or hides a view affects the next step's tests.
        pass.visible[i] = Room_GetView(room, i, &view) && view.visible;
        if (!pass.visible[i]) continue;
        if (!g_GameHeader.newFormat) {
            ViewRegion_FromView(view.x, view.y, view.width, view.height, view.angle, &pass.views[i]);
            continue;
        }
        float corners[8];
        // The non-zero marker makes the tests use the edges, whatever way the camera is turned.
        // Without corners the region is the single point (0,0), and instances that do not reach it
        // count as outside.
        if (Camera_GetRegionCorners(view.camera, corners)) ViewRegion_FromCorners(corners, -1.0f, &pass.views[i]);
        else pass.views[i] = ViewRegion{};
    }
    // All Outside View events run before the first Boundary View event.
    for (pass.view = 0; pass.view < VIEW_COUNT; ++pass.view)
        if (pass.visible[pass.view]) Run_EventPass(EVENT_OTHER, OTHER_OUTSIDE_VIEW + pass.view, OutsideView, &pass);
    for (pass.view = 0; pass.view < VIEW_COUNT; ++pass.view)
        if (pass.visible[pass.view]) Run_EventPass(EVENT_OTHER, OTHER_BOUNDARY_VIEW + pass.view, BoundaryView, &pass);
}
