// Weak stand-ins for the physics world until the physics module exists: fixture records kept as
// plain data in a small table, and a world that raises "not yet supported" on every use, so that a
// room with physics stops with a clear error instead of running without its simulation.
#include "Files/Physics/Physics_World.h"

#include "Files/Code/Code_Error.h"
#include "Platform/HashMap.h"
#include "Platform/MemoryManager.h"

#define PHYSICS_SEAM __attribute__((weak))

namespace {
IntHashMap<PhysicsFixture*>* s_fixtures = nullptr;
int32_t s_nextFixtureId = 0;

constexpr const char* kNotSupported =
    "%s: rooms with a physics world are not yet supported by this run-time (the physics world is not available)";
}  // namespace

PHYSICS_SEAM PhysicsFixture* PhysicsFixture_New() {
    auto* f = static_cast<PhysicsFixture*>(MM_AllocZero(sizeof(PhysicsFixture)));
    if (!f) return nullptr;
    f->id = s_nextFixtureId++;
    f->shape = PHYSICS_FIXTURE_NO_SHAPE;
    f->awake = true;
    if (!s_fixtures) s_fixtures = new IntHashMap<PhysicsFixture*>(8);
    s_fixtures->InsertAndGet(f->id, f);
    return f;
}

PHYSICS_SEAM void PhysicsFixture_SetPolygon(PhysicsFixture* f) {
    f->shape = PHYSICS_SHAPE_POLYGON;
    f->pointCount = 0;
}

PHYSICS_SEAM bool PhysicsFixture_AddPoint(PhysicsFixture* f, float x, float y) {
    if (f->pointCount >= PHYSICS_FIXTURE_MAX_POINTS) return false;
    f->points[f->pointCount][0] = x;
    f->points[f->pointCount][1] = y;
    ++f->pointCount;
    return true;
}

PHYSICS_SEAM void PhysicsFixture_SetCircle(PhysicsFixture* f, float radius) {
    f->shape = PHYSICS_SHAPE_CIRCLE;
    f->radius = radius;
}

PHYSICS_SEAM PhysicsFixture* PhysicsFixture_Get(int32_t id) {
    if (!s_fixtures) return nullptr;
    PhysicsFixture** hit = s_fixtures->Find(id);
    return hit ? *hit : nullptr;
}

PHYSICS_SEAM void PhysicsFixture_Delete(int32_t id) {
    PhysicsFixture* f = PhysicsFixture_Get(id);
    if (!f) return;
    s_fixtures->Delete(id);
    MM_Free(f);
}

PHYSICS_SEAM PhysicsBody::~PhysicsBody() = default;

PHYSICS_SEAM PhysicsWorld::PhysicsWorld(int32_t updateRate, float pixelsToMetres)
    : m_updateRate(updateRate), m_pixelToMetre(pixelsToMetres) {}
PHYSICS_SEAM PhysicsWorld::PhysicsWorld(const PhysicsWorld& source)
    : m_updateRate(source.m_updateRate), m_pixelToMetre(source.m_pixelToMetre) {}
PHYSICS_SEAM PhysicsWorld::~PhysicsWorld() = default;

PHYSICS_SEAM void PhysicsWorld::CreateBody(PhysicsFixture*, CInstance*, int32_t, float, float) {
    Error_Report(kNotSupported, "PhysicsWorld::CreateBody");
}

PHYSICS_SEAM void PhysicsWorld::DestroyBody(PhysicsBody* body) { delete body; }

PHYSICS_SEAM void PhysicsWorldUpdate(PhysicsWorld*, int32_t, bool) { Error_Report(kNotSupported, "PhysicsWorldUpdate"); }

PHYSICS_SEAM PhysicsWorld* Room_GetPhysicsWorld(CRoom*) { return nullptr; }
PHYSICS_SEAM CRoom* Room_GetCurrent() { return nullptr; }
