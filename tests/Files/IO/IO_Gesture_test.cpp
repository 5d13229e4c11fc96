// Gestures over a loaded game with scripted touches on a fake clock at 60 frames a second: taps and
// their counts, double taps, drags and flicks, pinches and rotations with their map values, a target
// destroyed by an earlier event of the frame, and games with and without gesture events.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Pazu_Functions.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/Motion/InstanceGameUtil.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sprite/SpriteFixture.h"
#include "Files/Support/Support_DsMap.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/Instance.h"

namespace IO_Gesture_test {

namespace {

using namespace instgame;

constexpr int64_t kFrame = 16667;
int64_t s_Now = 0;
int64_t FakeClock() { return s_Now; }

const char* const kNames[] = {"tap",         "double tap", "drag start", "dragging",  "drag end",
                              "flick",       "pinch start", "pinch in",  "pinch out", "pinch end",
                              "rotate start", "rotating",   "rotate end"};

// An event with a copy of its map's values (the map goes at the next frame's start).
struct Posted {
    int32_t subtype;
    std::map<std::string, double> values;
    std::string Name() const { return subtype >= 0 && subtype <= 12 ? kNames[subtype] : "?"; }
    double Get(const char* key) const {
        const auto it = values.find(key);
        return it == values.end() ? NAN : it->second;
    }
};

Posted Copy(int32_t subtype, int32_t map) {
    Posted posted{subtype, {}};
    if (CDsMap* m = DsMap_GetByIndex(map))
        m->ForEach([&posted](const DsMapEntry* e) {
            const char* key = RValue_GetText(&e->key);
            posted.values[key ? key : ""] = RValue_ToReal(&e->value);
        });
    return posted;
}

// self is flagged destroyed, as instance_destroy flags it before the batch removal.
void DestroySelf(RValue* result, CInstance* self, CInstance*, int32_t, RValue*) {
    if (self) self->instFlags |= INSTFLAG_DESTROYED;
    RValue_SetUndefined(result);
}

class Gestures : public InstanceGame {
protected:
    CRoom m_room;
    int32_t m_box = -1;

