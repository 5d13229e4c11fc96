// The sprite record: construction, clearing, the SPRT record reader, frame textures and entries,
// and the frame queries.
#include "Files/Sprite/Sprite_Class.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstring>

#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Platform/MemoryManager.h"
#include "Platform/GC.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// Scrambled skeleton and atlas texts: each byte had a running key added; the key starts at this
// seed and becomes k * (k + 1) mod 256 after every byte.
constexpr uint8_t SPINE_TEXT_SEED = 0x5D;

// Undoes the running key in place. The keys start 93, 38, 202: 93 * 94 = 8742, which is 38 mod
// 256, and 38 * 39 = 1482, which is 202. Each text starts again from the seed, and a text must be
// restored just once, since a second pass would subtract the keys again.
void RestoreText(uint8_t* text, uint32_t length) {
    uint8_t k = SPINE_TEXT_SEED;
    for (uint32_t i = 0; i < length; ++i) {
        text[i] = uint8_t(text[i] - k);
        k = uint8_t(k * (k + 1));
    }
}

// A frame entry of the package: 2-aligned, 22 bytes inside the package; 0 is a null entry.
bool EntryAt(PackageReader& r, uint32_t offset, TexturePageEntry** out) {
    *out = nullptr;
    if (offset == 0) return true;
    // The pointer made below goes straight into the package bytes and nothing is copied, so the
    // package must outlive each sprite that uses the entry.
    if (offset & 1u) return r.Fail("frame entry at offset %u is not 2-byte aligned", offset);
    if (!r.Package().Has(offset, sizeof(TexturePageEntry)))
        return r.Fail("frame entry at offset %u lies outside the package", offset);
    *out = reinterpret_cast<TexturePageEntry*>(r.Package().base + offset);
    return true;
}

// n entry offsets read from r into a new array.
bool ReadEntries(PackageReader& r, int32_t n, TexturePageEntry*** out) {
    *out = nullptr;
    // Tested before the cast to unsigned, which would turn -1 into 4294967295. A count of 0
    // succeeds with a null array, so callers must go by the count and not take null for a failure.
    if (n < 0) return r.Fail("the frame count %d is negative", n);
    if (!r.Count(uint32_t(n), 4, "frame entry offsets")) return false;
    if (n == 0) return true;
    auto** entries = static_cast<TexturePageEntry**>(MM_AllocZero(sizeof(TexturePageEntry*) * size_t(n)));
    if (!entries) return r.Fail("no memory for %d frame entries", n);
    for (int32_t i = 0; i < n; ++i)
        if (!EntryAt(r, r.U32(), &entries[i])) {
            // Only the array was allocated here; the entries it points at are part of the package.
            MM_Free(entries);
            return false;
        }
    *out = entries;
    return true;
}

// Rounded up in single precision; sizes far past any real frame stop at the int range. The
// differences of a record's size and origin can pass the int range, so they come in as int64.
int32_t CeilLength(int64_t dx, int64_t dy) {
    // Squared as doubles because the squares can pass the int64 range: a difference near 4.3
    // billion squares to about 1.8e19. A difference of 3 and 4 gives 5.
    const float v = std::ceil(std::sqrt(float(double(dx) * double(dx) + double(dy) * double(dy))));
    // 2147483520 is the largest float below 2^31. The next one would not fit an int32, and
    // converting it would be undefined.
    return v < 2147483520.0f ? int32_t(v) : INT32_MAX;
}

// A frame entry made at run time leaves the page code's list of known entries with its memory.
void FreeOwnedEntry(TexturePageEntry* e) {
    if (!e) return;
    // Unregistered before it is freed, so the page code's list never holds a pointer to released
    // memory.
    GR_TPE_Unregister(e);
    MM_Free(e);
}

}  // namespace

float FloatWrap(float value, float period) {
    if (period <= 0) return value;
    // fmod keeps the sign of its first operand, hence the second round: -30 with period 360 stays
    // -30, becomes 330 after the addition, and 330 is the result. A value of 370 gives 10.
    return std::fmod(std::fmod(value, period) + period, period);
}

