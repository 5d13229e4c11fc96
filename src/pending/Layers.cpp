// STAND-IN for what layers still wait for: particle systems (their elements are never re-placed),
// layer effects (nothing steps), the drawing of a room by layers (nothing is drawn).
#include "pending/Layers.h"

#include "Files/Room/Room_Views.h"

void Layer_ReplaceParticleElement(int32_t) {}
void EffectsManager_Step(CRoom*) {}
// Nothing is drawn, but the views' cameras still update (follow, run their update scripts).
void DrawRoom() { Room_UpdateViews(); }
