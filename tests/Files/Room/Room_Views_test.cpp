// Where rooms are drawn: the cache of 2D view cameras, the GUI transform and its settings, putting
// the application surface on the window with and without letter-boxing (on a real display); and,
// in loaded games, old-format views following an instance, the view-port slots and port scales of
// the view pass, and the render size a room asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../Code/VM_TestSupport.h"
#include "../Function/FunctionTestUtil.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics/TexturePackage.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/IO/IO_Pointer.h"
#include "Files/Room/Room_Views.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "RoomTestUtil.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"

namespace Room_Views_test {

namespace {

// ---- on a real display ---------------------------------------------------------------------

class ViewsOnDisplay : public texfix::TextureTest {
protected:
    int32_t Width() const override { return 960; }
    int32_t Height() const override { return 540; }
    void SetUp() override {
        texfix::TextureTest::SetUp();
        SurfaceTable_Destroy();
        GR_Window_Init();
        GR_Window_SetWindowSize(960, 540);
        GUI_ResetSettings();
        ViewCameraCache_Clear();
        camera = g_CameraManager.CreateCamera();
    }
    void TearDown() override {
        GR_D3D_SetKeepAspectRatio(false);
        g_CameraManager.Clear();
        ViewCameraCache_Clear();
        GUI_ResetSettings();
        GR_Surface_FreeAll();
        SurfaceTable_Destroy();
        GR_Window_Init();
        texfix::TextureTest::TearDown();
    }
    // Ends one graphics frame and starts the next, as the frame does.
    static void NextFrame() {
        GR_D3D_EndScene();
        GR_D3D_BeginScene();
    }
    // A surface of one colour made the application surface.
    static int32_t AppSurface(int32_t w, int32_t h, uint32_t colour) {
        const int32_t s = GR_Surface_Create(w, h, -1);
        EXPECT_GE(s, 0);
        EXPECT_TRUE(GR_Surface_PushTarget(0, s));
        GR_Draw_Clear(colour);
        EXPECT_TRUE(GR_Surface_PopTarget());
        g_ApplicationSurface = s;
        g_ApplicationWidth = w;
        g_ApplicationHeight = h;
        return s;
    }
    static bool SameMatrices(const CCamera& a, const CCamera& b) {
        for (int i = 0; i < 16; ++i)
            if (a.GetViewMat()[i] != b.GetViewMat()[i] || a.GetProjMat()[i] != b.GetProjMat()[i]) return false;
        return true;
    }
    static void Map(const float m[16], float x, float y, float* gx, float* gy) {
        *gx = m[0] * x + m[4] * y + m[12];
        *gy = m[1] * x + m[5] * y + m[13];
    }
    CCamera* camera = nullptr;
};

TEST_F(ViewsOnDisplay, ARectangleDrawnAgainIsBuiltOnceAndHalfAPixelOffTakesASecondRecord) {
    GR_Draw_SetViewForCamera(camera, 10, 20, 320, 240, 0);
    EXPECT_EQ(ViewCameraCache_Builds(), 1);
    const int32_t first = ViewCameraCache_Find(10, 20, 320, 240, 0);
    ASSERT_GE(first, 0);
    CCamera built;
    built.CopyMatrices(*camera);

    // The camera is moved elsewhere by hand; the next frame's set-up copies the record back.
    NextFrame();
    Camera_ShowArea(camera, 0, 0, 50, 50, 0);
    GR_Draw_SetViewForCamera(camera, 10, 20, 320, 240, 0);
    EXPECT_EQ(ViewCameraCache_Builds(), 1);
    EXPECT_TRUE(SameMatrices(*camera, built));
    EXPECT_EQ(camera->GetViewX(), 10);
    EXPECT_EQ(ViewCameraCache_Stamp(first), GR_DebugOverlay_FrameCount()) << "stamped with this frame";

    GR_Draw_SetViewForCamera(camera, 10.5f, 20, 320, 240, 0);
    EXPECT_EQ(ViewCameraCache_Builds(), 2);
    const int32_t second = ViewCameraCache_Find(10.5f, 20, 320, 240, 0);
    EXPECT_GE(second, 0);
    EXPECT_NE(second, first);
    // An angle is part of the rectangle too.
    GR_Draw_SetViewForCamera(camera, 10, 20, 320, 240, 0.5f);
    EXPECT_EQ(ViewCameraCache_Builds(), 3);
    // Applying made it the view drawing sees.
    float view[5];
    GR_D3D_GetCurrentView(view);
    EXPECT_FLOAT_EQ(view[2], 320);
    EXPECT_FLOAT_EQ(view[3], 240);
}

TEST_F(ViewsOnDisplay, TheSeventeenthRectangleReplacesTheRecordUsedLongestAgo) {
    for (int32_t i = 0; i < VIEW_CAMERA_CACHE_SIZE; ++i) {
        NextFrame();
        GR_Draw_SetViewForCamera(camera, float(i * 10), 0, 100, 100, 0);
    }
    const int32_t recordOfOne = ViewCameraCache_Find(10, 0, 100, 100, 0);
    // Rectangle 0 is used again: rectangle 1 is now the one used longest ago.
    NextFrame();
    GR_Draw_SetViewForCamera(camera, 0, 0, 100, 100, 0);
    NextFrame();
    GR_Draw_SetViewForCamera(camera, 999, 0, 100, 100, 0);
    EXPECT_EQ(ViewCameraCache_Builds(), VIEW_CAMERA_CACHE_SIZE + 1);
    EXPECT_EQ(ViewCameraCache_Find(10, 0, 100, 100, 0), -1);
    EXPECT_EQ(ViewCameraCache_Find(999, 0, 100, 100, 0), recordOfOne);
    for (int32_t i : {0, 2, 15}) EXPECT_GE(ViewCameraCache_Find(float(i * 10), 0, 100, 100, 0), 0) << i;
}

TEST_F(ViewsOnDisplay, APerspectiveCameraIsBuiltAfreshAndTheDefaultViewBecomesActive) {
    float projection[16];
    Matrix_BuildPerspective(projection, 1, -1, 1, 32000);
    camera->SetProjMat(projection);
    ASSERT_FALSE(camera->Is2D());
    GR_Draw_SetViewForCamera(camera, 0, 0, 200, 100, 0);
    GR_Draw_SetViewForCamera(camera, 0, 0, 200, 100, 0);
    EXPECT_EQ(ViewCameraCache_Builds(), 0);
    EXPECT_EQ(ViewCameraCache_Find(0, 0, 200, 100, 0), -1);
    EXPECT_FLOAT_EQ(GR_CullRect[2], 200 + 0.999f);
    // Nothing for a null camera; the default camera's set-up makes it the active one.
    GR_Draw_SetViewForCamera(nullptr, 0, 0, 1, 1, 0);
    g_DefaultCamera = g_CameraManager.CreateCamera()->GetID();
    GR_Draw_SetDefaultView(0, 0, 64, 32, 0);
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), g_CameraManager.GetCamera(g_DefaultCamera));
    EXPECT_EQ(g_CameraManager.GetActiveCamera()->GetViewWidth(), 64);
    // Once the game has destroyed it, the rectangle is still shown, through a plain view.
    g_CameraManager.DestroyCamera(g_DefaultCamera);
    GR_Draw_SetDefaultView(10, 20, 48, 24, 0);
    EXPECT_EQ(g_CameraManager.GetActiveCamera(), nullptr);
    float view[5];
    GR_D3D_GetCurrentView(view);
    EXPECT_FLOAT_EQ(view[0], 10);
    EXPECT_FLOAT_EQ(view[1], 20);
    EXPECT_FLOAT_EQ(view[2], 48);
    EXPECT_FLOAT_EQ(view[3], 24);
    g_DefaultCamera = -1;
}

