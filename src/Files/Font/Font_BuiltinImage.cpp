// Texture objects of the built-in image table. Only the debug image is in this run-time.
#include <cstring>

#include "Files/Font/Font_Data.h"
#include "Files/Function/Function_Pending.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Platform/MemoryManager.h"

TextureObject* BuiltinImage_CreateTexture(int32_t index) {
    if (index != BUILTIN_IMAGE_DEBUG_FONT) {
        if (index >= 0 && index < BUILTIN_IMAGE_DEBUG_FONT) Pending_Notice("Built-in particle shape images");
        return nullptr;
    }
    // The texture takes its source as an MM block it frees, so it gets a copy of the image.
    auto* data = static_cast<uint8_t*>(MM_Alloc(size_t(g_DebugFontImageLength)));
    std::memcpy(data, g_DebugFontImage, size_t(g_DebugFontImageLength));
    TextureInfo info{};
    TextureObject* texture = CreateTextureFromData(data, uint32_t(g_DebugFontImageLength), &info, 6, false);
    if (!texture) MM_Free(data);
    return texture;
}
