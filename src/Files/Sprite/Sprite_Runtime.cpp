// Sprites made while the game runs: images from files and downloads split into frames, sprites
// from surfaces and the placeholder circle, copies, merges, frames added and alpha taken from
// another sprite, and the table operations that add, replace, copy, assign and delete them.
//
// Every such sprite keeps its frames as bitmaps with textures and owned entries made from them, and
// rebuilds its box and masks after each change.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Graphics_API/Image_Main.h"
#include "Files/IO/LoadSave.h"
#include "Files/Platform/TBitmap.h"
#include "Files/Room/Room_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Http.h"
#include "Files/Support/Support_Registry.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Sprite/Sprite_Class.h"

namespace {

// The asynchronous "Image Loaded" event.
constexpr int32_t ASYNC_EVENT_IMAGE_LOADED = 60;

// What travels with a download. The generation ties it to the table it was made for: a table
// emptied since (end of game) is not the one the index meant.
struct SpriteDownload {
    int32_t index;
    int32_t frames;
    int32_t xOrigin, yOrigin;
    int32_t flags;  // bit 0 precise, 1 remove background, 2 smooth, 3 preload
    uint32_t generation;
};
constexpr int32_t DOWNLOAD_PRECISE = 1, DOWNLOAD_REMOVE_BACK = 2, DOWNLOAD_SMOOTH = 4, DOWNLOAD_PRELOAD = 8;

bool EndsWithNoCase(const char* text, const char* tail) {
    const size_t n = std::strlen(text), t = std::strlen(tail);
    return n > t && strcasecmp(text + n - t, tail) == 0;
}

bool IsUrl(const char* name) { return std::strncmp(name, "http://", 7) == 0 || std::strncmp(name, "https://", 8) == 0; }

// The extension from the last '.', compared without regard to case.
bool HasExtension(const char* name, const char* extension) {
    const char* dot = std::strrchr(name, '.');
    return dot && strcasecmp(dot, extension) == 0;
}

bool Found(const char* name) { return LoadSave_SaveFileExists(name) || LoadSave_BundleFileExists(name); }

// The bitmap of an image as the loaders build it: kept as it is (with its alpha) for a plain copy,
// else through background removal and smoothing as asked.
CBitmap32* BitmapFromImage(TBitmap* image, bool removeBack, bool smooth, bool plainCopy) {
    auto* bitmap = new CBitmap32;
    if (plainCopy) bitmap->CreateFromImageRaw(image, removeBack, smooth);
    else bitmap->CreateFromImage(image, removeBack, smooth);
    return bitmap;
}

// A sprite whose frames are entries it does not own draws from the package's pages: it has no
// bitmaps of its own to change.
bool DrawsFromPages(const CSprite* s) { return s->m_ppEntries && !s->m_OwnedEntries; }

void Rebuild(CSprite* s) {
    s->CreateTextures();
    s->CreateFrameEntries();
    s->ComputeBoundingBox();
    s->BuildMasksFromBitmaps();
}

// Grows the bitmap array to n slots, the new ones empty. False (the array as it was) when memory ran out.
[[nodiscard]] bool GrowBitmaps(CSprite* s, int32_t n) {
    if (n <= s->m_BitmapCount) return true;
    auto* grown = static_cast<CBitmap32**>(MM_ReAlloc(s->m_ppBitmaps, sizeof(CBitmap32*) * size_t(n)));
    if (!grown) return false;
    s->m_ppBitmaps = grown;
    for (int32_t i = s->m_BitmapCount; i < n; ++i) s->m_ppBitmaps[i] = nullptr;
    s->m_BitmapCount = n;
    return true;
}

// Decodes by the first bytes; true when the sprite took the pixels.
bool DecodeInto(CSprite* s, const uint8_t* data, uint32_t length, int32_t frames, bool precise, bool removeBack,
                bool smooth, int32_t xo, int32_t yo) {
    if (!data || length < 4) return false;
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return s->LoadFromJPEGData(data, length, frames, precise, removeBack, smooth, xo, yo, !removeBack);
    if (std::memcmp(data, "GIF8", 4) == 0)
        return s->LoadFromGIFData(data, length, frames, precise, removeBack, smooth, xo, yo, !removeBack);
    if (data[0] == 0x89 && std::memcmp(data + 1, "PNG", 3) == 0)
        return s->LoadFromPNGData(data, length, frames, precise, removeBack, smooth, xo, yo, !removeBack);
    return false;
}

bool TakePixels(CSprite* s, uint8_t* pixels, int32_t w, int32_t h, int32_t frames, bool precise, bool removeBack,
                bool smooth, int32_t xo, int32_t yo, bool plainCopy) {
    if (!pixels) return false;
    return s->SetFromOwnedPixels(pixels, w, h, frames, precise, removeBack, smooth, xo, yo, plainCopy);
}

SpriteDownload* NewDownload(int32_t index, int32_t frames, bool precise, bool removeBack, bool smooth, bool preload,
                            int32_t xo, int32_t yo) {
    auto* d = static_cast<SpriteDownload*>(MM_AllocZero(sizeof(SpriteDownload)));
    d->index = index;
    d->frames = frames;
    d->xOrigin = xo;
    d->yOrigin = yo;
    d->flags = (precise ? DOWNLOAD_PRECISE : 0) | (removeBack ? DOWNLOAD_REMOVE_BACK : 0) |
               (smooth ? DOWNLOAD_SMOOTH : 0) | (preload ? DOWNLOAD_PRELOAD : 0);
    d->generation = Sprite_Generation();
    return d;
}

// Whether the download still belongs to this table and names a slot of it.
bool Current(const SpriteDownload* d) {
    return d && d->generation == Sprite_Generation() && d->index >= 0 && d->index < Sprite_TableLength();
}

bool NothingReceived(HTTP_REQ_CONTEXT* entry) {
    auto* request = dynamic_cast<HTTP_REQUEST_CONTEXT*>(entry);
    return (request && request->transportFailed) || !entry->receive || entry->received < 1;
}

}  // namespace

