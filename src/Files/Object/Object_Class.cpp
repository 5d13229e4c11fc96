// Object types: loading "OBJT", linking parents (cycles refused), inheriting events, expanding
// collision events to descendants of the other type, and the object table.
#include "Files/Object/Object_Class.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/Timing.h"

namespace {

constexpr int32_t kBuckets = 512;

struct TableNode {
    TableNode* prev;
    TableNode* next;
    int32_t key;
    CObject* object;
};
struct Bucket {
    TableNode* first;
    TableNode* last;
};

Bucket s_Table[kBuckets];
int32_t s_Count = 0;
// Set when a game's end has freed its objects, until the next object is made: instances the heap
// still holds are freed after that, and their object pointers name freed records.
bool s_AllGone = false;
int32_t s_Internal = -1;
bool s_SomeManaged = false;
int32_t s_SpriteMarker = 0;

TableNode* FindNode(int32_t index) {
    for (TableNode* n = s_Table[index & (kBuckets - 1)].first; n; n = n->next)
        if (n->key == index) return n;
    return nullptr;
}

// False, the table as it was, when memory ran out.
[[nodiscard]] bool File(int32_t index, CObject* object) {
    TableNode* n = static_cast<TableNode*>(MM_AllocZero(sizeof(TableNode)));
    if (!n) return false;
    n->key = index;
    n->object = object;
    Bucket& b = s_Table[index & (kBuckets - 1)];
    n->prev = b.last;
    if (b.last) b.last->next = n;
    else b.first = n;
    b.last = n;
    return true;
}

void Unlink(TableNode* n) {
    Bucket& b = s_Table[n->key & (kBuckets - 1)];
    (n->prev ? n->prev->next : b.first) = n->next;
    (n->next ? n->next->prev : b.last) = n->prev;
    MM_Free(n);
}

// The scratch list of ExpandCollisionEvents: (event, other object) pairs, kept between objects.
struct PendingCollision {
    CEvent* event;
    CObject* other;
};
PendingCollision* s_Scratch = nullptr;
int32_t s_ScratchCapacity = 0;

// Gives `event` to every descendant of `parent` under its collision key, skipping the subtree below
// a descendant that already has one (its own event covers it). Walked with an explicit stack: a
// parent chain may be as long as the package has objects.
void AddToSubtree(CObject* self, CEvent* event, CObject* parent) {
    std::vector<CObject*> pending{parent};
    while (!pending.empty()) {
        CObject* at = pending.back();
        pending.pop_back();
        for (auto& e : at->m_Children) {
            CObject* child = e.value;
            const int64_t key = Event_Key(EVENT_COLLISION, child->m_Index);
            if (self->m_Events.Find(key)) continue;
            self->m_Events.Insert(key, event);
            pending.push_back(child);
        }
    }
}

// Frees the records this object defines, once each: its map also holds them under the keys of
// expanded collision events and inherited entries of other owners, which are not its to free. The
// records are gathered before any is freed: an expanded key met after its record's own key would
// otherwise read a freed record.
void FreeOwnEvents(CObject* object) {
    std::vector<CEvent*> own;
    for (auto& e : object->m_Events)
        if (e.value && e.value->m_Owner == object->m_Index && e.value->m_Key == e.key) own.push_back(e.value);
    for (CEvent* event : own) delete event;
}

// Fills `order` with every object, each after its parent. A parent chain that comes back to an
// object is refused (and the link that closes it is cut, so nothing later walks round it).
bool OrderParentsFirst(std::vector<CObject*>* order) {
    enum : uint8_t { kNew, kOnPath, kDone };
    std::unordered_map<const CObject*, uint8_t> state;
    state.reserve(size_t(s_Count) + 1);
    std::vector<CObject*> path;
    bool ok = true;
    for (int32_t b = 0; b < kBuckets; ++b) {
        for (TableNode* n = s_Table[b].first; n; n = n->next) {
            path.clear();
            CObject* a = n->object;
            for (; a && state[a] == kNew; a = a->m_pParent) {
                state[a] = kOnPath;
                path.push_back(a);
            }
            if (a && state[a] == kOnPath) {
                CObject* last = path.back();
                if (ok)
                    Code_LoadFailed("OBJT: object %d (%s) is its own ancestor through its parent chain", a->m_Index,
                                    a->m_pName ? a->m_pName : "<unnamed>");
                ok = false;
                last->m_pParent->m_Children.Delete(last->m_Index);
                last->m_pParent = nullptr;
                last->m_ParentIndex = -1;
            }
            for (auto it = path.rbegin(); it != path.rend(); ++it) {
                state[*it] = kDone;
                order->push_back(*it);
            }
        }
    }
    return ok;
}

}  // namespace

