// Cameras and the camera manager: building and applying views, following an instance, camera
// scripts, slots by id, the room hooks and the saved-game camera block.
#include "Files/Graphics/Graphics_Camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <new>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Function/Function_ScriptRef.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Run/Run_SaveRecord.h"
#include "Files/Script/Script_Main.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/Instance_Collision.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/ScriptSemantics.h"

CCameraManager g_CameraManager;
int32_t g_DefaultCamera = -1;

namespace {

constexpr float kDegToRad = 0.017453292f;
// The eye of a 2D view sits this far in front of the room plane; the far plane is twice as far.
constexpr float kEyeDistance = 16000.0f;
// With the near plane at 0 and the eye at z -16000, a 2D view covers room depths from -16000 to
// 16000.
constexpr float kFar = 32000.0f;
// A saved block names at most this many slots (far more cameras than a game makes).
constexpr int32_t kMaxSavedSlots = 1 << 20;

// Matrices are row-major and points are row vectors: the translation is in row 3, so E(m, 3, 0) is
// m[12].
float E(const float* m, int r, int c) { return m[4 * r + c]; }

RValue RealValue(double d) {
    RValue v{{0}, 0, KIND_UNDEFINED};  // the setter releases what the slot held: it must hold nothing
    RValue_SetReal(&v, d);
    return v;
}

bool IsMethodValue(const RValue& v) { return v.Kind() == KIND_OBJECT && v.pObj && JS_IsMethodObject(v.pObj); }

// The projection as drawing uses it: y flipped on the screen so that room y grows downwards.
void ScreenProjection(const float* proj, float out[16]) {
    std::memcpy(out, proj, 16 * sizeof(float));
    // Row 1 is what view-space y adds to each clip coordinate, so negating elements 4 to 7 mirrors
    // y. The work is done on a copy because the camera's own matrices and their inverses must stay
    // unflipped.
    if (GR_TargetYSign != -1)
        for (int c = 0; c < 4; ++c) out[4 + c] = -out[4 + c];
}

}  // namespace

// ---- the holder ----

CCameraRef::CCameraRef(CCamera* owner) : CScriptObject(0, KIND_UNSET), camera(owner) {
    Register(OBJECT_KIND_NATIVE);
    // Paired with the ObjectSet_RemoveGlobal calls in ~CCamera and DestroyCamera. Those only
    // unlink the holder; deleting it is left to the Free methods.
    ObjectSet_AddGlobal(this);
}

// The values marked here live in the camera, outside any collected object. Whoever ends a camera
// must therefore null this pointer first, or marking would read a dead record.
bool CCameraRef::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    if (camera) {
        GC_MarkValue(&camera->m_begin);
        GC_MarkValue(&camera->m_end);
        GC_MarkValue(&camera->m_update);
    }
    return true;
}

void CCameraRef::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

void CCameraRef::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    delete this;
}

// ---- the camera ----

CCamera::CCamera() : m_begin(RealValue(-1.0)), m_end(RealValue(-1.0)), m_update(RealValue(-1.0)) {
    // The matrices have no initialisers in the class. Identity also agrees with m_is2D starting as
    // true, so the flag is right before the first Recompute. A script value of -1 means no script.
    for (float* m : {m_proj, m_view, m_viewProj, m_invProj, m_invView, m_invViewProj}) Matrix_BuildIdentity(m);
}

// After DestroyCamera the holder is already gone and the values are plain -1, so this matters
// mainly for cameras deleted directly, as in ~CCameraManager.
CCamera::~CCamera() {
    if (m_holder) {
        m_holder->camera = nullptr;
        ObjectSet_RemoveGlobal(m_holder);
        m_holder = nullptr;
    }
    RValue_Free(&m_begin);
    RValue_Free(&m_end);
    RValue_Free(&m_update);
}

