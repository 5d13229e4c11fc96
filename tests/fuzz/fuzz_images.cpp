// Encoded images as a package or a save area hands them over: every decoder (PNG through the slot
// and into a buffer, the QOI-like format plain and packed, JPEG, GIF) and a texture object made
// from the bytes, whose pixels are read back through its source.
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Platform/MemoryManager.h"
#include "fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietConsole();
    // A header may claim any size; keep what one input can allocate within the fuzzer's memory.
    Image_SetMaxPixels(int64_t(1024) * 1024);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    const uint32_t n = uint32_t(size);
    int32_t w, h;
    MM_Free(DecodePNGToBuffer(data, n, &w, &h));
    g_TextureGlobalScale = size & 1 ? 4 : 1;
    DecodePNG(data, n, &w, &h, true);
    FreePNGFile();
    g_TextureGlobalScale = 1;
    GetPNGSize(data, n, &w, &h);
    FreeQOIF(DecodeQOIF(data, n, &w, &h));
    MM_Free(ReadJPEG(data, n, &w, &h));
    MM_Free(ReadGIF(data, n, &w, &h));

    auto* copy = static_cast<uint8_t*>(MM_Alloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    TextureInfo info;
    TextureObject* t = CreateTextureFromData(copy, n, &info, 6, true);
    MM_Free(GR_Texture_ReadPixels(t, -1, -1, 9, 9));
    FreeTexture(t);
    return 0;
}