bool Object_SawSpriteMarker() { return s_SpriteMarker != 0; }

namespace {

// Lists shorter than this are searched: most object types have few instances.
constexpr int32_t kInstanceListIndexFrom = 32;

void ForgetInstanceIndex(ObjectInstanceList* list) { list->at.reset(); }

// Notes a node appended to the list; false when the index could not grow (it is then dropped).
bool IndexInstanceNode(ObjectInstanceList* list, ObjectInstanceNode* n) {
    bool inserted = false;
    ObjectInstanceAt* at = list->at->FindOrInsert(n->instance, ObjectInstanceAt{n, 0}, &inserted);
    if (!at) {
        ForgetInstanceIndex(list);
        return false;
    }
    ++at->nodes;
    return true;
}

void BuildInstanceIndex(ObjectInstanceList* list) {
    list->at = std::make_unique<PtrHashMap<ObjectInstanceAt, const CInstance>>(list->count * 2);
    for (ObjectInstanceNode* n = list->first; n; n = n->next)
        if (!IndexInstanceNode(list, n)) return;
}

}  // namespace

void ObjectInstanceList::Append(CInstance* instance) {
    auto* n = static_cast<ObjectInstanceNode*>(MM_AllocZero(sizeof(ObjectInstanceNode)));
    n->instance = instance;
    n->prev = last;
    (last ? last->next : first) = n;
    last = n;
    ++count;
    if (at) IndexInstanceNode(this, n);
    else if (count >= kInstanceListIndexFrom) BuildInstanceIndex(this);
}

bool ObjectInstanceList::Remove(CInstance* instance) {
    // The instance's first node in list order, as a walk from the head finds it.
    ObjectInstanceNode* n = nullptr;
    if (at) {
        ObjectInstanceAt* found = at->Find(instance);
        if (!found) return false;
        n = found->node;
        if (--found->nodes == 0) {
            at->Delete(instance);
        } else {
            ObjectInstanceNode* next = n->next;
            while (next && next->instance != instance) next = next->next;
            found->node = next;
        }
    } else {
        for (n = first; n && n->instance != instance; n = n->next) {}
        if (!n) return false;
    }
    (n->prev ? n->prev->next : first) = n->next;
    (n->next ? n->next->prev : last) = n->prev;
    MM_Free(n);
    --count;
    return true;
}

void ObjectInstanceList::Clear() {
    for (ObjectInstanceNode* n = first; n;) {
        ObjectInstanceNode* next = n->next;
        MM_Free(n);
        n = next;
    }
    first = last = nullptr;
    count = 0;
    ForgetInstanceIndex(this);
}

CObject::CObject(int32_t index) : m_Index(index) { s_AllGone = false; }

CObject::~CObject() {
    // Entries of inherited events point at the ancestor's records: free only our own.
    FreeOwnEvents(this);
    MM_Free(m_pName);
    MM_Free(m_pPhysicsVertices);
    m_Instances.Clear();
    m_AllInstances.Clear();
}

void CObject::SetName(const char* name, bool takeOwnership) {
    // The copy is had before the old name goes: a refused copy raises, leaving no freed name.
    char* next = takeOwnership ? const_cast<char*>(name) : (name ? pz_strdup(name) : nullptr);
    MM_Free(m_pName);
    m_pName = next;
}

