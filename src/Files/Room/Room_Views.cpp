// Where room drawing draws: the cache of prepared 2D view cameras, the view set-ups, the per-frame
// view update with its view-port slots and port scales, the render size of a room, putting the
// application surface on the window, and the GUI transform with its settings.
#include "Files/Room/Room_Views.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Object/Object_Class.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/Saturate.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"

RoomViewRect g_RoomViewRect;

namespace {

constexpr float kNotGiven = 2147483648.0f;
constexpr float kGuiDepth = 16000.0f;
constexpr float kFar = 32000.0f;

// ---- the cache of 2D view cameras ----

struct CachedView {
    CCamera camera;
    int64_t stamp = -1;  // graphics frame of its last use; -1 free
};

CachedView s_Cache[VIEW_CAMERA_CACHE_SIZE];
int64_t s_CacheBuilds = 0;

int64_t FrameNumber() { return GR_DebugOverlay_FrameCount(); }

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-5; }

int32_t Find(float x, float y, float w, float h, float angle) {
    for (int32_t i = 0; i < VIEW_CAMERA_CACHE_SIZE; ++i) {
        const CachedView& r = s_Cache[i];
        if (r.stamp == -1) continue;
        const CCamera& c = r.camera;
        if (Near(c.GetViewHeight(), h) && Near(c.GetViewWidth(), w) && Near(c.GetViewX(), x) &&
            Near(c.GetViewY(), y) && Near(c.GetViewAngle(), angle))
            return i;
    }
    return -1;
}

// The first free record, else the one used longest ago (the first of equals).
void Store(const CCamera& camera) {
    const int64_t now = FrameNumber();
    int32_t slot = -1;
    int64_t oldest = now + 1;
    for (int32_t i = 0; i < VIEW_CAMERA_CACHE_SIZE; ++i) {
        if (s_Cache[i].stamp == -1) {
            slot = i;
            break;
        }
        if (s_Cache[i].stamp < oldest) {
            oldest = s_Cache[i].stamp;
            slot = i;
        }
    }
    if (slot < 0) slot = 0;
    s_Cache[slot].stamp = now;
    s_Cache[slot].camera.CopyMatrices(camera);
}

// ---- numbers from rooms and scripts ----

// A double brought into float range (NaN stays NaN): views and ports come from packages and scripts.
float ToF32(double v) {
    if (std::isnan(v)) return v;
    return float(std::clamp(v, double(-FLT_MAX), double(FLT_MAX)));
}

// ---- old-format following ----

bool Skipped(const CInstance* i) { return (i->instFlags & INSTANCE_SKIP_MASK) != 0; }

CInstance* FollowTarget(int32_t follow) {
    if (follow < 0) return nullptr;
    if (follow > 99999) {
        CInstance* i = Instance_Find(follow);
        return i && !Skipped(i) ? i : nullptr;
    }
    CObject* object = Object_Get(follow);
    if (!object) return nullptr;
    for (ObjectInstanceNode* n = object->m_AllInstances.first; n; n = n->next)
        if (n->instance && !Skipped(n->instance)) return n->instance;
    return nullptr;
}

// One axis: the new view edge for a target at p (already floored), in double so that no value a
// package or script gives can overflow on the way.
double FollowAxis(double p, double pos, double size, double border, double speed, double roomSize) {
    double n = pos;
    if (size > 2.0 * border) {
        if (p - border < pos) n = p - border;
        else if (p + border > pos + size) n = p + border - size;
    } else {
        n = p - size / 2.0;
    }
    n = std::max(n, 0.0);
    if (n + size > roomSize) n = roomSize - size;
    if (speed >= 0) n = std::clamp(n, pos - speed, pos + speed);
    return n;
}

