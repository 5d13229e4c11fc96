// The gesture recognisers: one history of samples per finger, a list of live recognisers (one class
// per gesture stage, each making the next stage's recogniser), and the events posted during the
// frame, dispatched in that same frame to their targets and to the global gesture events.
#include "Files/IO/IO_Gesture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Pazu_Functions.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Visit.h"
#include "Files/Room/Room_Views.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Step.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/Instance.h"
#include "Platform/RValue.h"
#include "Platform/Saturate.h"
#include "Platform/Timing.h"

namespace {

// Turns finger presses into tap, double tap, drag, flick, pinch and rotate events.
// Gesture_ProcessFrame drives it: one time is read per pass, the last pass's events are cleared,
// the tracks take a new sample, the recognisers compare positions with the limits in s_Set and
// post events, and these are dispatched before finished recognisers go and new ones start.
// One-finger recognisers read the device directly and hand over to a next stage, while two-finger
// ones refer to tracks by touch id. Limits on length are in inches, so positions are converted
// through the display's DPI before they are compared.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = 0.017453292;
// Both factors are shortened, so a conversion is close but not exact: kPi times this gives about
// 179.99999, not 180.
constexpr double kRadToDeg = 57.295776;
// Samples kept per finger, one for each pass. At 60 frames a second 64 samples reach back 63
// frames, about 1.05 seconds. A rotate time longer than the ring's span cannot be satisfied,
// because RotateStarts has to find a sample that old.
constexpr int32_t kRing = 64;

// ---- Settings ----
struct Settings {
    // Times are microseconds (160000 is 0.16 seconds), distances inches, flickSpeed inches per
    // second and angles degrees. The built-ins take and return times in seconds.
    int64_t dragTime = 160000;
    double dragDistance = 0.1;
    double flickSpeed = 2.0;
    int64_t doubleTapTime = 100000;
    double doubleTapDistance = 0.1;
    double pinchDistance = 0.1;
    double pinchAngleTowards = 45.0;
    double pinchAngleAway = 45.0;
    // Used by PinchStarts when both fingers have moved: their directions must oppose each other to
    // within this angle.
    double oppositeAngle = 45.0;
    int64_t rotateTime = 160000;
    double rotateAngle = 5.0;
    // True posts a tap at each release with a running count. False holds the first tap back until
    // a second press can no longer make it a double tap.
    bool tapCounting = true;
};
// Recognisers read this at each comparison and keep no copy, so a changed setting also applies to
// gestures already under way. Gesture_Reset leaves it alone.
Settings s_Set;

// When set, it takes the place of both the wall clock and the frame clock.
int64_t (*s_Clock)() = nullptr;
// The game's frames at its frame rate, moved on once per gesture pass: the clock of a run whose
// frames do not follow real time (run back to back, or replaying a recorded file), where the wall
// clock would turn the same input into other gestures on a faster or slower machine. Whole
// microseconds a frame, at least one, as the scripted run's frame clock counts them, so a run
// recorded under a script plays back with the same gaps between samples.
int64_t s_FrameClock = 0;

// A run being recorded counts frames too: its playback then sees the same gaps between samples,
// whatever frames the recording machine dropped.
bool FramesFollowRealTime() { return g_FramePacing != 0 && !IO_PlaybackFileActive() && !IO_RecordFileActive(); }

// This frame's time for the recognisers; read once per pass.
int64_t GestureFrameTime() {
    if (s_Clock) return s_Clock();
    if (FramesFollowRealTime()) return Timing_GetMicroseconds();
    const int64_t rate = Run_GetFrameRate();
    // At 60 frames a second this adds 16666, so the default drag time of 160000 is exceeded at the
    // tenth frame (166660). The lower bound of 1 keeps time moving for a rate above a million,
    // where the division gives 0.
    s_FrameClock += std::max<int64_t>(1, 1000000 / (rate > 0 ? rate : 60));
    return s_FrameClock;
}

// -1 not worked out yet for this game, else 0 or 1.
int32_t s_HasEvents = -1;
// The map of the event being dispatched, -1 outside Dispatch. Event code reaches it through
// Gesture_EventDataMap.
int32_t s_EventData = -1;
// Keeps counting across Gesture_Reset, so a later press does not get the id of an earlier one.
int32_t s_NextTouchId = 0;
int32_t s_NextGestureId = 0;

// The axes are converted separately because their DPI may differ; lengths are taken after the
// conversion, not before.
float InchesX(double px) { return float(px / double(Display_GetDPIX())); }
float InchesY(double py) { return float(py / double(Display_GetDPIY())); }

// Window positions come from a -playback file or a replay as any int32: differences and sums of two
// are taken in double (exact for any pair), never in int32.
double Diff(int32_t a, int32_t b) { return double(a) - double(b); }
// The middle of two positions, truncated toward zero as a whole position.
int32_t Middle(int32_t a, int32_t b) { return int32_t((int64_t(a) + int64_t(b)) / 2); }

bool Down(int32_t device) { return IO_ButtonDown(1, device); }

// ---- Touch tracks ----
struct Sample {
    // Inches are worked out when the sample is taken and stored beside the window position, so
    // distances and angles between samples need no further DPI lookup.
    int64_t time;
    int32_t x, y;
    float ix, iy;
};

Sample MakeSample(int64_t now, int32_t device) {
    const int32_t x = IO_MouseRawX(device), y = IO_MouseRawY(device);
    return {now, x, y, InchesX(x), InchesY(y)};
}

// One press of one finger, from down to up. The device number comes back with the next press but
// the touch id does not, which is why two-finger gestures remember the id.
struct Track {
    int32_t device;
    int32_t touchId;
    // Kept apart from the ring, so the place where the press began survives once 64 newer samples
    // have overwritten it there.
    Sample first;
    Sample ring[kRing];
    int32_t head = 0;   // index of the newest sample
    int32_t count = 0;  // samples held
    bool released = false;
    int64_t releaseTime = 0;

