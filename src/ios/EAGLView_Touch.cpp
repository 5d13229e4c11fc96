// The view's touch table (64 slots), the bindings of touches to mouse devices 0 ... 9, the per-tick
// touch list, and the host's pointers as touches.
#include "ios/EAGLView_Touch.h"

#include <cstring>

#include "Files/IO/IO_Main.h"
#include "Platform/Saturate.h"
#include "ios/RunnerViewController.h"

namespace {

// State bits of a slot: a real touch starts as 0x80000003, a synthetic tap as 0x80000007.
constexpr uint32_t kLive = 0x80000000u, kDown = 0x2, kUnreported = 0x1, kTap = 0x4;

struct TouchSlot {
    uint32_t state;
    double x, y;
    UITouch* touch;
    int32_t stationaryFrames;
};
TouchSlot s_Slots[VIEW_TOUCH_SLOTS];
// The slot bound to each device, -1 for none.
int32_t s_DeviceSlot[VIEW_TOUCH_DEVICES] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

bool SlotFree(const TouchSlot& slot) { return !(slot.state & kTap) && !slot.touch; }

int32_t FirstFreeSlot() {
    for (int32_t s = 0; s < VIEW_TOUCH_SLOTS; ++s)
        if (SlotFree(s_Slots[s])) return s;
    return -1;
}

int32_t DeviceOfSlot(int32_t slot) {
    for (int32_t d = 0; d < VIEW_TOUCH_DEVICES; ++d)
        if (s_DeviceSlot[d] == slot) return d;
    return -1;
}

// Binds the slot to the lowest free device, which goes down at the slot's position.
void BindLowestDevice(int32_t slot) {
    for (int32_t d = 0; d < VIEW_TOUCH_DEVICES; ++d) {
        if (s_DeviceSlot[d] != -1) continue;
        s_DeviceSlot[d] = slot;
        IO_SetRawButtons(d, 1);
        const double scale = View_DisplayScale();
        IO_UpdateMousePos(d, Saturate_Int32(s_Slots[slot].x * scale), Saturate_Int32(s_Slots[slot].y * scale));
        return;
    }
}

void Unbind(int32_t slot) {
    const int32_t d = DeviceOfSlot(slot);
    if (d < 0) return;
    s_DeviceSlot[d] = -1;
    IO_SetRawButtons(d, 0);
}

// A view coordinate in window pixels the way positions after the start are scaled: whole points
// times the scale in single precision. A touch far outside the view stops at the int range's edge
// instead of wrapping.
int32_t ScaledWhole(double v) {
    return Saturate_Int32(double(float(Saturate_Int32(v)) * float(View_DisplayScale())));
}

void WriteRecord(int32_t at, uint32_t flags, const TouchSlot& slot, int32_t device) {
    if (at >= IO_TOUCH_RECORDS) return;
    IOTouchRecord& record = IO_TouchList()[at];
    record.flags = int32_t(flags);
    record.x = ScaledWhole(slot.x);
    record.y = ScaledWhole(slot.y);
    record.device = device;
}

// ---- The host's pointers ----
struct HostPointer {
    int64_t id;
    UITouch* touch;
};
constexpr int32_t kHostPointers = 80;
HostPointer s_Pointers[kHostPointers];
int32_t s_PointerCount = 0;

int32_t FindPointer(int64_t id) {
    for (int32_t i = 0; i < s_PointerCount; ++i)
        if (s_Pointers[i].id == id) return i;
    return -1;
}

void DropPointer(int32_t i) {
    s_Pointers[i].touch->release();
    s_Pointers[i] = s_Pointers[--s_PointerCount];
}

}  // namespace

UITouch* UITouch::Create(double x, double y) {
    UITouch* touch = new UITouch;
    touch->x = x;
    touch->y = y;
    return touch;
}

void View_TouchesBegan(const std::vector<UITouch*>& allTouches) {
    for (UITouch* touch : allTouches) {
        if (!touch || touch->phase != UITOUCH_BEGAN) continue;
        const int32_t s = FirstFreeSlot();
        if (s < 0) continue;
        TouchSlot& slot = s_Slots[s];
        touch->retain();
        slot = TouchSlot{kLive | kDown | kUnreported, touch->x, touch->y, touch, 0};
        BindLowestDevice(s);
    }
}

void View_TouchesMoved(const std::vector<UITouch*>& allTouches) {
    for (UITouch* touch : allTouches) {
        if (!touch) continue;
        for (int32_t d = 0; d < VIEW_TOUCH_DEVICES; ++d) {
            const int32_t s = s_DeviceSlot[d];
            if (s < 0 || s_Slots[s].touch != touch) continue;
            TouchSlot& slot = s_Slots[s];
            slot.stationaryFrames = 0;
            slot.x = touch->x;
            slot.y = touch->y;
            IO_UpdateMousePos(d, ScaledWhole(touch->x), ScaledWhole(touch->y));
        }
    }
}

