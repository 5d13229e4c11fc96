// Commands that create, copy, change and destroy instances in the current room, with their events,
// and the position commands that act on every instance under a point.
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
// A new instance of self's object at self's position, a copy of self under its own id, put into the
// current room; its pre-create and create events run when performEvents is set. Null without a room.
CInstance* Command_InstanceCopy(CInstance* self, bool performEvents);
void Command_InstanceChange(CInstance* instance, int32_t object, bool performEvents);
void Command_PositionDestroy(float x, float y);
void Command_PositionChange(int32_t object, bool performEvents, float x, float y);
bool Command_PositionMeeting(int32_t target, float x, float y);

// Kept on a managed instance whose destroy is deferred: its destroy event runs when the destroy does.
constexpr uint32_t INSTFLAG_DESTROY_EVENT_ON_DEFERRED = 0x400000;

// Destroys one instance as instance_destroy does: with executeEvent its destroy and clean-up events
// run, without it only the clean-up event; a managed instance waits for its rollback frame while
// deferred destruction is on (unless forced). Destroyed and deactivated instances are left alone.
void Instance_Destroy(CInstance* instance, bool executeEvent, bool forced);
// Instance_Destroy for every instance of the target (-1 self, -2 other, -3 all, an object index with
// its descendants, or an instance id) in the target's walk order.
void Instance_DestroyTarget(CInstance* self, CInstance* other, int32_t target, bool executeEvent, bool forced);
