// The shapes drawn through the batch: points, lines, triangles, rectangles, ellipses, circles,
// rounded rectangles, arrows, buttons and health bars, and the primitives a game builds vertex by
// vertex. Shapes use the draw depth as z and the white texture page, so they share batches with each
// other; vertices that carry no texture coordinate get u, v = 0, 0.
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
// A line strip through n points (x, y pairs) in the draw colour; fewer than 2 draw nothing.
void GR_Draw_LineStrip(const float* xy, int32_t n);

// Rounded rectangles: the box is put in order and its right and bottom edges nudged when whole; the
// corner arcs are rx by ry wide (at most the box), drawn at the circle precision.
void GR_Draw_RoundRect(bool outline, float x1, float y1, float x2, float y2, float rx, float ry);
void GR_Draw_RoundRectColourExt(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2,
                                float rx, float ry);
// The shape itself on a box taken as given: centre colour c1, edge colour c2.
void GR_Draw_RoundRectColour(uint32_t c1, uint32_t c2, bool outline, float x1, float y1, float x2, float y2,
                             float rx, float ry);
// A bevelled button: light top-left and dark bottom-right halves (swapped when down), face in the
// draw colour two pixels in.
void GR_Draw_Button(bool up, float x1, float y1, float x2, float y2);
// A bar amount % (0..100) of the box long, anchored by direction (0 left, 1 right, 2 top, 3 bottom),
// coloured from minc through midc to maxc; the back and a black border when asked. An empty bar draws
// only the back (with its border when both are asked), so a border asked for alone needs some bar.
void GR_Draw_Healthbar(uint32_t back, uint32_t minc, uint32_t midc, uint32_t maxc, int32_t direction, bool showback,
                       bool showborder, float x1, float y1, float x2, float y2, float amount);

// ---- user primitives ----
// Begin opens a primitive of a kind (the batch's primitive codes) and empties its vertex list; a
// second Begin starts over. Texture -1 means none; a resident page index draws from that page with
// u, v as given; a page entry the page code knows draws from its page with u, v (0 to 1) mapped over
// the entry's rectangle. Any other value is refused with the run-time error "Illegal texture
// supplied." and leaves no primitive open.
// Vertices given while none is open are ignored, as are those past the 1001st. End draws the whole
// primitives the vertices make (a partly given last line or triangle of a list is left out, so it
// cannot shift the shapes that share the batch) and closes the primitive; too few for one draws nothing,
// as does a kind that is not a primitive code.
constexpr int32_t GR_Prim_MaxVerts = 1001;
constexpr int64_t GR_Prim_NoTexture = -1;
void GR_Prim_Begin(int32_t kind, int64_t texture);
void GR_Prim_Vertex(float x, float y);
void GR_Prim_VertexColour(float x, float y, uint32_t colour, float alpha);
void GR_Prim_VertexTexture(float x, float y, float u, float v);
void GR_Prim_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha);
void GR_Prim_End();
// Drops a primitive left open (the end of a game): the next game starts with none.
void GR_Prim_Reset();
// Whether a primitive is open, and how many vertices it holds (0 when none is open).
bool GR_Prim_IsOpen();
int32_t GR_Prim_VertexCount();

// ---- surface copies ----
// Draws the w x h rectangle at (sx, sy) of the source into the target at (dx, dy), through the
// target's own framebuffer and a 2D view over it; matrices, viewport and the bound framebuffer are
// put back afterwards. Blending and the other render states are the caller's.
struct TextureObject;
void GR_Surface_CopyRegion(TextureObject* target, int32_t dx, int32_t dy, TextureObject* source, int32_t sx,
                           int32_t sy, int32_t w, int32_t h);
