// Makes the run-time's built-in font data once, from the DejaVu faces of Debian's fonts-dejavu-core:
// the debug image (256 x 128, one proportional rectangle per character from 32 to 136) and the
// embedded default font (characters 32 to 127, bold monospaced, size 11, on a PNG sheet). It writes
// src/Files/Font/Font_Data.cpp, which is committed; run it again only to change the data:
//
//   g++ -std=c++20 -O2 tools/font_data/make_font_data.cpp $(pkg-config --cflags --libs freetype2 libpng) \
//       -o /tmp/make_font_data && /tmp/make_font_data src/Files/Font/Font_Data.cpp
//
// Characters without a glyph in the face (the controls from 127 on) get the missing-glyph box: an
// outlined rectangle.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kFontDir = "/usr/share/fonts/truetype/dejavu/";

struct Image {
    int width, height;
    std::vector<uint8_t> alpha;  // white pixels; this is their coverage
    void Put(int x, int y, uint8_t a) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t& p = alpha[size_t(y) * size_t(width) + size_t(x)];
        p = std::max(p, a);
    }
};

struct Rect {
    int x, y, width, height, shift, offset;
};

void Fail(const char* what) {
    std::fprintf(stderr, "make_font_data: %s\n", what);
    std::exit(1);
}

FT_Face OpenFace(FT_Library library, const char* file, int pixelHeight) {
    FT_Face face;
    const std::string path = std::string(kFontDir) + file;
    if (FT_New_Face(library, path.c_str(), 0, &face)) Fail(("cannot open " + path).c_str());
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelHeight))) Fail("cannot size the face");
    return face;
}

int Advance(FT_Face face, uint32_t code);

// Draws character `code` into the cell whose top-left is (x, y) with the baseline `ascent` below
// the cell's top; gives the advance. A character the face lacks is drawn as an outlined box.
int DrawGlyph(FT_Face face, Image& image, uint32_t code, int x, int y, int ascent, int cellHeight) {
    const FT_UInt index = (code >= 32 && code < 127) ? FT_Get_Char_Index(face, code) : 0;
    if (!index) {
        const int w = Advance(face, '?') - 2;
        for (int i = 1; i <= w; ++i) image.Put(x + i, y + 2, 255), image.Put(x + i, y + cellHeight - 3, 255);
        for (int j = 2; j <= cellHeight - 3; ++j) image.Put(x + 1, y + j, 255), image.Put(x + w, y + j, 255);
        return w + 2;
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL)) Fail("cannot render a glyph");
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& b = g->bitmap;
    for (unsigned row = 0; row < b.rows; ++row)
        for (unsigned col = 0; col < b.width; ++col)
            image.Put(x + g->bitmap_left + int(col), y + ascent - g->bitmap_top + int(row),
                      b.buffer[int(row) * b.pitch + int(col)]);
    return int((g->advance.x + 63) >> 6);
}

int Advance(FT_Face face, uint32_t code) {
    const FT_UInt index = (code >= 32 && code < 127) ? FT_Get_Char_Index(face, code) : 0;
    if (!index) return Advance(face, '?');
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT)) Fail("cannot load a glyph");
    return int((face->glyph->advance.x + 63) >> 6);
}

std::vector<uint8_t> EncodePNG(const Image& image) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) Fail("PNG error");
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), data, data + n);
        },
        nullptr);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(image.width) * 4);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            row[size_t(x) * 4 + 0] = row[size_t(x) * 4 + 1] = row[size_t(x) * 4 + 2] = 255;
            row[size_t(x) * 4 + 3] = image.alpha[size_t(y) * size_t(image.width) + size_t(x)];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The baseline's distance from the top of a cell `cellHeight` high that holds every character's
// ink: the tallest glyph's top on it, less what the deepest glyph would lose below the cell.
int Baseline(FT_Face face, uint32_t first, uint32_t last, int cellHeight) {
    int top = 0, bottom = 0;
    for (uint32_t c = first; c <= last && c < 127; ++c) {
        const FT_UInt index = FT_Get_Char_Index(face, c);
        if (!index || FT_Load_Glyph(face, index, FT_LOAD_RENDER)) continue;
        top = std::max(top, face->glyph->bitmap_top);
        bottom = std::max(bottom, int(face->glyph->bitmap.rows) - face->glyph->bitmap_top);
    }
    if (top + bottom > cellHeight) std::fprintf(stderr, "make_font_data: %d rows of ink in cells of %d\n", top + bottom, cellHeight);
    return std::min(top, cellHeight - bottom);
}