// Brings all that is derived from m_view and m_proj back in step, so it must follow each change of
// either. Matrix_Inverse works in place, hence the copies first.
void CCamera::Recompute() {
    std::memcpy(m_invView, m_view, sizeof m_view);
    Matrix_Inverse(m_invView);
    std::memcpy(m_invProj, m_proj, sizeof m_proj);
    Matrix_Inverse(m_invProj);
    // Row vectors meet the view first and the projection second, so the product is view times
    // projection.
    Matrix_MultiplyInto(m_viewProj, m_view, m_proj);
    std::memcpy(m_invViewProj, m_viewProj, sizeof m_viewProj);
    Matrix_Inverse(m_invViewProj);
    const float* p = m_proj;
    const float* v = m_view;
    // True when the projection mixes no axes and has no perspective term, and view depth does not
    // depend on room x or y. A view turned about the z axis still passes; a tilted one fails even
    // with an orthographic projection.
    m_is2D = E(p, 0, 1) == 0 && E(p, 0, 2) == 0 && E(p, 1, 0) == 0 && E(p, 1, 2) == 0 && E(p, 2, 0) == 0 &&
             E(p, 2, 1) == 0 && E(p, 2, 3) == 0 && E(v, 0, 2) == 0 && E(v, 1, 2) == 0;
}

// Only matrices change here: the rectangle and angle keep their values, and a later RebuildView
// builds from those and replaces this matrix.
void CCamera::SetViewMat(const float m[16]) {
    std::memcpy(m_view, m, sizeof m_view);
    Recompute();
}

void CCamera::SetProjMat(const float m[16]) {
    std::memcpy(m_proj, m, sizeof m_proj);
    Recompute();
}

void CCamera::Build2DView(float cx, float cy) {
    const float eye[3] = {cx, cy, -kEyeDistance}, at[3] = {cx, cy, 0};
    // The angle turns the up vector instead of the picture: 0 gives (0, 1, 0), 90 gives (-1, 0,
    // 0).
    const float up[3] = {std::sin(-m_angle * kDegToRad), std::cos(-m_angle * kDegToRad), 0};
    Matrix_BuildLookAt(m_view, eye, at, up);
    Matrix_BuildOrtho(m_proj, m_width, m_height, 0.0f, kFar);
    Recompute();
    m_viewChanged = false;
}

void CCamera::BuildPerspectiveView(float cx, float cy) {
    // The eye stands one view width from the room plane. The frustum is 1 wide and height/width
    // high at distance 1, so at the room plane it spans the whole rectangle: for 640 by 360,
    // 0.5625 * 640 gives 360 again.
    const float eye[3] = {cx, cy, -m_width}, at[3] = {cx, cy, 0};
    const float up[3] = {std::sin(-m_angle * kDegToRad), std::cos(-m_angle * kDegToRad), 0};
    Matrix_BuildLookAt(m_view, eye, at, up);
    Matrix_BuildPerspective(m_proj, 1.0f, -(m_height / m_width), 1.0f, kFar);
    Recompute();
    m_viewChanged = false;
}

void CCamera::RebuildView() {
    const float cx = m_x + m_width / 2, cy = m_y + m_height / 2;
    // Element (2, 3) feeds depth into w, which only a perspective projection does. m_is2D would
    // not serve here, because it is also false for a tilted orthographic view.
    if (E(m_proj, 2, 3) != 0) BuildPerspectiveView(cx, cy);
    else Build2DView(cx, cy);
}

void CCamera::Apply() {
    // Must come first: everything below reads the matrices, not the rectangle, so a pending change
    // would otherwise be missed.
    if (m_viewChanged) RebuildView();
    float area[5] = {0, 0, 1, 1, 0};
    // A perspective view has no single rectangle in the room, so the whole room is taken as view
    // area and cull rectangle. Without a room the unit area above stays.
    if (E(m_proj, 2, 3) != 0) {
        if (CRoom* room = Room_GetCurrent()) {
            area[2] = float(Room_GetWidth(room));
            area[3] = float(Room_GetHeight(room));
        }
    } else {
        const float* r0 = m_invViewProj;
        const float* r1 = m_invViewProj + 4;
        // Clip space runs from -1 to 1, so an inverse row times 2 is the full view edge in room
        // units: 640 wide gives a row length of 320 and an edge of 640. Taking lengths below keeps
        // the size right when the view is rotated.
        const float ex[3] = {2 * r0[0], 2 * r0[1], 2 * r0[2]}, ey[3] = {2 * r1[0], 2 * r1[1], 2 * r1[2]};
        const float width = std::sqrt(ex[0] * ex[0] + ex[1] * ex[1] + ex[2] * ex[2]);
        const float height = std::sqrt(ey[0] * ey[0] + ey[1] * ey[1] + ey[2] * ey[2]);
        float angle = 0;
        // The clamp keeps rounding from pushing the ratio past 1, where acos gives NaN. acos
        // covers only 0 to 180 degrees, so the sign of ey[0] picks the other half: direction (1,
        // 0) gives 90, (-1, 0) gives 270.
        if (height > 0) angle = std::acos(std::clamp(ey[1] / height, -1.0f, 1.0f)) / kDegToRad;
        if (ey[0] < 0) angle = 360.0f - angle;
        // Row 3 of the inverse view is the eye, which is the centre of a straight-on view. An eye
        // at (320, 180) with a 640 by 360 view puts the corner at (0, 0).
        area[0] = E(m_invView, 3, 0) - width / 2;
        area[1] = E(m_invView, 3, 1) - height / 2;
        area[2] = width;
        area[3] = height;
        area[4] = angle;
    }
    GR_D3D_SetViewArea(area[0], area[1], area[2], area[3], area[4]);
    GR_D3D_SetCullRect(area[0], area[1], area[2], area[3], area[4]);
    float proj[16];
    ScreenProjection(m_proj, proj);
    GR_D3D_SetMatrices(nullptr, m_view, proj);
}

