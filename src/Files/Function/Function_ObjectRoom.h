// The object and room built-ins of the resource family (registered by Function_Resource_Init).
#pragma once
#include <cstdint>

// The functions declared here share one signature so that each can be registered by name as a
// script built-in. The return value is written through result, and args holds the script's
// arguments in order, starting with the object or room index where one is needed. Several setters
// never write result, so a caller must give it a value beforehand if it will be read.
struct RValue;
class CInstance;

void F_ObjectExists(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectGetName(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Gives -1 for an unknown object, as do the mask and parent getters.
void F_ObjectGetSprite(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Gives 0 both for a clear flag and for an unknown object; F_ObjectExists tells the two apart.
void F_ObjectGetSolid(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectGetVisible(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectGetPersistent(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectGetMask(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectGetParent(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectGetPhysics(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Arguments are the object and then the possible ancestor.
void F_ObjectIsAncestor(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectSetSprite(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectSetMask(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The second argument is a boolean, as for the visible and persistent setters.
void F_ObjectSetSolid(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectSetVisible(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectSetPersistent(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectSetParent(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectAdd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Raises an error for an unknown object, where most setters here ignore one.
void F_ObjectDelete(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Arguments are the object, the event type and the subtype.
void F_ObjectEventClear(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectEventAdd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomExists(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomGetName(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomSetWidth(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomSetHeight(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomSetCaption(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomSetPersistent(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Arguments are the room, the colour and whether to show it.
void F_RoomSetBackgroundColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomSetViewEnabled(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Takes seven arguments: room, view, visible, then the port's x, y, width and height.
void F_RoomSetViewport(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Gives a five-element array, all zeros when the view is not found.
void F_RoomGetViewport(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomGetCamera(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomSetCamera(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomAdd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomDuplicate(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Arguments are the destination room and then the source room.
void F_RoomAssign(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Arguments are the room, x, y and the object; an unknown room gives a reference of -1.
void F_RoomInstanceAdd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomInstanceClear(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
