// The object and room built-ins of the resource family: they read and change the definitions of
// object types and rooms, which new instances and the next entry of a room then follow.
#include "Files/Function/Function_ObjectRoom.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Event.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray_Results.h"

// ---- objects ------------------------------------------------------------------------------------------

namespace {

// Script calls arrive with their values in args, look up an object type or room by index, and read
// or write fields of that definition. Lookups give null for an unknown index: getters then answer
// with a default such as 0 or -1, and most setters quietly do nothing. Setters convert their
// arguments before testing the lookup, so a bad argument is treated alike whether or not the
// target exists. The flag helpers serve the solid, visible and persistent calls, and View serves
// the four viewport and camera calls.
void ObjectFlag(RValue* result, const RValue* args, uint32_t flag) {
    const CObject* o = Object_Get(PZGI32(args, 0));
    RValue_SetReal(result, o && (o->m_Flags & flag) ? 1.0 : 0.0);
}

// Turns one bit of m_Flags on or off and leaves the others alone. With flags 5 and flag 4, off
// gives 5 & ~4 = 1, and on gives 5 again.
void SetObjectFlag(const RValue* args, uint32_t flag) {
    CObject* o = Object_Get(PZGI32(args, 0));
    const bool on = PZGB(args, 1);
    if (!o) return;
    o->m_Flags = on ? o->m_Flags | flag : o->m_Flags & ~flag;
}

}  // namespace

void F_ObjectExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, Object_Exists(PZGI32(args, 0)) ? 1.0 : 0.0);
}
void F_ObjectGetName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetString(result, Object_GetName(PZGI32(args, 0)));
}
void F_ObjectGetSprite(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CObject* o = Object_Get(PZGI32(args, 0));
    RValue_SetReal(result, o ? double(o->m_SpriteIndex) : -1.0);
}
void F_ObjectGetSolid(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { ObjectFlag(result, args, OBJECT_SOLID); }
void F_ObjectGetVisible(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    ObjectFlag(result, args, OBJECT_VISIBLE);
}
void F_ObjectGetPersistent(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    ObjectFlag(result, args, OBJECT_PERSISTENT);
}
void F_ObjectGetMask(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CObject* o = Object_Get(PZGI32(args, 0));
    RValue_SetReal(result, o ? double(o->m_MaskIndex) : -1.0);
}
void F_ObjectGetParent(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CObject* o = Object_Get(PZGI32(args, 0));
    RValue_SetReal(result, o ? double(o->m_ParentIndex) : -1.0);
}
// Physics use has a field of its own rather than a bit in m_Flags, so ObjectFlag cannot serve
// here.
void F_ObjectGetPhysics(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CObject* o = Object_Get(PZGI32(args, 0));
    RValue_SetReal(result, o && o->m_UsesPhysics ? 1.0 : 0.0);
}

void F_ObjectIsAncestor(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CObject* o = Object_Get(PZGI32(args, 0));
    const int32_t ancestor = PZGI32(args, 1);
    // IsDescendantOf walks the parent chain by index (bounded by the table's size): an object is
    // not its own ancestor.
    RValue_SetReal(result, o && o->IsDescendantOf(ancestor) ? 1.0 : 0.0);
}

// The sprite index is stored as given, with no check that such a sprite exists; -1 is also what
// the getter returns for an unknown object.
void F_ObjectSetSprite(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CObject* o = Object_Get(PZGI32(args, 0));
    const int32_t sprite = PZGI32(args, 1);
    if (o) o->m_SpriteIndex = sprite;
}
void F_ObjectSetMask(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    CObject* o = Object_Get(PZGI32(args, 0));
    const int32_t mask = PZGI32(args, 1);
    if (o) o->m_MaskIndex = mask;
}
void F_ObjectSetSolid(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { SetObjectFlag(args, OBJECT_SOLID); }
void F_ObjectSetVisible(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { SetObjectFlag(args, OBJECT_VISIBLE); }
void F_ObjectSetPersistent(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    SetObjectFlag(args, OBJECT_PERSISTENT);
}

// Writes no field here, unlike the sprite and mask setters: the change of parent is left wholly to
// Object_SetParent.
void F_ObjectSetParent(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    Object_SetParent(PZGI32(args, 0), PZGI32(args, 1));
}

void F_ObjectAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, double(Object_AddInternal()));
}

void F_ObjectDelete(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    // Checked before the delete so that an unknown index raises an error; the result is set to 1
    // only after a delete.
    if (!Object_Exists(index)) {
        Error_Report("Trying to delete non-existing object.");
        return;
    }
    Object_DeleteType(index);
    RValue_SetReal(result, 1.0);
}

void F_ObjectEventClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const CObject* o = Object_Get(PZGI32(args, 0));
    const int32_t type = PZGI32(args, 1), subtype = PZGI32(args, 2);
    CEvent* event = o ? o->GetOwnEvent(type, subtype) : nullptr;
    // An unknown object and an event that is not found both end here, so the lists are rebuilt
    // only when something was cleared.
    if (!event) return;
    // The event keeps its compiled code: there is no action list to empty on this platform.
    event->Clear();
    // Must follow Clear, so that the rebuild sees the event in its cleared state.
    ObjectLists_Rebuild();
}

// Kept callable by name, but it only prints a notice: no event is added and the result is not
// written.
void F_ObjectEventAdd(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    ConsoleChannel.Printf("object_event_add :: deprecated function\n");
}