// Clear reads the pointers, counts and flags before it resets them, so each of them needs an
// initial value from its declaration in the class.
CSprite::CSprite() { Clear(); }

CSprite::~CSprite() {
    Clear();
    MM_Free(m_pUntrimmed);
}

void CSprite::Clear() {
    // Has to come while m_Type still tells what the sprite was; further down the type goes back to
    // bitmap.
    if (m_Type == SPRITE_TYPE_VECTOR) FreeVectorData();
    if (m_pSkeletonData) SkeletonData_Delete(m_pSkeletonData);
    m_pSkeletonData = nullptr;
    // Entries made at run time are freed one by one and then their array. The pointer is set to
    // null here so that the later free, meant for arrays of package entries, does not release the
    // same array twice.
    if (m_OwnedEntries) {
        for (int32_t i = 0; i < m_OwnedEntryCount; ++i) FreeOwnedEntry(m_ppEntries[i]);
        MM_Free(m_ppEntries);
        m_ppEntries = nullptr;
        m_OwnedEntries = false;
    }
    m_OwnedEntryCount = 0;
    MM_Free(m_pUntrimmed);
    m_pUntrimmed = nullptr;
    // The frame pages read their bitmaps' pixels: they go first.
    for (int32_t i = 0; i < m_TextureCount; ++i)
        if (m_pTextureIds[i] >= 0) {
            GR_Texture_Free(m_pTextureIds[i]);
            m_pTextureIds[i] = -1;
        }
    for (int32_t i = 0; i < m_BitmapCount; ++i) {
        delete m_ppBitmaps[i];
        m_ppBitmaps[i] = nullptr;
    }
    if (m_pSequence) Sequence_Delete(m_pSequence);
    m_pSequence = nullptr;
    SetNineSlice(nullptr);
    MM_Free(m_ppBitmaps);
    m_ppBitmaps = nullptr;
    m_BitmapCount = 0;
    m_NumFrames = 0;
    MM_Free(m_pTextureIds);
    m_pTextureIds = nullptr;
    m_TextureCount = 0;
    // Package entry arrays are the sprite's own copy of the record's list (the record's offsets
    // are not pointers), so they are freed here too.
    if (m_ppEntries) MM_Free(m_ppEntries);
    m_ppEntries = nullptr;
    m_EntryCount = 0;
    m_BBoxLeft = m_BBoxTop = m_BBoxRight = m_BBoxBottom = 0;
    m_Width = m_Height = 1;
    m_Transparent = true;
    m_Smooth = false;
    m_Preload = true;
    m_BBoxMode = BBOX_MODE_AUTOMATIC;
    m_Precise = true;
    m_OriginX = m_OriginY = 0;
    m_MaxRadius = 0;
    // The mask bits are freed only if the sprite allocated them; otherwise just the pointer is
    // dropped.
    if (m_OwnedMasks) {
        for (int32_t i = 0; i < m_MaskCount; ++i) MM_Free(m_pMasks[i].bits);
        MM_Free(m_pMasks);
    }
    m_pMasks = nullptr;
    m_MaskCount = 0;
    m_OwnedMasks = false;
    // Whatever the sprite becomes next, the record's masks do not describe it.
    DropRecordMasks();
    m_pName = nullptr;
    m_Index = 0;
    m_Type = SPRITE_TYPE_BITMAP;
    m_VectorFromPackage = false;
    m_VectorVersion = 0;
    m_VectorDataOffset = m_VectorDataLength = 0;
    m_SpineFormat = 0;
    m_pSkeletonText = m_pAtlasText = nullptr;
    m_SkeletonTextLength = m_AtlasTextLength = 0;
}

void CSprite::DropRecordMasks() {
    m_pRecordMasks = nullptr;
    m_RecordMaskCount = 0;
    m_RecordMaskWidth = m_RecordMaskHeight = 0;
    // The flag tells how the record's masks map to frames; masks built at run time are per frame.
    m_MaskPerFrame = true;
}

