// Commands that create, change and destroy instances in the current room, with their events.
#pragma once
#include <cstdint>

class CInstance;
class CScriptObject;

CInstance* Command_InstanceCreateDepth(int32_t object, float depth, CScriptObject* sequenceInstance,
                                       CScriptObject* varStruct, float x, float y);
CInstance* Command_InstanceCreateLayer(int32_t object, int32_t layerId, CScriptObject* sequenceInstance,
                                       CScriptObject* varStruct, float x, float y);
CInstance* Command_InstanceCreateLayerByName(int32_t object, const char* layerName, CScriptObject* sequenceInstance,
                                             CScriptObject* varStruct, float x, float y);
void Instance_ApplyVarStruct(CInstance* instance, CScriptObject* varStruct);
void Command_InstanceDestroy(CInstance* instance);
void Command_InstanceChange(CInstance* instance, int32_t object, bool performEvents);
void Command_PositionDestroy(float x, float y);
void Command_PositionChange(int32_t object, bool performEvents, float x, float y);
bool Command_PositionMeeting(int32_t target, float x, float y);
