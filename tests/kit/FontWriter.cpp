// Test kit: font records of the FONT chunk, their glyphs and a glyph sheet for them.
#include "kit/FontWriter.h"

#include <cstring>
#include <stdexcept>

#include "kit/TextureWriter.h"
#include "kit/WrittenChunks.h"

namespace kit {

namespace {

// An explicit packed value wins over the other fields. Otherwise antialias is stored one higher,
// so 0 can be told from unset: first 32, charset 1 and antialias 1 give 0x02010020.
uint32_t Packed(const FontDef& d) {
    if (d.packed) return *d.packed;
    uint32_t word = d.first;
    if (d.charset) word |= uint32_t(d.charset) << 16;
    if (d.antialias >= 0) word |= uint32_t(d.antialias + 1) << 24;
    return word;
}

}  // namespace

void FontChunk::Write(Out& out) {
    const WrittenChunks w = ReadWrittenChunks(out);
    const bool old = oldLayout.value_or(w.version <= 16);
    wroteOldLayout = old;
    chunk = out.Pos();
    // Starting from fresh records lets a second Build() refill them; an absent font keeps zeros
    // here and in the offset table.
    records.assign(fonts.size(), FontRecordLayout{});

    out.U32(uint32_t(fonts.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * fonts.size());
    for (size_t i = 0; i < fonts.size(); ++i) {
        const FontDef& d = fonts[i];
        if (d.absent) continue;
        out.Align(4);
        FontRecordLayout& r = records[i];
        r.record = out.Pos();
        out.Patch32(table + uint32_t(4 * i), r.record);
        out.Name(d.name);
        out.Name(d.face);
        r.size = out.Pos();
        if (old)
            out.U32(uint32_t(int32_t(d.size)));
        else
            out.F32(d.size);
        out.U32(d.bold);
        out.U32(d.italic);
        r.packed = out.Pos();
        out.U32(Packed(d));
        out.U32(uint32_t(d.last));
        r.entry = out.Pos();
        out.U32(w.EntryOffset(d.entry, "FONT: a sheet"));
        out.F32(d.xScale);
        out.F32(d.yScale);
        if (!old) {
            out.U32(uint32_t(d.ascenderOffset));
            out.U32(uint32_t(d.ascender));
        }
        r.glyphCount = out.Pos();
        out.U32(uint32_t(d.glyphs.size()));
        const uint32_t offsets = out.Pos();
        out.Zeros(4 * d.glyphs.size());
        // A glyph takes 16 bytes plus 4 for each kerning pair, so one with two pairs takes 24.
        for (size_t g = 0; g < d.glyphs.size(); ++g) {
            const GlyphDef& glyph = d.glyphs[g];
            out.Align(4);
            r.glyphs.push_back(out.Pos());
            out.Patch32(offsets + uint32_t(4 * g), out.Pos());
            out.U16(glyph.code);
            for (int16_t v : {glyph.x, glyph.y, glyph.width, glyph.height, glyph.shift, glyph.offset})
                out.U16(uint16_t(v));
            out.U16(uint16_t(glyph.kerning.size()));
            for (const KerningPair& k : glyph.kerning) {
                out.U16(uint16_t(k.preceding));
                out.U16(uint16_t(k.amount));
            }
        }
        // The hook sees the finished record with its glyph offsets filled in. Name words still
        // hold 0 here, since Build() patches them last.
        if (patch) patch(out, i, r);
    }
    chunkSize = out.Pos() - chunk;
}

// The caller and the chunk writer share one object, so changes made before Build() are written and
// the layout can be read afterwards. The names are interned now because a package that puts its
// extra chunks after STRG can no longer add strings while writing them.
std::shared_ptr<FontChunk> AddFonts(Package& package, std::vector<FontDef> fonts) {
    auto chunk = std::make_shared<FontChunk>();
    chunk->fonts = std::move(fonts);
    for (const FontDef& d : chunk->fonts) {
        if (!d.name.empty()) package.AddString(d.name);
        if (!d.face.empty()) package.AddString(d.face);
    }
    package.AddChunk("FONT", [chunk](Out& out) { chunk->Write(out); });
    return chunk;
}

// Rectangles are clipped to the sheet: a glyph at x = -2 with width 5 marks columns 0 to 2.
int32_t AddFontSheet(Package& package, int32_t width, int32_t height, const std::vector<GlyphDef>& glyphs) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0xFF);
    for (size_t p = 3; p < pixels.size(); p += 4) pixels[p] = 0;
    for (const GlyphDef& g : glyphs)
        for (int32_t y = g.y; y < g.y + g.height && y < height; ++y)
            for (int32_t x = g.x; x < g.x + g.width && x < width; ++x)
                if (x >= 0 && y >= 0) pixels[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3] = 0xFF;
    // Taken before the push, so it is the index of the new page.
    const int16_t page = int16_t(package.textures.size());
    package.textures.push_back({RawImage(pixels.data(), width, height)});
    const int16_t w = int16_t(width), h = int16_t(height);
    package.pageEntries.push_back({0, 0, w, h, 0, 0, w, h, w, h, page});
    return int32_t(package.pageEntries.size()) - 1;
}

}  // namespace kit
