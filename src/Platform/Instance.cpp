// CInstance: construction with its defaults, object binding, activation, copying, object changes,
// sprite and transform setters; the instance-id map.
#include "Platform/Instance.h"

#include <algorithm>
#include <cstring>

#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Code/VM_MemberCells.h"
#include "Files/Motion/Motion_Instance.h"
#include "Files/Run/Run_Step.h"
#include "Platform/GC.h"
#include "Platform/Hash.h"
#include "Platform/HashMap.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"

InstanceArray g_InstanceActivationChanged = {nullptr, 0, 0};
InstanceArray g_InstanceDepthChanged = {nullptr, 0, 0};
InstanceArray g_InstanceObjectChanged = {nullptr, 0, 0};
bool g_InstanceActivationMarker[2] = {false, false};
bool g_CollisionHoldsEveryInstance = false;

namespace {

CScriptObject* s_instancePrototype = nullptr;
// Instance id -> instance: chained, 512 buckets (an id's bucket is its low nine bits), never grown.
// With many thousands of instances a bucket's chain is long, and walking it on every look-up made
// creating, finding and removing N instances cost N * N / 512. Beside the map, an open table from
// id to the map's node finds any id in constant time; the map itself, its nodes and their order
// stay as they are. Should the table fail to grow (memory ran out) the look-ups walk the chains.
// The table's slot comes from the low bits of its key's hash, and those depend only on the key's low
// bits: ids made one after another differ in their low bits, the ids of one long chain share theirs.
// So the key is the id through a one-to-one mixer whose low bits depend on every bit of the id, which
// spreads both (a rotation of the id spread one only: consecutive ids then piled into runs of 512).
constexpr int32_t kIdMapBuckets = 512;
constexpr int32_t IdNodeKey(int32_t id) {
    uint32_t bits = (uint32_t)id;  // each step below is invertible, so no two ids share a key
    bits ^= bits >> 16;
    bits *= 0x85EBCA6Bu;
    bits ^= bits >> 13;
    bits *= 0xC2B2AE35u;
    bits ^= bits >> 16;
    return (int32_t)bits;
}
using IdMap = Hash<CInstance*>;
IdMap* s_idMap = nullptr;
IntHashMap<IdMap::Node*>* s_idNodes = nullptr;
bool s_idNodesComplete = true;

IdMap::Node* IdMapNode(int32_t id) {
    if (!s_idMap) return nullptr;
    if (!s_idNodesComplete) return s_idMap->FindNode(id);
    return s_idNodes ? s_idNodes->Get(IdNodeKey(id), nullptr) : nullptr;
}
// Every registered instance in creation order: what walks see when no room is running. An
// instance that goes leaves a hole (null) in its place, found through s_registeredAt (address ->
// place), so that destroying N instances costs O(N), not a scan and a move per instance. The holes
// are closed up, in order, once they outnumber the instances, and before any walk by position.
CInstance** s_registered = nullptr;
int32_t s_registeredCount = 0;  // places used, holes included
int32_t s_registeredCapacity = 0;
int32_t s_registeredHoles = 0;
PtrHashMap<int32_t, const void>* s_registeredAt = nullptr;

void CloseRegisteredHoles() {
    int32_t kept = 0;
    for (int32_t i = 0; i < s_registeredCount; ++i) {
        CInstance* instance = s_registered[i];
        if (!instance) continue;
        if (kept != i) {
            s_registered[kept] = instance;
            *s_registeredAt->Find(instance) = kept;
        }
        ++kept;
    }
    s_registeredCount = kept;
    s_registeredHoles = 0;
}

void SelfLink(InstanceListLink* link) {
    link->next = link;
    link->prev = link;
    link->owner = nullptr;
}

}  // namespace

CScriptObject* Instance_GetPrototype() {
    if (!s_instancePrototype) {
        s_instancePrototype = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
        s_instancePrototype->className = "[[Instance]]";
        s_instancePrototype->getOwnProperty = JS_GetOwnPropertyDefault;
        GC_AddEngineRoot(&s_instancePrototype);
        s_instancePrototype->AddMemberObject("toString", JS_CreateBuiltinFunction(Struct_ToString, 0, false),
                                             RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE);
    }
    return s_instancePrototype;
}