    void Add(const Sample& s) {
        // The very first sample goes to index 0; after that the head wraps, 63 being followed by
        // 0, and a full ring loses its oldest sample.
        head = count == 0 ? 0 : (head + 1) % kRing;
        ring[head] = s;
        if (count < kRing) ++count;
    }
    // age 0 is the newest sample; null past the oldest.
    const Sample* At(int32_t age) const { return age >= 0 && age < count ? &ring[(head - age + kRing) % kRing] : nullptr; }
    // Needs at least one sample. UpdateTracks adds the first one before it lists the track.
    const Sample& Latest() const { return ring[head]; }
};
// The tracks and recognisers are owned by their lists, so they go with them however the run ends:
// an uncaught error ends the process by exit() with fingers down, and only the lists are left.
std::vector<std::unique_ptr<Track>> s_Tracks;

// Null once the track has been erased, which happens in the pass after the release, so callers
// have to test the result.
Track* FindTrack(int32_t touchId) {
    for (const std::unique_ptr<Track>& t : s_Tracks)
        if (t->touchId == touchId) return t.get();
    return nullptr;
}

// ---- Posted events ----
struct GestureEvent {
    int32_t subtype;
    int32_t map;
    uint64_t mapSerial;  // the map's own: a script may destroy it and another take its slot
    std::vector<int32_t> targets;
};
// Events stay here after their dispatch, until the next processed pass clears them;
// Gesture_EventAt can read them in between.
std::vector<GestureEvent> s_Events;

// ---- Recognisers ----
enum GestureKind : int32_t { KIND_TOUCH, KIND_TAP, KIND_TAP_REPEAT, KIND_DRAG, KIND_PINCH, KIND_ROTATE };

// Base of the recognisers. UpdateRecognisers calls Update once per pass and removes the recogniser
// after it sets state to -1. ClaimsDevice keeps StartTouches from starting a second touch on the
// same finger, and HoldsTouch with TouchCount lets PairTaken see which fingers a two-finger
// gesture already uses.
class CGesture {
public:
    // Each stage takes a new id, so the "gesture" value of a drag differs from that of the tap
    // before it.
    explicit CGesture(GestureKind k, int64_t now) : id(s_NextGestureId++), kind(k), startTime(now), lastUpdate(now) {}
    virtual ~CGesture() = default;
    virtual void Update(int64_t now) = 0;
    virtual bool ClaimsDevice(int32_t device) const = 0;
    virtual bool HoldsTouch(int32_t) const { return false; }
    virtual int32_t TouchCount() const = 0;

    int32_t id;
    GestureKind kind;
    std::vector<int32_t> targets;
    // 0 before the first Update has acted and -1 when finished; the positive values belong to the
    // derived class.
    int32_t state = 0;
    // lastUpdate is written after Update returns, so inside Update it still holds the previous
    // pass's time, as the flick speed needs. CGestureTap restarts startTime for each of its
    // phases.
    int64_t startTime, lastUpdate;

protected:
    // The instances under a window point with the event (13, subtype): fresh replaces the list,
    // otherwise ids already in it are not added twice.
    void CollectTargets(int32_t subtype, int32_t wx, int32_t wy, bool fresh) {
        // Window positions are turned into room positions once, before the visit, and the same
        // room point is tested against each listed instance.
        if (fresh) targets.clear();
        int32_t rx = wx, ry = wy;
        GR_Window_MouseToRoom(wx, wy, &rx, &ry);
        Object_VisitListed(EVENT_GESTURE, subtype, g_PassCounter++, [this, fresh, rx, ry](CInstance* instance) {
            if (!instance->CollisionPoint(true, float(rx), float(ry))) return;
            bool known = false;
            if (!fresh)
                for (int32_t t : targets) known = known || t == instance->id;
            if (!known) targets.push_back(instance->id);
        });
    }
    // Copies the current target list into the event, so targets must be collected first; a later
    // CollectTargets does not change an event already posted. From here the map belongs to the
    // event, and ClearEvents destroys it.
    void Post(int32_t subtype, int32_t map) { s_Events.push_back({subtype, map, DsMap_SerialAt(map), targets}); }
};
std::vector<std::unique_ptr<CGesture>> s_Gestures;

// Gives the recogniser to the list; it stays where it is.
template <class G>
G* Append(std::unique_ptr<G> g) {
    // The plain pointer has to be taken before the move, which leaves g empty.
    G* added = g.get();
    s_Gestures.push_back(std::move(g));
    return added;
}

// Room position of a window point through a view (the room mapping when the view is -1).
void ToRoom(int32_t view, int32_t wx, int32_t wy, int32_t* rx, int32_t* ry) {
    *rx = wx;
    *ry = wy;
    if (view == -1) GR_Window_MouseToRoom(wx, wy, rx, ry);
    else GR_Window_MouseToView(view, wx, wy, rx, ry);
}

void AddReal(int32_t map, const char* key, double v) { DsMap_AddRealByIndex(map, key, v); }

// Shared state of the one-finger stages. They follow a device, not a track: positions are read
// straight from the input each pass, and a stage passes its place on to the following one through
// Next.
class COneTouch : public CGesture {
public:
    COneTouch(GestureKind k, int64_t now, int32_t dev) : CGesture(k, now), device(dev) {}
    bool ClaimsDevice(int32_t d) const override { return d == device; }
    int32_t TouchCount() const override { return 1; }

    int32_t device;
    // Set to the first view found under the finger and then kept, so a finger that slides over
    // another view is still converted through the first one.
    int32_t view = -1;
    // Window positions: cx, cy is the current one, px, py the one before it, and sx, sy where the
    // gesture started.
    int32_t cx = 0, cy = 0, px = 0, py = 0, sx = 0, sy = 0;
    double mx = 0, my = 0;
    int32_t tapCount = 0;

protected:
    void UpdatePosition() {
        // With the finger up nothing changes, so cx - px still holds the last movement made while
        // it was down. The drag's end computes its flick speed from that.
        if (!Down(device)) return;
        px = cx;
        py = cy;
        cx = IO_MouseRawX(device);
        cy = IO_MouseRawY(device);
        mx = Diff(cx, px);
        my = Diff(cy, py);
        if (view == -1) view = GR_Window_FindViewAt(cx, cy);
    }
    double MovementInches() const { return std::hypot(double(InchesX(mx)), double(InchesY(my))); }
    // A held touch turns into a drag once held past the drag time or moved further than the drag
    // distance since the previous update. A movement or distance that is NaN (a NaN setting, a zero
    // DPI) never counts as moved, so the time alone decides; every recogniser asks this one question.
    bool PastDragLimits(int64_t now) const {
        return now - startTime > s_Set.dragTime || MovementInches() > s_Set.dragDistance;
    }

