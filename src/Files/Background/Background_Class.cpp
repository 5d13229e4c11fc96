// The background record: reading it from the package, its texture and page entry, and the three
// drawers rooms and layers call.
#include "Files/Background/Background_Class.h"

#include <cstring>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Platform/MemoryManager.h"

namespace {

// The record's head: name, three flags, entry and version words.
constexpr uint32_t kHeadBytes = 24;
// A tile set's fields run to the frame table at 64.
constexpr uint32_t kTileSetBytes = 64;
constexpr float kDegreesToRadians = 3.1415927f / 180.0f;

// Copies the entry out before reading it, since one that points into the package can sit at an
// offset that is not aligned for the struct.
int32_t FrameWidthOf(const TexturePageEntry* e) {
    TexturePageEntry v;
    std::memcpy(&v, e, sizeof v);
    return v.frameWidth;
}

int32_t FrameHeightOf(const TexturePageEntry* e) {
    TexturePageEntry v;
    std::memcpy(&v, e, sizeof v);
    return v.frameHeight;
}

}  // namespace

// An owned entry holds this texture's id as its page, so the entry goes before the texture.
CBackground::~CBackground() {
    delete m_pBitmap;
    m_pBitmap = nullptr;
    ReleaseEntry();
    FreeTexture();
}

// Only an entry made by MakeTexturePageEntry is unregistered and freed. One that points into the
// package belongs to the package, so just the pointer is dropped.
void CBackground::ReleaseEntry() {
    if (m_EntryOwned && m_pEntry) {
        // Unregistered while the memory is still live, so the registry never holds the address of
        // a freed entry.
        GR_TPE_Unregister(m_pEntry);
        MM_Free(const_cast<TexturePageEntry*>(m_pEntry));
    }
    m_pEntry = nullptr;
    m_EntryOwned = false;
}

bool CBackground::LoadFromChunk(const PackageSpan& package, uint32_t offset, bool newFormat, const char* name) {
    // Clears the image of an earlier load first, so a failure further down leaves no old entry or
    // texture in use.
    delete m_pBitmap;
    m_pBitmap = nullptr;
    m_Width = m_Height = 0;
    m_Transparent = m_Smooth = m_Preload = false;
    ReleaseEntry();
    FreeTexture();
    m_TileWidth = m_TileHeight = m_TileHSep = m_TileVSep = m_TileColumns = 0;

    if (!name) name = "";
    PackageReader r(package, "BGND", offset, kHeadBytes);
    r.U32();  // the name, read by the list
    m_Transparent = r.S32() != 0;
    m_Smooth = r.S32() != 0;
    m_Preload = r.S32() != 0;
    const uint32_t entryAt = r.U32();
    const int32_t version = r.S32();
    if (!r.Ok()) return r.Fail("background \"%.60s\": its record at offset %u lies outside the package", name, offset);

    // An entry offset of 0 means no image: the size stays 0 x 0 and m_pEntry stays null.
    if (entryAt != 0) {
        PackageReader e = r.Entry(entryAt, uint32_t(sizeof(TexturePageEntry)));
        if (!e.Ok())
            return r.Fail("background \"%.60s\": its page entry at offset %u lies outside the package", name, entryAt);
        m_pEntry = reinterpret_cast<const TexturePageEntry*>(package.base + entryAt);
        m_Width = FrameWidthOf(m_pEntry);
        m_Height = FrameHeightOf(m_pEntry);
    }

    // Older records end after the head, so the load succeeds here with tile sizes, separations and
    // columns at 0.
    if (!newFormat || version < 2) return true;
    // A second reader covers the same record with the longer length. The 24 head bytes, seven
    // words, one skipped word and the 8-byte frame length add up to 64, where the frame table
    // starts.
    PackageReader t(package, "BGND", offset, kTileSetBytes);
    if (!t.Seek(kHeadBytes))
        return t.Fail("background \"%.60s\": its tile-set record at offset %u lies outside the package", name, offset);
    const int32_t tileWidth = t.S32(), tileHeight = t.S32();
    const int32_t hsep = t.S32(), vsep = t.S32();
    const int32_t columns = t.S32();
    const int32_t frames = t.S32();
    const int32_t tiles = t.S32();
    // Steps over one word so that the next read starts at the 8-byte frame length, 56 bytes into
    // the record.
    t.U32();
    const int64_t frameLength = int64_t(t.U64());
    if (!t.Ok()) return false;
    // Negative counts must go before the casts below, which would turn them into huge unsigned
    // values.
    if (frames < 0 || tiles < 0)
        return t.Fail("background \"%.60s\": %d tiles of %d frames is not a frame table", name, tiles, frames);
    // Two counts below 2^31 times 4 still fit in 64 bits, so the product cannot wrap. 3 tiles of 2
    // frames need 24 bytes. The UINT32_MAX test then keeps the narrowing cast for Has from cutting
    // the size short.
    const uint64_t tableBytes = uint64_t(tiles) * uint64_t(frames) * 4u;
    const uint32_t tableAt = offset + kTileSetBytes;
    if (tableBytes > 0 && (tableBytes > UINT32_MAX || !package.Has(tableAt, uint32_t(tableBytes))))
        return t.Fail("background \"%.60s\": its frame table of %d tiles x %d frames at offset %u lies outside "
                      "the package",
                      name, tiles, frames, tableAt);
    m_TileWidth = tileWidth, m_TileHeight = tileHeight;
    m_TileHSep = hsep, m_TileVSep = vsep;
    m_TileColumns = columns;
    m_FramesPerTile = frames;
    m_TileCount = tiles;
    m_FrameLength = frameLength;
    // With an empty table this address was not range-checked, but GetFrame rejects every index
    // when either count is 0 and so never reads through it.
    m_pFrames = package.base + tableAt;
    return true;
}

