// A room's physics world over the rigid-body library: units (pixels and degrees in the room,
// metres and radians in the library), the contacts recorded during a step and their collision
// events, the collision categories of object types, fixtures (script-made templates of library
// fixtures), the body an instance gets, joints between bodies and the debug drawing.
#pragma once
#include <box2d/box2d.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Files/Code/Code_Guard.h"
#include "Files/Physics/Particles/Particle_System.h"

class CInstance;
class CRoom;
class IBuffer;

constexpr int32_t PHYSICS_SHAPE_CIRCLE = 0, PHYSICS_SHAPE_BOX = 1, PHYSICS_SHAPE_POLYGON = 2;

// What the library's filter cannot hold: 32-bit category and mask bits and the group, kept beside
// every library fixture (its user data) and read by the world's contact filter.
struct PhysicsFilter {
    uint32_t category = 1, mask = 0xFFFF;
    int16_t group = 0;
};

// A reusable template of one library fixture.
class PhysicsFixture : public GuardedRecord {
public:
    float linearDamping = 0, angularDamping = 0;
    int32_t awake = 1;
    int32_t pointCount = 0, pointCapacity = 0;
    b2Vec2* points = nullptr;  // metres; none for circles and boxes
    bool kinematic = false, closedLoop = false;
    int32_t id = 0;
    b2FixtureDef def;  // def.shape is owned
    PhysicsFilter filter;

    static PhysicsFixture* Create();
    static PhysicsFixture* Find(int32_t id);
    static bool Delete(int32_t id);
    static void DeleteAll();

    void SetCircleShape(float radius);
    void SetBoxShape(float halfWidth, float halfHeight);
    void SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool closedLoop);
    bool AddPoint(float x, float y);
    int32_t ShapeKind() const { return def.shape ? int32_t(def.shape->m_type) : -1; }

protected:
    ~PhysicsFixture() override;

private:
    void ClearShape();
};

// The fixtures filed under one fixture index of a body: one, or one edge per segment of a chain.
struct PhysicsFixtureEntry {
    int32_t index;
    int32_t count;
    b2Fixture** fixtures;
};

class PhysicsWorld;

// An instance's body in a world.
class PhysicsBody : public GuardedRecord {
public:
    b2Body* m_pBody = nullptr;
    float m_offsetX = 0, m_offsetY = 0;  // pixels, in the instance's unrotated frame
    b2Vec2 m_previous{0, 0};             // metres
    int32_t m_category = -1;
    int32_t m_nextFixtureIndex = 0;
    PhysicsFixtureEntry* m_entries = nullptr;
    int32_t m_entryCount = 0, m_entryCapacity = 0;
    PhysicsWorld* m_world = nullptr;  // the world the body lives in
    // The fastest (metres or radians a second) a script may make a body go: far below where the
    // step's own sums of velocities and impulses overflow to NaN, far above anything that moves
    // (the library moves a body at most two metres a step).
    static constexpr float kMostSpeed = 1e30f;

    void SetPosition(float x, float y);
    void SetRotation(float degrees);
    void SetLinearVelocity(float vx, float vy);
    void SetAngularVelocity(float degreesPerSecond);
    void SetMassData(float mass, float cx, float cy, float inertia);
    void ApplyForce(float px, float py, float fx, float fy);
    void ApplyImpulse(float px, float py, float ix, float iy);
    void ApplyLocalForce(float px, float py, float fx, float fy);
    void ApplyLocalImpulse(float px, float py, float ix, float iy);
    void ApplyTorque(float t);
    void ApplyAngularImpulse(float j);
    int32_t AddFixtures(b2Fixture** fixtures, int32_t count);
    bool RemoveFixture(int32_t index);
    float GetFriction(int32_t index) const;
    float GetDensity(int32_t index) const;
    float GetRestitution(int32_t index) const;
    void SetFriction(int32_t index, float v);
    void SetDensity(int32_t index, float v);
    void SetRestitution(int32_t index, float v);
    void DrawDebug(float invScale);

    const PhysicsFixtureEntry* FindEntry(int32_t index) const;

protected:
    // Destroys the library body in its own world (when that world is still there), with its joints.
    ~PhysicsBody() override;
};

// The body of an instance (null: none), held by the running built-in: the one look-up of an
// instance's body.
PhysicsBody* Physics_BodyOf(CInstance* instance);

