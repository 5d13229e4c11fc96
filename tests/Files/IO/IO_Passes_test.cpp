// The keyboard and mouse passes over a loaded game whose events report themselves: the events of a
// frame and their order, at-point events reaching only the instance under device 0, the held events
// before or after the pressed ones by data format, enter and leave, and the window-visible switch.
#include <gtest/gtest.h>

#include <algorithm>

#include "Files/Graphics/Graphics_Window.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/Room/Room_Class.h"
#include "Files/Motion/InstanceGameUtil.h"
#include "Platform/Instance.h"
#include "Files/Sprite/SpriteFixture.h"

namespace IO_Passes_test {

namespace {

using namespace instgame;

// probe(value)
std::string ProbeValue(double value) { return PushReal(value) + "call.i probe, 1\npopz.v\n"; }

class InputPasses : public InstanceGame {
protected:
    int32_t m_box = -1;
    CRoom m_room;  // events run only in a room
    void SetUp() override {
        InstanceGame::SetUp();
        CurrentRoom = &m_room;
        // Window positions are room positions: the window is the room's size, whatever an earlier
        // test in this process left.
        GR_Window_Init();
        GR_Window_SetWindowSize(m_room.width, m_room.height);
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
        IO_Init();
        IO_SetWindowVisible(true);
        m_box = spritefix::Add({});
    }
    void TearDown() override {
        // Buttons up and pointers back at the corner: mouse_x and its kin read these in later tests.
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
        IO_ResetMousePositions();
        IO_SetWindowVisible(true);
        IO_End();
        InstanceGame::TearDown();
        CurrentRoom = nullptr;
        spritefix::FreeAll();
    }
    // An object type whose events of the given type probe tag * 100 + subtype.
    int32_t Reporter(const std::string& name, int32_t tag, int32_t type, const std::vector<int32_t>& subtypes) {
        std::vector<std::tuple<int32_t, int32_t, std::string>> events;
        for (int32_t s : subtypes) events.emplace_back(type, s, ProbeValue(tag * 100 + s));
        return AddObject(name, events);
    }
    // One frame's input update and pass; what the events probed.
    std::vector<double> MouseFrame() {
        g_Probes.clear();
        IO_Update();
        HandleMouse();
        return Values();
    }
    std::vector<double> KeyFrame() {
        g_Probes.clear();
        IO_Update();
        Run_Keyboard();
        return Values();
    }
};

const std::vector<int32_t> kMouseSubtypes = {0, 1, 2, 3, 4, 5, 7, 10, 11, 12, 13, 50, 51, 53, 54, 56, 60};

TEST_F(InputPasses, ATouchGivesPressedHeldReleasedAndEnterLeaveEventsInTheirOrder) {
    struct Case {
        int32_t major;  // 1: the older data format, held events before pressed ones
        std::vector<double> first;
    };
    const Case cases[] = {
        {2, {104, 112, 212, 153, 253, 100, 150, 250, 110, 211}},
        {1, {100, 150, 250, 104, 112, 212, 153, 253, 110, 211}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major);
        package.gen8.major = c.major;
        const int32_t inside = Reporter("inside", 1, EVENT_MOUSE, kMouseSubtypes);
        const int32_t outside = Reporter("outside", 2, EVENT_MOUSE, kMouseSubtypes);
        LoadGame();
        CurrentRoom = &m_room;  // the last game's end left none
        Make(inside, 100, 100)->SetSprite(m_box);
        Make(outside, 300, 300)->SetSprite(m_box);
        IO_UpdateMousePos(0, 110, 110);
        IO_SetRawButtons(0, 1);
        EXPECT_EQ(MouseFrame(), c.first);
        EXPECT_EQ(MouseFrame(), (std::vector<double>{100, 150, 250}));
        IO_SetRawButtons(0, 0);
        EXPECT_EQ(MouseFrame(), (std::vector<double>{103, 107, 113, 213, 156, 256}));
        // The point moves onto the other instance: it enters, the first one leaves.
        IO_UpdateMousePos(0, 310, 310);
        EXPECT_EQ(MouseFrame(), (std::vector<double>{203, 210, 111}));
        EndGame();
        IO_Init();
    }
}

TEST_F(InputPasses, AQuickSecondTapIsARightPress) {
    const int32_t target = Reporter("target", 1, EVENT_MOUSE, kMouseSubtypes);
    LoadGame();
    Make(target, 0, 0)->SetSprite(m_box);
    IO_UpdateMousePos(0, 5, 5);
    IO_SetRawButtons(0, 1);
    MouseFrame();
    IO_SetRawButtons(0, 0);
    MouseFrame();
    IO_SetRawButtons(0, 1);
    const std::vector<double> second = MouseFrame();
    EXPECT_NE(std::find(second.begin(), second.end(), 105), second.end());
    EXPECT_EQ(std::find(second.begin(), second.end(), 104), second.end());
}

TEST_F(InputPasses, NoMouseEventsRunWhileTheWindowIsHidden) {
    const int32_t target = Reporter("target", 1, EVENT_MOUSE, kMouseSubtypes);
    LoadGame();
    Make(target, 0, 0)->SetSprite(m_box);
    IO_SetWindowVisible(false);
    IO_SetRawButtons(0, 1);
    EXPECT_TRUE(MouseFrame().empty());
    IO_SetWindowVisible(true);
    EXPECT_FALSE(MouseFrame().empty());
}

TEST_F(InputPasses, KeyboardEventsForEachKeyThenTheAnyKeyEventsEveryFrame) {
    std::vector<std::tuple<int32_t, int32_t, std::string>> events;
    for (int32_t type : {EVENT_KEYBOARD, EVENT_KEYPRESS, EVENT_KEYRELEASE})
        for (int32_t key : {0, 1, 5, 65})
            events.emplace_back(type, key, ProbeValue(type * 1000 + key));
    const int32_t keys = AddObject("keys", events);
    LoadGame();
    Make(keys);
    // No key: the "no key" events, every frame.
    EXPECT_EQ(KeyFrame(), (std::vector<double>{5000, 9000, 10000}));
    IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, 65, 65);
    EXPECT_EQ(KeyFrame(), (std::vector<double>{5065, 9065, 5001, 9001, 10000}));
    EXPECT_EQ(KeyFrame(), (std::vector<double>{10065, 5000, 9000, 10001}));
    // Keys below 8 have no events of their own and count as no key.
    IO_QueueKeyEvent(IO_KEY_EVENT_DOWN, 5, 5);
    EXPECT_EQ(KeyFrame(), (std::vector<double>{5000, 9000, 10000}));
}

}  // namespace

}  // namespace IO_Passes_test