void FollowView(CRoom* room, CViewGM* v) {
    CInstance* t = FollowTarget(v->object);
    if (!t) return;
    if (t->instFlags & INSTFLAG_BBOX_DIRTY) Instance_ComputeBoundingBox(t);
    const double ix = std::floor(double(t->x)), iy = std::floor(double(t->y));
    // A target at no number leaves the view where it is rather than making it no number too.
    if (!std::isfinite(ix) || !std::isfinite(iy)) return;
    const double x = FollowAxis(ix, v->xview, v->wview, v->hborder, v->hspeed, Room_GetWidth(room));
    const double y = FollowAxis(iy, v->yview, v->hview, v->vborder, v->vspeed, Room_GetHeight(room));
    v->xview = ToF32(x);
    v->yview = ToF32(y);
}

// ---- the application surface's size as the GUI and the port scales see it ----

void AppSurfaceSize(int32_t* w, int32_t* h) {
    if (GR_Surface_Exists(g_ApplicationSurface) && g_ApplicationWidth > 0 && g_ApplicationHeight > 0) {
        *w = g_ApplicationWidth;
        *h = g_ApplicationHeight;
        return;
    }
    GR_GetWindowSize(w, h);
}

// ---- GUI settings ----

struct GUISettings {
    int32_t width = -1, height = -1;  // not set: <= 0
    bool maximise = false;
    float offsetX = kNotGiven, offsetY = kNotGiven;
    float scaleX = 1.0f, scaleY = 1.0f;
};

GUISettings s_Gui;
bool s_GuiSetUp = false;
bool s_DrawingGUI = false;

// A maximise scale the GUI's inverse cannot divide by counts as 1: 0, one that is no number or
// infinite, and one so small (a denormal) that its inverse is infinite, which would put the mouse at
// an infinite or NaN GUI position.
float UsableScale(float s) { return std::isfinite(s) && std::isfinite(1.0f / s) ? s : 1.0f; }

void RecomputeIfSetUp() {
    if (s_GuiSetUp) GUI_UpdateView();
}

}  // namespace

// ---- the view camera cache ----

void ViewCameraCache_Clear() {
    for (CachedView& r : s_Cache) r.stamp = -1;
    s_CacheBuilds = 0;
}

int32_t ViewCameraCache_Find(float x, float y, float w, float h, float angle) { return Find(x, y, w, h, angle); }

int64_t ViewCameraCache_Stamp(int32_t record) {
    return record >= 0 && record < VIEW_CAMERA_CACHE_SIZE ? s_Cache[record].stamp : -1;
}

int64_t ViewCameraCache_Builds() { return s_CacheBuilds; }

void GR_Draw_SetViewForCamera(CCamera* camera, float x, float y, float w, float h, float angle) {
    if (!camera) return;
    if (!camera->Is2D()) {
        // A perspective camera is built afresh: its eye sits w in front so the plane z = 0 shows w x h.
        Camera_ShowArea(camera, x, y, w, h, angle);
        return;
    }
    const int32_t hit = Find(x, y, w, h, angle);
    if (hit >= 0) {
        s_Cache[hit].stamp = FrameNumber();
        camera->CopyMatrices(s_Cache[hit].camera);
        camera->Apply();
        return;
    }
    ++s_CacheBuilds;
    Camera_ShowArea(camera, x, y, w, h, angle);
    Store(*camera);
}

void GR_Draw_SetDefaultView(float x, float y, float w, float h, float angle) {
    CCamera* c = g_CameraManager.GetCamera(g_DefaultCamera);
    if (!c) {
        // The game destroyed the default camera: the rectangle is still shown, through a plain 2D
        // view, rather than through whichever view happened to be set last.
        g_CameraManager.SetActiveCamera(-1);
        GR_D3D_SetView(x, y, w, h, angle);
        return;
    }
    GR_Draw_SetViewForCamera(c, x, y, w, h, angle);
    g_CameraManager.SetActiveCamera(g_DefaultCamera);
}

// ---- the frame's view update ----