struct PhysicsContactStack {
    int32_t manifoldCount;
    b2Fixture* fixtureA;
    b2Fixture* fixtureB;
    b2Manifold manifolds[8];
    b2WorldManifold worldManifolds[8];
};

class PhysicsContactListener : public b2ContactListener {
public:
    explicit PhysicsContactListener(PhysicsWorld* world) : m_world(world) {}
    void BeginContact(b2Contact* contact) override;
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;
    PhysicsWorld* m_world;
};

class PhysicsContactFilter : public b2ContactFilter {
public:
    bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
};

class PhysicsDebugDraw : public b2Draw {
public:
    explicit PhysicsDebugDraw(PhysicsWorld* world) : m_world(world) {}
    void DrawPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawSolidPolygon(const b2Vec2* vertices, int32 count, const b2Color& colour) override;
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& colour) override;
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2& axis, const b2Color& colour) override;
    // Each particle an outlined circle of the particle radius in its own r, g, b.
    void DrawParticles(const b2Vec2* centres, float radius, const ParticleColour* colours, int32_t count);
    void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& colour) override;
    void DrawTransform(const b2Transform& xf) override;
    void DrawPoint(const b2Vec2&, float, const b2Color&) override {}
    PhysicsWorld* m_world;
};

// The draw colour of a library colour: each component × 256, truncated, at most 255.
uint32_t Physics_DebugColour(const b2Color& colour);

struct PhysicsCategory {
    int32_t objectIndex;
    uint64_t category, mask;
};

// The particle group a script is building (begin, shape, end): metres and radians.
struct PhysicsParticleGroupPending {
    ParticleGroupDef def;
    int32_t shape = -1;  // -1 none, PHYSICS_SHAPE_CIRCLE, or PHYSICS_SHAPE_POLYGON (boxes too)
    float radius = 0;
    b2Vec2 points[b2_maxPolygonVertices];
    int32_t pointCount = 0;
};

// The colour bytes of a particle: r, g, b from the colour, a from alpha x 255 (its low 8 bits; 0 for
// NaN and values past the int range).
ParticleColour Physics_ParticleColour(int32_t colour, float alpha);

// The world's points in the hull the library would build (welded, wrapped); the count (below 3:
// no polygon) and the hull's area.
int32_t Physics_Hull(const b2Vec2* in, int32_t count, b2Vec2* out);
float Physics_PolygonArea(const b2Vec2* v, int32_t n);

// A room's physics world.
class PhysicsWorld : public GuardedRecord {
public:
    PhysicsWorld(int32_t updateRate, float pixelsToMetres);
    PhysicsWorld(const PhysicsWorld& source);  // same settings and gravity, no bodies (room copies)
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

protected:
    ~PhysicsWorld() override;

public:

    void SetGravity(float x, float y);
    b2Vec2 GetGravity() const { return m_pWorld->GetGravity(); }
    // Makes the instance's body from the fixture (flag 1: offset mode) and returns the fixture index, or -1.
    int32_t BindFixture(PhysicsFixture* fixture, CInstance* instance, bool offsetMode, float ox, float oy);
    void CreateBody(PhysicsFixture* fixture, CInstance* instance, int32_t flags, float offsetX, float offsetY) {
        BindFixture(fixture, instance, flags & 1, offsetX, offsetY);
    }
    // Destroys the body (its joints, gears over them and its library body); the record is freed too.
    void DestroyBody(PhysicsBody* body);
    int32_t GetCategory(int32_t objectIndex);
    int32_t GetCollisionPointCount(CInstance* instance) const;
    bool GetCollisionPoint(CInstance* instance, int32_t i, float* x, float* y) const;
    bool GetCollisionNormal(CInstance* instance, int32_t i, float* x, float* y) const;
    void RemoveFixtureFromContacts(b2Fixture* fixture);
    void RemoveBodyFromContacts(b2Body* body);
    bool TestOverlap(CInstance* instance, CInstance* other, float x, float y, float angle) const;
    void DrawDebug(uint32_t flags);
    void Push(b2Contact* contact);
    // The instances of stack entry k, false once a fixture of it is gone or an instance destroyed.
    bool LiveContact(int32_t k, CInstance** a, CInstance** b) const;
    void DispatchCollisions();
    // A library step paired up every fixture it was asked to look at again: binds start over.
    void LibraryStepped() {
        m_bindsSinceStep = 0;
        m_rescannedSinceStep = false;
    }

