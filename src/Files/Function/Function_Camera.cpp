// The camera and view built-ins: argument checks, one call into the camera manager or the current
// room's views, and the result.
#include <cmath>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_CopiedValues.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Room/Room_Class.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Instance.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"

namespace {

using Args = RValue*;

// The exact argument count every camera built-in but the creators and the default getters checks.
bool CameraCount(const char* name, int32_t argc, int32_t wanted) {
    // Extra arguments are refused as well as missing ones: a call with 2 where 1 is wanted is
    // reported and stopped.
    if (argc == wanted) return true;
    Error_Report("%s() - wrong number of arguments", name);
    return false;
}

// The camera named by argument 0, or null (the result stays -1).
CCamera* CameraArg(RValue* result, const char* name, int32_t argc, int32_t wanted, Args args) {
    // The -1 goes in before anything can fail, so a wrong count and an unknown camera both hand
    // the script -1. Setters that write no result of their own return -1 on success too.
    RValue_SetReal(result, -1.0);
    // The count is settled before argument 0 is read, so a call without arguments never reads past
    // the end of args. Callers must test the returned pointer.
    if (!CameraCount(name, argc, wanted)) return nullptr;
    return g_CameraManager.GetCamera(PZGI32(args, 0));
}

// The result is given the array before it is sized, so a failed Resize returns that array as it
// stands, not -1. Entry i of the array is m[i], and m must point at 16 floats.
void MatrixResult(RValue* result, const float* m) {
    CScriptArray* array = CScriptArray::New();
    RValue_SetArrayAdopt(result, array);
    if (!array->Resize(16)) return;
    for (int32_t i = 0; i < 16; ++i) RValue_SetReal(array->GetElement(i), m[i]);
}

// The 16 numbers of a matrix argument; false (reported) when it is not an array of 16.
bool MatrixArg(const char* name, const RValue* value, float out[16]) {
    // pArray means something only when the kind is an array, so the kind is tested first. An array
    // value with a null pointer gets the same report.
    if (value->Kind() != KIND_ARRAY || !value->pArray) {
        Error_Report("%s() - array invalid (has it been created properly?)", name);
        return false;
    }
    CScriptArray* array = value->pArray;
    // The length must match exactly: 15 entries and 17 entries are both refused, and out is then
    // left unwritten.
    if (array->GetLength() != 16) {
        Error_Report("%s() - must be 16 entries in array", name);
        return false;
    }
    // The matrix is the one the call was given, whatever an entry's valueOf does to the array.
    return CopiedValues::Floats(array, 16, out);
}

// ---- cameras ----

void F_CameraCreate(RValue* result, CInstance*, CInstance*, int32_t argc, Args) {
    RValue_SetReal(result, -1.0);
    if (argc != 0) {
        Error_Report("camera_create() - doesn't take any arguments");
        return;
    }
    RValue_SetReal(result, g_CameraManager.CreateCamera()->GetID());
}

void F_CameraCreateView(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    RValue_SetReal(result, -1.0);
    // Four is only the minimum. Arguments 4 to 9 are optional, and any after them are ignored.
    if (argc < 4) {
        Error_Report("camera_create_view() - must have at least 4 arguments");
        return;
    }
    // Every argument is read before the camera is made, so script run by a struct argument's
    // valueOf cannot meet a half-filled camera.
    const float x = PZGF(args, 0), y = PZGF(args, 1), w = PZGF(args, 2), h = PZGF(args, 3);
    // Each missing trailing argument falls back on its own. A call with 6 arguments sets the angle
    // and target, and leaves both speeds at -1 and both borders at 0.
    const float angle = argc > 4 ? PZGF(args, 4) : 0.0f;
    const int32_t target = argc > 5 ? PZGI32(args, 5) : -1;
    const float speedX = argc > 6 ? PZGF(args, 6) : -1.0f, speedY = argc > 7 ? PZGF(args, 7) : -1.0f;
    const float borderX = argc > 8 ? PZGF(args, 8) : 0.0f, borderY = argc > 9 ? PZGF(args, 9) : 0.0f;
    CCamera* c = g_CameraManager.CreateCamera();
    c->SetViewX(x);
    c->SetViewY(y);
    c->SetViewWidth(w);
    c->SetViewHeight(h);
    c->SetViewAngle(angle);
    c->target = target;
    c->speedX = speedX;
    c->speedY = speedY;
    c->borderX = borderX;
    c->borderY = borderY;
    // Build2DView takes the middle of the view, not its top left corner: x 100 with w 640 gives
    // 420, and y 50 with h 360 gives 230.
    c->Build2DView(x + w / 2, y + h / 2);
    RValue_SetReal(result, c->GetID());
}

void F_CameraDestroy(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    if (CCamera* c = CameraArg(result, "camera_destroy", argc, 1, args)) {
        // The active camera is let go before it is destroyed; in the other order the manager would
        // still have the destroyed camera as its active one.
        if (g_CameraManager.GetActiveCamera() == c) g_CameraManager.SetActiveCamera(-1);
        g_CameraManager.DestroyCamera(c->GetID());
    }
}

void F_CameraApply(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    if (CCamera* c = CameraArg(result, "camera_apply", argc, 1, args)) c->Apply();
}

void F_CameraGetActive(RValue* result, CInstance*, CInstance*, int32_t, Args) {
    // The argument count is not checked here, and no active camera gives -1.
    const CCamera* c = g_CameraManager.GetActiveCamera();
    RValue_SetReal(result, c ? c->GetID() : -1);
}

void F_CameraGetDefault(RValue* result, CInstance*, CInstance*, int32_t, Args) {
    // The default is kept as an id, and camera_destroy does not reset it, so it is looked up on
    // each call and given as -1 once no camera has that id.
    RValue_SetReal(result, g_CameraManager.GetCamera(g_DefaultCamera) ? g_DefaultCamera : -1);
}

void F_CameraSetDefault(RValue*, CInstance*, CInstance*, int32_t argc, Args args) {
    // Too few arguments end the call without a report. The result is not written on any path here,
    // unlike in the other camera setters.
    if (argc < 1) return;
    const int32_t id = PZGI32(args, 0);
    // An id that names no camera leaves the earlier default in place.
    if (g_CameraManager.GetCamera(id)) g_DefaultCamera = id;
}

// One body serves both matrix setters; View picks the name used in reports and the matrix that is
// replaced.
template <bool View>
void SetMatrix(RValue* result, int32_t argc, Args args) {
    const char* name = View ? "camera_set_view_mat" : "camera_set_proj_mat";
    RValue_SetReal(result, -1.0);
    // args[1] is read before CameraArg runs, so the count has to be checked here first. CameraArg
    // checks it again, which by then always passes.
    if (!CameraCount(name, argc, 2)) return;
    // The entries first: a struct entry's valueOf may destroy the camera.
    float m[16];
    if (!MatrixArg(name, &args[1], m)) return;
    CCamera* c = CameraArg(result, name, argc, 2, args);
    if (!c) return;
    // A pending rebuild is done before the script's matrix is stored. Left pending, it would run
    // at the next camera_get_view_mat or camera_get_proj_mat and put a computed matrix over the
    // one given here.
    if (c->NeedsRebuild()) c->RebuildView();
    if (View) c->SetViewMat(m);
    else c->SetProjMat(m);
}

void F_CameraSetViewMat(RValue* r, CInstance*, CInstance*, int32_t argc, Args args) { SetMatrix<true>(r, argc, args); }
void F_CameraSetProjMat(RValue* r, CInstance*, CInstance*, int32_t argc, Args args) { SetMatrix<false>(r, argc, args); }

void F_CameraGetViewMat(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    CCamera* c = CameraArg(result, "camera_get_view_mat", argc, 1, args);
    if (!c) return;
    // Setters such as camera_set_view_pos only mark the view as changed, so the matrix may be out
    // of date until the rebuild is done here.
    if (c->NeedsRebuild()) c->RebuildView();
    MatrixResult(result, c->GetViewMat());
}

void F_CameraGetProjMat(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    CCamera* c = CameraArg(result, "camera_get_proj_mat", argc, 1, args);
    if (!c) return;
    if (c->NeedsRebuild()) c->RebuildView();
    // As drawing would use it now: y flipped unless a surface is the target.
    float m[16];
    // The flip is made on a copy, so that reading the matrix does not alter the camera's own. With
    // a sign other than -1, entries 4 to 7 are negated: a 2 in m[5] comes back as -2.
    for (int32_t i = 0; i < 16; ++i) m[i] = c->GetProjMat()[i];
    if (GR_TargetYSign != -1)
        for (int32_t k = 4; k < 8; ++k) m[k] = -m[k];
    MatrixResult(result, m);
}

void F_CameraSetUpdateScript(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    // No number is read from args[1], so no valueOf runs here between the lookup and the use of
    // the camera. That is why the camera can be looked up first, unlike in the numeric setters.
    if (CCamera* c = CameraArg(result, "camera_set_update_script", argc, 2, args)) c->SetUpdateScript(&args[1]);
}
void F_CameraSetBeginScript(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    if (CCamera* c = CameraArg(result, "camera_set_begin_script", argc, 2, args)) c->SetBeginScript(&args[1]);
}
void F_CameraSetEndScript(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    if (CCamera* c = CameraArg(result, "camera_set_end_script", argc, 2, args)) c->SetEndScript(&args[1]);
}

// The result already holds the -1 written by CameraArg, so it is released before the stored value
// is copied over it.
void ScriptResult(RValue* result, const RValue& stored) {
    RValue_Free(result);
    RValue_Copy(result, &stored);
}

void F_CameraGetUpdateScript(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    if (CCamera* c = CameraArg(result, "camera_get_update_script", argc, 1, args)) ScriptResult(result, c->GetUpdateScript());
}
void F_CameraGetBeginScript(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    if (CCamera* c = CameraArg(result, "camera_get_begin_script", argc, 1, args)) ScriptResult(result, c->GetBeginScript());
}
void F_CameraGetEndScript(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    if (CCamera* c = CameraArg(result, "camera_get_end_script", argc, 1, args)) ScriptResult(result, c->GetEndScript());
}

// A setter's two values, read before its camera is looked up: reading a struct argument runs its
// valueOf, which may destroy the camera.
bool TwoFloats(RValue* result, const char* name, int32_t argc, Args args, float* a, float* b) {
    RValue_SetReal(result, -1.0);
    // This check guards the reads of arguments 1 and 2. On false, a and b are unset and the caller
    // must return without using them.
    if (!CameraCount(name, argc, 3)) return false;
    *a = PZGF(args, 1);
    *b = PZGF(args, 2);
    return true;
}

void F_CameraSetViewPos(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    float x, y;
    if (!TwoFloats(result, "camera_set_view_pos", argc, args, &x, &y)) return;
    if (CCamera* c = CameraArg(result, "camera_set_view_pos", argc, 3, args)) {
        c->SetViewX(x);
        c->SetViewY(y);
        // Both coordinates are stored before the change is marked, so one rebuild covers the pair.
        c->MarkViewChanged();
    }
}

void F_CameraSetViewSize(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    float w, h;
    if (!TwoFloats(result, "camera_set_view_size", argc, args, &w, &h)) return;
    if (CCamera* c = CameraArg(result, "camera_set_view_size", argc, 3, args)) {
        c->SetViewWidth(w);
        c->SetViewHeight(h);
        c->MarkViewChanged();
    }
}

void F_CameraSetViewSpeed(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    float x, y;
    if (!TwoFloats(result, "camera_set_view_speed", argc, args, &x, &y)) return;
    if (CCamera* c = CameraArg(result, "camera_set_view_speed", argc, 3, args)) {
        // Speeds are plain fields and mark no view change, so this call alone causes no matrix
        // rebuild. The borders below work the same way.
        c->speedX = x;
        c->speedY = y;
    }
}

void F_CameraSetViewBorder(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    float x, y;
    if (!TwoFloats(result, "camera_set_view_border", argc, args, &x, &y)) return;
    if (CCamera* c = CameraArg(result, "camera_set_view_border", argc, 3, args)) {
        c->borderX = x;
        c->borderY = y;
    }
}

void F_CameraSetViewAngle(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    RValue_SetReal(result, -1.0);
    if (!CameraCount("camera_set_view_angle", argc, 2)) return;
    // The angle is read before the camera is looked up, for the reason given at TwoFloats; the
    // count check above makes args[1] readable.
    const float angle = PZGF(args, 1);
    if (CCamera* c = CameraArg(result, "camera_set_view_angle", argc, 2, args)) {
        c->SetViewAngle(angle);
        c->MarkViewChanged();
    }
}

void F_CameraSetViewTarget(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    RValue_SetReal(result, -1.0);
    if (!CameraCount("camera_set_view_target", argc, 2)) return;
    const RValue& v = args[1];
    // An instance given as itself follows that instance by its id.
    const int32_t target = v.Kind() == KIND_OBJECT && v.pObj && v.pObj->kind == OBJECT_KIND_INSTANCE
                               ? static_cast<CInstance*>(v.pObj)->id
                               : PZGI32(args, 1);
    if (CCamera* c = CameraArg(result, "camera_set_view_target", argc, 2, args)) c->target = target;
}

void F_CameraGetViewTarget(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    CCamera* c = CameraArg(result, "camera_get_view_target", argc, 1, args);
    if (!c) return;
    // A negative target, such as the -1 that camera_create_view uses by default, comes back as a
    // plain number. Zero and above come back as a reference.
    if (c->target < 0) RValue_SetReal(result, c->target);
    else RValue_SetRef(result, c->target);
}

// The expression must use the name c, the camera declared inside the macro. It is evaluated only
// when the camera exists; otherwise the -1 from CameraArg stands.
#define CAMERA_GETTER(fn, name, expr)                                                 \
    void fn(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {        \
        if (CCamera* c = CameraArg(result, name, argc, 1, args)) RValue_SetReal(result, (expr)); \
    }

CAMERA_GETTER(F_CameraGetViewX, "camera_get_view_x", c->GetViewX())
CAMERA_GETTER(F_CameraGetViewY, "camera_get_view_y", c->GetViewY())
CAMERA_GETTER(F_CameraGetViewWidth, "camera_get_view_width", c->GetViewWidth())
CAMERA_GETTER(F_CameraGetViewHeight, "camera_get_view_height", c->GetViewHeight())
CAMERA_GETTER(F_CameraGetViewSpeedX, "camera_get_view_speed_x", c->speedX)
CAMERA_GETTER(F_CameraGetViewSpeedY, "camera_get_view_speed_y", c->speedY)
CAMERA_GETTER(F_CameraGetViewBorderX, "camera_get_view_border_x", c->borderX)
CAMERA_GETTER(F_CameraGetViewBorderY, "camera_get_view_border_y", c->borderY)
CAMERA_GETTER(F_CameraGetViewAngle, "camera_get_view_angle", c->GetViewAngle())
#undef CAMERA_GETTER

// ---- views of the current room ----

// The view an index names (outside 0..7: view 0), or null without a room.
CViewGM* ViewArg(Args args) {
    // Without a current room the index argument is not even read.
    CRoom* room = Room_GetCurrent();
    if (!room) return nullptr;
    const int32_t i = PZGI32(args, 0);
    // An index out of range is not an error: 7 gives views[7], while 8 and -1 both give views[0].
    return room->views[i >= 0 && i < ROOM_VIEW_COUNT ? i : 0];
}

// Values for a view are rounded by BuiltinVariable_Round, whereas the view index in ViewArg is
// read through PZGI32.
int32_t Rounded(Args args, int32_t index) { return BuiltinVariable_Round(PZGR(args, index)); }

// A getter: the field as a real, `missing` without a room.
template <typename T, T CViewGM::*Field, int Missing>
void ViewGet(RValue* result, int32_t argc, Args args, const char* name) {
    // A wrong count gives -1 whatever Missing is, so view_get_camera returns -1 for a bad call but
    // 0 without a room.
    RValue_SetReal(result, -1.0);
    if (!CameraCount(name, argc, 1)) return;
    const CViewGM* v = ViewArg(args);
    // The field is picked at compile time through the member pointer. A bool field comes out as 1
    // or 0, which keeps it apart from the -1 for no room.
    RValue_SetReal(result, v ? double(v->*Field) : double(Missing));
}

template <int32_t CViewGM::*Field, bool Port>
void ViewSet(RValue* result, int32_t argc, Args args, const char* name) {
    // The result stays -1 on success as well, so a script cannot tell from it whether a view was
    // changed.
    RValue_SetReal(result, -1.0);
    if (!CameraCount(name, argc, 2)) return;
    // The value first: its valueOf may run script that changes the room the view belongs to.
    const int32_t value = Rounded(args, 1);
    if (CViewGM* v = ViewArg(args)) v->*Field = value;
    // Only the four port setters pass Port as true. The matrices are then marked as changed even
    // when there was no room and nothing was stored.
    if (Port) GR_D3D_SetMatricesChanged();
}

// T must be the exact declared type of the field, since it forms the member pointer type in
// ViewGet.
#define VIEW_GETTER(fn, name, T, field, missing) \
    void fn(RValue* r, CInstance*, CInstance*, int32_t argc, Args args) { ViewGet<T, &CViewGM::field, missing>(r, argc, args, name); }
// There is no type parameter because ViewSet takes int32_t fields only; the bool field visible
// therefore has its own setter below.
#define VIEW_SETTER(fn, name, field, port) \
    void fn(RValue* r, CInstance*, CInstance*, int32_t argc, Args args) { ViewSet<&CViewGM::field, port>(r, argc, args, name); }

VIEW_GETTER(F_ViewGetVisible, "view_get_visible", bool, visible, -1)
VIEW_GETTER(F_ViewGetXPort, "view_get_xport", int32_t, xport, -1)
VIEW_GETTER(F_ViewGetYPort, "view_get_yport", int32_t, yport, -1)
VIEW_GETTER(F_ViewGetWPort, "view_get_wport", int32_t, wport, -1)
VIEW_GETTER(F_ViewGetHPort, "view_get_hport", int32_t, hport, -1)
VIEW_GETTER(F_ViewGetSurfaceId, "view_get_surface_id", int32_t, surface, -1)
VIEW_GETTER(F_ViewGetCamera, "view_get_camera", int32_t, camera, 0)
VIEW_SETTER(F_ViewSetXPort, "view_set_xport", xport, true)
VIEW_SETTER(F_ViewSetYPort, "view_set_yport", yport, true)
VIEW_SETTER(F_ViewSetWPort, "view_set_wport", wport, true)
VIEW_SETTER(F_ViewSetHPort, "view_set_hport", hport, true)
VIEW_SETTER(F_ViewSetSurfaceId, "view_set_surface_id", surface, false)
VIEW_SETTER(F_ViewSetCamera, "view_set_camera", camera, false)
#undef VIEW_GETTER
#undef VIEW_SETTER

void F_ViewSetVisible(RValue* result, CInstance*, CInstance*, int32_t argc, Args args) {
    RValue_SetReal(result, -1.0);
    if (!CameraCount("view_set_visible", argc, 2)) return;
    // The value is rounded before it is compared, so 0.4 becomes 0 and hides the view, and
    // negative values hide it too.
    const bool visible = Rounded(args, 1) > 0;
    if (CViewGM* v = ViewArg(args)) v->visible = visible;
}

// Each row ties a script name to its handler and the argument count passed on at registration. For
// camera_create_view that is the minimum of 4, as its handler takes up to 10. The names must match
// those the handlers use in their reports.
const struct {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
} kCameraBuiltins[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, 4},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_set_view_mat", F_CameraSetViewMat, 2},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2},
    {"camera_set_end_script", F_CameraSetEndScript, 2},
    {"camera_set_view_pos", F_CameraSetViewPos, 3},
    {"camera_set_view_size", F_CameraSetViewSize, 3},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
    {"camera_set_view_border", F_CameraSetViewBorder, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1},
    {"camera_get_end_script", F_CameraGetEndScript, 1},
    {"camera_get_view_x", F_CameraGetViewX, 1},
    {"camera_get_view_y", F_CameraGetViewY, 1},
    {"camera_get_view_width", F_CameraGetViewWidth, 1},
    {"camera_get_view_height", F_CameraGetViewHeight, 1},
    {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
    {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
    {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
    {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
    {"camera_get_view_angle", F_CameraGetViewAngle, 1},
    {"camera_get_view_target", F_CameraGetViewTarget, 1},
    {"view_get_visible", F_ViewGetVisible, 1},
    {"view_get_xport", F_ViewGetXPort, 1},
    {"view_get_yport", F_ViewGetYPort, 1},
    {"view_get_wport", F_ViewGetWPort, 1},
    {"view_get_hport", F_ViewGetHPort, 1},
    {"view_get_surface_id", F_ViewGetSurfaceId, 1},
    {"view_get_camera", F_ViewGetCamera, 1},
    {"view_set_visible", F_ViewSetVisible, 2},
    {"view_set_xport", F_ViewSetXPort, 2},
    {"view_set_yport", F_ViewSetYPort, 2},
    {"view_set_wport", F_ViewSetWPort, 2},
    {"view_set_hport", F_ViewSetHPort, 2},
    {"view_set_surface_id", F_ViewSetSurfaceId, 2},
    {"view_set_camera", F_ViewSetCamera, 2},
};
// The 47 rows are 33 for cameras and 14 for views. Adding or removing a row stops the build until
// this number is changed with it.
static_assert(sizeof kCameraBuiltins / sizeof kCameraBuiltins[0] == 47, "the camera and view built-ins");

}  // namespace

// The handlers are local to this source file, so scripts can reach them only through the pointers
// registered here. Function_Register must be ready for use before this is called.
void Camera_Init() {
    for (const auto& b : kCameraBuiltins) Function_Register(b.name, b.entry, b.argc);
}