// ---- Pending-change arrays ----

namespace {

// An instance's bit in pendingArrays for each of the three arrays (none for any other array, which
// is then searched), and the mark of an instance about to leave them.
constexpr uint8_t kLeavingArrays = 0x80;
uint8_t PendingBit(const InstanceArray* a) {
    if (a == &g_InstanceActivationChanged) return 1;
    if (a == &g_InstanceDepthChanged) return 2;
    if (a == &g_InstanceObjectChanged) return 4;
    return 0;
}
bool PendingArrayHolds(const InstanceArray* a, const CInstance* instance) {
    if (uint8_t bit = PendingBit(a)) return (instance->pendingArrays & bit) != 0;
    for (int32_t i = 0; i < a->count; ++i)
        if (a->items[i] == instance) return true;
    return false;
}
void ForgetPendingBits(InstanceArray* a) {
    if (uint8_t bit = PendingBit(a))
        for (int32_t i = 0; i < a->count; ++i) a->items[i]->pendingArrays &= uint8_t(~bit);
}

}  // namespace

void InstanceArray_Append(InstanceArray* a, CInstance* instance) {
    if (PendingArrayHolds(a, instance)) return;
    if (a->count == a->capacity) {
        const int32_t capacity = a->capacity ? a->capacity * 2 : 8;
        auto* items = (CInstance**)MM_ReAlloc(a->items, sizeof(CInstance*) * (size_t)capacity);
        if (!items) return;
        a->items = items;
        a->capacity = capacity;
    }
    a->items[a->count++] = instance;
    instance->pendingArrays |= PendingBit(a);
}

void InstanceArray_Remove(InstanceArray* a, CInstance* instance) {
    if (!PendingArrayHolds(a, instance)) return;
    for (int32_t i = 0; i < a->count; ++i)
        if (a->items[i] == instance) {
            memmove(a->items + i, a->items + i + 1, sizeof(CInstance*) * (size_t)(a->count - i - 1));
            --a->count;
            break;
        }
    instance->pendingArrays &= uint8_t(~PendingBit(a));
}

void InstanceArray_Clear(InstanceArray* a) {
    ForgetPendingBits(a);
    MM_Free(a->items);
    *a = InstanceArray{nullptr, 0, 0};
}

void InstanceArray_Empty(InstanceArray* a) {
    ForgetPendingBits(a);
    a->count = 0;
}

void InstanceArray_MarkLeaving(CInstance* instance) {
    if (instance->pendingArrays) instance->pendingArrays |= kLeavingArrays;
}

void InstanceArray_DropLeaving() {
    for (InstanceArray* a : {&g_InstanceActivationChanged, &g_InstanceDepthChanged, &g_InstanceObjectChanged}) {
        const uint8_t bit = PendingBit(a);
        int32_t kept = 0;
        for (int32_t i = 0; i < a->count; ++i) {
            CInstance* instance = a->items[i];
            if (instance->pendingArrays & kLeavingArrays) {
                // The mark goes with the last array that held the instance.
                instance->pendingArrays &= uint8_t(~bit);
                if (instance->pendingArrays == kLeavingArrays) instance->pendingArrays = 0;
                continue;
            }
            a->items[kept++] = instance;
        }
        a->count = kept;
    }
}

// ---- Id map ----

CInstance* Instance_Find(int32_t id) {
    IdMap::Node* node = IdMapNode(id);
    return node ? node->value : nullptr;
}

