// A background: an image of the package that rooms draw as a tiled backdrop and legacy tiles, and
// in new-format data a tile set whose tiles tilemaps place, with the tile geometry and each tile's
// animation frames. The list of backgrounds is in Background_Main.
#pragma once
#include <cstdint>

#include "Files/Code/Code_Guard.h"

class CBitmap32;
struct TexturePageEntry;
struct PackageSpan;

// Reached by index through the list (Background_Get resolves it through the guard) and by the layers
// and tilemaps that draw it; freed only by Guard_Destroy.
class CBackground : public GuardedRecord {
public:
    CBackground() = default;
    CBackground(const CBackground&) = delete;
    CBackground& operator=(const CBackground&) = delete;

    // Reads the record at a package offset. Everything the record points at (its entry, and its
    // frame table: tile count x frames per tile words) must lie in the package, else the load fails
    // naming the background and this gives false.
    bool LoadFromChunk(const PackageSpan& package, uint32_t offset, bool newFormat, const char* name);

    int32_t GetWidth() const { return m_Width; }
    int32_t GetHeight() const { return m_Height; }

    void CreateTexture();
    void MakeTexturePageEntry();
    void FreeTexture();

    // The image's entry as a handle when there is one, else the texture id (-1: no image).
    int64_t GetTexture() const;
    const TexturePageEntry* Entry() const { return m_pEntry; }
    int32_t TextureId() const { return m_TextureId; }

    // Tile t's frame f of its animation: a tile index, or -1 when t or f lies outside the table.
    int32_t GetFrame(int32_t tile, int32_t frame) const;

    // The drawers of legacy tiles, tilemap tiles (angle in degrees; flips are negative scales) and
    // tiled backdrops. A background without an image draws nothing. False when the drawer failed.
    bool Draw(uint32_t colour, float left, float top, float width, float height, float x, float y, float xscale,
              float yscale, float alpha) const;
    bool DrawPart(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top, float width,
                  float height, float x, float y, float xscale, float yscale, float angle, float alpha) const;
    bool DrawTiled(bool across, bool down, uint32_t colour, float x, float y, float xscale, float yscale,
                   float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha) const;

    bool m_Transparent = false, m_Smooth = false, m_Preload = false;
    int32_t m_TileWidth = 0, m_TileHeight = 0;
    int32_t m_TileHSep = 0, m_TileVSep = 0;
    int32_t m_TileColumns = 0;
    int32_t m_FramesPerTile = 0;
    int32_t m_TileCount = 0;
    int64_t m_FrameLength = 0;  // microseconds per animation frame

protected:
    ~CBackground() override;

private:
    void ReleaseEntry();

    int32_t m_Width = 0, m_Height = 0;
    int32_t m_TextureId = -1;
    CBitmap32* m_pBitmap = nullptr;
    const TexturePageEntry* m_pEntry = nullptr;  // into the package (read by value), or owned
    bool m_EntryOwned = false;
    // Tile count x frames per tile int32 words inside the package (they may be unaligned).
    const uint8_t* m_pFrames = nullptr;
};
