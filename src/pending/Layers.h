// Services of layers that wait for other subsystems: the re-placing of particle-system elements
// (particle systems), the layer-effect step (layer effects) and the drawing of a room layer by layer
// (room drawing). src/pending/Layers.cpp holds their stand-ins; the layers themselves are
// Files/Room/Room_Layers.
#pragma once
#include <cstdint>

class CRoom;

void Layer_ReplaceParticleElement(int32_t particleSystem);
void EffectsManager_Step(CRoom* room);
void DrawRoom();