// ---- loaders ----------------------------------------------------------------------------------------

bool CSprite::LoadFromFile(const char* name, int32_t frames, bool precise, bool removeBack, bool smooth, bool,
                           int32_t xo, int32_t yo, bool plainCopy) {
    if (!name) return false;
    if (std::strlen(name) > 4 && EndsWithNoCase(name, ".json")) {
        if (CSkeletonAnimationData* data = SkeletonData_CreateFromFile(name)) {
            int32_t w = 0, h = 0;
            if (SkeletonData_Measure(data, &w, &h)) {
                Clear();
                m_pSkeletonData = data;
                m_NumFrames = 0x7FFFFFFF;
                m_Type = SPRITE_TYPE_SKELETAL;
                m_Width = w;
                m_Height = h;
                return true;
            }
            SkeletonData_Delete(data);
        }
    }
    uint32_t length = 0;
    uint8_t* data = nullptr;
    if (LoadSave_SaveFileExists(name)) data = LoadSave_ReadSaveFile(name, &length);
    else if (LoadSave_BundleFileExists(name)) data = LoadSave_ReadBundleFile(name, &length);
    if (!data) return false;
    const MMOwned<uint8_t> owned(data);  // freed however the decoding ends (it may raise)
    bool ok = false;
    if (length >= 4) {
        if (std::memcmp(data, "GIF8", 4) == 0) ok = LoadFromGIFData(data, length, frames, precise, removeBack, smooth, xo, yo, plainCopy);
        else if (data[0] == 0x89 && std::memcmp(data + 1, "PNG", 3) == 0)
            ok = LoadFromPNGData(data, length, frames, precise, removeBack, smooth, xo, yo, plainCopy);
        else if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
            ok = LoadFromJPEGData(data, length, frames, precise, removeBack, smooth, xo, yo, plainCopy);
    }
    return ok;
}

