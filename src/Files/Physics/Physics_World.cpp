// The physics world of a room: its creation and destruction, the game step (library steps, the
// write-back of bodies to instances, contact recording and collision events), the collision
// categories of object types and the collision point queries.
#include "Files/Physics/Physics_World.h"
#include "Files/Physics/Physics_BroadPhase.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Collision.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Files/Debug/Profiler.h"

// The library's private members this file reaches: the speeds of a static body and the broad phase's
// move buffer.
namespace physics_private {
struct BodyLinearVelocity {
    friend b2Vec2 b2Body::*PrivateMemberOf(BodyLinearVelocity);
};
struct BodyAngularVelocity {
    friend float b2Body::*PrivateMemberOf(BodyAngularVelocity);
};
struct BroadPhaseMoveBuffer {
    friend int32* b2BroadPhase::*PrivateMemberOf(BroadPhaseMoveBuffer);
};
struct BroadPhaseMoveCount {
    friend int32 b2BroadPhase::*PrivateMemberOf(BroadPhaseMoveCount);
};
template struct PrivateMember<BodyLinearVelocity, &b2Body::m_linearVelocity>;
template struct PrivateMember<BodyAngularVelocity, &b2Body::m_angularVelocity>;
template struct PrivateMember<BroadPhaseMoveBuffer, &b2BroadPhase::m_moveBuffer>;
template struct PrivateMember<BroadPhaseMoveCount, &b2BroadPhase::m_moveCount>;
}  // namespace physics_private

namespace {
b2BroadPhase& BroadPhaseOf(b2World* w) { return const_cast<b2ContactManager&>(w->GetContactManager()).m_broadPhase; }
}  // namespace

namespace {

constexpr int32_t kEventCollision = 4, kEventOther = 7, kOtherEndOfPath = 8;
constexpr int32_t kProfilerEnginePass = 6;
char s_assertContext[256];

CInstance* InstanceOf(b2Body* body) {
    return body ? reinterpret_cast<CInstance*>(body->GetUserData().pointer) : nullptr;
}

const PhysicsContactStack* ContactOf(const PhysicsWorld* world, const CInstance* instance) {
    const PhysicsContactStack* c = world->m_pCurrentContact;
    if (!c || !c->fixtureA || !c->fixtureB) return nullptr;
    if (InstanceOf(c->fixtureA->GetBody()) != instance && InstanceOf(c->fixtureB->GetBody()) != instance)
        return nullptr;
    return c;
}

// The manifold holding point i and the point's number within it, false past the last point.
bool FindPoint(const PhysicsContactStack* c, int32_t i, int32_t* manifold, int32_t* point) {
    if (i < 0) return false;
    int32_t before = 0;
    for (int32_t m = 0; m < c->manifoldCount; ++m) {
        const int32_t n = c->manifolds[m].pointCount;
        if (before + n > i) {
            *manifold = m, *point = i - before;
            return true;
        }
        before += n;
    }
    return false;
}

}  // namespace

// ---- checks the library would make with an abort ----

void pazu_b2relassert(bool condition, const wchar_t* message) {
    if (condition) return;
    char text[1024];
    std::snprintf(text, sizeof text, "%ls %s", message ? message : L"", s_assertContext);
    Error_Report("%s", text);
}

void Physics_SetAssertHandler() { s_assertContext[0] = '\0'; }

bool Physics_Check(bool condition, const wchar_t* message) {
    pazu_b2relassert(condition, message);
    return condition;
}

// ---- the world ----

PhysicsWorld::PhysicsWorld(int32_t updateRate, float pixelsToMetres)
    : m_updateRate(updateRate), m_pixelToMetre(pixelsToMetres) {
    m_pWorld = new b2World(b2Vec2(0.0f, 10.0f));
    Init();
}

PhysicsWorld::PhysicsWorld(const PhysicsWorld& source)
    : m_updateRate(source.m_updateRate), m_iterations(source.m_iterations), m_pixelToMetre(source.m_pixelToMetre) {
    m_pWorld = new b2World(source.m_pWorld->GetGravity());
    Init();
}

namespace {
// The worlds not destroyed yet: a body whose free waited for a built-in to return touches its world
// only while that world is still here (a world takes its library bodies with it).
std::vector<const PhysicsWorld*>& LiveWorlds() {
    static auto* worlds = new std::vector<const PhysicsWorld*>();
    return *worlds;
}
}  // namespace

bool Physics_WorldLive(const PhysicsWorld* world) {
    for (const PhysicsWorld* w : LiveWorlds())
        if (w == world) return true;
    return false;
}

void PhysicsWorld::Init() {
    LiveWorlds().push_back(this);
    m_contactCapacity = 10;
    m_contactCount = 0;
    m_pContacts = static_cast<PhysicsContactStack*>(MM_AllocZero(sizeof(PhysicsContactStack) * m_contactCapacity));
    m_paused = false;
    m_pCurrentContact = nullptr;
    m_pListener = new PhysicsContactListener(this);
    m_pWorld->SetContactListener(m_pListener);
    m_pFilter = new PhysicsContactFilter();
    m_pWorld->SetContactFilter(m_pFilter);
    for (int32_t i = 0; i < 32; ++i) m_categories[i] = {-1, uint64_t(1) << i, 0};
    m_pDebugDraw = new PhysicsDebugDraw(this);
    m_pWorld->SetDebugDraw(m_pDebugDraw);
    InitParticles();
}