// ---- rooms ---------------------------------------------------------------------------------------------

namespace {

// Takes a null room, so callers can pass Room_Get's answer straight in. The range test runs before
// the array is indexed, which limits view to 0 through ROOM_VIEW_COUNT - 1. Callers must still
// test for null.
CViewGM* View(CRoom* room, int32_t view) {
    return room && view >= 0 && view < ROOM_VIEW_COUNT ? room->views[view] : nullptr;
}

}  // namespace

void F_RoomExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, Room_Exists(PZGI32(args, 0)) ? 1.0 : 0.0);
}
void F_RoomGetName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    // Existence is tested first, so an unknown index gives the placeholder text and never reaches
    // Room_GetName.
    RValue_SetString(result, Room_Exists(index) ? Room_GetName(index) : "<undefined>");
}
// Changes the stored size of the room definition only; the value is taken without a range check.
void F_RoomSetWidth(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0), width = PZGI32(args, 1);
    CRoom* room = Room_Get(index);
    if (room) room->width = width;
}
void F_RoomSetHeight(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0), height = PZGI32(args, 1);
    CRoom* room = Room_Get(index);
    if (room) room->height = height;
}
void F_RoomSetCaption(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const char* caption = PZGS(args, 1);
    CRoom* room = Room_Get(index);
    if (!room) return;
    // The copy first: a refused one raises, and the room keeps its caption.
    char* copy = pz_strdup(caption);
    // The room owns its caption, so the old block is released before the pointer is replaced.
    // Copying first also keeps the text intact if the argument points into the old caption.
    MM_Free(room->caption);
    room->caption = copy;
}
void F_RoomSetPersistent(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const bool persistent = PZGB(args, 1);
    CRoom* room = Room_Get(index);
    if (room) room->persistent = persistent;
}
// Colour and show flag are set together; the colour is stored even when show is false.
void F_RoomSetBackgroundColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0), colour = PZGI32(args, 1);
    const bool show = PZGB(args, 2);
    CRoom* room = Room_Get(index);
    if (!room) return;
    room->colour = colour;
    room->showColour = show;
}
void F_RoomSetViewEnabled(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const bool enabled = PZGB(args, 1);
    CRoom* room = Room_Get(index);
    if (room) room->enableViews = enabled;
}

// Arguments run room, view, visible, x, y, width, height. All seven are converted before the view
// is looked up, and a view that is not found changes nothing.
void F_RoomSetViewport(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0), view = PZGI32(args, 1);
    const bool visible = PZGB(args, 2);
    const int32_t x = PZGI32(args, 3), y = PZGI32(args, 4), w = PZGI32(args, 5), h = PZGI32(args, 6);
    CViewGM* v = View(Room_Get(index), view);
    if (!v) return;
    v->visible = visible;
    v->xport = x;
    v->yport = y;
    v->wport = w;
    v->hport = h;
}

void F_RoomGetViewport(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0), view = PZGI32(args, 1);
    const CViewGM* v = View(Room_Get(index), view);
    // Releases what the result held before an array is put in its place; both paths below build
    // one.
    RValue_Free(result);
    if (!v) {
        // A view that is not found still gives five elements, so a script can index the array
        // without testing its length.
        CreateRealArray(result, {0, 0, 0, 0, 0});
        return;
    }
    // Same order as the last five arguments of the setter: a visible view at 10, 20 sized 640 by
    // 480 gives 1, 10, 20, 640, 480.
    CreateRealArray(result, {v->visible ? 1.0 : 0.0, double(v->xport), double(v->yport), double(v->wport),
                             double(v->hport)});
}

// The answer is -1 for an unknown room, a view out of range or an empty view slot alike, so a
// script cannot tell them apart.
void F_RoomGetCamera(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0), view = PZGI32(args, 1);
    const CViewGM* v = View(Room_Get(index), view);
    RValue_SetReal(result, v ? double(v->camera) : -1.0);
}

// The camera id is stored without checking that it names a camera.
void F_RoomSetCamera(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0), view = PZGI32(args, 1), camera = PZGI32(args, 2);
    CViewGM* v = View(Room_Get(index), view);
    if (v) v->camera = camera;
}

void F_RoomAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue*) { RValue_SetReal(result, double(Room_Add())); }

void F_RoomDuplicate(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, double(Room_Duplicate(PZGI32(args, 0))));
}

// The destination comes first and the source second. A refused copy is raised as an error, unlike
// the setters above, which ignore an unknown room.
void F_RoomAssign(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t destination = PZGI32(args, 0), source = PZGI32(args, 1);
    if (!Room_AssignFrom(destination, source)) Error_Report("Error assigning a room.");
}

void F_RoomInstanceAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const float x = PZGF(args, 1), y = PZGF(args, 2);
    const int32_t object = PZGI32(args, 3);
    CRoom* room = Room_Get(index);
    if (!room) {
        // A reference that names no instance.
        RValue_SetKindPayload(result, KIND_REF, -1);
        return;
    }
    // The call adds a record to the room's definition and hands back a reference to it; nothing
    // here creates a live instance.
    RValue_SetRef(result, room->AddInstanceRecord(x, y, object));
}

// Drops the records held by the room definition; an unknown room is ignored.
void F_RoomInstanceClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CRoom* room = Room_Get(PZGI32(args, 0))) room->ClearInstanceRecords();
}
