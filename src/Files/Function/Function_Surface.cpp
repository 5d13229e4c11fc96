// The surface and draw_surface built-ins: argument reading, checks and messages, then one call into
// the surface back ends.
#include <cstdio>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Room/Room_Class.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

namespace {

constexpr int32_t kDebugCategorySurface = 4;
// Tint passed by the drawing built-ins that take no colour argument of their own.
constexpr uint32_t kSurfaceWhite = 0xFFFFFF;

// Leaves before any formatting when messages are off, so calls can stay in ordinary paths. The
// format may use at most three int conversions; a message with fewer simply leaves the zero
// defaults unread, as in "Free surface (id %i)".
void DebugMessage(const char* format, int32_t a, int32_t b = 0, int32_t c = 0) {
    if (!Debug_MessagesEnabled()) return;
    char text[128];
    // snprintf cuts at the buffer size and still terminates. The longest message here, the resize
    // one, has 25 fixed characters and three ints of at most 11 each, 58 in all, so it fits in
    // 128.
    std::snprintf(text, sizeof text, format, a, b, c);
    Debug_AddMessage(kDebugCategorySurface, text);
}

// Colours are read as int32 and taken bit for bit.
uint32_t SurfaceColour(const RValue* args, int32_t index) { return uint32_t(PZGI32(args, index)); }

// The surface of an id, or the error every drawing built-in raises for a missing one.
bool Exists(int32_t id) {
    // Callers must return on false themselves rather than count on the report to end the built-in.
    if (GR_Surface_Exists(id)) return true;
    Error_Report("Trying to use non-existing surface.");
    return false;
}

// Reads the rectangle into a memory-manager buffer that this function owns and must free once the
// PNG is written. When the read yields nothing, no file is written and no message is made here.
void SavePart(int32_t id, const char* name, int32_t x, int32_t y, int32_t w, int32_t h) {
    uint8_t* pixels = GR_Surface_ReadRect(id, x, y, w, h);
    if (!pixels) return;
    write_png_file(name, pixels, w, h);
    MM_Free(pixels);
}

// A pixel outside the surface reads 0, quietly: games probe edges every frame.
uint32_t ReadPixel(int32_t id, int32_t x, int32_t y) {
    // A failed read and a pixel whose four bytes are all zero give the same answer, so callers
    // cannot tell them apart.
    uint8_t* p = GR_Surface_ReadRect(id, x, y, 1, 1, false);
    if (!p) return 0;
    // The first byte ends up lowest and the fourth highest: bytes 10, 20, 30, FF (hex) give
    // 0xFF302010. Each byte is widened to unsigned before its shift, because a fourth byte of 0x80
    // or more shifted as a plain int would reach the sign bit.
    const uint32_t value = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    MM_Free(p);
    return value;
}

// Copies a w by h block from (sx, sy) in the source to (x, y) in the destination, with the
// destination bound as target 0 meanwhile. Callers check both ids first.
void Copy(int32_t destination, int32_t x, int32_t y, int32_t source, int32_t sx, int32_t sy, int32_t w, int32_t h) {
    // Leaving here needs no undoing: no target was pushed and no state saved yet.
    if (!GR_Surface_PushTarget(0, destination)) return;
    g_RenderStateManager.SaveState();
    // A copy replaces the destination's pixels, alpha included: nothing is blended.
    g_RenderStateManager.SetRenderState(RS_ALPHABLENDENABLE, 0);
    g_RenderStateManager.SetRenderState(RS_ZENABLE, 0);
    // Each surface id takes two lookups, first to its texture number and then to the texture
    // object that the copy works on.
    GR_Surface_CopyRegion(GR_Texture_GetTextureObject(GR_Surface_GetTexture(destination)), x, y,
                          GR_Texture_GetTextureObject(GR_Surface_GetTexture(source)), sx, sy, w, h);
    // Undone in reverse order of the set-up. An early return added between the push and this point
    // would leave the target bound and the blend and depth states switched off for later drawing.
    g_RenderStateManager.RestoreState();
    GR_Surface_PopTarget();
}

}  // namespace

void F_SurfaceCreate(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t w = PZGI32(args, 0), h = PZGI32(args, 1);
    if (w < 1 || h < 1) {
        Error_Report("Can't create a surface with either a width or height with a value less than or equal to zero");
        return;
    }
    const int32_t id = GR_Surface_Create(w, h, -1);
    RValue_SetReal(result, id);
    DebugMessage("Create %ix%i surface (id %i)", w, h, id);
}

void F_SurfaceCreateExt(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    // The answer is stored before the report, so the result already holds -1 if the script goes on
    // after the error.
    RValue_SetReal(result, -1);
    Error_Report("surface_create_ext() not supported");
}