    void SetUp() override {
        InstanceGame::SetUp();
        GR_Window_Init();
        GR_Window_SetWindowSize(m_room.width, m_room.height);
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
        s_Now = 10000000;
        IO_SetClock(FakeClock);
        Gesture_SetClock(FakeClock);
        IO_Init();
        IO_SetDoubleClickEnabled(false);
        // Whatever game an earlier test in this process ended without the end-of-game clean-up.
        Gesture_Reset();
        Gesture_ResetSettings();
        m_box = spritefix::Add({});
    }
    void TearDown() override {
        // Fingers up and back at the corner: mouse_x and its kin read these in later tests.
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
        IO_ResetMousePositions();
        Gesture_Reset();
        Gesture_ResetSettings();
        IO_End();
        IO_SetClock(nullptr);
        Gesture_SetClock(nullptr);
        InstanceGame::TearDown();
        CurrentRoom = nullptr;
        spritefix::FreeAll();
    }
    // A game whose object listens to every global gesture event (probing the subtype) and, when
    // asked, has events of its own.
    void LoadListening(const std::vector<std::tuple<int32_t, int32_t, std::string>>& own = {}) {
        std::vector<std::tuple<int32_t, int32_t, std::string>> events = own;
        for (int32_t s = 0; s <= 12; ++s)
            events.emplace_back(EVENT_GESTURE, s + GESTURE_GLOBAL, PushReal(s) + "call.i probe, 1\npopz.v\n");
        const int32_t listener = AddObject("listener", events);
        ASSERT_TRUE(Load(package, [] {
            RegisterProbe();
            Function_Register("destroy_self", DestroySelf, 0);
        }));
        ObjectLists_Rebuild();
        CurrentRoom = &m_room;
        m_listener = Make(listener, 0, 0);
    }
    // One frame: the clock moves on, the input update, the gesture processing; what was posted.
    std::vector<Posted> Frame() {
        s_Now += kFrame;
        g_Probes.clear();
        IO_Update();
        Gesture_ProcessFrame();
        std::vector<Posted> out;
        int32_t subtype, map;
        for (int32_t i = 0; Gesture_EventAt(i, &subtype, &map); ++i) out.push_back(Copy(subtype, map));
        return out;
    }
    // The events of n frames.
    std::vector<Posted> Frames(int32_t n) {
        std::vector<Posted> all;
        for (int32_t i = 0; i < n; ++i)
            for (const Posted& p : Frame()) all.push_back(p);
        return all;
    }
    static void Down(int32_t device, int32_t x, int32_t y) {
        IO_UpdateMousePos(device, x, y);
        IO_SetRawButtons(device, 1);
    }
    static void Up(int32_t device) { IO_SetRawButtons(device, 0); }
    // Three taps at one place, two frames down and two up each, then ten frames: all posted.
    std::vector<Posted> ThreeQuickTaps() {
        std::vector<Posted> all;
        for (int32_t tap = 0; tap < 3; ++tap) {
            Down(0, 200, 200);
            for (const Posted& p : Frames(2)) all.push_back(p);
            Up(0);
            for (const Posted& p : Frames(2)) all.push_back(p);
        }
        for (const Posted& p : Frames(10)) all.push_back(p);
        return all;
    }
    static std::vector<std::string> Names(const std::vector<Posted>& posted) {
        std::vector<std::string> out;
        for (const Posted& p : posted) out.push_back(p.Name());
        return out;
    }
    CInstance* m_listener = nullptr;
};

TEST_F(Gestures, AShortTapPostsTapCountOneInTheLiftFrameWithItsPositionAsRawDiff) {
    LoadListening();
    Down(0, 100, 120);
    EXPECT_TRUE(Frames(3).empty());  // 50 ms held
    Up(0);
    const std::vector<Posted> lift = Frame();
    ASSERT_EQ(Names(lift), std::vector<std::string>{"tap"});
    EXPECT_EQ(lift[0].Get("tapcount"), 1);
    EXPECT_EQ(lift[0].Get("touch"), 0);
    EXPECT_EQ(lift[0].Get("rawposX"), 100);
    EXPECT_EQ(lift[0].Get("rawposY"), 120);
    // Made by the touch recogniser, the tap's previous position is (0, 0).
    EXPECT_EQ(lift[0].Get("rawdiffX"), 100);
    EXPECT_EQ(lift[0].Get("rawdiffY"), 120);
    // The global event ran in that frame.
    EXPECT_EQ(Values(), std::vector<double>{0});
    // Nothing more after the double-tap time.
    EXPECT_TRUE(Frames(10).empty());
    EXPECT_EQ(Gesture_RecogniserCount(), 0);
}

TEST_F(Gestures, ThreeQuickTapsCountOneTwoThreeWithOneDoubleTap) {
    LoadListening();
    const std::vector<Posted> all = ThreeQuickTaps();
    ASSERT_EQ(Names(all), (std::vector<std::string>{"tap", "tap", "double tap", "tap"}));
    EXPECT_EQ(all[0].Get("tapcount"), 1);
    EXPECT_EQ(all[1].Get("tapcount"), 2);
    EXPECT_EQ(all[3].Get("tapcount"), 3);
}

// Every recogniser asks the same drag question, so a NaN drag distance means "time alone decides"
// everywhere: quick taps still count up with their double tap, and a still finger drags only once
// held past the drag time.
TEST_F(Gestures, ANaNDragDistanceLeavesTheDragTimeAloneToDecide) {
    LoadListening();
    BuiltinRoutine set = nullptr;
    int32_t argc = 0;
    ASSERT_TRUE(Function_GetInfo(Function_Find("gesture_drag_distance"), nullptr, &set, &argc));
    RValue nan{}, result{};
    RValue_SetReal(&nan, NAN);
    result.kind = KIND_UNDEFINED;
    set(&result, nullptr, nullptr, 1, &nan);

    const std::vector<Posted> all = ThreeQuickTaps();
    EXPECT_EQ(Names(all), (std::vector<std::string>{"tap", "tap", "double tap", "tap"}));

    // A still finger: nothing until the drag time (160 ms by default) has passed, then a drag.
    Down(0, 300, 300);
    const int64_t pressed = s_Now + kFrame;
    std::vector<Posted> held;
    for (int32_t i = 0; i < 20 && held.empty(); ++i) held = Frame();
    ASSERT_FALSE(held.empty());
    EXPECT_EQ(held[0].Name(), "drag start");
    EXPECT_GT(s_Now - pressed, 160000);
    EXPECT_LE(s_Now - pressed, 160000 + 2 * kFrame);
    Up(0);
    Frames(3);
}

TEST_F(Gestures, WithoutTapCountingATapWaitsForTheDoubleTapTime) {
    LoadListening();
    // gesture_tap_count(false) through its built-in.
    BuiltinFunction* entry = nullptr;
    BuiltinRoutine routine = nullptr;
    int32_t argc = 0;
    ASSERT_TRUE(Function_GetInfo(Function_Find("gesture_tap_count"), &entry, &routine, &argc));
    RValue off, result;
    RValue_SetReal(&off, 0);
    RValue_SetUndefined(&result);
    routine(&result, nullptr, nullptr, 1, &off);

    Down(0, 50, 50);
    Frames(2);
    Up(0);
    const int64_t lifted = s_Now + kFrame;
    int64_t postedAt = -1;
    for (int32_t i = 0; i < 12 && postedAt < 0; ++i) {
        const std::vector<Posted> posted = Frame();
        if (!posted.empty()) {
            ASSERT_EQ(Names(posted), std::vector<std::string>{"tap"});
            EXPECT_EQ(posted[0].Get("tapcount"), 1);
            postedAt = s_Now;
        }
    }
    EXPECT_GT(postedAt - lifted, 100000);
    EXPECT_LE(postedAt - lifted, 100000 + kFrame);
}

TEST_F(Gestures, WithDoubleClickMarkingASecondQuickPressIsNoTouch) {
    LoadListening();
    IO_SetDoubleClickEnabled(true);
    std::vector<Posted> all;
    Down(0, 80, 80);
    for (const Posted& p : Frames(2)) all.push_back(p);
    Up(0);
    for (const Posted& p : Frames(4)) all.push_back(p);  // the second press 100 ms after the first
    Down(0, 80, 80);
    for (const Posted& p : Frames(2)) all.push_back(p);
    EXPECT_TRUE(IO_ButtonDown(2, 0));
    Up(0);
    for (const Posted& p : Frames(10)) all.push_back(p);
    ASSERT_EQ(Names(all), std::vector<std::string>{"tap"});
    EXPECT_EQ(all[0].Get("tapcount"), 1);
}

TEST_F(Gestures, DragsAndFlicksBySpeed) {
    struct Case {
        const char* name;
        int32_t step;  // pixels per frame
        int32_t frames;
        std::vector<std::string> lift;
        double isflick;
    };
    const Case cases[] = {
        {"still", 0, 11, {"drag end"}, 0},
        {"fast", 40, 4, {"drag end", "flick"}, 1},
        {"slow", 4, 12, {"drag end"}, 0},
    };
    LoadListening();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Down(0, 100, 300);
        Frame();
        std::vector<Posted> held;
        for (int32_t i = 0; i < c.frames; ++i) {
            IO_UpdateMousePos(0, 100 + c.step * (i + 1), 300);
            for (const Posted& p : Frame()) held.push_back(p);
        }
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(held[0].Name(), "drag start");
        EXPECT_EQ(held[0].Get("rawposX"), 100);
        for (size_t i = 1; i < held.size(); ++i) EXPECT_EQ(held[i].Name(), "dragging");
        Up(0);
        const std::vector<Posted> lift = Frame();
        ASSERT_EQ(Names(lift), c.lift);
        EXPECT_EQ(lift[0].Get("isflick"), c.isflick);
        Frames(2);
    }
}

TEST_F(Gestures, FingersMovingApartPinchOut) {
    LoadListening();
    Down(0, 400, 300);
    Down(1, 500, 300);
    Frame();
    std::vector<Posted> all;
    for (int32_t i = 1; i <= 8; ++i) {
        IO_UpdateMousePos(0, 400 - 10 * i, 300);
        IO_UpdateMousePos(1, 500 + 10 * i, 300);
        for (const Posted& p : Frame()) all.push_back(p);
    }
    std::vector<Posted> pinch;
    for (const Posted& p : all)
        if (p.subtype >= GESTURE_PINCH_START && p.subtype <= GESTURE_PINCH_END) pinch.push_back(p);
    ASSERT_GE(pinch.size(), 2u);
    EXPECT_EQ(pinch[0].Name(), "pinch start");
    EXPECT_EQ(pinch[0].Get("relativescale"), 1);
    EXPECT_EQ(pinch[0].Get("rawmidpointX"), 450);
    for (size_t i = 1; i < pinch.size(); ++i) {
        EXPECT_EQ(pinch[i].Name(), "pinch out");
        EXPECT_GT(pinch[i].Get("relativescale"), 1);
        EXPECT_GT(pinch[i].Get("absolutescale"), 1);
    }
    Up(0);
    Up(1);
    std::vector<std::string> ends;
    for (const Posted& p : Frames(3))
        if (p.subtype == GESTURE_PINCH_END) ends.push_back(p.Name());
    EXPECT_EQ(ends.size(), 1u);
}

TEST_F(Gestures, RotatingAcrossTheDownwardVerticalAddsAFewDegrees) {
    LoadListening();
    const double r = 100;
    auto place = [r](double degrees) {
        const double a = degrees * M_PI / 180.0;
        IO_UpdateMousePos(1, int32_t(std::lround(500 + r * std::sin(a))), int32_t(std::lround(300 + r * std::cos(a))));
    };
    Down(0, 500, 300);
    place(20);
    IO_SetRawButtons(1, 1);
    Frame();
    std::vector<Posted> rotate;
    for (int32_t i = 1; i <= 20; ++i) {
        place(20 - 2 * i);  // through straight down, to -20 degrees
        for (const Posted& p : Frame())
            if (p.subtype >= GESTURE_ROTATE_START) rotate.push_back(p);
    }
    ASSERT_GE(rotate.size(), 2u);
    EXPECT_EQ(rotate[0].Name(), "rotate start");
    for (size_t i = 1; i < rotate.size(); ++i) {
        EXPECT_EQ(rotate[i].Name(), "rotating");
        EXPECT_LT(std::fabs(rotate[i].Get("relativeangle")), 5);
        EXPECT_LT(std::fabs(rotate[i].Get("absoluteangle")), 45);
    }
    EXPECT_GT(std::fabs(rotate.back().Get("absoluteangle")), 2);
}

TEST_F(Gestures, ATargetDestroyedByAnEarlierEventOfTheFrameIsSkipped) {
    // The drag end destroys the instance; the flick of the same lift finds it gone.
    const std::string probeFlick = PushReal(500) + "call.i probe, 1\npopz.v\n";
    const std::string destroy = PushReal(400) + "call.i probe, 1\npopz.v\ncall.i destroy_self, 0\npopz.v\n";
    const int32_t target = AddObject("target", {{EVENT_GESTURE, GESTURE_DRAG_END, destroy},
                                                 {EVENT_GESTURE, GESTURE_FLICK, probeFlick}});
    LoadListening();
    Make(target, 100, 300)->SetSprite(m_box);
    Down(0, 105, 305);
    Frame();
    for (int32_t i = 1; i <= 3; ++i) {
        IO_UpdateMousePos(0, 105 + 40 * i, 305);
        Frame();
    }
    Up(0);
    const std::vector<Posted> lift = Frame();
    ASSERT_EQ(Names(lift), (std::vector<std::string>{"drag end", "flick"}));
    // The target's drag end ran (400), then the global drag end (4); its flick did not (500), the
    // global flick did (5).
    EXPECT_EQ(Values(), (std::vector<double>{400, 4, 5}));
}

TEST_F(Gestures, AMapTheGameMadeInTheSlotOfADestroyedEventMapOutlivesTheNextFrame) {
    // ds_map_destroy(event_data); probe(ds_map_create())
    const int32_t keeper = AddObject(
        "keeper", {{EVENT_GESTURE, GESTURE_TAP + GESTURE_GLOBAL,
                    "push.v builtin.event_data\ncall.i ds_map_destroy, 1\npopz.v\ncall.i ds_map_create, 0\n"
                    "call.i probe, 1\npopz.v\n"}});
    LoadListening();
    Make(keeper);
    Down(0, 30, 30);
    Frame();
    Up(0);
    ASSERT_EQ(Names(Frame()), std::vector<std::string>{"tap"});
    ASSERT_EQ(Values().size(), 2u);
    const int32_t made = int32_t(Values()[0] == 0 ? Values()[1] : Values()[0]);
    Frame();
    EXPECT_NE(DsMap_GetByIndex(made), nullptr);
}

TEST_F(Gestures, AGameWithoutGestureEventsMakesNoTracksAndOneSwitchedToWithThemDoes) {
    AddObject("quiet", {{EVENT_MOUSE, 4, PushReal(1) + "call.i probe, 1\npopz.v\n"}});
    ASSERT_TRUE(Load(package, RegisterProbe));
    ObjectLists_Rebuild();
    CurrentRoom = &m_room;
    Down(0, 10, 10);
    Frames(3);
    EXPECT_FALSE(Gesture_HasGestureEvents());
    EXPECT_EQ(Gesture_TrackCount(), 0);
    EXPECT_EQ(Gesture_RecogniserCount(), 0);
    Up(0);
    Frame();
    // The game ends; the next one has gesture events.
    Gesture_Reset();
    EndGame();
    LoadListening();
    Down(0, 10, 10);
    Frame();
    EXPECT_TRUE(Gesture_HasGestureEvents());
    EXPECT_EQ(Gesture_TrackCount(), 1);
    EXPECT_EQ(Gesture_RecogniserCount(), 1);
}

// A game that ends with two fingers down frees their tracks and recognisers; the next game starts
// with none.
TEST_F(Gestures, AGameEndingWithFingersDownLeavesNoTracks) {
    LoadListening();
    Down(0, 10, 10);
    Down(1, 200, 10);
    Frames(3);
    ASSERT_EQ(Gesture_TrackCount(), 2);
    Gesture_Reset();
    EXPECT_EQ(Gesture_TrackCount(), 0);
    EXPECT_EQ(Gesture_RecogniserCount(), 0);
}

// Window positions come from untrusted places too (a -playback file's record, a replay file's
// block): a finger jumping between the ends of the int32 range must not overflow the movement,
// the map differences or the two-finger centre.
TEST_F(Gestures, WindowPositionsAtTheInt32EndsDoNotOverflow) {
    LoadListening();
    Down(0, INT32_MAX, INT32_MAX);
    Frame();
    IO_UpdateMousePos(0, -INT32_MAX, -INT32_MAX);
    Frames(3);
    Up(0);
    Frames(3);
}

TEST_F(Gestures, TwoFingersAtTheInt32EndsDoNotOverflowTheCentre) {
    LoadListening();
    Down(0, INT32_MAX - 100, 0);
    Down(1, INT32_MAX, 0);
    Frame();
    for (int32_t i = 1; i <= 5; ++i) {
        IO_UpdateMousePos(0, INT32_MAX - 100 - 40 * i, 0);
        Frame();
    }
    Up(0);
    Up(1);
    Frames(3);
}

// A setting is a script's real: NaN, infinities and huge seconds must not be cast into the
// microsecond count unchecked.
TEST_F(Gestures, TimeSettersTakeNaNAndHugeSeconds) {
    LoadListening();
    auto routineOf = [](const char* name) {
        BuiltinRoutine routine = nullptr;
        int32_t argc = 0;
        EXPECT_TRUE(Function_GetInfo(Function_Find(name), nullptr, &routine, &argc)) << name;
        return routine;
    };
    // NaN reads back as 0 seconds; anything beyond a billion seconds either way as that bound.
    const struct {
        double set, got;
    } cases[] = {{double(NAN), 0.0}, {double(INFINITY), 1e9}, {1e300, 1e9}, {-1e300, -1e9}, {0.25, 0.25}};
    for (const char* name : {"gesture_drag_time", "gesture_double_tap_time", "gesture_rotate_time"}) {
        const std::string getter = std::string("gesture_get_") + (name + 8);
        BuiltinRoutine set = routineOf(name), get = routineOf(getter.c_str());
        ASSERT_TRUE(set && get) << name;
        for (const auto& c : cases) {
            RValue arg{}, result{};
            RValue_SetReal(&arg, c.set);
            result.kind = KIND_UNDEFINED;
            set(&result, nullptr, nullptr, 1, &arg);
            get(&result, nullptr, nullptr, 0, nullptr);
            EXPECT_DOUBLE_EQ(result.val, c.got) << name << " " << c.set;
        }
    }
    Down(0, 10, 10);
    Frames(3);
    Up(0);
    Frames(3);
}

// With frames run back to back and no clock given, the recognisers count the game's frames at its
// frame rate (60 here): a still finger starts its drag in the eleventh frame, as 10 frames are
// 166,660 µs, past the drag time, however little wall-clock time those frames took; a quick tap of
// two frames stays a tap. Frames that follow real time keep the wall clock.
TEST_F(Gestures, FramesRunBackToBackAreTimedByTheGamesFrames) {
    LoadListening();
    const FrameRateTimer savedTimer = g_GameTimer;
    const uint8_t savedPacing = g_FramePacing;
    g_GameTimer.Init(60);
    g_FramePacing = 0;
    Gesture_SetClock(nullptr);

    Down(0, 300, 300);
    int32_t dragFrame = 0;
    for (int32_t frame = 1; frame <= 14 && dragFrame == 0; ++frame) {
        const std::vector<Posted> posted = Frame();
        if (!posted.empty()) {
            EXPECT_EQ(posted[0].Name(), "drag start");
            dragFrame = frame;
        }
    }
    EXPECT_EQ(dragFrame, 11);
    Up(0);
    EXPECT_EQ(Names(Frame()), std::vector<std::string>{"drag end"});
    Frames(2);

    Down(0, 100, 100);
    Frames(2);
    Up(0);
    EXPECT_EQ(Names(Frame()), std::vector<std::string>{"tap"});
    Frames(10);

    g_FramePacing = savedPacing;
    g_GameTimer = savedTimer;
}

}  // namespace

}  // namespace IO_Gesture_test