    PhysicsContactStack* m_pContacts = nullptr;
    int32_t m_contactCount = 0, m_contactCapacity = 0;
    PhysicsContactStack* m_pCurrentContact = nullptr;
    b2World* m_pWorld = nullptr;
    PhysicsDebugDraw* m_pDebugDraw = nullptr;
    PhysicsContactListener* m_pListener = nullptr;
    PhysicsContactFilter* m_pFilter = nullptr;
    int32_t m_updateRate;
    int32_t m_iterations = 10;
    // The most library steps a second and solver iterations a step this run-time runs: past them a
    // frame would take minutes. Setters clamp to them with a console line; the step holds to them.
    static constexpr int32_t kMaxUpdateSpeed = 10000, kMaxIterations = 1000;
    float m_pixelToMetre;  // metres per pixel
    bool m_paused = false;
    // Whether a step that left a body at NaN or infinity was undone in this world (said once).
    bool m_stepUndone = false;
    PhysicsCategory m_categories[32];

    // ---- particles (metres inside, pixels and degrees at this interface) ----
    int32_t CreateParticle(uint32_t flags, float x, float y, float vx, float vy, int32_t colour, float alpha,
                           int32_t category);
    void DeleteParticle(int32_t index);
    void BeginParticleGroup(uint32_t flags, uint32_t groupFlags, float x, float y, float angle, float vx, float vy,
                            float angularVelocity, int32_t colour, float alpha, float strength, int32_t category);
    void SetParticleGroupCircle(float radius);
    void SetParticleGroupBox(float halfWidth, float halfHeight);
    void SetParticleGroupPolygon();
    void AddParticleGroupPoint(float x, float y);
    int32_t EndParticleGroup();  // -1 when refused (reported)
    void JoinParticleGroups(int32_t to, int32_t from);
    void DeleteParticleGroup(int32_t index);
    void DeleteParticlesInCircle(float x, float y, float radius);
    void DeleteParticlesInBox(float x, float y, float halfWidth, float halfHeight);
    void DeleteParticlesInPolygon(const float* points, int32_t pairCount);  // false count: reported
    void SetParticleFlags(int32_t index, uint32_t flags);
    void SetParticleCategoryFlags(int32_t category, uint32_t flags);
    void SetParticleGroupFlags(int32_t group, uint32_t flags);
    uint32_t GetParticleGroupFlags(int32_t group) const;
    void ExportParticles(IBuffer* buffer, uint32_t fields, int32_t first, int32_t end) const;
    void GetParticleData(IBuffer* buffer, uint32_t fields) const;
    void GetParticleDataOne(int32_t index, IBuffer* buffer, uint32_t fields) const;
    void GetParticleGroupData(int32_t group, IBuffer* buffer, uint32_t fields) const;
    int32_t GetParticleGroupCount(int32_t group) const;
    float GetParticleGroupMass(int32_t group) const;
    float GetParticleGroupInertia(int32_t group) const;
    float GetParticleGroupCentreX(int32_t group) const;
    float GetParticleGroupCentreY(int32_t group) const;
    float GetParticleGroupVelX(int32_t group) const;
    float GetParticleGroupVelY(int32_t group) const;
    float GetParticleGroupAngularVelocity(int32_t group) const;
    float GetParticleGroupX(int32_t group) const;
    float GetParticleGroupY(int32_t group) const;
    float GetParticleGroupAngle(int32_t group) const;
    int32_t GetParticleCount() const { return m_pParticles->GetCount(); }
    int32_t GetParticleMaxCount() const { return m_pParticles->GetMaxCount(); }
    void SetParticleMaxCount(int32_t n) { m_pParticles->SetMaxCount(n); }
    float GetParticleRadius() const;
    void SetParticleRadius(float radius);  // pixels; refused (reported) unless finite and positive
    // Draws the particles whose flags are 0 or meet the mask, of the category (0: all), with the frame.
    void DrawParticles(uint32_t typeMask, int32_t category, int32_t sprite, int32_t subImage);
    void DrawParticlesExt(uint32_t typeMask, int32_t category, int32_t sprite, int32_t subImage, float xscale,
                          float yscale, float angle, int32_t colour, float alpha);
    // Every particle and group gone, the settings and the pending group back to their defaults.
    void ResetParticles() {
        FreeParticles();
        InitParticles();
    }
    // The group in a slot, null when free or out of range.
    ParticleGroup* ParticleGroupAt(int32_t index) const;