void Instance_Register(CInstance* instance) {
    if (!s_idMap) s_idMap = new IdMap(kIdMapBuckets);
    if (!s_idNodes) s_idNodes = new IntHashMap<IdMap::Node*>(64);
    // One node per id: a second instance registered under a live id takes the node over, so a look-up
    // never finds an instance that has gone while its successor is listed.
    if (IdMap::Node* held = IdMapNode(instance->id)) {
        held->value = instance;
    } else if (IdMap::Node* node = s_idMap->Insert(instance->id, instance)) {
        if (s_idNodesComplete && !s_idNodes->InsertAndGet(IdNodeKey(instance->id), node)) s_idNodesComplete = false;
    }
    if (!s_registeredAt) s_registeredAt = new PtrHashMap<int32_t, const void>(16);
    if (s_registeredAt->Find(instance)) return;  // listed once
    if (s_registeredCount == s_registeredCapacity) {
        const int32_t capacity = s_registeredCapacity ? s_registeredCapacity * 2 : 16;
        auto* grown = (CInstance**)MM_ReAlloc(s_registered, sizeof(CInstance*) * (size_t)capacity);
        if (!grown) return;  // the id map still finds it; only walks outside a room miss it
        s_registered = grown;
        s_registeredCapacity = capacity;
    }
    // Listed only where the address map holds its place: an instance unregistering cannot find
    // would stay listed after it goes. A full map that could not grow leaves it unlisted, as above.
    if (!s_registeredAt->InsertAndGet(instance, s_registeredCount)) return;
    s_registered[s_registeredCount++] = instance;
}

void Instance_Unregister(CInstance* instance) {
    if (IdMap::Node* node = IdMapNode(instance->id); node && node->value == instance) {  // its one node
        if (s_idNodesComplete) s_idNodes->Delete(IdNodeKey(instance->id));
        s_idMap->DeleteNode(node);
    }
    const int32_t* at = s_registeredAt ? s_registeredAt->Find(instance) : nullptr;
    if (!at) return;
    s_registered[*at] = nullptr;
    s_registeredAt->Delete(instance);
    ++s_registeredHoles;
    if (s_registeredHoles > s_registeredCount - s_registeredHoles) CloseRegisteredHoles();
}

int32_t Instance_DirectIdCount() {
    if (!s_idNodesComplete) return -1;
    return s_idNodes ? s_idNodes->Count() : 0;
}

int32_t Instance_DirectIdLongestProbe() {
    if (!s_idNodes) return 0;
    int32_t longest = 0;
    for (int32_t slot = 0; slot < s_idNodes->Capacity(); ++slot)
        if (s_idNodes->Entries()[slot].IsUsed()) longest = std::max(longest, s_idNodes->DistanceAt(slot));
    return longest;
}

bool Instance_IsRegistered(const void* address) { return s_registeredAt && s_registeredAt->Find(address); }

int32_t Instance_RegisteredCount() { return s_registeredCount - s_registeredHoles; }
CInstance* Instance_RegisteredAt(int32_t position) {
    if (s_registeredHoles) CloseRegisteredHoles();
    return position >= 0 && position < s_registeredCount ? s_registered[position] : nullptr;
}

void Instance_ForgetAll() {
    for (int32_t i = 0; i < s_registeredCount; ++i)
        if (CInstance* instance = s_registered[i]) instance->Detach();
    delete s_idMap;
    s_idMap = nullptr;
    delete s_idNodes;
    s_idNodes = nullptr;
    s_idNodesComplete = true;
    MM_Free(s_registered);
    s_registered = nullptr;
    s_registeredCount = s_registeredCapacity = s_registeredHoles = 0;
    delete s_registeredAt;
    s_registeredAt = nullptr;
    InstanceArray_Clear(&g_InstanceActivationChanged);
    InstanceArray_Clear(&g_InstanceDepthChanged);
    InstanceArray_Clear(&g_InstanceObjectChanged);
    if (s_instancePrototype) GC_RemoveEngineRoot(&s_instancePrototype);
    s_instancePrototype = nullptr;
}

// ---- CInstance ----