// Lays characters first .. last out in rows of cells `cellHeight` high, two pixels apart (the
// drawers sample a pixel around each rectangle).
std::vector<Rect> Layout(FT_Face face, Image& image, uint32_t first, uint32_t last, int cellHeight, int ascent) {
    std::vector<Rect> rects;
    int x = 2, y = 2;
    for (uint32_t c = first; c <= last; ++c) {
        const int advance = Advance(face, c);
        if (x + advance + 2 > image.width) {
            x = 2;
            y += cellHeight + 2;
        }
        if (y + cellHeight + 2 > image.height) Fail("the characters do not fit the image");
        DrawGlyph(face, image, c, x, y, ascent, cellHeight);
        rects.push_back({x, y, advance, cellHeight, advance, 0});
        x += advance + 2;
    }
    return rects;
}

void WriteBytes(FILE* f, const char* name, const std::vector<uint8_t>& bytes) {
    std::fprintf(f, "const uint8_t %s[%zu] = {", name, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) std::fprintf(f, "%s%u,", i % 24 ? "" : "\n   ", unsigned(bytes[i]));
    std::fprintf(f, "\n};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) Fail("usage: make_font_data OUTPUT.cpp");
    FT_Library library;
    if (FT_Init_FreeType(&library)) Fail("cannot start FreeType");

    // The debug font: DejaVu Sans Bold, 13-pixel rows.
    FT_Face debugFace = OpenFace(library, "DejaVuSans-Bold.ttf", 11);
    Image debugImage{256, 128, std::vector<uint8_t>(256 * 128, 0)};
    const int debugAscent = Baseline(debugFace, 32, 136, 13);
    const std::vector<Rect> debugRects = Layout(debugFace, debugImage, 32, 136, 13, debugAscent);

    // The default font: DejaVu Sans Mono Bold at 11 points (96 dpi).
    FT_Face monoFace;
    {
        const std::string path = std::string(kFontDir) + "DejaVuSansMono-Bold.ttf";
        if (FT_New_Face(library, path.c_str(), 0, &monoFace)) Fail("cannot open the monospaced face");
        if (FT_Set_Char_Size(monoFace, 0, 11 * 64, 96, 96)) Fail("cannot size the monospaced face");
    }
    const int monoHeight = int((monoFace->size->metrics.height + 63) >> 6);
    const int monoAscent = Baseline(monoFace, 32, 127, monoHeight);
    Image sheet{256, 128, std::vector<uint8_t>(256 * 128, 0)};
    const std::vector<Rect> glyphs = Layout(monoFace, sheet, 32, 127, monoHeight, monoAscent);

    FILE* f = std::fopen(argv[1], "w");
    if (!f) Fail("cannot write the output");
    std::fprintf(f,
                 "// GENERATED by tools/font_data/make_font_data.cpp from the DejaVu faces: the debug image with its\n"
                 "// rectangles and the embedded default font. Do not edit; run the tool again.\n"
                 "#include \"Files/Font/Font_Data.h\"\n\n");
    WriteBytes(f, "g_DebugFontImage", EncodePNG(debugImage));
    std::fprintf(f, "const int32_t g_DebugFontImageLength = int32_t(sizeof g_DebugFontImage);\n\n");
    std::fprintf(f, "const DebugGlyphRect g_DebugFontGlyphs[DEBUG_FONT_LAST - DEBUG_FONT_FIRST + 1] = {");
    for (size_t i = 0; i < debugRects.size(); ++i)
        std::fprintf(f, "%s{%d, %d, %d, %d},", i % 6 ? " " : "\n   ", debugRects[i].x, debugRects[i].y,
                     debugRects[i].width, debugRects[i].height);
    std::fprintf(f, "\n};\n\nnamespace {\n\n");
    WriteBytes(f, "kDefaultSheet", EncodePNG(sheet));
    std::fprintf(f, "const EmbeddedFontGlyph kDefaultGlyphs[%zu] = {", glyphs.size());
    for (size_t i = 0; i < glyphs.size(); ++i)
        std::fprintf(f, "\n    {{%u, %d, %d, %d, %d, %d, %d, 0}, nullptr},", unsigned(32 + i), glyphs[i].x, glyphs[i].y,
                     glyphs[i].width, glyphs[i].height, glyphs[i].shift, glyphs[i].offset);
    std::fprintf(f, "\n};\n\n}  // namespace\n\n");
    std::fprintf(f,
                 "const EmbeddedFont g_DefaultFontData = {\"builtin\", \"DejaVu Sans Mono\", 11, 1, 0,\n"
                 "                                        32u | 1u << 16 | 3u << 24, 127, 1.0f, 1.0f, %zu,\n"
                 "                                        kDefaultGlyphs, 0, int32_t(sizeof kDefaultSheet), kDefaultSheet};\n",
                 glyphs.size());
    std::fclose(f);
    FT_Done_Face(debugFace);
    FT_Done_Face(monoFace);
    FT_Done_FreeType(library);
    return 0;
}
