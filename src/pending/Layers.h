// Services of the layers of a room (layer records, layer elements, layer effects and the drawing of
// a room layer by layer) that rooms, instances, saved games and the frame call. This run-time has
// no layers yet: src/pending/Layers.cpp holds their stand-ins.
#pragma once
#include <cstdint>

class CRoom;
class CInstance;
class CLayer;

void Layer_BuildFromRoomData(CRoom* room, uint8_t* layerRecords);
void Layer_CopyRoomLayers(CRoom* room, CRoom* source);
void Layer_FreeRoomLayers(CRoom* room);
void Layer_AddInstance(CRoom* room, CInstance* instance);  // the layer system chooses the layer
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
void Layer_UpdateInstanceActivation(CRoom* room, CInstance* instance);
void Layer_UpdateInstanceDepth(CRoom* room, CInstance* instance);
CLayer* Layer_FindById(CRoom* room, int32_t id);
CLayer* Layer_FindByName(CRoom* room, const char* name);  // case-insensitive
// Run-time objects of the room's layer elements at room start, and their release at room end.
void Layer_CreateRoomElements(CRoom* room);
void Layer_ReleaseRoomElements(CRoom* room);
void Layer_ReplaceParticleElement(int32_t particleSystem);
// The per-frame passes: layer element animation, layer effects, and the drawing of the room.
void Room_AnimateLayers(CRoom* room);
void EffectsManager_Step(CRoom* room);
void DrawRoom();