    ParticleSystem* m_pParticles = nullptr;
    PhysicsParticleGroupPending m_groupDef;
    ParticleGroup** m_pParticleGroups = nullptr;
    int32_t m_particleGroupCount = 0;
    // The most slots the group table grows to.
    static constexpr int32_t kMaxParticleGroups = 1 << 20;

private:
    void Init();
    void InitParticles();
    void FreeParticles();

    // Binding and the library's broad phase. A fixture whose filter changes must be looked at again
    // by the library (its pairs found anew at the next step), and the order in which the library
    // finds new pairs is the order of their contacts, so of the collision events. Every fixture of
    // the world was once looked at again at every bind; now only what that order needs is: the
    // fixtures whose bits changed, and every fixture once in a step that binds twice or more, put in
    // the library's list right after the step's first bind, where those looks were first asked for
    // (a step that binds once finds its pairs in the same order without it). N binds in one step
    // cost O(N); a step binding once costs only the fixtures whose bits changed, and slots change a
    // bounded number of times in a world.
    // Before a bind makes its fixtures: the step's one look at every fixture, when this is its
    // second bind or later.
    void BeforeBindMakes();
    // After a bind (made: whether it made fixtures; before: the slots as they were): every fixture
    // whose slot's bits changed takes them and is looked at again.
    void AfterBind(const PhysicsCategory (&before)[32], bool made);
    // Sets a fixture's filter to its body's slot's bits and has the library look at it again: every
    // fixture whose slot is among `slots` (bit k: slot k), only where its bits differ unless `all`.
    void RefilterSlots(uint32_t slots, bool all);
    int32_t m_bindsSinceStep = 0;
    bool m_rescannedSinceStep = false;
    int32_t m_movesAfterFirstBind = 0;  // the library's list of fixtures to look at, after that bind

    // The contact stack's entries by fixture pair, so that a contact finds its pair's entry at
    // once where a scan of the stack would cost every entry for every contact of a step. A slot
    // names the entry last pushed for its pair; a hit is checked against that entry, so an entry
    // whose fixtures were cleared is a miss, as in a scan. Entries leave the stack (and move) only
    // while collisions are dispatched: the index is then set aside, and pushes scan, until the
    // stack is empty again and the index starts over.
    struct ContactSlot {
        const b2Fixture* low;
        const b2Fixture* high;
        int32_t entry;
        uint32_t generation;  // the slot is empty unless this is the index's generation
    };
    int32_t FindContactEntry(b2Fixture* a, b2Fixture* b);
    void IndexContactEntry(b2Fixture* a, b2Fixture* b, int32_t entry);
    void ClearContactIndex();
    ContactSlot* m_pContactSlots = nullptr;
    int32_t m_contactSlotCapacity = 0, m_contactSlotsUsed = 0;  // capacity: 0 or a power of two
    uint32_t m_contactGeneration = 1;
    bool m_contactIndexed = true;

    struct GroupListener : ParticleGroupListener {
        PhysicsWorld* world = nullptr;
        void GroupGone(ParticleGroup* group) override;
    } m_groupListener;
};

// Steps the room's world with the frame rate and handles its contacts (the movement pass of a
// physics room). pathFlag: whether any active instance follows a path.
void PhysicsWorldUpdate(PhysicsWorld* world, int32_t frameRate, bool pathFlag);

// The bodies of a list of instances (from `first` along nextInRoom) going together, as on leaving a
// room: the library scans its whole move buffer for each fixture it destroys, so their entries leave
// it in one pass here and the others' wait aside until this ends.
class PhysicsBodiesGoing {
public:
    PhysicsBodiesGoing(PhysicsWorld* world, CInstance* first);
    ~PhysicsBodiesGoing();
    PhysicsBodiesGoing(const PhysicsBodiesGoing&) = delete;
    PhysicsBodiesGoing& operator=(const PhysicsBodiesGoing&) = delete;

private:
    PhysicsWorld* m_world = nullptr;
    std::vector<int32> m_kept;
};

// Whether a world can take the scale (metres per pixel): finite and positive.
inline bool Physics_ScaleValid(float pixelToMetre) { return pixelToMetre > 0.0f && std::isfinite(pixelToMetre); }

