// The font and text built-ins of the graphics family: font textures, UVs and info structs, glyph
// caching and SDF switches, the text state (font and alignment), measuring and the draw_text family.
// The text module resolves the current font on every call.
#include <cstring>
#include <vector>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Graphics_Sprite.h"
#include "Files/Function/Function_InfoStruct.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray_Results.h"
#include "Platform/UTF8.h"

namespace {

// Passed as an argument to a "%s" format by the texture, UV and glyph-caching built-ins when
// Font_Get finds no font; font info returns silently instead.
constexpr const char* kNoFont = "trying to get texture from non-existing font";

// Package entries are used in place and may be unaligned: they are read by value.
TexturePageEntry TextDrawReadEntry(const TexturePageEntry* e) {
    TexturePageEntry copy;
    std::memcpy(&copy, e, sizeof copy);
    return copy;
}

// Where a font's glyph sheet starts on its page: the page entry's corner, else the origin.
void SheetOrigin(const CFont* font, int32_t* x, int32_t* y) {
    *x = *y = 0;
    // Both outputs are already zero here, so callers get a defined origin even for a font without
    // a page entry.
    if (!font->m_pTPE) return;
    const TexturePageEntry e = TextDrawReadEntry(font->m_pTPE);
    *x = e.x;
    *y = e.y;
}

// Colours are read as signed 32-bit integers and then reinterpreted, so the bit pattern is kept:
// -1 becomes 0xFFFFFFFF.
uint32_t TextDrawColour(const RValue* args, int32_t index) { return uint32_t(PZGI32(args, index)); }

// Adds one member to the glyphs struct, keyed by the character itself in UTF-8 rather than by its
// number, so code 0xE9 gets the two-byte key C3 A9. A UTF-8 character takes at most four bytes, so
// the zeroed eight-byte buffer leaves the key terminated. The encoder moves cursor, which is why
// key is kept apart as the start of the text.
void AddGlyph(CScriptObject* glyphs, const CFont* font, const FontGlyph* g, int32_t sheetX, int32_t sheetY) {
    char key[8] = {};
    char* cursor = key;
    UTF8_EncodeChar(&cursor, g->code);
    RValue value{};
    value.kind = KIND_UNDEFINED;
    const InfoStruct glyph(&value);
    // Index 0 counts as a sprite font; only a negative index takes the other branch. The sprite
    // branch writes "char" alone, from the width field, so script code can't expect position,
    // size, shift, offset or kerning there. The member key still comes from the glyph's code.
    if (font->m_SpriteIndex >= 0) {
        // A sprite font's glyph is a frame of the sprite.
        glyph->AddMemberInt("char", g->width, INFO_MEMBER_ATTRIBUTES);
    } else {
        glyph->AddMemberInt("char", g->code, INFO_MEMBER_ATTRIBUTES);
        // Glyph positions are stored relative to the font's sheet, so the origin is added to give
        // page coordinates: a glyph at x 10 on a sheet starting at 512 is reported at 522.
        glyph->AddMemberReal("x", double(g->x) + sheetX, INFO_MEMBER_ATTRIBUTES);
        glyph->AddMemberReal("y", double(g->y) + sheetY, INFO_MEMBER_ATTRIBUTES);
        glyph->AddMemberInt("w", g->width, INFO_MEMBER_ATTRIBUTES);
        glyph->AddMemberInt("h", g->height, INFO_MEMBER_ATTRIBUTES);
        glyph->AddMemberInt("shift", g->shift, INFO_MEMBER_ATTRIBUTES);
        glyph->AddMemberInt("offset", g->offset, INFO_MEMBER_ATTRIBUTES);
        // A glyph without kerning gets no "kerning" member at all, not an empty array.
        if (g->kerningCount > 0) {
            // kerningCount counts pairs and each pair is two 16-bit values, so 3 pairs become one
            // flat array of 6 numbers.
            const int32_t n = 2 * g->kerningCount;
            std::vector<double> pairs(size_t(n), 0.0);
            const int16_t* k = g->Kerning();
            for (int32_t i = 0; i < n; ++i) {
                int16_t v;
                // Copying the bytes instead of reading k[i] keeps the load valid when the data
                // isn't aligned to two bytes. The signed type lets negative values reach the array
                // as negative numbers.
                std::memcpy(&v, k + i, sizeof v);
                pairs[i] = v;
            }
            RValue kerning{};
            kerning.kind = KIND_UNDEFINED;
            CreateRealArray(&kerning, n, pairs.data());
            Info_AddMemberAndRelease(glyph.get(), "kerning", &kerning);
        }
    }
    Info_AddMemberAndRelease(glyphs, key, &value);
}

}  // namespace

// ---- font textures, UVs and info -------------------------------------------------------------------

void F_FontGetTexture(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CFont* font = Font_Get(PZGI32(args, 0));
    // On an unknown index the error is reported and result is left as the caller passed it.
    if (!font) {
        Error_Report("%s", kNoFont);
        return;
    }
    // The value is widened through intptr_t to pointer size first, so the result carries it as a
    // pointer and not as a real.
    RValue_SetPtr(result, reinterpret_cast<void*>(intptr_t(font->GetTexture())));
}