void Room_UpdateViews() {
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    if (!Room_ViewsEnabled(room)) {
        for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i) GR_Window_ClearViewPort(i);
        GR_Window_SetPortScale(1.0f, 1.0f);
        return;
    }
    if (g_GameHeader.newFormat) {
        struct Reset {
            ~Reset() { g_ViewCurrent = 0; }
        } reset;
        for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i) {
            // Looked up again for each view: a camera script may leave the room or change its views.
            room = Room_GetCurrent();
            if (!room || !room->views[i] || !room->views[i]->visible) continue;
            g_ViewCurrent = i;
            if (CCamera* c = g_CameraManager.GetCamera(room->views[i]->camera)) c->Update();
            g_ViewCurrent = 0;
        }
        room = Room_GetCurrent();
        if (!room) return;
    } else {
        // Following runs no script, but recomputing a bounding box is left to the instance code:
        // the room and its views are looked up again all the same.
        for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i) {
            room = Room_GetCurrent();
            if (!room) return;
            if (room->views[i] && room->views[i]->visible) FollowView(room, room->views[i]);
        }
    }

    int64_t left = 999999, top = 999999, right = -999999, bottom = -999999;
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i) {
        GR_Window_ClearViewPort(i);
        const CViewGM* v = room->views[i];
        if (!v || !v->visible) continue;
        GR_Window_SetViewPort(i, v->surface, v->camera, float(v->xport), float(v->yport), float(v->wport),
                              float(v->hport), v->xview, v->yview, v->wview, v->hview, v->angle);
        left = std::min<int64_t>(left, v->xport);
        top = std::min<int64_t>(top, v->yport);
        right = std::max<int64_t>(right, int64_t(v->xport) + v->wport);
        bottom = std::max<int64_t>(bottom, int64_t(v->yport) + v->hport);
    }
    // An extent with no width (or none at all) keeps the scale at 1 rather than dividing by it.
    int32_t sw = 0, sh = 0;
    AppSurfaceSize(&sw, &sh);
    const float scaleX = right > left ? float(double(sw) / double(right - left)) : 1.0f;
    const float scaleY = bottom > top ? float(double(sh) / double(bottom - top)) : 1.0f;
    GR_Window_SetPortScale(scaleX, scaleY);
}

void Room_UpdatePortSize() {
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    int64_t w = 0, h = 0;
    if (Room_ViewsEnabled(room)) {
        w = h = 8;
        for (const CViewGM* v : room->views) {
            if (!v || !v->visible) continue;
            w = std::max<int64_t>(w, int64_t(v->xport) + v->wport);
            h = std::max<int64_t>(h, int64_t(v->yport) + v->hport);
        }
    } else {
        w = Room_GetWidth(room);
        h = Room_GetHeight(room);
    }
    // A room of no size still gets a target of one pixel.
    w = std::clamp<int64_t>(w, 1, std::max(1, GR_D3D_GetDisplayWidth()));
    h = std::clamp<int64_t>(h, 1, std::max(1, GR_D3D_GetDisplayHeight()));
    int32_t cw = 0, ch = 0;
    GR_D3D_GetRenderSize(&cw, &ch);
    if (cw != w || ch != h) GR_D3D_SetRenderSize(int32_t(w), int32_t(h));
}

// ---- the application surface on the window ----

