// Cameras in a loaded new-format game: following, update scripts (also ones that destroy their
// camera), ids, the projection read-back, the view area an applied camera sets, the room hooks, the
// saved block (and refused ones), and the built-ins' messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../Code/VM_TestSupport.h"
#include "../Function/FunctionTestUtil.h"
#include "../Room/RoomTestUtil.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Files/Script/Script_Main.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"
#include "Files/Room/Room_Views.h"

namespace Graphics_Camera_test {

namespace {

using roomtest::Lines;

constexpr int32_t kTarget = 100001;

Val R(double d) { return Val::Real(d); }

Val MethodValue(TRoutine routine) {
    Val v;
    v.v.kind = KIND_OBJECT;
    v.v.pObj = JS_CreateBuiltinFunction(routine, 0, false);
    return v;
}

class Cameras : public roomtest::RoomFixture {
protected:
    kit::Package p{17};

    // Object 0 with one instance at (500, 300) in a 1000 x 1000 room; script 0 prints "@updated".
    void LoadGame(std::vector<kit::RoomViewDef> views = {}, bool persistent = false) {
        p.objects = {kit::ObjectDef{.name = "thing"}};
        p.scripts = {{"scr_update", p.AddCode("vsl_Script_scr_update", roomtest::Say("updated"))}};
        kit::RoomDef room{.name = "r_big", .width = 1000, .height = 1000, .persistent = persistent,
                          .flags = views.empty() ? 0u : 1u};
        room.views = std::move(views);
        room.instances = {{.x = 500, .y = 300, .object = 0, .id = kTarget}};
        kit::RoomDef other{.name = "r_other"};
        p.rooms = {room, other};
        p.gen8.roomOrder = {0, 1};
        p.gen8.lastInstanceId = kTarget;
        ASSERT_TRUE(Load(p, [] { Camera_Init(); })) << Code_LastLoadError();
        ASSERT_TRUE(Script_Prepare());
        Run_Start();
        ASSERT_NE(CurrentRoom, nullptr);
    }
    void TearDown() override {
        GR_TargetYSign = 1;
        roomtest::RoomFixture::TearDown();
    }

    static Val Call(const char* name, std::initializer_list<Val> args = {}) {
        std::vector<Val> copies(args);
        return BuiltinTest::CallWith(name, copies);
    }
    static std::string ErrorOf(const char* name, std::initializer_list<Val> args = {}) {
        std::vector<Val> copies(args);
        try {
            BuiltinTest::CallWith(name, copies);
        } catch (const PZVSLException& e) {
            return vmtest::MessageOf(e);
        }
        return "";
    }
    // A camera showing (0, 0, 100, 100) that follows the instance.
    static CCamera* Follower(float speed, float border) {
        const int32_t id = int32_t(Call("camera_create_view", {R(0), R(0), R(100), R(100), R(0), R(kTarget), R(speed),
                                                               R(speed), R(border), R(border)}).Real());
        return g_CameraManager.GetCamera(id);
    }
};

TEST_F(Cameras, FollowingKeepsTheBorderWithinTheSpeedAndTheRoom) {
    LoadGame();
    struct Case {
        float speed, border;
        int32_t roomWidth;
        float x, y;
    } cases[] = {
        {0, 10, 1000, 0, 0},       // speed 0 freezes both axes
        {5, 10, 1000, 5, 5},       // at most 5 a step
        {-1, 10, 1000, 410, 210},  // the target 10 inside the right and bottom edges
        {-1, 60, 1000, 450, 250},  // a border of half the view or more centres the target
        {-1, 10, 80, -20, 210},    // a room narrower than the view: its right edges meet
    };
    for (const Case& c : cases) {
        CurrentRoom->width = c.roomWidth;
        CCamera* camera = Follower(c.speed, c.border);
        ASSERT_NE(camera, nullptr);
        ASSERT_TRUE(camera->Update());
        EXPECT_EQ(camera->GetViewX(), c.x) << c.speed << " " << c.border << " " << c.roomWidth;
        EXPECT_EQ(camera->GetViewY(), c.y) << c.speed << " " << c.border << " " << c.roomWidth;
        // The matrices were rebuilt around the new rectangle: its centre is the eye.
        EXPECT_FLOAT_EQ(camera->GetInvViewProjMat()[12], c.x + 50);
        g_CameraManager.DestroyCamera(camera->GetID());
    }
}

TEST_F(Cameras, TheTargetIsAnInstanceIdOrTheFirstLiveInstanceOfAnObject) {
    LoadGame();
    CCamera* camera = Follower(-1, 10);
    camera->target = 0;  // object 0
    ASSERT_TRUE(camera->Update());
    EXPECT_EQ(camera->GetViewX(), 410);
    // A deactivated target leaves the view where it is, by id or by object.
    camera->SetViewX(0);
    Instance_Find(kTarget)->instFlags |= INSTFLAG_DEACTIVATED;
    for (int32_t target : {0, kTarget}) {
        camera->target = target;
        ASSERT_TRUE(camera->Update());
        EXPECT_EQ(camera->GetViewX(), 0) << target;
    }
    Instance_Find(kTarget)->instFlags &= ~INSTFLAG_DEACTIVATED;
}

TEST_F(Cameras, AnUpdateScriptStopsFollowingAndMinusOneRestoresIt) {
    LoadGame();
    CCamera* camera = Follower(-1, 10);
    const int32_t id = camera->GetID();
    Call("camera_set_update_script", {R(id), R(0)});
    ASSERT_TRUE(camera->Update());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"updated"}));
    EXPECT_EQ(camera->GetViewX(), 0);
    Call("camera_set_update_script", {R(id), R(-1)});
    ASSERT_TRUE(camera->Update());
    EXPECT_EQ(camera->GetViewX(), 410);
    EXPECT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Call("camera_get_update_script", {R(id)}).Real(), -1);
}

