// STAND-IN for physics, particles and motion planning, which this run-time does not have yet.
// Physics: fixture records kept as plain data in a small table, and a world that raises "not yet
// available" on every use, so that a room with physics stops with a clear error instead of running
// without its simulation. Particles: systems are not moved at room changes nor drawn yet.
// The real module replaces this file: defining one of these functions elsewhere breaks the link
// until its stand-in here is deleted.
#include "pending/Physics.h"

#include "Files/Code/Code_Debug.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Physics/Physics_World.h"

#include "Files/Code/Code_Error.h"
#include "Platform/HashMap.h"
#include "Platform/MemoryManager.h"

namespace {
IntHashMap<PhysicsFixture*>* s_fixtures = nullptr;
int32_t s_nextFixtureId = 0;

constexpr const char* kNotSupported = "%s :: not yet available in this run-time (rooms with a physics world need it)";
}  // namespace

PhysicsFixture* PhysicsFixture_New() {
    auto* f = static_cast<PhysicsFixture*>(MM_AllocZero(sizeof(PhysicsFixture)));
    if (!f) return nullptr;
    f->id = s_nextFixtureId++;
    f->shape = PHYSICS_FIXTURE_NO_SHAPE;
    f->awake = true;
    if (!s_fixtures) s_fixtures = new IntHashMap<PhysicsFixture*>(8);
    s_fixtures->InsertAndGet(f->id, f);
    return f;
}

void PhysicsFixture_SetPolygon(PhysicsFixture* f) {
    f->shape = PHYSICS_SHAPE_POLYGON;
    f->pointCount = 0;
}

bool PhysicsFixture_AddPoint(PhysicsFixture* f, float x, float y) {
    if (f->pointCount >= PHYSICS_FIXTURE_MAX_POINTS) return false;
    f->points[f->pointCount][0] = x;
    f->points[f->pointCount][1] = y;
    ++f->pointCount;
    return true;
}

void PhysicsFixture_SetCircle(PhysicsFixture* f, float radius) {
    f->shape = PHYSICS_SHAPE_CIRCLE;
    f->radius = radius;
}

PhysicsFixture* PhysicsFixture_Get(int32_t id) {
    if (!s_fixtures) return nullptr;
    PhysicsFixture** hit = s_fixtures->Find(id);
    return hit ? *hit : nullptr;
}

void PhysicsFixture_Delete(int32_t id) {
    PhysicsFixture* f = PhysicsFixture_Get(id);
    if (!f) return;
    s_fixtures->Delete(id);
    MM_Free(f);
}

PhysicsBody::~PhysicsBody() = default;

PhysicsWorld::PhysicsWorld(int32_t updateRate, float pixelsToMetres)
    : m_updateRate(updateRate), m_pixelToMetre(pixelsToMetres) {}
PhysicsWorld::PhysicsWorld(const PhysicsWorld& source)
    : m_updateRate(source.m_updateRate), m_pixelToMetre(source.m_pixelToMetre) {}
PhysicsWorld::~PhysicsWorld() = default;

void PhysicsWorld::CreateBody(PhysicsFixture*, CInstance*, int32_t, float, float) {
    Error_Report(kNotSupported, "PhysicsWorld::CreateBody");
}

void PhysicsWorld::DestroyBody(PhysicsBody* body) { delete body; }

void PhysicsWorldUpdate(PhysicsWorld*, int32_t, bool) { Error_Report(kNotSupported, "PhysicsWorldUpdate"); }


bool Debug_GetPhysicsFields(CInstance*, DebugPhysicsFields*) { return false; }

// Particle systems stay where they are at room changes; no motion-planning grids exist.
void ParticleSystem_RoomChange() {}
int32_t MPGrid_GetUsage(int32_t* highest, int32_t* count) { return *highest = -1, *count = 0, 0; }

// No particle system exists, so there is none to draw and no depth to visit.
void ParticleSystem_DrawElement(int32_t) {}
float ParticleSystem_GetMaxDepth() { return -1e9f; }
float ParticleSystem_GetNextDepth(float) { return -1e9f; }
void ParticleSystem_DrawAtDepth(float) {}

int32_t Path_Find(const char*) { return -1; }