void CSprite::FreeVectorData() {
    VectorSprite_Free(this);
    m_pVectorItems = nullptr;
    m_pVectorTimeline = nullptr;
    m_VectorItemCount = 0;
}

// Returns false with a message when the record is bad. The sprite may then be half filled, but
// what it owns is recorded in its members, so the next Clear or the destructor releases it. A
// skeleton that cannot be built is different: it is reported on the console and the load still
// succeeds.
bool CSprite::LoadFromChunk(uint32_t offset, const SpriteLoadContext& cx, const char* name) {
    Clear();
    // Failures name the sprite: the reader's id is the text its messages start with.
    char id[96];
    // The name is cut at 60 characters, so the text takes at most 74 and fits the buffer with its
    // closing quote.
    std::snprintf(id, sizeof id, "SPRT sprite \"%.60s\"", name ? name : "<unnamed>");
    const uint32_t end = cx.chunkEnd;
    // Must come before `end - offset` is formed: both are unsigned, and an offset past the end
    // would wrap to a huge window.
    if (offset >= end) {
        PackageReader bad(*cx.package, id, offset, 0);
        return bad.Fail("the record at offset %u lies outside the sprite chunk", offset);
    }
    PackageReader r(*cx.package, id, offset, end - offset);
    r.Skip(4);  // the name (the table keeps it)
    m_Width = r.S32();
    m_Height = r.S32();
    m_BBoxLeft = float(r.S32());
    m_BBoxRight = float(r.S32());
    m_BBoxBottom = float(r.S32());
    m_BBoxTop = float(r.S32());
    m_Transparent = r.S32() != 0;
    m_Smooth = r.S32() != 0;
    m_Preload = r.S32() != 0;
    m_BBoxMode = r.S32();
    const int32_t kind = r.S32();
    m_Precise = kind == 1;
    m_RotatedRect = kind == 2;
    m_OriginX = r.S32();
    m_OriginY = r.S32();
    int32_t frames = r.S32();
    if (!r.Ok()) return false;
    if (m_Width < 0 || m_Height < 0) return r.Fail("the size %d x %d is negative", m_Width, m_Height);

    uint32_t sequenceAt = 0, nineSliceAt = 0;
    bool bitmapFrames = false, readMasks = false;
    // A count of -1 marks the longer record. The count sits at byte 56, so byte 60 holds the
    // version, read only in the new format, and byte 64 the sprite type.
    if (frames != -1) {
        m_Type = SPRITE_TYPE_BITMAP;
        if (cx.newFormat && frames == 0) frames = r.S32();
        bitmapFrames = readMasks = true;
    } else {
        m_NumFrames = 0;
        const int32_t version = cx.newFormat ? r.S32At(60) : 0;
        r.Seek(64);
        m_Type = r.S32();
        if (cx.newFormat) {
            m_PlaybackSpeed = r.F32();
            m_PlaybackSpeedType = r.S32();
            // Version 2 adds the sequence offset and version 3 the nine-slice offset. Both are
            // only noted here and followed at the end, because the reader still has to go through
            // the rest of the record in order.
            if (version > 1) sequenceAt = r.U32();
            if (version > 2) nineSliceAt = r.U32();
        }
        if (!r.Ok()) return false;
        if (m_Type == SPRITE_TYPE_BITMAP) {
            frames = cx.newFormat ? r.S32() : 0;
            bitmapFrames = readMasks = true;
        }
    }

    if (bitmapFrames) {
        if (!ReadEntries(r, frames, &m_ppEntries)) return false;
        m_NumFrames = m_EntryCount = frames;
    }
    if (readMasks) {
        const int32_t masks = r.S32();
        if (!r.Ok()) return false;
        if (masks > 0) {
            // One bit per pixel, with each row rounded up to whole bytes: a 17 x 10 mask takes (17
            // + 7) >> 3 = 3 bytes a row, 30 in all.
            const uint64_t maskBytes = uint64_t(m_Height) * uint64_t((int64_t(m_Width) + 7) >> 3);
            // Divides instead of multiplying, so a huge mask count cannot overflow: with 100 bytes
            // left and 30 per mask, 3 masks pass and 4 fail. The first test keeps an empty sprite
            // from dividing by zero.
            if (maskBytes != 0 && uint64_t(masks) > r.Remaining() / maskBytes)
                return r.Fail("%d masks of %llu bytes do not fit the %u bytes left", masks,
                              static_cast<unsigned long long>(maskBytes), r.Remaining());
            // Points into the package without a copy. The mask size is stored separately, so the
            // masks can still be read correctly if the sprite's own size changes later.
            m_pRecordMasks = r.Package().base + r.Offset();
            m_RecordMaskCount = masks;
            m_RecordMaskWidth = m_Width;
            m_RecordMaskHeight = m_Height;
            m_MaskPerFrame = masks == m_NumFrames;
        } else {
            DropRecordMasks();
        }
        ComputeMaxRadius();
    } else if (m_Type == SPRITE_TYPE_VECTOR) {
        m_VectorVersion = r.S32();
        int32_t n = 0;
        if (r.Ok() && m_VectorVersion >= 8) {
            n = r.S32();
            if (!ReadEntries(r, n, &m_ppEntries)) return false;
            m_EntryCount = n;
        }
        if (!r.Ok()) return false;
        m_VectorFromPackage = true;
        m_VectorDataOffset = r.Offset();
        m_VectorDataLength = r.Remaining();
        char error[320];
        if (!VectorSprite_Parse(this, r.Package().base + m_VectorDataOffset, m_VectorDataLength, error, sizeof error,
                                cx.vectorPixels))
            return r.Fail("%s", error);
        // Past the load's budget, the sprite goes on without its embedded bitmaps.
        if (error[0]) ConsoleChannel.Printf("%s: %s: they are not made\n", id, error);
    } else if (m_Type == SPRITE_TYPE_SKELETAL) {
        const int32_t pages = r.S32();
        if (!ReadEntries(r, pages, &m_ppEntries)) return false;
        m_EntryCount = pages;
        m_SpineFormat = r.U32();
        r.Skip(4);
        const int32_t json = r.S32(), atlas = r.S32();
        if (!r.Ok()) return false;
        if (json < 0 || atlas < 0) return r.Fail("the skeleton text lengths %d and %d are negative", json, atlas);
        SkeletonPage pageInfo[1] = {};
        SkeletonPage* pageList = nullptr;
        int32_t pageCount = 0;
        bool known = true;
        uint32_t textsAt = 0;
        // Formats 0 and 1 hold one page description, then the two texts, then the page image.
        // Formats 2 and 3 hold a page count, the texts, and after them 12 bytes for each page. The
        // start of the texts is noted and the texts are skipped, so their extent is checked before
        // RestoreText writes to them.
        if (m_SpineFormat <= 1) {
            pageInfo[0].word = r.S32();
            pageInfo[0].width = r.S32();
            pageInfo[0].height = r.S32();
            textsAt = r.Position();
            r.Skip(uint32_t(json));
            r.Skip(uint32_t(atlas));
            // The inline page image runs to the end of the record.
            pageList = pageInfo;
            pageCount = 1;
        } else if (m_SpineFormat <= 3) {
            pageCount = r.S32();
            textsAt = r.Position();
            r.Skip(uint32_t(json));
            r.Skip(uint32_t(atlas));
            if (r.Ok() && pageCount < 0) return r.Fail("the atlas page count %d is negative", pageCount);
            if (!r.Count(uint32_t(pageCount), 12, "atlas page records")) return false;
            // Each atlas page is drawn from a page entry, so there must be at least as many
            // entries as pages.
            if (pageCount > pages) return r.Fail("%d atlas pages but %d page entries", pageCount, pages);
        } else {
            known = false;
        }
        if (!r.Ok()) return false;
        if (known) {
            uint8_t* texts = r.Package().base + r.Start() + textsAt;
            RestoreText(texts, uint32_t(json));
            RestoreText(texts + json, uint32_t(atlas));
            m_pSkeletonText = reinterpret_cast<const char*>(texts);
            m_pAtlasText = reinterpret_cast<const char*>(texts + json);
            m_SkeletonTextLength = json;
            m_AtlasTextLength = atlas;
            if (m_SpineFormat > 1) {
                pageList = pageCount ? static_cast<SkeletonPage*>(MM_AllocZero(sizeof(SkeletonPage) * size_t(pageCount)))
                                     : nullptr;
                for (int32_t i = 0; i < pageCount; ++i) {
                    // The word comes last in these records, whereas the single inline description
                    // of formats 0 and 1 has it first.
                    pageList[i].width = r.S32();
                    pageList[i].height = r.S32();
                    pageList[i].word = r.S32();
                }
            }
            // Formats 0 and 1: the page image follows the atlas text; the PNG ends itself, the reader's
            // window bounds it.
            const uint8_t* image = m_SpineFormat <= 1 ? texts + json + atlas : nullptr;
            m_pSkeletonData = SkeletonData_Create(m_pSkeletonText, json, m_pAtlasText, atlas, pageList, pageCount,
                                                  m_ppEntries, image, image ? r.Remaining() : 0);
            // The list lives only for the SkeletonData_Create call; a single inline page uses the
            // array on the stack and must not be freed.
            if (pageList != pageInfo) MM_Free(pageList);
        }
        // A skeleton has no fixed number of frames, so this lets practically any frame index
        // through the range checks. In GetTexture the remainder then leaves frame 5 as 5, and
        // m_EntryCount sets the real limit.
        m_NumFrames = 0x7FFFFFFF;
        if (!m_pSkeletonData) {
            const char* bang = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
            char line[512];
            std::snprintf(line, sizeof line, "Spine Error Detected: %s - %s\n", name ? name : "(null)",
                          known ? Spine_LastError() : "the skeleton block's format is not known");
            Spine_SetLastError(line);
            ConsoleChannel.Printf("%s\n%s\n%s%s\n%s\n", bang, bang, line, bang, bang);
        }
    }
    if (!cx.newFormat) return true;

    if (sequenceAt != 0) {
        PackageReader s = r.Entry(sequenceAt, 4);
        if (!s.Ok()) return r.Fail("the sequence at offset %u lies outside the package", sequenceAt);
        m_pSequence = Sequence_LoadFromSpriteRecord(r.Package(), sequenceAt + 4);
        if (!m_pSequence) return false;
        float ox, oy;
        // The sequence's origin replaces the one from the record. The casts cut towards zero, so
        // 12.7 becomes 12.
        if (m_pSequence && Sequence_GetOrigin(m_pSequence, &ox, &oy)) {
            m_OriginX = int32_t(ox);
            m_OriginY = int32_t(oy);
        }
    }
    if (nineSliceAt != 0) {
        PackageReader n = r.Entry(nineSliceAt, 40);
        if (!n.Ok()) return r.Fail("the nine-slice block at offset %u lies outside the package", nineSliceAt);
        // Created with plain new and owned by the sprite; SetNineSlice deletes it when it is
        // replaced or cleared. Clear ran at the start of the load, so no earlier nine-slice is
        // lost here.
        auto* slice = new NineSlice;
        slice->left = n.S32();
        slice->top = n.S32();
        slice->right = n.S32();
        slice->bottom = n.S32();
        slice->enabled = n.S32() != 0;
        for (int32_t& mode : slice->tileMode) mode = n.S32();
        slice->dirty = true;
        m_pNineSlice = slice;
    }
    return true;
}

