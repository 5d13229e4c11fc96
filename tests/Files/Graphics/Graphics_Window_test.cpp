// The window state without a device: where the application surface is shown on the display,
// letter-boxed or not; window positions mapped into rooms through the view-port slots (the view
// under a position, the fallback view, views drawing into surfaces left out, turned views) and
// back; the answers for slots and devices that map nothing.
#include <gtest/gtest.h>

#include <array>

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/Room/Room_Class.h"
#include "Files/Runner/Runner_GameData.h"

namespace Graphics_Window_test {

namespace {

using Rect = std::array<int32_t, 4>;

Rect AppSurfaceRect() {
    Rect r{};
    GR_Window_GetAppSurfaceRect(&r[0], &r[1], &r[2], &r[3]);
    return r;
}

std::pair<int32_t, int32_t> ToRoom(int32_t wx, int32_t wy) {
    int32_t x = -12345, y = -12345;
    GR_Window_MouseToRoom(wx, wy, &x, &y);
    return {x, y};
}

// A 1024 x 768 display in an old-format game with one room of the given size as the current room.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        savedRoom = CurrentRoom;
        savedNewFormat = g_GameHeader.newFormat;
        savedWidth = GR_D3D_GetDisplayWidth();
        savedHeight = GR_D3D_GetDisplayHeight();
        savedKeepAspect = GR_D3D_GetKeepAspectRatio();
        savedWindowWidth = GR_Window_GetWindowWidth();
        savedWindowHeight = GR_Window_GetWindowHeight();
        g_GameHeader.newFormat = false;
        GR_D3D_SetDisplaySize(1024, 768);
        GR_D3D_SetKeepAspectRatio(false);
        GR_Window_Init();
        GR_Window_SetWindowSize(1024, 768);
        IO_ResetMousePositions();
        room.width = 1000;
        room.height = 1000;
        CurrentRoom = &room;
    }
    void TearDown() override {
        CurrentRoom = savedRoom;
        g_GameHeader.newFormat = savedNewFormat;
        GR_D3D_SetDisplaySize(savedWidth, savedHeight);
        GR_D3D_SetKeepAspectRatio(savedKeepAspect);
        IO_ResetMousePositions();
        GR_Window_Init();
        GR_Window_Free();
        // The window size as found: later tests in this process map positions through it.
        GR_Window_SetWindowSize(savedWindowWidth, savedWindowHeight);
    }
    // Slot n shows room view n on the screen (or into a surface): the view rectangle through a port.
    void View(int32_t slot, Rect view, Rect port, int32_t surface = -1, float angle = 0.0f) {
        room.views[slot]->visible = true;
        GR_Window_SetViewPort(slot, surface, -1, float(port[0]), float(port[1]), float(port[2]), float(port[3]),
                              float(view[0]), float(view[1]), float(view[2]), float(view[3]), angle);
    }

    CRoom room;
    CRoom* savedRoom = nullptr;
    bool savedNewFormat = false, savedKeepAspect = false;
    int32_t savedWidth = 0, savedHeight = 0, savedWindowWidth = 0, savedWindowHeight = 0;
};

TEST_F(Window, TheApplicationSurfaceIsLetterBoxedOnlyWhenKeepingAspectWithAnActiveSurface) {
    struct Case {
        bool keepAspect, active;
        int32_t surfaceWidth, surfaceHeight;
        Rect rect;
    } const cases[] = {
        {true, true, 640, 480, {0, 0, 1024, 768}},     // the display's own aspect
        {true, true, 640, 360, {0, 96, 1024, 672}},    // wider: bars above and below
        {true, true, 480, 640, {224, 0, 800, 768}},    // taller: bars left and right
        {true, true, -1, -1, {0, 0, 1024, 768}},       // no size yet: the display's
        {false, true, 640, 360, {0, 0, 1024, 768}},    // stretched over the display
        {true, false, 640, 360, {0, 0, 1024, 768}},    // not in use this frame
    };
    for (const Case& c : cases) {
        GR_D3D_SetKeepAspectRatio(c.keepAspect);
        GR_Window_SetAppSurfaceActive(c.active);
        GR_Window_SetAppSurfaceSize(c.surfaceWidth, c.surfaceHeight);
        EXPECT_EQ(AppSurfaceRect(), c.rect) << c.surfaceWidth << "x" << c.surfaceHeight << " keep " << c.keepAspect;
    }
}