void F_FontGetUVs(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CFont* font = Font_Get(PZGI32(args, 0));
    if (!font) {
        Error_Report("%s", kNoFont);
        return;
    }
    // Three things must hold before real UVs are given: a mapped page entry, a page in use, and
    // positive texture sizes, which also keeps the divisions below from dividing by zero.
    // Otherwise control falls through to the full 0 to 1 range.
    if (font->m_pTPE && !GR_TPE_IsUnmapped(font->m_pTPE)) {
        const TexturePageEntry e = TextDrawReadEntry(font->m_pTPE);
        const TexturePage* page = GR_Texture_GetIfUsed(e.page);
        if (page && page->textureWidth > 0 && page->textureHeight > 0) {
            // The sizes are doubles so that the divisions give fractions. The order is left, top,
            // right, bottom: a 512 by 128 crop at (256, 0) on a 1024 by 1024 page gives 0.25, 0,
            // 0.75, 0.125.
            const double tw = page->textureWidth, th = page->textureHeight;
            CreateRealArray(result, {e.x / tw, e.y / th, (e.x + e.cropWidth) / tw, (e.y + e.cropHeight) / th});
            return;
        }
    }
    CreateRealArray(result, {0, 0, 1, 1});
}

void F_FontCacheGlyph(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The character first: a struct argument's valueOf may delete the font.
    const int32_t character = PZGI32(args, 1);
    CFont* font = Font_Get(PZGI32(args, 0));
    if (!font) {
        Error_Report("%s", kNoFont);
        return;
    }
    const FontGlyph* g = font->GetGlyph(character);
    // A character the font can't supply is not an error: result simply stays untouched.
    if (!g) return;
    int32_t sheetX, sheetY;
    SheetOrigin(font, &sheetX, &sheetY);
    // The struct is built straight into result and uses the same page coordinates as the glyph
    // entries in the font info.
    const InfoStruct position(result);
    position->AddMemberReal("x", double(g->x) + sheetX, INFO_MEMBER_ATTRIBUTES);
    position->AddMemberReal("y", double(g->y) + sheetY, INFO_MEMBER_ATTRIBUTES);
}

void F_FontGetInfo(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CFont* font = Font_Get(PZGI32(args, 0));
    // Unlike the other font queries, a missing font reports nothing here and leaves result
    // unchanged.
    if (!font) return;
    const InfoStruct info(result);
    info->AddMemberInt("ascenderOffset", font->m_AscenderOffset, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberInt("ascender", font->m_Ascender, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberReal("size", font->m_Size, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberInt("spriteIndex", font->m_SpriteIndex, INFO_MEMBER_ATTRIBUTES);
    // This choice matches SheetOrigin: with a page entry, glyph positions are offset into that
    // shared page; without one the origin is (0, 0) and they refer to the font's own page.
    const int32_t page = font->m_pTPE ? TextDrawReadEntry(font->m_pTPE).page : font->m_OwnPage;
    info->AddMemberInt("texture", page, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberString("name", font->GetName(), INFO_MEMBER_ATTRIBUTES);
    info->AddMemberBool("bold", font->m_Bold, INFO_MEMBER_ATTRIBUTES);
    info->AddMemberBool("italic", font->m_Italic, INFO_MEMBER_ATTRIBUTES);

    int32_t sheetX, sheetY;
    SheetOrigin(font, &sheetX, &sheetY);
    RValue glyphs{};
    glyphs.kind = KIND_UNDEFINED;
    {
        // The inner block ends the table wrapper's life before glyphs is handed over to info
        // below.
        const InfoStruct table(&glyphs);
        // A missing glyph table or an empty slot is skipped, so the struct may hold fewer members
        // than m_GlyphCount.
        for (int32_t i = 0; i < font->m_GlyphCount; ++i)
            if (const FontGlyph* g = font->m_ppGlyphs ? font->m_ppGlyphs[i] : nullptr)
                AddGlyph(table.get(), font, g, sheetX, sheetY);
    }
    Info_AddMemberAndRelease(info.get(), "glyphs", &glyphs);
}

void F_FontEnableSDF(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The flag first: a struct argument's valueOf may delete the font.
    const int32_t index = PZGI32(args, 0);
    const bool enable = PZGB(args, 1);
    CFont* font = Font_Get(index);
    if (!font) {
        Error_Report("font_enable_sdf() - font not found");
        return;
    }
    // Must pass before SetSDF is reached; for other fonts the call reports an error and changes
    // nothing.
    if (!font->IsFreeType()) {
        Error_Report("font_enable_sdf() - SDF rendering can only be enabled for freetype fonts");
        return;
    }
    font->SetSDF(enable);
}

void F_FontGetSDFEnabled(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CFont* font = Font_Get(PZGI32(args, 0));
    if (!font) {
        Error_Report("font_get_sdf_enabled() - font not found");
        return;
    }
    // Returned as the real 1 or 0, whereas bold and italic in the font info are booleans. There is
    // no FreeType test, so asking about another kind of font is not an error.
    RValue_SetReal(result, font->IsSDFEnabled() ? 1 : 0);
}

// ---- text state and measuring --------------------------------------------------------------------

void F_DrawSetFont(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { GR_Text_SetFont(PZGI32(args, 0)); }
void F_DrawGetFont(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_Text_GetFont());
}
void F_DrawSetHAlign(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { GR_Text_SetHAlign(PZGI32(args, 0)); }
void F_DrawGetHAlign(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_Text_GetHAlign());
}
void F_DrawSetVAlign(RValue*, CInstance*, CInstance*, int32_t, RValue* args) { GR_Text_SetVAlign(PZGI32(args, 0)); }
void F_DrawGetVAlign(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, GR_Text_GetVAlign());
}

// The plain forms pass -1 for the two values that the Ext forms take from arguments 1 and 2, so
// both share one measuring call.
void F_StringWidth(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, GR_Text_Width(PZGS(args, 0), -1, -1));
}
void F_StringHeight(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, GR_Text_Height(PZGS(args, 0), -1, -1));
}
void F_StringWidthExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Reading the string in its own statement fixes its conversion before the two numbers; within
    // a single call C++ leaves the order of argument evaluation open.
    const char* text = PZGS(args, 0);
    RValue_SetReal(result, GR_Text_Width(text, PZGI32(args, 1), PZGI32(args, 2)));
}
void F_StringHeightExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* text = PZGS(args, 0);
    RValue_SetReal(result, GR_Text_Height(text, PZGI32(args, 1), PZGI32(args, 2)));
}

