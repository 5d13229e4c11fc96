// An instance's body in its room's physics world: the single fixture built from the object type's
// physics data scaled by the instance's image scale, handed to the world, and its release.
#include <cmath>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Object/Object_Class.h"
#include "Files/Physics/Physics_World.h"
#include "Platform/Instance.h"
#include "Platform/OutputChannel.h"

PhysicsFixture* Physics_BuildInstanceFixture(CInstance* instance, float s, float* offsetX, float* offsetY) {
    *offsetX = *offsetY = 0.0f;
    CObject* object = Object_Get(instance->objectIndex);
    if (!object) return nullptr;
    const int32_t n = object->m_VertexCount;
    if (n < 1 || !object->m_pPhysicsVertices) {
        ConsoleChannel.Print("Physics data with no vertices found, ignoring\n");
        return nullptr;
    }
    const float* v = object->m_pPhysicsVertices;
    const float xscale = instance->imageXScale, yscale = instance->imageYScale;
    const char* name = object->m_pName ? object->m_pName : "<undefined>";
    // Circle checks come first: a refused shape makes no fixture record.
    if (object->m_PhysicsShape == PHYSICS_SHAPE_CIRCLE) {
        if (n < 2) {
            Error_Report("Corrupt shape data for %s\n", name);
            return nullptr;
        }
        if (fabsf(xscale - yscale) >= 0.0001f) {
            Error_Report("Image scale for physics object using circle collision should not vary across axes: %s\n", name);
            return nullptr;
        }
    }
    PhysicsFixture* f = PhysicsFixture::Create();
    if (!f) return nullptr;
    if (object->m_PhysicsShape == PHYSICS_SHAPE_BOX || object->m_PhysicsShape == PHYSICS_SHAPE_POLYGON) {
        f->SetPolygonShape();
        // A mirrored instance lists its vertices backwards so that the winding stays the same.
        const bool mirrored = xscale * yscale < 0.0f;
        for (int32_t k = 0; k < n; ++k) {
            const int32_t i = mirrored ? n - 1 - k : k;
            f->AddPoint(s * v[2 * i] * xscale, s * v[2 * i + 1] * yscale);
        }
    } else if (object->m_PhysicsShape == PHYSICS_SHAPE_CIRCLE) {
        f->SetCircleShape(xscale * s * v[2]);
        *offsetX = -v[0] * xscale;
        *offsetY = -v[1] * xscale;
    }
    f->linearDamping = object->m_LinearDamping;
    f->angularDamping = object->m_AngularDamping;
    f->def.isSensor = object->m_Sensor;
    f->filter.group = int16_t(object->m_CollisionGroup);
    f->def.restitution = object->m_Restitution;
    f->def.density = object->m_Density;
    f->def.friction = object->m_Friction;
    f->awake = object->m_Awake;
    f->kinematic = object->m_Kinematic;
    return f;
}

void CInstance::CreatePhysicsBody(CRoom* room) {
    CObject* type = Object_Get(objectIndex);
    if (!type || !type->m_UsesPhysics || !Sprite_Exists(spriteIndex) || !room) return;
    PhysicsWorld* world = Room_GetPhysicsWorld(room);
    if (!world) return;
    float ox, oy;
    PhysicsFixture* fixture = Physics_BuildInstanceFixture(this, world->m_pixelToMetre, &ox, &oy);
    if (!fixture) return;
    // The record goes once the world has made the body, also when the world refuses.
    struct Release {
        int32_t id;
        ~Release() { PhysicsFixture::Delete(id); }
    } release{fixture->id};
    world->CreateBody(fixture, this, 1, ox, oy);
}

// The old body dies in its own world (its fixtures leave the recorded contacts first).
void CInstance::RecreatePhysicsBody(CRoom* room) {
    if (physicsBody) {
        PhysicsBody* body = physicsBody;
        physicsBody = nullptr;
        Guard_Destroy(body);
    }
    CObject* type = Object_Get(objectIndex);
    if (type && type->m_UsesPhysics) CreatePhysicsBody(room);
}

PhysicsBody* Physics_BodyOf(CInstance* instance) { return instance ? Guard_Resolved(instance->physicsBody) : nullptr; }

void Instance_DeletePhysicsBody(CInstance* instance) {
    PhysicsBody* body = instance->physicsBody;
    if (!body) return;
    instance->physicsBody = nullptr;
    // A built-in may hold the body (or its library body) below the script that changed or destroyed
    // the instance: the body leaves the world when that built-in returns.
    Guard_Destroy(body);
}
