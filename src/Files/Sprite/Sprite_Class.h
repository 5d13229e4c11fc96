// A sprite: frames (texture-page entries of the package, or frame bitmaps made at run time), an
// origin, a bounding box and collision masks, plus the vector, skeletal and nine-slice data of the
// other kinds of sprite. Records come from the package's SPRT chunk (Sprite_Class.cpp), boxes and
// pixel tests are in Sprite_Collision.cpp, the draw family in Sprite_Draw.cpp and the table in
// Sprite_Main.cpp.
#pragma once
#include <cstdint>

#include "Files/Code/Code_Guard.h"
#include "Files/Sprite/Sprite_NineSlice.h"

class CInstance;

// The instance being drawn (set around an instance's draw), which skeleton drawing and the skeleton
// box updates read.
extern CInstance* g_pDrawnInstance;
class CBitmap32;
class TBitmap;
class TBitmapFrames;
class CSequence;
class CSkeletonAnimationData;
struct TexturePageEntry;
struct PackageSpan;

// An instance's bounding box in room coordinates.
struct CollisionBox {
    float left, top, right, bottom;
};

constexpr int32_t SPRITE_TYPE_BITMAP = 0;
constexpr int32_t SPRITE_TYPE_VECTOR = 1;
constexpr int32_t SPRITE_TYPE_SKELETAL = 2;

constexpr int32_t BBOX_MODE_AUTOMATIC = 0;
constexpr int32_t BBOX_MODE_FULL = 1;
constexpr int32_t BBOX_MODE_MANUAL = 2;

// Kinds of mask SetCollisionMask builds.
constexpr int32_t MASK_KIND_PRECISE = 0;
constexpr int32_t MASK_KIND_RECTANGLE = 1;
constexpr int32_t MASK_KIND_ELLIPSE = 2;
constexpr int32_t MASK_KIND_DIAMOND = 3;

// One bit per pixel, most significant bit first, rows of (width + 7) >> 3 bytes.
struct CollisionMask {
    int32_t size;
    uint8_t* bits;
};

// What the reader of a record needs to know besides the record.
struct VectorPixelBudget;
struct SpriteLoadContext {
    const PackageSpan* package;
    uint32_t chunkEnd;  // package offset one past the SPRT chunk: records lie inside it
    bool newFormat;
    // What the embedded bitmaps of the load's vector sprites may still decode to (null: a budget
    // for each sprite).
    VectorPixelBudget* vectorPixels = nullptr;
};

// Reached by index through the table (Sprite_Get resolves it through the guard), by instances and by
// fonts made from it; freed only by Guard_Destroy.
class CSprite : public GuardedRecord {
public:
    CSprite();
    CSprite(const CSprite&) = delete;
    CSprite& operator=(const CSprite&) = delete;

    void Clear();
    // Reads the record at a package offset; a record whose counts, lengths or offsets do not fit
    // the chunk or the package fails the load (the message names the sprite) and gives false.
    bool LoadFromChunk(uint32_t offset, const SpriteLoadContext& context, const char* name);

    // ---- made at run time (Sprite_Runtime.cpp) ----
    // An image file (save area first, then bundle) split into frames; a ".json" name is tried as
    // skeleton data first. The preload argument is not read: such sprites always preload.
    bool LoadFromFile(const char* name, int32_t frames, bool precise, bool removeBack, bool smooth, bool preload,
                      int32_t xo, int32_t yo, bool plainCopy);
    // A vector sprite file.
    bool LoadVectorFile(const char* name, int32_t xo, int32_t yo);
    bool LoadFromPNGData(const uint8_t* data, uint32_t length, int32_t frames, bool precise, bool removeBack,
                         bool smooth, int32_t xo, int32_t yo, bool plainCopy);
    bool LoadFromJPEGData(const uint8_t* data, uint32_t length, int32_t frames, bool precise, bool removeBack,
                          bool smooth, int32_t xo, int32_t yo, bool plainCopy);
    bool LoadFromGIFData(const uint8_t* data, uint32_t length, int32_t frames, bool precise, bool removeBack,
                         bool smooth, int32_t xo, int32_t yo, bool plainCopy);
    // RGBA pixels as a strip of frames (width / frames wide each); textures, entries, box, masks.
    bool SetFromPixels(const uint8_t* pixels, int32_t w, int32_t h, int32_t frames, bool precise, bool removeBack,
                       bool smooth, int32_t xo, int32_t yo, bool plainCopy);
    // The same from a memory-manager block, which the sprite takes over (it is freed whatever
    // happens): a decoded image becomes the frame bitmaps with at most one copy, the split.
    bool SetFromOwnedPixels(uint8_t* pixels, int32_t w, int32_t h, int32_t frames, bool precise, bool removeBack,
                            bool smooth, int32_t xo, int32_t yo, bool plainCopy);
    void LoadStrip(TBitmapFrames* holder, bool removeBack, bool smooth, int32_t frames, bool plainCopy);
    // LoadStrip's work on a strip that is a bitmap already, taken over (null: nothing to load).
    void LoadStripBitmap(CBitmap32* strip, bool removeBack, bool smooth, int32_t frames, bool plainCopy);
    // One frame from an image (the name and index are kept).
    void SetFromImage(TBitmap* image, bool precise, bool removeBack, bool smooth, bool preload, int32_t xo,
                      int32_t yo, bool plainCopy);
    // Appends a frame, resized to the sprite's size (an empty sprite takes the image's).
    void AddFrameFromImage(TBitmap* image, bool removeBack, bool smooth, bool plainCopy);
    // Appends copies of the source's frames resized to this sprite's size; raises when either
    // sprite draws from the package's pages.
    void Merge(const CSprite* source);
    void SetAlphaFromSprite(const CSprite* source);
    // Every frame side by side on opaque black, each bitmap clipped to its slot; null (missing set)
    // when a frame has no bitmap of its own, or when the strip would be too large.
    TBitmap* GetStripImage(bool* missing) const;
    // This sprite becomes a copy of a bitmap sprite (its name and index stay).
    void Duplicate(const CSprite* source);