void View_TouchesEnded(const std::vector<UITouch*>&) {}
void View_TouchesCancelled(const std::vector<UITouch*>&) {}

void View_RecordTapGesture(double x, double y) {
    for (const TouchSlot& slot : s_Slots)
        if (slot.touch || (slot.state & kTap)) return;
    const int32_t s = FirstFreeSlot();
    if (s < 0) return;
    s_Slots[s] = TouchSlot{kLive | kTap | kDown | kUnreported, x, y, nullptr, 0};
    BindLowestDevice(s);
}

void View_CollectTouches() {
    int32_t at = 0;
    for (int32_t s = 0; s < VIEW_TOUCH_SLOTS; ++s) {
        TouchSlot& slot = s_Slots[s];
        if (slot.state & kTap) {
            if (slot.state & kUnreported) {
                slot.state &= ~kUnreported;
                WriteRecord(at, slot.state, slot, DeviceOfSlot(s));
            } else {
                Unbind(s);
                slot.state = 0;
            }
            continue;
        }
        if (!slot.touch) continue;
        const UITouchPhase phase = slot.touch->phase;
        slot.stationaryFrames = phase == UITOUCH_STATIONARY ? slot.stationaryFrames + 1 : 0;
        if (phase == UITOUCH_ENDED || phase == UITOUCH_CANCELLED) {
            Unbind(s);
            slot.touch->release();
            slot.touch = nullptr;
            ++at;
            slot.state &= ~kUnreported;
        } else {
            WriteRecord(at, slot.state, slot, DeviceOfSlot(s));
            ++at;
            slot.state &= ~kUnreported;
        }
    }
    // The host's touches that saw no event since this pass are stationary at the next.
    for (int32_t i = 0; i < s_PointerCount; ++i) {
        UITouch* touch = s_Pointers[i].touch;
        if (touch->phase == UITOUCH_BEGAN || touch->phase == UITOUCH_MOVED) touch->phase = UITOUCH_STATIONARY;
    }
}

void View_ResetTouches() {
    for (TouchSlot& slot : s_Slots) {
        if (slot.touch) slot.touch->release();
        slot = TouchSlot{};
    }
    for (int32_t& slot : s_DeviceSlot) slot = -1;
    while (s_PointerCount > 0) DropPointer(s_PointerCount - 1);
}

uint32_t View_TouchSlotState(int32_t slot) {
    return slot >= 0 && slot < VIEW_TOUCH_SLOTS ? s_Slots[slot].state : 0;
}
int32_t View_TouchSlotDevice(int32_t slot) { return slot >= 0 && slot < VIEW_TOUCH_SLOTS ? DeviceOfSlot(slot) : -1; }

void View_HostPointerDown(int64_t id, double x, double y) {
    if (FindPointer(id) >= 0) View_HostPointerUp(id, x, y);
    if (s_PointerCount == kHostPointers) return;
    UITouch* touch = UITouch::Create(x, y);
    s_Pointers[s_PointerCount++] = HostPointer{id, touch};
    View_TouchesBegan({touch});
}

// The host pointer's slot with its touch moved to (x, y) in the given phase; -1 when the host
// holds no pointer of that id.
static int32_t UpdatePointer(int64_t id, UITouchPhase phase, double x, double y) {
    const int32_t i = FindPointer(id);
    if (i < 0) return -1;
    UITouch* touch = s_Pointers[i].touch;
    touch->phase = phase;
    touch->x = x;
    touch->y = y;
    return i;
}

void View_HostPointerMove(int64_t id, double x, double y) {
    const int32_t i = UpdatePointer(id, UITOUCH_MOVED, x, y);
    if (i >= 0) View_TouchesMoved({s_Pointers[i].touch});
}

// A touch that began and ended before any tick saw it would reach the game as nothing; on the device
// the single-tap recogniser turns such a touch into a tap, so here it becomes one too.
static bool EndAsTap(UITouch* touch, double x, double y) {
    for (int32_t s = 0; s < VIEW_TOUCH_SLOTS; ++s) {
        TouchSlot& slot = s_Slots[s];
        if (slot.touch != touch || !(slot.state & kUnreported)) continue;
        Unbind(s);
        touch->release();
        slot = TouchSlot{};
        View_RecordTapGesture(x, y);
        return true;
    }
    return false;
}

void View_HostPointerUp(int64_t id, double x, double y) {
    const int32_t i = UpdatePointer(id, UITOUCH_ENDED, x, y);
    if (i < 0) return;
    UITouch* touch = s_Pointers[i].touch;
    if (!EndAsTap(touch, x, y)) View_TouchesEnded({touch});
    DropPointer(i);
}

void View_HostPointersCancel() {
    while (s_PointerCount > 0) {
        s_Pointers[s_PointerCount - 1].touch->phase = UITOUCH_CANCELLED;
        View_TouchesCancelled({s_Pointers[s_PointerCount - 1].touch});
        DropPointer(s_PointerCount - 1);
    }
}