TEST_F(ViewsOnDisplay, AHalfSizeGuiScalesByTwoAndItsInverseMapsTheCornerBack) {
    AppSurface(960, 540, 0xFF000000u);
    GUI_SetSize(480, 270);
    float view[16], inverse[16], sx, sy, ox, oy;
    GUI_ComputeMatrices(view, inverse, &sx, &sy, &ox, &oy);
    EXPECT_EQ(sx, 2);
    EXPECT_EQ(sy, 2);
    EXPECT_EQ(ox, -480);
    EXPECT_EQ(oy, -270);
    float gx, gy;
    Map(inverse, 960, 540, &gx, &gy);
    EXPECT_FLOAT_EQ(gx, 480);
    EXPECT_FLOAT_EQ(gy, 270);
    Display_DeviceToGUI(&gx, &gy, 100, 50);
    EXPECT_FLOAT_EQ(gx, 50);
    EXPECT_FLOAT_EQ(gy, 25);
    int32_t w, h;
    GR_GetGuiSize(&w, &h);
    EXPECT_EQ(w, 480);
    EXPECT_EQ(h, 270);
    EXPECT_EQ(GUI_GetWidth(), 480);

    // Drawn through the GUI view, GUI (100, 100)-(110, 110) covers window (200, 200)-(220, 220).
    GUI_BeginDraw();
    EXPECT_EQ(g_RoomViewRect.left, 0);
    EXPECT_EQ(g_RoomViewRect.right, 480);
    EXPECT_EQ(g_RoomViewRect.bottom, 270);
    GR_Draw_SetColour(0x00FF00);
    GR_Draw_SetAlpha(1);
    GR_Draw_Rectangle(false, 100, 100, 109, 109);
    GR_Batch_Flush();
    EXPECT_EQ(Pixel(205, 205), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(Pixel(215, 215), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_EQ(Pixel(195, 205), (std::vector<int>{0, 0, 0, 255}));
    EXPECT_EQ(Pixel(105, 105), (std::vector<int>{0, 0, 0, 255}));
}

TEST_F(ViewsOnDisplay, SizesAndScalesOfZeroDivideNothing) {
    AppSurface(480, 270, 0xFF000000u);
    struct Case {
        const char* what;
        void (*set)();
        float sx, sy;
        double guiWidth;
    } cases[] = {
        // A GUI size of 0 counts as not set: the application surface's size.
        {"gui size 0 x 0", [] { GUI_SetSize(0, 0); }, 2, 2, 480},
        {"gui size 0 wide", [] { GUI_SetSize(0, 135); }, 2, 4, 480},
        // Maximised: scales as given, a scale of 0 counts as 1; the GUI spans the window.
        {"maximise 0, 0", [] { const float v[2] = {0, 0}; GUI_SetMaximise(2, v); }, 1, 1, 960},
        {"maximise -1, -1", [] { const float v[2] = {-1, -1}; GUI_SetMaximise(2, v); }, 1, 1, 960},
        {"maximise 2", [] { const float v[1] = {2}; GUI_SetMaximise(1, v); }, 2, 1, 480},
        {"maximise no number",
         [] {
             const float v[2] = {std::numeric_limits<float>::quiet_NaN(), 4};
             GUI_SetMaximise(2, v);
         },
         1, 4, 960},
        // Scales whose inverse is past the float range count as 1 too; a denormal whose inverse is
        // still finite stays.
        {"maximise smallest denormals",
         [] {
             const float v[2] = {std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min()};
             GUI_SetMaximise(2, v);
         },
         1, 1, 960},
        {"maximise 1e-39", [] { const float v[2] = {1e-39f, 2}; GUI_SetMaximise(2, v); }, 1, 2, 960},
        {"maximise infinity", [] { const float v[2] = {INFINITY, -INFINITY}; GUI_SetMaximise(2, v); }, 1, 1, 960},
        {"maximise 3e-39", [] { const float v[2] = {3e-39f, 1}; GUI_SetMaximise(2, v); }, 3e-39f, 1,
         std::trunc(960.0 / double(3e-39f))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        float view[16], inverse[16], sx, sy, ox, oy;
        GUI_ComputeMatrices(view, inverse, &sx, &sy, &ox, &oy);
        EXPECT_EQ(sx, c.sx);
        EXPECT_EQ(sy, c.sy);
        for (float v : inverse) EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(GUI_GetWidth(), c.guiWidth);
        // Window (0, 0) maps to GUI (0, 0) when the scale counts as 1 or is kept (no offsets).
        float gx = -1, gy = -1;
        Display_DeviceToGUI(&gx, &gy, 0, 0);
        EXPECT_EQ(gx, 0);
        EXPECT_EQ(gy, 0);
    }
    // Maximised with offsets: GUI (0, 0) sits at window (x offset, y offset).
    const float v[4] = {2, 2, 100, 50};
    GUI_SetMaximise(4, v);
    float view[16], inverse[16], sx, sy, ox, oy, gx, gy;
    GUI_ComputeMatrices(view, inverse, &sx, &sy, &ox, &oy);
    Map(inverse, 100, 50, &gx, &gy);
    EXPECT_FLOAT_EQ(gx, 0);
    EXPECT_FLOAT_EQ(gy, 0);
    EXPECT_EQ(GUI_GetHeight(), 270);
}

TEST_F(ViewsOnDisplay, KeepingTheAspectLetterBoxesAndRecordsTheSideBars) {
    GR_D3D_SetKeepAspectRatio(true);
    struct Case {
        int32_t w, h;
        int32_t record[4];
        std::vector<std::pair<int32_t, int32_t>> lit, bars;
    } cases[] = {
        // 960 x 270: bars above and below, yet the record keeps top 0 and the window's height.
        {960, 270, {0, 0, 960, 540}, {{480, 140}, {480, 400}, {5, 270}}, {{480, 130}, {480, 410}}},
        // 480 x 540: bars left and right; the left bar's width and its right edge.
        {480, 540, {240, 0, 720, 540}, {{245, 270}, {715, 270}, {480, 5}}, {{235, 270}, {725, 270}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        GR_D3D_SetViewport(0, 0, 960, 540);
        GR_D3D_SetView(0, 0, 960, 540, 0);
        GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
        const int32_t s = AppSurface(c.w, c.h, 0xFF0000FFu);
        App_DrawSurfaceToWindow(s, 0, 0, 960, 540, true, true);
        for (auto [x, y] : c.lit) EXPECT_EQ(Pixel(x, y), (std::vector<int>{255, 0, 0, 255})) << x << "," << y;
        for (auto [x, y] : c.bars) EXPECT_EQ(Pixel(x, y), (std::vector<int>{0, 0, 0, 255})) << x << "," << y;
        int32_t r[4];
        GR_Window_GetLetterbox(&r[0], &r[1], &r[2], &r[3]);
        EXPECT_EQ(std::vector<int32_t>(r, r + 4), std::vector<int32_t>(c.record, c.record + 4));
        // The window's own rectangle agrees on the side bars.
        int32_t x1, y1, x2, y2;
        GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
        EXPECT_EQ(x1, c.record[0]);
        EXPECT_EQ(x2, c.record[2]);
        GR_Surface_Free(s, true);
    }
    // Without keeping the aspect the whole window is used; a missing surface draws nothing.
    const int32_t s = AppSurface(480, 540, 0xFF00FF00u);
    App_DrawSurfaceToWindow(s, 0, 0, 960, 540, false, true);
    EXPECT_EQ(Pixel(5, 270), (std::vector<int>{0, 255, 0, 255}));
    App_DrawSurfaceToWindow(12345, 0, 0, 960, 540, true, true);
}

// ---- in loaded games -------------------------------------------------------------------------

class ViewsInGames : public roomtest::RoomFixture {
protected:
    // An old-format game: object 0 with one instance at (x, 300) in a w x 1000 room with views on.
    void LoadOld(std::vector<kit::RoomViewDef> views, int32_t roomWidth = 1000, int32_t x = 700) {
        p = kit::Package{7};
        p.objects = {kit::ObjectDef{.name = "thing"}};
        kit::RoomDef room{.name = "r_views", .width = roomWidth, .height = 1000, .flags = 1};
        room.views = std::move(views);
        room.instances = {{.x = x, .y = 300, .object = 0, .id = 100001}};
        p.rooms = {room};
        p.gen8.roomOrder = {0};
        p.gen8.lastInstanceId = 100001;
        ASSERT_TRUE(Load(p)) << Code_LastLoadError();
        Run_Start();
        ASSERT_NE(CurrentRoom, nullptr);
    }
    void SetUp() override {
        roomtest::RoomFixture::SetUp();
        GR_Window_Init();
    }
    // Ends the game as the fixture's tear-down does, so that the next one can be loaded.
    void Unload() {
        Runner_FreeAll();
        GC_StopThread();
        kit::ResetGameTimer();
        Error_SetVariableTablesReady(true);
        kit::ResetErrorState();
        g_PendingRoom = -1;
        g_GameRunning = false;
    }
    void TearDown() override {
        GR_Window_Init();
        GR_D3D_SetDisplaySize(1024, 768);
        roomtest::RoomFixture::TearDown();
    }
    kit::Package p{7};
};

TEST_F(ViewsInGames, AnOldFormatViewFollowsWithinItsBorderAtItsSpeedAndInsideTheRoom) {
    struct Case {
        const char* what;
        int32_t roomWidth, wview, hspeed;
        float x;
        double expected;
    } cases[] = {
        {"border 32, target at 700", 1000, 640, -1, 700, 92},
        {"speed 10", 1000, 640, 10, 700, 10},
        {"wider than the room", 500, 640, -1, 700, -140},
        {"border wider than half the view: centred", 1000, 60, -1, 700, 670},
        {"a target at no number stays put", 1000, 640, -1, std::numeric_limits<float>::quiet_NaN(), 0},
        {"a target far away: the room's edge", 1000, 640, -1, 3e38f, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadOld({{.visible = true, .wview = c.wview, .hview = 480, .hborder = 32, .hspeed = c.hspeed, .object = 0}},
                c.roomWidth);
        CInstance* target = CurrentRoom->active.first;
        ASSERT_NE(target, nullptr);
        target->x = c.x;
        Room_UpdateViews();
        EXPECT_EQ(CurrentRoom->views[0]->xview, c.expected);
        EXPECT_EQ(CurrentRoom->views[0]->yview, 0) << "300 is inside the vertical borders";
        Unload();
    }
}

TEST_F(ViewsInGames, AFollowedInstanceIdThatIsDeactivatedDoesNotCount) {
    LoadOld({{.visible = true, .wview = 640, .hview = 480, .object = 100001}});
    CurrentRoom->active.first->instFlags |= 0x2;
    Room_UpdateViews();
    EXPECT_EQ(CurrentRoom->views[0]->xview, 0);
    CurrentRoom->active.first->instFlags &= ~0x2u;
    Room_UpdateViews();
    EXPECT_EQ(CurrentRoom->views[0]->xview, 92);
}

TEST_F(ViewsInGames, TheViewPassFillsTheSlotsOfVisibleViewsAndScalesPortsToTheSurface) {
    GR_Window_SetWindowSize(1280, 480);
    LoadOld({{.visible = true, .wview = 100, .hview = 100, .xport = 0, .yport = 0, .wport = 320, .hport = 240},
             {.visible = false},
             {.visible = true, .wview = 100, .hview = 100, .xport = 320, .yport = 0, .wport = 320, .hport = 240}});
    Room_UpdateViews();
    EXPECT_TRUE(GR_Window_GetViewPort(0)->used);
    EXPECT_FALSE(GR_Window_GetViewPort(1)->used);
    EXPECT_TRUE(GR_Window_GetViewPort(2)->used);
    EXPECT_EQ(GR_Window_GetViewPort(2)->portX, 320);
    // No application surface: the window's 1280 x 480 over the ports' 640 x 240.
    EXPECT_EQ(GR_Window_GetPortScaleX(), 2);
    EXPECT_EQ(GR_Window_GetPortScaleY(), 2);

    // Ports of no width or height keep the scale at 1.
    for (int32_t i : {0, 2}) CurrentRoom->views[i]->wport = CurrentRoom->views[i]->hport = 0;
    CurrentRoom->views[2]->xport = 0;
    Room_UpdateViews();
    EXPECT_EQ(GR_Window_GetPortScaleX(), 1);
    EXPECT_EQ(GR_Window_GetPortScaleY(), 1);
    // Ports at the ends of int32 neither overflow nor divide by zero.
    CurrentRoom->views[0]->xport = INT32_MIN;
    CurrentRoom->views[2]->xport = INT32_MAX;
    CurrentRoom->views[2]->wport = INT32_MAX;
    Room_UpdateViews();
    EXPECT_GT(GR_Window_GetPortScaleX(), 0);
    EXPECT_LT(GR_Window_GetPortScaleX(), 1e-6);

    // Views off: every room slot is cleared.
    CurrentRoom->enableViews = false;
    Room_UpdateViews();
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i) EXPECT_FALSE(GR_Window_GetViewPort(i)->used) << i;
    EXPECT_EQ(GR_Window_GetPortScaleX(), 1);
}

TEST_F(ViewsInGames, TheRenderSizeIsTheRoomOrItsPortsWithinTheDisplay) {
    GR_D3D_SetDisplaySize(800, 600);
    LoadOld({{.visible = true, .xport = 10, .yport = 20, .wport = 300, .hport = 200}});
    int32_t w = 0, h = 0;
    // Entering the room set it from the visible ports.
    GR_D3D_GetRenderSize(&w, &h);
    EXPECT_EQ(w, 310);
    EXPECT_EQ(h, 220);
    CurrentRoom->views[0]->wport = 5000;
    Room_UpdatePortSize();
    GR_D3D_GetRenderSize(&w, &h);
    EXPECT_EQ(w, 800);
    // Views off: the room's 1000 x 1000, within the display.
    CurrentRoom->enableViews = false;
    Room_UpdatePortSize();
    GR_D3D_GetRenderSize(&w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
    CurrentRoom->width = 300;
    Room_UpdatePortSize();
    GR_D3D_GetRenderSize(&w, &h);
    EXPECT_EQ(w, 300);
    // No visible view: the extent starts from 8 x 8.
    CurrentRoom->enableViews = true;
    CurrentRoom->views[0]->visible = false;
    Room_UpdatePortSize();
    GR_D3D_GetRenderSize(&w, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
}

}  // namespace

}  // namespace Room_Views_test
