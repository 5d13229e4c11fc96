// Cameras: the view and projection a room (or part of it) is drawn with, the rectangle they show in
// room units and how they follow an instance; the one camera manager that keeps them by id, and the
// saved-game camera block. Cameras exist only in new-format games.
#pragma once
#include <cstdint>

#include "Platform/RValue.h"
#include "Platform/ScriptObject.h"

class CCamera;
class CInstance;
class IBuffer;
class SaveCheck;
struct CViewGM;

// Keeps the method values a camera holds as scripts reachable for the collector.
class CCameraRef : public CScriptObject {
public:
    explicit CCameraRef(CCamera* camera);
    CCamera* camera;  // null once the camera is destroyed
    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;
};

class CCamera {
public:
    CCamera();
    ~CCamera();
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // Rebuild view and projection around a centre point (clears the view-changed flag).
    void Build2DView(float cx, float cy);
    void BuildPerspectiveView(float cx, float cy);
    // The matching build around the centre of the view rectangle.
    void RebuildView();

    // Replace one matrix; its inverse, the products and the 2D flag follow.
    void SetViewMat(const float m[16]);
    void SetProjMat(const float m[16]);
    const float* GetViewMat() const { return m_view; }
    const float* GetProjMat() const { return m_proj; }
    const float* GetViewProjMat() const { return m_viewProj; }
    const float* GetInvViewProjMat() const { return m_invViewProj; }

    // Plain field access: these setters do not mark the view changed.
    float GetViewX() const { return m_x; }
    float GetViewY() const { return m_y; }
    float GetViewWidth() const { return m_width; }
    float GetViewHeight() const { return m_height; }
    float GetViewAngle() const { return m_angle; }
    void SetViewX(float v) { m_x = v; }
    void SetViewY(float v) { m_y = v; }
    void SetViewWidth(float v) { m_width = v; }
    void SetViewHeight(float v) { m_height = v; }
    void SetViewAngle(float v) { m_angle = v; }
    void MarkViewChanged() { m_viewChanged = true; }

    float speedX = 0, speedY = 0;    // most the view moves per update; negative: no limit
    float borderX = 0, borderY = 0;  // kept between the followed instance and the view edges
    int32_t target = -1;             // object index (0..99999), instance id (above), -1 none
    bool roomCreated = false;        // a room's copy: dies when its room is left
    bool persistent = false;         // a room's copy that outlives leaving its room

    bool Is2D() const { return m_is2D; }
    bool NeedsRebuild() const { return m_viewChanged; }
    int32_t GetID() const { return m_id; }

    // Makes the camera's matrices the global view and projection (rebuilding a changed view first).
    void Apply();
    // The update script, or following the target. False when the script destroyed the camera: the
    // caller must not touch it any more.
    bool Update();
    // Run a script value; false when the script destroyed the camera.
    bool CallBeginScript();
    bool CallEndScript();
    // Store a script value after checking it ("<caller> :: invalid script reference").
    void SetBeginScript(const RValue* value, const char* caller = "camera_set_begin_script");
    void SetEndScript(const RValue* value, const char* caller = "camera_set_end_script");
    void SetUpdateScript(const RValue* value, const char* caller = "camera_set_update_script");
    const RValue& GetBeginScript() const { return m_begin; }
    const RValue& GetEndScript() const { return m_end; }
    const RValue& GetUpdateScript() const { return m_update; }

    // The six matrices, the view rectangle and the angle of another camera.
    void CopyMatrices(const CCamera& other);

    void Serialise(IBuffer* buffer) const;
    // Reads a checked record (the id is returned, the camera is not placed).
    int32_t Deserialise(IBuffer* buffer);

private:
    friend class CCameraManager;
    friend class CCameraRef;
    void Recompute();
    void StoreScript(RValue* slot, const RValue* value, const char* caller);
    // Runs the value with the camera id as the event object; *alive false when it destroyed the camera.
    bool CallScript(const RValue& value, bool* alive);

