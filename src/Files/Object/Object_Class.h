// Object types: CObject with its event map (inherited and parent-derived collision events copied in
// at load), children, instance lists and physics settings; the object table and the "OBJT" reader.
#pragma once
#include <cstdint>
#include <memory>

#include "Files/Code/Code_Main.h"
#include "Platform/HashMap.h"

class CInstance;
class CEvent;

// Event map keys: type << 32 | subtype widened as signed 32 bits.
inline int64_t Event_Key(int32_t type, int32_t subtype) {
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(type)) << 32 |
                                static_cast<uint64_t>(static_cast<int64_t>(subtype)));
}

struct EventHashKey {
    using Key = int64_t;
    static uint32_t Hash(int64_t key) {
        return (static_cast<uint32_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C55ull) >> 32) + 1u) &
               HASHMAP_HASH_MASK;
    }
    static bool Equal(int64_t a, int64_t b) { return a == b; }
};
using EventMap = HashMap<EventHashKey, CEvent*>;

struct ObjectInstanceNode {
    ObjectInstanceNode* next;
    ObjectInstanceNode* prev;
    CInstance* instance;
};
// Where an instance's first node is in a long list, and how many nodes name it.
struct ObjectInstanceAt {
    ObjectInstanceNode* node;
    int32_t nodes;
};
struct ObjectInstanceList {
    ObjectInstanceNode* first = nullptr;
    ObjectInstanceNode* last = nullptr;
    int32_t count = 0;
    // Made once the list is long, so that removing its instances in any order (the room's depth
    // order as a room goes) costs no walk of the list per instance.
    std::unique_ptr<PtrHashMap<ObjectInstanceAt, const CInstance>> at;
    ObjectInstanceList() = default;
    ObjectInstanceList(const ObjectInstanceList&) = delete;
    ObjectInstanceList& operator=(const ObjectInstanceList&) = delete;
    ~ObjectInstanceList() { Clear(); }
    void Append(CInstance* instance);
    bool Remove(CInstance* instance);
    void Clear();
};

constexpr uint32_t OBJECT_SOLID = 0x01, OBJECT_VISIBLE = 0x02, OBJECT_PERSISTENT = 0x04,
                   OBJECT_COLLISIONS = 0x08, OBJECT_IN_TREE = 0x10, OBJECT_QUERY_TARGET = 0x20,
                   OBJECT_INHERITED = 0x40, OBJECT_MANAGED = 0x80;

class CObject {
public:
    explicit CObject(int32_t index);
    ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    char* m_pName = nullptr;
    CObject* m_pParent = nullptr;
    IntHashMap<CObject*> m_Children{4};
    EventMap m_Events{8};
    float* m_pPhysicsVertices = nullptr;  // x, y pairs
    bool m_UsesPhysics = false, m_Sensor = false, m_Awake = true, m_Kinematic = false;
    int32_t m_PhysicsShape = 0, m_CollisionGroup = 0;
    float m_Density = 0, m_Restitution = 0, m_LinearDamping = 0, m_AngularDamping = 0, m_Friction = 0.2f;
    int32_t m_VertexCount = 0;
    ObjectInstanceList m_Instances;
    ObjectInstanceList m_AllInstances;  // this object's and every descendant's
    uint32_t m_Flags = OBJECT_VISIBLE | OBJECT_IN_TREE;
    int32_t m_SpriteIndex = -1, m_Depth = 0, m_ParentIndex = -1, m_MaskIndex = -1, m_Index;

    void SetName(const char* name, bool takeOwnership = false);
    void Reset();
    // Reads one OBJT entry at package offset entry; false (with a load error) when it is malformed.
    bool LoadFromChunk(const PackageSpan& package, uint32_t entry, int32_t gameDataVersion);
    CEvent* GetEvent(int32_t type, int32_t subtype) const;
    CEvent* GetOwnEvent(int32_t type, int32_t subtype) const;
    bool HasEvent(int32_t type, int32_t subtype) const { return GetEvent(type, subtype) != nullptr; }
    bool IsDescendantOf(int32_t index) const;
    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance);
    // Takes every event of the ancestor's map that this object lacks (the ancestor's record, shared).
    void InheritFrom(const CObject* ancestor);
    void InheritEvents();
    void RemoveInheritedEvents();
    // Expands this object's collision events, its ancestors' first; ExpandOwnCollisionEvents assumes
    // the parent is done already.
    void ExpandCollisionEvents();
    void ExpandOwnCollisionEvents();
};

// The object table.
void Object_Init();
bool Object_Load(uint8_t* chunk, uint32_t size, const PackageSpan& package, int32_t gameDataVersion);
bool Object_Prepare();
bool Object_Exists(int32_t index);
CObject* Object_Get(int32_t index);  // null when not in the table
const char* Object_GetName(int32_t index);
int32_t Object_Find(const char* name);
int32_t Object_AddInternal();
void Object_Delete(int32_t index);
// object_set_parent: the checks raise ("Setting a non-existing parent.", "Creating a cycle in the
// parent relation.") before anything changes. The object and its descendants then leave their old
// ancestors' instance lists and inherited events, join the new chain's, and the per-event lists are
// rebuilt. A negative parent detaches it.
void Object_SetParent(int32_t index, int32_t parent);
// object_delete: the type leaves the table at once, its children are detached (parent -1, their
// inherited events dropped) and the per-event lists rebuilt; its record, with its own events only,
// stays for its instances until no instance refers to it (Object_ReapDeleted) or the game ends.
void Object_DeleteType(int32_t index);
// Frees the deleted types no instance refers to any more; called between frames, when no event code
// runs.
void Object_ReapDeleted();
int32_t Object_DeletedCount();  // deleted types whose record is still kept
void Object_FreeAll();
void Object_ClearInstanceLists();
// Whether the object loader saw an entry whose sprite field had bit 31 set (the about panel marks it).
bool Object_SawSpriteMarker();
int32_t Object_Count();          // the chunk's count (plus objects added since)
bool Object_AllGone();           // a game's end has freed its objects and none has been made since
int32_t Object_InternalIndex();  // -1 when none
bool Object_SomeManaged();       // some loaded object type is managed
// Calls visit for every object in table order (buckets 0 to 511, each first to last).
void Object_ForEach(void (*visit)(CObject* object, void* user), void* user);