    // x, y is the event's place and ox, oy the place the differences are measured from. Each is
    // reported in room, window and GUI coordinates, and each difference is taken after the
    // conversion, so a scaled view scales the room difference too. The caller has to post the map,
    // since the event is what frees it.
    int32_t BuildEventMap(int32_t x, int32_t y, int32_t ox, int32_t oy) const {
        const int32_t map = DsMap_Build(0);
        int32_t rx, ry, rpx, rpy, rsx, rsy;
        ToRoom(view, x, y, &rx, &ry);
        ToRoom(view, ox, oy, &rpx, &rpy);
        ToRoom(view, sx, sy, &rsx, &rsy);
        float gx, gy, gpx, gpy, gsx, gsy;
        Display_DeviceToGUI(&gx, &gy, float(x), float(y));
        Display_DeviceToGUI(&gpx, &gpy, float(ox), float(oy));
        Display_DeviceToGUI(&gsx, &gsy, float(sx), float(sy));
        AddReal(map, "gesture", id);
        AddReal(map, "touch", device);
        AddReal(map, "posX", rx);
        AddReal(map, "posY", ry);
        AddReal(map, "rawposX", x);
        AddReal(map, "rawposY", y);
        AddReal(map, "guiposX", gx);
        AddReal(map, "guiposY", gy);
        AddReal(map, "diffX", Diff(rx, rpx));
        AddReal(map, "diffY", Diff(ry, rpy));
        AddReal(map, "rawdiffX", Diff(x, ox));
        AddReal(map, "rawdiffY", Diff(y, oy));
        AddReal(map, "guidiffX", gx - gpx);
        AddReal(map, "guidiffY", gy - gpy);
        AddReal(map, "rawstartposX", sx);
        AddReal(map, "rawstartposY", sy);
        AddReal(map, "guistartposX", gsx);
        AddReal(map, "guistartposY", gsy);
        AddReal(map, "viewstartposX", rsx);
        AddReal(map, "viewstartposY", rsy);
        return map;
    }
    void PostTap(int32_t x, int32_t y, int32_t ox, int32_t oy, int32_t count) {
        const int32_t map = BuildEventMap(x, y, ox, oy);
        AddReal(map, "tapcount", count);
        Post(GESTURE_TAP, map);
    }
    // A recogniser for the next stage: same device, current and start positions as given, the
    // previous position (0, 0).
    template <class G>
    G* Next(int64_t now, int32_t x, int32_t y, int32_t startX, int32_t startY) const {
        // The new stage starts its own clock at now. UpdateRecognisers reads the list's size on
        // every turn, so a stage appended during an update gets its first Update later in the same
        // pass: a release seen by CGestureTouch can post its tap in that very frame.
        auto g = std::make_unique<G>(now, device);
        g->cx = x;
        g->cy = y;
        g->sx = startX;
        g->sy = startY;
        return Append(std::move(g));
    }
};

// The first Update posts the drag start, later ones post a dragging event when the position
// changes, and the release posts the drag end with a flick if it was fast enough.
class CGestureDrag : public COneTouch {
public:
    CGestureDrag(int64_t now, int32_t dev) : COneTouch(KIND_DRAG, now, dev) {}
    void Update(int64_t now) override {
        UpdatePosition();
        if (state == 0) {
            // Targets for the whole drag are gathered at the start point: the first call clears
            // the list and the others merge into it. An instance picked up there keeps getting the
            // events after the finger has left it. Dispatch later skips targets whose object lacks
            // the event in question.
            CollectTargets(GESTURE_DRAG_START, sx, sy, true);
            for (int32_t s : {GESTURE_DRAGGING, GESTURE_DRAG_END, GESTURE_FLICK})
                CollectTargets(s, sx, sy, false);
            Post(GESTURE_DRAG_START, BuildEventMap(sx, sy, sx, sy));
            state = 1;
        } else if (Down(device)) {
            if (cx != px || cy != py) Post(GESTURE_DRAGGING, BuildEventMap(cx, cy, px, py));
        } else {
            // Time since the previous pass. If no time has passed the speed is taken as 0 and no
            // division is made.
            const double seconds = double(now - lastUpdate) / 1000000.0;
            // Whole pixels per second, then inches.
            const double vx = seconds > 0 ? double(Saturate_Int32(Diff(cx, px) / seconds)) : 0.0;
            const double vy = seconds > 0 ? double(Saturate_Int32(Diff(cy, py) / seconds)) : 0.0;
            // For example, 30 pixels in 16666 microseconds is 1800 whole pixels a second, or 18.75
            // inches a second at 96 DPI, far above the default flick limit of 2.
            const double speed = std::hypot(double(InchesX(vx)), double(InchesY(vy)));
            const bool flick = speed > s_Set.flickSpeed;
            const int32_t map = BuildEventMap(cx, cy, px, py);
            AddReal(map, "isflick", flick ? 1 : 0);
            Post(GESTURE_DRAG_END, map);
            if (flick) {
                // Gathered after the drag end was posted, so instances found under the release
                // point receive the flick alone, while the drag's own targets stay in the list for
                // it.
                CollectTargets(GESTURE_FLICK, cx, cy, false);
                Post(GESTURE_FLICK, BuildEventMap(cx, cy, px, py));
            }
            state = -1;
        }
    }
};

// Watches the second press of a possible double tap. A release within the drag limits makes the
// double tap; a longer or wider press ends this stage.
class CGestureTapRepeat : public COneTouch {
public:
    CGestureTapRepeat(int64_t now, int32_t dev) : COneTouch(KIND_TAP_REPEAT, now, dev) {}
    void Update(int64_t now) override {
        UpdatePosition();
        if (!Down(device)) {
            CollectTargets(GESTURE_DOUBLE_TAP, cx, cy, true);
            Post(GESTURE_DOUBLE_TAP, BuildEventMap(cx, cy, px, py));
            state = -1;
            return;
        }
        if (!PastDragLimits(now)) return;
        // With tap counting on, the CGestureTap that made this stage is still alive and starts the
        // drag itself. With it off that recogniser has already ended, so the drag and the first
        // tap, held back until now, come from here. The tap precedes the drag start in the event
        // list, because the drag is updated after this call returns.
        if (!s_Set.tapCounting) {
            Next<CGestureDrag>(now, sx, sy, sx, sy);
            CollectTargets(GESTURE_TAP, sx, sy, true);
            PostTap(sx, sy, px, py, 1);
        }
        state = -1;
    }
};

// Made when the first press is released, and decides whether more taps follow. In counting mode it
// lives on through a series of taps; otherwise it ends after handing over to CGestureTapRepeat or
// posting a single tap.
class CGestureTap : public COneTouch {
public:
    CGestureTap(int64_t now, int32_t dev) : COneTouch(KIND_TAP, now, dev) {}
    void Update(int64_t now) override {
        // Only moves while the finger is down again: the second press's place.
        UpdatePosition();
        if (s_Set.tapCounting) Counting(now);
        else NotCounting(now);
    }

private:
    // Distance from the start of the first press, not from the previous tap, so a series of taps
    // cannot wander away step by step.
    double FromStartInches() const {
        return std::hypot(double(InchesX(Diff(cx, sx))), double(InchesY(Diff(cy, sy))));
    }
    // State 0 posts the first tap, 1 waits with the finger up for another press, and 2 has the
    // finger down again. A release in state 2 posts a tap with the raised count and returns to 1.
    void Counting(int64_t now) {
        if (state == 0) {
            tapCount = 1;
            CollectTargets(GESTURE_TAP, cx, cy, true);
            PostTap(cx, cy, px, py, 1);
            startTime = now;
            state = 1;
        } else if (state == 1) {
            // The limit itself is still inside: with 16666 microseconds a frame and the default
            // 100000, the sixth frame (99996) still waits and the seventh (116662) ends the
            // series.
            if (now - startTime > s_Set.doubleTapTime) {
                state = -1;
            } else if (Down(device)) {
                if (FromStartInches() < s_Set.doubleTapDistance) {
                    startTime = now;
                    state = 2;
                    // Made for the second press alone, so a third or later tap raises the count
                    // without another double tap. On the second release this recogniser comes
                    // earlier in the list, so the tap with count 2 is posted before the double
                    // tap.
                    if (tapCount == 1) Next<CGestureTapRepeat>(now, cx, cy, cx, cy);
                } else {
                    // The press is too far off to belong to this series. Ending here releases the
                    // claim on the device, and StartTouches can begin a new touch for the same
                    // press later in this pass.
                    state = -1;
                }
            }
        } else if (state == 2) {
            if (Down(device)) {
                if (PastDragLimits(now)) {
                    Next<CGestureDrag>(now, sx, sy, sx, sy);
                    state = -1;
                }
            } else {
                ++tapCount;
                CollectTargets(GESTURE_TAP, cx, cy, true);
                PostTap(cx, cy, px, py, tapCount);
                // The waiting time starts afresh with each release, so it limits the gap between
                // two taps, not the length of the series.
                startTime = now;
                state = 1;
            }
        }
    }
    // While the time runs and the finger is up, nothing is posted. A near second press passes to
    // CGestureTapRepeat, whose double tap then replaces the single tap. If the time runs out or
    // the press is too far away, control falls through to the single tap.
    void NotCounting(int64_t now) {
        if (now - startTime <= s_Set.doubleTapTime) {
            if (!Down(device)) return;
            if (FromStartInches() < s_Set.doubleTapDistance) {
                Next<CGestureTapRepeat>(now, cx, cy, cx, cy);
                state = -1;
                return;
            }
        }
        CollectTargets(GESTURE_TAP, cx, cy, true);
        PostTap(cx, cy, px, py, 1);
        state = -1;
    }
};

// First stage of a one-finger gesture. It posts nothing itself: a release leads to the tap stage,
// and passing the drag limits leads to a drag that begins at the press's start position.
class CGestureTouch : public COneTouch {
public:
    CGestureTouch(int64_t now, int32_t dev) : COneTouch(KIND_TOUCH, now, dev) {}
    void Update(int64_t now) override {
        UpdatePosition();
        if (!Down(device)) {
            Next<CGestureTap>(now, cx, cy, sx, sy);
            state = -1;
        } else if (PastDragLimits(now)) {
            Next<CGestureDrag>(now, sx, sy, sx, sy);
            state = -1;
        }
    }
};

// The angle of the vector from a to b (inches), clockwise from straight down; false when they
// coincide.
bool Angle(double ax, double ay, double bx, double by, double* theta) {
    const double dx = bx - ax, dy = by - ay, length = std::hypot(dx, dy);
    if (length == 0) return false;
    // acos gives 0 to kPi from the vertical part alone, and the sign of dx selects the other half:
    // b below a gives 0, to the right kPi / 2, above kPi and to the left 3 kPi / 2. The clamp is
    // there because rounding could push the quotient just past 1, where acos returns NaN.
    double t = std::acos(std::fmax(-1.0, std::fmin(1.0, dy / length)));
    if (dx < 0) t = 2 * kPi - t;
    *theta = t;
    return true;
}

// A turn from 350 to 10 degrees arrives as -340 and becomes +20. One correction is enough because
// both angles lie between 0 and 2 kPi.
double ShorterArc(double delta) {
    if (delta > kPi) delta -= 2 * kPi;
    else if (delta < -kPi) delta += 2 * kPi;
    return delta;
}

// Base of pinch and rotate. It stores touch ids and looks the tracks up at each use, so an erased
// track gives null instead of a dangling pointer, and a new press on the same device is not taken
// for the old finger.
class CTwoTouch : public CGesture {
public:
    CTwoTouch(GestureKind k, int64_t now, int32_t t1, int32_t t2) : CGesture(k, now), touch1(t1), touch2(t2) {}
    bool ClaimsDevice(int32_t device) const override {
        const Track* a = FindTrack(touch1);
        const Track* b = FindTrack(touch2);
        return (a && a->device == device) || (b && b->device == device);
    }
    bool HoldsTouch(int32_t t) const override { return t == touch1 || t == touch2; }
    int32_t TouchCount() const override { return 2; }

