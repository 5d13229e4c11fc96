// The shape, colour, primitive, pixel and screenshot built-ins: each reads its arguments, converts
// them and makes one call into the shape drawers, the draw state or the device.
#include "Files/Function/Function_Graphics_Shapes.h"

#include <algorithm>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Colour.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Path/Path_Main.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"

namespace {

// Rounded rectangles that name no radius use this one in both directions.
constexpr float kRoundRectRadius = 10.0f;

// Colours are read as int32 and taken bit for bit.
uint32_t Colour(const RValue* args, int32_t index) { return uint32_t(PZGI32(args, index)); }
// Positions and sizes pass through float, so whole numbers are exact only up to 16777216; 16777217
// arrives as 16777216.
float F(const RValue* args, int32_t index) { return PZGF(args, index); }
// The switches of a few shapes count any real above 0 as on, where a bool needs more than 0.5.
bool AboveZero(const RValue* args, int32_t index) { return PZGR(args, index) > 0.0; }

// The pixel under a room position: through the view being drawn (slot 0 outside view drawing) into
// the window, read from the bound framebuffer.
uint32_t PixelAt(const RValue* args) {
    int32_t x = 0, y = 0;
    // The room position is converted to whole window pixels here, because the read below works in
    // window coordinates and knows nothing of views.
    GR_Window_RoomToWindow(g_ViewCurrent, &x, &y, F(args, 0), F(args, 1));
    return GR_D3D_ReadScreenPixel(x, y);
}

// Reads a rectangle of the bound framebuffer and writes it, opaque, as a PNG in the save area.
void SaveRect(const char* name, int32_t x, int32_t y, int32_t w, int32_t h) {
    // The buffer is owned here and freed on every way out. A null buffer means there is nothing to
    // write, and no file is made.
    MMOwned<uint8_t> pixels(GR_D3D_ReadScreenPixels(x, y, w, h));
    if (!pixels) return;
    // Each side is widened before the multiplication, so the product is not formed in int32.
    const size_t count = size_t(w) * size_t(h);
    // A pixel is four bytes with alpha last, so pixel 2 has its alpha at byte 11. Without this,
    // whatever alpha the framebuffer holds would show as transparency in the picture.
    for (size_t i = 0; i < count; ++i) pixels.get()[i * 4 + 3] = 0xFF;
    write_png_file(name, pixels.get(), w, h);
}

// A negative start shortens the span and becomes 0; the span then ends at the display's edge.
void ClipSpan(int64_t* start, int64_t* size, int64_t limit) {
    // With a limit of 640, start -10 and size 50 become 0 and 40; start 630 and size 50 keep the
    // start and shrink to 10. Start 700 gives a size of -60, so the caller must test for a size
    // below 1.
    if (*start < 0) {
        *size += *start;
        *start = 0;
    }
    *size = std::min(*size, limit - *start);
}

}  // namespace

// ---- colour ----

void F_DrawSetColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { GR_Draw_SetColour(Colour(args, 0)); }
void F_DrawSetAlpha(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { GR_Draw_SetAlpha(F(args, 0)); }
void F_DrawGetColour(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    // The top byte is masked off, so a script gets a plain 24-bit colour: a stored 0xFF0000FF
    // answers 255.
    RValue_SetReal(result, double(GR_Draw_GetColour() & 0xFFFFFFu));
}
void F_DrawGetAlpha(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, double(GR_Draw_GetAlpha()));
}

void F_MakeColourRGB(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Not clamped: a channel past 255 spills into the next (wrapping at 32 bits like the colour word).
    const uint32_t r = uint32_t(PZGI32(args, 0)), g = uint32_t(PZGI32(args, 1)), b = uint32_t(PZGI32(args, 2));
    // Red is the low byte, green the next and blue the third: 255, 128, 0 gives 255 + 32768 =
    // 33023. Red 300 with no green gives 300, which reads back as red 44 and green 1. The sum goes
    // through int32, so one with its top bit set comes out negative.
    RValue_SetReal(result, double(int32_t(r + g * 256u + b * 65536u)));
}

void F_MakeColourHSV(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    float h = F(args, 0), s = F(args, 1), v = F(args, 2);
    // The clamp changes the three locals in place, so it has to come before the conversion that
    // uses them.
    Colour_ClampHSV(&h, &s, &v);
    RValue_SetReal(result, double(Colour_FromHSV(h, s, v)));
}

