// An instance's motion state and its path and time-line record: the record's layout, its making on
// first use, and the per-instance movement step that the movement pass runs. The motion setters
// themselves are CInstance members (Platform/Instance.h).
#pragma once
#include <cstdint>

class CInstance;

// The path and time-line record of an instance, made on first use by a path or time-line setter and
// freed (MM_Free) with the instance. Plain data.
struct CPathAndTimeline {
    int32_t pathIndex;         // path_index; -1 = no path
    float position;            // path_position, 0..1
    float positionPrevious;    // path_positionprevious, 0..1
    float pathSpeed;           // path_speed, pixels per step (negative runs backwards)
    float scale;               // path_scale
    float orientation;         // path_orientation, degrees
    int32_t endAction;         // path_endaction: 0 stop, 1 restart, 2 continue, 3 reverse
    float startX, startY;      // room position the path's first point is drawn at
    int32_t timelineIndex;     // timeline_index; -1 = none
    float timelinePositionPrevious;
    float timelinePosition;    // timeline_position
    float timelineSpeed;       // timeline_speed
};

constexpr int32_t PATH_ACTION_STOP = 0, PATH_ACTION_RESTART = 1, PATH_ACTION_CONTINUE = 2, PATH_ACTION_REVERSE = 3;
// The "Other" subtype of the end-of-path event.
constexpr int32_t EVENT_OTHER_END_OF_PATH = 8;

// The instance's record, made with its defaults (path -1, time line -1, time-line speed 1, the rest
// 0) when missing. Null only when memory runs out.
CPathAndTimeline* PathRecord_Get(CInstance* instance);
// Copies the source's record into the instance's (made when missing), the position clamped to 0..1
// and the instance's own start point kept; an instance whose source has no record keeps its own.
void PathRecord_CopyFrom(CInstance* instance, const CInstance* source);

// The per-instance work of the movement pass in a room without a physics world: friction and
// gravity, one step along the path with "End Of Path" (other 8) when an end was reached, then the
// move by (hspeed, vspeed). passStart is the pass counter's value at the start of the pass: an
// instance created after it (creation stamp above it) gets no end-of-path event in this pass, and an
// instance that is destroyed or waiting for destruction never gets one.
void Motion_StepInstance(CInstance* instance, int64_t passStart);

// Value snapping of the motion setters: v replaced by the nearest integer (ties to even) when it
// lies within 0.0001 of it.
float Motion_Snap(float v);