// The derived matrices are copied too, so no Recompute is needed. Id, scripts, target, follow
// settings and the view-changed flag stay this camera's own.
void CCamera::CopyMatrices(const CCamera& o) {
    std::memcpy(m_proj, o.m_proj, sizeof m_proj);
    std::memcpy(m_view, o.m_view, sizeof m_view);
    std::memcpy(m_viewProj, o.m_viewProj, sizeof m_viewProj);
    std::memcpy(m_invProj, o.m_invProj, sizeof m_invProj);
    std::memcpy(m_invView, o.m_invView, sizeof m_invView);
    std::memcpy(m_invViewProj, o.m_invViewProj, sizeof m_invViewProj);
    m_x = o.m_x;
    m_y = o.m_y;
    m_width = o.m_width;
    m_height = o.m_height;
    m_angle = o.m_angle;
    m_is2D = o.m_is2D;
}

// ---- scripts ----

void CCamera::StoreScript(RValue* slot, const RValue* value, const char* caller) {
    // A refused value leaves the slot as it was.
    if (!ValidateScriptRef(value, caller)) return;
    // The holder is made with the first method value and then serves all three slots; plain script
    // indices do not need one.
    if (IsMethodValue(*value) && !m_holder) {
        auto* holder = new CCameraRef(this);
        m_holder = holder;
    }
    if (m_holder) {
        // The holder is rooted while the slot is replaced, and the barrier is told of the store
        // because the slot itself lies outside the collected holder.
        GCRootScope root(m_holder);
        RValue_Free(slot);
        RValue_Copy(slot, value);
        GC_WriteBarrierValue(m_holder, slot);
    } else {
        RValue_Free(slot);
        RValue_Copy(slot, value);
    }
}

void CCamera::SetBeginScript(const RValue* value, const char* caller) { StoreScript(&m_begin, value, caller); }
void CCamera::SetEndScript(const RValue* value, const char* caller) { StoreScript(&m_end, value, caller); }
void CCamera::SetUpdateScript(const RValue* value, const char* caller) { StoreScript(&m_update, value, caller); }

// Returns whether a script is set, not whether it ran: with no script instance, as between
// Room_Leave and Room_Enter, it still returns true, and Update then does not follow the target.
bool CCamera::CallScript(const RValue& stored, bool* alive) {
    *alive = true;
    const bool method = IsMethodValue(stored);
    if (!method && RValue_ToInt32(&stored) == -1) return false;
    CCameraManager& manager = g_CameraManager;
    CInstance* self = manager.m_scriptInstance;
    if (!self) return true;

    // The script may replace or destroy what it was called through: it runs from its own copy,
    // with the camera's record kept until the outermost camera script has returned.
    const int32_t id = m_id;
    RValue value{{0}, 0, KIND_UNDEFINED};  // the copy releases what the slot held: it must hold nothing
    RValue_Copy(&value, &stored);
    const EventContextScope context;
    struct Scope {
        CCameraManager& manager;
        RValue* value;
        int32_t rootDepth;
        // Being a destructor, this also runs when an exception leaves the script call. EndScript
        // comes last, since it may free the very camera this method was called on.
        ~Scope() {
            RValue_Free(value);
            GC_RestoreRootDepth(rootDepth);
            manager.EndScript();
        }
    } scope{manager, &value, GC_RootDepth()};
    manager.BeginScript();
    g_CurrentEvent.object = id;
    // Camera scripts run while the views are drawn, in no object's event: their errors name the draw
    // and no object, never the object whose event ran last.
    context.EnterPlace(EVENT_DRAW);
    // Room_Leave or Clear, reached from the script, nulls m_scriptInstance, which would leave the
    // running instance without its root.
    GC_PushRoot(self);
    // Freed below whether or not the script ran and wrote it (a missing script writes nothing).
    RValue result{{0}, 0, KIND_UNDEFINED};
    if (method) {
        GC_PushRoot(value.pObj);
        JS_CallMethodValue(self, &result, &value, 0, nullptr);
    } else {
        Script_Perform(RValue_ToInt32(&value), self, self, 0, &result, nullptr);
    }
    RValue_Free(&result);
    *alive = manager.GetCamera(id) == this;
    return true;
}