void F_ColourGetRed(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, double(Colour(args, 0) & 0xFFu));
}
void F_ColourGetGreen(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Undoes the packing of F_MakeColourRGB: 33023 shifted right by 8 is 128, the green that went
    // in. The mask drops blue, which the shift leaves above it.
    RValue_SetReal(result, double((Colour(args, 0) >> 8) & 0xFFu));
}
void F_ColourGetBlue(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, double((Colour(args, 0) >> 16) & 0xFFu));
}

void F_ColourGetHue(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    float h = 0;
    // Outputs that are not wanted are passed as null; the saturation and value readers do the same
    // with the other positions.
    Colour_ToHSV(PZGI32(args, 0), &h, nullptr, nullptr);
    RValue_SetReal(result, double(h));
}
void F_ColourGetSaturation(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    float s = 0;
    Colour_ToHSV(PZGI32(args, 0), nullptr, &s, nullptr);
    RValue_SetReal(result, double(s));
}
void F_ColourGetValue(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    float v = 0;
    Colour_ToHSV(PZGI32(args, 0), nullptr, nullptr, &v);
    RValue_SetReal(result, double(v));
}

void F_MergeColour(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, double(Colour_Merge(PZGI32(args, 0), PZGI32(args, 1), F(args, 2))));
}

// ---- shapes ----

void F_DrawClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The alpha byte is forced to 255, since a colour made from red, green and blue has 0 there.
    // F_DrawClearAlpha passes its alpha as a separate argument instead.
    GR_Draw_Clear(Colour(args, 0) | 0xFF000000u);
}
void F_DrawClearAlpha(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_ClearAlpha(Colour(args, 0), F(args, 1));
}

void F_DrawPoint(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { GR_Draw_Point(F(args, 0), F(args, 1)); }
void F_DrawPointColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_PointColour(Colour(args, 2), F(args, 0), F(args, 1));
}

