// What the run-time core needs of the physics subsystem: a room's physics world, the body an
// instance gets in it and the fixture record a body is made from. The world over the physics library
// is not built yet: the definitions are stand-ins in src/pending/Physics.cpp that keep the fixture
// records as plain data and report every use of a world as not yet available, so a physics room is
// never run as if it were a normal room.
#pragma once
#include <cstdint>

class CInstance;

constexpr int32_t PHYSICS_SHAPE_CIRCLE = 0, PHYSICS_SHAPE_BOX = 1, PHYSICS_SHAPE_POLYGON = 2;
constexpr int32_t PHYSICS_FIXTURE_NO_SHAPE = -1;
constexpr int32_t PHYSICS_FIXTURE_MAX_POINTS = 32;

// The description a body is made from; ids come from the fixture table.
struct PhysicsFixture {
    int32_t id;
    int32_t shape;  // PHYSICS_FIXTURE_NO_SHAPE until set
    float radius;   // metres (circle)
    int32_t pointCount;
    float points[PHYSICS_FIXTURE_MAX_POINTS][2];  // metres (polygon)
    float linearDamping, angularDamping, friction, restitution, density;
    bool awake, kinematic, sensor;
    int32_t collisionGroup;
};

// A new fixture record in the fixture table (no shape, density 0); null when memory runs out.
PhysicsFixture* PhysicsFixture_New();
void PhysicsFixture_SetPolygon(PhysicsFixture* fixture);
// Adds a polygon point in metres; points past the limit are refused (false).
bool PhysicsFixture_AddPoint(PhysicsFixture* fixture, float x, float y);
void PhysicsFixture_SetCircle(PhysicsFixture* fixture, float radius);
// The fixture record of an id, null when none.
PhysicsFixture* PhysicsFixture_Get(int32_t id);
// Removes and frees the record of an id.
void PhysicsFixture_Delete(int32_t id);

// An instance's body in a world. Destroying it removes it from its world.
class PhysicsBody {
public:
    ~PhysicsBody();
};

// A room's physics world. No virtual members, so the physics module can define these members in
// place of the stand-ins.
class PhysicsWorld {
public:
    PhysicsWorld(int32_t updateRate, float pixelsToMetres);
    PhysicsWorld(const PhysicsWorld& source);  // same settings, no bodies (room copies)
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;
    ~PhysicsWorld();

    // Makes the instance's body from the fixture (flag 1: the body belongs to an instance) with the
    // given body offset and stores it as the instance's physics body.
    void CreateBody(PhysicsFixture* fixture, CInstance* instance, int32_t flags, float offsetX, float offsetY);
    void DestroyBody(PhysicsBody* body);

    int32_t m_updateRate;
    float m_pixelToMetre;  // the pixel-to-metre scale
};

// Steps the room's world with the frame rate and handles its contacts (the movement pass of a
// physics room). pathFlag: whether any active instance follows a path.
void PhysicsWorldUpdate(PhysicsWorld* world, int32_t frameRate, bool pathFlag);

// The current physics world of a room, null when it has none (the room module replaces this).
class CRoom;
PhysicsWorld* Room_GetPhysicsWorld(CRoom* room);
// The current room (the room module replaces this; null without one).
CRoom* Room_GetCurrent();

// Builds the fixture of an instance's body from its object type's physics data and the world's
// scale: *offsetX/*offsetY receive the body offset (a circle's centre: minus its first vertex times
// the x scale). Returns null (with the object type's
// error raised, or the missing-vertices line logged) when the instance gets no body.
PhysicsFixture* Physics_BuildInstanceFixture(CInstance* instance, float pixelToMetre, float* offsetX, float* offsetY);
