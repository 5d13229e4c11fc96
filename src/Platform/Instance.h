// CInstance: one instance of an object type in a room — a script object whose members are the game's
// instance variables, plus the fixed game state (object binding, sprite, position, motion, alarms,
// flags) — and the instance-id map.
#pragma once
#include <cstdint>

#include "Platform/ScriptObject.h"

class CObject;            // an object type (the runner's object table)
class CSkeletonAnimation; // skeletal animation state
class PhysicsBody;
struct CPathAndTimeline;  // path and time-line record, made on first use
class CCode;
class IBuffer;
class SaveCheck;
class CRoom;              // a room (the room module)
struct CollisionQuad;  // a rotated box (Instance_Collision.h)

// Instance flags.
constexpr uint32_t INSTFLAG_DESTROYED = 0x1;
constexpr uint32_t INSTFLAG_DEACTIVATED = 0x2;
constexpr uint32_t INSTFLAG_CREATED = 0x4;
constexpr uint32_t INSTFLAG_BBOX_DIRTY = 0x8;
constexpr uint32_t INSTFLAG_VISIBLE = 0x10;
constexpr uint32_t INSTFLAG_SOLID = 0x20;
constexpr uint32_t INSTFLAG_PERSISTENT = 0x40;
constexpr uint32_t INSTFLAG_CLEANED_UP = 0x80;
constexpr uint32_t INSTFLAG_UNTRANSFORMED = 0x4000;
constexpr uint32_t INSTFLAG_OBJECT_CHANGE = 0x40000;
constexpr uint32_t INSTFLAG_IN_DEACTIVATED_LIST = 0x80000;
constexpr uint32_t INSTFLAG_DEFERRED_DESTROY = 0x100000;
constexpr uint32_t INSTFLAG_MANAGED = 0x200000;
constexpr uint32_t INSTFLAG_DRAWN_BY_SEQUENCE = 0x1000000;
// Walks skip destroyed, deactivated and deferred-destroyed instances; collision tests skip two of them.
constexpr uint32_t INSTANCE_SKIP_MASK = 0x100003;
constexpr uint32_t INSTANCE_COLLISION_SKIP_MASK = 0x100001;
constexpr int32_t INSTANCE_ALARM_COUNT = 12;

// Object type flags read by the binding.
constexpr uint32_t OBJECTFLAG_SOLID = 0x1;
constexpr uint32_t OBJECTFLAG_VISIBLE = 0x2;
constexpr uint32_t OBJECTFLAG_PERSISTENT = 0x4;
constexpr uint32_t OBJECTFLAG_COLLIDES = 0x8 | 0x20;
constexpr uint32_t OBJECTFLAG_MANAGED = 0x80;

struct InstanceListLink {
    InstanceListLink* next;
    InstanceListLink* prev;
    void* owner;
};

class CInstance : public CScriptObject {
public:
    int64_t passStamp;
    CObject* object;
    PhysicsBody* physicsBody;
    CSkeletonAnimation* skeleton;
    CScriptObject* sequenceInstance;
    uint32_t instFlags;
    int32_t id;
    int32_t objectIndex;
    int32_t spriteIndex;
    float seqHead, seqHeadPrevious, seqHeadDirection;
    float imageIndex, imageSpeed, imageXScale, imageYScale, imageAngle, imageAlpha;
    uint32_t imageBlend;
    float x, y, xstart, ystart, xprevious, yprevious;
    float direction, speed, friction, gravityDirection, gravity, hspeed, vspeed;
    float bboxLeft, bboxTop, bboxRight, bboxBottom;
    int32_t alarm[INSTANCE_ALARM_COUNT];
    int64_t deferredDestroyFrame;
    CPathAndTimeline* pathRecord;
    CCode* creationCode;
    CCode* preCreateCode;
    CObject* previousObject;
    int32_t layerId;
    int32_t maskIndex;
    int16_t mouseState;
    CInstance* nextInRoom;
    CInstance* prevInRoom;
    InstanceListLink links[3];
    float depth;
    float sortedDepth;
    float lastFrameCount;
    int32_t collisionPass;

    CInstance(int32_t id, int32_t objectIndex, bool addToList, float x, float y);
    ~CInstance() override;

    bool GCMark(uint32_t* reachable, int32_t capacity) override;
    void Free(bool flag) override;
    void FreeOnGCThread(bool flag, GCDeferredContext* context) override;
    void PrepareFree() override;

    void BindObject(int32_t index, bool addToList);
    // The object type whose instance lists hold the instance: while an object change is pending,
    // the one it had before the change.
    CObject* ListedObject() const { return (instFlags & INSTFLAG_OBJECT_CHANGE) ? previousObject : object; }
    // Leaves the object's instance lists, the collision structures and the pending-change arrays;
    // a pending object change is dropped (the instance keeps no list node to move).
    void Detach();
    void Activate();
    void Deactivate();
    void SetDeactivated(bool on);
    void CopyFrom(const CInstance* source, bool addToList);
    void ChangeObject(int32_t index);
    void ApplyObjectChange();
    void SetSprite(int32_t index);
    // The skeleton state, made on first use when the sprite is skeletal; null otherwise.
    CSkeletonAnimation* GetSkeletonInstance();
    void SetMaskIndex(int32_t index);
    float GetImageIndex();
    float GetImageNumber();
    void SetImageXScale(float v);
    void SetImageYScale(float v);
    void SetImageAngle(float v);
    void SetPosition(float x, float y);
    // Recomputes the untransformed flag from scale, angle, blend and alpha.
    void UpdateUntransformed();
    bool Skipped() const { return (instFlags & INSTANCE_SKIP_MASK) != 0; }

    // Which of the three pending-change arrays hold the instance (kept by the InstanceArray
    // functions), so that adding and removing it never searches an array that does not.
    uint8_t pendingArrays = 0;

