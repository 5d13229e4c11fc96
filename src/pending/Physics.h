// Services of physics, particles and motion planning that the frame calls. This run-time has none of
// them yet: src/pending/Physics.cpp holds their stand-ins (with the physics world's, declared in
// Files/Physics/Physics_World.h).
#pragma once

void ParticleSystem_UpdateAll();
void ParticleSystem_RoomChange();
