// Fonts built in the test: glyph records in test memory (kerning pairs after each record, as in a
// package) over a glyph sheet page of opaque white rectangles on transparent black, so that the
// one-pixel margin drawn around every glyph stays invisible.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Files/Font/Font_Class.h"
#include "Files/Graphics/Graphics_Texture.h"

namespace fontfix {

struct GlyphSpec {
    uint16_t code;
    int16_t x, y, width, height, shift, offset;
    std::vector<std::pair<int16_t, int16_t>> kerning;  // {preceding character, amount}, sorted
};

// A sheet of w x h pixels with the glyphs' rectangles opaque white.
inline int32_t SheetPage(int32_t w, int32_t h, const std::vector<GlyphSpec>& glyphs) {
    std::vector<uint32_t> px(size_t(w * h), 0u);
    for (const GlyphSpec& g : glyphs)
        for (int32_t y = g.y; y < g.y + g.height && y < h; ++y)
            for (int32_t x = g.x; x < g.x + g.width && x < w; ++x) px[size_t(y * w + x)] = 0xFFFFFFFFu;
    return GR_Texture_CreateFromPixels(w, h, reinterpret_cast<const uint8_t*>(px.data()), int32_t(px.size() * 4));
}

// A texture font on its own page (or on a page entry) whose records the test owns. The font is
// given back its empty state before it is deleted, so it frees nothing of the test's.
class TestFont {
public:
    explicit TestFont(std::vector<GlyphSpec> glyphs, int32_t page = -1) {
        std::sort(glyphs.begin(), glyphs.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
        for (const GlyphSpec& g : glyphs) {
            std::vector<int16_t> r(8 + 2 * g.kerning.size());
            const int16_t head[8] = {int16_t(g.code), g.x, g.y, g.width, g.height, g.shift, g.offset,
                                     int16_t(g.kerning.size())};
            std::copy(head, head + 8, r.begin());
            for (size_t k = 0; k < g.kerning.size(); ++k) {
                r[8 + 2 * k] = g.kerning[k].first;
                r[9 + 2 * k] = g.kerning[k].second;
            }
            m_records.push_back(std::move(r));
        }
        for (auto& r : m_records) m_table.push_back(reinterpret_cast<FontGlyph*>(r.data()));
        font = new CFont();
        font->m_ppGlyphs = m_table.data();
        font->m_GlyphCount = int32_t(m_table.size());
        font->m_OwnPage = page;
        for (const GlyphSpec& g : glyphs) font->m_LineHeight = std::max<int32_t>(font->m_LineHeight, g.height);
    }
    ~TestFont() {
        font->m_ppGlyphs = nullptr;
        font->m_GlyphCount = 0;
        font->m_OwnPage = -1;
        font->m_pTPE = nullptr;
        font->m_ppCacheSlots = nullptr;
        Guard_Destroy(font);
    }
    TestFont(const TestFont&) = delete;
    TestFont& operator=(const TestFont&) = delete;

    FontGlyph* Glyph(uint16_t code) {
        for (FontGlyph* g : m_table)
            if (g->code == code) return g;
        return nullptr;
    }

    CFont* font = nullptr;

private:
    std::vector<std::vector<int16_t>> m_records;
    std::vector<FontGlyph*> m_table;
};

// A UTF-32 text from ASCII.
inline std::vector<uint32_t> Wide(const char* s) {
    std::vector<uint32_t> w;
    for (; *s; ++s) w.push_back(uint8_t(*s));
    w.push_back(0);
    return w;
}

}  // namespace fontfix
