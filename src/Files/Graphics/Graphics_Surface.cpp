// Surfaces, their table, the target slots and the surface stack.
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_Surface.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/MatricesM.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Files/Room/Room_Views.h"

int32_t GR_SurfaceTargets[SURFACE_TARGET_SLOTS] = {-1, -1, -1, -1};
bool GR_SurfaceDepthEnabled = true;

namespace {

constexpr float kSurfaceDegToRad = 0.017453292f;

Hash<Surface*>* s_Table = nullptr;
int32_t s_NextId = 0;

SurfaceStackEntry s_SurfaceStack[SURFACE_STACK_SIZE];
// Whether the push that filled an entry opened a render-target level (a push of the surface already
// bound does not), so that the pop closes exactly the levels its pushes opened.
bool s_LevelOpened[SURFACE_STACK_SIZE];
int32_t s_SurfaceDepth = 0;


Hash<Surface*>& Table() {
    if (!s_Table) SurfaceTable_Init();
    return *s_Table;
}

void SetAppSize(int32_t width, int32_t height) {
    g_ApplicationWidth = width;
    g_ApplicationHeight = height;
}

// Removes the record from the table and frees it (its texture is the caller's business). A built-in
// may hold the record below the script freeing the surface: its memory waits for that built-in, and
// it names no texture meanwhile (the page index may go to another texture).
void Remove(int32_t id) {
    Surface* s = Table().Get(id, nullptr);
    if (!s) return;
    Table().Delete(id);
    s->page = -1;
    Guard_Free(s);
}

bool InAnySlot(int32_t id) {
    for (int32_t slot : GR_SurfaceTargets)
        if (slot == id) return true;
    return false;
}

TextureObject* TextureOf(const Surface* s) { return s ? GR_Texture_GetTextureObject(s->page) : nullptr; }

// Bytes of a w x h RGBA rectangle, 0 when it is empty or too large for one block.
size_t RectBytes(int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return 0;
    const uint64_t bytes = uint64_t(w) * uint64_t(h) * 4;
    return bytes > uint64_t(INT32_MAX) ? 0 : size_t(bytes);
}

// buffer_get_surface and buffer_set_surface reach surfaces through these.
uint8_t* BufferReadPixels(int32_t id) {
    int32_t w, h;
    return GR_Surface_GetPixels(id, &w, &h);
}

// The buffer holds the size the width and height getters report (the cached one for the application
// surface), so that is the size written.
void BufferWritePixels(int32_t id, const uint8_t* pixels) {
    const int32_t w = GR_Surface_GetWidth(id), h = GR_Surface_GetHeight(id);
    TextureObject* t = TextureOf(GR_Surface_Get(id));
    if (t && w > 0 && h > 0) GR_Texture_WritePixels(pixels, t, 0, 0, w, h);
}

const BufferSurfaceAccess kBufferAccess{GR_Surface_Exists, GR_Surface_GetWidth, GR_Surface_GetHeight,
                                        BufferReadPixels, BufferWritePixels};

// GL cannot make a render target larger than its largest texture: that is a failed creation. An
// empty size would give the empty texture object, which has no framebuffer to draw into.
bool FitsATexture(int32_t width, int32_t height) {
    return width >= 1 && height >= 1 && width <= GR_Capabilities.maxTextureSize &&
           height <= GR_Capabilities.maxTextureSize;
}

// A render-target texture of the size, or -1.
int32_t MakeTargetPage(int32_t width, int32_t height) {
    const int32_t page = FitsATexture(width, height) ? GR_Texture_CreateEmpty(width, height, true, 0) : -1;
    if (page >= 0 && GR_Texture_GetTextureObject(page)) return page;
    if (page >= 0) GR_Texture_Free(page);
    return -1;
}

// Why a surface of the size could not be made (the framebuffer's status, when that failed, is on
// the line before).
void SayNotMade(int32_t width, int32_t height) {
    if (width < 1 || height < 1)
        ConsoleChannel.Printf("Surface %dx%d not made: it has no pixels\n", int(width), int(height));
    else if (!FitsATexture(width, height))
        ConsoleChannel.Printf("Surface %dx%d not made: the largest texture is %dx%d\n", int(width), int(height),
                              int(GR_Capabilities.maxTextureSize), int(GR_Capabilities.maxTextureSize));
    else
        ConsoleChannel.Printf("Surface %dx%d not made: its texture or framebuffer could not be made\n", int(width), int(height));
}

// The last resize that failed: a game asking for the same one every frame is told once.
struct FailedResize {
    int32_t id = -1, width = 0, height = 0;
};
FailedResize s_LastFailedResize;

}  // namespace