// Every body of this world goes with it, whichever room is current: no record may point into a
// destroyed library world.
PhysicsWorld::~PhysicsWorld() {
    FreeParticles();
    m_pWorld->SetContactListener(nullptr);
    delete m_pListener;
    // The pairs the bodies were still to be looked at for are moot with the world going, and the
    // library would scan the whole list for each fixture it destroys.
    Physics_MoveCount(m_pWorld) = 0;
    // Likewise the collisions not dispatched yet: each body going would scan them for its fixtures.
    m_contactCount = 0;
    // One walk: a body's joints (and gears over them) may go with it, but no other body does.
    for (b2Body *b = m_pWorld->GetBodyList(), *next; b; b = next) {
        next = b->GetNext();
        CInstance* instance = InstanceOf(b);
        if (instance && instance->physicsBody && instance->physicsBody->m_pBody == b) {
            PhysicsBody* record = instance->physicsBody;
            instance->physicsBody = nullptr;
            Guard_Destroy(record);
        }
    }
    for (b2Joint* j = m_pWorld->GetJointList(); j; j = m_pWorld->GetJointList()) {
        PhysicsJoint* record = PhysicsJoint::FindByLibraryJoint(j);
        if (!record || !Physics_DeleteJoint(this, record->m_id)) m_pWorld->DestroyJoint(j);
    }
    m_pWorld->SetContactFilter(nullptr);
    m_pWorld->SetDebugDraw(nullptr);
    // The bodies above were freed with the world still live; a body whose free is still waiting for a
    // built-in finds it gone and leaves its library body to go with it, its fixtures' filters freed here.
    for (b2Body* b = m_pWorld->GetBodyList(); b; b = b->GetNext())
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
            delete reinterpret_cast<PhysicsFilter*>(f->GetUserData().pointer);
            f->GetUserData().pointer = 0;
        }
    std::vector<const PhysicsWorld*>& live = LiveWorlds();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    delete m_pWorld;
    delete m_pFilter;
    delete m_pDebugDraw;
    MM_Free(m_pContacts);
    MM_Free(m_pContactSlots);
}

void PhysicsWorld::SetGravity(float x, float y) {
    m_pWorld->SetGravity(b2Vec2(x, y));
    if (x == 0.0f && y == 0.0f) return;
    for (b2Body* b = m_pWorld->GetBodyList(); b; b = b->GetNext())
        if (b->GetType() == b2_dynamicBody && !b->IsAwake()) b->SetAwake(true);
}

void PhysicsWorld::DestroyBody(PhysicsBody* body) { Guard_Destroy(body); }

// ---- contacts ----

void PhysicsContactListener::BeginContact(b2Contact* contact) {
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) m_world->Push(contact);
}

void PhysicsContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) { m_world->Push(contact); }

bool PhysicsContactFilter::ShouldCollide(b2Fixture* a, b2Fixture* b) {
    const auto* fa = reinterpret_cast<const PhysicsFilter*>(a->GetUserData().pointer);
    const auto* fb = reinterpret_cast<const PhysicsFilter*>(b->GetUserData().pointer);
    if (!fa || !fb) return false;
    if (fa->group == fb->group && fa->group != 0) return fa->group > 0;
    return (fa->mask & fb->category) != 0 && (fa->category & fb->mask) != 0;
}

void PhysicsWorld::Push(b2Contact* contact) {
    b2WorldManifold wm;
    contact->GetWorldManifold(&wm);
    // Points at NaN or infinity come from a step that left a body there, which is undone for it: that
    // step raises no event for the contact.
    const int32_t points = contact->GetManifold()->pointCount;
    if (points > 0 && !(std::isfinite(wm.normal.x) && std::isfinite(wm.normal.y))) return;
    for (int32_t i = 0; i < points; ++i)
        if (!std::isfinite(wm.points[i].x) || !std::isfinite(wm.points[i].y)) return;
    b2Fixture *a = contact->GetFixtureA(), *b = contact->GetFixtureB();
    if (m_contactCount == 0) ClearContactIndex();
    const int32_t found = FindContactEntry(a, b);
    if (found >= 0) {
        PhysicsContactStack& e = m_pContacts[found];
        if (e.manifoldCount >= 8) {
            ConsoleChannel.Print("WARNING: Too many manifolds in collision\n");
            return;
        }
        e.manifolds[e.manifoldCount] = *contact->GetManifold();
        e.worldManifolds[e.manifoldCount] = wm;
        ++e.manifoldCount;
        return;
    }
    if (m_contactCount == m_contactCapacity) {
        // Doubled: a step of thousands of contacts grows the stack a few times, not once per ten.
        constexpr int32_t kMostEntries = 1 << 24;
        if (m_contactCapacity >= kMostEntries) return;
        const int32_t capacity = m_contactCapacity < 5 ? 10 : m_contactCapacity * 2;
        auto* grown = static_cast<PhysicsContactStack*>(MM_AllocZero(sizeof(PhysicsContactStack) * size_t(capacity)));
        if (!grown) return;
        std::memcpy(grown, m_pContacts, sizeof(PhysicsContactStack) * size_t(m_contactCount));
        MM_Free(m_pContacts);
        m_pContacts = grown;
        m_contactCapacity = capacity;
    }
    const int32_t k = m_contactCount++;
    PhysicsContactStack& e = m_pContacts[k];
    e.manifoldCount = 1;
    e.fixtureA = a;
    e.fixtureB = b;
    e.manifolds[0] = *contact->GetManifold();
    e.worldManifolds[0] = wm;
    IndexContactEntry(a, b, k);
}

