// Fonts: the record, FONT records of both layouts, glyph lookup with its fallback, sprite fonts and
// the built-in debug and default fonts.
#include "Files/Font/Font_Class.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/Saturate.h"
#include "Platform/UTF8.h"

namespace {

// Glyph records built at run time share one block with the pointer table: count pointers, then the
// records (each followed by its kerning pairs).
FontGlyph** AllocGlyphBlock(int32_t count, size_t recordBytes) {
    // There is room for at least one pointer even when count is 0. Callers place the records at
    // the table plus max(count, 1), so the two must agree: with 3 glyphs and 8-byte pointers the
    // records start at byte 24. Freeing the table frees the records too. The zero fill supplies
    // the fields a builder does not set, such as the kerning count.
    const size_t bytes = sizeof(FontGlyph*) * size_t(std::max(count, 1)) + recordBytes;
    return static_cast<FontGlyph**>(MM_AllocZero(bytes));
}

// Starts from 0, so an empty font has height 0 and negative heights never count. Every pointer in
// the table must already be set.
int32_t TallestGlyph(FontGlyph* const* glyphs, int32_t count) {
    int32_t tallest = 0;
    for (int32_t i = 0; i < count; ++i) tallest = std::max<int32_t>(tallest, glyphs[i]->height);
    return tallest;
}

// A metric as the 16-bit glyph field holds it: truncated toward zero, then cut to 16 bits as the
// record stores it; a value beyond any int (a script's separation, a vector frame's bounds) or NaN
// is first brought into range, since converting it directly is undefined.
int16_t Metric(double v) { return int16_t(Saturate_Int32(v)); }

// Makes an entry that covers a whole page: source, crop and frame sizes are equal and the offsets
// stay 0 from the zero fill. The entry is registered here, so its owner must unregister it before
// freeing it, as Clear does.
TexturePageEntry* NewWholePageEntry(int32_t width, int32_t height, int32_t page) {
    auto* e = static_cast<TexturePageEntry*>(MM_AllocZero(sizeof(TexturePageEntry)));
    e->width = e->cropWidth = e->frameWidth = int16_t(width);
    e->height = e->cropHeight = e->frameHeight = int16_t(height);
    e->page = int16_t(page);
    GR_TPE_Register(e);
    return e;
}

}  // namespace