    CCameraRef* m_holder = nullptr;
    float m_proj[16], m_view[16], m_viewProj[16], m_invProj[16], m_invView[16], m_invViewProj[16];
    float m_x = 0, m_y = 0, m_width = 0, m_height = 0, m_angle = 0;
    int32_t m_id = -1;
    RValue m_begin, m_end, m_update;
    bool m_is2D = true;
    bool m_viewChanged = false;
};

class CCameraManager {
public:
    CCameraManager();
    ~CCameraManager();

    // A new camera placed in the first free slot from the search start.
    CCamera* CreateCamera();
    // Places a camera at an index (-1: the first free slot), destroying one already there.
    void AddCamera(CCamera* camera, int32_t index);
    CCamera* GetCamera(int32_t id);
    CCamera* GetActiveCamera() const { return m_active; }
    void SetActiveCamera(int32_t id) { m_active = GetCamera(id); }
    void DestroyCamera(int32_t id);
    CCamera* CreateFromRoomView(const CViewGM* view);
    CCamera* CloneCamera(int32_t id);
    void RefreshViewCameras();
    void Room_Enter();
    void Room_Leave();
    // Destroys every camera and drops the active camera and the script instance.
    void Clear();
    void SetSearchStart(int32_t id) { m_searchStart = id < 0 ? 0 : id; }
    int32_t Capacity() const { return m_capacity; }
    CInstance* ScriptInstance() const { return m_scriptInstance; }
    // Brackets a camera script call: records destroyed meanwhile are freed when the outermost ends.
    void BeginScript() { ++m_scriptDepth; }
    void EndScript();

    void Serialise(IBuffer* buffer);
    // The saved block walked without changing anything: refused when it overruns the buffer, a
    // presence flag is neither 0 nor 1 or a record's id is not its slot.
    static bool CheckSaved(SaveCheck& check);
    // Replaces every camera with the checked saved ones.
    void Deserialise(IBuffer* buffer);

private:
    friend class CCamera;
    void Grow(int32_t capacity);
    int32_t FreeSlot();
    void FreeRecord(CCamera* camera);
    void FreeParked();

    CCamera* m_active = nullptr;
    CInstance* m_scriptInstance = nullptr;
    CCamera** m_slots = nullptr;
    CCamera* m_viewCameras[9] = {};
    int32_t m_capacity = 0;
    int32_t m_searchStart = 0;
    int32_t m_lastFound = -1;
    // Cameras destroyed while a camera script runs are freed when the outermost script returns, so
    // the code that called the script can still tell, by looking the id up again, that they are gone.
    int32_t m_scriptDepth = 0;
    CCamera** m_parked = nullptr;
    int32_t m_parkedCount = 0;
};

extern CCameraManager g_CameraManager;
// The camera room drawing uses when no view camera applies; -1 none.
extern int32_t g_DefaultCamera;

// Game load: every camera of an earlier game goes, slots are searched from 0 again.
void Camera_GameLoad();
// Makes the default camera (game load, new-format games).
void Camera_CreateDefault();
// Registers the camera and view built-ins.
void Camera_Init();

// The four corners (x, y pairs, clockwise from top-left) of the room area a camera shows, after
// bringing a changed camera up to date; false when no camera has that id (or its script destroyed it).
bool Camera_GetRegionCorners(int32_t camera, float corners[8]);
// The active camera's view (x, y, width, height, angle) and its view and projection matrices; false
// when no camera is active.
bool Camera_GetActiveView(float view[5], float viewMatrix[16], float projectionMatrix[16]);
// Sets a camera up to show a room rectangle and applies it (nothing for a null camera).
void Camera_ShowArea(CCamera* camera, float x, float y, float w, float h, float angle);
// Gives the active camera a saved view, and its saved matrices when given, and applies it; nothing
// without an active camera.
void Camera_RestoreActiveView(const float view[5], const float* viewMatrix, const float* projectionMatrix);