CInstance::CInstance(int32_t idArg, int32_t objectIndexArg, bool addToList, float xArg, float yArg)
    : CScriptObject((uint32_t)Variable_InstanceCount(), KIND_UNSET),
      passStamp(g_PassCounter), object(nullptr), physicsBody(nullptr), skeleton(nullptr), sequenceInstance(nullptr),
      instFlags(INSTFLAG_DRAWN_BY_SEQUENCE), id(idArg), objectIndex(objectIndexArg), spriteIndex(-1),
      seqHead(0), seqHeadPrevious(0), seqHeadDirection(1),
      imageIndex(0), imageSpeed(1), imageXScale(1), imageYScale(1), imageAngle(0), imageAlpha(1), imageBlend(0xFFFFFF),
      x(xArg), y(yArg), xstart(xArg), ystart(yArg), xprevious(xArg), yprevious(yArg),
      direction(0), speed(0), friction(0), gravityDirection(270), gravity(0), hspeed(0), vspeed(0),
      bboxLeft(0), bboxTop(0), bboxRight(0), bboxBottom(0), alarm{}, deferredDestroyFrame(-1), pathRecord(nullptr),
      creationCode(nullptr), preCreateCode(nullptr), previousObject(nullptr), layerId(-1), maskIndex(-1),
      mouseState(0), nextInRoom(nullptr), prevInRoom(nullptr), links{}, depth(0), sortedDepth(0),
      lastFrameCount(-1), collisionPass(-1) {
    slotCapacity = slotCount;  // every instance variable lives in the member map
    for (auto& link : links) SelfLink(&link);
    for (int32_t& a : alarm) a = -1;
    BindObject(objectIndexArg, addToList);
    instFlags |= INSTFLAG_UNTRANSFORMED;
    Register(OBJECT_KIND_INSTANCE);
    prototype = Instance_GetPrototype();
    GC_WriteBarrier(this, prototype);
}

CInstance::~CInstance() {
    // Deleted on the collector thread only after PrepareFree ran on the main thread.
    if (!m_freePrepared) ReleaseEngineState();
    MM_Free(pathRecord);
    pathRecord = nullptr;
    sequenceInstance = nullptr;
}

void CInstance::ReleaseEngineState() {
    Run_ForgetInstance(this);
    Instance_DeletePhysicsBody(this);
    Collision_RemoveInstance(this);
    // Once a game's objects are gone (its end, before the final collection frees what the heap still
    // held) there is no list to leave: the pointer names a freed object, whatever left it set (an
    // instance the registry could not take is not detached with the rest).
    if (CObject* listed = ListedObject(); listed && !Object_AllGone()) CObject_RemoveInstance(listed, this);
    // A state whose events are running goes when its update ends.
    CSkeletonAnimation::Release(skeleton);
    skeleton = nullptr;
    object = nullptr;
    previousObject = nullptr;
    instFlags &= ~INSTFLAG_OBJECT_CHANGE;
    Instance_Unregister(this);
    InstanceArray_Remove(&g_InstanceActivationChanged, this);
    InstanceArray_Remove(&g_InstanceDepthChanged, this);
    InstanceArray_Remove(&g_InstanceObjectChanged, this);
    GC_UnregisterObject(this);
    gcSlot = -1;
    Collision_RemoveInstance(this);
}

bool CInstance::GCMark(uint32_t* reachable, int32_t capacity) {
    if (!CScriptObject::GCMark(reachable, capacity)) return false;
    if (sequenceInstance) GC_MarkObject(sequenceInstance, false);
    return true;
}

void CInstance::Free(bool flag) {
    PrepareFree();
    FreeMembers(this, flag, nullptr);
    delete this;
}

void CInstance::FreeOnGCThread(bool flag, GCDeferredContext* context) {
    FreeMembers(this, flag, context);
    delete this;
}

// Main thread, before the instance is handed to the collector thread (or freed here): everything
// the frame reads lets go of it now, so the thread's share is the members and the memory.
void CInstance::PrepareFree() {
    if (m_freePrepared) return;
    ReleaseEngineState();
    CScriptObject::PrepareFree();  // weak references lose their target
    m_freePrepared = true;
}

