// The text module: text state, the default font, line splitting, measuring, the text drawers and
// the block layout of text tracks. Lines are cut in place in one decoded UTF-32 buffer per call.
#include "Files/Graphics/Graphics_Text.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "Files/Base/TStringList.h"
#include "Files/Code/Code_Debug.h"
#include "Files/Font/Font_Class.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Option/Option_Main.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"

namespace {

// Text calls start by fetching the current font, then cut the text into lines inside a local
// TStringList, then measure or draw line by line. The state below holds the script's font index
// and alignments; the font pointer is worked out again from the index on each fetch, so the index
// is what counts. Plain drawing steps lines straight down, transformed drawing steps them along a
// turned axis through a shared template, and both read the alignments here. Block layout is a
// separate path: it stores positions and word spacing in the list's lines, and a later draw call
// uses them with the font current at that time.
struct TextState {
    // -1 selects the default font. An index whose font no longer exists also falls back to it when
    // the font is fetched.
    int32_t fontIndex = -1;
    // 0 starts lines at x, 1 centres them on x and 2 ends them at x. The setters turn other values
    // into 0, so drawers test only for 1 and 2.
    int32_t hAlign = 0;
    int32_t vAlign = 0;
    CFont* defaultFont = nullptr;
    // Result of the latest Font_GetCurrent call, overwritten by the next one. It can be the same
    // object as defaultFont, so GR_Text_Free clears both.
    CFont* currentFont = nullptr;
};
TextState s_Text;

// Stands in for a negative width. A width of exactly this value takes the unwrapped path too.
constexpr int32_t kNoLimit = 10000000;
constexpr uint32_t CR = 13, LF = 10;

bool IsBreak(uint32_t c) { return c == CR || c == LF; }
bool IsPair(uint32_t first, uint32_t second) {
    return (first == CR && second == LF) || (first == LF && second == CR);
}

// The top byte is masked off because alpha is passed to the font separately.
uint32_t DrawColour() { return GR_Draw_GetColour() & 0xFFFFFFu; }

// Every CR or LF ends a line; a break right after a pair's first character that completes the pair
// (with the break that ended the line before) makes no line.
void SplitAtBreaks(TStringList* list, uint32_t* buf, int32_t n) {
    // Holds the break that ended the line before. Starting with the first character is harmless,
    // since a character never pairs with itself: "\r\n" at the very start gives one empty line at
    // CR, and then LF is skipped.
    uint32_t pending = buf[0];
    int32_t start = 0;
    while (start < n) {
        int32_t brk = start;
        while (brk < n && !IsBreak(buf[brk])) ++brk;
        // For "a\r\nb", CR ends "a", and LF then sits at the new line's start and completes the
        // pair, so it is stepped over. In "a\n\nb" the second LF does not pair with the first and
        // makes an empty line.
        if (brk == start && brk < n && IsPair(pending, buf[brk])) {
            ++start;
            continue;
        }
        // When no break is left, brk equals n, so this reads and the next line writes the slot
        // after the text: the buffer must hold n + 1 elements. A text ending in a break gets no
        // extra empty line, because start then reaches n.
        pending = buf[brk];
        buf[brk] = 0;
        list->Append(buf + start);
        start = brk + 1;
    }
}

void LogUnfit(const char* text, int32_t width) {
    char* stack = VM_GetCallStackText();
    ConsoleChannel.Printf("string \"%s\" with width %d - unable to fit\ncallstack - %s\n", text, width,
                          stack ? stack : "");
    // The call stack text belongs to this function once returned, and must be freed here after the
    // print.
    MM_Free(stack);
}

// Word wrapping at W unscaled advances; lines end at breaks as well.
void SplitWrapped(TStringList* list, uint32_t* buf, int32_t n, int32_t W, const char* text, CFont* font) {
    // Each pass builds one line: skip leading spaces without measuring them, add glyph advances
    // until W is reached, then pick a place to cut. With 10-wide glyphs and W = 50, "abc defgh"
    // stops after "d", steps back to the space and yields "abc", then "defgh", which fits exactly.
    uint32_t pending = buf[0];
    int32_t start = 0;
    while (start < n) {
        int32_t e = start;
        while (e < n && buf[e] == ' ') ++e;
        // 64-bit: a long run of wide glyphs under a width near the int limit would overflow an int.
        int64_t sum = 0;
        int32_t measured = 0;
        if (W >= 1) {
            while (e < n && !IsBreak(buf[e])) {
                sum += font->GetGlyphShift(int32_t(buf[e]));
                ++e;
                ++measured;
                if (sum >= W) break;
            }
        }
        // Remembers the character that stopped the measuring. If it is a break, it ends this line
        // below, and the other half of its pair is then skipped at the start of the next.
        if (measured > 0) pending = buf[e];
        // Only a break at the line start itself pairs: one after leading spaces belongs to this line.
        if (measured == 0 && e == start && IsBreak(buf[e]) && IsPair(pending, buf[e])) {
            ++start;
            continue;
        }
        // Past W, the last glyph measured does not fit and is given back. A sum equal to W still
        // fits, so nothing is given back then.
        if (sum > W) --e;
        if (IsBreak(buf[e])) {
            buf[e] = 0;
            list->Append(buf + start);
            start = e + 1;
            continue;
        }
        // Not even the first glyph fits, as with a width of 0. Going on would never advance start,
        // so splitting stops here and the lines already made are kept.
        if (e == start) {
            LogUnfit(text, W);
            return;
        }
        int32_t b;
        if (e >= n || Text_IsWhitespace(buf[e])) {
            b = e;
        } else {
            b = -1;
            // Only a plain space counts when stepping back, and the line start itself is left out,
            // so the cut always moves forward.
            for (int32_t k = e - 1; k > start; --k)
                if (buf[k] == ' ') {
                    b = k;
                    break;
                }
            if (b < 0) {
                // A word wider than the line overflows it; the line breaks after the word.
                b = e;
                while (b < n && !Text_IsWhitespace(buf[b])) ++b;
            }
        }
        // Trims whitespace before the cut so that it does not count when the line is measured for
        // alignment. Lines ended by a break skip this and keep their trailing spaces.
        int32_t t = b;
        while (t > start && Text_IsWhitespace(buf[t - 1])) --t;
        buf[t] = 0;
        if (b == start) {
            ++start;
            continue;
        }
        buf[b] = 0;
        list->Append(buf + start);
        start = b + 1;
    }
}

}  // namespace