// Takes the distance from the origin to the farthest of the four corners. A 64 x 48 sprite gives
// 80 with its origin at (0, 0) and 40 with it at (32, 24). The int64 copies keep w - xo from
// overflowing.
void CSprite::ComputeMaxRadius() {
    const int64_t w = m_Width, h = m_Height, xo = m_OriginX, yo = m_OriginY;
    int32_t r = CeilLength(xo, yo);
    const int32_t others[3] = {CeilLength(w - xo, yo), CeilLength(xo, h - yo), CeilLength(w - xo, h - yo)};
    for (int32_t v : others) r = v > r ? v : r;
    m_MaxRadius = r;
}

// A frame outside the array gives null and is not wrapped round, unlike in GetTexture.
TexturePageEntry* CSprite::Entry(int32_t frame) const {
    return m_ppEntries && frame >= 0 && frame < m_EntryCount ? m_ppEntries[frame] : nullptr;
}

int32_t CSprite::FirstPage() const {
    if (const TexturePageEntry* e = Entry(0)) {
        int16_t page;
        std::memcpy(&page, reinterpret_cast<const uint8_t*>(e) + offsetof(TexturePageEntry, page), 2);
        return page;
    }
    return m_TextureCount > 0 ? m_pTextureIds[0] : -1;
}