bool CSprite::LoadFromPNGData(const uint8_t* data, uint32_t length, int32_t frames, bool precise, bool removeBack,
                              bool smooth, int32_t xo, int32_t yo, bool plainCopy) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = DecodePNGToBuffer(data, length, &w, &h, Image_RuntimeMaxPixels());
    return TakePixels(this, pixels, w, h, frames, precise, removeBack, smooth, xo, yo, plainCopy);
}

bool CSprite::LoadFromJPEGData(const uint8_t* data, uint32_t length, int32_t frames, bool precise, bool removeBack,
                               bool smooth, int32_t xo, int32_t yo, bool plainCopy) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = ReadJPEG(data, length, &w, &h, Image_RuntimeMaxPixels());
    return TakePixels(this, pixels, w, h, frames, precise, removeBack, smooth, xo, yo, plainCopy);
}

bool CSprite::LoadFromGIFData(const uint8_t* data, uint32_t length, int32_t frames, bool precise, bool removeBack,
                              bool smooth, int32_t xo, int32_t yo, bool plainCopy) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = ReadGIF(data, length, &w, &h, Image_RuntimeMaxPixels());
    return TakePixels(this, pixels, w, h, frames, precise, removeBack, smooth, xo, yo, plainCopy);
}

bool CSprite::SetFromPixels(const uint8_t* pixels, int32_t w, int32_t h, int32_t frames, bool precise,
                            bool removeBack, bool smooth, int32_t xo, int32_t yo, bool plainCopy) {
    if (!pixels) return false;
    const int64_t bytes = int64_t(w) * h * 4;
    uint8_t* copy = nullptr;
    if (w >= 0 && h >= 0 && bytes <= INT32_MAX) {
        copy = static_cast<uint8_t*>(MM_Alloc(size_t(bytes > 0 ? bytes : 1)));
        if (copy && bytes > 0) std::memcpy(copy, pixels, size_t(bytes));
    }
    return SetFromOwnedPixels(copy, w, h, frames, precise, removeBack, smooth, xo, yo, plainCopy);
}

bool CSprite::SetFromOwnedPixels(uint8_t* pixels, int32_t w, int32_t h, int32_t frames, bool precise,
                                 bool removeBack, bool smooth, int32_t xo, int32_t yo, bool plainCopy) {
    CBitmap32* strip = nullptr;
    if (pixels) {
        try {
            strip = new CBitmap32;
        } catch (...) {
            MM_Free(pixels);  // the pixels are this call's to free; a refused bitmap raises
            throw;
        }
        if (!strip->Adopt(reinterpret_cast<uint32_t*>(pixels), w, h)) {
            MM_Free(pixels);
            delete strip;
            strip = nullptr;
        }
    }
    LoadStripBitmap(strip, removeBack, smooth, frames, plainCopy);
    if (m_BitmapCount == 0) return false;
    m_BBoxMode = BBOX_MODE_AUTOMATIC;
    m_Preload = true;
    m_Precise = precise;
    m_OriginX = xo;
    m_OriginY = yo;
    Rebuild(this);
    return true;
}

void CSprite::LoadStrip(TBitmapFrames* holder, bool removeBack, bool smooth, int32_t frames, bool plainCopy) {
    CBitmap32* strip = nullptr;
    if (TBitmap* image = holder ? holder->GetFrame(0) : nullptr) {
        // The rows as they are: LoadStripBitmap converts them once it knows the strip loads.
        strip = new CBitmap32;
        strip->CreateFromImageRaw(image, false, false);
        if (!strip->IsValid()) strip->CreateFromImageOpaque(image, false, false);
        delete image;
    }
    LoadStripBitmap(strip, removeBack, smooth, frames, plainCopy);
}

