// STAND-IN for what layers still wait for: particle systems (their elements are never re-placed),
// layer effects (nothing steps) and the drawing of a room by layers (nothing is drawn).
#include "pending/Layers.h"

void Layer_ReplaceParticleElement(int32_t) {}
void EffectsManager_Step(CRoom*) {}
void DrawRoom() {}