// A camera script that names no script writes no result: what the call collects it in must not
// release anything it did not hold.
TEST_F(Cameras, AScriptNamingNoScriptReleasesNothing) {
    LoadGame();
    CCamera* camera = Follower(-1, 10);
    Call("camera_set_update_script", {R(camera->GetID()), R(9999)});
    SharedString* record = SharedString_New("left on the stack");
    constexpr int32_t kHeld = 1000;
    record->refCount = kHeld;
    for (int i = 0; i < 8; ++i) {
        roomtest::LeaveStringsOnTheStack(record);
        ASSERT_TRUE(camera->Update());
    }
    EXPECT_EQ(record->refCount.load(), kHeld);
    record->refCount = 1;
    SharedString_Release(record);
}

// Camera scripts may destroy the camera they run for: whoever called them must find out, not go
// on with a freed camera (the sanitizer build would catch that).
TEST_F(Cameras, AScriptThatDestroysItsCameraEndsWhatCalledIt) {
    LoadGame();
    static int32_t s_Victim = -1;
    static bool s_Replace = false;
    const TRoutine destroy = [](RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
        g_CameraManager.DestroyCamera(s_Victim);
        // A new camera takes the freed slot: the same id names another camera now.
        if (s_Replace) g_CameraManager.CreateCamera();
        RValue_SetUndefined(r);
    };
    for (bool replace : {false, true}) {
        s_Replace = replace;
        CCamera* camera = Follower(-1, 10);
        s_Victim = camera->GetID();
        Val method = MethodValue(destroy);
        camera->SetUpdateScript(&method.v);
        camera->MarkViewChanged();
        EXPECT_FALSE(camera->Update()) << replace;
        EXPECT_EQ(g_CameraManager.GetCamera(s_Victim) != nullptr, replace);

        camera = Follower(-1, 10);
        s_Victim = camera->GetID();
        camera->SetBeginScript(&method.v);
        EXPECT_FALSE(camera->CallBeginScript()) << replace;

        // The region of a changed camera is brought up to date first: through its update script.
        camera = Follower(-1, 10);
        s_Victim = camera->GetID();
        camera->SetUpdateScript(&method.v);
        camera->MarkViewChanged();
        float corners[8];
        EXPECT_FALSE(Camera_GetRegionCorners(s_Victim, corners)) << replace;
    }
}