    int32_t touch1, touch2;
    // Start sets the centre once, so the later events of the gesture go on reporting the midpoint
    // where it began.
    float centreX = 0, centreY = 0;
    int32_t wholeX = 0, wholeY = 0;  // the centre as a window position
    int32_t view = -1;

protected:
    // The two tracks, or false when either is gone or released (the gesture's end).
    bool Tracks(const Track** a, const Track** b) const {
        *a = FindTrack(touch1);
        *b = FindTrack(touch2);
        return *a && *b && !(*a)->released && !(*b)->released;
    }
    // Compares the two newest samples of each track. UpdateTracks has already added this pass's
    // sample, so this asks whether either finger moved since the previous pass.
    bool Moved(const Track* a, const Track* b) const {
        auto moved = [](const Track* t) {
            const Sample* prev = t->At(1);
            return prev && (prev->x != t->Latest().x || prev->y != t->Latest().y);
        };
        return moved(a) || moved(b);
    }
    // Instances are looked for under the midpoint, not under the fingers. For x positions 10 and
    // 13 the reported centre is 11.5 while the hit test uses 11. The first subtype clears the
    // target list and the others add to it.
    void Start(int32_t first, std::initializer_list<int32_t> others, const Track* a, const Track* b) {
        centreX = float((double(a->Latest().x) + double(b->Latest().x)) / 2.0);
        centreY = float((double(a->Latest().y) + double(b->Latest().y)) / 2.0);
        wholeX = Middle(a->Latest().x, b->Latest().x);
        wholeY = Middle(a->Latest().y, b->Latest().y);
        CollectTargets(first, wholeX, wholeY, true);
        for (int32_t s : others) CollectTargets(s, wholeX, wholeY, false);
        view = GR_Window_FindViewAt(wholeX, wholeY);
    }
    // The finger and centre keys the pinch and rotate maps share.
    int32_t BuildMap(const char* const centreKeys[6]) const {
        // A finger whose track is gone is reported as device -1 at window position 0, 0.
        const Track* tracks[2] = {FindTrack(touch1), FindTrack(touch2)};
        const int32_t map = DsMap_Build(0);
        AddReal(map, "gesture", id);
        AddReal(map, "touch1", tracks[0] ? tracks[0]->device : -1);
        AddReal(map, "touch2", tracks[1] ? tracks[1]->device : -1);
        static const char* const kKeys[2][6] = {{"posX1", "posY1", "rawposX1", "rawposY1", "guiposX1", "guiposY1"},
                                                {"posX2", "posY2", "rawposX2", "rawposY2", "guiposX2", "guiposY2"}};
        for (int32_t f = 0; f < 2; ++f) {
            const int32_t x = tracks[f] ? tracks[f]->Latest().x : 0, y = tracks[f] ? tracks[f]->Latest().y : 0;
            int32_t rx, ry;
            ToRoom(view, x, y, &rx, &ry);
            float gx, gy;
            Display_DeviceToGUI(&gx, &gy, float(x), float(y));
            const double values[6] = {double(rx), double(ry), double(x), double(y), double(gx), double(gy)};
            for (int32_t k = 0; k < 6; ++k) AddReal(map, kKeys[f][k], values[k]);
        }
        int32_t rx, ry;
        ToRoom(view, wholeX, wholeY, &rx, &ry);
        float gx, gy;
        Display_DeviceToGUI(&gx, &gy, centreX, centreY);
        const double values[6] = {double(rx), double(ry), double(centreX), double(centreY), double(gx), double(gy)};
        for (int32_t k = 0; k < 6; ++k) AddReal(map, centreKeys[k], values[k]);
        return map;
    }
};

double DistanceInches(const Track* a, const Track* b) {
    return std::hypot(double(b->Latest().ix - a->Latest().ix), double(b->Latest().iy - a->Latest().iy));
}

// Posts the pinch start on its first Update, then an in or out event when the distance between the
// fingers changes, and the end as soon as one finger is released.
class CGesturePinch : public CTwoTouch {
public:
    CGesturePinch(int64_t now, int32_t t1, int32_t t2) : CTwoTouch(KIND_PINCH, now, t1, t2) {}
    void Update(int64_t) override {
        const Track *a, *b;
        const bool live = Tracks(&a, &b);
        if (state == 0) {
            if (!live) {
                state = -1;
                return;
            }
            Start(GESTURE_PINCH_IN, {GESTURE_PINCH_OUT, GESTURE_PINCH_START, GESTURE_PINCH_END}, a, b);
            startDistance = lastDistance = DistanceInches(a, b);
            Post(GESTURE_PINCH_START, Map(1.0, 1.0));
            state = 1;
            return;
        }
        if (!live) {
            Post(GESTURE_PINCH_END, Map(1.0, 1.0));
            state = -1;
            return;
        }
        if (!Moved(a, b)) return;
        const double d = DistanceInches(a, b);
        if (!(lastDistance > 0)) return;
        // relativescale compares with the last distance and absolutescale with the first: starting
        // at 1.0 inch, a step from 1.5 to 1.8 gives 1.2 and 1.8. A ratio of exactly 1, as when
        // both fingers slide along together, posts nothing.
        const double ratio = d / lastDistance;
        lastDistance = d;
        const double absolute = startDistance == 0 ? 1.0 : d / startDistance;
        if (ratio > 1) Post(GESTURE_PINCH_OUT, Map(ratio, absolute));
        else if (ratio < 1) Post(GESTURE_PINCH_IN, Map(ratio, absolute));
    }
    double startDistance = 0, lastDistance = 0;

private:
    int32_t Map(double relative, double absolute) const {
        static const char* const kCentre[6] = {"midpointX",    "midpointY",    "rawmidpointX",
                                               "rawmidpointY", "guimidpointX", "guimidpointY"};
        const int32_t map = BuildMap(kCentre);
        AddReal(map, "relativescale", relative);
        AddReal(map, "absolutescale", absolute);
        return map;
    }
};

// Follows the angle of the line from the first finger to the second. Angles are kept in radians
// and turned into degrees when the map is built.
class CGestureRotate : public CTwoTouch {
public:
    CGestureRotate(int64_t now, int32_t t1, int32_t t2) : CTwoTouch(KIND_ROTATE, now, t1, t2) {}
    void Update(int64_t) override {
        const Track *a, *b;
        const bool live = Tracks(&a, &b);
        if (state == 0) {
            if (!live) {
                state = -1;
                return;
            }
            Start(GESTURE_ROTATING, {GESTURE_ROTATE_START, GESTURE_ROTATE_END}, a, b);
            double theta;
            // When both fingers are at the same place there is no angle, and the starting angle
            // stays 0.
            if (Angle(a->Latest().ix, a->Latest().iy, b->Latest().ix, b->Latest().iy, &theta))
                startAngle = lastAngle = theta;
            Post(GESTURE_ROTATE_START, Map(0.0, 0.0));
            state = 1;
            return;
        }
        if (!live) {
            Post(GESTURE_ROTATE_END, Map(0.0, accumulated * kRadToDeg));
            state = -1;
            return;
        }
        double theta;
        if (!Angle(a->Latest().ix, a->Latest().iy, b->Latest().ix, b->Latest().iy, &theta) || theta == lastAngle)
            return;
        const double delta = ShorterArc(theta - lastAngle);
        // Adding up the short arcs lets the total pass a full turn, so two turns the same way give
        // about 720 degrees, where comparing with the start angle would give about 0. The total is
        // positive when the line turns from down towards right.
        accumulated += delta;
        lastAngle = theta;
        Post(GESTURE_ROTATING, Map(delta * kRadToDeg, accumulated * kRadToDeg));
    }
    double startAngle = 0, lastAngle = 0, accumulated = 0;

private:
    int32_t Map(double relative, double absolute) const {
        static const char* const kCentre[6] = {"pivotX", "pivotY", "rawpivotX", "rawpivotY", "guipivotX", "guipivotY"};
        const int32_t map = BuildMap(kCentre);
        AddReal(map, "relativeangle", relative);
        AddReal(map, "absoluteangle", absolute);
        return map;
    }
};

// ---- Starting two-finger gestures ----

// A pair already held by a gesture of the kind, or half-held by any two-finger gesture, starts none.
bool PairTaken(GestureKind kind, int32_t t1, int32_t t2) {
    // With fingers 1 and 2 in a pinch, the pair 1 and 2 may still start a rotation, but the pairs
    // 1 and 3 or 2 and 3 can start neither kind. One-finger recognisers are passed over, so a drag
    // in progress does not block a pair.
    for (const std::unique_ptr<CGesture>& g : s_Gestures) {
        if (g->TouchCount() != 2) continue;
        const bool h1 = g->HoldsTouch(t1), h2 = g->HoldsTouch(t2);
        if ((g->kind == kind && h1 && h2) || h1 != h2) return true;
    }
    return false;
}

// Judges the whole movement since each press began. At least one finger must have gone further
// than the pinch distance, and it must have moved roughly along the line joining the two.
bool PinchStarts(const Track* t1, const Track* t2) {
    const Sample &f1 = t1->first, &l1 = t1->Latest(), &f2 = t2->first, &l2 = t2->Latest();
    const double m1x = l1.ix - f1.ix, m1y = l1.iy - f1.iy, m2x = l2.ix - f2.ix, m2y = l2.iy - f2.iy;
    const double n1 = std::hypot(m1x, m1y), n2 = std::hypot(m2x, m2y);
    if (!(n1 > s_Set.pinchDistance || n2 > s_Set.pinchDistance)) return false;
    double ux = l2.ix - l1.ix, uy = l2.iy - l1.iy;
    const double un = std::hypot(ux, uy);
    if (un > 0) {
        ux /= un;
        uy /= un;
    } else {
        ux = uy = 0;
    }
    // Cosine between finger 1's movement and the direction to finger 2. c2 is negated, so for both
    // fingers 1 means straight towards the other and -1 straight away. If finger 1 on the left
    // moves right and finger 2 moves left, both are 1.
    const double c1 = n1 > 0 ? (m1x * ux + m1y * uy) / n1 : 0.0;
    const double c2 = n2 > 0 ? -(m2x * ux + m2y * uy) / n2 : 0.0;
    const double towards = std::cos(s_Set.pinchAngleTowards * kDegToRad);
    const double away = std::cos(s_Set.pinchAngleAway * kDegToRad);
    // At the default 45 degrees a cosine above about 0.707 counts as towards and one below about
    // -0.707 as away.
    auto qualifies = [towards, away](double c) { return c > towards || c < -away; };
    // A finger that moved less than a thousandth of an inch has no useful direction, so the other
    // finger alone decides.
    if (n1 < 0.001 || n2 < 0.001) return n2 < 0.001 ? qualifies(c1) : qualifies(c2);
    // Cosine between the two movements. Fingers swiping the same way give about 1 and are refused
    // here; opposite movements give -1 and pass.
    const double dot = (m1x / n1) * (m2x / n2) + (m1y / n1) * (m2y / n2);
    if (!(dot < -std::cos(s_Set.oppositeAngle * kDegToRad))) return false;
    return qualifies(c2) || qualifies(c1);
}

// Walks both histories from the newest sample back, adding up the turn of the line between the
// fingers. The walk has to reach back the full rotate time and the sum has to exceed the rotate
// angle. Going backwards reverses the sign of the turn, which does no harm as its size alone is
// tested.
bool RotateStarts(const Track* t1, const Track* t2, int64_t now) {
    const int64_t horizon = now - s_Set.rotateTime;
    int32_t a1 = 0, a2 = 0;
    int32_t valid = 0;
    double previous = 0, sum = 0;
    const Sample* s1 = t1->At(0);
    const Sample* s2 = t2->At(0);
    while (s1 && s2) {
        double theta;
        if (Angle(s1->ix, s1->iy, s2->ix, s2->iy, &theta)) {
            // The first usable pair of samples has no earlier angle to compare with and just sets
            // previous.
            if (valid++ > 0) {
                const double delta = ShorterArc(theta - previous);
                // Stops once the turning reverses far enough to carry the sum through zero: with 3
                // degrees collected, a step of -2 goes on with 1, but a step of -4 ends the walk.
                if (sum != 0 && (sum + delta) * sum < 0) break;
                sum += delta;
            }
            previous = theta;
        }
        if (s1->time < horizon && s2->time < horizon) break;
        const Sample* n1 = t1->At(a1 + 1);
        const Sample* n2 = t2->At(a2 + 1);
        if (!n1 || !n2) break;
        // Stepping back on the side with the newer sample keeps the two compared samples close in
        // time, even when one finger came down later than the other.
        if (s1->time > s2->time) {
            s1 = n1;
            ++a1;
        } else if (s2->time > s1->time) {
            s2 = n2;
            ++a2;
        } else {
            s1 = n1;
            s2 = n2;
            ++a1;
            ++a2;
        }
    }
    if (!s1 || !s2) return false;
    // The newer of the two samples where the walk stopped. If it is later than the horizon, the
    // histories were too short or the turning reversed, and no rotation starts.
    const int64_t reached = s1->time > s2->time ? s1->time : s2->time;
    return reached <= horizon && std::fabs(sum) > s_Set.rotateAngle * kDegToRad;
}

// ---- The frame ----

void ClearEvents() {
    for (const GestureEvent& e : s_Events) DsMap_DestroyIfSame(e.map, e.mapSerial);
    s_Events.clear();
}

void UpdateTracks(int64_t now) {
    for (size_t i = 0; i < s_Tracks.size();) {
        Track* t = s_Tracks[i].get();
        // A released track stays for the rest of its pass, so an ending pinch or rotation can
        // still report the devices and last positions. It is erased here in the next pass, before
        // new presses are looked for.
        if (t->released) {
            s_Tracks.erase(s_Tracks.begin() + ptrdiff_t(i));
            continue;
        }
        if (Down(t->device)) {
            t->Add(MakeSample(now, t->device));
        } else {
            t->released = true;
            t->releaseTime = now;
        }
        ++i;
    }
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) {
        if (!Down(d)) continue;
        bool tracked = false;
        for (const std::unique_ptr<Track>& t : s_Tracks) tracked = tracked || (t->device == d && !t->released);
        if (tracked) continue;
        auto t = std::make_unique<Track>();
        t->device = d;
        t->touchId = s_NextTouchId++;
        // The first sample also goes into the ring, so Latest and At(0) are valid as soon as the
        // track is listed.
        t->first = MakeSample(now, d);
        t->Add(t->first);
        s_Tracks.push_back(std::move(t));
    }
}