void CSprite::LoadStripBitmap(CBitmap32* strip, bool removeBack, bool smooth, int32_t frames, bool plainCopy) {
    // The strip is this call's until a frame takes it: it goes however the call ends (a refused
    // allocation raises).
    std::unique_ptr<CBitmap32> owned(strip);
    const char* name = m_pName;
    const int32_t index = m_Index;
    Clear();
    m_pName = name;
    m_Index = index;
    m_Transparent = removeBack;
    m_Smooth = smooth;
    m_NumFrames = frames;
    if (!strip || !strip->IsValid()) {
        ConsoleChannel.Printf("CSprite::LoadStrip :: Unable to load sprite data\n");
        m_NumFrames = 0;
        return;
    }
    if (frames < 1) frames = 1;
    // More frames than the image has columns would make frames no pixel wide, one bitmap and
    // texture each: a count such as 1e9 exhausts memory. Such a strip does not load.
    if (frames > strip->GetWidth()) {
        ConsoleChannel.Printf("CSprite::LoadStrip :: %d frames do not fit an image %d pixels wide\n", frames,
                              strip->GetWidth());
        m_NumFrames = 0;
        m_Width = m_Height = 0;
        return;
    }
    m_NumFrames = frames;
    m_Width = strip->GetWidth() / frames;
    m_Height = strip->GetHeight();
    // A plain copy keeps the pixels and their alpha; otherwise alpha goes and the passes run.
    if (plainCopy) strip->Convert(false, false, true);
    else strip->Convert(removeBack, smooth, false);
    if (!GrowBitmaps(this, frames)) {
        ConsoleChannel.Printf("CSprite::LoadStrip :: Unable to load sprite data\n");
        m_NumFrames = 0;
        m_Width = m_Height = 0;
        return;
    }
    if (frames == 1) {
        // The strip is the frame.
        delete m_ppBitmaps[0];
        m_ppBitmaps[0] = owned.release();
        return;
    }
    for (int32_t i = 0; i < frames; ++i) {
        // Each frame is had before the old one goes: a refused one raises, leaving no freed frame.
        auto* frame = new CBitmap32(strip, m_Width * i, 0, m_Width, m_Height);
        delete m_ppBitmaps[i];
        m_ppBitmaps[i] = frame;
    }
}

void CSprite::SetFromImage(TBitmap* image, bool precise, bool removeBack, bool smooth, bool preload, int32_t xo,
                           int32_t yo, bool plainCopy) {
    if (!image) return;
    const char* name = m_pName;
    const int32_t index = m_Index;
    Clear();
    m_pName = name;
    m_Index = index;
    m_NumFrames = 1;
    m_Width = image->GetWidth();
    m_Height = image->GetHeight();
    m_BBoxMode = BBOX_MODE_AUTOMATIC;
    m_Transparent = removeBack;
    m_Smooth = smooth;
    m_Preload = preload;
    m_Precise = precise;
    m_OriginX = xo;
    m_OriginY = yo;
    if (!GrowBitmaps(this, 1)) {
        m_NumFrames = 0;
        m_Width = m_Height = 0;
        return;
    }
    m_ppBitmaps[0] = BitmapFromImage(image, removeBack, smooth, plainCopy);
    Rebuild(this);
}

void CSprite::AddFrameFromImage(TBitmap* image, bool removeBack, bool smooth, bool plainCopy) {
    if (!image) return;
    if (m_NumFrames <= 0) {
        m_NumFrames = 0;
        m_Width = image->GetWidth();
        m_Height = image->GetHeight();
    }
    const int32_t n = m_NumFrames + 1;
    DropRecordMasks();
    if (!GrowBitmaps(this, n)) return;  // the frames it had stay
    delete m_ppBitmaps[n - 1];
    m_ppBitmaps[n - 1] = BitmapFromImage(image, removeBack, smooth, plainCopy);
    m_ppBitmaps[n - 1]->Resize(m_Width, m_Height);
    m_NumFrames = n;
    m_BitmapCount = n;
    Rebuild(this);
}

