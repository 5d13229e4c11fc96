// Makes the run-time's built-in image table at build time: fourteen particle shapes and an opaque
// square drawn by formulas (alpha carries the shape, colour is white), the debug font image of
// Font_Data.cpp as raw pixels with the same glyph rectangles, and a mouse-pointer PNG padded by a
// text chunk to its fixed size. Writes a C++ source that defines the table as const data:
//
//   make_builtin_images OUTPUT.cpp
//
// Layout: u32 entry count, then per entry u32 size and u32 offset from the table's start; entry data
// from 256 on, each at the next multiple of 128. Raw entries are "RAW ", u32 width, u32 height, u32 0
// and rows of RGBA bytes.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "Files/Font/Font_Data.h"

namespace {

constexpr int kSize = 64;
constexpr uint32_t kEntries = 17;
constexpr uint32_t kPointerSize = 3018;
constexpr double kPi = 3.14159265358979323846;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "make_builtin_images: %s\n", what);
    std::exit(1);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> Raw(int width, int height, const std::vector<uint8_t>& alpha) {
    std::vector<uint8_t> out(16 + size_t(width) * size_t(height) * 4);
    std::memcpy(out.data(), "RAW ", 4);
    Put32(out, 4, uint32_t(width));
    Put32(out, 8, uint32_t(height));
    Put32(out, 12, 0);
    for (size_t i = 0; i < alpha.size(); ++i) {
        uint8_t* p = &out[16 + i * 4];
        p[0] = p[1] = p[2] = 255;
        p[3] = alpha[i];
    }
    return out;
}

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// A 64 x 64 alpha mask from a formula of the pixel's offset from the centre (32, 32), so that the
// centre and the pixels at whole radii on the axes are sampled exactly.
std::vector<uint8_t> Shape(const std::function<double(double dx, double dy)>& alpha) {
    std::vector<uint8_t> a(size_t(kSize) * kSize);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) a[size_t(y) * kSize + size_t(x)] = uint8_t(std::lround(std::clamp(alpha(x - 32.0, y - 32.0), 0.0, 255.0)));
    return a;
}

// Seeded value noise in 0..1: two octaves over a smooth-interpolated lattice.
class Noise {
public:
    explicit Noise(uint32_t seed) {
        for (double& v : m_lattice) {
            seed = seed * 1664525u + 1013904223u;
            v = double(seed >> 8) / double(1u << 24);
        }
    }
    double At(double x, double y) const { return (2 * Octave(x / 16, y / 16) + Octave(x / 8, y / 8)) / 3; }

private:
    double Lattice(int x, int y) const { return m_lattice[size_t((y & 15) * 16 + (x & 15))]; }
    double Octave(double x, double y) const {
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const double fx = x - x0, fy = y - y0;
        const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        const double top = Lattice(x0, y0) + (Lattice(x0 + 1, y0) - Lattice(x0, y0)) * sx;
        const double bottom = Lattice(x0, y0 + 1) + (Lattice(x0 + 1, y0 + 1) - Lattice(x0, y0 + 1)) * sx;
        return top + (bottom - top) * sy;
    }
    double m_lattice[256];
};

// The angular distance from angle a to the nearest of n evenly spaced directions (from angle 0).
double ToNearestArm(double a, int n) {
    const double step = 2 * kPi / n;
    double m = std::fmod(a, step);
    if (m < 0) m += step;
    return std::min(m, step - m);
}

