// A font: the glyph table that turns character codes into rectangles of a glyph sheet with the
// metrics that place them on a line. Fonts come from the package's FONT chunk (glyph records used in
// place), from font files rasterised at run time into a glyph cache (Font_FreeType.cpp), from the
// frames of a sprite, and as the built-in debug font and the embedded default font (Font_Class.cpp).
// Drawing and measuring text with a font is Font_Draw.cpp.
#pragma once
#include <cstdint>

#include "Files/Code/Code_Guard.h"

struct TexturePageEntry;
struct TextureObject;
struct FT_FaceRec_;
struct PackageSpan;

// The glyph record of the FONT chunk: 16 bytes, then `kerningCount` pairs {preceding character,
// amount} sorted by preceding character. Package fonts point at these records inside the package
// (2-aligned, checked at load); fonts built at run time build records of the same layout.
struct FontGlyph {
    uint16_t code;
    int16_t x, y;           // top-left of the rectangle on the glyph sheet; -1, -1 for an uncached glyph
    int16_t width, height;  // for sprite fonts `width` is the frame the glyph draws
    int16_t shift;          // pen advance after the glyph
    int16_t offset;         // pen to the glyph's left edge
    int16_t kerningCount;
    // The pairs that follow the record.
    const int16_t* Kerning() const { return reinterpret_cast<const int16_t*>(this + 1); }
    int16_t* Kerning() { return reinterpret_cast<int16_t*>(this + 1); }
};
static_assert(sizeof(FontGlyph) == 16);

// The code of the missing-glyph box (white vertical rectangle) every lookup falls back to.
constexpr int32_t FONT_MISSING_GLYPH = 0x25AF;

// One cell of a glyph cache.
struct GlyphCacheSlot {
    GlyphCacheSlot* next = nullptr;      // toward the oldest
    GlyphCacheSlot* previous = nullptr;  // toward the newest
    FontGlyph* glyph = nullptr;          // null when empty
    int32_t x = 0, y = 0;                // top-left of the cell on the cache texture
    int32_t lastUsed = 0;                // frame number of the glyph's last lookup
};

// The glyph sheet of a font rasterised at run time: one square page cut into equal cells.
class GlyphCache {
public:
    void Init(int32_t size, FT_FaceRec_* face);
    void Rebuild();
    GlyphCacheSlot* AllocSlot(FontGlyph* glyph, int32_t frame, bool antialias);
    // Deletes every slot; texture null, page -1.
    void FreeSlots();

    GlyphCacheSlot* m_pNewest = nullptr;
    GlyphCacheSlot* m_pOldest = nullptr;
    TextureObject* m_pTexture = nullptr;
    FT_FaceRec_* m_Face = nullptr;
    int32_t m_Page = -1;
    int32_t m_SlotCount = 0;
    int32_t m_CellWidth = 0, m_CellHeight = 0;
    int32_t m_TextureWidth = 0, m_TextureHeight = 0;
    int32_t m_BorderX = 2, m_BorderY = 2;
    bool m_SDF = false;
};

// The embedded default font as program data: the record, its glyphs and its PNG sheet.
struct EmbeddedFontGlyph {
    FontGlyph header;
    const int16_t* kerning;  // header.kerningCount pairs
};
struct EmbeddedFont {
    const char* resourceName;
    const char* faceName;
    int32_t size;
    int32_t bold, italic;
    uint32_t packed;  // FONT layout: first character, charset, antialias + 1
    int32_t last;
    float xScale, yScale;
    int32_t glyphCount;
    const EmbeddedFontGlyph* glyphs;
    int32_t kerningTotal;
    int32_t sheetLength;
    const uint8_t* sheet;  // a PNG image
};

// One {x, y, width, height} rectangle of the debug image per character from 32 on.
struct DebugGlyphRect {
    uint8_t x, y, width, height;
};

// Reached by index through the table (Font_Get resolves it through the guard) and as the current
// font of text drawing; freed only by Guard_Destroy. Its glyph records keep the package's layout.
class CFont : public GuardedRecord {
public:
    CFont();
    CFont(const CFont&) = delete;
    CFont& operator=(const CFont&) = delete;

    // ---- construction: each leaves m_Valid false when it fails ----
    // A FONT record at a package offset. The record, its glyph records and their kerning pairs must
    // lie inside the chunk [chunkStart, chunkEnd) and be well formed; otherwise the load fails
    // (Code_LoadFailed, naming the font) and false is returned.
    bool LoadFromChunk(const PackageSpan& package, uint32_t offset, uint32_t chunkStart, uint32_t chunkEnd,
                       int32_t version);
    bool LoadFromChunkOld(const PackageSpan& package, uint32_t offset, uint32_t chunkStart, uint32_t chunkEnd);
    // A font file rasterised at run time (Font_FreeType.cpp).
    void CFontFromFile(const char* fileName, bool bold, bool italic, int32_t first, int32_t last, float size);
    bool LoadFreeType();
    // Each glyph a frame of the sprite; characters as UTF-8.
    void CFontFromSprite(int32_t sprite, const char* characters, bool proportional, int32_t separation);
    // The debug font over the built-in debug image on `page` (rects for first .. last).
    void CFontDebug(const DebugGlyphRect* rects, int32_t first, int32_t last, int32_t page);
    // The embedded default font.
    void CFontFromData(const EmbeddedFont& record);