void CSprite::Merge(const CSprite* source) {
    if (!source) return;
    if (m_NumFrames <= 0) {
        m_NumFrames = 0;
        m_Width = source->m_Width;
        m_Height = source->m_Height;
    }
    if (DrawsFromPages(this) || (m_NumFrames > 0 && m_BitmapCount == 0)) {
        Error_Report("sprite_merge() requires the destination sprite to have been duplicated");
        return;
    }
    if (DrawsFromPages(source) || (source->m_NumFrames > 0 && source->m_BitmapCount == 0)) {
        Error_Report("sprite_merge() requires the source sprite to have been duplicated");
        return;
    }
    // Copies first: the source may be this sprite, whose array is about to grow.
    const int32_t added = source->m_NumFrames > 0 ? source->m_NumFrames : 0;
    std::vector<CBitmap32*> copies(size_t(added), nullptr);
    for (int32_t i = 0; i < added && i < source->m_BitmapCount; ++i)
        if (const CBitmap32* b = source->m_ppBitmaps[i]) {
            copies[size_t(i)] = new CBitmap32(b);
            copies[size_t(i)]->Resize(m_Width, m_Height);
        }
    const int32_t start = m_NumFrames;
    DropRecordMasks();
    if (!GrowBitmaps(this, start + added)) {
        for (CBitmap32* copy : copies) delete copy;
        Rebuild(this);  // the masks dropped above
        return;
    }
    for (int32_t i = 0; i < added; ++i) {
        delete m_ppBitmaps[start + i];
        m_ppBitmaps[start + i] = copies[size_t(i)];
    }
    m_NumFrames = start + added;
    m_BitmapCount = m_NumFrames;
    Rebuild(this);
}

void CSprite::SetAlphaFromSprite(const CSprite* source) {
    if (!source || source->m_NumFrames <= 0) return;
    if (DrawsFromPages(this)) {
        Error_Report("sprite_set_alpha_from_sprite() requires the destination sprite to have been duplicated");
        return;
    }
    if (DrawsFromPages(source)) {
        Error_Report("sprite_set_alpha_from_sprite() requires the source sprite to have been duplicated");
        return;
    }
    // The frame pages read the bitmaps' pixels (a page released since it was drawn is made again
    // from them when the batch is drawn): they go before the pixels change.
    FreeTextures();
    for (int32_t i = 0; i < m_NumFrames && i < m_BitmapCount; ++i) {
        const int32_t j = i % source->m_NumFrames;
        if (m_ppBitmaps[i] && j < source->m_BitmapCount && source->m_ppBitmaps[j])
            m_ppBitmaps[i]->AlphaFromBitmap(source->m_ppBitmaps[j]);
    }
    CreateTextures();
    CreateFrameEntries();
}