// Begin and end scripts have no fallback, so whether one was set is ignored and only the camera's
// survival is reported.
bool CCamera::CallBeginScript() {
    bool alive = true;
    CallScript(m_begin, &alive);
    return alive;
}

bool CCamera::CallEndScript() {
    bool alive = true;
    CallScript(m_end, &alive);
    return alive;
}

// ---- following ----

namespace {

bool Skipped(const CInstance* i) { return (i->instFlags & INSTANCE_SKIP_MASK) != 0; }

// Above 99999 the target is one instance by id. Otherwise it is an object index, and the first
// instance in that object's list that is not skipped is followed, so list order decides between
// several.
CInstance* FindTarget(int32_t target) {
    if (target < 0) return nullptr;
    if (target > 99999) {
        CInstance* i = Instance_Find(target);
        return i && !Skipped(i) ? i : nullptr;
    }
    CObject* object = Object_Get(target);
    if (!object) return nullptr;
    for (ObjectInstanceNode* n = object->m_AllInstances.first; n; n = n->next)
        if (n->instance && !Skipped(n->instance)) return n->instance;
    return nullptr;
}

// One axis of following: the new position of a view edge for a target at p.
float Follow(float p, float pos, float size, float border, float speed, float limit, bool limited) {
    // For p 500, pos 0, size 640 and border 200, 500 + 200 passes 640, so the edge moves to 700 -
    // 640 = 60; with speed 4 it gets only to 4 in this update.
    float n;
    if (2 * border >= size) n = p - size / 2;
    else if (p - border < pos) n = p - border;
    else if (p + border > pos + size) n = p + border - size;
    else n = pos;
    // The far edge is tested after the near one and so wins when the view is larger than the room:
    // size 640 in a room of 500 gives -140.
    n = std::max(n, 0.0f);
    if (limited && n + size > limit) n = limit - size;
    // The speed limit comes last, so it also slows the room clamps: a view outside the room may
    // need several updates to return. Speed 0 holds the axis still, a negative speed lifts the
    // limit.
    if (speed >= 0) n = std::clamp(n, pos - speed, pos + speed);
    return n;
}

}  // namespace

bool CCamera::Update() {
    bool alive = true;
    const bool scripted = CallScript(m_update, &alive);
    // No member may be touched after this point if the script destroyed the camera.
    if (!alive) return false;
    if (!scripted) {
        if (CInstance* t = FindTarget(target)) {
            if (t->instFlags & INSTFLAG_BBOX_DIRTY) Instance_ComputeBoundingBox(t);
            // Flooring makes the view follow in whole units: an instance at 100.9 counts as 100.
            const float px = std::floor(t->x), py = std::floor(t->y);
            CRoom* room = Room_GetCurrent();
            // The zero sizes are placeholders: without a room Follow is told not to use the limit,
            // and only the clamp at 0 remains.
            const float roomW = room ? float(Room_GetWidth(room)) : 0, roomH = room ? float(Room_GetHeight(room)) : 0;
            const float nx = Follow(px, m_x, m_width, borderX, speedX, roomW, room != nullptr);
            const float ny = Follow(py, m_y, m_height, borderY, speedY, roomH, room != nullptr);
            m_x = nx;
            m_y = ny;
            RebuildView();
        }
    }
    // Following has already cleared the flag, so this rebuilds only when the update script or an
    // earlier change left it set.
    if (m_viewChanged) RebuildView();
    return true;
}

// ---- saved record ----

