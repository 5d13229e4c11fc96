// Opens the headless GL device a drawing benchmark measures on: never a window, even where a window
// system is there, so every run measures the same surfaceless device; and loads sprites written
// with the test kit onto it, or one package shader.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "host/Host_Display.h"
#include "kit/ShaderWriter.h"
#include "kit/SpriteWriter.h"
#include "kit/WrittenChunks.h"

inline bool Bench_OpenDevice(int32_t width, int32_t height) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return Host_Display_Create(width, height) && GR_D3D_Init(nullptr, width, height, 0);
}

// Opens the device at that size and loads the sprites as a package would: texture page entries,
// textures, then the sprite chunk (the package block stays alive for the process, as a game's
// does). False when any step fails (Code_LastLoadError says why).
inline bool Bench_LoadSprites(int32_t width, int32_t height, kit::Package& p, const std::vector<kit::SpriteDef>& sprites) {
    if (!Bench_OpenDevice(width, height)) return false;
    g_TextureLoadManager.CreateMutex();
    g_TextureLoadManager.Init();
    auto chunk = kit::AddSprites(p, sprites);
    const std::vector<uint8_t> bytes = p.Build();
    auto* block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
    std::memcpy(block, bytes.data(), bytes.size());
    const PackageSpan span{block, uint32_t(bytes.size())};
    uint32_t size;
    std::memcpy(&size, block + p.layout.tpag - 4, 4);
    if (!TexturePageEntries_Load(block + p.layout.tpag, size, span)) return false;
    std::memcpy(&size, block + p.layout.txtr - 4, 4);
    if (!Textures_Load(block + p.layout.txtr, size, span)) return false;
    Sprite_Init();
    return Sprite_Load(block + chunk->chunk, chunk->chunkSize, span, chunk->wroteNewFormat);
}

// Loads a package holding one shader (the fragment source given, the kit's vertex source) into the
// shader table: true when shader 0 built. The package bytes stay in `package` (the shader table
// keeps pointers into them).
inline bool Bench_LoadShader(std::vector<uint8_t>& package, const char* name, const char* fragment) {
    kit::Package p;
    kit::AddShaders(p, {kit::Shader(name, fragment)});
    package = p.Build();
    const kit::ChunkSpan chunk = kit::FindChunk(package, "SHDR");
    return chunk.found &&
           Shaders_Load(&package[chunk.data], chunk.size, PackageSpan{package.data(), uint32_t(package.size())}) &&
           Shader_Get(0) && Shader_Get(0)->program >= 0;
}
