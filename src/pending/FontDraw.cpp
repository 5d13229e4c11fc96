// STAND-IN for drawing and measuring text with a font: nothing is drawn and every width is 0.
// Font_Draw.cpp replaces this file.
#include "Files/Font/Font_Class.h"

void CFont::Draw(const uint32_t*, uint32_t, float, float, float) {}
void CFont::DrawLine(const uint32_t*, uint32_t, float, float, float, float, float) {}
void CFont::DrawTransformed(const uint32_t*, uint32_t, float, float, float, float, float, float) {}
void CFont::DrawColour(const uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t, float, float, float) {}
void CFont::DrawTransformedColour(const uint32_t*, uint32_t, uint32_t, uint32_t, uint32_t, float, float, float, float,
                                  float, float) {}
int32_t CFont::TextWidth(const uint32_t*, float) { return 0; }
float CFont::TextWidthCount(const uint32_t*, int32_t, float) { return 0.0f; }
