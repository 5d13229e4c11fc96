// The text module: the drawing state the text built-ins share (font and alignment), the default
// font, splitting UTF-8 text into lines (at line breaks and by word wrapping), measuring, the
// drawers behind draw_text and its variants, and the block layout of text tracks.
#pragma once
#include <cstdint>

class CFont;
class TStringList;

// The font of the current font index when it exists, else the default font (made now when
// missing). Every splitter, measurer and drawer here uses it.
CFont* Font_GetCurrent();
// The default font, made once: the embedded font for new-format packages, else the debug font.
void GR_Text_CreateDefaultFont();
CFont* GR_Text_DefaultFont();

// An index without a font stores -1 (the default font) and makes sure the default font exists.
void GR_Text_SetFont(int32_t index);
int32_t GR_Text_GetFont();
// 1 and 2 are kept, anything else is 0 (left, top).
void GR_Text_SetHAlign(int32_t align);
void GR_Text_SetVAlign(int32_t align);
int32_t GR_Text_GetHAlign();
int32_t GR_Text_GetVAlign();

bool Text_IsWhitespace(uint32_t c);

// Splits UTF-8 text into the list's lines: at every CR or LF (a CR LF or LF CR pair counting once)
// and, with a width of 0 or more, by wrapping words at that width in unscaled glyph advances.
// A null text leaves the list empty.
void Text_SplitLines(const char* text, int32_t width, TStringList* list);

// The widest line and the height of the block (the separation -1 is the font's line height).
int32_t GR_Text_Width(const char* text, int32_t separation, int32_t width);
int32_t GR_Text_Height(const char* text, int32_t separation, int32_t width);

// Separation -1 and width -1 are what the short built-ins pass. Colours are 0x00BBGGRR.
void GR_Text_Draw(const char* text, int32_t separation, int32_t width, float x, float y);
void GR_Text_DrawTransformed(const char* text, int32_t separation, int32_t width, float x, float y, float xscale,
                             float yscale, float angle);
void GR_Text_DrawColour(const char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2, uint32_t c3,
                        uint32_t c4, float x, float y, float alpha);
void GR_Text_DrawTransformedColour(const char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2,
                                   uint32_t c3, uint32_t c4, float x, float y, float xscale, float yscale, float angle,
                                   float alpha);

// Lays a text block out in paragraphs and lines with the current font (the caller resolves it).
// Alignment: low 8 bits horizontal (0 left, 1 centre, 2 right, 3 justify), bits 8 and up vertical
// (0 top, 1 middle, 2 bottom; only with wrap). A null text changes nothing.
void Text_LayoutBlock(const char* text, TStringList* list, int32_t boxWidth, int32_t boxHeight, int32_t alignment,
                      bool wrap, float* width, float* height, float letterSpacing, float lineSpacing,
                      float paragraphSpacing);
// Draws laid-out lines with the current font, offset by (x, y).
void GR_Text_DrawLines(const TStringList* list, float x, float y, float letterSpacing);

// Back to the start: default font, left and top, the game's draw colour, full alpha.
void GR_Text_Reset();
// As the reset, after destroying the default font.
void GR_Text_Free();