void CSprite::Duplicate(const CSprite* source) {
    // A sprite copied onto itself is already what it would become.
    if (!source || source == this || source->m_Type != SPRITE_TYPE_BITMAP) return;
    const char* name = m_pName;
    const int32_t index = m_Index;
    Clear();
    m_pName = name;
    m_Index = index;
    m_Width = source->m_Width;
    m_Height = source->m_Height;
    m_BBoxLeft = source->m_BBoxLeft, m_BBoxTop = source->m_BBoxTop;
    m_BBoxRight = source->m_BBoxRight, m_BBoxBottom = source->m_BBoxBottom;
    m_Transparent = source->m_Transparent;
    m_Smooth = source->m_Smooth;
    m_Preload = source->m_Preload;
    m_BBoxMode = source->m_BBoxMode;
    m_Precise = source->m_Precise;
    m_OriginX = source->m_OriginX;
    m_OriginY = source->m_OriginY;
    m_NumFrames = source->m_NumFrames;
    m_MaxRadius = source->m_MaxRadius;
    // A copy of a package sprite collides as the original does: its record's masks come along.
    m_pRecordMasks = source->m_pRecordMasks;
    m_RecordMaskCount = source->m_RecordMaskCount;
    m_RecordMaskWidth = source->m_RecordMaskWidth;
    m_RecordMaskHeight = source->m_RecordMaskHeight;
    m_MaskPerFrame = source->m_MaskPerFrame;
    if (DrawsFromPages(source)) {
        // The package's entries: this sprite keeps its own list of them (a list is freed with
        // its sprite), not owning the entries themselves.
        m_ppEntries = static_cast<TexturePageEntry**>(
            MM_Alloc(sizeof(TexturePageEntry*) * size_t(source->m_EntryCount > 0 ? source->m_EntryCount : 1)));
        if (source->m_EntryCount > 0)
            std::memcpy(m_ppEntries, source->m_ppEntries, sizeof(TexturePageEntry*) * size_t(source->m_EntryCount));
        m_EntryCount = source->m_EntryCount;
        m_OwnedEntries = false;
    }
    if (GrowBitmaps(this, source->m_BitmapCount)) {
        for (int32_t i = 0; i < source->m_BitmapCount; ++i)
            m_ppBitmaps[i] = source->m_ppBitmaps[i] ? new CBitmap32(source->m_ppBitmaps[i]) : nullptr;
    } else if (!DrawsFromPages(source)) {
        m_NumFrames = 0;  // no frames rather than frames without pixels
    }
    CreateTextures();
    if (!DrawsFromPages(source)) CreateFrameEntries();
    BuildMasksFromBitmaps();
    if (const NineSlice* n = source->m_pNineSlice) {
        auto* copy = new NineSlice;
        copy->left = n->left, copy->top = n->top, copy->right = n->right, copy->bottom = n->bottom;
        copy->enabled = n->enabled;
        for (int32_t i = 0; i < 5; ++i) copy->tileMode[i] = n->tileMode[i];
        copy->dirty = true;
        SetNineSlice(copy);
    }
}

TBitmap* CSprite::GetStripImage(bool* missing) const {
    *missing = false;
    const int64_t stripWidth = int64_t(m_NumFrames) * m_Width;
    if (m_NumFrames < 1 || m_Width < 1 || m_Height < 1 || stripWidth > 0x7FFFFFFF) return nullptr;
    for (int32_t i = 0; i < m_NumFrames; ++i)
        if (DrawsFromPages(this) || i >= m_BitmapCount || !m_ppBitmaps[i] || !m_ppBitmaps[i]->IsValid()) {
            *missing = true;
            return nullptr;
        }
    CBitmap32 strip(int32_t(stripWidth), m_Height, 0);
    int32_t bytes = 0;
    uint32_t* out = strip.GetPixelArray(&bytes);
    if (!out) return nullptr;
    for (int64_t i = 0; i < int64_t(bytes) / 4; ++i) out[i] = 0xFF000000u;
    for (int32_t i = 0; i < m_NumFrames; ++i) {
        // A bitmap larger or smaller than the frame's slot is clipped to it (copies of frames
        // that pages hold at a reduced scale are smaller than the sprite).
        const CBitmap32* frame = m_ppBitmaps[i];
        const uint32_t* in = frame->GetPixelArray(nullptr);
        const int32_t w = frame->GetWidth() < m_Width ? frame->GetWidth() : m_Width;
        const int32_t h = frame->GetHeight() < m_Height ? frame->GetHeight() : m_Height;
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(&out[size_t(y) * size_t(stripWidth) + size_t(i) * size_t(m_Width)],
                        &in[size_t(y) * size_t(frame->GetWidth())], size_t(w) * 4);
    }
    return strip.ToImage();
}

// ---- the table ---------------------------------------------------------------------------------------