void App_DrawSurfaceToWindow(int32_t surface, float x, float y, float w, float h, bool keepAspect, bool setStates) {
    GR_Batch_Flush();
    const int32_t page = GR_Surface_GetTexture(surface);
    if (page < 0 || !GR_Texture_GetTextureObject(page)) return;
    const int32_t sw = GR_Surface_GetWidth(surface), sh = GR_Surface_GetHeight(surface);
    if (sw <= 0 || sh <= 0) return;
    if (setStates) {
        GR_ApplyRenderState(RS_CULLMODE, 0);
        GR_ApplyRenderState(RS_ZENABLE, 0);
        GR_ApplyRenderState(RS_FOGENABLE, 0);
        GR_ApplyRenderState(RS_ALPHABLENDENABLE, 0);
        GR_ApplyRenderState(RS_ALPHATESTENABLE, 0);
        GR_ApplyRenderState(RS_LIGHTING, 0);
        GR_ApplyRenderState(RS_STENCILENABLE, 0);
    }
    double left = 0, top = 0, drawnW = w, drawnH = h;
    if (keepAspect) {
        const double aspect = double(sw) / double(sh);
        if (double(w) / aspect < h) {
            drawnH = double(w) * sh / sw;
            top = (h - drawnH) / 2.0;
        } else if (double(w) / aspect > h) {
            drawnW = aspect * h;
            left = (w - drawnW) / 2.0;
        }
    }
    GR_Surface_DrawStretched(surface, 0xFFFFFF, ToF32(x + left), ToF32(y + top), ToF32(drawnW), ToF32(drawnH), 1.0f);
    GR_Batch_Flush();
    if (setStates) {
        GR_Window_SetLetterbox(Saturate_Int32(left), 0, Saturate_Int32(left + drawnW), GR_Window_GetWindowHeight());
        GR_Window_SetAppSurfaceSize(sw, sh);
        g_RenderStateManager.ForceFlush();
    }
}

// ---- the GUI transform ----

void GUI_ComputeMatrices(float view[16], float inverse[16], float* scaleX, float* scaleY, float* offsetX,
                         float* offsetY) {
    int32_t ww = 0, wh = 0;
    GR_GetWindowSize(&ww, &wh);
    int32_t guiW = 0, guiH = 0;
    AppSurfaceSize(&guiW, &guiH);
    // A size of 0 counts as not set: it would divide by zero.
    if (s_Gui.width > 0) guiW = s_Gui.width;
    if (s_Gui.height > 0) guiH = s_Gui.height;
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    float sx = 1.0f, sy = 1.0f, ox = 0.0f, oy = 0.0f;
    if (s_Gui.maximise) {
        const float halfW = std::floor(float(ww) / 2.0f), halfH = std::floor(float(wh) / 2.0f);
        ox = s_Gui.offsetX == kNotGiven ? -halfW : s_Gui.offsetX - halfW;
        oy = s_Gui.offsetY == kNotGiven ? -halfH : s_Gui.offsetY - halfH;
        sx = UsableScale(s_Gui.scaleX);
        sy = UsableScale(s_Gui.scaleY);
    } else {
        const float spanW = float(int64_t(x2) - x1), spanH = float(int64_t(y2) - y1);
        sx = guiW > 0 ? spanW / float(guiW) : 1.0f;
        sy = guiH > 0 ? spanH / float(guiH) : 1.0f;
        // A window of no size shows nothing; its scale stays 1 so the inverse exists.
        if (sx == 0.0f) sx = 1.0f;
        if (sy == 0.0f) sy = 1.0f;
        ox = spanW * -0.5f;
        oy = spanH * -0.5f;
    }
    Matrix_BuildIdentity(view);
    view[0] = sx;
    view[5] = sy;
    view[12] = ox;
    view[13] = oy;
    view[14] = kGuiDepth;
    Matrix_BuildIdentity(inverse);
    inverse[0] = 1.0f / sx;
    inverse[5] = 1.0f / sy;
    inverse[12] = -(ox + float(ww) / 2.0f) / sx;
    inverse[13] = -(oy + float(wh) / 2.0f) / sy;
    inverse[14] = -1.0f;
    *scaleX = sx;
    *scaleY = sy;
    *offsetX = ox;
    *offsetY = oy;
}

