// Texture pages and page entries: the page table and its constructors, the lookup that lends a
// fallback texture while a page is not resident, the TXTR, TPAG and EMBI chunk readers, the drawers
// of pages and entries (Graphics_TextureDraw.cpp), and texture groups with the load manager
// (Graphics_TextureGroup.cpp).
#pragma once
#include <cstdint>

struct TextureObject;
struct PackageSpan;

struct TexturePage {
    TextureObject* texture;  // null while an external page is not loaded; a fallback while borrowed
    uint16_t width, height;  // the region of the texture in use
    float texelWidth, texelHeight;
    uint16_t textureWidth, textureHeight;
    int32_t prebuiltMips;
    int32_t entryNumber;  // TXTR entry, -1 for pages made at run time
    int32_t numberInGroup;
    int32_t group;  // -1 none
    int32_t loadError;
    uint8_t inUse;
    uint8_t borrowed;
    uint8_t internal;  // the owning group is internal: loaded on first use whatever the mode
};

// 22 bytes, little-endian, the same in the package and in memory (package entries are used in place).
struct TexturePageEntry {
    int16_t x, y, width, height;
    int16_t xOffset, yOffset;
    int16_t cropWidth, cropHeight;  // the trimmed image, in frame pixels
    int16_t frameWidth, frameHeight;
    int16_t page;  // a TXTR entry number in the file, a page index once loaded
};
static_assert(sizeof(TexturePageEntry) == 22);

struct EmbeddedImage {
    const char* name;
    TexturePageEntry* entry;
};

// ---- the page table ----------------------------------------------------------------------------
int32_t GR_Texture_Count();
int32_t GR_Texture_CreateEmpty(int32_t width, int32_t height, bool renderTarget, int32_t kind);
// The texture object takes the data as its source (an MM block, or memory inside the package).
int32_t GR_Texture_CreateFromData(uint8_t* data, uint32_t length);
int32_t GR_Texture_CreateFromTextureObject(TextureObject* texture, int32_t width, int32_t height);
int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const uint8_t* data, int32_t length);
class CBitmap32;
int32_t GR_Texture_CreateFromBitmap32(const CBitmap32* bitmap);
// A page whose texture reads the bitmap's pixels rather than a copy: the bitmap must outlive the
// page and stay unchanged while the page exists (sprites free their frame pages before their
// bitmaps, and make new pages after changing one).
int32_t GR_Texture_CreateSharingBitmap32(const CBitmap32* bitmap);
int32_t GR_Texture_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* coverage);
int32_t GR_Texture_CreateFromTXTR(uint8_t* image, uint32_t length, bool mayScale);

TexturePage* GR_Texture_Get(int32_t index, int32_t force, int32_t request, int32_t synchronous, int32_t allowGroup);
TexturePage* GR_Texture_GetIfUsed(int32_t index);
bool GR_Texture_Prepare(int32_t index, int32_t force, int32_t request, int32_t synchronous, int32_t allowGroup);
// The texture object of a page record (null for none).
TextureObject* GR_TexturePage_Texture(const TexturePage* page);
TextureObject* GR_Texture_GetTextureObject(int32_t index);
float GR_Texture_GetUVWidth(int32_t index);
float GR_Texture_GetUVHeight(int32_t index);
void GR_Texture_Preload(int32_t index);
void GR_Texture_SetPriority(int32_t index, int32_t priority);
void GR_Texture_Free(int32_t index);
void GR_Texture_FreeAll();
void GR_Texture_FreeTable();
// keepTargets spares every render target's texture (each surface's, whether or not it is being drawn
// into): a target's pixels live only in its GL texture.
void GR_Texture_ReleaseAllGL(bool keepTargets = false);
// The page a TXTR entry became, -1 for none.
int32_t GR_Texture_PageOfEntry(int32_t entryNumber);
// Whether the package's TXTR chunk has been read (its entries mapped to pages).
bool GR_Texture_EntriesMapped();