int32_t WideStringLength(const uint32_t* text) {
    int32_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

// The defaults live in Clear, so a new font and a reused one start from the same state.
CFont::CFont() { Clear(); }

// Clear does not touch the cache's slot list, so the slots are freed separately here.
CFont::~CFont() {
    Clear();
    m_GlyphCache.FreeSlots();
}

void GlyphCache::FreeSlots() {
    // The next pointer is read before the slot that holds it is deleted.
    for (GlyphCacheSlot* s = m_pNewest; s;) {
        GlyphCacheSlot* next = s->next;
        delete s;
        s = next;
    }
    m_pNewest = m_pOldest = nullptr;
    m_SlotCount = 0;
    m_pTexture = nullptr;
    m_Page = -1;
}

// Releases what the font owns and restores the defaults. Each loader calls it first, so one object
// can be loaded again. Pointers are nulled as they are freed, so a repeated call frees nothing
// twice.
void CFont::Clear() {
    MM_Free(m_pName);
    m_pName = nullptr;
    m_XScale = m_YScale = 1.0f;
    m_AscenderOffset = m_Ascender = 0;
    m_Size = 12.0f;
    m_Bold = m_Italic = false;
    m_First = 32;
    m_Last = 128;
    m_Charset = m_AntiAlias = 0;
    m_EdgeBleed = 0.0f;
    m_Valid = true;
    m_SpriteIndex = -1;
    m_Separation = 0;
    MM_Free(m_pFontFile);
    m_pFontFile = nullptr;
    m_FontFileLength = 0;
    // With a face open, every glyph is a block of its own and is freed singly. Otherwise the
    // records lie in the table's block or in the package, and freeing them singly would pass
    // MM_Free an address it never handed out. This has to run while the table and m_GlyphCount
    // still hold their values.
    if (m_GlyphCache.m_Face) {
        FT_Done_Face(m_GlyphCache.m_Face);
        m_GlyphCache.m_Face = nullptr;
        for (int32_t i = 0; i < m_GlyphCount; ++i) MM_Free(m_ppGlyphs[i]);
    }
    MM_Free(m_ppGlyphs);
    m_ppGlyphs = nullptr;
    m_GlyphCount = 0;
    MM_Free(m_ppCacheSlots);
    m_ppCacheSlots = nullptr;
    ReleaseTexture();
    // Only an entry made by NewWholePageEntry is owned. A package font's entry points into the
    // package's memory and must not be freed here.
    if (m_OwnsEntry) {
        GR_TPE_Unregister(m_pTPE);
        MM_Free(m_pTPE);
    }
    m_pTPE = nullptr;
    m_OwnsEntry = false;
    m_EntryWidth = m_EntryHeight = 0;
    m_LineHeight = 0;
}

// Resetting the number keeps a second call from freeing a page that may belong to something else
// by then.
void CFont::ReleaseTexture() {
    if (m_OwnPage >= 0) GR_Texture_Free(m_OwnPage);
    m_OwnPage = -1;
}

// Returns the entry's address as a number if the font has an entry, otherwise its own page number,
// or -1 if it has neither.
int64_t CFont::GetTexture() const {
    if (m_pTPE) return int64_t(reinterpret_cast<uintptr_t>(m_pTPE));
    return m_OwnPage;
}

// The fraction is dropped: a line height of 15 at scale 1.5 gives 22.
int32_t CFont::GetHeight() const { return int32_t(float(m_LineHeight) * m_YScale); }

// ---- package records ----------------------------------------------------------------------------

bool CFont::LoadFromChunk(const PackageSpan& package, uint32_t offset, uint32_t chunkStart, uint32_t chunkEnd,
                          int32_t version) {
    // Records up to version 16 store the size as an integer and lack the two ascender fields;
    // later ones store the size as a float.
    if (version <= 16) return LoadFromChunkOld(package, offset, chunkStart, chunkEnd);
    return ReadRecord(package, offset, chunkStart, chunkEnd, true);
}

bool CFont::LoadFromChunkOld(const PackageSpan& package, uint32_t offset, uint32_t chunkStart, uint32_t chunkEnd) {
    return ReadRecord(package, offset, chunkStart, chunkEnd, false);
}

bool CFont::ReadRecord(const PackageSpan& package, uint32_t offset, uint32_t chunkStart, uint32_t chunkEnd,
                       bool newLayout) {
    // Validity is withdrawn until the last check has passed, so a failed read leaves a cleared
    // font marked invalid.
    Clear();
    m_Valid = false;
    // The record and its glyphs must lie inside the chunk: nothing else in the package is rewritten
    // after it is read, and nothing else is font data.
    if (offset < chunkStart || offset >= chunkEnd)
        return Code_LoadFailed("FONT: font record at offset %u lies outside the font chunk", offset);
    // The reader gets just the bytes from the record to the chunk's end, which also bounds the
    // glyph offset table that follows the header.
    PackageReader r(package, "FONT", offset, chunkEnd - offset);
    const uint32_t nameAt = r.U32(), faceAt = r.U32();
    // The resource name is used only in failure messages; the name the font keeps is the face
    // name.
    const char* resource = r.Text(nameAt, "the font's name");
    const char* face = r.Text(faceAt, "the font's face name");
    if (!r.Ok()) return false;
    const char* shown = resource ? resource : "";
    // Kept as raw bits because their meaning depends on the layout, which is settled after the
    // checks.
    const uint32_t sizeBits = r.U32();
    const uint32_t bold = r.U32(), italic = r.U32(), packed = r.U32(), last = r.U32(), entryAt = r.U32();
    const float xScale = r.F32(), yScale = r.F32();
    int32_t ascenderOffset = 0, ascender = 0;
    if (newLayout) {
        ascenderOffset = r.S32();
        ascender = r.S32();
    }
    const uint32_t count = r.U32();
    if (!r.Ok()) return false;
    // Widths and heights are the scaled advances made whole: a scale no font has (NaN, infinite or
    // beyond 65536) would make them undefined.
    if (!(std::fabs(xScale) <= 65536.0f) || !(std::fabs(yScale) <= 65536.0f))
        return r.Fail("font \"%.60s\": its scale (%g, %g) is not one a font can have", shown, double(xScale), double(yScale));
    // Each offset takes 4 bytes, so 100 bytes left allow 25 glyphs. Dividing the remainder instead
    // of multiplying count avoids overflow, and the test comes before the allocation that count
    // sizes.
    if (count > r.Remaining() / 4)
        return r.Fail("font \"%.60s\": its %u glyph offsets do not fit the font chunk", shown, count);

    TexturePageEntry* entry = nullptr;
    // Offset 0 means the font has no sheet entry. Any other offset is checked against the whole
    // package, since the entry may lie outside the font chunk.
    if (entryAt) {
        if ((entryAt & 1u) || !package.Has(entryAt, sizeof(TexturePageEntry)))
            return r.Fail("font \"%.60s\": its sheet entry at offset %u is not a page entry", shown, entryAt);
        entry = reinterpret_cast<TexturePageEntry*>(package.base + entryAt);
    }
    // Every glyph is checked before the font takes any of them.
    auto** glyphs = static_cast<FontGlyph**>(MM_Alloc(sizeof(FontGlyph*) * std::max<size_t>(count, 1)));
    if (!glyphs) return r.Fail("font \"%.60s\": no memory for its %u glyphs", shown, count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = r.U32();
        if (!r.Ok()) {
            // The table is not yet a member, so Clear would not find it: each failing exit from
            // this loop has to free it.
            MM_Free(glyphs);
            return false;
        }
        const char* fault = nullptr;
        if (at & 1u)
            fault = "is not 2-byte aligned";
        else if (at < chunkStart || at >= chunkEnd || chunkEnd - at < sizeof(FontGlyph))
            fault = "lies outside the font chunk";
        // The kerning count may be read only once the record itself is known to lie inside the
        // chunk. That also keeps the subtraction below from wrapping.
        if (!fault) {
            auto* g = reinterpret_cast<FontGlyph*>(package.base + at);
            // Pairs take 4 bytes each and follow the record directly, so 40 bytes after a glyph
            // allow 10 pairs. The product is taken in 64 bits so that it cannot wrap.
            if (g->kerningCount < 0)
                fault = "has a negative kerning count";
            else if (uint64_t(g->kerningCount) * 4 > chunkEnd - at - sizeof(FontGlyph))
                fault = "has kerning pairs past the end of the font chunk";
            // The table points at the records inside the package without copying them, so the
            // package's memory must outlive the font.
            glyphs[i] = g;
        }
        if (fault) {
            MM_Free(glyphs);
            return r.Fail("font \"%.60s\": glyph %u at offset %u %s", shown, i, at, fault);
        }
    }

    // No check follows from here on, so the members are never left half filled by a rejected
    // record.
    m_pTPE = entry;
    if (newLayout) {
        float size;
        // Copies the bits into a float without converting the integer. The sign is then dropped,
        // so a stored -12.0 gives size 12.
        std::memcpy(&size, &sizeBits, 4);
        m_Size = std::fabs(size);
    } else {
        m_Size = float(int32_t(sizeBits));
    }
    m_AscenderOffset = ascenderOffset;
    m_Ascender = ascender;
    m_Bold = bold != 0;
    m_Italic = italic != 0;
    // The low 16 bits hold the first character, the next 8 the charset and the top 8 the
    // anti-alias level plus one. 0x04010020 gives first 32, charset 1 and level 3. A zero charset
    // or level byte keeps the default set by Clear.
    if (packed >> 16 & 0xFFu) m_Charset = int32_t(packed >> 16 & 0xFFu);
    if (packed >> 24) m_AntiAlias = int32_t(packed >> 24) - 1;
    m_First = int32_t(packed & 0xFFFFu);
    m_Last = int32_t(last);
    if (entry) {
        TexturePageEntry e;
        std::memcpy(&e, entry, sizeof e);
        m_EntryWidth = e.width;
        m_EntryHeight = e.height;
    }
    m_XScale = xScale;
    m_YScale = yScale;
    m_GlyphCount = int32_t(count);
    m_ppGlyphs = glyphs;
    m_pName = pz_strdup(face ? face : "");
    m_LineHeight = TallestGlyph(m_ppGlyphs, m_GlyphCount);
    m_Valid = true;
    return true;
}

// ---- lookup -------------------------------------------------------------------------------------

int32_t CFont::FindGlyph(int32_t code) const {
    // A binary search, so the table must be in ascending order of code. An empty table starts with
    // high at -1 and gives -1. With codes 32, 65, 66, 97, a search for 66 probes index 1, moves
    // low to 2 and finds it there.
    int32_t low = 0, high = m_GlyphCount - 1;
    while (low <= high) {
        const int32_t mid = low + (high - low) / 2;
        // Glyph codes are 16-bit: a code above U+FFFF matches none of them.
        const int32_t probe = m_ppGlyphs[mid]->code;
        if (probe == code) return mid;
        if (probe > code)
            high = mid - 1;
        else
            low = mid + 1;
    }
    return -1;
}

// A code without a glyph is answered with the FONT_MISSING_GLYPH record. The result is null only
// if that is absent too, or the font has no glyphs, so callers must check it.
FontGlyph* CFont::GetGlyph(int32_t code) {
    if (m_GlyphCount <= 0 || !m_ppGlyphs) return nullptr;
    int32_t index = FindGlyph(code);
    if (index < 0) {
        // The missing-glyph code has just been searched for, so a second search could not find it
        // either.
        if (code == FONT_MISSING_GLYPH) return nullptr;
        index = FindGlyph(FONT_MISSING_GLYPH);
        if (index < 0) return nullptr;
    }
    if (IsFreeType()) CacheGlyph(index);
    return m_ppGlyphs[index];
}

// The sum is taken in 64 bits because a script may pass a separation near the int limits, where
// adding the shift would overflow. With no glyph at all the result is 0, without the separation.
int32_t CFont::GetGlyphShift(int32_t code) {
    const FontGlyph* g = GetGlyph(code);
    if (!g) return 0;
    return int32_t(std::clamp<int64_t>(int64_t(g->shift) + m_Separation, INT32_MIN, INT32_MAX));
}

// ---- sprite fonts -------------------------------------------------------------------------------

void CFont::CFontFromSprite(int32_t spriteIndex, const char* characters, bool proportional, int32_t separation) {
    // Character i of the string takes frame i of the sprite. Frames are given out in string order,
    // and the glyph table is sorted by code only at the end.
    Clear();
    CSprite* sprite = Sprite_Get(spriteIndex);
    // A skeletal sprite has no frames to make glyphs of (its frame count is a placeholder).
    if (!sprite || sprite->m_Type == SPRITE_TYPE_SKELETAL || !sprite->Entry(0)) {
        m_Valid = false;
        return;
    }
    m_pName = pz_strdup(Sprite_GetName(spriteIndex));
    m_SpriteIndex = spriteIndex;
    m_Separation = separation;

    std::vector<uint32_t> codes;
    bool hasSpace = false;
    const char* p = characters ? characters : "";
    const char* const end = p + std::strlen(p);
    // A lead byte promising more bytes than the string has left would read past its end (a
    // script's string need not be valid UTF-8): the characters stop there.
    while (p < end && UTF8_StepLength(uint8_t(*p)) <= end - p) {
        const uint32_t c = UTF8_DecodeNext(&p);
        hasSpace |= c == 32;
        codes.push_back(c);
    }
    const int32_t frames = std::max(sprite->m_NumFrames, 0);
    // The shorter side decides: 10 characters on 8 frames use the first 8, and surplus frames go
    // unused.
    const int32_t n = int32_t(std::min<size_t>(size_t(frames), codes.size()));
    // Characters above U+FFFF take their frame but get no glyph: glyph codes are 16-bit, and a
    // truncated code would answer for another character.
    int32_t made = 0;
    // Counted before the allocation because pointers and records share one block of fixed size.
    // The condition must match the one that skips characters in the loop below.
    for (int32_t i = 0; i < n; ++i) made += codes[size_t(i)] <= 0xFFFFu;
    const int32_t count = made + (hasSpace ? 0 : 1);
    m_ppGlyphs = AllocGlyphBlock(count, sizeof(FontGlyph) * size_t(count));
    auto* records = reinterpret_cast<FontGlyph*>(m_ppGlyphs + std::max(count, 1));

    // i counts frames and k counts glyphs made; they part when a character is skipped. If the
    // second of three characters lies above U+FFFF, the third gets record 1 but frame 2.
    int32_t largest = -999, k = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (codes[size_t(i)] > 0xFFFFu) continue;
        // Without proportional spacing these bounds stand, and every glyph advances by the full
        // sprite width.
        float left = 0.0f, right = float(sprite->m_Width);
        if (proportional && i < frames) {
            const TexturePageEntry* entry = sprite->Entry(i);
            if (entry && sprite->m_Type != SPRITE_TYPE_VECTOR) {
                TexturePageEntry e;
                std::memcpy(&e, entry, sizeof e);
                // Uses the part of the frame that holds pixels. An xOffset of 3 and a cropWidth of
                // 10 give an advance of 10 and an offset of -3, which cancels the blank margin on
                // the left.
                left = e.xOffset;
                right = float(e.xOffset) + float(e.cropWidth);
            } else if (float* bounds = sprite->GetFrameBounds(i)) {
                left = bounds[0];
                right = bounds[2];
                // The bounds array is passed over to the caller, so it is freed here after its
                // left and right values are read.
                MM_Free(bounds);
            }
        }
        FontGlyph& g = records[k];
        g.code = uint16_t(codes[size_t(i)]);
        // In a sprite font this field holds the number of the frame to draw, not a width; the
        // advance is in shift.
        g.width = int16_t(i);
        g.height = int16_t(sprite->m_Height);
        g.shift = Metric(double(right) - double(left));
        g.offset = Metric(-double(left));
        if (g.code != 32) largest = std::max<int32_t>(largest, g.shift);
        m_ppGlyphs[k] = &g;
        ++k;
    }
    if (!hasSpace) {
        // The string had no space, so one is added with the widest advance: glyphs of 10, 14 and
        // 12 give a space of 14. Its frame number is n, one past the last frame given to a
        // character.
        FontGlyph& g = records[k];
        g.code = 32;
        g.width = int16_t(n);
        g.height = int16_t(sprite->m_Height);
        // With no other glyph to take the widest advance from, the space is as wide as the sprite.
        g.shift = k == 0 ? Metric(double(sprite->m_Width)) : int16_t(largest);
        m_ppGlyphs[k] = &g;
        ++k;
    }
    m_GlyphCount = k;
    // FindGlyph needs ascending codes. Only the pointers move; the records stay where they were
    // written, and repeated characters keep their string order.
    std::stable_sort(m_ppGlyphs, m_ppGlyphs + k, [](const FontGlyph* a, const FontGlyph* b) { return a->code < b->code; });
    m_First = k > 0 ? m_ppGlyphs[0]->code : 32;
    // This is the first code plus the number of glyphs, not the highest code: a font of space, A
    // and Z has first 32 and last 35.
    m_Last = m_First + k;
    m_LineHeight = sprite->m_Height;
}

