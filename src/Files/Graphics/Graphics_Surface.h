// Surfaces: off-screen render targets known to scripts by ids that are never reused, the four
// render-target slots, and the surface stack that saves the viewport and view while drawing is
// redirected into a surface and restores them when it returns.
#pragma once
#include <cstdint>

class TBitmap;

struct Surface {
    int32_t id;
    int32_t page;  // texture page index, -1 while the texture is being made again
    int32_t width, height;
};

constexpr int32_t SURFACE_STACK_SIZE = 17;
constexpr int32_t SURFACE_TARGET_SLOTS = 4;

struct SurfaceStackEntry {
    int32_t viewport[4];
    float view[5];  // x, y, width, height, angle
    float viewMatrix[16], projectionMatrix[16];
    bool fromCamera;  // the matrices were taken from the active camera
    uint8_t spriteNoCull;
    int32_t targets[SURFACE_TARGET_SLOTS];
};

// The id of each slot's surface, -1 for none (slot 0 at -1: the screen).
extern int32_t GR_SurfaceTargets[SURFACE_TARGET_SLOTS];
// Surfaces made (or made again) while it is on get a depth buffer.
extern bool GR_SurfaceDepthEnabled;

void SurfaceTable_Init();
// Frees every record (not their textures) and puts ids, slots, stack and switches back to their
// start values.
void SurfaceTable_Destroy();
int32_t Surface_GetCount();

int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id);
Surface* GR_Surface_Get(int32_t id);
bool GR_Surface_Exists(int32_t id);
void GR_Surface_Free(int32_t id, bool force);
void GR_Surface_FreeAll();
bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height);
int32_t GR_Surface_GetWidth(int32_t id);
int32_t GR_Surface_GetHeight(int32_t id);
int32_t GR_Surface_GetTexture(int32_t id);

bool GR_Surface_PushTarget(int32_t slot, int32_t id);
bool GR_Surface_PopTarget();
int32_t GR_Surface_GetTarget();
int32_t GR_Surface_GetTargetExt(int32_t slot);
// Bound in a slot or saved in any stack entry.
bool GR_Surface_IsOnStack(int32_t id);
int32_t GR_Surface_StackDepth();

// The application surface (its id, cached size and pending resize are the runner's
// g_ApplicationSurface, g_ApplicationWidth/Height and g_ApplicationPendingWidth/Height): its cached
// size (-1 at start, 1 x 1 after a failed creation) and the resize that surface_resize records for
// the room drawer.
int32_t GR_Surface_AppWidth();
int32_t GR_Surface_AppHeight();
void GR_Surface_RequestAppResize(int32_t width, int32_t height);
// True once when a resize was requested, with its size.
bool GR_Surface_TakeAppResize(int32_t* width, int32_t* height);

// Drawers: each does nothing for an id that has no surface (the part drawer also raises).
void GR_Surface_Draw(int32_t id, float x, float y);
void GR_Surface_DrawExt(int32_t id, uint32_t colour, float x, float y, float xscale, float yscale, float angle,
                        float alpha);
void GR_Surface_DrawStretched(int32_t id, uint32_t colour, float x, float y, float width, float height, float alpha);
bool GR_Surface_DrawPart(int32_t id, uint32_t colour, float left, float top, float width, float height, float x,
                         float y, float xscale, float yscale, float alpha);
void GR_Surface_DrawGeneral(int32_t id, const uint32_t colours[4], float left, float top, float width, float height,
                            float x, float y, float xscale, float yscale, float angle, float alpha);
void GR_Surface_DrawTiled(int32_t id, bool across, bool down, uint32_t colour, float x, float y, float xscale,
                          float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);

// The w x h rectangle at (x, y) as a new 32-bit bitmap (pixels outside the surface are 0); null for
// a missing surface, an empty or oversized rectangle, or no device.
TBitmap* GR_Surface_GetImage(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height);
// The w x h rectangle at (x, y) as a new memory-manager block of RGBA pixels (pixels outside the
// surface are 0, with a console line when reportOutside is set); null as for GetImage.
uint8_t* GR_Surface_ReadRect(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height,
                             bool reportOutside = true);
// The whole surface as a new block, with its size in the outputs; null when it cannot be read.
uint8_t* GR_Surface_GetPixels(int32_t id, int32_t* width, int32_t* height);