void F_DrawLine(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_Line(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
void F_DrawLineWidth(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_LineWidth(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
void F_DrawLineColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The drawers take colours first while a script passes them after the coordinates, so the
    // indices do not run in order here or in the other coloured shapes.
    GR_Draw_LineColour(Colour(args, 4), Colour(args, 5), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
void F_DrawLineWidthColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The width takes index 4, which moves the two colours to 5 and 6, one further than in
    // F_DrawLineColour.
    GR_Draw_LineWidthColour(Colour(args, 5), Colour(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3),
                            F(args, 4));
}

void F_DrawRectangle(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_Rectangle(PZGB(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
void F_DrawRectangleColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_RectangleColour(Colour(args, 4), Colour(args, 5), Colour(args, 6), Colour(args, 7), PZGB(args, 8),
                            F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}

void F_DrawRoundRect(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_RoundRect(PZGB(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3), kRoundRectRadius,
                      kRoundRectRadius);
}
void F_DrawRoundRectExt(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The two radii take indices 4 and 5 and push the switch to 6. It is read with AboveZero, so
    // 0.3 turns it on here but not in F_DrawRoundRect, which reads a bool.
    GR_Draw_RoundRect(AboveZero(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5));
}
void F_DrawRoundRectColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // Shares its drawer with the Ext form below; only the source of the radii and the argument
    // positions differ.
    GR_Draw_RoundRectColourExt(Colour(args, 4), Colour(args, 5), PZGB(args, 6), F(args, 0), F(args, 1), F(args, 2),
                               F(args, 3), kRoundRectRadius, kRoundRectRadius);
}
void F_DrawRoundRectColourExt(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_RoundRectColourExt(Colour(args, 6), Colour(args, 7), PZGB(args, 8), F(args, 0), F(args, 1), F(args, 2),
                               F(args, 3), F(args, 4), F(args, 5));
}

void F_DrawTriangle(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The switch counts from just above 0, while F_DrawTriangleColour reads its own as a bool, so
    // a value such as 0.3 gives different results in the two.
    GR_Draw_Triangle(AboveZero(args, 6), F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5));
}
void F_DrawTriangleColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_TriangleColour(Colour(args, 6), Colour(args, 7), Colour(args, 8), PZGB(args, 9), F(args, 0), F(args, 1),
                           F(args, 2), F(args, 3), F(args, 4), F(args, 5));
}

void F_DrawCircle(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_Circle(PZGB(args, 3), F(args, 0), F(args, 1), F(args, 2));
}
void F_DrawCircleColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_CircleColour(Colour(args, 3), Colour(args, 4), PZGB(args, 5), F(args, 0), F(args, 1), F(args, 2));
}

void F_DrawEllipse(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_Ellipse(PZGB(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
void F_DrawEllipseColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_EllipseColourExt(Colour(args, 4), Colour(args, 5), PZGB(args, 6), F(args, 0), F(args, 1), F(args, 2),
                             F(args, 3));
}

void F_DrawArrow(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_Arrow(F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}
void F_DrawButton(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_Button(PZGB(args, 4), F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}

void F_DrawHealthbar(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // Kept as signed integers because Colour_Merge takes them so; they are turned into colour
    // words only for the drawer.
    const int32_t minc = PZGI32(args, 6), maxc = PZGI32(args, 7);
    // The drawer wants three colours but the script gives two, so the middle one is mixed from
    // both in equal parts.
    const uint32_t mid = uint32_t(Colour_Merge(minc, maxc, 0.5f));
    GR_Draw_Healthbar(Colour(args, 5), uint32_t(minc), mid, uint32_t(maxc), PZGI32(args, 8), PZGB(args, 9),
                      PZGB(args, 10), F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4));
}

void F_DrawPath(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // Every argument before the path: a struct argument's valueOf may destroy it.
    const int32_t index = PZGI32(args, 0);
    const float x = F(args, 1), y = F(args, 2);
    const bool absolute = PZGB(args, 3);
    const CPathData* path = Path_Get(index);
    // An index with no path is reported and nothing is drawn; Path_Draw is reached only with a
    // path that was found.
    if (!path) {
        Error_Report("Trying to drawn non-existing path.");
        return;
    }
    Path_Draw(path, absolute, x, y);
}

void F_DrawSetCirclePrecision(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Draw_SetCirclePrecision(PZGI32(args, 0));
}
void F_DrawGetCirclePrecision(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, double(GR_Draw_GetCirclePrecision()));
}

// ---- primitives ----

void F_DrawPrimitiveBegin(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The texture parameter is always filled: an untextured primitive passes GR_Prim_NoTexture.
    // The vertex and end built-ins pass no handle, so the primitive being built is state kept
    // behind the GR_Prim calls.
    GR_Prim_Begin(PZGI32(args, 0), GR_Prim_NoTexture);
}
void F_DrawPrimitiveBeginTexture(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t kind = PZGI32(args, 0);
    // The texture may come as a pointer or as an integer, and 64 bits hold either. The kind is
    // converted on its own line first, which fixes the order of the two conversions.
    GR_Prim_Begin(kind, int64_t(Arg_GetPointerOrInt(args, 1)));
}
void F_DrawVertex(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { GR_Prim_Vertex(F(args, 0), F(args, 1)); }
void F_DrawVertexColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The colour sits between the position and the alpha, at index 2 with alpha at 3; the textured
    // form has them at 4 and 5, after the texture coordinates.
    GR_Prim_VertexColour(F(args, 0), F(args, 1), Colour(args, 2), F(args, 3));
}
void F_DrawVertexTexture(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Prim_VertexTexture(F(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
void F_DrawVertexTextureColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Prim_VertexTextureColour(F(args, 0), F(args, 1), F(args, 2), F(args, 3), Colour(args, 4), F(args, 5));
}
void F_DrawPrimitiveEnd(RValue*, CInstance*, CInstance*, int32_t, RValue*) { GR_Prim_End(); }

// ---- pixels and screenshots ----

void F_DrawGetPixel(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, double(PixelAt(args) & 0xFFFFFFu));
}
void F_DrawGetPixelExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Keeps the alpha byte that F_DrawGetPixel masks off. The value is unsigned, so it is never
    // negative: 0xFF0000FF answers 4278190335, which a double holds exactly.
    RValue_SetReal(result, double(PixelAt(args)));
}

void F_ScreenSave(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = PZGS(args, 0);
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    // The window call gives two corners and SaveRect wants a size, so corners at 80 and 720 give a
    // width of 640.
    SaveRect(name, x1, y1, x2 - x1, y2 - y1);
}

void F_ScreenSavePart(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = PZGS(args, 0);
    // Wide enough that no sum of two int32 arguments wraps.
    int64_t x = PZGI32(args, 1), y = PZGI32(args, 2), w = PZGI32(args, 3), h = PZGI32(args, 4);
    // Each axis is clipped on its own against the size of the display, since the read must not
    // reach outside it.
    ClipSpan(&x, &w, GR_D3D_GetDisplayWidth());
    ClipSpan(&y, &h, GR_D3D_GetDisplayHeight());
    // Catches a size asked for as 0 or less, a start at or past the far edge, and a span wholly
    // before 0: x -10 with w 5 leaves w at -5. No file is written then.
    if (w < 1 || h < 1) return;
    // After the clip and the test each start is at least 0 and each span ends within the display,
    // so narrowing back to int32 loses nothing.
    SaveRect(name, int32_t(x), int32_t(y), int32_t(w), int32_t(h));
}