// ---- the built-in fonts -------------------------------------------------------------------------

void CFont::CFontDebug(const DebugGlyphRect* rects, int32_t first, int32_t last, int32_t page) {
    Clear();
    m_pName = pz_strdup("debug");
    m_Size = 10.0f;
    m_AntiAlias = 3;
    m_First = first;
    m_Last = last;
    // Both ends are included, so 32 to 127 makes 96 glyphs, and a last below first makes none. The
    // rects array must hold that many entries.
    const int32_t count = std::max(last - first + 1, 0);
    m_ppGlyphs = AllocGlyphBlock(count, sizeof(FontGlyph) * size_t(count));
    auto* records = reinterpret_cast<FontGlyph*>(m_ppGlyphs + std::max(count, 1));
    for (int32_t i = 0; i < count; ++i) {
        FontGlyph& g = records[i];
        // Codes run upward one by one, so the table is already in the order FindGlyph needs.
        g.code = uint16_t(first + i);
        g.x = rects[i].x;
        g.y = rects[i].y;
        g.width = rects[i].width;
        g.height = rects[i].height;
        // The advance equals the rectangle's width, so any gap between letters has to be part of
        // the rectangle.
        g.shift = rects[i].width;
        m_ppGlyphs[i] = &g;
    }
    m_GlyphCount = count;
    m_LineHeight = TallestGlyph(m_ppGlyphs, count);
    // Its quads are widened by half a pixel on every side; no other font's are.
    m_EdgeBleed = 0.5f;
    // Only the font table reads the flag, and the debug font never enters it.
    m_Valid = false;
    // The font owns this entry but not the page: m_OwnPage stays -1, so Clear frees the entry and
    // leaves the page to its creator.
    m_pTPE = NewWholePageEntry(256, 128, page);
    m_OwnsEntry = true;
    m_EntryWidth = 256;
    m_EntryHeight = 128;
}

