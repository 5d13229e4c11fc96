// Services of particles that the frame calls. This run-time has none of them
// yet: src/pending/Physics.cpp holds their stand-ins.
#pragma once
#include <cstdint>

void ParticleSystem_RoomChange();

// Particle systems drawn by room drawing: a layer's particle-system element (only while the
// system draws automatically), and the depth walk of rooms without layers (depths of -1e8 or less
// end the walk).
void ParticleSystem_DrawElement(int32_t system);
float ParticleSystem_GetMaxDepth();
float ParticleSystem_GetNextDepth(float depth);
void ParticleSystem_DrawAtDepth(float depth);