void CCamera::Serialise(IBuffer* b) const {
    // Field order and count are shared with Deserialise and CCameraManager::CheckSaved, so all
    // three must change together. roomCreated and persistent are not part of the record.
    Save_S32(b, m_id);
    for (const float* m : {m_proj, m_view, m_viewProj, m_invProj, m_invView, m_invViewProj})
        for (int i = 0; i < 16; ++i) Save_F32(b, m[i]);
    for (float f : {m_x, m_y, m_width, m_height, speedX, speedY, borderX, borderY, m_angle}) Save_F32(b, f);
    Save_S32(b, target);
    // A method value has no index to save, so it is written as -1 and the loaded camera has no
    // script there.
    for (const RValue* s : {&m_begin, &m_end, &m_update}) Save_S32(b, IsMethodValue(*s) ? -1 : RValue_ToInt32(s));
    Save_S32(b, m_is2D ? 1 : 0);
    Save_S32(b, m_viewChanged ? 1 : 0);
}

int32_t CCamera::Deserialise(IBuffer* b) {
    // The id is only handed back; m_id stays unset until AddCamera places the camera. All six
    // matrices are read as saved, so Recompute is not called.
    const int32_t id = Load_S32(b);
    for (float* m : {m_proj, m_view, m_viewProj, m_invProj, m_invView, m_invViewProj})
        for (int i = 0; i < 16; ++i) m[i] = Load_F32(b);
    for (float* f : {&m_x, &m_y, &m_width, &m_height, &speedX, &speedY, &borderX, &borderY, &m_angle}) *f = Load_F32(b);
    target = Load_S32(b);
    for (RValue* s : {&m_begin, &m_end, &m_update}) {
        // The assignment below overwrites the slot without releasing it, so the old value must be
        // freed first.
        RValue_Free(s);
        *s = RealValue(double(Load_S32(b)));
    }
    m_is2D = Load_Bool(b);
    m_viewChanged = Load_Bool(b);
    return id;
}

// ---- the manager ----

CCameraManager::CCameraManager() = default;

CCameraManager::~CCameraManager() {
    for (int32_t i = 0; i < m_capacity; ++i) delete m_slots[i];
    FreeParked();
    std::free(m_slots);
    std::free(m_parked);
}

void CCameraManager::Grow(int32_t capacity) {
    if (capacity <= m_capacity) return;
    // The slot arrays live as long as the process (beyond the memory manager's game life).
    auto* slots = static_cast<CCamera**>(std::realloc(m_slots, sizeof(CCamera*) * size_t(capacity)));
    // Checked before m_slots is replaced: a failed realloc leaves the old array valid and still
    // owned.
    if (!slots) throw std::bad_alloc();
    // realloc leaves the added part uninitialised, and a null entry is what marks a slot as free.
    for (int32_t i = m_capacity; i < capacity; ++i) slots[i] = nullptr;
    m_slots = slots;
    m_capacity = capacity;
}

int32_t CCameraManager::FreeSlot() {
    if (m_capacity == 0) Grow(1);
    for (int32_t i = std::max(m_searchStart, 0); i < m_capacity; ++i)
        if (!m_slots[i]) return i;
    // With no free slot the array doubles and the first new slot is used: a full array of 4 grows
    // to 8 and returns 4.
    const int32_t first = m_capacity;
    Grow(std::max(first * 2, first + 1));
    return first;
}

CCamera* CCameraManager::CreateCamera() {
    auto* camera = new CCamera();
    const int32_t id = FreeSlot();
    m_slots[id] = camera;
    camera->m_id = id;
    // Primes the shortcut in GetCamera, since a new camera is likely to be asked for next.
    m_lastFound = id;
    return camera;
}

void CCameraManager::AddCamera(CCamera* camera, int32_t index) {
    if (!camera) return;
    if (index < 0) {
        index = FreeSlot();
    } else if (index >= m_capacity) {
        // With capacity 4, index 6 grows the array to 8, while index 20 is past double and grows
        // it to 36.
        Grow(index < 2 * m_capacity ? 2 * m_capacity : index + 16);
    } else if (m_slots[index] && m_slots[index] != camera) {
        // The manager owns what is in its slots, so a different camera already there is destroyed;
        // placing a camera again in its own slot leaves it alone.
        DestroyCamera(index);
    }
    m_slots[index] = camera;
    camera->m_id = index;
}