void CInstance::BindObject(int32_t index, bool addToList) {
    objectIndex = index == -1 ? 0 : index;
    if (object) {
        CObject_RemoveInstance(object, this);
        object = nullptr;
    }
    CObject* found = Object_Lookup(index);
    if (!found) return;
    object = found;
    if (addToList) CObject_AddInstance(found, this);
    uint32_t of = Object_GetFlags(found);
    maskIndex = Object_GetMaskIndex(found);
    depth = Object_GetDepth(found);
    if (of & OBJECTFLAG_SOLID) {
        instFlags |= INSTFLAG_SOLID | INSTFLAG_BBOX_DIRTY;
        Collision_AddInstance(this);
    } else {
        instFlags &= ~INSTFLAG_SOLID;
        if (!g_CollisionHoldsEveryInstance && !(of & OBJECTFLAG_COLLIDES)) Collision_RemoveInstance(this);
    }
    instFlags = (instFlags & ~(INSTFLAG_VISIBLE | INSTFLAG_PERSISTENT)) | ((of & OBJECTFLAG_VISIBLE) ? INSTFLAG_VISIBLE : 0) |
                ((of & OBJECTFLAG_PERSISTENT) ? INSTFLAG_PERSISTENT : 0);
    SetSprite(Object_GetSpriteIndex(found));
    instFlags = (instFlags & ~INSTFLAG_MANAGED) | ((of & OBJECTFLAG_MANAGED) ? INSTFLAG_MANAGED : 0) | INSTFLAG_BBOX_DIRTY;
    Collision_AddInstance(this);
}

void CInstance::Detach() {
    InstanceArray_Remove(&g_InstanceActivationChanged, this);
    InstanceArray_Remove(&g_InstanceDepthChanged, this);
    InstanceArray_Remove(&g_InstanceObjectChanged, this);
    Collision_RemoveInstance(this);
    // A change queued after the lists were last settled (a clean-up event as the room goes) still
    // has the instance listed under its former object.
    if (CObject* listed = ListedObject()) CObject_RemoveInstance(listed, this);
    object = nullptr;
    previousObject = nullptr;
    instFlags &= ~INSTFLAG_OBJECT_CHANGE;
}

void CInstance::Activate() {
    if (instFlags & INSTFLAG_IN_DEACTIVATED_LIST) InstanceArray_Append(&g_InstanceActivationChanged, this);
    if (instFlags & INSTFLAG_DEACTIVATED) {
        Collision_AddInstance(this);
        instFlags &= ~INSTFLAG_DEACTIVATED;
        g_InstanceActivationMarker[0] = g_InstanceActivationMarker[1] = true;
    }
}

void CInstance::Deactivate() {
    if (!(instFlags & INSTFLAG_IN_DEACTIVATED_LIST)) InstanceArray_Append(&g_InstanceActivationChanged, this);
    if (!(instFlags & INSTFLAG_DEACTIVATED)) {
        instFlags |= INSTFLAG_DEACTIVATED;
        g_InstanceActivationMarker[0] = g_InstanceActivationMarker[1] = true;
    }
}

void CInstance::SetDeactivated(bool on) {
    bool was = (instFlags & INSTFLAG_DEACTIVATED) != 0;
    if (on) instFlags |= INSTFLAG_DEACTIVATED;
    else {
        if (was) Collision_AddInstance(this);
        instFlags &= ~INSTFLAG_DEACTIVATED;
    }
    if (was != on) g_InstanceActivationMarker[0] = g_InstanceActivationMarker[1] = true;
}