void Sprite_MarkInstancesDirty(int32_t sprite) {
    CRoom* room = Room_GetCurrent();
    if (!room) return;
    for (RoomInstanceList* list : {&room->active, &room->deactivated})
        for (CInstance* i = list->first; i; i = i->nextInRoom)
            if (i->spriteIndex == sprite) {
                i->instFlags |= INSTFLAG_BBOX_DIRTY;
                Collision_AddInstance(i);
            }
}

int32_t Sprite_Add(const char* name, int32_t frames, bool precise, bool removeBack, bool smooth, bool preload,
                   int32_t xo, int32_t yo, bool placeholder) {
    if (!name) return -1;
    const int32_t n = Sprite_NewSlot();
    if (n < 0) return -1;
    if (IsUrl(name)) {
        SpriteDownload* d = NewDownload(n, frames, precise, removeBack, smooth, preload, xo, yo);
        LoadSave_HttpGet(name, placeholder ? Sprite_AddHttpDoneOrPlaceholder : Sprite_AddHttpDone, Sprite_AddHttpCleanup,
                         d);
        Sprite_Publish(n);
        return n;
    }
    if (!Found(name)) {
        Sprite_GiveBackSlot(n);
        return -1;
    }
    CSprite* s = Sprite_Get(n);
    const bool ok = HasExtension(name, ".pzs") ? s->LoadVectorFile(name, xo, yo)
                                               : s->LoadFromFile(name, frames, precise, removeBack, smooth, preload,
                                                                 xo, yo, !removeBack);
    if (!ok) {
        Sprite_GiveBackSlot(n);
        return -1;
    }
    Sprite_Publish(n);
    return n;
}

int32_t Sprite_Replace(int32_t index, const char* name, int32_t frames, bool precise, bool removeBack, bool smooth,
                       bool preload, int32_t xo, int32_t yo) {
    if (!name || index < 0 || index >= Sprite_TableLength()) return 0;
    if (IsUrl(name)) {
        Sprite_Place(index);
        SpriteDownload* d = NewDownload(index, frames, precise, removeBack, smooth, preload, xo, yo);
        LoadSave_HttpGet(name, Sprite_AddHttpDone, Sprite_AddHttpCleanup, d);
        return 0;
    }
    if (!Found(name)) return 0;
    CSprite* s = Sprite_Place(index);
    const bool ok = s->LoadFromFile(name, frames, precise, removeBack, smooth, preload, xo, yo, !removeBack);
    Sprite_Publish(index);
    Sprite_MarkInstancesDirty(index);
    return ok ? 1 : 0;
}

int32_t Sprite_CreateEmpty() {
    const int32_t n = Sprite_NewSlot();
    if (n < 0) return -1;
    Sprite_Publish(n);
    return n;
}

int32_t Sprite_Duplicate(int32_t index) {
    const CSprite* source = Sprite_Get(index);
    if (!source) return -1;
    const int32_t n = Sprite_NewSlot();
    if (n < 0) return -1;
    Sprite_Publish(n);
    CSprite* copy = Sprite_Get(n);
    copy->Duplicate(Sprite_Get(index));
    if (copy->m_BitmapCount == 0 && copy->ExtractBitmaps()) {
        // Pages may hold frames at a reduced scale: the new entries keep the drawn size of the old.
        const int32_t count = copy->m_EntryCount;
        std::vector<TexturePageEntry> saved(size_t(count > 0 ? count : 0));
        for (int32_t i = 0; i < count; ++i)
            if (copy->m_ppEntries[i]) std::memcpy(&saved[size_t(i)], copy->m_ppEntries[i], sizeof(TexturePageEntry));
        MM_Free(copy->m_ppEntries);
        copy->m_ppEntries = nullptr;
        copy->m_EntryCount = 0;
        copy->m_OwnedEntries = false;
        copy->CreateTextures();
        copy->CreateFrameEntries();
        for (int32_t i = 0; i < copy->m_EntryCount && i < count; ++i) {
            TexturePageEntry& e = *copy->m_ppEntries[i];
            // A saved entry of width 0 has no scale to keep: it counts as full size.
            const int32_t s = saved[size_t(i)].width > 0 ? saved[size_t(i)].cropWidth / saved[size_t(i)].width : 1;
            e.cropWidth = e.frameWidth = int16_t(s * e.cropWidth);
            e.cropHeight = e.frameHeight = int16_t(s * e.cropHeight);
            if (copy->m_pUntrimmed) copy->m_pUntrimmed[i] = e;
        }
        copy->BuildMasksFromBitmaps();
    }
    Sprite_StoreIdentity(n);
    return n;
}