// ---- the table ---------------------------------------------------------------------------------

void SurfaceTable_Init() {
    if (s_Table) return;
    s_Table = new Hash<Surface*>(128);
    Buffer_SetSurfaceAccess(&kBufferAccess);
}

void SurfaceTable_Destroy() {
    if (s_Table) {
        s_Table->DeleteAll([](Surface*& s) { Guard_Free(s); });
        delete s_Table;
        s_Table = nullptr;
    }
    // A table made again starts as at program start.
    s_NextId = 0;
    s_SurfaceDepth = 0;
    for (int32_t& slot : GR_SurfaceTargets) slot = -1;
    g_ApplicationSurface = APPLICATION_SURFACE_NONE;
    SetAppSize(-1, -1);
    g_ApplicationPendingWidth = g_ApplicationPendingHeight = -1;
    GR_SurfaceDepthEnabled = true;
    s_LastFailedResize = FailedResize{};
}

int32_t Surface_GetCount() { return s_Table ? s_Table->Count() : 0; }

// The surface table's one look-up: the running built-in holds the record from here, so that a
// surface script frees meanwhile (its record and its texture) waits until the built-in returns.
Surface* GR_Surface_Get(int32_t id) {
    Surface* s = Table().Get(id, nullptr);
    if (s) Guard_Hold();
    return s;
}
bool GR_Surface_Exists(int32_t id) { return GR_Surface_Get(id) != nullptr; }

int32_t GR_Surface_Create(int32_t width, int32_t height, int32_t id) {
    Surface* s;
    if (id < 0) {
        int32_t candidate = s_NextId;
        while (GR_Surface_Exists(candidate)) ++candidate;
        s_NextId = candidate + 1;
        s = static_cast<Surface*>(MM_AllocZero(sizeof(Surface)));
        if (!s) return -1;
        s->id = candidate;
        s->page = -1;
        bool inserted = false;
        try {
            inserted = Table().Insert(candidate, s);
        } catch (...) {  // a failed allocation may raise: the record is not in the table
            MM_Free(s);
            throw;
        }
        if (!inserted) {
            MM_Free(s);
            return -1;
        }
        id = candidate;
    } else {
        s = GR_Surface_Get(id);
        if (!s) return -1;
    }
    const int32_t page = MakeTargetPage(width, height);
    if (page >= 0) {
        s->page = page;
        s->width = width;
        s->height = height;
        if (id == g_ApplicationSurface) SetAppSize(width, height);
        return id;
    }
    SayNotMade(width, height);
    if (id == g_ApplicationSurface) SetAppSize(1, 1);
    Remove(id);
    return -1;
}

void GR_Surface_Free(int32_t id, bool force) {
    if (!force && id == g_ApplicationSurface) return;
    GR_Batch_Flush();
    Surface* s = GR_Surface_Get(id);
    if (!s) return;
    if (InAnySlot(id) && s_SurfaceDepth > 0) GR_Surface_PopTarget();
    GR_Texture_Free(s->page);
    Remove(id);
}

void GR_Surface_FreeAll() {
    if (s_Table) {
        s_Table->ForEach([](int32_t id, Surface*& s) {
            if (InAnySlot(id) && s_SurfaceDepth > 0) GR_Surface_PopTarget();
            GR_Texture_Free(s->page);
            s->page = -1;
        });
        s_Table->DeleteAll([](Surface*& s) { Guard_Free(s); });
    }
    // Entries of surfaces pushed more than once, or saved under other entries, would name surfaces
    // that are gone: the stack is emptied whole, back to the screen.
    while (s_SurfaceDepth > 0 && GR_Surface_PopTarget()) {
    }
    s_SurfaceDepth = 0;
    for (int32_t& slot : GR_SurfaceTargets) slot = -1;
    g_ApplicationSurface = APPLICATION_SURFACE_NONE;
}