void CInstance::CopyFrom(const CInstance* s, bool addToList) {
    if (object) CObject_RemoveInstance(object, this);
    lastFrameCount = -1;
    id = s->id;
    spriteIndex = s->spriteIndex;
    // A state is never shared: the copy gets its own, made from the same data as the source's (the
    // sprite may have been replaced since) and posed as the source is. No script runs here.
    CSkeletonAnimation::Release(skeleton);
    skeleton = nullptr;
    if (s->skeleton && s->skeleton->m_pSkeleton) {
        skeleton = new CSkeletonAnimation(s->skeleton->m_pData);
        skeleton->CopyFrom(s->skeleton);
    }
    seqHead = s->seqHead;
    seqHeadPrevious = s->seqHeadPrevious;
    seqHeadDirection = s->seqHeadDirection;
    imageIndex = s->imageIndex;
    imageSpeed = s->imageSpeed;
    imageXScale = s->imageXScale;
    imageYScale = s->imageYScale;
    imageAngle = s->imageAngle;
    imageAlpha = s->imageAlpha;
    imageBlend = s->imageBlend;
    maskIndex = s->maskIndex;
    depth = s->depth;
    x = s->x, y = s->y, xstart = s->xstart, ystart = s->ystart, xprevious = s->xprevious, yprevious = s->yprevious;
    direction = s->direction, speed = s->speed, friction = s->friction;
    gravityDirection = s->gravityDirection, gravity = s->gravity, hspeed = s->hspeed, vspeed = s->vspeed;
    if (s->instFlags & INSTFLAG_BBOX_DIRTY) {
        instFlags |= INSTFLAG_BBOX_DIRTY;
        Collision_AddInstance(this);
    } else {
        instFlags &= ~INSTFLAG_BBOX_DIRTY;
    }
    bboxLeft = s->bboxLeft, bboxTop = s->bboxTop, bboxRight = s->bboxRight, bboxBottom = s->bboxBottom;
    objectIndex = s->objectIndex;
    object = s->object;
    if (addToList && object) CObject_AddInstance(object, this);
    memcpy(alarm, s->alarm, sizeof alarm);
    if (s->members) {
        // Release what this instance held, then take a counted copy of every member of the source.
        // The new map is had before the old one goes: a refused one raises, leaving no freed map.
        auto* fresh = new MemberMap(8);
        if (members) FreeMembers(this, false, nullptr);
        VM_ForgetMemberCells();
        delete members;
        members = fresh;
        GCRootScope root(this);
        for (auto& e : *s->members) {
            RValue* cell = RValuePool_Alloc();
            *cell = RValue{{0}, 0, KIND_UNDEFINED};
            RValue_Copy(cell, e.value);
            cell->flags = e.value->flags;
            try {
                members->InsertAndGet(e.key, cell);
            } catch (...) {
                // A refused growth of the map raises: the cell it did not take goes back.
                RValue_Free(cell);
                RValuePool_Release(cell);
                throw;
            }
        }
    }
    instFlags = s->instFlags;
    PathRecord_CopyFrom(this, s);
    creationCode = s->creationCode;
    preCreateCode = s->preCreateCode;
    layerId = s->layerId;
}

void CInstance::ChangeObject(int32_t index) {
    InstanceArray_Append(&g_InstanceObjectChanged, this);
    objectIndex = index;
    instFlags |= INSTFLAG_OBJECT_CHANGE;
    if (!previousObject) previousObject = object;
    CObject* found = Object_Lookup(index);
    if (!found) {
        object = nullptr;
        return;
    }
    object = found;
    uint32_t of = Object_GetFlags(found);
    maskIndex = Object_GetMaskIndex(found);
    if (!Game_IsNewFormat()) depth = Object_GetDepth(found);
    if (of & OBJECTFLAG_SOLID) {
        instFlags |= INSTFLAG_SOLID | INSTFLAG_BBOX_DIRTY;
        Collision_AddInstance(this);
    } else {
        instFlags &= ~INSTFLAG_SOLID;
        if (!g_CollisionHoldsEveryInstance && !(of & OBJECTFLAG_COLLIDES)) Collision_RemoveInstance(this);
    }
    instFlags = (instFlags & ~(INSTFLAG_VISIBLE | INSTFLAG_PERSISTENT)) | ((of & OBJECTFLAG_VISIBLE) ? INSTFLAG_VISIBLE : 0) |
                ((of & OBJECTFLAG_PERSISTENT) ? INSTFLAG_PERSISTENT : 0);
    SetSprite(Object_GetSpriteIndex(found));
    if (!Game_IsNewFormat()) InstanceArray_Append(&g_InstanceDepthChanged, this);
    Instance_DeletePhysicsBody(this);
    instFlags |= INSTFLAG_BBOX_DIRTY;
    Collision_AddInstance(this);
}

