// Loads the texture chunks of a kit-built package the way the chunk walk does, on a real GL device,
// and frees pages, groups and the package again afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"
#include "Files/Particle/BuiltinImages.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/MemoryManager.h"
#include "kit/PackageWriter.h"
#include "kit/QOIFWriter.h"
#include "kit/TextureWriter.h"

namespace texfix {

class TextureTest : public gltest::GLTest {
protected:
    int32_t Width() const override { return 64; }
    int32_t Height() const override { return 64; }
    void SetUp() override {
        gltest::GLTest::SetUp();
        BuiltinImages_Register(g_BuiltinImageTable);  // as the runner does first: the debug font's image
        g_TextureLoadManager.CreateMutex();
        g_TextureLoadManager.Init();
        GR_Draw_Init();
        GR_D3D_Clear(0xFF000000u, 0, 3, 1.0f);
    }
    void TearDown() override {
        DropTextures();
        FreePackage();
        gltest::GLTest::TearDown();
    }
    // Forgets every page, group and entry the loaded package made, and what the batch holds of them.
    static void DropTextures() {
        GR_Batch_Reset();
        g_TextureLoadManager.Clear();
        g_TextureLoadManager.Init();
        GR_Texture_FreeAll();
        TextureGroups_Free();
        Textures_FreePackageData();
    }
    void FreePackage() {
        MM_Free(g_GamePackage.base);
        g_GamePackage.base = nullptr;
        g_GamePackage.size = 0;
    }
    // Builds the package into memory as the loaded package and runs the texture readers in file
    // order; false (with the load error kept) when one refuses its chunk.
    bool Load(kit::Package& package) {
        bytes = package.Build();
        FreePackage();
        g_GamePackage.base = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
        std::memcpy(g_GamePackage.base, bytes.data(), bytes.size());
        g_GamePackage.size = uint32_t(bytes.size());
        Code_ClearLoadError();
        return ReadChunks(package.layout);
    }
    // Runs the readers again over the loaded package (after a test changed its bytes).
    bool ReadChunks(const kit::Package::Layout& layout) {
        const PackageSpan span{g_GamePackage.base, g_GamePackage.size};
        struct Step {
            uint32_t at;
            bool (*read)(uint8_t*, uint32_t, const PackageSpan&);
        } steps[] = {{layout.tgin, TextureGroups_Load},
                     {layout.tpag, TexturePageEntries_Load},
                     {layout.txtr, Textures_Load},
                     {layout.embi, EmbeddedImages_Load}};
        for (const Step& s : steps) {
            if (!s.at) continue;
            uint32_t size;
            std::memcpy(&size, g_GamePackage.base + s.at - 4, 4);
            if (!s.read(g_GamePackage.base + s.at, size, span)) return false;
        }
        EmbeddedImage_FindFallback();
        return true;
    }
    // Frees every page but the white one and forgets the package's groups and entries, so that one
    // test can load several packages.
    void DropAll() {
        g_TextureLoadManager.Clear();
        for (int32_t i = 0; i < GR_Texture_Count(); ++i)
            if (i != GR_WhiteTexture) GR_Texture_Free(i);
        TextureGroups_Free();
        Textures_FreePackageData();
    }
    TexturePageEntry* Entry(size_t i) { return GR_TPE_Get(int32_t(i)); }

    std::vector<uint8_t> bytes;
};

// Changes the loaded package in place.
inline void Poke32(uint32_t at, uint32_t v) { std::memcpy(g_GamePackage.base + at, &v, 4); }

inline std::vector<uint8_t> Raw(int w, int h, uint32_t colour) {
    const auto px = kit::SolidPixels(w, h, colour);
    return kit::RawImage(px.data(), w, h);
}

}  // namespace texfix