// ---- state ------------------------------------------------------------------------------------

bool Text_IsWhitespace(uint32_t c) {
    // Zero counts as whitespace, so the scans for a word's end also stop at a terminator. The
    // no-break spaces 0xA0, 0x2007 and 0x202F are left out of the set, so wrapping does not cut at
    // them.
    if (c == 0 || (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) return true;
    if (c < 0x1680) return false;
    if (c == 0x1680 || c == 0x180E) return true;
    if (c >= 0x2000 && c <= 0x2006) return true;
    if (c >= 0x2008 && c <= 0x200D) return true;
    return c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

namespace {
// Whether the default font's page took over the overlay's debug-font texture.
bool s_DebugFontWrapped = false;
}  // namespace

void GR_Text_CreateDefaultFont() {
    // Makes repeated calls cheap and keeps the existing font, which lets every fallback path call
    // this freely.
    if (s_Text.defaultFont) return;
    auto* font = new CFont();
    if (g_GameHeader.newFormat) {
        font->CFontFromData(g_DefaultFontData);
    } else {
        TextureObject* debug = GR_DebugOverlay_GetFontTexture();
        // Without an overlay texture the font is still built, with page -1, and the wrapped flag
        // stays false so that GR_Text_Free leaves the overlay alone.
        const int32_t page = debug ? GR_Texture_CreateFromTextureObject(debug, 256, 128) : -1;
        s_DebugFontWrapped = page >= 0;
        font->CFontDebug(g_DebugFontGlyphs, DEBUG_FONT_FIRST, DEBUG_FONT_LAST, page);
    }
    s_Text.defaultFont = font;
}

CFont* GR_Text_DefaultFont() { return s_Text.defaultFont; }

CFont* Font_GetCurrent() {
    // Checked on each call instead of caching the pointer, so a font deleted after it was selected
    // is not used again.
    if (Font_Exists(s_Text.fontIndex)) {
        s_Text.currentFont = Font_Get(s_Text.fontIndex);
    } else {
        GR_Text_CreateDefaultFont();
        s_Text.currentFont = s_Text.defaultFont;
    }
    return s_Text.currentFont;
}

void GR_Text_SetFont(int32_t index) {
    if (!Font_Exists(index)) {
        GR_Text_CreateDefaultFont();
        s_Text.fontIndex = -1;
        return;
    }
    s_Text.fontIndex = index;
}
int32_t GR_Text_GetFont() { return s_Text.fontIndex; }

void GR_Text_SetHAlign(int32_t align) { s_Text.hAlign = align == 1 || align == 2 ? align : 0; }
void GR_Text_SetVAlign(int32_t align) { s_Text.vAlign = align == 1 || align == 2 ? align : 0; }
int32_t GR_Text_GetHAlign() { return s_Text.hAlign; }
int32_t GR_Text_GetVAlign() { return s_Text.vAlign; }

void GR_Text_Reset() {
    s_Text.fontIndex = -1;
    s_Text.hAlign = s_Text.vAlign = 0;
    GR_Draw_SetColour(g_Options.drawColour);
    GR_Draw_SetAlpha(1.0f);
}

void GR_Text_Free() {
    // The debug font's page wraps the overlay's texture: the page table frees that texture.
    if (s_DebugFontWrapped) GR_DebugOverlay_ForgetFontTexture();
    s_DebugFontWrapped = false;
    // The current font may be this same object, so both pointers are cleared at once. The next
    // fallback in Font_GetCurrent then builds a new default font.
    Guard_Destroy(s_Text.defaultFont);
    s_Text.defaultFont = nullptr;
    s_Text.currentFont = nullptr;
    GR_Text_Reset();
}

// ---- splitting and measuring ------------------------------------------------------------------

void Text_SplitLines(const char* text, int32_t width, TStringList* list) {
    // Cleared before the null test, so a null text gives an empty list and not the lines of an
    // earlier call.
    list->Clear();
    if (!text) return;
    CFont* font = Font_GetCurrent();
    const int32_t n = list->Decode(text);
    // Zero is a real width, not "no limit": it goes to the wrapping path, where a visible first
    // character fails to fit.
    const int32_t W = width >= 0 ? width : kNoLimit;
    if (W == kNoLimit)
        SplitAtBreaks(list, list->Buffer(), n);
    else
        SplitWrapped(list, list->Buffer(), n, W, text, font);
}

int32_t GR_Text_Width(const char* text, int32_t, int32_t width) {
    CFont* font = Font_GetCurrent();
    TStringList list;
    Text_SplitLines(text, width, &list);
    int32_t widest = 0;
    for (TextLine* l = list.Head(); l; l = l->next) widest = std::max(widest, font->TextWidth(l->text, 0));
    return widest;
}

int32_t GR_Text_Height(const char* text, int32_t separation, int32_t width) {
    CFont* font = Font_GetCurrent();
    TStringList list;
    Text_SplitLines(text, width, &list);
    // Without lines the formula below would count a negative number of gaps.
    if (list.Count() == 0) return 0;
    const int32_t h = font->GetHeight();
    if (separation < 0) separation = h;
    // A script's separation can be anything up to the int limit: the height saturates there.
    const int64_t height = int64_t(h) + int64_t(separation) * (list.Count() - 1);
    return int32_t(std::clamp<int64_t>(height, INT32_MIN, INT32_MAX));
}

// ---- drawing ----------------------------------------------------------------------------------

void GR_Text_Draw(const char* text, int32_t separation, int32_t width, float x, float y) {
    GR_TimingBar_Begin(0xFFFF00u, "Text");
    CFont* font = Font_GetCurrent();
    TStringList list;
    Text_SplitLines(text, width, &list);
    const int32_t h = font->GetHeight();
    // Zero also selects the font height here, whereas the colour and transformed drawers replace
    // only negative values.
    if (separation < 1) separation = h;
    const int32_t c = list.Count();
    // In 64 bits: a script's separation times the line count may pass the int limit.
    if (s_Text.vAlign == 1) y -= float(int64_t(h / 2) + int64_t(separation) * (c - 1) / 2);
    if (s_Text.vAlign == 2) y -= float(int64_t(h) + int64_t(separation) * (c - 1));
    const uint32_t colour = DrawColour();
    const float alpha = GR_Draw_GetAlpha();
    for (TextLine* l = list.Head(); l; l = l->next) {
        if (l->text[0]) {
            // Left-aligned lines skip the measuring, and w = 0 then makes the offset 0. Integer
            // halves keep centred text at a whole-pixel distance from x.
            const int32_t w = s_Text.hAlign ? font->TextWidth(l->text, 0) : 0;
            const int32_t offset = s_Text.hAlign == 1 ? -(w / 2) : -w;
            font->Draw(l->text, colour, x + float(offset), y, alpha);
        }
        y += float(separation);
    }
    GR_TimingBar_End();
}

namespace {

// The transformed drawers share their walk: lines stepped along the turned y axis.
template <typename DrawLine>
void DrawTurned(const char* text, int32_t separation, int32_t width, float x, float y, float xscale, float yscale,
                float angle, DrawLine draw) {
    CFont* font = Font_GetCurrent();
    TStringList list;
    Text_SplitLines(text, width, &list);
    const float radians = angle * 3.1415927f / 180.0f;
    const float sn = std::sin(radians), cs = std::cos(radians);
    if (separation < 0) separation = font->GetHeight();
    // The step from one line to the next, turned with the text. At angle 0 it is (0, yscale *
    // separation); at 90 degrees lines advance along +x while the text itself runs towards -y.
    const float stepX = sn * yscale * float(separation), stepY = cs * yscale * float(separation);
    const float c = float(list.Count());
    // The block counts as count * separation high, unlike GR_Text_Draw: 3 lines at separation 30
    // move by 45 for the middle and 90 for the bottom, whatever the font height.
    if (s_Text.vAlign == 1) {
        x -= stepX * c * 0.5f;
        y -= stepY * c * 0.5f;
    } else if (s_Text.vAlign == 2) {
        x -= stepX * c;
        y -= stepY * c;
    }
    for (TextLine* l = list.Head(); l; l = l->next) {
        if (l->text[0]) {
            float o = 0.0f;
            if (s_Text.hAlign) {
                const float w = float(font->TextWidth(l->text, 0)) * xscale;
                o = s_Text.hAlign == 1 ? -w * 0.5f : -w;
            }
            // The alignment offset runs along the baseline, whose direction is (cs, -sn) as y
            // grows downwards. The font's own scale is multiplied in here, so callbacks pass the
            // scales on unchanged.
            draw(font, l->text, x + cs * o, y - sn * o, font->m_XScale * xscale, font->m_YScale * yscale);
        }
        x += stepX;
        y += stepY;
    }
}

}  // namespace

void GR_Text_DrawTransformed(const char* text, int32_t separation, int32_t width, float x, float y, float xscale,
                             float yscale, float angle) {
    GR_TimingBar_Begin(0xFFFF00u, "Text");
    const uint32_t colour = DrawColour();
    const float alpha = GR_Draw_GetAlpha();
    DrawTurned(text, separation, width, x, y, xscale, yscale, angle,
               [&](CFont* font, const uint32_t* line, float lx, float ly, float xs, float ys) {
                   font->DrawTransformed(line, colour, lx, ly, xs, ys, angle, alpha);
               });
    GR_TimingBar_End();
}

void GR_Text_DrawColour(const char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2, uint32_t c3,
                        uint32_t c4, float x, float y, float alpha) {
    CFont* font = Font_GetCurrent();
    TStringList list;
    Text_SplitLines(text, width, &list);
    if (separation < 0) separation = font->GetHeight();
    const int32_t c = list.Count();
    // Same block height rule as DrawTurned, in 64 bits so that a large separation times the line
    // count cannot overflow.
    if (s_Text.vAlign == 1) y -= float(int64_t(separation) * c / 2);
    if (s_Text.vAlign == 2) y -= float(int64_t(separation) * c);
    for (TextLine* l = list.Head(); l; l = l->next) {
        if (l->text[0]) {
            const int32_t w = s_Text.hAlign ? font->TextWidth(l->text, 0) : 0;
            const int32_t offset = s_Text.hAlign == 1 ? -(w / 2) : -w;
            // Each line receives all four corner colours, so a gradient starts afresh on every
            // line. Colours and alpha come from the parameters, not from the draw state.
            font->DrawColour(l->text, c1, c2, c3, c4, x + float(offset), y, alpha);
        }
        y += float(separation);
    }
}

void GR_Text_DrawTransformedColour(const char* text, int32_t separation, int32_t width, uint32_t c1, uint32_t c2,
                                   uint32_t c3, uint32_t c4, float x, float y, float xscale, float yscale, float angle,
                                   float alpha) {
    DrawTurned(text, separation, width, x, y, xscale, yscale, angle,
               [&](CFont* font, const uint32_t* line, float lx, float ly, float xs, float ys) {
                   font->DrawTransformedColour(line, c1, c2, c3, c4, lx, ly, xs, ys, angle, alpha);
               });
}

// ---- block layout -------------------------------------------------------------------------------

namespace {

struct Block {
    TStringList* list;
    CFont* font;
    // Text_LayoutBlock fills these by position in a braced list, so their order must match it.
    float H, lineSpacing, letterSpacing, spaceWidth, boxWidth;
    // y is the top of the next line to be added; widest is the largest line width so far.
    float y = 0.0f, widest = 0.0f;

    TextLine* Add(uint32_t* text, float width, int32_t words) {
        TextLine* l = list->Append(text);
        l->y = y;
        l->width = width;
        l->words = words;
        widest = std::max(widest, width);
        y += H + lineSpacing;
        return l;
    }

    // One paragraph [p, end) wrapped into the box; the last line it made, or null.
    TextLine* Wrap(uint32_t* buf, int32_t p, int32_t end) {
        int32_t lineStart = p, words = 0;
        float lineWidth = 0.0f;
        TextLine* last = nullptr;
        while (p < end) {
            const int32_t wordStart = p;
            int32_t wordEnd = p;
            while (wordEnd < end && buf[wordEnd] != ' ') ++wordEnd;
            const float ww = font->TextWidthCount(buf + wordStart, wordEnd - wordStart, letterSpacing);
            // Several spaces after a word count as one: the rest of the paragraph moves left.
            int32_t run = 0;
            while (wordEnd + run < end && buf[wordEnd + run] == ' ') ++run;
            if (run > 1) {
                // Copying forwards is right for this overlap, as the target lies before the
                // source. In "a   b" the "b" moves from index 4 to 2, the two slots freed at the
                // tail become 0 and end drops from 5 to 3. Lines already cut lie before this point
                // and do not move.
                std::copy(buf + wordEnd + run, buf + end, buf + wordEnd + 1);
                std::fill(buf + end - (run - 1), buf + end, 0u);
                end -= run - 1;
            }
            // Steps over the single space left after the word. The caller removes leading spaces,
            // so each pass starts on a real word.
            const int32_t next = wordEnd < end ? wordEnd + 1 : end;
            if (lineWidth + ww <= boxWidth) {
                // The joining space is counted only between words, not before the first.
                lineWidth = (words > 0 ? lineWidth + spaceWidth : lineWidth) + ww;
                ++words;
            } else if (words > 0) {
                // The line ends after its last word (the space before this word).
                buf[wordStart - 1] = 0;
                last = Add(buf + lineStart, lineWidth, words);
                // The word that did not fit opens the next line, even if it alone is wider than
                // the box. In that case the following word closes that line at once.
                lineStart = wordStart;
                lineWidth = ww;
                words = 1;
            } else {
                // One word wider than the box makes a line of its own.
                buf[wordEnd] = 0;
                last = Add(buf + wordStart, ww, 1);
                lineStart = next;
                lineWidth = 0.0f;
                words = 0;
            }
            p = next;
        }
        // No cut is needed: the slot at end is already 0, from a zeroed break, the filled tail or
        // the text's terminator. The width is measured again over the whole line.
        if (words > 0) last = Add(buf + lineStart, font->TextWidthCount(buf + lineStart, end - lineStart, letterSpacing), words);
        return last;
    }
};

}  // namespace

void Text_LayoutBlock(const char* text, TStringList* list, int32_t boxWidth, int32_t boxHeight, int32_t alignment,
                      bool wrap, float* width, float* height, float letterSpacing, float lineSpacing,
                      float paragraphSpacing) {
    // A null text returns before the list is cleared, so the list and both outputs keep their
    // former values.
    if (!text) return;
    list->Clear();
    CFont* font = Font_GetCurrent();
    const int32_t n = list->Decode(text);
    uint32_t* buf = list->Buffer();

    // Paragraphs end at runs of breaks; a break at the start makes an empty one, and what follows
    // the last break is one only when it is not empty.
    int32_t paragraphs = 0;
    // Must count exactly the paragraphs the loop below walks, as that decides which one is last.
    // "\n\na\nb" gives 3: an empty one, "a" and "b".
    for (int32_t i = 0; i < n;) {
        if (IsBreak(buf[i])) {
            ++paragraphs;
            while (i < n && IsBreak(buf[i])) ++i;
        } else {
            ++i;
            if (i == n) ++paragraphs;
        }
    }

    Block b{list, font, float(font->m_LineHeight), lineSpacing, letterSpacing,
            float(font->GetGlyphShift(' ')) + letterSpacing, float(boxWidth)};
    int32_t p = 0;
    for (int32_t j = 0; j < paragraphs; ++j) {
        int32_t end = p;
        while (end < n && !IsBreak(buf[end])) ++end;
        int32_t after = end;
        while (after < n && IsBreak(buf[after])) buf[after++] = 0;
        if (!wrap) {
            TextLine* l = b.Add(buf + p, float(font->TextWidth(buf + p, letterSpacing)), 0);
            l->lastLine = j == paragraphs - 1;
            // Spacing is added after the last paragraph only, to balance the subtraction in the
            // height below. Unwrapped paragraphs therefore have just the line spacing between
            // them.
            if (j == paragraphs - 1) b.y += paragraphSpacing;
        } else {
            int32_t q = p;
            while (q < end && buf[q] == ' ') ++q;
            if (q == end) {
                // An empty or all-space paragraph takes up a line's height without adding a line
                // to the list.
                b.y += b.H + lineSpacing + paragraphSpacing;
            } else {
                if (TextLine* last = b.Wrap(buf, q, end)) last->lastLine = true;
                b.y += paragraphSpacing;
            }
        }
        p = after;
    }

    // Removes the spacing that follows the last line. With line height 20, line spacing 5 and
    // paragraph spacing 10, two wrapped one-line paragraphs reach y = 70 and give 70 - 5 - 10 =
    // 55.
    const float h = b.y - lineSpacing - paragraphSpacing;
    if (wrap) {
        // The bits above the low byte hold the vertical alignment, 1 for middle and 2 for bottom.
        // Text taller than the box gets a negative shift and starts above it.
        const int32_t v = alignment >> 8;
        const float shift = v == 2 ? float(boxHeight) - h : v == 1 ? (float(boxHeight) - h) * 0.5f : 0.0f;
        if (shift != 0.0f)
            for (TextLine* l = list->Head(); l; l = l->next) l->y += shift;
    }
    // Unwrapped text has no box to fill, so its lines are aligned against the widest of them.
    const float R = wrap ? float(boxWidth) : b.widest;
    const int32_t horizontal = alignment & 0xFF;
    for (TextLine* l = list->Head(); l; l = l->next) {
        if (horizontal == 1) l->x = (R - l->width) * 0.5f;
        if (horizontal == 2) l->x = R - l->width;
        // Justifying shares the free space among the gaps: 200 available, a line of 170 and 4
        // words give 30 / 3 = 10 each. A paragraph's last line stays as it is, and needing more
        // than one word avoids dividing by zero.
        if (horizontal == 3 && !l->lastLine && l->words > 1) l->wordSpacing = (R - l->width) / float(l->words - 1);
    }
    *width = b.widest;
    *height = h;
}

void GR_Text_DrawLines(const TStringList* list, float x, float y, float letterSpacing) {
    // The stored offsets were measured with the font and letter spacing of the layout call, so the
    // same font must be current and the same letterSpacing passed for lines to stay aligned.
    CFont* font = Font_GetCurrent();
    const uint32_t colour = DrawColour();
    const float alpha = GR_Draw_GetAlpha();
    for (TextLine* l = list->Head(); l; l = l->next)
        if (l->text[0]) font->DrawLine(l->text, colour, l->x + x, l->y + y, alpha, letterSpacing, l->wordSpacing);
}