std::vector<std::vector<uint8_t>> Shapes() {
    const Noise noise(0x5EED1u);
    std::vector<std::vector<uint8_t>> shapes;
    // 0: opaque white.
    shapes.push_back(Shape([](double, double) { return 255.0; }));
    // 1 pixel: one opaque pixel with faint neighbours.
    shapes.push_back(Shape([](double dx, double dy) {
        if (dx == 0 && dy == 0) return 255.0;
        if (std::fabs(dx) + std::fabs(dy) == 1) return 64.0;
        if (std::fabs(dx) == 1 && std::fabs(dy) == 1) return 24.0;
        return 0.0;
    }));
    // 2 disk: radius 28, smoothed over a pixel and a half.
    shapes.push_back(Shape([](double dx, double dy) { return 255 * Clamp01((28.75 - std::hypot(dx, dy)) / 1.5); }));
    // 3 square: 3 to 60 on both axes.
    shapes.push_back(Shape([](double dx, double dy) {
        const double x = dx + 32, y = dy + 32;
        return x >= 3 && x <= 60 && y >= 3 && y <= 60 ? 255.0 : 0.0;
    }));
    // 4 line: 56 x 11 through the centre, opaque core, soft ends and sides.
    shapes.push_back(Shape([](double dx, double dy) {
        const double across = Clamp01((5.5 - std::fabs(dy)) / 2.5), along = Clamp01((28 - std::fabs(dx + 0.5)) / 3);
        return 255 * across * along;
    }));
    // 5 star: five soft points, 222 at the centre.
    shapes.push_back(Shape([](double dx, double dy) {
        const double r = std::hypot(dx, dy), a = std::atan2(-dy, dx) - kPi / 2;
        const double reach = 12 + 18 * (1 - ToNearestArm(a, 5) / (kPi / 5));
        return 222 * std::sqrt(Clamp01(1 - r / reach));
    }));
    // 6 circle: a thin outline of radius 25, 206 at its peak.
    shapes.push_back(Shape([](double dx, double dy) { return 206 * Clamp01(1 - std::fabs(std::hypot(dx, dy) - 25) / 1.5); }));
    // 7 ring: peaks at radius 24 (239) with a faint glow inside.
    shapes.push_back(Shape([](double dx, double dy) {
        const double r = std::hypot(dx, dy);
        const double ring = 239 * Clamp01(1 - std::fabs(r - 24) / 4);
        const double glow = r < 24 ? 40 * r / 24 : 0;
        return std::max(ring, glow);
    }));
    // 8 sphere: 205 at the centre falling to 0 at radius 30.
    shapes.push_back(Shape([](double dx, double dy) {
        const double r = std::hypot(dx, dy) / 30;
        return 205 * Clamp01(1 - r * r);
    }));
    // 9 flare: a bright core whose falloff reaches the border.
    shapes.push_back(Shape([](double dx, double dy) { return 255 * std::exp(-std::hypot(dx, dy) / 9) + 12; }));
    // 10 spark: twelve thin rays from the centre.
    shapes.push_back(Shape([](double dx, double dy) {
        const double r = std::hypot(dx, dy);
        if (r < 1) return 255.0;
        const double off = ToNearestArm(std::atan2(dy, dx), 12) * r;
        return 255 * Clamp01(1 - off / 1.2) * Clamp01(1 - r / 31) + 120 * Clamp01(1 - r / 5);
    }));
    // 11 explosion: a rough cloudy disc of radius about 30, about 190 inside.
    shapes.push_back(Shape([&noise](double dx, double dy) {
        const double n = noise.At(dx + 32, dy + 32);
        const double edge = 27 + 6 * n;
        return 190 * Clamp01((edge - std::hypot(dx, dy)) / 2) * (0.8 + 0.2 * n);
    }));
    // 12 cloud: faint noise over the whole image, 92 at its peak.
    {
        const Noise cloud(0xC10Du);
        double top = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) top = std::max(top, cloud.At(x, y));
        shapes.push_back(Shape([&cloud, top](double dx, double dy) { return 92 * cloud.At(dx + 32, dy + 32) / top; }));
    }
    // 13 smoke: a soft puff, about 200 at the centre.
    shapes.push_back(Shape([&noise](double dx, double dy) {
        const double r = std::hypot(dx, dy), fall = Clamp01(1 - r / 31);
        return 200 * fall * fall * (1 - 0.25 * Clamp01(r / 31) * noise.At(dx + 40, dy + 40));
    }));
    // 14 snow: six arms with side branches and an opaque centre.
    shapes.push_back(Shape([](double dx, double dy) {
        const double r = std::hypot(dx, dy);
        if (r <= 4) return 255.0;
        if (r > 28) return 0.0;
        const double a = std::atan2(dy, dx);
        double best = ToNearestArm(a, 6) * r;
        // Branches leave each arm at 60% of its length, 45 degrees out.
        for (int arm = 0; arm < 6; ++arm) {
            const double aa = arm * kPi / 3, bx = 17 * std::cos(aa), by = 17 * std::sin(aa);
            for (double side : {-1.0, 1.0}) {
                const double ba = aa + side * kPi / 4, ux = std::cos(ba), uy = std::sin(ba);
                const double t = std::clamp((dx - bx) * ux + (dy - by) * uy, 0.0, 7.0);
                best = std::min(best, std::hypot(dx - bx - t * ux, dy - by - t * uy));
            }
        }
        return 255 * Clamp01(1.6 - best);
    }));
    return shapes;
}

