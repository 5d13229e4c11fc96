// The shape, colour, primitive, pixel and screenshot members of the graphics family, registered by
// Function_Graphics_Init.
#pragma once
#include <cstdint>

// Declares the routines that turn script arguments into drawing calls, colour arithmetic,
// framebuffer reads and picture files. They share one signature, but the definitions ignore argc
// and both instances, so args must already hold as many values as the routine reads. The ones that
// answer a question write result; the drawing, setting and saving ones leave it as the caller had
// it. Colour, alpha and circle precision are set by one call and used by later ones, so the order
// of calls matters to a script.
struct RValue;
class CInstance;

void F_DrawSetColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSetAlpha(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawGetColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawGetAlpha(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Reads red, green and blue at 0 to 2 and packs them with red lowest; the three channel readers
// below take the same layout apart.
void F_MakeColourRGB(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MakeColourHSV(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ColourGetRed(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ColourGetGreen(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ColourGetBlue(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ColourGetHue(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ColourGetSaturation(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ColourGetValue(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MergeColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawClear(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawClearAlpha(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawPoint(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawPointColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawLine(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawLineWidth(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawLineColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawLineWidthColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawRectangle(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawRectangleColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawRoundRect(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawRoundRectExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawRoundRectColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Reads nine values: corners at 0 to 3, radii at 4 and 5, colours at 6 and 7, and the switch at 8.
void F_DrawRoundRectColourExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawTriangle(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Reads ten values, the three points first, then a colour for each of them and the switch at 9.
void F_DrawTriangleColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawCircle(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawCircleColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawEllipse(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawEllipseColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawArrow(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawButton(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The longest list here, eleven values: five floats, three colours from index 5, an integer at 8
// and two switches. An args array shorter than that would be read past its end.
void F_DrawHealthbar(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawPath(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawSetCirclePrecision(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawGetCirclePrecision(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Opens a primitive; the vertex calls that follow add to it and F_DrawPrimitiveEnd closes it. The
// textured opening differs only in passing a texture as its second argument.
void F_DrawPrimitiveBegin(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawPrimitiveBeginTexture(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawVertex(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawVertexColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawVertexTexture(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawVertexTextureColour(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawPrimitiveEnd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Takes a room position, not a window one, and answers with 24 bits of colour; the Ext form
// answers with all 32.
void F_DrawGetPixel(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DrawGetPixelExt(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ScreenSave(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Reads the file name at 0, then x, y, width and height. The area is cut to the display, so the
// picture can be smaller than the size asked for.
void F_ScreenSavePart(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