// Every instance of the object types with the event, oldest first, with the usual skips.
void PerformGlobal(int32_t subtype) {
    Object_VisitListed(EVENT_GESTURE, subtype, g_PassCounter++,
                       [subtype](CInstance* instance) { PerformEvent_Instance(instance, instance, EVENT_GESTURE, subtype); });
}

// Events may destroy instances, change objects or post nothing further: each target is looked up
// again by its id right before its event.
void Dispatch() {
    // Events run in the order they were posted: for each one its collected targets first, then the
    // matching global event, with the same map current for both.
    for (size_t e = 0; e < s_Events.size(); ++e) {
        const int32_t subtype = s_Events[e].subtype;
        s_EventData = s_Events[e].map;
        // Taken before the event's code runs; a target whose passStamp is above it is passed over
        // below.
        const int64_t serial = g_PassCounter++;
        for (size_t t = 0; t < s_Events[e].targets.size(); ++t) {
            CInstance* instance = Instance_Find(s_Events[e].targets[t]);
            if (!instance || instance->Skipped() || instance->passStamp > serial) continue;
            CObject* object = Object_Get(instance->objectIndex);
            if (object && object->HasEvent(EVENT_GESTURE, subtype))
                PerformEvent_Instance(instance, instance, EVENT_GESTURE, subtype);
        }
        PerformGlobal(subtype + GESTURE_GLOBAL);
        s_EventData = -1;
    }
}