namespace {

bool ContactEntryIs(const PhysicsContactStack& e, const b2Fixture* a, const b2Fixture* b) {
    return (e.fixtureA == a && e.fixtureB == b) || (e.fixtureA == b && e.fixtureB == a);
}

// The first slot to look at for a pair (either order), in a table of `mask` + 1 slots.
uint32_t ContactSlotOf(const b2Fixture* low, const b2Fixture* high, uint32_t mask) {
    uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(low)) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(reinterpret_cast<uintptr_t>(high)) * 0xC2B2AE3D27D4EB4Full;
    return uint32_t(h >> 32) & mask;
}

}  // namespace

int32_t PhysicsWorld::FindContactEntry(b2Fixture* a, b2Fixture* b) {
    if (!m_contactIndexed) {
        for (int32_t i = 0; i < m_contactCount; ++i)
            if (ContactEntryIs(m_pContacts[i], a, b)) return i;
        return -1;
    }
    if (m_contactSlotsUsed == 0) return -1;
    const b2Fixture* low = a < b ? a : b;
    const b2Fixture* high = a < b ? b : a;
    const uint32_t mask = uint32_t(m_contactSlotCapacity - 1);
    for (uint32_t i = ContactSlotOf(low, high, mask);; i = (i + 1) & mask) {
        const ContactSlot& s = m_pContactSlots[i];
        if (s.generation != m_contactGeneration) return -1;
        if (s.low != low || s.high != high) continue;
        const int32_t k = s.entry;
        return k < m_contactCount && ContactEntryIs(m_pContacts[k], a, b) ? k : -1;
    }
}

void PhysicsWorld::IndexContactEntry(b2Fixture* a, b2Fixture* b, int32_t entry) {
    if (!m_contactIndexed) return;
    // At most half full, so every probe meets an empty slot.
    if (2 * (m_contactSlotsUsed + 1) > m_contactSlotCapacity) {
        const int32_t capacity = m_contactSlotCapacity == 0 ? 64 : m_contactSlotCapacity * 2;
        auto* slots = capacity > (1 << 26)
                          ? nullptr
                          : static_cast<ContactSlot*>(MM_AllocZero(sizeof(ContactSlot) * size_t(capacity)));
        if (!slots) {
            // Without room for the index the stack is scanned until it is next empty.
            m_contactIndexed = false;
            return;
        }
        const uint32_t mask = uint32_t(capacity - 1);
        for (int32_t i = 0; i < m_contactSlotCapacity; ++i) {
            const ContactSlot& old = m_pContactSlots[i];
            if (old.generation != m_contactGeneration) continue;
            uint32_t j = ContactSlotOf(old.low, old.high, mask);
            while (slots[j].generation == m_contactGeneration) j = (j + 1) & mask;
            slots[j] = old;
        }
        MM_Free(m_pContactSlots);
        m_pContactSlots = slots;
        m_contactSlotCapacity = capacity;
    }
    const b2Fixture* low = a < b ? a : b;
    const b2Fixture* high = a < b ? b : a;
    const uint32_t mask = uint32_t(m_contactSlotCapacity - 1);
    uint32_t i = ContactSlotOf(low, high, mask);
    // The pair's slot (its earlier entry was cleared) now names the new entry; else an empty slot.
    while (m_pContactSlots[i].generation == m_contactGeneration &&
           (m_pContactSlots[i].low != low || m_pContactSlots[i].high != high))
        i = (i + 1) & mask;
    ContactSlot& s = m_pContactSlots[i];
    if (s.generation != m_contactGeneration) ++m_contactSlotsUsed;
    s = ContactSlot{low, high, entry, m_contactGeneration};
}

void PhysicsWorld::ClearContactIndex() {
    m_contactIndexed = true;
    if (m_contactSlotsUsed == 0) return;
    m_contactSlotsUsed = 0;
    // A new generation empties every slot at once; when the count comes round, the slots are
    // cleared for real, so no slot of long ago reads as current.
    if (++m_contactGeneration == 0) {
        std::memset(static_cast<void*>(m_pContactSlots), 0, sizeof(ContactSlot) * size_t(m_contactSlotCapacity));
        m_contactGeneration = 1;
    }
}

