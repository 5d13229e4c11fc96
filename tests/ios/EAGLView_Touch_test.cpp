// The view's touch capture with scripted touches: slots and devices running out, touches that
// begin and end between ticks, taps, the display scale, and the host's pointers as touches.
#include "ios/EAGLView_Touch.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <limits>
#include <vector>

#include "Files/IO/IO_Main.h"
#include "ios/RunnerViewController.h"
#include "ios/ViewTestUtil.h"

namespace EAGLView_Touch_test {

namespace {

class TouchCapture : public ::testing::Test {
protected:
    void SetUp() override {
        View_SetDisplayScale(1);
        View_ResetTouches();
        IO_ResetMousePositions();
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
        std::memset(IO_TouchList(), 0, sizeof(IOTouchRecord) * IO_TOUCH_RECORDS);
    }
    void TearDown() override {
        for (UITouch* touch : m_touches) touch->release();
        View_ResetTouches();
        viewtest::ResetViewState();
        for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) IO_SetRawButtons(d, 0);
    }
    UITouch* Begin(double x, double y) {
        UITouch* touch = UITouch::Create(x, y);
        m_touches.push_back(touch);
        View_TouchesBegan({touch});
        return touch;
    }
    // The live records of the touch list, each as its device.
    static std::vector<int32_t> ListedDevices() {
        std::vector<int32_t> out;
        for (int32_t i = 0; i < IO_TOUCH_RECORDS; ++i)
            if (uint32_t(IO_TouchList()[i].flags) & IO_TOUCH_LIVE) out.push_back(IO_TouchList()[i].device);
        return out;
    }
    static void ClearList() { std::memset(IO_TouchList(), 0, sizeof(IOTouchRecord) * IO_TOUCH_RECORDS); }
    std::vector<UITouch*> m_touches;
};

TEST_F(TouchCapture, AnEleventhTouchIsListedWithoutADeviceAndASixtyFifthIsIgnored) {
    for (int i = 0; i < 10; ++i) Begin(10.0 * i, 5);
    UITouch* eleventh = Begin(500, 500);
    for (int d = 0; d < 10; ++d) EXPECT_EQ(IO_GetRawButtons(d), 1) << d;
    EXPECT_EQ(IO_MouseRawX(9), 90);
    EXPECT_EQ(View_TouchSlotDevice(10), -1);
    // It moves no device.
    eleventh->phase = UITOUCH_MOVED;
    eleventh->x = 600;
    View_TouchesMoved({eleventh});
    for (int d = 0; d < 10; ++d) EXPECT_NE(IO_MouseRawX(d), 600);
    View_CollectTouches();
    const std::vector<int32_t> devices = ListedDevices();
    ASSERT_EQ(devices.size(), 11u);
    EXPECT_EQ(devices[10], -1);

    for (int i = 11; i < 64; ++i) Begin(1, 1);
    EXPECT_NE(View_TouchSlotState(63), 0u);
    Begin(2, 2);  // the 65th: no slot left
    View_CollectTouches();
    EXPECT_EQ(ListedDevices().size(), 64u);
}

TEST_F(TouchCapture, ATouchThatBeginsAndEndsBetweenTicksLeavesNoRecord) {
    UITouch* touch = Begin(30, 40);
    EXPECT_EQ(IO_GetRawButtons(0), 1);
    EXPECT_EQ(View_TouchSlotState(0), 0x80000003u);
    touch->phase = UITOUCH_ENDED;
    View_TouchesEnded({touch});
    View_CollectTouches();
    EXPECT_EQ(IO_GetRawButtons(0), 0);
    EXPECT_TRUE(ListedDevices().empty());
    EXPECT_EQ(View_TouchSlotDevice(0), -1);
    // The slot is free again and the next touch takes device 0.
    Begin(1, 1);
    EXPECT_EQ(View_TouchSlotDevice(0), 0);
}

TEST_F(TouchCapture, ATapIsListedOnceHoldsItsDeviceTwoPassesAndWaitsForFingersToLift) {
    UITouch* finger = Begin(5, 5);
    View_RecordTapGesture(50, 60);
    EXPECT_EQ(View_TouchSlotState(1), 0u) << "no tap while a finger is down";
    finger->phase = UITOUCH_ENDED;
    View_CollectTouches();
    ClearList();

    View_RecordTapGesture(50, 60);
    EXPECT_EQ(View_TouchSlotState(0), 0x80000007u);
    EXPECT_EQ(IO_GetRawButtons(0), 1);
    EXPECT_EQ(IO_MouseRawX(0), 50);
    View_RecordTapGesture(70, 70);  // a second tap while the first is held: none
    EXPECT_EQ(View_TouchSlotState(1), 0u);
    View_CollectTouches();
    EXPECT_EQ(ListedDevices(), std::vector<int32_t>{0});
    EXPECT_EQ(IO_TouchList()[0].flags, int32_t(0x80000006u));
    EXPECT_EQ(IO_GetRawButtons(0), 1);
    ClearList();
    View_CollectTouches();
    EXPECT_TRUE(ListedDevices().empty());
    EXPECT_EQ(IO_GetRawButtons(0), 0);
    EXPECT_EQ(View_TouchSlotState(0), 0u);
}

TEST_F(TouchCapture, PositionsArePixelsAtTheDisplayScale) {
    View_SetDisplayScale(3);
    UITouch* touch = Begin(100.7, 10.5);
    EXPECT_EQ(IO_MouseRawX(0), 302);
    EXPECT_EQ(IO_MouseRawY(0), 31);
    EXPECT_EQ(IO_MouseLatestX(), 302);
    touch->phase = UITOUCH_MOVED;
    View_TouchesMoved({touch});
    EXPECT_EQ(IO_MouseRawX(0), 300);
    EXPECT_EQ(IO_MouseRawY(0), 30);
    View_CollectTouches();
    EXPECT_EQ(IO_TouchList()[0].x, 300);
    EXPECT_EQ(IO_TouchList()[0].device, 0);
}

TEST_F(TouchCapture, DevicesGoToTheLowestFreeOneAndRecordsKeepSlotOrder) {
    UITouch* a = Begin(1, 1);
    Begin(2, 2);
    a->phase = UITOUCH_ENDED;
    View_CollectTouches();
    EXPECT_EQ(IO_GetRawButtons(0), 0);
    EXPECT_EQ(IO_GetRawButtons(1), 1);
    // The ended touch's record position is passed over, not written.
    EXPECT_EQ(IO_TouchList()[0].flags, 0);
    EXPECT_EQ(IO_TouchList()[1].device, 1);
    Begin(3, 3);
    EXPECT_EQ(View_TouchSlotDevice(0), 0);
}

TEST_F(TouchCapture, HostPointersAreTouchesThatTurnStationaryAfterATick) {
    View_HostPointerDown(7, 10, 20);
    EXPECT_EQ(IO_GetRawButtons(0), 1);
    View_HostPointerMove(8, 99, 99);  // not down: nothing
    EXPECT_EQ(IO_MouseRawX(0), 10);
    View_HostPointerDown(8, 30, 40);
    EXPECT_EQ(IO_GetRawButtons(1), 1);
    View_CollectTouches();
    ClearList();
    View_HostPointerMove(7, 15, 25);
    EXPECT_EQ(IO_MouseRawX(0), 15);
    View_HostPointerUp(7, 15, 25);
    View_CollectTouches();
    EXPECT_EQ(IO_GetRawButtons(0), 0);
    EXPECT_EQ(ListedDevices(), std::vector<int32_t>{1});
    View_HostPointersCancel();
    View_CollectTouches();
    EXPECT_EQ(IO_GetRawButtons(1), 0);
}

// A host click whose press and release fall between two ticks is a synthetic tap: listed once with
// the tap bit, holding its device for two passes; while another pointer is down it is nothing.
TEST_F(TouchCapture, AHostClickBetweenTwoTicksIsATap) {
    View_HostPointerDown(1, 12, 34);
    View_HostPointerUp(1, 12, 34);
    EXPECT_EQ(IO_GetRawButtons(0), 1);
    EXPECT_EQ(View_TouchSlotState(0), 0x80000007u);
    View_CollectTouches();
    EXPECT_EQ(ListedDevices(), std::vector<int32_t>{0});
    EXPECT_EQ(IO_TouchList()[0].x, 12);
    EXPECT_EQ(IO_TouchList()[0].y, 34);
    EXPECT_EQ(IO_GetRawButtons(0), 1);
    ClearList();
    View_CollectTouches();
    EXPECT_EQ(IO_GetRawButtons(0), 0);
    EXPECT_TRUE(ListedDevices().empty());

    // A finger held: the quick click ends as a touch nobody saw.
    View_HostPointerDown(2, 50, 50);
    View_CollectTouches();
    ClearList();
    View_HostPointerDown(3, 60, 60);
    View_HostPointerUp(3, 60, 60);
    View_CollectTouches();
    EXPECT_EQ(ListedDevices(), std::vector<int32_t>{0});
    EXPECT_EQ(IO_GetRawButtons(1), 0);
    View_HostPointersCancel();
    View_CollectTouches();
}

// A touch far outside the view (or one whose location is not a number) stops at the edge of the
// pixel range instead of wrapping to the other side of it: began, moved and listed alike.
TEST_F(TouchCapture, PositionsPastThePixelRangeStopAtItsEdge) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y;
        int32_t px, py;
    };
    const Case cases[] = {
        {1e12, -1e12, INT32_MAX, INT32_MIN},
        {-3e9, 3e9, INT32_MIN, INT32_MAX},
        {nan, 7.9, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        View_ResetTouches();
        UITouch* touch = Begin(c.x, c.y);
        EXPECT_EQ(IO_MouseRawX(0), c.px);
        EXPECT_EQ(IO_MouseRawY(0), c.py);
        touch->phase = UITOUCH_MOVED;
        View_TouchesMoved({touch});
        EXPECT_EQ(IO_MouseRawX(0), c.px);
        EXPECT_EQ(IO_MouseRawY(0), c.py);
        ClearList();
        View_CollectTouches();
        EXPECT_EQ(IO_TouchList()[0].x, c.px);
        EXPECT_EQ(IO_TouchList()[0].y, c.py);
    }
}

// More host clicks between two ticks than there are slots, pointers or devices, at positions that are
// no numbers or far outside: at most one tap comes of them, nothing is left held, and the records
// stay inside the pixel range.
TEST_F(TouchCapture, ManyQuickHostClicksAtHostilePositionsLeaveOneTapAndNothingHeld) {
    const double places[][2] = {{NAN, NAN}, {1e300, -1e300}, {INFINITY, -INFINITY}, {-0.0, 5e9}};
    for (int64_t id = 1; id <= 80; ++id) View_HostPointerDown(id, places[id % 4][0], places[id % 4][1]);
    for (int64_t id = 1; id <= 80; ++id) View_HostPointerUp(id, places[id % 4][0], places[id % 4][1]);
    View_CollectTouches();
    EXPECT_LE(ListedDevices().size(), 1u);
    ClearList();
    View_CollectTouches();
    View_CollectTouches();
    EXPECT_TRUE(ListedDevices().empty());
    for (int32_t d = 0; d < IO_MOUSE_DEVICES; ++d) EXPECT_EQ(IO_GetRawButtons(d), 0) << d;
}

}  // namespace

}  // namespace EAGLView_Touch_test
