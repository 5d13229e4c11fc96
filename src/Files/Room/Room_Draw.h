// Drawing a room: the draw pass of a frame (application surface, room-wide draw events, one
// drawing per visible view, the GUI events and the cursor), one view's drawing (clear, Draw Begin,
// the layers or the legacy backgrounds, tiles, instances and particle systems, Draw End), the layer
// walk with its element drawers, layer scripts, the draw-family event passes by layers with their
// fast paths, and the lookup of a track path that sequence drawing uses.
//
// Script runs while a walk is under way (draw events, layer scripts, effect methods) may destroy
// layers, remove or move elements and change instances. Every walk works from a snapshot of the
// records it is about to visit (pointer and id) and looks each one up again in the room's maps
// before touching it, so a record that was removed, moved or pooled meanwhile is passed over
// instead of being read.
#pragma once
#include <cstdint>

#include "Platform/RValue.h"

class CLayer;
class CRoom;
class CInstance;
struct CBackgroundElement;
struct RoomViewRect;

// layer_force_draw_depth: while on, every layer is drawn at the forced depth, stored as given.
extern bool g_LayerForceDrawDepth;
extern float g_LayerForcedDepth;
// The layer whose script or effect method is running (-1 none).
extern int32_t g_LayerCurrentId;
// The instance whose draw event is running (null none).
extern CInstance* g_InstanceBeingDrawn;

// The whole draw pass of a frame.
void DrawRoom();
// One view: clear, Draw Begin, layers (or the legacy path), Draw End.
void DrawTheRoom(const RoomViewRect& view);
// Every visible layer from the greatest depth, its elements from the head of its list.
void Layer_DrawLayers(const RoomViewRect& view);
// A layer's begin or end script: a method is called on the camera scripts' instance, a script
// index runs on the hidden layer-script instance (made on first use).
void Layer_RunScript(int32_t layerId, const RValue& script, int32_t type, int32_t subtype);
// A draw-family event for the instances on layers (or, without layers, the room's instances).
void Layer_PerformEventPass(const RoomViewRect& view, int32_t type, int32_t subtype);
// The same, clearing to the window colour once before the first instance when asked; true when it
// cleared.
bool Layer_PerformEventPassClear(const RoomViewRect& view, int32_t type, int32_t subtype, bool clearFirst);

// The depth a layer is drawn at: the forced depth as it was set while forcing is on, else the
// layer's depth within the drawable range.
float Layer_DrawDepth(const CLayer* layer);
// One background element of a layer (exposed for its tests).
void BackgroundElement_Draw(CLayer* layer, CBackgroundElement* element, const RoomViewRect& view);

// A layer's sequence element, drawn in its place in the layer walk (Room_SequenceDraw.cpp).
struct CSequenceElement;
void SequenceElement_Draw(const RoomViewRect& view, CLayer* layer, CSequenceElement* element);

// ---- track paths ----
// One slot of an open-addressing map keyed by a path of track pointers: hash 0 marks an empty slot.
struct TrackPathSlot {
    uint32_t hash = 0;
    int32_t length = 0;
    void* const* path = nullptr;
    void* node = nullptr;
};
struct TrackPathMap {
    TrackPathSlot* slots = nullptr;
    int32_t capacity = 0;  // a power of two (0: empty map)
    int32_t count = 0;
};
// The hash of a path: exclusive-or of each pointer's low 32 bits rotated right by (k + 7) mod 32,
// masked to 31 bits; a path whose hash would be 0 (the empty-slot mark) hashes to 1.
uint32_t TrackPathMap_Hash(void* const* path, int32_t length);
// The slot holding the path, -1 when none.
int32_t TrackPathMap_FindIndex(const TrackPathMap& map, void* const* path, int32_t length);