void F_SurfaceResize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const int32_t w = PZGI32(args, 1), h = PZGI32(args, 2);
    // Both limits are inclusive: 1 and 8192 pass, 0 and 8193 are refused. The check comes first,
    // so it covers the application surface too.
    if (w < 1 || w > 8192 || h < 1 || h > 8192) {
        Error_Report("Invalid surface dimensions");
        return;
    }
    // Tested before the existence check, so the application surface takes this path whether or not
    // it exists at the moment. True here means only that the request was passed on.
    if (id == g_ApplicationSurface) {
        GR_Surface_RequestAppResize(w, h);
        RValue_SetBool(result, true);
        return;
    }
    if (!GR_Surface_Exists(id)) {
        Error_Report("Surface does not exist");
        return;
    }
    // On failure the result is left as it was on entry; true is stored only after a resize that
    // worked.
    if (!GR_Surface_Resize(id, w, h)) return;
    RValue_SetBool(result, true);
    DebugMessage("Resize surface to %ix%i (id %i)", w, h, id);
}

void F_SurfaceExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetBool(result, GR_Surface_Exists(PZGI32(args, 0)));
}

void F_SurfaceFree(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    // Negative ids, such as the -1 that surface_create_ext answers, are ignored without an error.
    if (id < 0) return;
    if (GR_Surface_IsOnStack(id)) {
        Error_Report(
            "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
            "stack.");
        return;
    }
    GR_Surface_Free(id, false);
    DebugMessage("Free surface (id %i)", id);
}

void F_SurfaceGetWidth(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, GR_Surface_GetWidth(PZGI32(args, 0)));
}

void F_SurfaceGetHeight(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, GR_Surface_GetHeight(PZGI32(args, 0)));
}

void F_SurfaceGetTexture(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The value is a texture number widened to pointer size and carried in a pointer-kind value.
    // It is not an address and must not be dereferenced.
    RValue_SetPtr(result, reinterpret_cast<void*>(intptr_t(GR_Surface_GetTexture(PZGI32(args, 0)))));
}

void F_SurfaceSetTarget(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Same push as the ext form with slot 0. Each push that succeeds needs one
    // surface_reset_target to undo it.
    RValue_SetBool(result, GR_Surface_PushTarget(0, PZGI32(args, 0)));
}

void F_SurfaceGetTarget(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_Surface_GetTarget());
}

void F_SurfaceSetTargetExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t slot = PZGI32(args, 0), id = PZGI32(args, 1);
    RValue_SetBool(result, GR_Surface_PushTarget(slot, id));
}

void F_SurfaceGetTargetExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, GR_Surface_GetTargetExt(PZGI32(args, 0)));
}

void F_SurfaceResetTarget(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(result, GR_Surface_PopTarget());
}

void F_SurfaceDepthDisable(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The script says "disable" while the global says "enabled", so the value is inverted: true
    // stores false. The getter inverts it again and so returns what was set.
    GR_SurfaceDepthEnabled = !PZGB(args, 0);
}

void F_SurfaceGetDepthDisable(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetBool(result, !GR_SurfaceDepthEnabled);
}

// The drawers and readers convert every argument before the surface is looked up: a struct
// argument's valueOf may free the surface (or free it and make another that takes its id).
void F_DrawSurface(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const float x = PZGF(args, 1), y = PZGF(args, 2);
    if (Exists(id)) GR_Surface_Draw(id, x, y);
}

void F_DrawSurfaceExt(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const float x = PZGF(args, 1), y = PZGF(args, 2), xs = PZGF(args, 3), ys = PZGF(args, 4), angle = PZGF(args, 5);
    const uint32_t colour = SurfaceColour(args, 6);
    const float alpha = PZGF(args, 7);
    if (!Exists(id)) return;
    // The back end takes the colour right after the id, while the script passes it after the
    // angle.
    GR_Surface_DrawExt(id, colour, x, y, xs, ys, angle, alpha);
}

void F_DrawSurfaceStretched(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const float x = PZGF(args, 1), y = PZGF(args, 2), w = PZGF(args, 3), h = PZGF(args, 4);
    if (!Exists(id)) return;
    // The plain form takes its alpha from the current draw setting; the ext form passes its own.
    GR_Surface_DrawStretched(id, kSurfaceWhite, x, y, w, h, GR_Draw_GetAlpha());
}

void F_DrawSurfaceStretchedExt(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const float x = PZGF(args, 1), y = PZGF(args, 2), w = PZGF(args, 3), h = PZGF(args, 4);
    const uint32_t colour = SurfaceColour(args, 5);
    const float alpha = PZGF(args, 6);
    if (!Exists(id)) return;
    GR_Surface_DrawStretched(id, colour, x, y, w, h, alpha);
}

void F_DrawSurfacePart(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const float left = PZGF(args, 1), top = PZGF(args, 2), w = PZGF(args, 3), h = PZGF(args, 4), x = PZGF(args, 5),
                y = PZGF(args, 6);
    // The source rectangle comes first, then the position to draw at; the two ones are the scale.
    GR_Surface_DrawPart(id, kSurfaceWhite, left, top, w, h, x, y, 1, 1, GR_Draw_GetAlpha());
}