bool GR_Surface_Resize(int32_t id, int32_t width, int32_t height) {
    if (GR_Surface_IsOnStack(id)) {
        Error_Report(
            "Surface in use via surface_set_target(). It can not be resized until it has been removed from the "
            "surface stack.");
        return false;
    }
    GR_Batch_Flush();
    Surface* s = GR_Surface_Get(id);
    if (!s) return false;
    // The new texture is made before the old one goes: a resize memory cannot satisfy leaves the
    // surface whole, at its size and with its pixels, rather than taking it from the game (the
    // application surface above all, whose loss would blank the screen).
    const int32_t page = MakeTargetPage(width, height);
    if (page < 0) {
        const FailedResize failed{id, width, height};
        if (failed.id != s_LastFailedResize.id || failed.width != s_LastFailedResize.width ||
            failed.height != s_LastFailedResize.height) {
            SayNotMade(width, height);
            ConsoleChannel.Printf("Surface %d keeps its size %dx%d\n", int(id), int(s->width), int(s->height));
            s_LastFailedResize = failed;
        }
        return false;
    }
    s_LastFailedResize = FailedResize{};
    GR_Texture_Free(s->page);
    s->page = page;
    s->width = width;
    s->height = height;
    if (id == g_ApplicationSurface) SetAppSize(width, height);
    return true;
}

int32_t GR_Surface_GetWidth(int32_t id) {
    const Surface* s = GR_Surface_Get(id);
    if (!s) return -1;
    return id == g_ApplicationSurface ? g_ApplicationWidth : s->width;
}

int32_t GR_Surface_GetHeight(int32_t id) {
    const Surface* s = GR_Surface_Get(id);
    if (!s) return -1;
    return id == g_ApplicationSurface ? g_ApplicationHeight : s->height;
}

int32_t GR_Surface_GetTexture(int32_t id) {
    const Surface* s = GR_Surface_Get(id);
    return s ? s->page : -1;
}

int32_t GR_Surface_AppWidth() { return g_ApplicationWidth; }
int32_t GR_Surface_AppHeight() { return g_ApplicationHeight; }

void GR_Surface_RequestAppResize(int32_t width, int32_t height) {
    g_ApplicationPendingWidth = width;
    g_ApplicationPendingHeight = height;
}

bool GR_Surface_TakeAppResize(int32_t* width, int32_t* height) {
    if (g_ApplicationPendingWidth < 0 || g_ApplicationPendingHeight < 0) return false;
    *width = g_ApplicationPendingWidth;
    *height = g_ApplicationPendingHeight;
    g_ApplicationPendingWidth = g_ApplicationPendingHeight = -1;
    return true;
}

// ---- the stack ---------------------------------------------------------------------------------

int32_t GR_Surface_StackDepth() { return s_SurfaceDepth; }
int32_t GR_Surface_GetTarget() { return GR_SurfaceTargets[0]; }

int32_t GR_Surface_GetTargetExt(int32_t slot) {
    return slot >= 0 && slot < SURFACE_TARGET_SLOTS ? GR_SurfaceTargets[slot] : -1;
}

bool GR_Surface_IsOnStack(int32_t id) {
    if (InAnySlot(id)) return true;
    for (int32_t d = 0; d < s_SurfaceDepth; ++d)
        for (int32_t slot : s_SurfaceStack[d].targets)
            if (slot == id) return true;
    return false;
}