void UpdateRecognisers(int64_t now, std::vector<CGesture*>* finished) {
    // The size is read again on each turn so that stages appended by an update are reached in this
    // pass. Finished recognisers are just noted, since erasing one here would shift the indices.
    for (size_t i = 0; i < s_Gestures.size(); ++i) {
        // An update may append the next stage's recogniser: the list may move, the recogniser not.
        CGesture* g = s_Gestures[i].get();
        g->Update(now);
        g->lastUpdate = now;
        if (g->state == -1) finished->push_back(g);
    }
}

void DeleteFinished(const std::vector<CGesture*>& finished) {
    // The collected pointers are compared by address and are not read through.
    for (CGesture* g : finished) {
        for (size_t i = 0; i < s_Gestures.size(); ++i)
            if (s_Gestures[i].get() == g) {
                s_Gestures.erase(s_Gestures.begin() + ptrdiff_t(i));
                break;
            }
    }
}

// Has to run after DeleteFinished, as a recogniser that is still listed would keep its claim on a
// held device. The touch made here gets its first Update in the next pass and measures its
// movement from the position stored now.
void StartTouches(int64_t now) {
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) {
        if (!Down(d)) continue;
        bool claimed = false;
        for (const std::unique_ptr<CGesture>& g : s_Gestures) claimed = claimed || g->ClaimsDevice(d);
        if (claimed) continue;
        auto touch = std::make_unique<CGestureTouch>(now, d);
        touch->cx = touch->sx = IO_MouseRawX(d);
        touch->cy = touch->sy = IO_MouseRawY(d);
        Append(std::move(touch));
    }
}