TEST_F(Window, PositionsOnTheLetterBoxBarsFallOutsideARoomWithoutViews) {
    GR_D3D_SetKeepAspectRatio(true);
    GR_Window_SetAppSurfaceSize(640, 360);
    room.width = 640;
    room.height = 360;
    EXPECT_EQ(ToRoom(512, 384), std::make_pair(320, 180));  // the middle of the shown surface
    EXPECT_EQ(ToRoom(0, 96), std::make_pair(0, 0));        // its top-left corner
    EXPECT_LE(ToRoom(512, 50).second, 0);                   // on the top bar
    EXPECT_GE(ToRoom(512, 740).second, 360);                // on the bottom bar
    EXPECT_EQ(GR_Window_FindViewAt(512, 384), -1);
    // Without a room a window position is taken as it is.
    CurrentRoom = nullptr;
    EXPECT_EQ(ToRoom(512, 50), std::make_pair(512, -46));
}

TEST_F(Window, APositionMapsThroughTheTopViewUnderItElseTheLowestCandidate) {
    GR_Window_SetAppSurfaceSize(1024, 768);
    View(0, {0, 0, 400, 300}, {0, 0, 400, 300});
    View(1, {500, 500, 200, 150}, {200, 150, 400, 300});
    // A view drawing into a surface covers everything but is never a candidate.
    View(2, {0, 0, 10, 10}, {0, 0, 1024, 768}, 3);
    // Nor is a view the room does not show this frame.
    View(3, {0, 0, 10, 10}, {0, 0, 1024, 768});
    room.views[3]->visible = false;

    EXPECT_EQ(GR_Window_FindViewAt(300, 200), 1);  // inside both ports: the higher view
    EXPECT_EQ(ToRoom(300, 200), std::make_pair(550, 525));
    EXPECT_EQ(GR_Window_FindViewAt(100, 100), 0);
    EXPECT_EQ(ToRoom(100, 100), std::make_pair(100, 100));
    EXPECT_EQ(GR_Window_FindViewAt(900, 700), -1);  // outside every port: mapped by view 0
    EXPECT_EQ(ToRoom(900, 700), std::make_pair(900, 700));

    // The room drawer clearing the slots leaves no candidate: the whole room is scaled over the window.
    for (int32_t slot = 0; slot < GR_ROOM_VIEW_SLOTS; ++slot) GR_Window_ClearViewPort(slot);
    EXPECT_EQ(GR_Window_FindViewAt(300, 200), -1);
    EXPECT_EQ(ToRoom(512, 384), std::make_pair(500, 500));
    CurrentRoom = nullptr;
    EXPECT_EQ(GR_Window_FindViewAt(300, 200), -1);
}

TEST_F(Window, AViewMapsWindowAndRoomPositionsBothWays) {
    GR_Window_SetWindowSize(640, 480);
    GR_Window_SetAppSurfaceSize(640, 480);
    View(0, {100, 50, 320, 240}, {0, 0, 640, 480});
    int32_t x = 0, y = 0;
    GR_Window_MouseToView(0, 320, 240, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(260, 170));
    GR_Window_RoomToWindow(0, &x, &y, 260.0f, 170.0f);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(320, 240));
    // The port's offset and the port scale (port units to surface pixels) are taken out first.
    View(1, {100, 50, 320, 240}, {40, 30, 320, 240});
    GR_Window_SetPortScale(2.0f, 2.0f);
    GR_Window_MouseToView(1, 400, 300, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(260, 170));

    // A turned view: the two directions undo each other.
    GR_Window_SetPortScale(1.0f, 1.0f);
    View(2, {0, 0, 100, 100}, {0, 0, 200, 200}, -1, 90.0f);
    GR_Window_RoomToWindow(2, &x, &y, 75.0f, 50.0f);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(100, 50));
    GR_Window_MouseToView(2, 100, 50, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(75, 50));
}