    // ---- queries ----
    // The glyph of a code point, else the missing-glyph box, else null. For fonts rasterised at run
    // time this may rasterise the glyph into the cache.
    FontGlyph* GetGlyph(int32_t code);
    // The table index of the glyph of exactly this code (no fallback, no caching), -1 when none.
    int32_t FindGlyph(int32_t code) const;
    // The pen advance of the glyph of a code (a sprite font's separation included).
    int32_t GetGlyphShift(int32_t code);
    // The same as a float, 0 for no glyph.
    float Advance(const FontGlyph* g) const { return g ? float(g->shift) + float(m_Separation) : 0.0f; }
    const char* GetName() const { return m_pName ? m_pName : ""; }
    float GetSize() const { return m_Size; }
    bool GetBold() const { return m_Bold; }
    bool GetItalic() const { return m_Italic; }
    int32_t GetFirst() const { return m_First; }
    int32_t GetLast() const { return m_Last; }
    // The page entry when the font has one, else the own page index (-1 when none).
    int64_t GetTexture() const;
    // Line height x y scale, truncated.
    int32_t GetHeight() const;
    bool IsFreeType() const { return m_ppCacheSlots != nullptr; }
    bool IsSDFEnabled() const { return IsFreeType() && m_GlyphCache.m_SDF; }
    void SetSDF(bool enable);
    void ReleaseTexture();
    void Clear();
    // Fonts rasterised at run time: caches glyph `index` of the table when it is not cached and
    // stamps its slot with the current frame (Font_FreeType.cpp).
    void CacheGlyph(int32_t index);

    // ---- drawing and measuring (Font_Draw.cpp); text is 0-terminated UTF-32 ----
    void Draw(const uint32_t* text, uint32_t colour, float x, float y, float alpha);
    void DrawLine(const uint32_t* text, uint32_t colour, float x, float y, float alpha, float letterSpacing,
                  float wordSpacing);
    void DrawTransformed(const uint32_t* text, uint32_t colour, float x, float y, float xscale, float yscale,
                         float angle, float alpha);
    void DrawColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x, float y,
                    float alpha);
    void DrawTransformedColour(const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float x,
                               float y, float xscale, float yscale, float angle, float alpha);
    int32_t TextWidth(const uint32_t* text, float spacing);
    float TextWidthCount(const uint32_t* text, int32_t count, float spacing);

    // ---- fields ----
    // Glyph records: package fonts point into the package; FreeType fonts allocate each record
    // (MM_Alloc, kerning pairs behind it) and Clear frees them; the other fonts keep them in the
    // block behind the pointer table.
    char* m_pName = nullptr;
    TexturePageEntry* m_pTPE = nullptr;
    FontGlyph** m_ppGlyphs = nullptr;
    uint8_t* m_pFontFile = nullptr;
    GlyphCache m_GlyphCache;
    GlyphCacheSlot** m_ppCacheSlots = nullptr;
    int64_t m_FontFileLength = 0;
    float m_Size = 12.0f;
    int32_t m_AscenderOffset = 0;
    int32_t m_Ascender = 0;
    int32_t m_Charset = 0;
    int32_t m_AntiAlias = 0;
    int32_t m_First = 32, m_Last = 128;
    int32_t m_SpriteIndex = -1;
    // A sprite font's separation, added to each advance as it is read: the 16-bit glyph field
    // would cut a large one.
    int32_t m_Separation = 0;
    int32_t m_EntryWidth = 0, m_EntryHeight = 0;
    int32_t m_LineHeight = 0;
    int32_t m_OwnPage = -1;
    int32_t m_GlyphCount = 0;
    float m_XScale = 1.0f, m_YScale = 1.0f;
    float m_EdgeBleed = 0.0f;
    bool m_Bold = false, m_Italic = false;
    bool m_Valid = true;
    // The font allocated m_pTPE (debug and default fonts).
    bool m_OwnsEntry = false;

protected:
    ~CFont() override;

private:
    bool ReadRecord(const PackageSpan& package, uint32_t offset, uint32_t chunkStart, uint32_t chunkEnd,
                    bool newLayout);
};

// Number of 32-bit characters before the terminating 0.
int32_t WideStringLength(const uint32_t* text);

// The built-in debug image (256 x 128) and its rectangles for codes 32 .. 136.
constexpr int32_t DEBUG_FONT_FIRST = 32;
constexpr int32_t DEBUG_FONT_LAST = 136;
extern const DebugGlyphRect g_DebugFontGlyphs[DEBUG_FONT_LAST - DEBUG_FONT_FIRST + 1];
// The embedded default font of new-format packages.
extern const EmbeddedFont g_DefaultFontData;
