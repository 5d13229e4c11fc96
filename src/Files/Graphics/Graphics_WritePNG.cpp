// write_png_file: RGBA pixels to a PNG file in the save area through a buffered file handle, one
// reported step at a time (libpng's errors come back to the step that was running).
#include <png.h>

#include <csetjmp>
#include <exception>
#include <utility>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/IO/LoadSave.h"
#include "Files/IO/LoadSaveFOpen.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"

namespace {

// A refused allocation raises; the error may not cross libpng's frames. It is kept here, the step
// fails as libpng's own errors do, and it is raised again once libpng's records are gone.
std::exception_ptr s_PngRaised;

void WriteToHandle(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<LoadSaveFile*>(png_get_io_ptr(png));
    bool written = false;
    try {
        written = LoadSave_FWrite(data, 1, int64_t(length), file) == int64_t(length);
    } catch (...) {
        s_PngRaised = std::current_exception();
    }
    if (!written) png_error(png, "write failed");
}

void FlushNothing(png_structp) {}

// libpng's own warnings and errors are not printed: each failing step prints its line instead.
void QuietWarning(png_structp, png_const_charp) {}
void ErrorToStep(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The libpng part, kept free of C++ objects: an error jumps back into it. True when every step
// succeeded; the caller owns and closes the file.
bool WritePng(LoadSaveFile* file, const uint8_t* pixels, int32_t width, int32_t height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorToStep, QuietWarning);
    if (!png) {
        ConsoleChannel.Printf("[write_png_file] png_create_write_struct failed\n");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        ConsoleChannel.Printf("[write_png_file] png_create_info_struct failed\n");
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    png_bytep* volatile rows = nullptr;
    volatile bool ok = false;
    do {
        if (setjmp(png_jmpbuf(png))) {
            ConsoleChannel.Printf("[write_png_file] Error during init_io\n");
            break;
        }
        png_set_write_fn(png, file, WriteToHandle, FlushNothing);

        if (setjmp(png_jmpbuf(png))) {
            ConsoleChannel.Printf("[write_png_file] Error during writing header\n");
            break;
        }
        png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);

        if (setjmp(png_jmpbuf(png))) {
            ConsoleChannel.Printf("[write_png_file] Error during writing bytes\n");
            break;
        }
        try {
            rows = static_cast<png_bytep*>(MM_Alloc(sizeof(png_bytep) * size_t(height)));
        } catch (...) {
            s_PngRaised = std::current_exception();
        }
        if (!rows) png_error(png, "no memory for the row pointers");
        for (int32_t y = 0; y < height; ++y)
            rows[y] = const_cast<png_bytep>(pixels + size_t(y) * size_t(width) * 4);
        png_write_image(png, rows);

        if (setjmp(png_jmpbuf(png))) {
            ConsoleChannel.Printf("[write_png_file] Error during end of write\n");
            break;
        }
        png_write_end(png, nullptr);
        ok = true;
    } while (false);
    MM_Free(rows);
    png_destroy_write_struct(&png, &info);
    if (s_PngRaised) std::rethrow_exception(std::exchange(s_PngRaised, nullptr));
    return ok;
}

}  // namespace

bool write_png_file(const char* name, const uint8_t* pixels, int32_t width, int32_t height) {
    char path[LOADSAVE_PATH_SIZE];
    if (!name || LoadSave_MapSavePath(path, name) != 0) return false;
    File_CreateDirectoryForPath(path);
    LoadSaveFile* file = LoadSave_FOpen(name, "wb");
    if (!file) return false;
    // Sizes libpng would refuse, or pixels that are missing, fail at the header like libpng's own refusal.
    bool ok = pixels && width > 0 && height > 0;
    if (!ok) {
        ConsoleChannel.Printf("[write_png_file] Error during writing header\n");
    } else {
        try {
            ok = WritePng(file, pixels, width, height);
        } catch (...) {
            // A refused allocation raises part way through: the handle goes, storing nothing.
            file->writing = false;
            LoadSave_FClose(file);
            throw;
        }
    }
    // A failed write leaves the old file as it was: the handle is closed without storing the
    // partial bytes.
    if (!ok) file->writing = false;
    return LoadSave_FClose(file) != 0 && ok;
}