// The camera table's one look-up. A camera has no virtual functions (its layout is fixed), so it is
// held as a block: the running built-in holds it from here, and a camera script destroys meanwhile
// waits until the built-in returns.
CCamera* CCameraManager::GetCamera(int32_t id) {
    CCamera* found = nullptr;
    // Tries the last slot found, then the view cameras, then all slots. The id is compared even
    // for the remembered slot, as its content may have changed since.
    if (m_lastFound >= 0 && m_lastFound < m_capacity && m_slots[m_lastFound] && m_slots[m_lastFound]->m_id == id)
        found = m_slots[m_lastFound];
    for (CCamera* c : m_viewCameras)
        if (!found && c && c->m_id == id) found = c;
    // -1 is excluded because it is the id of cameras that are destroyed or not yet placed.
    for (int32_t i = 0; !found && id != -1 && i < m_capacity; ++i) {
        CCamera* c = m_slots[i];
        if (c && c->m_id == id) {
            m_lastFound = i;
            found = c;
        }
    }
    if (found) Guard_Hold();
    return found;
}

void CCameraManager::FreeRecord(CCamera* camera) {
    if (m_scriptDepth > 0) {
        auto* parked = static_cast<CCamera**>(std::realloc(m_parked, sizeof(CCamera*) * size_t(m_parkedCount + 1)));
        if (!parked) throw std::bad_alloc();
        m_parked = parked;
        m_parked[m_parkedCount++] = camera;
        return;
    }
    // A built-in may hold the camera below the script destroying it: it waits for that built-in.
    Guard_Delete(camera);
}

void CCameraManager::EndScript() {
    // Nested scripts only count down: going from 2 to 1 frees nothing, from 1 to 0 frees all
    // parked records.
    if (m_scriptDepth > 0 && --m_scriptDepth == 0) FreeParked();
}

void CCameraManager::FreeParked() {
    for (int32_t i = 0; i < m_parkedCount; ++i) Guard_Delete(m_parked[i]);
    m_parkedCount = 0;
}

void CCameraManager::DestroyCamera(int32_t id) {
    if (id == -1) return;
    CCamera* camera = GetCamera(id);
    if (!camera) return;
    // Pointers to the camera are dropped before its record goes, because the record may outlive
    // this call while parked or held.
    if (camera == m_active) m_active = nullptr;
    for (CCamera*& c : m_viewCameras)
        if (c == camera) c = nullptr;
    const int32_t slot = camera->m_id;
    // The slot is checked because GetCamera can also find a camera through m_viewCameras.
    if (slot >= 0 && slot < m_capacity && m_slots[slot] == camera) m_slots[slot] = nullptr;
    if (m_lastFound == slot) m_lastFound = -1;
    if (camera->m_holder) {
        camera->m_holder->camera = nullptr;
        ObjectSet_RemoveGlobal(camera->m_holder);
        camera->m_holder = nullptr;
    }
    for (RValue* s : {&camera->m_begin, &camera->m_end, &camera->m_update}) {
        // Released now instead of in the destructor, as the record may wait a while. The -1 left
        // behind is safe to free again and reads as no script.
        RValue_Free(s);
        *s = RealValue(-1.0);
    }
    // From here a look-up by the old id fails, which is how CallScript learns that its camera is
    // gone.
    camera->m_id = -1;
    FreeRecord(camera);
    RefreshViewCameras();
}

void CCameraManager::RefreshViewCameras() {
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    // Entry 0 is the default camera and entry i + 1 belongs to room view i. Ids whose camera no
    // longer exists become null here.
    m_viewCameras[0] = g_DefaultCamera == -1 ? nullptr : GetCamera(g_DefaultCamera);
    for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i) {
        const int32_t id = room->views[i] ? room->views[i]->camera : -1;
        m_viewCameras[i + 1] = id == -1 ? nullptr : GetCamera(id);
    }
}

CCamera* CCameraManager::CreateFromRoomView(const CViewGM* v) {
    if (!v) return nullptr;
    CCamera* c = CreateCamera();
    c->m_x = v->xview;
    c->m_y = v->yview;
    c->m_width = v->wview;
    c->m_height = v->hview;
    c->speedX = float(v->hspeed);
    c->speedY = float(v->vspeed);
    c->borderX = float(v->hborder);
    c->borderY = float(v->vborder);
    c->m_angle = 0;
    c->target = v->object;
    // Built at once, so the matrices match the rectangle without waiting for an update.
    c->Build2DView(c->m_x + c->m_width / 2, c->m_y + c->m_height / 2);
    return c;
}