// Empties the slots but keeps the array and its count, so CreateTextures can fill the same slots
// again.
void CSprite::FreeTextures() {
    for (int32_t i = 0; i < m_TextureCount; ++i)
        if (m_pTextureIds[i] >= 0) {
            GR_Texture_Free(m_pTextureIds[i]);
            m_pTextureIds[i] = -1;
        }
}

void CSprite::CreateTextures() {
    FreeTextures();
    // Frames from the package draw from its pages and need none of their own. The test follows
    // FreeTextures, so old pages are gone in this case as well.
    if ((m_ppEntries && !m_OwnedEntries) || m_BitmapCount == 0) return;
    const int32_t n = m_NumFrames < m_BitmapCount ? m_NumFrames : m_BitmapCount;
    if (n > m_TextureCount) {
        // Memory ran out: the sprite keeps the slots it had, all empty now, and draws nothing.
        auto* ids = static_cast<int32_t*>(MM_ReAlloc(m_pTextureIds, sizeof(int32_t) * size_t(n)));
        if (!ids) return;
        m_pTextureIds = ids;
    }
    m_TextureCount = n;
    for (int32_t i = 0; i < n; ++i) {
        // The page reads the bitmap's pixels: every change of a bitmap makes its pages anew.
        m_pTextureIds[i] = GR_Texture_CreateSharingBitmap32(m_ppBitmaps[i]);
        if (m_Preload && m_pTextureIds[i] >= 0) GR_Texture_Preload(m_pTextureIds[i]);
    }
}