bool Sprite_Assign(int32_t destination, int32_t source) {
    if (destination < 0 || destination >= Sprite_TableLength() || !Sprite_Get(source)) return false;
    if (destination == source) return true;
    CSprite* d = Sprite_Place(destination);
    d->Duplicate(Sprite_Get(source));
    Sprite_StoreIdentity(destination);
    return true;
}

void Sprite_MakePlaceholder(int32_t index) {
    CSprite* s = Sprite_Get(index);
    if (!s) return;
    const int32_t surface = GR_Surface_Create(64, 64, -1);
    if (surface < 0) return;
    if (!GR_Surface_PushTarget(0, surface)) {
        GR_Surface_Free(surface, true);
        return;
    }
    GR_Draw_Circle(false, 32, 32, 32);
    if (TBitmap* image = GR_Surface_GetImage(surface, 0, 0, 64, 64)) {
        s->SetFromImage(image, true, true, true, false, 0, 0, false);
        delete image;
    }
    GR_Surface_PopTarget();
    GR_Surface_Free(surface, true);
}

// ---- downloads -----------------------------------------------------------------------------------------

int32_t Sprite_AddHttpDone(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap) {
    const auto* d = static_cast<const SpriteDownload*>(payload);
    // A download for a table that has gone (the game ended) or a slot it no longer has touches
    // nothing and tells nobody.
    if (!Current(d)) return -1;
    const bool none = NothingReceived(entry);
    *asyncMap = DsMap_Build(4, "filename", 0.0, (const char*)(entry->url ? entry->url : ""), "id", double(d->index),
                            (const char*)nullptr, "http_status", double(entry->httpStatus), (const char*)nullptr,
                            "status", none ? -1.0 : 0.0, (const char*)nullptr);
    CSprite* s = Sprite_Get(d->index);
    if (entry->httpStatus == 200 && !none && s) {
        const bool removeBack = d->flags & DOWNLOAD_REMOVE_BACK;
        if (!DecodeInto(s, entry->receive, uint32_t(entry->received), d->frames, d->flags & DOWNLOAD_PRECISE,
                        removeBack, d->flags & DOWNLOAD_SMOOTH, d->xOrigin, d->yOrigin))
            ConsoleChannel.Printf("Failed to decode data in Sprite_Add %s\n", entry->url ? entry->url : "");
        Sprite_StoreIdentity(d->index);
        Sprite_MarkInstancesDirty(d->index);
    }
    return ASYNC_EVENT_IMAGE_LOADED;
}

int32_t Sprite_AddHttpDoneOrPlaceholder(HTTP_REQ_CONTEXT* entry, void* payload, int32_t* asyncMap) {
    if (entry->httpStatus == 200) return Sprite_AddHttpDone(entry, payload, asyncMap);
    const auto* d = static_cast<const SpriteDownload*>(payload);
    if (!Current(d)) return -1;
    Sprite_MakePlaceholder(d->index);
    return ASYNC_EVENT_IMAGE_LOADED;
}

void Sprite_AddHttpCleanup(HTTP_REQ_CONTEXT* entry) {
    MM_Free(entry->payload);
    entry->payload = nullptr;
}