    // Motion, alarms and paths (Files/Motion/Motion_Instance.cpp).
    void SetDirection(float d);
    void SetSpeed(float s);
    void SetHSpeed(float h);
    void SetVSpeed(float v);
    void AddMotion(float d, float s);
    void ApplyFrictionAndGravity();
    int32_t GetAlarm(int32_t i) const;
    void SetAlarm(int32_t i, int32_t value);
    void SetPathPosition(float p);
    void SetPathPositionPrevious(float p);
    void StartPath(int32_t path, bool relative, int32_t endAction, float speed, float scale, float orientation);
    bool AdvanceOnPath();

    // The physics body in a room's physics world (Files/Physics/Physics_InstanceBody.cpp).
    void CreatePhysicsBody(CRoom* room);
    void RecreatePhysicsBody(CRoom* room);

    // Shape tests against the instance's collision sprite (Instance_Collision.cpp); precise asks for
    // the per-pixel or skeleton test after the box and shape tests.
    bool CollisionPoint(bool precise, float px, float py);
    bool CollisionRectangle(bool precise, float x1, float y1, float x2, float y2);
    bool CollisionEllipse(bool precise, float x1, float y1, float x2, float y2);
    bool CollisionLine(bool precise, float x1, float y1, float x2, float y2);
    bool CollisionSkeleton(CInstance* other, bool precise);
    void GetRotatedBox(CollisionQuad* quad) const;

    // The saved-game record (Platform/Instance_Serialise.cpp): written at the buffer's position;
    // read back into this instance (added to its object type's list when asked and not deactivated).
    void Serialise(IBuffer* buffer);
    void Deserialise(IBuffer* buffer, bool addToList);

private:
    // Drops every main-thread registration (id map, lists, collision tree, pending changes).
    void ReleaseEngineState();
    // Set once the main thread released the instance's engine state: the collector thread then
    // deletes it without touching anything the frame uses.
    bool m_freePrepared = false;
};

// Walks one saved instance record without changing anything; false (reason in the check) when it
// cannot be read back whole.
bool Instance_CheckRecord(SaveCheck& check);

// The shared "[[Instance]]" prototype (made by the first instance).
CScriptObject* Instance_GetPrototype();

// Pending-change arrays of the step passes and the activation markers.
struct InstanceArray {
    CInstance** items;
    int32_t count;
    int32_t capacity;
};
extern InstanceArray g_InstanceActivationChanged, g_InstanceDepthChanged, g_InstanceObjectChanged;
extern bool g_InstanceActivationMarker[2];
extern bool g_CollisionHoldsEveryInstance;
void InstanceArray_Append(InstanceArray* array, CInstance* instance);  // never twice
// Takes the instance out; the other entries keep their order.
void InstanceArray_Remove(InstanceArray* array, CInstance* instance);
// Frees the storage.
void InstanceArray_Clear(InstanceArray* array);
// Forgets every entry and keeps the storage.
void InstanceArray_Empty(InstanceArray* array);
// Removing many instances at once (a room's whole list): each is marked as it is chosen, then
// one pass over each array takes every marked instance out, the others keeping their order, so
// that removing N instances costs O(N) and not an array search and move per instance.
void InstanceArray_MarkLeaving(CInstance* instance);
void InstanceArray_DropLeaving();

// Instance id -> instance. The instances of the running room are walked through its active list
// (CurrentRoom, Files/Room/Room_Class.h).
CInstance* Instance_Find(int32_t id);
void Instance_Register(CInstance* instance);
void Instance_Unregister(CInstance* instance);
// How many ids the direct table holds: those found without walking the id map's chains (a chain
// holds the ids 512 apart); -1 once the table could not grow and look-ups walk the chains.
int32_t Instance_DirectIdCount();
// The farthest any id of the direct table sits from its home slot (what its longest look-up walks).
int32_t Instance_DirectIdLongestProbe();
// Whether an address is a registered instance, found without reading it: a pointer value a script
// holds (a collision list's entry, or one made with ptr()) is taken for an instance only then.
bool Instance_IsRegistered(const void* address);
// Forgets the id map and the shared prototype (end of a game). Every instance still registered first
// leaves its object's lists and its object: one the heap still holds is freed by the game's final
// collection, after the objects have gone.
void Instance_ForgetAll();
// Every registered instance in creation order (code run with no room, such as tools and tests).
int32_t Instance_RegisteredCount();
CInstance* Instance_RegisteredAt(int32_t position);
// The instances walks visit: the running room's active list, or the registered instances when no
// room is running. Positions count from the head of that list.
int32_t Instance_LiveCount();
CInstance* Instance_LiveAt(int32_t position);

// ---- Services of the object types, sprites, collisions and physics (owners replace these) ----
CObject* Object_Lookup(int32_t index);
uint32_t Object_GetFlags(CObject* object);
int32_t Object_GetSpriteIndex(CObject* object);
int32_t Object_GetMaskIndex(CObject* object);
float Object_GetDepth(CObject* object);
bool Object_UsesPhysics(CObject* object);
// Whether the object is the target object index or descends from it.
bool Object_IsDescendant(CObject* object, int32_t target);
void CObject_AddInstance(CObject* object, CInstance* instance);
void CObject_RemoveInstance(CObject* object, CInstance* instance);
bool Object_AllGone();  // a game's end has freed its objects and none has been made since
void Collision_AddInstance(CInstance* instance);
void Collision_RemoveInstance(CInstance* instance);
void Run_ForgetInstance(CInstance* instance);
bool Sprite_Exists(int32_t index);
int32_t Sprite_GetFrameCount(int32_t index);
void Instance_DeletePhysicsBody(CInstance* instance);
bool Game_IsNewFormat();
