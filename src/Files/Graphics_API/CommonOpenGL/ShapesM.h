// The shapes drawn through the batch: points, lines, triangles, rectangles, ellipses and circles.
// They use the draw depth as z and the white texture page, so they share batches with each other.
#pragma once
#include <cstdint>

void GR_Draw_Point(float x, float y);
void GR_Draw_PointColour(uint32_t colour, float x, float y);
void GR_Draw_Line(float x1, float y1, float x2, float y2);
void GR_Draw_LineColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2);
void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float w);
void GR_Draw_LineWidthColour(uint32_t c1, uint32_t c2, float x1, float y1, float x2, float y2, float w);
void GR_Draw_Triangle(bool outline, float x1, float y1, float x2, float y2, float x3, float y3);
void GR_Draw_TriangleColour(uint32_t c1, uint32_t c2, uint32_t c3, bool outline, float x1, float y1, float x2,
                            float y2, float x3, float y3);
void GR_Draw_Rectangle(bool outline, float x1, float y1, float x2, float y2);
void GR_Draw_RectangleColour(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, bool outline, float x1, float y1,
                             float x2, float y2);
void GR_Draw_EllipseColour(uint32_t centre, uint32_t edge, bool outline, float x1, float y1, float x2, float y2);
void GR_Draw_Ellipse(bool outline, float x1, float y1, float x2, float y2);
void GR_Draw_EllipseColourExt(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2);
void GR_Draw_Circle(bool outline, float x, float y, float r);
void GR_Draw_CircleColour(uint32_t c1, uint32_t c2, bool outline, float x, float y, float r);
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size);