void CObject::Reset() {
    SetName(nullptr);
    m_Instances.Clear();
    m_AllInstances.Clear();
    FreeOwnEvents(this);
    m_Events.Clear();
    m_Flags = OBJECT_VISIBLE | OBJECT_IN_TREE;
    m_SpriteIndex = -1;
    m_Depth = 0;
    m_ParentIndex = -1;
    m_MaskIndex = -1;
}

bool CObject::LoadFromChunk(const PackageSpan& pkg, uint32_t at, int32_t version) {
    Reset();
    const uint32_t head = version >= 9 ? 84 : version >= 6 ? 72 : 36;
    PackageReader r = PackageReader(pkg, "OBJT", 0, pkg.size).Rest(at);
    if (!r.Need(head, "an object entry")) return false;
    uint32_t sprite = r.U32At(4);
    if ((sprite & 0x70000000u) == 0) {
        s_SpriteMarker = int32_t(sprite >> 31);
        sprite &= 0x7FFFFFFFu;
    }
    m_SpriteIndex = int32_t(sprite);
    m_Depth = r.S32At(20);
    m_ParentIndex = r.S32At(28);
    m_MaskIndex = r.S32At(32);
    m_Flags &= OBJECT_COLLISIONS | OBJECT_IN_TREE | OBJECT_QUERY_TARGET | OBJECT_INHERITED;
    m_Flags &= ~OBJECT_VISIBLE;
    if (r.U32At(16)) m_Flags |= OBJECT_SOLID;
    if (r.U32At(8)) m_Flags |= OBJECT_VISIBLE;
    if (r.U32At(24)) m_Flags |= OBJECT_PERSISTENT;
    if (r.U32At(12)) {
        m_Flags |= OBJECT_MANAGED;
        s_SomeManaged = true;
    }

    m_UsesPhysics = m_Sensor = m_Kinematic = false;
    m_Awake = true;
    m_PhysicsShape = m_CollisionGroup = m_VertexCount = 0;
    m_Density = m_Restitution = m_LinearDamping = m_AngularDamping = 0;
    m_Friction = 0.2f;
    MM_Free(m_pPhysicsVertices);
    m_pPhysicsVertices = nullptr;
    r.Seek(36);
    if (version >= 6) {
        m_UsesPhysics = r.U32() != 0;
        m_Sensor = r.U32() != 0;
        m_PhysicsShape = r.S32();
        m_Density = r.F32();
        m_Restitution = r.F32();
        m_CollisionGroup = r.S32();
        m_LinearDamping = r.F32();
        m_AngularDamping = r.F32();
        const int32_t n = r.S32();
        if (version >= 9) {
            m_Friction = r.F32();
            m_Awake = r.U32() != 0;
            m_Kinematic = r.U32() != 0;
        }
        if (n < 0) return r.Fail("object %d has %d physics vertices", m_Index, n);
        if (!r.Count(uint32_t(n), 8, "physics vertices")) return false;
        m_VertexCount = n;
        if (n) {
            m_pPhysicsVertices = static_cast<float*>(MM_Alloc(sizeof(float) * 2 * size_t(n)));
            if (!m_pPhysicsVertices) return r.Fail("object %d: no memory for its %d physics vertices", m_Index, n);
            for (int32_t i = 0; i < 2 * n; ++i) m_pPhysicsVertices[i] = r.F32();
        }
    }

    const uint32_t types = r.U32();
    if (!r.Count(types, 4, "event types")) return false;
    for (uint32_t t = 0; t < types; ++t) {
        const uint32_t list = r.U32();
        if (!list) continue;
        PackageReader events = r.Rest(list);
        const int32_t count = events.S32();
        if (count > 0 && !events.Count(uint32_t(count), 4, "events")) return false;
        for (int32_t k = 0; k < count; ++k) {
            PackageReader entry = events.Rest(events.U32());
            const int32_t subtype = entry.S32();
            if (!entry.Need(4, "an event entry")) return false;
            // Held until the map takes it: its reading may throw when memory runs out.
            std::unique_ptr<CEvent> held(new CEvent);
            CEvent* ev = held.get();
            ev->m_Owner = m_Index;
            ev->m_Key = Event_Key(int32_t(t), subtype);
            if (!ev->LoadFromChunk(pkg, entry.Offset())) return false;
            if (CEvent** old = m_Events.Find(ev->m_Key)) delete *old;
            if (!m_Events.InsertAndGet(ev->m_Key, ev))  // the map could not grow: memory ran out
                return r.Fail("an event of object %d: no memory for the event map", m_Index);
            held.release();
        }
        if (!events.Ok()) return false;
    }
    return r.Ok();
}