// New-format games see through the view's camera: its inverse view-projection maps the position in
// the port, its view-projection maps back; ports, not views, decide which view is under a position.
TEST_F(Window, ANewFormatViewMapsThroughItsCamera) {
    g_GameHeader.newFormat = true;
    GR_Window_SetWindowSize(640, 480);
    GR_Window_SetAppSurfaceSize(640, 480);
    CCamera* camera = g_CameraManager.CreateCamera();
    const int32_t id = camera->GetID();
    camera->SetViewX(100);
    camera->SetViewY(50);
    camera->SetViewWidth(320);
    camera->SetViewHeight(240);
    camera->MarkViewChanged();  // built on first use
    room.views[0]->visible = true;
    // The view rectangle is only checked for a size: the camera decides the mapping.
    GR_Window_SetViewPort(0, -1, id, 0, 0, 640, 480, 0, 0, 1, 1, 0);
    struct Case {
        int32_t wx, wy, rx, ry;
    } const cases[] = {{320, 240, 260, 170}, {0, 0, 100, 50}, {640, 480, 420, 290}, {160, 360, 180, 230}};
    for (const Case& c : cases) {
        int32_t x = 0, y = 0;
        GR_Window_MouseToView(0, c.wx, c.wy, &x, &y);
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.rx, c.ry)) << c.wx << "," << c.wy;
        GR_Window_RoomToWindow(0, &x, &y, float(c.rx), float(c.ry));
        EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.wx, c.wy)) << c.rx << "," << c.ry;
    }
    EXPECT_FALSE(camera->NeedsRebuild());

    // Slot 1's port covers the right half; its view rectangle fields are not looked at.
    GR_Window_SetViewPort(1, -1, id, 320, 0, 320, 480, 0, 0, 0, 0, 0);
    room.views[1]->visible = true;
    EXPECT_EQ(GR_Window_FindViewAt(400, 10), 1);
    EXPECT_EQ(GR_Window_FindViewAt(100, 10), 0);
    // A view without a camera leaves the position in port units.
    GR_Window_SetViewPort(1, -1, -1, 320, 0, 320, 480, 0, 0, 0, 0, 0);
    EXPECT_EQ(ToRoom(400, 10), std::make_pair(80, 10));
    g_CameraManager.DestroyCamera(id);
}

TEST_F(Window, SlotsAndDevicesThatMapNothingGiveZeroOrLeaveTheirOutputs) {
    View(0, {0, 0, 100, 100}, {0, 0, 0, 480});  // in use with an empty port
    IO_UpdateMousePos(0, 300, 200);
    for (int32_t slot : {0, 5, 31, 32, -1}) {
        EXPECT_EQ(GR_Window_ViewMouseX(slot), 0) << slot;
        EXPECT_EQ(GR_Window_ViewMouseY(slot), 0) << slot;
    }
    int32_t x = 7, y = 8;
    GR_Window_MouseToView(0, 300, 200, &x, &y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(7, 8));
    // Room to window rounds the room position (ties to even) when the slot has no view.
    GR_Window_RoomToWindow(6, &x, &y, 2.5f, 3.5f);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(2, 4));
    // Slot operations past the table are ignored.
    GR_Window_SetViewPort(32, -1, -1, 0, 0, 10, 10, 0, 0, 10, 10, 0);
    GR_Window_ClearViewPort(40);
    EXPECT_EQ(GR_Window_GetViewPort(32), nullptr);

    // Devices: beyond 9 give 0; without a room the raw position; with one, the room position.
    IO_UpdateMousePos(9, 512, 384);
    EXPECT_EQ(GR_Window_ViewsMouseX(10), 0);
    EXPECT_EQ(GR_Window_ViewsMouseY(-1), 0);
    GR_Window_ClearViewPort(0);
    EXPECT_EQ(GR_Window_ViewsMouseX(9), 500);
    EXPECT_EQ(GR_Window_ViewsMouseY(9), 500);
    CurrentRoom = nullptr;
    EXPECT_EQ(GR_Window_ViewsMouseX(9), 512);
    EXPECT_EQ(GR_Window_ViewsMouseY(9), 384);
}

TEST_F(Window, StoredSettingsKeepWhatWasSet) {
    EXPECT_EQ(GR_Window_GetColour(), 0xFF000000u);
    GR_Window_SetColour(0x00123456u);
    EXPECT_EQ(GR_Window_GetColour(), 0xFF123456u);
    EXPECT_EQ(GR_Window_GetCaption(), nullptr);
    GR_Window_SetCaption("Level 1");
    EXPECT_STREQ(GR_Window_GetCaption(), "Level 1");
    GR_Window_SetCaption(nullptr);
    EXPECT_STREQ(GR_Window_GetCaption(), "");
    for (auto [given, kept] : {std::pair{0.5, 0.5f}, {-3.0, 0.0f}, {7.0, 1.0f}, {1e300, 1.0f}}) {
        GR_Window_SetSwfAALevel(given);
        EXPECT_EQ(GR_Window_GetSwfAALevel(), kept) << given;
    }
    EXPECT_EQ(GR_Window_GetSizeLimit(0), -1);
    GR_Window_SetSizeLimit(3, 900);
    EXPECT_EQ(GR_Window_GetSizeLimit(3), 900);
    EXPECT_EQ(GR_Window_GetSleepMargin(), 10);
    GR_Window_SetWindowSize(1024, 768);
    GR_Window_Create(320, 200);
    EXPECT_EQ(GR_Window_GetClientWidth(), 320);
    EXPECT_EQ(GR_Window_GetWindowHeight(), 768) << "window positions stay the display's pixels";
}

}  // namespace

}  // namespace Graphics_Window_test