// Call it after CreateTextures: each entry copies its page number from m_pTextureIds, and a frame
// without a texture gets -1. Sprites with package entries are left alone.
void CSprite::CreateFrameEntries() {
    if (m_ppEntries && !m_OwnedEntries) return;
    for (int32_t i = 0; i < m_OwnedEntryCount; ++i) FreeOwnedEntry(m_ppEntries[i]);
    MM_Free(m_ppEntries);
    MM_Free(m_pUntrimmed);
    m_ppEntries = nullptr;
    m_pUntrimmed = nullptr;
    m_EntryCount = m_OwnedEntryCount = 0;
    if (m_BitmapCount == 0) {
        m_OwnedEntries = false;
        return;
    }
    m_ppEntries = static_cast<TexturePageEntry**>(MM_AllocZero(sizeof(TexturePageEntry*) * size_t(m_BitmapCount)));
    m_pUntrimmed = static_cast<TexturePageEntry*>(MM_AllocZero(sizeof(TexturePageEntry) * size_t(m_BitmapCount)));
    for (int32_t i = 0; i < m_BitmapCount; ++i) {
        auto* e = static_cast<TexturePageEntry*>(MM_AllocZero(sizeof(TexturePageEntry)));
        // A missing bitmap still gets an entry, of size 0, so that entry i always belongs to frame
        // i.
        const int16_t w = int16_t(m_ppBitmaps[i] ? m_ppBitmaps[i]->GetWidth() : 0);
        const int16_t h = int16_t(m_ppBitmaps[i] ? m_ppBitmaps[i]->GetHeight() : 0);
        e->width = e->cropWidth = e->frameWidth = w;
        e->height = e->cropHeight = e->frameHeight = h;
        e->page = int16_t(i < m_TextureCount ? m_pTextureIds[i] : -1);
        // Known to the page code, so a script may hand the frame's texture to the built-ins that
        // take one (textured primitives, shader stages).
        GR_TPE_Register(e);
        m_ppEntries[i] = e;
        m_pUntrimmed[i] = *e;
    }
    m_OwnedEntries = true;
    m_OwnedEntryCount = m_EntryCount = m_BitmapCount;
}