CEvent* CObject::GetEvent(int32_t type, int32_t subtype) const {
    CEvent* const* e = m_Events.Find(Event_Key(type, subtype));
    return e ? *e : nullptr;
}

CEvent* CObject::GetOwnEvent(int32_t type, int32_t subtype) const {
    CEvent* e = GetEvent(type, subtype);
    return e && e->m_Owner == m_Index ? e : nullptr;
}

bool CObject::IsDescendantOf(int32_t index) const {
    // Parent cycles are refused at load, so the walk ends; the bound keeps a table changed by
    // scripts from looping.
    int32_t steps = Object_Count() + 1;
    for (const CObject* o = this; o->m_ParentIndex >= 0 && steps-- > 0;) {
        if (o->m_ParentIndex == index) return Object_Exists(index);
        o = Object_Get(o->m_ParentIndex);
        if (!o) return false;
    }
    return false;
}

void CObject::AddInstance(CInstance* instance) {
    m_Instances.Append(instance);
    for (CObject* o = this; o; o = o->m_pParent) o->m_AllInstances.Append(instance);
}

void CObject::RemoveInstance(CInstance* instance) {
    m_Instances.Remove(instance);
    for (CObject* o = this; o; o = o->m_pParent) o->m_AllInstances.Remove(instance);
}

void CObject::InheritEvents() {
    // A script may have changed parents since loading: the walk stops after as many steps as there
    // are objects, so a cycle cannot hold it.
    int32_t steps = Object_Count() + 1;
    for (CObject* a = Object_Get(m_ParentIndex); a && a != this && steps-- > 0; a = Object_Get(a->m_ParentIndex))
        InheritFrom(a);
}

void CObject::InheritFrom(const CObject* ancestor) {
    for (auto& e : ancestor->m_Events)
        if (!m_Events.Find(e.key)) m_Events.Insert(e.key, e.value);
}

void CObject::RemoveInheritedEvents() {
    // Deleting from a Robin Hood map shifts the cluster behind the slot, so collect keys first.
    int64_t keys[64];
    for (;;) {
        int32_t n = 0;
        for (auto& e : m_Events)
            if (e.value && e.value->m_Owner != m_Index && n < 64) keys[n++] = e.key;
        if (!n) return;
        for (int32_t i = 0; i < n; ++i) m_Events.Delete(keys[i]);
    }
}

void CObject::ExpandCollisionEvents() {
    // Ancestors first, from the highest one not yet done: gathered in a list rather than by
    // recursion, since the chain may be as long as the package has objects.
    std::vector<CObject*> chain;
    int32_t steps = Object_Count() + 1;
    for (CObject* o = this; o && !(o->m_Flags & OBJECT_INHERITED) && steps-- > 0; o = o->m_pParent) chain.push_back(o);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->ExpandOwnCollisionEvents();
}

void CObject::ExpandOwnCollisionEvents() {
    if (m_Flags & OBJECT_INHERITED) return;
    m_Flags |= OBJECT_INHERITED;

    int32_t pending = 0;
    for (auto& e : m_Events) {
        if ((e.key >> 32) != EVENT_COLLISION) continue;
        CObject* other = Object_Get(static_cast<int32_t>(e.key));
        if (!other || other->m_Children.Count() == 0) continue;
        if (pending == s_ScratchCapacity) {
            s_ScratchCapacity = s_ScratchCapacity ? s_ScratchCapacity * 2 : 256;
            s_Scratch = static_cast<PendingCollision*>(
                MM_ReAlloc(s_Scratch, sizeof(PendingCollision) * size_t(s_ScratchCapacity)));
        }
        s_Scratch[pending++] = {e.value, other};
    }
    for (int32_t i = 0; i < pending; ++i) AddToSubtree(this, s_Scratch[i].event, s_Scratch[i].other);

    if (m_pParent) {
        for (auto& e : m_pParent->m_Events) {
            if ((e.key >> 32) != EVENT_COLLISION || !Object_Exists(static_cast<int32_t>(e.key))) continue;
            if (!m_Events.Find(e.key)) m_Events.Insert(e.key, e.value);
        }
    }
}