// Joints.
class PhysicsJoint : public GuardedRecord {
public:
    PhysicsJoint(PhysicsWorld* world, int32_t id, int32_t kind) : m_world(world), m_pJoint(nullptr), m_id(id), m_kind(kind) {}
    PhysicsWorld* m_world;
    b2Joint* m_pJoint;
    int32_t m_id;
    int32_t m_kind;  // the library's kind, 10 for a rope (a distance joint here)
    float m_frequency = 0, m_damping = 0;

    static PhysicsJoint* Find(int32_t id);
    static PhysicsJoint* FindByLibraryJoint(const b2Joint* joint);
    static void DeleteAll();
    void EnableMotor(bool on);
    float GetValue(int32_t code) const;
    void SetValue(int32_t code, float value);

protected:
    ~PhysicsJoint() override = default;
};

// The farthest a joint's anchor or a shape's point may lie from its body, and the longest length a
// joint may keep, in metres. The solver's effective masses multiply the squares of the anchors'
// offsets from their bodies' centres by the bodies' inverse inertias, which overflow the float range
// (and leave both bodies at NaN) for offsets past about 1e19 m on the lightest bodies; the collision
// tests multiply and square a shape's points. No room reaches a million metres (ten million pixels
// at the usual scale), so nothing a game can mean is refused.
constexpr float Physics_kMostReach = 1e6f;
// Whether a distance or a point, in metres, is within that reach (NaN is not).
inline bool Physics_WithinReach(float v) { return std::fabs(v) <= Physics_kMostReach; }
inline bool Physics_WithinReach(b2Vec2 v) { return Physics_WithinReach(v.x) && Physics_WithinReach(v.y); }
// Creates a joint; null when a check refused it (already reported): one body at both ends, a value
// of the definition (anchors, lengths, angles, axes, limits, motor, ratio) that is not finite, or an
// anchor or length past Physics_kMostReach.
PhysicsJoint* Physics_CreateJoint(PhysicsWorld* world, const b2JointDef* def, int32_t kind);
// The unit vector along (x, y), normalised in double (the library's float length of a huge axis
// overflows and leaves it zero); false (reported) for a zero or non-finite axis.
bool Physics_UnitAxis(float x, float y, b2Vec2* axis);
// Whether the spring a frequency (hertz) and damping ratio make between the bodies is finite and not
// negative; reported when not. kind: the joint kind (a weld's spring is angular).
bool Physics_SpringValid(int32_t kind, float frequency, float damping, b2Body* a, b2Body* b);
bool Physics_DeleteJoint(PhysicsWorld* world, int32_t id);
// Deletes every joint attached to the library body, gears over them first.
void Physics_DeleteBodyJoints(PhysicsWorld* world, b2Body* body);

// The library-check hook: reports "%ls %s" (the check, the context) when the condition is false.
void pazu_b2relassert(bool condition, const wchar_t* message);
void Physics_SetAssertHandler();
// Reports a failed check the way the library would: true when the check holds.
bool Physics_Check(bool condition, const wchar_t* message);
// Whether the world has not been destroyed.
bool Physics_WorldLive(const PhysicsWorld* world);

// The mass the library gives a dynamic body when it resets it, summed the way the library sums it:
// a finite density on a huge shape (or a huge density) overflows to an infinite mass and a NaN
// inertia, which the library aborts on. Check reports that (false) before any reset is made.
struct PhysicsMassSum {
    float mass = 0, inertia = 0;
    b2Vec2 centre{0, 0};
    bool Add(const b2Shape* shape, float density);  // false (reported): a polygon of no area
    bool Check(bool fixedRotation) const;
};

// The current physics world of a room, null when it has none (the room module replaces this).
PhysicsWorld* Room_GetPhysicsWorld(CRoom* room);
// The current room (the room module replaces this; null without one).
CRoom* Room_GetCurrent();

// Builds the fixture of an instance's body from its object type's physics data and the world's
// scale: *offsetX/*offsetY receive the body offset (a circle's centre: minus its first vertex times
// the x scale). Returns null (with the object type's error raised, or the missing-vertices line
// logged) when the instance gets no body.
PhysicsFixture* Physics_BuildInstanceFixture(CInstance* instance, float pixelToMetre, float* offsetX, float* offsetY);

// The physics built-ins.
void Function_Physics_Init();
