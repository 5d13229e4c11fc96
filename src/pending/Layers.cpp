// STAND-IN for layers and tilemaps, which this run-time does not have yet: rooms are built without
// their layer records, so no room has a layer, and nothing is drawn. Saved games record no layers
// and read past the layers of a save. The layers module replaces this file.
#include "pending/Layers.h"

#include "Files/Room/Room_Save.h"
#include "Files/Run/Run_SaveRecord.h"

void Layer_BuildFromRoomData(CRoom*, uint8_t*) {}
void Layer_CopyRoomLayers(CRoom*, CRoom*) {}
void Layer_FreeRoomLayers(CRoom*) {}
void Layer_AddInstance(CRoom*, CInstance*) {}
void Layer_AddInstanceToLayer(CRoom*, CLayer*, CInstance*) {}
void Layer_RemoveInstance(CRoom*, CInstance*) {}
void Layer_UpdateInstanceActivation(CRoom*, CInstance*) {}
void Layer_UpdateInstanceDepth(CRoom*, CInstance*) {}
CLayer* Layer_FindById(CRoom*, int32_t) { return nullptr; }
CLayer* Layer_FindByName(CRoom*, const char*) { return nullptr; }
void Layer_CreateRoomElements(CRoom*) {}
void Layer_ReleaseRoomElements(CRoom*) {}
void Layer_ReplaceParticleElement(int32_t) {}

void Room_AnimateLayers(CRoom*) {}
void EffectsManager_Step(CRoom*) {}
void DrawRoom() {}

void Layer_WriteSavedLayers(CRoom*, IBuffer* b) { Save_S32(b, 0); }
void Layer_ReadSavedLayer(CRoom*, IBuffer* b) {
    SaveCheck skip(b);  // without layers the record is read past
    Room_CheckLayerRecord(skip);
}