void CInstance::ApplyObjectChange() {
    // An instance in the deactivated list is in no object list: activation lists it under the
    // object it has then.
    if (!(instFlags & INSTFLAG_IN_DEACTIVATED_LIST)) {
        if (previousObject) CObject_RemoveInstance(previousObject, this);
        if (object) CObject_AddInstance(object, this);
    }
    previousObject = nullptr;
    instFlags &= ~INSTFLAG_OBJECT_CHANGE;
    // Re-sorting in the room's active list belongs to the room module.
}

void CInstance::SetSprite(int32_t index) {
    if (index == spriteIndex) return;
    lastFrameCount = -1;
    spriteIndex = index;
    int32_t frames = 0;
    if (Sprite_Exists(index)) {
        frames = Sprite_GetFrameCount(index);
        // A built-in that resolved the old state holds it until it returns (the guard frees it).
        CSkeletonAnimation::Release(skeleton);
        skeleton = nullptr;
        const CSprite* sprite = Sprite_Get(index);
        if (sprite && sprite->m_Type == SPRITE_TYPE_SKELETAL && sprite->m_pSkeletonData)
            skeleton = new CSkeletonAnimation(sprite->m_pSkeletonData);
    }
    if (imageIndex >= (float)frames) imageIndex = 0;
    instFlags |= INSTFLAG_BBOX_DIRTY;
    Collision_AddInstance(this);
}

void CInstance::SetMaskIndex(int32_t index) {
    if (index == maskIndex) return;
    maskIndex = index;
    instFlags |= INSTFLAG_BBOX_DIRTY;
    Collision_AddInstance(this);
}

namespace {

// The instance's skeleton state, made when its sprite is skeletal and it has none. Not resolved:
// for the instance's own bookkeeping, which runs no script while it uses the state.
CSkeletonAnimation* InstanceSkeletonState(CInstance* in) {
    if (in->skeleton) return in->skeleton;
    const CSprite* sprite = Sprite_Get(in->spriteIndex);
    if (sprite && sprite->m_Type == SPRITE_TYPE_SKELETAL && sprite->m_pSkeletonData)
        in->skeleton = new CSkeletonAnimation(sprite->m_pSkeletonData);
    return in->skeleton;
}

}  // namespace

float CInstance::GetImageNumber() {
    if (!Sprite_Exists(spriteIndex)) return 0.0f;
    if (CSkeletonAnimation* s = InstanceSkeletonState(this)) return s->GetAnimationFrames(Sprite_Get(spriteIndex), 0);
    return (float)Sprite_GetFrameCount(spriteIndex);
}

// Resolved through the guard: a built-in that asked for the state holds it, so a sprite swap by
// script it runs afterwards (which releases the state) frees it only when the built-in returns.
CSkeletonAnimation* CInstance::GetSkeletonInstance() { return Guard_Resolved(InstanceSkeletonState(this)); }
float CInstance::GetImageIndex() { return imageIndex; }

void CInstance::UpdateUntransformed() {
    bool neutral = imageXScale == 1.0f && imageYScale == 1.0f && imageAngle == 0.0f && imageBlend == 0xFFFFFF && imageAlpha == 1.0f;
    instFlags = neutral ? (instFlags | INSTFLAG_UNTRANSFORMED) : (instFlags & ~INSTFLAG_UNTRANSFORMED);
}

namespace {
void SetTransform(CInstance* i, float* field, float v) {
    if (*field == v) return;
    *field = v;
    i->UpdateUntransformed();
    i->instFlags |= INSTFLAG_BBOX_DIRTY;
    Collision_AddInstance(i);
}
}  // namespace

void CInstance::SetImageXScale(float v) { SetTransform(this, &imageXScale, v); }
void CInstance::SetImageYScale(float v) { SetTransform(this, &imageYScale, v); }
void CInstance::SetImageAngle(float v) { SetTransform(this, &imageAngle, v); }

void CInstance::SetPosition(float nx, float ny) {
    InstanceSkeletonState(this);
    if (nx == x && ny == y && !skeleton) return;
    x = nx;
    y = ny;
    instFlags |= INSTFLAG_BBOX_DIRTY;
    Collision_AddInstance(this);
}