// The frame's view pass while an update script tears down the cameras of every view, points a
// view at ids that name nothing and brings a saved camera set back: each view's camera is looked
// up again, nothing freed is touched (the sanitizer build would catch that).
TEST_F(Cameras, AViewPassSurvivesAScriptThatReplacesEveryCamera) {
    kit::RoomViewDef view{.visible = true, .wview = 100, .hview = 100, .hspeed = -1, .vspeed = -1, .object = 0};
    LoadGame({view, view, view});
    static CBuffer* s_Saved = nullptr;
    static int32_t s_Calls = 0;
    LocalBuffer saved(4096, buffer_grow, 1);
    Camera_SaveAll(&saved);
    s_Saved = &saved;
    s_Calls = 0;
    const TRoutine wreck = [](RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
        ++s_Calls;
        for (int32_t i = 0; i < 3; ++i) g_CameraManager.DestroyCamera(CurrentRoom->views[i]->camera);
        CurrentRoom->views[1]->camera = -7;
        CurrentRoom->views[2]->camera = 2000000000;
        s_Saved->Seek(0, 0);
        Camera_LoadAll(s_Saved);
        for (int32_t i = 0; i < 4; ++i) g_CameraManager.CreateCamera();
        RValue_SetUndefined(r);
    };
    Val method = MethodValue(wreck);
    for (int32_t i = 0; i < 3; ++i)
        g_CameraManager.GetCamera(CurrentRoom->views[i]->camera)->SetUpdateScript(&method.v);
    Room_UpdateViews();
    // View 0's script ran; the saved cameras came back without scripts, so no later view ran one.
    EXPECT_EQ(s_Calls, 1);
    EXPECT_NE(g_CameraManager.GetCamera(CurrentRoom->views[0]->camera), nullptr);
    Room_UpdateViews();
    s_Saved = nullptr;
}

TEST_F(Cameras, IdsAreSlotsAndADestroyedIdIsTakenAgain) {
    LoadGame();
    EXPECT_EQ(Call("camera_get_default").Real(), 0);
    std::vector<double> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(Call("camera_create").Real());
    EXPECT_EQ(ids, (std::vector<double>{1, 2, 3, 4}));
    Call("camera_destroy", {R(3)});
    EXPECT_EQ(Call("camera_get_view_x", {R(3)}).Real(), -1);  // no camera: -1
    EXPECT_EQ(Call("camera_create").Real(), 3);
    EXPECT_EQ(Call("camera_create").Real(), 5);
    // camera_create has speeds 0: a target does not move it.
    CCamera* frozen = g_CameraManager.GetCamera(5);
    frozen->target = kTarget;
    frozen->SetViewWidth(100);
    frozen->SetViewHeight(100);
    ASSERT_TRUE(frozen->Update());
    EXPECT_EQ(frozen->GetViewX(), 0);
    // The default can only be set to a camera.
    Call("camera_set_default", {R(77)});
    EXPECT_EQ(Call("camera_get_default").Real(), 0);
    Call("camera_set_default", {R(5)});
    EXPECT_EQ(Call("camera_get_default").Real(), 5);
}

// Ids that name no camera (negative, huge, freed) do nothing and answer -1; sizes,
// positions and speeds that are not finite follow, build, apply and map without undefined
// conversions (the sanitizer build would catch them).
TEST_F(Cameras, IdsThatNameNothingAndValuesThatAreNotFinite) {
    LoadGame();
    const Val freed = Call("camera_create");
    Call("camera_destroy", {freed});
    const double inf = INFINITY, nan = NAN;
    // (Ids that are not finite convert to 0, the default camera.)
    for (double id : {-1.0, -5.0, 2147483647.0, freed.Real()}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(Call("camera_get_view_x", {R(id)}).Real(), -1);
        EXPECT_EQ(Call("camera_apply", {R(id)}).Real(), -1);
        EXPECT_EQ(Call("camera_set_view_pos", {R(id), R(1), R(2)}).Real(), -1);
        Call("camera_destroy", {R(id)});
        const Val value = R(id);
        float corners[8];
        EXPECT_FALSE(Camera_GetRegionCorners(RValue_ToInt32(&value.v), corners));
    }
    for (double bad : {nan, inf, -inf, 0.0, -1e30}) {
        SCOPED_TRACE(bad);
        const Val id = Call("camera_create_view", {R(bad), R(bad), R(bad), R(bad), R(bad), R(kTarget), R(bad),
                                                   R(bad), R(bad), R(bad)});
        CCamera* c = g_CameraManager.GetCamera(int32_t(id.Real()));
        ASSERT_NE(c, nullptr);
        c->MarkViewChanged();
        EXPECT_TRUE(c->Update());
        Call("camera_apply", {id});
        float corners[8];
        EXPECT_TRUE(Camera_GetRegionCorners(c->GetID(), corners));
        EXPECT_EQ(RealsOf(Call("camera_get_proj_mat", {id})).size(), 16u);
        Call("camera_destroy", {id});
    }
}