// The number has two meanings: with frame entries it is the address of the entry, without them a
// texture id. -1 means there is no texture.
int64_t CSprite::GetTexture(int32_t frame) const {
    if (m_Type == SPRITE_TYPE_VECTOR || m_NumFrames <= 0) return -1;
    int32_t i = frame % m_NumFrames;
    // C++ keeps the sign of the dividend in a remainder, so with 4 frames -1 stays -1 and this
    // makes it 3; frame 5 becomes 1.
    if (i < 0) i += m_NumFrames;
    if (m_ppEntries) return i < m_EntryCount ? int64_t(reinterpret_cast<uintptr_t>(m_ppEntries[i])) : -1;
    return i < m_TextureCount ? m_pTextureIds[i] : -1;
}

TBitmap* CSprite::GetFrameImage(int32_t frame) const {
    if (m_Type != SPRITE_TYPE_BITMAP || frame < 0 || frame >= m_NumFrames || frame >= m_BitmapCount) return nullptr;
    return m_ppBitmaps[frame] ? m_ppBitmaps[frame]->ToImage() : nullptr;
}

float* CSprite::GetFrameBounds(int32_t frame) const {
    // A new block of four floats for each call, which the caller has to free. It starts as zeros,
    // so a frame out of range or without an image gives an empty rectangle and not null.
    auto* r = static_cast<float*>(MM_AllocZero(4 * sizeof(float)));
    if (frame < 0 || frame >= m_NumFrames) return r;
    if (m_Type == SPRITE_TYPE_VECTOR) {
        VectorSprite_FrameBounds(this, frame, r);
    } else if (!m_ppEntries) {
        if (frame < m_BitmapCount && m_ppBitmaps[frame]) {
            float* b = m_ppBitmaps[frame]->GetOpaqueBounds();
            std::memcpy(r, b, 4 * sizeof(float));
            MM_Free(b);
        }
    } else if (const TexturePageEntry* p = Entry(frame)) {
        TexturePageEntry e;
        std::memcpy(&e, p, sizeof e);
        r[0] = e.xOffset;
        r[1] = e.yOffset;
        // Left, top, right, bottom, with the far edges being offset plus size: an offset of 3 and
        // a width of 10 give 13.
        r[2] = float(e.xOffset + e.width);
        r[3] = float(e.yOffset + e.height);
    }
    return r;
}

void CSprite::SetNineSlice(NineSlice* n) {
    // A record's nine-slice is the sprite's own; one the collector owns dies when unreachable.
    if (m_pNineSlice && n != m_pNineSlice && !m_pNineSlice->Collected()) delete m_pNineSlice;
    m_pNineSlice = n;
    if (n && n->Collected()) {
        if (!m_pRef) {
            // The sprite is not an object the collector knows, so a CSpriteRef in the global set
            // stands for it. Through that reference a collected nine-slice stays reachable while
            // the sprite uses it, and the barrier below reports the new link.
            m_pRef = new CSpriteRef(this);
            ObjectSet_AddGlobal(m_pRef);
        }
        GC_WriteBarrier(m_pRef, n);
    } else if (m_pRef) {
        // The link back is cut before the reference leaves the global set. The object is not
        // deleted here and may outlast the sprite, so it must not keep a pointer to it.
        m_pRef->sprite = nullptr;
        ObjectSet_RemoveGlobal(m_pRef);
        m_pRef = nullptr;
    }
}