void PhysicsWorld::RemoveFixtureFromContacts(b2Fixture* fixture) {
    for (int32_t i = 0; i < m_contactCount; ++i) {
        if (m_pContacts[i].fixtureA == fixture) m_pContacts[i].fixtureA = nullptr;
        if (m_pContacts[i].fixtureB == fixture) m_pContacts[i].fixtureB = nullptr;
    }
}

void PhysicsWorld::RemoveBodyFromContacts(b2Body* body) {
    for (b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) RemoveFixtureFromContacts(f);
}

// The entry being dispatched stays in the stack, and is the current contact, until its events are
// done: a body destroyed by an event clears its fixtures from the stack, this entry included. So
// after the first event the entry is read again, and the second runs only while both fixtures are
// alive, still on the same two instances, and neither instance is destroyed.
bool PhysicsWorld::LiveContact(int32_t k, CInstance** a, CInstance** b) const {
    if (k < 0 || k >= m_contactCount) return false;
    const PhysicsContactStack& e = m_pContacts[k];
    if (!e.fixtureA || !e.fixtureB) return false;
    *a = InstanceOf(e.fixtureA->GetBody());
    *b = InstanceOf(e.fixtureB->GetBody());
    const uint32_t gone = INSTFLAG_DESTROYED | INSTFLAG_DEFERRED_DESTROY;
    return *a && *b && !((*a)->instFlags & gone) && !((*b)->instFlags & gone);
}

void PhysicsWorld::DispatchCollisions() {
    struct ClearCurrent {
        PhysicsWorld* w;
        ~ClearCurrent() { w->m_pCurrentContact = nullptr; }
    } clear{this};
    // Entries leave the stack and those above them move down: a push meanwhile scans.
    m_contactIndexed = false;
    while (m_contactCount > 0) {
        const int32_t k = m_contactCount - 1;
        CInstance *a, *b;
        if (LiveContact(k, &a, &b)) {
            const int32_t objectA = a->objectIndex, objectB = b->objectIndex;
            m_pCurrentContact = &m_pContacts[k];
            PerformEvent_Instance(a, b, kEventCollision, objectB);
            m_pCurrentContact = nullptr;
            CInstance *a2, *b2;
            if (LiveContact(k, &a2, &b2) && a2 == a && b2 == b) {
                m_pCurrentContact = &m_pContacts[k];
                PerformEvent_Instance(b, a, kEventCollision, objectA);
                m_pCurrentContact = nullptr;
            }
        }
        // The entry goes; anything pushed above it while the events ran (none is expected) stays.
        if (k < m_contactCount) {
            std::memmove(&m_pContacts[k], &m_pContacts[k + 1], sizeof(PhysicsContactStack) * size_t(m_contactCount - k - 1));
            --m_contactCount;
        }
    }
}

// ---- the step ----

