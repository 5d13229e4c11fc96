// Test kit: the FONT chunk. A test describes fonts (records of either layout with their glyphs and
// kerning pairs), adds them to a Package and, after Build(), finds where every record and glyph
// landed. Records are written exactly as described, so a description (or the patch hook run after
// each record) can just as well produce a corrupt one.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"

namespace kit {

struct KerningPair {
    int16_t preceding, amount;
};

struct GlyphDef {
    uint16_t code = 32;
    int16_t x = 0, y = 0, width = 0, height = 0;
    int16_t shift = 0, offset = 0;
    std::vector<KerningPair> kerning;  // written in this order, so sort them for a well-formed glyph
};

struct FontDef {
    std::string name;  // the resource name (empty: offset 0)
    std::string face;  // the face name (empty: offset 0)
    float size = 12.0f;  // the old layout stores it as an integer (truncated)
    bool bold = false, italic = false;
    // The packed word: first character, charset (stored when non-zero), antialias + 1 (stored when
    // antialias >= 0). `packed` replaces the whole word when set.
    uint16_t first = 32;
    uint8_t charset = 0;
    int32_t antialias = -1;
    std::optional<uint32_t> packed;
    int32_t last = 127;
    int32_t entry = -1;  // the TPAG entry number of the glyph sheet (-1: offset 0)
    float xScale = 1.0f, yScale = 1.0f;
    int32_t ascenderOffset = 0, ascender = 0;  // new layout only
    std::vector<GlyphDef> glyphs;  // written in this order
    bool absent = false;           // a 0 offset in the chunk's table
};

// Where one record's parts landed: package offsets.
struct FontRecordLayout {
    uint32_t record = 0;
    uint32_t size = 0, packed = 0, entry = 0;
    uint32_t glyphCount = 0;           // the count word; the glyph offsets follow it
    std::vector<uint32_t> glyphs;      // each glyph record
    uint32_t Rel(uint32_t at) const { return at - record; }
};

struct FontChunk {
    std::vector<FontDef> fonts;
    // The old layout (no ascender fields, integer size) for header versions up to 16 unless set.
    std::optional<bool> oldLayout;
    std::function<void(Out& out, size_t font, const FontRecordLayout& record)> patch;

    // Filled by Build().
    uint32_t chunk = 0, chunkSize = 0;
    bool wroteOldLayout = false;
    std::vector<FontRecordLayout> records;

    void Write(Out& out);
};

// Adds the FONT chunk to the package (after the texture chunks, so sheets can name page entries).
std::shared_ptr<FontChunk> AddFonts(Package& package, std::vector<FontDef> fonts);

// A glyph sheet for tests: one texture page (a raw image) of width x height white pixels whose
// alpha is 255 inside each glyph rectangle, and one page entry covering it; returns the entry.
int32_t AddFontSheet(Package& package, int32_t width, int32_t height, const std::vector<GlyphDef>& glyphs);

}  // namespace kit
