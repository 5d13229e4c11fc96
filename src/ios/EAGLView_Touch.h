// The view's touch capture: the platform's touches and single taps become the raw input of the
// input unit (each device's window position and raw button mask, and the touch list of the tick).
// A touch is an object the platform (here the host) keeps and whose phase it changes; the view
// retains the touches it holds in its 64 slots until a per-tick pass sees them end.
#pragma once
#include <cstdint>
#include <vector>

enum UITouchPhase : int32_t {
    UITOUCH_BEGAN,
    UITOUCH_MOVED,
    UITOUCH_STATIONARY,
    UITOUCH_ENDED,
    UITOUCH_CANCELLED,
};

// A platform touch: its phase and its location in the view (points). Reference counted: made with
// one reference (the maker's); the view takes its own while it holds the touch.
class UITouch {
public:
    static UITouch* Create(double x, double y);
    void retain() { ++m_references; }
    void release() {
        if (--m_references == 0) delete this;
    }
    UITouchPhase phase = UITOUCH_BEGAN;
    double x = 0.0, y = 0.0;

private:
    UITouch() = default;
    ~UITouch() = default;
    int32_t m_references = 1;
};

constexpr int32_t VIEW_TOUCH_SLOTS = 64;
constexpr int32_t VIEW_TOUCH_DEVICES = 10;

// The touch calls: every touch of the event is passed (the began call takes those whose phase is
// Began; the moved call every one). The end of a touch is found by the per-tick pass.
void View_TouchesBegan(const std::vector<UITouch*>& allTouches);
void View_TouchesMoved(const std::vector<UITouch*>& allTouches);
void View_TouchesEnded(const std::vector<UITouch*>& allTouches);
void View_TouchesCancelled(const std::vector<UITouch*>& allTouches);
// A single tap at a view location: a synthetic touch listed in one tick and holding its device for
// two passes; nothing while any finger or tap is held.
void View_RecordTapGesture(double x, double y);
// The per-tick pass, before the tick's game frame: the touch list of the tick, and ended touches
// let go of their devices.
void View_CollectTouches();
// The view's set-up: every slot and binding cleared (held touches released).
void View_ResetTouches();

// What a slot holds, for tests: its state bits (0 when free), and the device bound to it or -1.
uint32_t View_TouchSlotState(int32_t slot);
int32_t View_TouchSlotDevice(int32_t slot);

// The host's pointers as touches: the left mouse button is one finger (the mouse moving without it
// is no touch), each finger of a touch screen another. Positions in view points; id is the
// host's own name for the pointer.
void View_HostPointerDown(int64_t id, double x, double y);
void View_HostPointerMove(int64_t id, double x, double y);
void View_HostPointerUp(int64_t id, double x, double y);
// Every pointer the host still holds ends (the window lost focus, or the host stops).
void View_HostPointersCancel();