namespace {

// Where a body was and how it moved before a step, to undo it.
struct PhysicsBodyState {
    b2Body* body;
    b2Vec2 position, velocity;
    float angle, spin;
    bool awake;
};

bool BodyFinite(const b2Body* b) {
    const b2Vec2 p = b->GetPosition(), v = b->GetLinearVelocity();
    const float a = b->GetAngle(), w = b->GetAngularVelocity();
    // x - x is 0 for a finite x and NaN for NaN and either infinity: one test for all six, where this
    // runs for every body at every step.
    return (p.x - p.x) + (p.y - p.y) + (a - a) + (v.x - v.x) + (v.y - v.y) + (w - w) == 0.0f;
}

// The states kept to undo a step: one buffer for every step, which keeps its room (a world of
// thousands of bodies would otherwise grow a new one at every game step).
std::vector<PhysicsBodyState>& SavedStates() {
    static auto* saved = new std::vector<PhysicsBodyState>();
    return *saved;
}

// The library's speed setters ignore a static body, and making it static again to clear its speed
// (the only way the library offers) drops its contacts, which wakes every body resting on it and
// begins its sensors' contacts again: its speed is written in place.
void ClearStaticBodySpeed(b2Body* b) {
    b->*PrivateMemberOf(physics_private::BodyLinearVelocity{}) = b2Vec2(0.0f, 0.0f);
    b->*PrivateMemberOf(physics_private::BodyAngularVelocity{}) = 0.0f;
}

// The bodies a step is undone for, each with the number of its group; a static body left at NaN or
// infinity has none (-1).
using PhysicsUndoGroups = std::unordered_map<b2Body*, int32_t>;

// Whether the library solves the two bodies of a contact in one group: touching, and no sensor's.
bool ContactJoinsGroup(const b2Contact* c) {
    return c->IsTouching() && !c->GetFixtureA()->IsSensor() && !c->GetFixtureB()->IsSensor();
}

// The bodies a step that left some at NaN or infinity is undone for: those, and every body joined
// to them by a joint or a touching contact (not a sensor's), through any but static bodies. That is
// the group the library solves on its own (an island), so the rest of the world stepped as though it
// were not there, and keeps its step: a pair that goes bad at every step holds only itself still.
// Returns the number of groups.
int32_t BodiesToUndo(b2World* w, PhysicsUndoGroups* undo) {
    std::vector<b2Body*> reached;
    int32_t groups = 0;
    auto reach = [&](b2Body* b, int32_t group) {
        if (b->GetType() != b2_staticBody && undo->emplace(b, group).second) reached.push_back(b);
    };
    // A static body left non-finite is put back but joins nothing: a wall would join every group
    // that touches it.
    for (b2Body* b = w->GetBodyList(); b; b = b->GetNext()) {
        if (BodyFinite(b) || undo->count(b)) continue;
        if (b->GetType() == b2_staticBody) {
            undo->emplace(b, -1);
            continue;
        }
        const int32_t group = groups++;
        reach(b, group);
        for (size_t k = reached.size() - 1; k < reached.size(); ++k) {
            b2Body* r = reached[k];
            for (b2JointEdge* j = r->GetJointList(); j; j = j->next) reach(j->other, group);
            for (b2ContactEdge* c = r->GetContactList(); c; c = c->next)
                if (ContactJoinsGroup(c->contact)) reach(c->other, group);
        }
    }
    return groups;
}

// The groups of a step undone for the second time running that are put to sleep. The library
// solves its groups one after another, in the order of the first awake body of each in the world's
// list, and a group left at NaN writes NaN into the static bodies it touches, which every group it
// solves after that reads: a box sliding along the ground a bad pair rests on went bad with them,
// and slept, stopped, for good. So a group that touches a static body left bad is held to blame
// only when the library solved it before every other undone group touching that body; the others
// are undone but keep moving. The first group solved is always one to blame: every step puts one
// to sleep, and a group to blame that was passed over goes bad again on its own.
std::vector<bool> GroupsToBlame(const PhysicsUndoGroups& undo, int32_t groups,
                                const std::vector<PhysicsBodyState>& saved) {
    constexpr size_t kNever = ~size_t(0);
    std::vector<size_t> solvedAt(size_t(groups), kNever);
    for (size_t k = 0; k < saved.size(); ++k) {
        if (!saved[k].awake) continue;
        const auto it = undo.find(saved[k].body);
        if (it != undo.end() && it->second >= 0) solvedAt[size_t(it->second)] = std::min(solvedAt[size_t(it->second)], k);
    }
    std::vector<bool> blame(size_t(groups), true);
    std::vector<int32_t> touching;
    for (const auto& [body, group] : undo) {
        if (group >= 0) continue;
        touching.clear();
        auto touch = [&](b2Body* other) {
            const auto it = undo.find(other);
            if (it != undo.end() && it->second >= 0) touching.push_back(it->second);
        };
        for (b2JointEdge* j = body->GetJointList(); j; j = j->next) touch(j->other);
        for (b2ContactEdge* c = body->GetContactList(); c; c = c->next)
            if (ContactJoinsGroup(c->contact)) touch(c->other);
        if (touching.empty()) continue;
        const int32_t first = *std::min_element(touching.begin(), touching.end(), [&](int32_t x, int32_t y) {
            return solvedAt[size_t(x)] < solvedAt[size_t(y)];
        });
        for (const int32_t g : touching)
            if (g != first) blame[size_t(g)] = false;
    }
    return blame;
}

// One library step that never leaves a body at NaN or infinity. Finite values can still make the
// solver divide by almost nothing (a joint anchored far from a small body, two joints holding one
// pair of bodies against each other), and a body at NaN then spreads it to every body it touches,
// for good. Such a step is undone for the bodies it left non-finite and those they touch or are
// joined to (the first keep no speed), said once for the world, and the next step starts without
// the impulses the joints and contacts remember from it, which would bring the NaN straight back;
// bodies that go bad again at that step sleep until something wakes them.
void StepKeepingBodiesFinite(PhysicsWorld* world, float dt, int32_t iterations, std::vector<PhysicsBodyState>& saved) {
    b2World* w = world->m_pWorld;
    // A static body has no mass, but the solver writes back every body of a group it solves, static
    // ones too, and a NaN impulse times no mass is NaN: static bodies are kept as well. Every one of
    // them: one that touches nothing yet may touch something by the time the step solves (a body
    // bound onto it, or moved onto it, has its contacts found as the step starts).
    saved.clear();
    for (b2Body* b = w->GetBodyList(); b; b = b->GetNext())
        saved.push_back(
            {b, b->GetPosition(), b->GetLinearVelocity(), b->GetAngle(), b->GetAngularVelocity(), b->IsAwake()});
    const bool afterUndo = !w->GetWarmStarting();
    w->Step(dt, iterations, iterations);
    world->LibraryStepped();
    bool finite = true;
    for (const b2Body* b = w->GetBodyList(); b && finite; b = b->GetNext()) finite = BodyFinite(b);
    if (finite) {
        if (afterUndo) w->SetWarmStarting(true);
        return;
    }
    PhysicsUndoGroups undo;
    const int32_t groups = BodiesToUndo(w, &undo);
    const std::vector<bool> blame = GroupsToBlame(undo, groups, saved);
    // A step adds and removes no bodies (contact events wait for the frame), so the saved list is the
    // world's.
    for (const PhysicsBodyState& s : saved) {
        const auto it = undo.find(s.body);
        if (it == undo.end()) continue;
        // A body left bad by a group solved before its own keeps its speed.
        const bool wentBad = !BodyFinite(s.body) && (it->second < 0 || blame[size_t(it->second)]);
        s.body->SetTransform(s.position, s.angle);
        if (s.body->GetType() == b2_staticBody) {
            // The solver left it a speed too, which every group it solves next would read.
            ClearStaticBodySpeed(s.body);
            continue;
        }
        s.body->SetLinearVelocity(wentBad ? b2Vec2(0, 0) : s.velocity);
        s.body->SetAngularVelocity(wentBad ? 0.0f : s.spin);
    }
    if (afterUndo) {
        // Bad again without the remembered impulses: these bodies cannot be stepped as they are. They
        // sleep until something wakes them (a push, a touch, a change of gravity), and the rest of the
        // world keeps its remembered impulses: a pair going bad at every step would otherwise have
        // them off for good, and stacks elsewhere topple. A group spared remembers the NaN impulses
        // it was handed, and steps once more without them.
        bool spared = false;
        for (const auto& [body, group] : undo) {
            if (group < 0) continue;
            if (blame[size_t(group)]) body->SetAwake(false);
            else spared = true;
        }
        w->SetWarmStarting(!spared);
    } else {
        w->SetWarmStarting(false);
    }
    if (!world->m_stepUndone) {
        world->m_stepUndone = true;
        ConsoleChannel.Print("physics: a step left a body at NaN or infinity and was undone\n");
    }
}

// Whether the step's destroy walk takes this body: its instance is destroyed and the body is its own.
bool BodyGoes(b2Body* b) {
    CInstance* i = InstanceOf(b);
    return i && i->physicsBody && i->physicsBody->m_pBody == b && (i->instFlags & INSTFLAG_DESTROYED);
}

// Takes the entries of the bodies going out of the move buffer, keeping the others' order, and
// empties it: the others are returned, to be put back once the bodies are gone.
template <typename Going>
std::vector<int32> TakeOutMoves(b2World* w, Going going) {
    const b2BroadPhase& bp = w->GetContactManager().m_broadPhase;
    const int32* moves = Physics_MoveBuffer(w);
    const int32_t n = Physics_MoveCount(w);
    std::vector<int32> kept;
    kept.reserve(size_t(n));
    for (int32_t k = 0; k < n; ++k) {
        const int32 proxy = moves[k];
        if (proxy == b2BroadPhase::e_nullProxy) continue;
        const auto* p = static_cast<const b2FixtureProxy*>(bp.GetUserData(proxy));
        if (p && p->fixture && going(p->fixture->GetBody())) continue;
        kept.push_back(proxy);
    }
    Physics_MoveCount(w) = 0;
    return kept;
}

// Puts the entries set aside back in front of any made meanwhile (through the library's own call,
// which grows the list as it needs).
void PutMovesBack(b2World* w, const std::vector<int32>& kept) {
    const int32_t made = Physics_MoveCount(w);
    const std::vector<int32> since(Physics_MoveBuffer(w), Physics_MoveBuffer(w) + made);
    Physics_MoveCount(w) = 0;
    b2BroadPhase& bp = BroadPhaseOf(w);
    for (const int32 proxy : kept) bp.TouchProxy(proxy);
    for (const int32 proxy : since)
        if (proxy != b2BroadPhase::e_nullProxy) bp.TouchProxy(proxy);
}

}  // namespace