void CFont::CFontFromData(const EmbeddedFont& record) {
    Clear();
    // The page is made from an allocated block that it takes over, so the embedded image is copied
    // first. The copy is freed here only if no page was made.
    auto* png = static_cast<uint8_t*>(MM_Alloc(size_t(std::max(record.sheetLength, 1))));
    std::memcpy(png, record.sheet, size_t(std::max(record.sheetLength, 0)));
    const int32_t page = GR_Texture_CreateFromData(png, uint32_t(std::max(record.sheetLength, 0)));
    // If the page cannot be made, the sizes stay 0 and the font is still built, with its glyph
    // metrics and an entry for page -1.
    int32_t width = 0, height = 0;
    if (page < 0) {
        MM_Free(png);
    } else if (const TexturePage* p = GR_Texture_GetIfUsed(page)) {
        width = p->width;
        height = p->height;
    }
    // Recording the page here makes the font its owner, and ReleaseTexture will free it. The entry
    // is owned as well and released separately.
    m_OwnPage = page;
    m_pTPE = NewWholePageEntry(width, height, page);
    m_OwnsEntry = true;
    m_Size = float(record.size);
    m_Bold = record.bold != 0;
    m_Italic = record.italic != 0;
    // The same packing as in a package record, including the level stored plus one and zero bytes
    // that keep the defaults.
    if (record.packed >> 16 & 0xFFu) m_Charset = int32_t(record.packed >> 16 & 0xFFu);
    if (record.packed >> 24) m_AntiAlias = int32_t(record.packed >> 24) - 1;
    m_First = int32_t(record.packed & 0xFFFFu);
    m_Last = record.last;
    m_XScale = record.xScale;
    m_YScale = record.yScale;
    m_EntryWidth = width;
    m_EntryHeight = height;
    const int32_t count = std::max(record.glyphCount, 0);
    // Records vary in length with their kerning pairs, so the sizes are added up first. A negative
    // count is taken as 0, exactly as in the filling loop; if the two differed, the records would
    // run past the block.
    size_t recordBytes = 0;
    for (int32_t i = 0; i < count; ++i)
        recordBytes += sizeof(FontGlyph) + 4 * size_t(std::max<int16_t>(record.glyphs[i].header.kerningCount, 0));
    m_ppGlyphs = AllocGlyphBlock(count, recordBytes);
    auto* at = reinterpret_cast<uint8_t*>(m_ppGlyphs + std::max(count, 1));
    for (int32_t i = 0; i < count; ++i) {
        const EmbeddedFontGlyph& source = record.glyphs[i];
        auto* g = reinterpret_cast<FontGlyph*>(at);
        *g = source.header;
        // The count is corrected in the copy before it sizes the memcpy and the step to the next
        // record.
        g->kerningCount = std::max<int16_t>(g->kerningCount, 0);
        if (g->kerningCount) std::memcpy(g->Kerning(), source.kerning, 4 * size_t(g->kerningCount));
        m_ppGlyphs[i] = g;
        // The next record starts right after this one's pairs: with 3 pairs, 12 bytes beyond the
        // end of the record itself. Records can therefore be reached only through the pointer
        // table, not by indexing.
        at += sizeof(FontGlyph) + 4 * size_t(g->kerningCount);
    }
    m_GlyphCount = count;
    m_pName = pz_strdup(record.faceName ? record.faceName : "");
    m_LineHeight = TallestGlyph(m_ppGlyphs, count);
}