// Entry 15: the debug image, decoded to raw RGBA.
std::vector<uint8_t> DebugFont() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, g_DebugFontImage, size_t(g_DebugFontImageLength)))
        Fail("the debug image does not decode");
    image.format = PNG_FORMAT_RGBA;
    if (image.width != uint32_t(DEBUG_FONT_IMAGE_WIDTH) || image.height != uint32_t(DEBUG_FONT_IMAGE_HEIGHT))
        Fail("the debug image has an unexpected size");
    std::vector<uint8_t> out(16 + size_t(image.width) * image.height * 4);
    if (!png_image_finish_read(&image, nullptr, out.data() + 16, 0, nullptr)) Fail("the debug image does not decode");
    std::memcpy(out.data(), "RAW ", 4);
    Put32(out, 4, image.width);
    Put32(out, 8, image.height);
    Put32(out, 12, 0);
    return out;
}

bool InsidePolygon(double x, double y, const std::vector<std::pair<double, double>>& p) {
    bool inside = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++)
        if ((p[i].second > y) != (p[j].second > y) &&
            x < (p[j].first - p[i].first) * (y - p[i].second) / (p[j].second - p[i].second) + p[i].first)
            inside = !inside;
    return inside;
}

void AppendChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
    const uint32_t n = uint32_t(body.size());
    const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    out.insert(out.end(), length, length + 4);
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = uint32_t(crc32(0, out.data() + start, uInt(out.size() - start)));
    const uint8_t c[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    out.insert(out.end(), c, c + 4);
}

// Entry 16: an arrow pointer (black, white outline) as a 64 x 64 PNG, padded before its end chunk by
// a text chunk to exactly 3,018 bytes.
std::vector<uint8_t> Pointer() {
    const std::vector<std::pair<double, double>> arrow = {{2, 2}, {2, 44}, {12, 34}, {20, 52}, {27, 49}, {19, 31}, {33, 31}};
    std::vector<uint8_t> rgba(size_t(kSize) * kSize * 4, 0);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            bool near = false;
            for (int oy = -1; oy <= 1 && !near; ++oy)
                for (int ox = -1; ox <= 1 && !near; ++ox) near = InsidePolygon(cx + ox * 1.5, cy + oy * 1.5, arrow);
            uint8_t* p = &rgba[(size_t(y) * kSize + size_t(x)) * 4];
            if (InsidePolygon(cx, cy, arrow)) p[3] = 255;
            else if (near) p[0] = p[1] = p[2] = p[3] = 255;
        }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = kSize;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) Fail("the pointer does not encode");
    std::vector<uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr)) Fail("the pointer does not encode");
    png.resize(size);
    // IEND is the last 12 bytes: the text chunk goes before it.
    const std::vector<uint8_t> end(png.end() - 12, png.end());
    png.resize(png.size() - 12);
    const char keyword[] = "Comment";
    if (png.size() + 12 + sizeof keyword + 12 > kPointerSize) Fail("the pointer does not fit its size");
    std::vector<uint8_t> text(keyword, keyword + sizeof keyword);  // keyword and its NUL
    text.resize(kPointerSize - png.size() - 12 - 12, ' ');
    AppendChunk(png, "tEXt", text);
    png.insert(png.end(), end.begin(), end.end());
    if (png.size() != kPointerSize) Fail("the pointer has the wrong size");
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) Fail("usage: make_builtin_images OUTPUT.cpp");
    std::vector<std::vector<uint8_t>> entries;
    for (const auto& alpha : Shapes()) entries.push_back(Raw(kSize, kSize, alpha));
    entries.push_back(DebugFont());
    entries.push_back(Pointer());
    if (entries.size() != kEntries) Fail("wrong entry count");

    std::vector<uint8_t> table(256);
    Put32(table, 0, kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) {
        table.resize((table.size() + 127) / 128 * 128);
        Put32(table, 4 + 8 * i, uint32_t(entries[i].size()));
        Put32(table, 8 + 8 * i, uint32_t(table.size()));
        table.insert(table.end(), entries[i].begin(), entries[i].end());
    }

    FILE* out = std::fopen(argv[1], "w");
    if (!out) Fail("cannot write the output");
    std::fprintf(out,
                 "// GENERATED at build time by tools/builtin_images/make_builtin_images.cpp: the built-in image\n"
                 "// table. Do not edit.\n#include <cstdint>\n\nextern const uint8_t g_BuiltinImageTable[];\n"
                 "extern const uint32_t g_BuiltinImageTableLength;\n"
                 "const uint32_t g_BuiltinImageTableLength = %zu;\n"
                 "alignas(16) const uint8_t g_BuiltinImageTable[%zu] = {\n",
                 table.size(), table.size());
    for (size_t i = 0; i < table.size(); ++i) std::fprintf(out, "%u,%s", table[i], i % 32 == 31 ? "\n" : "");
    std::fprintf(out, "};\n");
    if (std::fclose(out) != 0) Fail("cannot write the output");
    return 0;
}
