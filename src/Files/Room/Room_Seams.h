// Services of the layers, physics, extensions and rollback sessions that rooms call. Room_Seams.cpp keeps weak stand-ins that do the least that
// keeps rooms working; each owner's definition with the same signature replaces its stand-in.
#pragma once
#include <cstdint>

class CRoom;
class CInstance;
class CLayer;

// Collision structures (Collision_RefreshInstance, Collision_RebuildTree, Collision_ResetTree)
// and the step passes' UpdateActiveLists are declared by their owners.
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_CollisionTree.h"
#include "Files/Run/Run_Step.h"

// Layers of a room.
void Layer_BuildFromRoomData(CRoom* room, uint8_t* layerRecords);
void Layer_CopyRoomLayers(CRoom* room, CRoom* source);
void Layer_FreeRoomLayers(CRoom* room);
void Layer_AddInstance(CRoom* room, CInstance* instance);  // the layer system chooses the layer
void Layer_AddInstanceToLayer(CRoom* room, CLayer* layer, CInstance* instance);
void Layer_RemoveInstance(CRoom* room, CInstance* instance);
void Layer_UpdateInstanceActivation(CRoom* room, CInstance* instance);
CLayer* Layer_FindById(CRoom* room, int32_t id);
CLayer* Layer_FindByName(CRoom* room, const char* name);  // case-insensitive
// Run-time objects of the room's layer elements at room start, and their release at room end.
void Layer_CreateRoomElements(CRoom* room);
void Layer_ReleaseRoomElements(CRoom* room);

// Physics (defined with the room record: the world itself is the physics module's).
void Instance_CreatePhysicsBody(CInstance* instance, CRoom* room);
void Instance_RecreatePhysicsBody(CInstance* instance, CRoom* room);
void PhysicsWorld_Free(CRoom* room);

// Extensions (shell).
bool Extension_Initialize();
bool Extension_RunFinalFunctions();

// Rollback sessions: the last confirmed frame and the current frame (deferred destroys).
int64_t Rollback_ConfirmedFrame();
int64_t Rollback_CurrentFrame();
// Rollback sessions: whether destroying and changing managed objects is refused right now (draw and
// destroy events before the rollback start event), and the reason text a refused change prints.
bool Rollback_ManagedChangeForbidden();
const char* Rollback_ManagedChangeReason();