// ---- drawing text (the string is the third argument throughout) ------------------------------------

void F_DrawText(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // Scripts give the position first, but the text module takes it after the string and the two
    // layout values, so the indices are deliberately out of order.
    GR_Text_Draw(PZGS(args, 2), -1, -1, PZGF(args, 0), PZGF(args, 1));
}

void F_DrawTextExt(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Text_Draw(PZGS(args, 2), PZGI32(args, 3), PZGI32(args, 4), PZGF(args, 0), PZGF(args, 1));
}

void F_DrawTextTransformed(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Text_DrawTransformed(PZGS(args, 2), -1, -1, PZGF(args, 0), PZGF(args, 1), PZGF(args, 3), PZGF(args, 4),
                            PZGF(args, 5));
}

// Arguments 3 and 4 are taken by the layout values here, so the three transform values move from 3
// to 5 up to 5 to 7.
void F_DrawTextExtTransformed(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Text_DrawTransformed(PZGS(args, 2), PZGI32(args, 3), PZGI32(args, 4), PZGF(args, 0), PZGF(args, 1),
                            PZGF(args, 5), PZGF(args, 6), PZGF(args, 7));
}

// The four colours follow the string directly as arguments 3 to 6, and the final float is argument
// 7.
void F_DrawTextColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Text_DrawColour(PZGS(args, 2), -1, -1, TextDrawColour(args, 3), TextDrawColour(args, 4), TextDrawColour(args, 5),
                       TextDrawColour(args, 6), PZGF(args, 0), PZGF(args, 1), PZGF(args, 7));
}

// The two layout values push the colours to 5 to 8 and the final float to 9.
void F_DrawTextExtColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Text_DrawColour(PZGS(args, 2), PZGI32(args, 3), PZGI32(args, 4), TextDrawColour(args, 5),
                       TextDrawColour(args, 6), TextDrawColour(args, 7), TextDrawColour(args, 8), PZGF(args, 0),
                       PZGF(args, 1), PZGF(args, 9));
}

// The transform values keep places 3 to 5 as in the uncoloured form, so the colours start at 6;
// the callee wants the colours before the position and transform.
void F_DrawTextTransformedColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Text_DrawTransformedColour(PZGS(args, 2), -1, -1, TextDrawColour(args, 6), TextDrawColour(args, 7),
                                  TextDrawColour(args, 8), TextDrawColour(args, 9), PZGF(args, 0), PZGF(args, 1),
                                  PZGF(args, 3), PZGF(args, 4), PZGF(args, 5), PZGF(args, 10));
}

// The longest form: position 0 and 1, string 2, layout 3 and 4, transform 5 to 7, colours 8 to 11,
// final float 12. The argument count is not looked at, so args must hold 13 values.
void F_DrawTextExtTransformedColour(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    GR_Text_DrawTransformedColour(PZGS(args, 2), PZGI32(args, 3), PZGI32(args, 4), TextDrawColour(args, 8),
                                  TextDrawColour(args, 9), TextDrawColour(args, 10), TextDrawColour(args, 11),
                                  PZGF(args, 0), PZGF(args, 1), PZGF(args, 5), PZGF(args, 6), PZGF(args, 7),
                                  PZGF(args, 12));
}