void Object_Init() {
    Object_FreeAll();
    s_SomeManaged = false;
}

bool Object_Load(uint8_t* chunk, uint32_t size, const PackageSpan& pkg, int32_t version) {
    PackageReader r = PackageReader::Chunk(pkg, "OBJT", chunk, size);
    const uint32_t count = r.U32();
    if (!r.Count(count, 4, "objects")) return false;
    s_Count = int32_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = r.U32();
        if (!entry) continue;
        auto* object = new CObject(int32_t(i));
        if (!File(int32_t(i), object)) {
            delete object;
            return r.Fail("object %u: no memory for its table entry", i);
        }
        if (!object->LoadFromChunk(pkg, entry, version)) return false;
        PackageReader names = r.Rest(entry);
        const char* name = names.Text(names.U32(), "the object's name");
        if (!names.Ok()) return false;
        object->SetName(name && *name ? name : nullptr);
    }

    // Link the parents.
    Object_ForEach(
        [](CObject* o, void*) {
            const int32_t p = o->m_ParentIndex;
            if (p < 0 || p > 99999) return;
            if (CObject* parent = Object_Get(p)) {
                o->m_pParent = parent;
                parent->m_Children.Insert(o->m_Index, o);
            }
        },
        nullptr);
    // Order the objects parents first, refusing a chain that comes back to itself: every later walk
    // up the ancestors (inheritance, instance lists, descendant tests) relies on the chain ending.
    // Each object is visited once, so a long chain costs no more than many short ones.
    std::vector<CObject*> order;
    if (!OrderParentsFirst(&order)) return false;
    const int64_t start = Timing_GetMicroseconds();
    // With the parent complete, an object's inherited events are its parent's map: the nearest
    // ancestor still wins, and no chain is walked twice.
    for (CObject* o : order)
        if (o->m_pParent) o->InheritFrom(o->m_pParent);
    for (CObject* o : order) o->ExpandOwnCollisionEvents();
    ReleaseChannel.Printf("Collision Event time(microsecs)=%ld\n", static_cast<long>(Timing_GetMicroseconds() - start));
    s_Internal = Object_AddInternal();
    return true;
}

bool Object_Prepare() {
    ReleaseChannel.Printf("Preparing %d objects:\n", s_Count);
    return true;
}

CObject* Object_Get(int32_t index) {
    TableNode* n = FindNode(index);
    return n ? n->object : nullptr;
}

bool Object_Exists(int32_t index) { return FindNode(index) != nullptr; }

const char* Object_GetName(int32_t index) {
    CObject* o = Object_Get(index);
    return o && o->m_pName ? o->m_pName : "<undefined>";
}

int32_t Object_Find(const char* name) {
    if (!name) return -1;
    for (int32_t b = 0; b < kBuckets; ++b)
        for (TableNode* n = s_Table[b].first; n; n = n->next)
            if (n->object->m_pName && !std::strcmp(n->object->m_pName, name)) return n->key;
    return -1;
}

int32_t Object_AddInternal() {
    char name[64];
    snprintf(name, sizeof name, "__PZInternalObject__%d", s_Count);
    auto* o = new CObject(s_Count);
    bool filed = false;
    try {
        o->SetName(name);
        filed = File(s_Count, o);
    } catch (...) {
        delete o;  // a refused allocation raises: the object, in no table, goes
        throw;
    }
    if (!filed) {
        delete o;
        return -1;
    }
    return s_Count++;
}