void GUI_UpdateView() {
    float view[16], inverse[16], sx = 1, sy = 1, ox = 0, oy = 0;
    GUI_ComputeMatrices(view, inverse, &sx, &sy, &ox, &oy);
    GR_D3D_SetMatrix(GR_MATRIX_VIEW, view);
    int32_t ww = 0, wh = 0;
    GR_GetWindowSize(&ww, &wh);
    const float left = std::floor((-float(ww) / 2.0f - ox) / sx), top = std::floor((-float(wh) / 2.0f - oy) / sy);
    const float right = std::ceil((float(ww) / 2.0f - ox) / sx), bottom = std::ceil((float(wh) / 2.0f - oy) / sy);
    g_RoomViewRect = RoomViewRect{left, top, right, bottom};
    // 2D drawing in the GUI events culls against the GUI area, not the last view drawn.
    GR_D3D_SetCullRect(left, top, right - left, bottom - top, 0.0f);
    GR_D3D_SetMatricesChanged();
}

void GUI_BeginDraw() {
    int32_t ww = 0, wh = 0;
    GR_GetWindowSize(&ww, &wh);
    GR_D3D_SetViewport(0, 0, ww, wh);
    float projection[16];
    Matrix_BuildOrtho(projection, float(ww), -(float(wh) * float(GR_TargetYSign)), 1.0f, kFar);
    GR_D3D_SetMatrix(GR_MATRIX_PROJECTION, projection);
    s_GuiSetUp = true;
    GUI_UpdateView();
}

void Room_SetDrawingGUI(bool on) { s_DrawingGUI = on; }
bool Room_DrawingGUI() { return s_DrawingGUI; }
void Room_RestoreGUIView() { GUI_BeginDraw(); }

void GUI_SetSize(int32_t width, int32_t height) {
    s_Gui = GUISettings{};
    s_Gui.width = width;
    s_Gui.height = height;
    RecomputeIfSetUp();
}

void GUI_SetMaximise(int32_t count, const float* values) {
    s_Gui = GUISettings{};
    s_Gui.maximise = true;
    if (count == 1) {
        s_Gui.scaleX = values[0];
    } else if (count == 2) {
        if (values[0] != -1.0f || values[1] != -1.0f) {
            s_Gui.scaleX = values[0];
            s_Gui.scaleY = values[1];
        }
    } else if (count >= 3) {
        s_Gui.scaleX = values[0];
        s_Gui.scaleY = values[1];
        s_Gui.offsetX = values[2];
        if (count >= 4) s_Gui.offsetY = values[3];
    }
    RecomputeIfSetUp();
}

void GUI_ResetSettings() {
    s_Gui = GUISettings{};
    s_GuiSetUp = false;
    s_DrawingGUI = false;
}

double GUI_GetWidth() {
    double base = 0;
    if (s_Gui.width > 0) base = s_Gui.width;
    else if (s_Gui.maximise || !GR_Surface_Exists(g_ApplicationSurface)) base = GR_Window_GetWindowWidth();
    else base = g_ApplicationWidth;
    return std::trunc(base / double(UsableScale(s_Gui.scaleX)));
}

double GUI_GetHeight() {
    double base = 0;
    if (s_Gui.height > 0) base = s_Gui.height;
    else if (s_Gui.maximise || !GR_Surface_Exists(g_ApplicationSurface)) base = GR_Window_GetWindowHeight();
    else base = g_ApplicationHeight;
    return std::trunc(base / double(UsableScale(s_Gui.scaleY)));
}

void GUI_GetWindowToGuiMatrix(float out[16]) {
    float view[16], sx, sy, ox, oy;
    GUI_ComputeMatrices(view, out, &sx, &sy, &ox, &oy);
}

void GR_GetGuiSize(int32_t* width, int32_t* height) {
    *width = s_Gui.width > 0 ? s_Gui.width : -1;
    *height = s_Gui.height > 0 ? s_Gui.height : -1;
}

void Display_DeviceToGUI(float* guiX, float* guiY, float x, float y) {
    float m[16];
    GUI_GetWindowToGuiMatrix(m);
    *guiX = m[0] * x + m[4] * y + m[12];
    *guiY = m[1] * x + m[5] * y + m[13];
}