void F_DrawSurfacePartExt(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const float left = PZGF(args, 1), top = PZGF(args, 2), w = PZGF(args, 3), h = PZGF(args, 4), x = PZGF(args, 5),
                y = PZGF(args, 6), xs = PZGF(args, 7), ys = PZGF(args, 8);
    const uint32_t colour = SurfaceColour(args, 9);
    const float alpha = PZGF(args, 10);
    GR_Surface_DrawPart(id, colour, left, top, w, h, x, y, xs, ys, alpha);
}

void F_DrawSurfaceGeneral(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    float f[9];
    // Fills f[0] to f[8] from arguments 1 to 9; the four colours follow at 10 to 13 and the alpha
    // at 14.
    for (int32_t i = 0; i < 9; ++i) f[i] = PZGF(args, 1 + i);
    // A braced list is evaluated left to right, so the colours are converted in argument order,
    // which matters when a conversion runs script code.
    const uint32_t colours[4] = {SurfaceColour(args, 10), SurfaceColour(args, 11), SurfaceColour(args, 12),
                                 SurfaceColour(args, 13)};
    const float alpha = PZGF(args, 14);
    if (!Exists(id)) return;
    GR_Surface_DrawGeneral(id, colours, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], alpha);
}

namespace {
void Tiled(int32_t id, float x, float y, float xs, float ys, uint32_t colour, float alpha) {
    // The room is tested first: with no current room the call does nothing, and even a missing
    // surface raises no error. The room's width and height are needed below as the extent of the
    // tiling.
    if (!CurrentRoom || !Exists(id)) return;
    GR_Surface_DrawTiled(id, true, true, colour, x, y, xs, ys, 0, 0, float(CurrentRoom->width),
                         float(CurrentRoom->height), alpha);
}
}  // namespace

void F_DrawSurfaceTiled(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const float x = PZGF(args, 1), y = PZGF(args, 2);
    Tiled(id, x, y, 1, 1, kSurfaceWhite, GR_Draw_GetAlpha());
}

void F_DrawSurfaceTiledExt(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const float x = PZGF(args, 1), y = PZGF(args, 2), xs = PZGF(args, 3), ys = PZGF(args, 4);
    const uint32_t colour = SurfaceColour(args, 5);
    const float alpha = PZGF(args, 6);
    Tiled(id, x, y, xs, ys, colour, alpha);
}

void F_SurfaceSave(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const char* name = PZGS(args, 1);
    if (!Exists(id)) return;
    // The size is asked for only after the check, so it belongs to a surface known to exist.
    SavePart(id, name, 0, 0, GR_Surface_GetWidth(id), GR_Surface_GetHeight(id));
}

void F_SurfaceSavePart(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0);
    const char* name = PZGS(args, 1);
    const int32_t x = PZGI32(args, 2), y = PZGI32(args, 3), w = PZGI32(args, 4), h = PZGI32(args, 5);
    if (!Exists(id)) return;
    SavePart(id, name, x, y, w, h);
}

void F_SurfaceGetPixel(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0), x = PZGI32(args, 1), y = PZGI32(args, 2);
    if (!Exists(id)) return;
    // The mask drops the fourth byte: 0xFF302010 becomes 0x302010, which the script sees as
    // 3153936.
    RValue_SetReal(result, ReadPixel(id, x, y) & 0xFFFFFFu);
}

void F_SurfaceGetPixelExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t id = PZGI32(args, 0), x = PZGI32(args, 1), y = PZGI32(args, 2);
    if (!Exists(id)) return;
    // Keeps all four bytes. ReadPixel's value is unsigned, so a high fourth byte does not turn it
    // negative.
    RValue_SetReal(result, ReadPixel(id, x, y));
}

void F_SurfaceCopy(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t destination = PZGI32(args, 0), x = PZGI32(args, 1), y = PZGI32(args, 2), source = PZGI32(args, 3);
    // The destination is tested first and the test stops there, so two missing surfaces raise one
    // error, not two.
    if (!Exists(destination) || !Exists(source)) return;
    // The block is the whole source at its own size, whatever the size of the destination.
    Copy(destination, x, y, source, 0, 0, GR_Surface_GetWidth(source), GR_Surface_GetHeight(source));
}

void F_SurfaceCopyPart(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t destination = PZGI32(args, 0), x = PZGI32(args, 1), y = PZGI32(args, 2), source = PZGI32(args, 3);
    const int32_t sx = PZGI32(args, 4), sy = PZGI32(args, 5), w = PZGI32(args, 6), h = PZGI32(args, 7);
    if (!Exists(destination) || !Exists(source)) return;
    Copy(destination, x, y, source, sx, sy, w, h);
}

void F_ShaderEnableCornerId(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // Flushed before the flag changes, so that what was batched so far is drawn under the old
    // setting and the new one applies only to what follows.
    GR_Batch_Flush();
    GR_CornerIdsEnabled = PZGB(args, 0);
}