void Object_Delete(int32_t index) {
    TableNode* n = FindNode(index);
    if (!n) return;
    CObject* o = n->object;
    Unlink(n);
    if (o->m_pParent) o->m_pParent->m_Children.Delete(o->m_Index);
    for (auto& c : o->m_Children) c.value->m_pParent = nullptr;
    delete o;
}

// ---- changes made by scripts ----------------------------------------------------------------------

namespace {

// Deleted types kept for their instances.
std::vector<CObject*> s_Deleted;

// The instances of the object and its descendants leave (or join) the instance lists of every
// ancestor the object has now.
void LeaveAncestorLists(CObject* o) {
    for (ObjectInstanceNode* n = o->m_AllInstances.first; n; n = n->next)
        for (CObject* a = o->m_pParent; a; a = a->m_pParent) a->m_AllInstances.Remove(n->instance);
}
void JoinAncestorLists(CObject* o) {
    for (ObjectInstanceNode* n = o->m_AllInstances.first; n; n = n->next)
        for (CObject* a = o->m_pParent; a; a = a->m_pParent) a->m_AllInstances.Append(n->instance);
}

void Detach(CObject* o) {
    if (o->m_pParent) o->m_pParent->m_Children.Delete(o->m_Index);
    o->m_pParent = nullptr;
    o->m_ParentIndex = -1;
}

// Every type's inherited events and collision filing again, as the package's were made at load:
// a collision event against a type is filed under that type's descendants, so a reparent or a
// deletion anywhere changes what other types hold. The filing under other keys shares the owner's
// record, so it goes (like inherited entries) without freeing anything. A type that now collides
// and did not before has its live instances offered to the collision pass.
void Refile() {
    std::vector<CObject*> order;
    OrderParentsFirst(&order);
    std::vector<int64_t> filed;
    std::vector<uint8_t> collided;
    collided.reserve(order.size());
    for (CObject* o : order) {
        collided.push_back((o->m_Flags & OBJECT_COLLISIONS) != 0);
        o->RemoveInheritedEvents();
        filed.clear();
        for (auto& e : o->m_Events)
            if ((e.key >> 32) == EVENT_COLLISION && e.value && e.value->m_Key != e.key) filed.push_back(e.key);
        for (const int64_t key : filed) o->m_Events.Delete(key);
        o->m_Flags &= ~uint32_t(OBJECT_INHERITED);
    }
    for (CObject* o : order)
        if (o->m_pParent) o->InheritFrom(o->m_pParent);
    for (CObject* o : order) o->ExpandOwnCollisionEvents();
    ObjectLists_Rebuild();
    for (size_t k = 0; k < order.size(); ++k) {
        if (collided[k] || !(order[k]->m_Flags & OBJECT_COLLISIONS)) continue;
        for (ObjectInstanceNode* n = order[k]->m_Instances.first; n; n = n->next)
            if (!n->instance->Skipped()) Collision_AddInstance(n->instance);
    }
}

bool ReferredTo(const CObject* o) {
    if (o->m_Instances.count || o->m_AllInstances.count) return true;
    auto refers = [o](const CInstance* i) { return i->object == o || i->previousObject == o; };
    for (int32_t k = 0; k < Instance_RegisteredCount(); ++k)
        if (refers(Instance_RegisteredAt(k))) return true;
    // The instances of persistent rooms not running are registered nowhere else.
    auto roomRefers = [&refers](const CRoom* room) {
        if (!room) return false;
        for (const CInstance* i = room->active.first; i; i = i->nextInRoom)
            if (refers(i)) return true;
        for (const CInstance* i = room->deactivated.first; i; i = i->nextInRoom)
            if (refers(i)) return true;
        return false;
    };
    if (roomRefers(CurrentRoom)) return true;
    for (int32_t r = 0; r < RunningRooms.count; ++r)
        if (roomRefers(RunningRooms.items[r])) return true;
    return false;
}

}  // namespace