PhysicsBodiesGoing::PhysicsBodiesGoing(PhysicsWorld* world, CInstance* first) {
    if (!world || !Physics_WorldLive(world)) return;
    std::unordered_set<const b2Body*> going;
    for (CInstance* i = first; i; i = i->nextInRoom)
        if (i->physicsBody && i->physicsBody->m_pBody && i->physicsBody->m_world == world)
            going.insert(i->physicsBody->m_pBody);
    if (going.empty()) return;
    m_world = world;
    m_kept = TakeOutMoves(world->m_pWorld, [&going](const b2Body* b) { return going.count(b) != 0; });
}

PhysicsBodiesGoing::~PhysicsBodiesGoing() {
    if (m_world && Physics_WorldLive(m_world)) PutMovesBack(m_world->m_pWorld, m_kept);
}

void PhysicsWorldUpdate(PhysicsWorld* world, int32_t roomSpeed, bool pathFlag) {
    struct Region {
        bool open = g_Profiler.IsProfiling();
        Region() {
            if (open) g_Profiler.Push(kProfilerEnginePass, 6);
        }
        ~Region() {
            if (open && g_ProfilerActive) g_Profiler.Pop();
        }
    } region;
    if (!world || roomSpeed < 1) return;
    CRoom* room = Room_GetCurrent();
    const float s = world->m_pixelToMetre;
    if (pathFlag && room) {
        for (CInstance *i = Room_FirstActive(room), *next; i; i = next) {
            next = i->nextInRoom;
            if (!i->pathRecord) continue;
            if (i->AdvanceOnPath()) PerformEvent_Instance(i, i, kEventOther, kOtherEndOfPath);
            if (i->physicsBody && i->physicsBody->m_pBody && i->physicsBody->m_pBody->GetType() != b2_dynamicBody)
                i->physicsBody->SetPosition(i->x * s, i->y * s);
        }
    }
    if (world->m_paused) return;
    b2World* w = world->m_pWorld;
    // A destroyed instance's body goes, with its joints (which may take gears on other bodies, but
    // never another body): one walk, the next body taken before each goes, destroys them in the
    // world's order.
    // The library scans its whole move buffer for each fixture it destroys: at the first body to go,
    // the entries of every body going are taken out in one pass and the rest set aside until the walk
    // is done (destroying adds none), so the walk costs what the bodies and entries are.
    std::vector<int32> setAside;
    bool aside = false;
    for (b2Body *b = w->GetBodyList(), *next; b; b = next) {
        next = b->GetNext();
        CInstance* i = InstanceOf(b);
        if (!i || !i->physicsBody || i->physicsBody->m_pBody != b) continue;
        if (i->instFlags & INSTFLAG_DESTROYED) {
            if (!aside) setAside = TakeOutMoves(w, BodyGoes), aside = true;
            PhysicsBody* record = i->physicsBody;
            i->physicsBody = nullptr;
            Guard_Destroy(record);
            continue;
        }
        i->physicsBody->m_previous = b->GetPosition();
    }
    if (aside) PutMovesBack(w, setAside);
    // Whole library steps of 1 / rate, then the part of one left over, counted in integers: a float
    // count of a huge rate never reaches zero.
    const int32_t rate = std::clamp(world->m_updateRate, 1, PhysicsWorld::kMaxUpdateSpeed);
    const int32_t iterations = std::min(world->m_iterations, PhysicsWorld::kMaxIterations);
    const int32_t whole = rate / roomSpeed, part = rate % roomSpeed;
    std::vector<PhysicsBodyState>& saved = SavedStates();
    for (int32_t k = 0; k < whole; ++k) {
        StepKeepingBodiesFinite(world, 1.0f / float(rate), iterations, saved);
        world->m_pParticles->Step(1.0f / float(rate));
    }
    if (part > 0) {
        const float dt = float(part) / float(roomSpeed) / float(rate);
        StepKeepingBodiesFinite(world, dt, iterations, saved);
        world->m_pParticles->Step(dt);
    }
    w->ClearForces();
    const float inv = s != 0.0f ? 1.0f / s : 0.0f;
    for (b2Body* b = w->GetBodyList(); b; b = b->GetNext()) {
        CInstance* i = InstanceOf(b);
        if (!i || !i->physicsBody) continue;
        const float a = b->GetAngle();
        float ox = i->physicsBody->m_offsetX, oy = i->physicsBody->m_offsetY;
        if (ox != 0.0f || oy != 0.0f) {
            const float c = cosf(a), sn = sinf(a);
            const float rx = ox * c - oy * sn, ry = oy * c + ox * sn;
            ox = rx, oy = ry;
        }
        i->x = ox + b->GetPosition().x * inv;
        i->y = oy + b->GetPosition().y * inv;
        i->SetImageAngle(a * -180.0f / b2_pi);
        i->instFlags |= INSTFLAG_BBOX_DIRTY;
        Collision_AddInstance(i);
    }
    world->DispatchCollisions();
}