    void CreateTextures();
    void CreateFrameEntries();
    void FreeTextures();

    // Entries have as many slots as the record gave; a frame past them has none.
    TexturePageEntry* Entry(int32_t frame) const;
    int32_t EntryCount() const { return m_EntryCount; }
    // The frame's entry (as a handle), else its texture id, else -1.
    int64_t GetTexture(int32_t frame) const;
    // The first frame's texture page, -1 when none.
    int32_t FirstPage() const;
    TBitmap* GetFrameImage(int32_t frame) const;
    float* GetFrameBounds(int32_t frame) const;  // new {left, top, right, bottom}, caller frees (MM_Free)
    // Attaches a nine-slice (null detaches). The sprite deletes a record's nine-slice it drops; one
    // the collector owns is kept reachable through the sprite's reference object.
    void SetNineSlice(NineSlice* nineSlice);
    bool NineSliceEnabled() const { return m_pNineSlice && m_pNineSlice->enabled; }
    bool HasSequence() const { return m_pSequence != nullptr; }
    void FreeVectorData();

    // ---- boxes and masks ----
    void ComputeBoundingBox();
    void ComputeMaxRadius();
    void SetBBoxMode(int32_t mode);
    void SetManualBBox(float left, float top, float right, float bottom);
    void SetCollisionMask(bool separate, int32_t bboxMode, const float rect[4], int32_t kind, uint32_t tolerance);
    void BuildMasksFromBitmaps();
    // Vector sprites: the masks of the vector data's runs (precise sprites only).
    void BuildMasksFromRuns();
    void BuildMask(const CollisionMask* previous, CollisionMask* out, const CBitmap32* bitmap, int32_t kind) const;
    bool ExtractBitmaps();
    void GetScaledBBox(float xscale, float yscale, float* left, float* top, float* right, float* bottom) const;
    const uint8_t* GetMaskBits(int32_t frame) const;
    // Masks the sprite holds, owned or from the record.
    int32_t MaskCount() const { return m_MaskCount > 0 ? m_MaskCount : (RecordMasksFit() ? m_RecordMaskCount : 0); }
    // The record's masks are laid out for the record's frame size and frames: a sprite that is
    // given other frames lets them go (Clear does, and so does a change of frames).
    void DropRecordMasks();
    bool RecordMasksFit() const {
        return m_pRecordMasks && m_RecordMaskCount > 0 && m_Width == m_RecordMaskWidth && m_Height == m_RecordMaskHeight;
    }
    int32_t TestMaskBit(int32_t x, int32_t y, const uint8_t* bits) const;

    static bool PreciseCollisionBBox(const CSprite* a, int32_t frameA, const CollisionBox& boxA, const CSprite* b,
                                     int32_t frameB, const CollisionBox& boxB, float xa, float ya, float sxa,
                                     float sya, float angleA, float xb, float yb, float sxb, float syb, float angleB);
    static bool PreciseCollision(const CSprite* a, int32_t frameA, const CollisionBox& boxA, const CSprite* b,
                                 int32_t frameB, const CollisionBox& boxB, float xa, float ya, float sxa, float sya,
                                 float angleA, float xb, float yb, float sxb, float syb, float angleB);
    bool PointCollision(int32_t frame, const CollisionBox& box, int32_t x, int32_t y, int32_t px, int32_t py,
                        float xscale, float yscale, float angle) const;
    bool RectangleCollision(int32_t frame, const CollisionBox& box, int32_t x, int32_t y, float x1, float y1, float x2,
                            float y2, float xscale, float yscale, float angle) const;
    bool EllipseCollision(int32_t frame, const CollisionBox& box, int32_t x, int32_t y, float x1, float y1, float x2,
                          float y2, float xscale, float yscale, float angle) const;
    bool LineCollision(int32_t frame, const CollisionBox& box, float x, float y, int32_t x1, int32_t y1, int32_t x2,
                       int32_t y2, float xscale, float yscale, float angle) const;
    // The skeleton slots of a skeletal sprite under a point, appended to a script list.
    bool FindSkeletonSlot(CInstance* instance, int32_t list, float px, float py) const;

