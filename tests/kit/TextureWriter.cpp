// Test kit: texture images and side files.
#include "kit/TextureWriter.h"

#include <png.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace kit {

// Calls libpng twice: with no buffer it only reports the size needed, then it writes into a buffer
// of that size. The row stride of 0 means tightly packed rows.
std::vector<uint8_t> PngImage(const uint8_t* rgba, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = uint32_t(width);
    image.height = uint32_t(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr))
        throw std::runtime_error("PngImage: cannot size the image");
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba, 0, nullptr))
        throw std::runtime_error("PngImage: cannot write the image");
    // The second call sets size to the bytes really written.
    out.resize(size);
    return out;
}

// The header is 16 bytes, its words little-endian, so a 2 x 2 image gives 32 bytes.
std::vector<uint8_t> RawImage(const uint8_t* rgba, int width, int height) {
    std::vector<uint8_t> out = {'R', 'A', 'W', ' '};
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    u32(uint32_t(width));
    u32(uint32_t(height));
    u32(0);
    out.insert(out.end(), rgba, rgba + size_t(width) * size_t(height) * 4);
    return out;
}

// The lowest byte comes first: 0xFF0000FF is stored as FF 00 00 FF, opaque red.
std::vector<uint8_t> SolidPixels(int width, int height, uint32_t colour) {
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < out.size(); i += 4)
        for (int k = 0; k < 4; ++k) out[i + size_t(k)] = uint8_t(colour >> (8 * k));
    return out;
}

std::vector<uint8_t> QuadrantPixels(int width, int height, const uint32_t colours[4]) {
    std::vector<uint8_t> out(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Odd sizes give the extra column or row to the right or bottom: width 5 splits into 2
            // and 3.
            const bool right = x >= width / 2, bottom = y >= height / 2;
            // The indices run clockwise from the top left.
            const uint32_t c = colours[bottom ? (right ? 2 : 3) : (right ? 1 : 0)];
            for (int k = 0; k < 4; ++k) out[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(k)] = uint8_t(c >> (8 * k));
        }
    return out;
}

void WriteSideFile(const std::string& root, const std::string& relative, const std::vector<uint8_t>& bytes) {
    const std::filesystem::path path = std::filesystem::path(root) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // One check covers both a failed open and a failed write, since either leaves the stream in a
    // failed state.
    if (!f) throw std::runtime_error("WriteSideFile: cannot write " + path.string());
}

PngFile ReadPngFile(const std::string& path) {
    PngFile out;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return out;
    // Set between the two libpng calls: PNG_IMAGE_SIZE depends on the format, and the finishing
    // call converts the pixels to it. If that call fails, ok is false although the size and buffer
    // are filled in.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    out.ok = png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) != 0;
    out.width = image.width;
    out.height = image.height;
    return out;
}

}  // namespace kit