CCamera* CCameraManager::CloneCamera(int32_t id) {
    CCamera* source = GetCamera(id);
    if (!source) return nullptr;
    // This may move the slot array, but source points to the camera itself and stays valid.
    CCamera* c = CreateCamera();
    c->m_x = source->m_x;
    c->m_y = source->m_y;
    c->m_width = source->m_width;
    c->m_height = source->m_height;
    c->speedX = source->speedX;
    c->speedY = source->speedY;
    c->borderX = source->borderX;
    c->borderY = source->borderY;
    c->m_angle = source->m_angle;
    c->target = source->target;
    // The setters are used instead of plain copies so that a method value gets the clone a holder
    // of its own.
    c->SetBeginScript(&source->m_begin);
    c->SetEndScript(&source->m_end);
    c->SetUpdateScript(&source->m_update);
    // The source matrices may have been set by hand and not follow from the rectangle, so they are
    // copied rather than rebuilt.
    c->SetViewMat(source->m_view);
    c->SetProjMat(source->m_proj);
    c->roomCreated = true;
    c->persistent = source->persistent;
    return c;
}

void CCameraManager::Room_Enter() {
    static bool rooted = false;
    if (!m_scriptInstance) {
        // Bound to no object type: it is in no instance list, and outlives the object table at the end.
        m_scriptInstance = new CInstance(0, -1, false, 0, 0);
        if (!rooted) {
            // The root is the address of the member, not the instance, so registering once covers
            // every later script instance.
            GC_AddEngineRoot(reinterpret_cast<CScriptObject**>(&m_scriptInstance));
            rooted = true;
        }
    }
    RefreshViewCameras();
}

void CCameraManager::Room_Leave() {
    // Instances belong to the collector: dropping the root lets it reclaim the script instance.
    m_scriptInstance = nullptr;
    // Slots below the search start are passed over, even for cameras marked roomCreated.
    for (int32_t i = std::max(m_searchStart, 0); i < m_capacity; ++i) {
        CCamera* c = m_slots[i];
        if (c && c->roomCreated && !c->persistent) DestroyCamera(i);
    }
    // Done after the loop, because each DestroyCamera refills this table while a room is current.
    for (CCamera*& c : m_viewCameras) c = nullptr;
}

void CCameraManager::Clear() {
    for (int32_t i = 0; i < m_capacity; ++i)
        if (m_slots[i]) DestroyCamera(i);
    for (CCamera*& c : m_viewCameras) c = nullptr;
    m_active = nullptr;
    m_scriptInstance = nullptr;
    m_lastFound = -1;
}

// ---- saved block ----

void CCameraManager::Serialise(IBuffer* b) {
    // At least one slot is written: a manager without an array saves a count of 1 and a flag of 0,
    // hence the capacity test in the loop.
    const int32_t count = std::max(m_capacity, 1);
    Save_S32(b, count);
    for (int32_t i = 0; i < count; ++i) {
        CCamera* c = i < m_capacity ? m_slots[i] : nullptr;
        Save_S32(b, c ? 1 : 0);
        if (c) c->Serialise(b);
    }
}

bool CCameraManager::CheckSaved(SaveCheck& c) {
    const int32_t count = c.S32();
    if (!c.Count(count, kMaxSavedSlots, 4)) return false;
    for (int32_t i = 0; i < count && c.Ok(); ++i) {
        const int32_t present = c.S32();
        if (present != 0 && present != 1) c.Fail("a camera slot flag that is neither 0 nor 1");
        if (present != 1 || !c.Ok()) continue;
        // A camera's id is its slot: any other id would size the slot array from the save.
        if (c.S32() != i && c.Ok()) c.Fail("a saved camera whose id is not its slot");
        // The rest of a record: six matrices of 16 floats and nine view and follow floats, then
        // the target, three scripts and two flags.
        for (int k = 0; k < 96 + 9; ++k) c.F32();
        for (int k = 0; k < 1 + 3 + 2; ++k) c.S32();
    }
    return c.Ok();
}