TEST_F(Cameras, TheProjectionReadBackIsFlippedOnTheScreenOnly) {
    LoadGame();
    const Val id = Call("camera_create_view", {R(0), R(0), R(200), R(100)});
    GR_TargetYSign = 1;
    const std::vector<double> screen = RealsOf(Call("camera_get_proj_mat", {id}));
    GR_TargetYSign = -1;
    const std::vector<double> surface = RealsOf(Call("camera_get_proj_mat", {id}));
    ASSERT_EQ(screen.size(), 16u);
    ASSERT_EQ(surface.size(), 16u);
    EXPECT_NEAR(surface[5], 2.0 / 100, 1e-7);
    EXPECT_DOUBLE_EQ(screen[5], -surface[5]);
    EXPECT_DOUBLE_EQ(screen[0], surface[0]);
}

TEST_F(Cameras, AMatrixSetterRebuildsAPendingMoveFirst) {
    LoadGame();
    const Val id = Call("camera_create_view", {R(0), R(0), R(200), R(100)});
    Call("camera_set_view_pos", {id, R(50), R(60)});
    const Val identity = Reals({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    Call("camera_set_view_mat", {id, identity});
    CCamera* c = g_CameraManager.GetCamera(int32_t(id.Real()));
    EXPECT_FALSE(c->NeedsRebuild());
    EXPECT_EQ(RealsOf(Call("camera_get_view_mat", {id}))[12], 0);
    // The projection is the one rebuilt for the moved rectangle's size.
    EXPECT_FLOAT_EQ(c->GetProjMat()[0], 2.0f / 200);
}

TEST_F(Cameras, ApplyingSetsTheViewAreaTheMatricesShow) {
    LoadGame();
    // The area's angle is read back from where the view's up axis points: a quarter turn one way
    // reads as three quarters the other.
    struct Case {
        float x, y, w, h, angle, readBack;
    } cases[] = {{10, 20, 200, 100, 0, 0}, {0, 0, 64, 32, 90, 270}, {-30, 5, 50, 80, 180, 180}};
    for (const Case& k : cases) {
        const Val id = Call("camera_create_view", {R(k.x), R(k.y), R(k.w), R(k.h), R(k.angle)});
        Call("camera_apply", {id});
        float area[5];
        GR_D3D_GetCurrentView(area);
        EXPECT_NEAR(area[0], k.x, 1e-3) << k.angle;
        EXPECT_NEAR(area[1], k.y, 1e-3) << k.angle;
        EXPECT_NEAR(area[2], k.w, 1e-3) << k.angle;
        EXPECT_NEAR(area[3], k.h, 1e-3) << k.angle;
        EXPECT_NEAR(area[4], k.readBack, 1e-2) << k.angle;
        EXPECT_TRUE(g_CameraManager.GetCamera(int32_t(id.Real()))->Is2D());
    }
}

TEST_F(Cameras, AnObjectTargetReadsBackAsAnInstanceReference) {
    LoadGame();
    const Val id = Call("camera_create");
    Call("camera_set_view_target", {id, R(3)});
    const Val target = Call("camera_get_view_target", {id});
    EXPECT_EQ(target.Kind(), uint32_t(KIND_REF));
    EXPECT_EQ(RValue_ToInt32(&target.v), 3);
    Call("camera_set_view_target", {id, R(-1)});
    const Val none = Call("camera_get_view_target", {id});
    EXPECT_EQ(none.Kind(), uint32_t(KIND_REAL));
    EXPECT_EQ(none.Real(), -1);
}

TEST_F(Cameras, AMethodScriptOutlivesACollectionUntilItsCameraLetsGo) {
    LoadGame();
    static int32_t s_Calls = 0;
    const Val id = Call("camera_create");
    static CScriptObject* watch = nullptr;
    GC_AddEngineRoot(&watch);
    auto* weak = new CWeakRef();
    watch = weak;
    {
        Val method = MethodValue([](RValue* r, CInstance*, CInstance*, int32_t, RValue*) {
            ++s_Calls;
            RValue_SetUndefined(r);
        });
        weak->SetTarget(method.v.pObj);
        Call("camera_set_begin_script", {id, method});
    }
    GC_Collect(4);
    GC_Collect(4);
    GC_WaitForThread();
    ASSERT_NE(weak->target, nullptr);
    EXPECT_TRUE(g_CameraManager.GetCamera(int32_t(id.Real()))->CallBeginScript());
    EXPECT_EQ(s_Calls, 1);
    Call("camera_destroy", {id});
    GC_Collect(4);
    GC_Collect(4);
    GC_WaitForThread();
    EXPECT_EQ(weak->target, nullptr);
    watch = nullptr;
    GC_RemoveEngineRoot(&watch);
}

TEST_F(Cameras, RoomViewsGetCopiesThatGoWithTheRoom) {
    kit::RoomViewDef view{.visible = true, .xview = 0, .yview = 0, .wview = 100, .hview = 100, .hborder = 10,
                          .vborder = 10, .hspeed = -1, .vspeed = -1, .object = 0};
    LoadGame({view});
    // Default camera 0, the room's own camera 1 (made at load), the entered copy 2.
    EXPECT_EQ(Room_Get(0)->views[0]->camera, 1);
    EXPECT_EQ(Call("view_get_camera", {R(0)}).Real(), 2);
    EXPECT_EQ(Call("view_get_camera", {R(12)}).Real(), 2);  // outside 0..7: view 0
    CCamera* copy = g_CameraManager.GetCamera(2);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->roomCreated);
    EXPECT_EQ(copy->target, 0);
    EXPECT_EQ(copy->borderX, 10);
    // The frame's view pass makes it follow.
    Room_UpdateViews();
    EXPECT_EQ(copy->GetViewX(), 410);
    // Leaving the room takes the copy; the room's own camera stays.
    SwitchRoom(1);
    EXPECT_EQ(g_CameraManager.GetCamera(2), nullptr);
    EXPECT_NE(g_CameraManager.GetCamera(1), nullptr);
    EXPECT_EQ(Call("view_get_camera", {R(0)}).Real(), -1);
}

TEST_F(Cameras, APersistentRoomKeepsItsCopies) {
    LoadGame({kit::RoomViewDef{.visible = true}}, true);
    SwitchRoom(1);
    ASSERT_NE(g_CameraManager.GetCamera(2), nullptr);
    EXPECT_TRUE(g_CameraManager.GetCamera(2)->persistent);
    SwitchRoom(0);
    EXPECT_EQ(Call("view_get_camera", {R(0)}).Real(), 2);
}

TEST_F(Cameras, ViewBuiltinsReachTheCurrentRoomsViews) {
    LoadGame();
    Call("view_set_xport", {R(3), R(12.6)});
    Call("view_set_visible", {R(3), R(0.7)});
    Call("view_set_surface_id", {R(3), R(4)});
    EXPECT_EQ(Call("view_get_xport", {R(3)}).Real(), 13);
    EXPECT_EQ(Call("view_get_visible", {R(3)}).Real(), 1);
    EXPECT_EQ(Call("view_get_surface_id", {R(3)}).Real(), 4);
    EXPECT_EQ(CurrentRoom->views[3]->xport, 13);
}

// ---- saved block ----

class CameraSaves : public Cameras {
protected:
    LocalBuffer buffer{4096, buffer_grow, 1};
    bool Check() {
        buffer.Seek(0, 0);
        SaveCheck check(&buffer);
        return Camera_CheckSaved(check);
    }
    // The check of a block written on its own into a buffer of exactly its size.
    static bool CheckExact(const std::function<void(IBuffer*)>& write) {
        LocalBuffer grow(64, buffer_grow, 1);
        write(&grow);
        LocalBuffer exact(grow.m_position, buffer_fixed, 1);
        std::memcpy(exact.m_data, grow.m_data, size_t(grow.m_position));
        SaveCheck check(&exact);
        return Camera_CheckSaved(check);
    }
};

TEST_F(CameraSaves, ALoadRestoresCamerasAtTheirIdsWithMethodsAsMinusOne) {
    LoadGame();
    for (int i = 0; i < 4; ++i) Call("camera_create");
    Call("camera_destroy", {R(2)});
    Call("camera_set_view_pos", {R(3), R(7), R(8)});
    Call("camera_set_view_target", {R(3), R(kTarget)});
    Call("camera_set_end_script", {R(3), R(0)});
    Val method = MethodValue([](RValue* r, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetUndefined(r); });
    Call("camera_set_begin_script", {R(3), method});
    Camera_SaveAll(&buffer);
    Call("camera_destroy", {R(3)});
    Call("camera_create_view", {R(1), R(1), R(1), R(1)});

    ASSERT_TRUE(Check());
    buffer.Seek(0, 0);
    Camera_LoadAll(&buffer);
    std::vector<int32_t> present;
    for (int32_t id = 0; id < 8; ++id)
        if (g_CameraManager.GetCamera(id)) present.push_back(id);
    EXPECT_EQ(present, (std::vector<int32_t>{0, 1, 3, 4}));
    EXPECT_EQ(Call("camera_get_view_x", {R(3)}).Real(), 7);
    EXPECT_EQ(Call("camera_get_begin_script", {R(3)}).Real(), -1);
    EXPECT_EQ(Call("camera_get_end_script", {R(3)}).Real(), 0);
    const Val target = Call("camera_get_view_target", {R(3)});
    EXPECT_EQ(RValue_ToInt32(&target.v), kTarget);
    EXPECT_TRUE(g_CameraManager.GetCamera(3)->NeedsRebuild());
    // Camera scripts still run after the load: the room is not entered again to give them an instance.
    Lines().clear();
    EXPECT_TRUE(g_CameraManager.GetCamera(3)->CallEndScript());
    EXPECT_EQ(Lines(), (std::vector<std::string>{"updated"}));
}

// Ids size the slot array: a saved id far beyond its slot, or a count the save cannot hold, is
// refused before any camera of the running game goes.
TEST_F(CameraSaves, BlocksThatCannotBeRightAreRefused) {
    LoadGame();
    auto record = [](IBuffer* b, int32_t id) {
        Save_S32(b, 1);
        Save_S32(b, id);
        for (int k = 0; k < 105; ++k) Save_F32(b, 0);
        for (int k = 0; k < 6; ++k) Save_S32(b, 0);
    };
    struct Case {
        const char* what;
        std::function<void(IBuffer*)> write;
        bool ok;
    } cases[] = {
        {"one camera in its slot", [&](IBuffer* b) { Save_S32(b, 2); Save_S32(b, 0); record(b, 1); }, true},
        {"an id that is not its slot", [&](IBuffer* b) { Save_S32(b, 1); record(b, 2000000000); }, false},
        {"an id of another slot", [&](IBuffer* b) { Save_S32(b, 2); record(b, 1); Save_S32(b, 0); }, false},
        {"a count beyond the buffer", [](IBuffer* b) { Save_S32(b, 1 << 19); Save_S32(b, 0); }, false},
        {"a negative count", [](IBuffer* b) { Save_S32(b, -4); }, false},
        {"a presence flag of 7", [](IBuffer* b) { Save_S32(b, 1); Save_S32(b, 7); }, false},
        {"a record cut short", [](IBuffer* b) { Save_S32(b, 1); Save_S32(b, 1); Save_S32(b, 0); Save_F32(b, 0); }, false},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckExact(c.write), c.ok) << c.what;
    // The running game's cameras are untouched by a check.
    EXPECT_NE(g_CameraManager.GetCamera(0), nullptr);
}

TEST_F(Cameras, ArgumentProblemsRaiseTheirMessages) {
    LoadGame();
    const Val id = Call("camera_create");
    const Val fifteen = Reals({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    struct Case {
        const char* name;
        std::vector<Val> args;
        const char* message;
    } cases[] = {
        {"camera_create", {R(1)}, "camera_create() - doesn't take any arguments"},
        {"camera_create_view", {R(0), R(0), R(1)}, "camera_create_view() - must have at least 4 arguments"},
        {"camera_apply", {}, "camera_apply() - wrong number of arguments"},
        {"camera_get_view_target", {id, id}, "camera_get_view_target() - wrong number of arguments"},
        {"view_get_camera", {}, "view_get_camera() - wrong number of arguments"},
        {"camera_set_view_mat", {id, R(3)}, "camera_set_view_mat() - array invalid (has it been created properly?)"},
        {"camera_set_proj_mat", {id, fifteen}, "camera_set_proj_mat() - must be 16 entries in array"},
        {"camera_set_begin_script", {id, Val::Str("s")}, "camera_set_begin_script :: invalid script reference"},
    };
    for (Case& c : cases) {
        std::string message;
        try {
            BuiltinTest::CallWith(c.name, c.args);
        } catch (const PZVSLException& e) {
            message = vmtest::MessageOf(e);
        }
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
    // The stored script stayed as it was.
    EXPECT_EQ(Call("camera_get_begin_script", {id}).Real(), -1);
}

}  // namespace

}  // namespace Graphics_Camera_test
