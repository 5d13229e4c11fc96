// Drawing particle systems and binding them to rooms: the shape textures, the draw walk, the depth
// walk of rooms without layers, and the layer element each system of a game with layers keeps.
// Main thread only.
#pragma once
#include <cstdint>

// ---- Shapes ----
// The 15 shape textures (built-in images 1..14 and a plain white one) and image 16's.
void ParticleShapes_CreateTextures();
// Frees them and forgets the embedded shapes (end of game).
void ParticleShapes_FreeTextures();
// The first embedded image whose name contains each shape's name replaces that shape.
void ParticleShapes_FindEmbedded();
// The texture a shape draws with when no embedded image replaces it (null before creation).
struct TextureObject;
TextureObject* ParticleShapes_Texture(int32_t slot);

// ---- Drawing ----
// Draws the system's particles in its draw order, whatever its automatic draw.
void ParticleSystem_Draw(int32_t id);
// The same only while the system draws automatically (its layer element).
void ParticleSystem_DrawElement(int32_t id);
// The depth walk of rooms without layers: the greatest depth of an automatically drawn system
// (-1e9 when none); the greatest at least 0.01 below `depth`; every system within the 0.01 at and
// below `depth`, in id order. Each system is visited once per walk.
float ParticleSystem_GetMaxDepth();
float ParticleSystem_GetNextDepth(float depth);
void ParticleSystem_DrawAtDepth(float depth);

// ---- Layers (games with layers; elsewhere these do nothing) ----
// The element for a new system: at depth 0 for layer id -1, else on that layer of the target room
// (the current room at depth 0 when the target is another room). False when the layer is missing.
// *layerDepth is set when the system takes the depth of the given layer.
bool ParticleSystem_MakeElement(int32_t layerId, int32_t* elementId, bool* tookLayerDepth, float* layerDepth);
// Records the system id in its element.
void ParticleSystem_BindElement(int32_t id);
void ParticleSystem_RemoveElement(int32_t id);
// A new element at the system's depth (whole), the old one removed.
void ParticleSystem_ApplyDepth(int32_t id);
// Moves a system whose element is missing or on a layer not at depth 0 to depth 0.
void ParticleSystem_Reattach(int32_t id);
int32_t ParticleSystem_GetLayer(int32_t id);
void ParticleSystem_SetLayer(int32_t id, int32_t layerId);
// Room change: elements go (non-persistent systems with them, the others keep their layer's name);
// then each system gets an element in the new room.
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();
// A loaded game: the save holds no particle-system elements and the rooms are rebuilt from it, so
// every system gives up its element before (keeping its named layer, none destroyed) and gets one
// again in the loaded current room after.
void ParticleSystem_LoadStart();
void ParticleSystem_LoadEnd();
// Forgets the layer name saved for a slot whose system is destroyed.
void ParticleSystem_ForgetLayerName(int32_t id);
// Forgets the saved layer names (end of game).
void ParticleSystem_FreeLayerNames();