void Object_SetParent(int32_t index, int32_t parent) {
    CObject* o = Object_Get(index);
    if (!o || index == parent) return;
    CObject* p = nullptr;
    if (parent >= 0) {
        p = Object_Get(parent);
        if (!p) {
            Error_Report("Setting a non-existing parent.");
            return;
        }
        if (p->IsDescendantOf(index)) {
            Error_Report("Creating a cycle in the parent relation.");
            return;
        }
    }
    LeaveAncestorLists(o);
    Detach(o);
    if (p) {
        o->m_pParent = p;
        o->m_ParentIndex = parent;
        p->m_Children.Insert(index, o);
        JoinAncestorLists(o);
    }
    Refile();
}

void Object_DeleteType(int32_t index) {
    TableNode* node = FindNode(index);
    if (!node) return;
    CObject* o = node->object;
    LeaveAncestorLists(o);
    Detach(o);
    // The children's instances leave this record's list with them.
    o->m_AllInstances.Clear();
    for (ObjectInstanceNode* n = o->m_Instances.first; n; n = n->next) o->m_AllInstances.Append(n->instance);
    std::vector<CObject*> children;
    for (auto& c : o->m_Children) children.push_back(c.value);
    for (CObject* c : children) Detach(c);
    Unlink(node);
    // Its inherited events are records of types that may go before it does.
    o->RemoveInheritedEvents();
    s_Deleted.push_back(o);
    Refile();
}

void Object_ReapDeleted() {
    for (size_t i = 0; i < s_Deleted.size();) {
        if (ReferredTo(s_Deleted[i])) {
            ++i;
            continue;
        }
        delete s_Deleted[i];
        s_Deleted.erase(s_Deleted.begin() + ptrdiff_t(i));
    }
}

int32_t Object_DeletedCount() { return int32_t(s_Deleted.size()); }

void Object_FreeAll() {
    for (CObject* o : s_Deleted) delete o;
    s_Deleted.clear();
    if (s_Internal >= 0) Object_Delete(s_Internal);
    s_Count = 0;
    s_Internal = -1;
    for (Bucket& b : s_Table) {
        // Inherited events are shared: drop every map entry that is not the object's own before
        // any owner goes, so no object reads a freed record.
        for (TableNode* n = b.first; n; n = n->next) n->object->RemoveInheritedEvents();
    }
    for (Bucket& b : s_Table) {
        for (TableNode* n = b.first; n;) {
            TableNode* next = n->next;
            delete n->object;
            MM_Free(n);
            n = next;
        }
        b.first = b.last = nullptr;
    }
    MM_Free(s_Scratch);
    s_Scratch = nullptr;
    s_ScratchCapacity = 0;
    s_AllGone = true;
}

void Object_ClearInstanceLists() {
    Object_ForEach(
        [](CObject* o, void*) {
            o->m_Instances.Clear();
            o->m_AllInstances.Clear();
        },
        nullptr);
}

int32_t Object_Count() { return s_Count; }
bool Object_AllGone() { return s_AllGone; }
int32_t Object_InternalIndex() { return s_Internal; }
bool Object_SomeManaged() { return s_SomeManaged; }

void Object_ForEach(void (*visit)(CObject*, void*), void* user) {
    for (Bucket& b : s_Table)
        for (TableNode* n = b.first; n; n = n->next) visit(n->object, user);
}

// ---- What instances read of their object type (declared with CInstance) ----

CObject* Object_Lookup(int32_t index) { return Object_Get(index); }
uint32_t Object_GetFlags(CObject* object) { return object->m_Flags; }
int32_t Object_GetSpriteIndex(CObject* object) { return object->m_SpriteIndex; }
int32_t Object_GetMaskIndex(CObject* object) { return object->m_MaskIndex; }
float Object_GetDepth(CObject* object) { return float(object->m_Depth); }
bool Object_UsesPhysics(CObject* object) { return object->m_UsesPhysics; }
bool Object_IsDescendant(CObject* object, int32_t target) {
    return object->m_Index == target || object->IsDescendantOf(target);
}
void CObject_AddInstance(CObject* object, CInstance* instance) { object->AddInstance(instance); }
void CObject_RemoveInstance(CObject* object, CInstance* instance) { object->RemoveInstance(instance); }