// ---- categories ----

namespace {
struct Partners {
    int32_t object;
    int32_t count;
    int32_t list[1024];
};
void CollectPartner(int32_t larger, int32_t smaller, void* user) {
    auto* p = static_cast<Partners*>(user);
    int32_t other;
    if (larger == p->object) other = smaller;
    else if (smaller == p->object) other = larger;
    else return;
    for (int32_t k = 0; k < p->count; ++k)
        if (p->list[k] == other) return;
    if (p->count < int32_t(sizeof p->list / sizeof p->list[0])) p->list[p->count++] = other;
}
int32_t PartnerCount(int32_t object, Partners* scratch) {
    scratch->object = object;
    scratch->count = 0;
    ColPairs_ForEach(CollectPartner, scratch);
    return scratch->count;
}
}  // namespace

int32_t PhysicsWorld::GetCategory(int32_t objectIndex) {
    static Partners partners, parentPartners;
    const int32_t n = PartnerCount(objectIndex, &partners);
    if (n == 0) return -1;
    int32_t owner = objectIndex;
    for (int32_t guard = 0; guard < 10000; ++guard) {
        CObject* o = Object_Get(owner);
        const int32_t parent = o ? o->m_ParentIndex : -1;
        if (parent < 0 || !Object_Exists(parent) || PartnerCount(parent, &parentPartners) != n) break;
        owner = parent;
    }
    int32_t slot = -1;
    for (int32_t k = 0; k < 32 && slot < 0; ++k)
        if (m_categories[k].objectIndex == owner) slot = k;
    if (slot < 0) {
        for (int32_t k = 0; k < 32 && slot < 0; ++k)
            if (m_categories[k].objectIndex < 0) slot = k;
        if (slot < 0) {
            const char* name = Object_GetName(owner);
            Error_Report("Unable to assign a collision category for object %s.\nConsider using parenting to reduce "
                         "collision overheads where possible.",
                         name ? name : "<undefined>");
            return -1;
        }
        m_categories[slot] = {owner, uint64_t(1) << slot, 0};
    }
    for (int32_t p = 0; p < partners.count; ++p)
        for (int32_t k = 0; k < 32; ++k)
            if (m_categories[k].objectIndex == partners.list[p]) {
                m_categories[slot].mask |= m_categories[k].category;
                m_categories[k].mask |= m_categories[slot].category;
            }
    return slot;
}

