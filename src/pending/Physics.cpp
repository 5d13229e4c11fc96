// STAND-IN for particle drawing, which this run-time does not have yet:
// particle systems are not moved at room changes nor drawn.
// The real module replaces this file: defining one of these functions elsewhere breaks the link
// until its stand-in here is deleted.
#include "pending/Physics.h"

#include "Files/Function/Function_Misc.h"

// Particle systems stay where they are at room changes.
void ParticleSystem_RoomChange() {}

// No particle system exists, so there is none to draw and no depth to visit.
void ParticleSystem_DrawElement(int32_t) {}
float ParticleSystem_GetMaxDepth() { return -1e9f; }
float ParticleSystem_GetNextDepth(float) { return -1e9f; }
void ParticleSystem_DrawAtDepth(float) {}