// Call this before MakeTexturePageEntry, which copies the texture id into the entry it builds.
void CBackground::CreateTexture() {
    FreeTexture();
    if (!m_pBitmap) return;
    m_TextureId = GR_Texture_CreateFromBitmap32(m_pBitmap);
    if (m_Preload && m_TextureId >= 0) GR_Texture_Preload(m_TextureId);
}

void CBackground::MakeTexturePageEntry() {
    // An entry from the package is kept. An owned one is rebuilt, because it describes an earlier
    // bitmap and texture.
    if (m_pEntry && !m_EntryOwned) return;
    ReleaseEntry();
    // A background whose record names no image has neither entry nor bitmap: it stays without.
    if (!m_pBitmap) return;
    auto* e = static_cast<TexturePageEntry*>(MM_Alloc(sizeof(TexturePageEntry)));
    std::memset(e, 0, sizeof *e);
    const auto w = int16_t(m_pBitmap->GetWidth()), h = int16_t(m_pBitmap->GetHeight());
    // The entry covers the whole bitmap uncropped; the fields not set here stay zero from the
    // memset.
    e->width = e->cropWidth = e->frameWidth = w;
    e->height = e->cropHeight = e->frameHeight = h;
    e->page = int16_t(m_TextureId);
    m_pEntry = e;
    m_EntryOwned = true;
    GR_TPE_Register(e);
}

void CBackground::FreeTexture() {
    if (m_TextureId >= 0) GR_Texture_Free(m_TextureId);
    // The id returns to -1, so a repeated call frees nothing and the drawers see no texture.
    m_TextureId = -1;
}

int64_t CBackground::GetTexture() const {
    // The handle is the entry's address itself, so it is valid only as long as the entry is.
    if (m_pEntry) return int64_t(reinterpret_cast<uintptr_t>(m_pEntry));
    return m_TextureId;
}

int32_t CBackground::GetFrame(int32_t tile, int32_t frame) const {
    if (!m_pFrames || tile < 0 || tile >= m_TileCount || frame < 0 || frame >= m_FramesPerTile) return -1;
    int32_t v;
    // With 3 frames per tile, frame 1 of tile 2 is word 2 * 3 + 1 = 7, at byte 28. The index is
    // computed in 64 bits, and memcpy copes with an unaligned table.
    std::memcpy(&v, m_pFrames + 4 * (int64_t(tile) * m_FramesPerTile + frame), 4);
    return v;
}

bool CBackground::Draw(uint32_t colour, float left, float top, float width, float height, float x, float y, float xs,
                       float ys, float alpha) const {
    // The entry takes precedence over the bare texture in all three drawers. Having neither counts
    // as success, as there is nothing to draw.
    if (m_pEntry) return GR_TPE_DrawPart(m_pEntry, colour, left, top, width, height, x, y, xs, ys, 0, alpha);
    if (m_TextureId < 0) return true;
    return GR_Texture_DrawPart(m_TextureId, colour, left, top, width, height, x, y, xs, ys, 0, alpha);
}

bool CBackground::DrawPart(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top, float width,
                           float height, float x, float y, float xs, float ys, float angle, float alpha) const {
    // The graphics calls take radians: 90 degrees becomes about 1.5708.
    const float radians = angle * kDegreesToRadians;
    if (m_pEntry)
        return GR_TPE_DrawGeneral(m_pEntry, c1, c2, c3, c4, left, top, width, height, x, y, xs, ys, radians, alpha);
    if (m_TextureId < 0) return true;
    return GR_Texture_DrawGeneral(m_TextureId, c1, c2, c3, c4, left, top, width, height, x, y, xs, ys, radians,
                                  alpha);
}

bool CBackground::DrawTiled(bool across, bool down, uint32_t colour, float x, float y, float xs, float ys,
                            float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha) const {
    if (m_pEntry) return GR_TPE_DrawTiled(m_pEntry, across, down, colour, 0, 0, x, y, xs, ys, alpha);
    if (m_TextureId < 0) return true;
    return GR_Texture_DrawTiled(m_TextureId, across, down, colour, 0, 0, x, y, xs, ys, areaLeft, areaTop, areaWidth,
                                areaHeight, alpha);
}