void CCameraManager::Deserialise(IBuffer* b) {
    // The script instance stays: the loaded room is entered without the room hooks.
    CInstance* const scripts = m_scriptInstance;
    // Clear drops the script instance too, which is why it is saved before and put back after.
    Clear();
    m_scriptInstance = scripts;
    // The count and ids are used unchecked, so CheckSaved must have accepted the block first.
    const int32_t count = Load_S32(b);
    for (int32_t i = 0; i < count; ++i) {
        if (!Load_Bool(b)) continue;
        auto* camera = new CCamera();
        const int32_t id = camera->Deserialise(b);
        AddCamera(camera, id);
    }
}

// ---- game load ----

void Camera_GameLoad() {
    g_CameraManager.Clear();
    // Clear leaves the search start and the default camera id alone; a stale id could otherwise
    // match a new camera in the same slot.
    g_CameraManager.SetSearchStart(0);
    g_DefaultCamera = -1;
}

void Camera_CreateDefault() { g_DefaultCamera = g_CameraManager.CreateCamera()->GetID(); }

// ---- what the frame, the surface stack and saved games ask of cameras ----

bool Camera_GetRegionCorners(int32_t id, float corners[8]) {
    CCamera* c = g_CameraManager.GetCamera(id);
    if (!c) return false;
    // A changed camera gets a full Update, so its script may run or its target be followed; an
    // unchanged one is used as it stands.
    if (c->NeedsRebuild() && !c->Update()) return false;
    static const float kClip[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    const float* m = c->GetInvViewProjMat();
    for (int i = 0; i < 4; ++i) {
        const float x = kClip[i][0], y = kClip[i][1];
        // The point (x, y, 0, 1) times the inverse, without a divide by w, which stays 1 for an
        // orthographic view. For a 640 wide view centred on 320, m[0] and m[12] are both 320, so x
        // -1 gives 0 and x 1 gives 640.
        corners[2 * i] = x * m[0] + y * m[4] + m[12];
        corners[2 * i + 1] = x * m[1] + y * m[5] + m[13];
    }
    return true;
}

bool Camera_GetActiveView(float view[5], float viewMatrix[16], float projectionMatrix[16]) {
    const CCamera* c = g_CameraManager.GetActiveCamera();
    if (!c) return false;
    view[0] = c->GetViewX();
    view[1] = c->GetViewY();
    view[2] = c->GetViewWidth();
    view[3] = c->GetViewHeight();
    view[4] = c->GetViewAngle();
    // Copies, not pointers, so the caller can change the camera and later hand these back to
    // Camera_RestoreActiveView.
    std::memcpy(viewMatrix, c->GetViewMat(), 16 * sizeof(float));
    std::memcpy(projectionMatrix, c->GetProjMat(), 16 * sizeof(float));
    return true;
}

void Camera_ShowArea(CCamera* c, float x, float y, float w, float h, float angle) {
    if (!c) return;
    // The rectangle and angle must be set before either build, since both read the size and angle
    // from the camera.
    c->SetViewX(x);
    c->SetViewY(y);
    c->SetViewWidth(w);
    c->SetViewHeight(h);
    c->SetViewAngle(angle);
    if (c->Is2D()) {
        c->Build2DView(x + w / 2, y + h / 2);
        c->Apply();
        return;
    }
    c->BuildPerspectiveView(x + w / 2, y + h / 2);
    c->Apply();
    // For a perspective projection Apply has just set the whole room as area, so the requested
    // rectangle must be set after it.
    GR_D3D_SetViewArea(x, y, w, h, angle);
    GR_D3D_SetCullRect(x, y, w, h, angle);
}

void Camera_RestoreActiveView(const float view[5], const float* viewMatrix, const float* projectionMatrix) {
    CCamera* c = g_CameraManager.GetActiveCamera();
    if (!c) return;
    // Comes before the matrices because its build overwrites them. It also clears the view-changed
    // flag, so the Apply at the end sends the restored matrices instead of rebuilding over them.
    Camera_ShowArea(c, view[0], view[1], view[2], view[3], view[4]);
    if (viewMatrix) c->SetViewMat(viewMatrix);
    if (projectionMatrix) c->SetProjMat(projectionMatrix);
    c->Apply();
}

void Camera_SaveAll(IBuffer* buffer) { g_CameraManager.Serialise(buffer); }
bool Camera_CheckSaved(SaveCheck& check) { return CCameraManager::CheckSaved(check); }
void Camera_LoadAll(IBuffer* buffer) { g_CameraManager.Deserialise(buffer); }