// All pairs are tried for a pinch before any is tried for a rotation. PairTaken is asked again for
// each pair because a gesture appended moments earlier may have taken one of the fingers. One pair
// can start both kinds in the same pass; their start events follow in the next one.
void StartPairs(int64_t now) {
    for (size_t i = 0; i < s_Tracks.size(); ++i)
        for (size_t j = i + 1; j < s_Tracks.size(); ++j) {
            const Track *t1 = s_Tracks[i].get(), *t2 = s_Tracks[j].get();
            if (t1->released || t2->released) continue;
            if (!PairTaken(KIND_PINCH, t1->touchId, t2->touchId) && PinchStarts(t1, t2))
                Append(std::make_unique<CGesturePinch>(now, t1->touchId, t2->touchId));
        }
    for (size_t i = 0; i < s_Tracks.size(); ++i)
        for (size_t j = i + 1; j < s_Tracks.size(); ++j) {
            const Track *t1 = s_Tracks[i].get(), *t2 = s_Tracks[j].get();
            if (t1->released || t2->released) continue;
            if (!PairTaken(KIND_ROTATE, t1->touchId, t2->touchId) && RotateStarts(t1, t2, now))
                Append(std::make_unique<CGestureRotate>(now, t1->touchId, t2->touchId));
        }
}

void DeleteRecognisers() { s_Gestures.clear(); }

void DeleteTracks() { s_Tracks.clear(); }

// ---- Built-ins ----

// A script's seconds as microseconds: NaN is 0, and any time is kept within a billion seconds either
// way so that the clock minus a time (the rotation's horizon) stays far inside int64.
int64_t Microseconds(double seconds) {
    constexpr double kLimit = 1e9;
    // True for NaN alone. Without this test fmin would pick kLimit over the NaN and give the
    // longest time, not 0.
    if (!(seconds == seconds)) return 0;
    return Saturate_Int64(std::fmax(-kLimit, std::fmin(kLimit, seconds)) * 1000000.0);
}