    // ---- drawing ----
    void Draw(uint32_t colour, float frame, float x, float y, float xscale, float yscale, float angle, float alpha);
    void DrawInstance(CInstance* instance);
    // Frame i (already wrapped) of a vector, nine-slice or bitmap sprite scaled and turned about its
    // origin, with the error numbers of the entry and texture paths (Draw and DrawInstance differ).
    void DrawTransformed(int32_t i, int32_t entryError, int32_t textureError, uint32_t colour, float x, float y,
                         float xscale, float yscale, float angle, float alpha);
    void DrawSimple(float frame, float x, float y);
    void DrawInstanceSimple(CInstance* instance);
    void DrawStretched(int32_t frame, uint32_t colour, float x, float y, float w, float h, float alpha);
    void DrawPart(int32_t frame, uint32_t colour, float left, float top, float width, float height, float x, float y,
                  float xscale, float yscale, float alpha);
    void DrawGeneral(int32_t frame, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float left, float top,
                     float width, float height, float x, float y, float xscale, float yscale, float angle,
                     float alpha);
    void DrawPos(int32_t frame, uint32_t colour, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                 float y4, float alpha);
    void DrawTiled(int32_t frame, bool across, bool down, uint32_t colour, float x, float y, float xscale,
                   float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);
    void DrawTiledVector(int32_t frame, bool across, bool down, uint32_t colour, float x, float y, float xscale,
                         float yscale, float areaLeft, float areaTop, float areaWidth, float areaHeight, float alpha);
    // Vector frames (the vector module draws them).
    void DrawVector(int32_t frame, uint32_t colour, float ox, float oy, float x, float y, float xscale, float yscale,
                    float angle, float alpha);

    // ---- fields ----
    int32_t m_MaskCount = 0;
    CollisionMask* m_pMasks = nullptr;
    int32_t m_BitmapCount = 0;
    CBitmap32** m_ppBitmaps = nullptr;
    int32_t m_TextureCount = 0;
    int32_t* m_pTextureIds = nullptr;
    TexturePageEntry** m_ppEntries = nullptr;
    int32_t m_EntryCount = 0;  // slots of m_ppEntries
    // Package entries are kept as their offsets' addresses; those are read by value (they may be
    // unaligned), so the array holds pointers into the package.
    CSkeletonAnimationData* m_pSkeletonData = nullptr;
    const uint8_t* m_pRecordMasks = nullptr;
    const char* m_pName = nullptr;
    void* m_pVectorItems = nullptr;
    void* m_pVectorTimeline = nullptr;
    CSequence* m_pSequence = nullptr;
    NineSlice* m_pNineSlice = nullptr;
    CSpriteRef* m_pRef = nullptr;
    int32_t m_VectorItemCount = 0;
    int32_t m_BBoxMode = 0;
    float m_BBoxLeft = 0, m_BBoxTop = 0, m_BBoxRight = 0, m_BBoxBottom = 0;
    int32_t m_NumFrames = 0;
    int32_t m_Width = 1, m_Height = 1;
    int32_t m_OriginX = 0, m_OriginY = 0;
    int32_t m_MaxRadius = 0;
    int32_t m_OwnedEntryCount = 0;
    int32_t m_Index = 0;
    int32_t m_RecordMaskCount = 0;
    int32_t m_RecordMaskWidth = 0, m_RecordMaskHeight = 0;  // the frame size the record's masks are for
    float m_PlaybackSpeed = 30.0f;
    int32_t m_PlaybackSpeedType = 0;
    int32_t m_Type = SPRITE_TYPE_BITMAP;
    bool m_VectorFromPackage = false;
    bool m_Precise = true;
    bool m_RotatedRect = false;
    bool m_OwnedMasks = false;
    bool m_Transparent = true;
    bool m_Smooth = false;
    bool m_Preload = true;
    bool m_MaskPerFrame = true;
    bool m_OwnedEntries = false;
    // The untrimmed rectangles of owned entries, kept so that a repeated automatic mask trims from
    // the frame again rather than from an earlier trim.
    TexturePageEntry* m_pUntrimmed = nullptr;
    // The vector data version and where its data starts in the package (read by the vector module).
    int32_t m_VectorVersion = 0;
    uint32_t m_VectorDataOffset = 0, m_VectorDataLength = 0;
    // The skeletal block's format and the restored texts (inside the package).
    uint32_t m_SpineFormat = 0;
    const char* m_pSkeletonText = nullptr;
    const char* m_pAtlasText = nullptr;
    int32_t m_SkeletonTextLength = 0, m_AtlasTextLength = 0;

protected:
    ~CSprite() override;
};

// Frames wrap into a period; a period of 0 or less leaves the value.
float FloatWrap(float value, float period);