bool GR_Surface_PushTarget(int32_t slot, int32_t id) {
    if (slot < 0 || slot >= SURFACE_TARGET_SLOTS) return false;
    const bool alreadyBound = GR_SurfaceTargets[slot] == id;
    if (!alreadyBound) {
        if (!GR_DeviceReady) return false;
        GR_Batch_Flush();
    }
    Surface* s = GR_Surface_Get(id);
    if (!s) {
        Error_Report("Trying to set a surface target that does not exist.");
        return false;
    }
    TextureObject* texture = TextureOf(s);
    if (!texture) return false;
    if (s_SurfaceDepth >= SURFACE_STACK_SIZE) {
        Error_Report("Surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (slot > 0) {
        if (alreadyBound) return true;
        GR_SurfaceTargets[slot] = id;
        return SetRenderTarget(slot, texture);
    }

    SurfaceStackEntry& e = s_SurfaceStack[s_SurfaceDepth];
    GR_D3D_GetViewport(&e.viewport[0], &e.viewport[1], &e.viewport[2], &e.viewport[3]);
    e.fromCamera = g_GameHeader.newFormat && Camera_GetActiveView(e.view, e.viewMatrix, e.projectionMatrix);
    if (!e.fromCamera) GR_D3D_GetCurrentView(e.view);
    e.spriteNoCull = GR_SpriteNoCull ? 1 : 0;
    std::memcpy(e.targets, GR_SurfaceTargets, sizeof e.targets);
    s_LevelOpened[s_SurfaceDepth] = false;
    ++s_SurfaceDepth;
    if (alreadyBound) return true;

    // A refused push leaves the stack as it was: the entry just filled is taken back.
    if (!PushRenderTarget()) {
        --s_SurfaceDepth;
        Error_Report("surface stack is full - ensure surface_reset_target() is called for each surface_set_target().");
        return false;
    }
    if (!SetRenderTarget(0, texture)) {
        PopRenderTarget();
        --s_SurfaceDepth;
        return false;
    }
    s_LevelOpened[s_SurfaceDepth - 1] = true;
    GR_D3D_SetViewport(0, 0, s->width, s->height);
    if (g_GameHeader.newFormat) GR_Draw_SetDefaultView(0.0f, 0.0f, float(s->width), float(s->height), 0.0f);
    else GR_D3D_SetView(0.0f, 0.0f, float(s->width), float(s->height), 0.0f);
    GR_SurfaceTargets[0] = id;
    GR_D3D_SetMatricesChanged();
    return true;
}

bool GR_Surface_PopTarget() {
    if (s_SurfaceDepth <= 0) {
        Error_Report("Unbalanced surface stack. you are trying to pop a surface that has not been set.");
        return false;
    }
    const SurfaceStackEntry& e = s_SurfaceStack[s_SurfaceDepth - 1];
    const bool changed = std::memcmp(e.targets, GR_SurfaceTargets, sizeof e.targets) != 0;
    if (changed) {
        if (!GR_DeviceReady) return false;
        GR_Batch_Flush();
        if (s_LevelOpened[s_SurfaceDepth - 1] && !PopRenderTarget()) return false;
    }
    --s_SurfaceDepth;
    std::memcpy(GR_SurfaceTargets, e.targets, sizeof e.targets);
    GR_SpriteNoCull = e.spriteNoCull != 0;
    if (s_SurfaceDepth == 0 && Room_DrawingGUI()) {
        Room_RestoreGUIView();
        if (changed) GR_D3D_SetMatricesChanged();
        return true;
    }
    if (!changed) return true;
    GR_D3D_SetViewport(e.viewport[0], e.viewport[1], e.viewport[2], e.viewport[3]);
    // A view that no camera held (a game without its default camera) comes back as a plain view.
    if (g_GameHeader.newFormat && (e.fromCamera || g_CameraManager.GetActiveCamera()))
        Camera_RestoreActiveView(e.view, e.fromCamera ? e.viewMatrix : nullptr,
                                 e.fromCamera ? e.projectionMatrix : nullptr);
    else GR_D3D_SetView(e.view[0], e.view[1], e.view[2], e.view[3], e.view[4]);
    GR_D3D_SetMatricesChanged();
    return true;
}

// ---- drawing -----------------------------------------------------------------------------------

void GR_Surface_Draw(int32_t id, float x, float y) {
    if (const Surface* s = GR_Surface_Get(id)) GR_Texture_Draw(s->page, x, y);
}

void GR_Surface_DrawExt(int32_t id, uint32_t colour, float x, float y, float xscale, float yscale, float angle,
                        float alpha) {
    if (const Surface* s = GR_Surface_Get(id))
        GR_Texture_DrawExt(s->page, colour, 0, 0, x, y, xscale, yscale, angle * kSurfaceDegToRad, alpha);
}

void GR_Surface_DrawStretched(int32_t id, uint32_t colour, float x, float y, float width, float height, float alpha) {
    const Surface* s = GR_Surface_Get(id);
    if (!s || width <= 0 || height <= 0 || s->width <= 0 || s->height <= 0) return;
    GR_Texture_DrawExt(s->page, colour, 0, 0, x, y, width / float(s->width), height / float(s->height), 0, alpha);
}

bool GR_Surface_DrawPart(int32_t id, uint32_t colour, float left, float top, float width, float height, float x,
                         float y, float xscale, float yscale, float alpha) {
    const Surface* s = GR_Surface_Get(id);
    if (!s) {
        Error_Report("Trying to use non-existing surface.");
        return false;
    }
    return GR_Texture_DrawPart(s->page, colour, left, top, width, height, x, y, xscale, yscale, 0, alpha);
}

void GR_Surface_DrawGeneral(int32_t id, const uint32_t colours[4], float left, float top, float width, float height,
                            float x, float y, float xscale, float yscale, float angle, float alpha) {
    if (const Surface* s = GR_Surface_Get(id))
        GR_Texture_DrawGeneral(s->page, colours[0], colours[1], colours[2], colours[3], left, top, width, height, x, y,
                               xscale, yscale, angle * kSurfaceDegToRad, alpha);
}

void GR_Surface_DrawTiled(int32_t id, bool across, bool down, uint32_t colour, float x, float y, float xscale,
                          float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha) {
    if (const Surface* s = GR_Surface_Get(id))
        GR_Texture_DrawTiled(s->page, across, down, colour, 0, 0, x, y, xscale, yscale, areaLeft, areaTop, areaWidth,
                             areaHeight, alpha);
}

// ---- reading back ------------------------------------------------------------------------------

uint8_t* GR_Surface_ReadRect(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height, bool reportOutside) {
    if (!GR_DeviceReady) return nullptr;
    TextureObject* t = TextureOf(GR_Surface_Get(id));
    if (!t) return nullptr;
    const size_t bytes = RectBytes(width, height);
    if (!bytes) return nullptr;
    GR_Batch_Flush();
    const int64_t right = int64_t(x) + width, bottom = int64_t(y) + height;
    if (x >= 0 && y >= 0 && right <= t->width && bottom <= t->height)
        return GR_Surface_ReadPixels(t, x, y, width, height);
    if (reportOutside)
        ConsoleChannel.Printf("Trying to grab data from outside surface bounds: x = %d, y = %d, w = %d, h = %d\n", x,
                              y, width, height);
    auto* out = static_cast<uint8_t*>(MM_AllocZero(bytes));
    if (!out) return nullptr;
    const int64_t x0 = std::max<int64_t>(x, 0), x1 = std::min<int64_t>(right, t->width);
    const int64_t y0 = std::max<int64_t>(y, 0), y1 = std::min<int64_t>(bottom, t->height);
    if (x0 >= x1 || y0 >= y1) return out;
    const int32_t w = int32_t(x1 - x0), h = int32_t(y1 - y0);
    uint8_t* part = GR_Surface_ReadPixels(t, int32_t(x0), int32_t(y0), w, h);
    if (!part) return out;
    for (int32_t r = 0; r < h; ++r)
        std::memcpy(out + ((size_t(y0 - y) + r) * size_t(width) + size_t(x0 - x)) * 4, part + size_t(r) * w * 4,
                    size_t(w) * 4);
    MM_Free(part);
    return out;
}

TBitmap* GR_Surface_GetImage(int32_t id, int32_t x, int32_t y, int32_t width, int32_t height) {
    uint8_t* pixels = GR_Surface_ReadRect(id, x, y, width, height);
    if (!pixels) return nullptr;
    auto* image = new TBitmap();
    image->SetFormat(TBITMAP_32BIT);
    image->SetWidth(width);
    image->SetHeight(height);
    int32_t rowLength = 0;
    if (!image->BeginAccess(0, nullptr, &rowLength)) {
        delete image;
        MM_Free(pixels);
        return nullptr;
    }
    for (int32_t r = 0; r < height; ++r) {
        uint8_t* row = nullptr;
        image->BeginAccess(r, &row, nullptr);
        std::memcpy(row, pixels + size_t(r) * size_t(width) * 4, size_t(width) * 4);
    }
    image->EndAccess();
    MM_Free(pixels);
    return image;
}

uint8_t* GR_Surface_GetPixels(int32_t id, int32_t* width, int32_t* height) {
    *width = GR_Surface_GetWidth(id);
    *height = GR_Surface_GetHeight(id);
    uint8_t* pixels = GR_Surface_ReadRect(id, 0, 0, *width, *height);
    if (!pixels) *width = *height = 0;
    return pixels;
}