// Negative times are stored as such; since elapsed time is compared with "greater than", a held
// touch then becomes a drag at its next update.
void F_SetDragTime(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { s_Set.dragTime = Microseconds(PZGR(a, 0)); }
// Stored without a range check. A NaN makes the comparison false, leaving the drag time as the one
// way into a drag.
void F_SetDragDistance(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { s_Set.dragDistance = PZGR(a, 0); }
void F_SetFlickSpeed(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { s_Set.flickSpeed = PZGR(a, 0); }
void F_SetDoubleTapTime(RValue*, CInstance*, CInstance*, int32_t, RValue* a) {
    s_Set.doubleTapTime = Microseconds(PZGR(a, 0));
}
void F_SetDoubleTapDistance(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { s_Set.doubleTapDistance = PZGR(a, 0); }
void F_SetPinchDistance(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { s_Set.pinchDistance = PZGR(a, 0); }
void F_SetPinchTowards(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { s_Set.pinchAngleTowards = PZGR(a, 0); }
void F_SetPinchAway(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { s_Set.pinchAngleAway = PZGR(a, 0); }
void F_SetRotateTime(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { s_Set.rotateTime = Microseconds(PZGR(a, 0)); }
void F_SetRotateAngle(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { s_Set.rotateAngle = PZGR(a, 0); }
void F_SetTapCount(RValue*, CInstance*, CInstance*, int32_t, RValue* a) { s_Set.tapCounting = PZGB(a, 0); }

// Converted back to seconds, so a script reads the value as it was stored: a NaN it set comes back
// as 0 and a huge time as a billion seconds.
void F_GetDragTime(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(r, double(s_Set.dragTime) / 1000000.0); }
void F_GetDoubleTapTime(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(r, double(s_Set.doubleTapTime) / 1000000.0);
}
void F_GetRotateTime(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(r, double(s_Set.rotateTime) / 1000000.0);
}
void F_GetDragDistance(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(r, s_Set.dragDistance); }
void F_GetFlickSpeed(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(r, s_Set.flickSpeed); }
void F_GetDoubleTapDistance(RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(r, s_Set.doubleTapDistance);
}
void F_GetPinchDistance(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(r, s_Set.pinchDistance); }
void F_GetPinchTowards(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(r, s_Set.pinchAngleTowards); }
void F_GetPinchAway(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(r, s_Set.pinchAngleAway); }
void F_GetRotateAngle(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(r, s_Set.rotateAngle); }
void F_GetTapCount(RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(r, s_Set.tapCounting ? 1.0 : 0.0); }

// Script name, routine and argument count for Gesture_RegisterBuiltins. The setters take one
// argument and the getters none.
const struct {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
} kBuiltins[] = {
    {"gesture_drag_time", F_SetDragTime, 1},
    {"gesture_drag_distance", F_SetDragDistance, 1},
    {"gesture_flick_speed", F_SetFlickSpeed, 1},
    {"gesture_double_tap_time", F_SetDoubleTapTime, 1},
    {"gesture_double_tap_distance", F_SetDoubleTapDistance, 1},
    {"gesture_pinch_distance", F_SetPinchDistance, 1},
    {"gesture_pinch_angle_towards", F_SetPinchTowards, 1},
    {"gesture_pinch_angle_away", F_SetPinchAway, 1},
    {"gesture_rotate_time", F_SetRotateTime, 1},
    {"gesture_rotate_angle", F_SetRotateAngle, 1},
    {"gesture_tap_count", F_SetTapCount, 1},
    {"gesture_get_drag_time", F_GetDragTime, 0},
    {"gesture_get_double_tap_time", F_GetDoubleTapTime, 0},
    {"gesture_get_rotate_time", F_GetRotateTime, 0},
    {"gesture_get_drag_distance", F_GetDragDistance, 0},
    {"gesture_get_flick_speed", F_GetFlickSpeed, 0},
    {"gesture_get_double_tap_distance", F_GetDoubleTapDistance, 0},
    {"gesture_get_pinch_distance", F_GetPinchDistance, 0},
    {"gesture_get_pinch_angle_towards", F_GetPinchTowards, 0},
    {"gesture_get_pinch_angle_away", F_GetPinchAway, 0},
    {"gesture_get_rotate_angle", F_GetRotateAngle, 0},
    {"gesture_get_tap_count", F_GetTapCount, 0},
};

}  // namespace

bool Gesture_HasGestureEvents() {
    // Worked out on the first call and then remembered, so an event added to an object type later
    // goes unnoticed until Gesture_Reset clears the answer.
    if (s_HasEvents < 0) {
        int32_t types = 0;
        const int32_t count = Object_Count();
        for (int32_t j = 0; j < count; ++j) {
            const CObject* object = Object_Get(j);
            if (!object) continue;
            bool has = false;
            // Both the plain subtype and its global counterpart count, so a game with global
            // gesture events alone still gets its gestures.
            for (int32_t s = 0; s <= GESTURE_ROTATE_END && !has; ++s)
                has = object->HasEvent(EVENT_GESTURE, s) || object->HasEvent(EVENT_GESTURE, s + GESTURE_GLOBAL);
            types += has ? 1 : 0;
        }
        s_HasEvents = types > 0 ? 1 : 0;
    }
    return s_HasEvents == 1;
}

void Gesture_ProcessFrame() {
    if (!g_GameHeader.newFormat || !Gesture_HasGestureEvents()) return;
    const int64_t now = GestureFrameTime();
    ClearEvents();
    // Must come before the recognisers, because pinch and rotate read the sample and the release
    // mark of this pass from the tracks.
    UpdateTracks(now);
    std::vector<CGesture*> finished;
    UpdateRecognisers(now, &finished);
    Dispatch();
    DeleteFinished(finished);
    StartTouches(now);
    StartPairs(now);
}

// A game may end with fingers down: their tracks go with it, not into the next game.
void Gesture_Reset() {
    DeleteRecognisers();
    DeleteTracks();
    ClearEvents();
    s_EventData = -1;
    // Makes the next game's object types be examined anew.
    s_HasEvents = -1;
}

void Gesture_RegisterBuiltins() {
    for (const auto& b : kBuiltins) Function_Register(b.name, b.entry, b.argc);
}

int32_t Gesture_EventDataMap() { return s_EventData; }

// Passing null returns to the wall clock or the frame clock.
void Gesture_SetClock(int64_t (*clock)()) { s_Clock = clock; }
int32_t Gesture_EventCount() { return int32_t(s_Events.size()); }
// On false the two outputs are left untouched.
bool Gesture_EventAt(int32_t index, int32_t* subtype, int32_t* map) {
    if (index < 0 || index >= int32_t(s_Events.size())) return false;
    *subtype = s_Events[size_t(index)].subtype;
    *map = s_Events[size_t(index)].map;
    return true;
}
int32_t Gesture_TrackCount() { return int32_t(s_Tracks.size()); }
int32_t Gesture_RecogniserCount() { return int32_t(s_Gestures.size()); }
void Gesture_ResetSettings() {
    s_Set = Settings{};
    // The recognisers stay. A pinch or rotation no longer finds its tracks and ends at its next
    // update, while one-finger stages go on, as they read the device itself.
    DeleteTracks();
}
