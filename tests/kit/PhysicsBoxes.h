// Box bodies for the physics tests and benchmarks that build a world in native code: a box fixture
// bound to each of a run of instances, as a game's create event binds one.
#pragma once
#include <cstdint>

#include "Files/Physics/Physics_World.h"
#include "Platform/Instance.h"

namespace kit {

// Binds one fixture, a box of half sizes `halfWidth` x `halfHeight` metres and `density`, to
// instanceAt(0) .. instanceAt(count - 1) of `world`, without offset, and deletes the fixture (the
// bodies keep what was bound). Returns how many binds failed.
template <typename InstanceAt>
int32_t BindBoxes(PhysicsWorld* world, int32_t count, InstanceAt instanceAt, float halfWidth, float halfHeight,
                  float density) {
    PhysicsFixture* box = PhysicsFixture::Create();
    box->SetBoxShape(halfWidth, halfHeight);
    box->def.density = density;
    int32_t failed = 0;
    for (int32_t k = 0; k < count; ++k) failed += world->BindFixture(box, instanceAt(k), false, 0, 0) < 0;
    PhysicsFixture::Delete(box->id);
    return failed;
}

}  // namespace kit