// ---- binding and the broad phase ----

int32* Physics_MoveBuffer(b2World* world) {
    return BroadPhaseOf(world).*PrivateMemberOf(physics_private::BroadPhaseMoveBuffer{});
}
int32& Physics_MoveCount(b2World* world) {
    return BroadPhaseOf(world).*PrivateMemberOf(physics_private::BroadPhaseMoveCount{});
}

void PhysicsWorld::RefilterSlots(uint32_t slots, bool all) {
    // In the world's body order, as the library was always asked.
    for (b2Body* b = m_pWorld->GetBodyList(); b; b = b->GetNext()) {
        CInstance* i = InstanceOf(b);
        if (!i || !i->physicsBody || i->physicsBody->m_category < 0) continue;
        if (!(slots & (uint32_t(1) << i->physicsBody->m_category))) continue;
        const PhysicsCategory& c = m_categories[i->physicsBody->m_category];
        for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext()) {
            auto* filter = reinterpret_cast<PhysicsFilter*>(f->GetUserData().pointer);
            if (!filter) continue;
            if (!all && filter->category == uint32_t(c.category) && filter->mask == uint32_t(c.mask)) continue;
            filter->category = uint32_t(c.category);
            filter->mask = uint32_t(c.mask);
            f->Refilter();
        }
    }
}

void PhysicsWorld::BeforeBindMakes() {
    if (m_bindsSinceStep == 0 || m_rescannedSinceStep) return;
    m_rescannedSinceStep = true;
    const int32_t from = Physics_MoveCount(m_pWorld);
    RefilterSlots(~uint32_t(0), true);
    // What was asked for since the first bind (moves, other binds' fixtures) goes after the looks.
    const int32_t to = Physics_MoveCount(m_pWorld), at = m_movesAfterFirstBind;
    if (at >= 0 && at < from && from < to) {
        int32* moves = Physics_MoveBuffer(m_pWorld);
        std::rotate(moves + at, moves + from, moves + to);
    }
}

void PhysicsWorld::AfterBind(const PhysicsCategory (&before)[32], bool made) {
    uint32_t changed = 0;
    for (int32_t k = 0; k < 32; ++k)
        if (m_categories[k].category != before[k].category || m_categories[k].mask != before[k].mask)
            changed |= uint32_t(1) << k;
    if (made && m_bindsSinceStep++ == 0) {
        if (changed) {
            m_rescannedSinceStep = true;
            RefilterSlots(~uint32_t(0), true);
        }
        m_movesAfterFirstBind = Physics_MoveCount(m_pWorld);
        return;
    }
    if (changed) RefilterSlots(changed, false);
}

// ---- collision queries ----

int32_t PhysicsWorld::GetCollisionPointCount(CInstance* instance) const {
    const PhysicsContactStack* c = ContactOf(this, instance);
    if (!c) return 0;
    int32_t n = 0;
    for (int32_t m = 0; m < c->manifoldCount; ++m) n += c->manifolds[m].pointCount;
    return n;
}

bool PhysicsWorld::GetCollisionPoint(CInstance* instance, int32_t i, float* x, float* y) const {
    const PhysicsContactStack* c = ContactOf(this, instance);
    int32_t m, p;
    if (!c || !FindPoint(c, i, &m, &p) || m_pixelToMetre == 0.0f) return false;
    *x = c->worldManifolds[m].points[p].x / m_pixelToMetre;
    *y = c->worldManifolds[m].points[p].y / m_pixelToMetre;
    return true;
}

bool PhysicsWorld::GetCollisionNormal(CInstance* instance, int32_t i, float* x, float* y) const {
    const PhysicsContactStack* c = ContactOf(this, instance);
    int32_t m, p;
    if (!c || !FindPoint(c, i, &m, &p)) return false;
    *x = c->worldManifolds[m].normal.x;
    *y = c->worldManifolds[m].normal.y;
    return true;
}