// ---- page entries -------------------------------------------------------------------------------
// An entry whose page field named no TXTR entry: it draws nothing.
bool GR_TPE_IsUnmapped(const TexturePageEntry* entry);
// Entries made at run time (backgrounds, fonts) are known once registered, until unregistered.
void GR_TPE_Register(const TexturePageEntry* entry);
void GR_TPE_Unregister(const TexturePageEntry* entry);
// The entry a script value names, when it is the address of an entry the page code knows (one of
// the package's page entries or a registered one); null for anything else.
const TexturePageEntry* GR_TPE_FromAddress(uint64_t value);
// A script texture value as a page index: the page itself when it is resident, else the page of the
// known entry it names, else -1.
int32_t GR_Texture_FromScriptValue(int64_t value);
int32_t GR_TPE_Count();
TexturePageEntry* GR_TPE_Get(int32_t index);

// ---- chunk readers -------------------------------------------------------------------------------
// Remembers the TPAG list (counts and offsets checked; entries used in place).
bool TexturePageEntries_Load(uint8_t* data, uint32_t size, const PackageSpan& package);
// TXTR: a page per entry, then the TPAG page fields rewritten and the texture groups resolved.
bool Textures_Load(uint8_t* data, uint32_t size, const PackageSpan& package);
bool EmbeddedImages_Load(uint8_t* data, uint32_t size, const PackageSpan& package);
void EmbeddedImage_FindFallback();
const EmbeddedImage* EmbeddedImage_Find(const char* name, bool substring);
const EmbeddedImage* EmbeddedImage_Fallback();
// Forgets the TPAG list, the entry mapping, the embedded images and the registered entries (the
// package they point into is going).
void Textures_FreePackageData();

// ---- drawers (Graphics_TextureDraw.cpp) ------------------------------------------------------------
bool GR_Texture_Draw(int32_t page, float x, float y);
bool GR_TPE_Draw(TexturePageEntry* entry, float x, float y);
bool GR_Texture_DrawExt(int32_t page, uint32_t colour, float ox, float oy, float x, float y, float xs, float ys,
                        float angle, float alpha);
bool GR_TPE_DrawExt(TexturePageEntry* entry, uint32_t colour, float ox, float oy, float x, float y, float xs,
                    float ys, float angle, float alpha);
bool GR_Texture_DrawPart(int32_t page, uint32_t colour, float left, float top, float width, float height, float x,
                         float y, float xs, float ys, float angle, float alpha);
bool GR_TPE_DrawPart(const TexturePageEntry* entry, uint32_t colour, float left, float top, float width, float height,
                     float x, float y, float xs, float ys, float angle, float alpha);
bool GR_Texture_DrawGeneral(int32_t page, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                            float width, float height, float x, float y, float xs, float ys, float angle, float alpha);
bool GR_TPE_DrawGeneral(const TexturePageEntry* entry, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left,
                        float top, float width, float height, float x, float y, float xs, float ys, float angle,
                        float alpha);
// Cuts a tiling area (left, top, right, bottom) to what the current view shows through the world
// matrix, on the axes tiled; unchanged under a camera that is not plain 2D, before any view was set,
// or under a world matrix that is not an invertible 2D affine one.
void GR_TileArea_ToView(bool across, bool down, double area[4]);
bool GR_Texture_DrawTiled(int32_t page, bool across, bool down, uint32_t colour, float ox, float oy, float x, float y,
                          float xs, float ys, float areaLeft, float areaTop, float areaWidth, float areaHeight,
                          float alpha);
bool GR_TPE_DrawTiled(const TexturePageEntry* entry, bool across, bool down, uint32_t colour, float ox, float oy,
                      float x, float y, float xs, float ys, float alpha);
// Points are x, y pairs in corner order.
bool GR_TPE_DrawQuad(const TexturePageEntry* entry, uint32_t colour, const float points[8], float alpha);
bool GR_TextureObject_DrawQuad(TextureObject* texture, const uint32_t colours[4], const float points[8], float u0,
                               float v0, float u1, float v1);
