// Gestures: the touches of the ten mouse devices turned into tap, double tap, drag, flick, pinch and
// rotate events (type 13, and their global forms 64 ... 76) with a ds_map of details in event_data.
// Main-thread module state, one for the process.
#pragma once
#include <cstdint>

// Subtypes of the gesture event (13).
enum GestureSubtype : int32_t {
    GESTURE_TAP = 0,
    GESTURE_DOUBLE_TAP = 1,
    GESTURE_DRAG_START = 2,
    GESTURE_DRAGGING = 3,
    GESTURE_DRAG_END = 4,
    GESTURE_FLICK = 5,
    GESTURE_PINCH_START = 6,
    GESTURE_PINCH_IN = 7,
    GESTURE_PINCH_OUT = 8,
    GESTURE_PINCH_END = 9,
    GESTURE_ROTATE_START = 10,
    GESTURE_ROTATING = 11,
    GESTURE_ROTATE_END = 12,
    GESTURE_GLOBAL = 64,  // added to a subtype for its global form
};

// Once per frame at the start of the mouse pass: tracks, recognisers, and this frame's events
// dispatched. Does nothing unless some object type has a gesture event.
void Gesture_ProcessFrame();
// Whether some object type has one of the 26 gesture events; worked out once per game.
bool Gesture_HasGestureEvents();
// Game end: recognisers and queued events go, and the answer above is forgotten (a game switched to
// has object types of its own). Tracks stay.
void Gesture_Reset();
// The gesture built-ins (settings and their getters).
void Gesture_RegisterBuiltins();

// The map event_data shows while a gesture event runs; -1 otherwise.
int32_t Gesture_EventDataMap();

// The clock the recognisers read (µs): a scripted run gives them the frame clock the double-click
// rule reads, tests a clock of their own. Null gives the run-time's clock back: the microsecond
// clock while frames follow real time, else (frames run back to back, or a -playback file replayed)
// the game's frames counted at its frame rate.
void Gesture_SetClock(int64_t (*clock)());

// ---- For tests and benchmarks ----
// This frame's events in posting order (valid until the next frame's processing).
int32_t Gesture_EventCount();
bool Gesture_EventAt(int32_t index, int32_t* subtype, int32_t* map);
// Live touch tracks and recognisers.
int32_t Gesture_TrackCount();
int32_t Gesture_RecogniserCount();
// Every setting back to its default, and the tracks dropped (a test's fresh start).
void Gesture_ResetSettings();
