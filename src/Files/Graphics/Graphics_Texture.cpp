// Texture pages: the table of page records, their constructors, the lookup that lends a fallback
// texture, and the TXTR, TPAG and EMBI chunk readers.
#include "Files/Graphics/Graphics_Texture.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Files/Code/Code_Guard.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Bitmap32.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/TexturesM.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Graphics/Graphics_Surface.h"
#include "Files/Graphics/Graphics_DebugOverlay.h"

namespace {

TexturePage** s_Pages = nullptr;
int32_t s_PageCount = 0;

// The TXTR entry -> page mapping.
int32_t* s_EntryPages = nullptr;
int32_t s_EntryCount = 0;

// The TPAG list: the entries, in place in the package.
std::vector<TexturePageEntry*> s_Entries;
// Entries whose page field named no TXTR entry, and entries made at run time; both sorted.
std::vector<const TexturePageEntry*> s_Unmapped;
std::vector<const TexturePageEntry*> s_Registered;
// The TPAG entries sorted by address, for telling a script value that is an entry's address.
std::vector<const TexturePageEntry*> s_KnownEntries;

EmbeddedImage* s_Embedded = nullptr;
int32_t s_EmbeddedCount = 0;
const EmbeddedImage* s_FallbackImage = nullptr;

bool Has(const std::vector<const TexturePageEntry*>& list, const TexturePageEntry* e) {
    return !list.empty() && std::binary_search(list.begin(), list.end(), e);
}

void Insert(std::vector<const TexturePageEntry*>& list, const TexturePageEntry* e) {
    auto it = std::lower_bound(list.begin(), list.end(), e);
    if (it == list.end() || *it != e) list.insert(it, e);
}

void SetTextureSize(TexturePage* p, int32_t width, int32_t height) {
    p->textureWidth = uint16_t(width);
    p->textureHeight = uint16_t(height);
    p->texelWidth = width > 0 ? 1.0f / float(width) : 1.0f;
    p->texelHeight = height > 0 ? 1.0f / float(height) : 1.0f;
}

// The first free slot, cleared; the table grows by one when none is free. -1, with the table as it
// was, when memory ran out.
int32_t TakeSlot() {
    int32_t index = -1;
    for (int32_t i = 0; i < s_PageCount; ++i)
        if (s_Pages[i] && !s_Pages[i]->inUse) {
            index = i;
            break;
        }
    if (index < 0) {
        auto* page = static_cast<TexturePage*>(MM_AllocZero(sizeof(TexturePage)));
        if (!page) return -1;
        auto* pages = static_cast<TexturePage**>(MM_ReAlloc(s_Pages, sizeof(TexturePage*) * size_t(s_PageCount + 1)));
        if (!pages) {
            MM_Free(page);
            return -1;
        }
        s_Pages = pages;
        s_Pages[s_PageCount] = page;
        index = s_PageCount++;
    }
    TexturePage* p = s_Pages[index];
    *p = TexturePage{};
    p->group = -1;
    p->entryNumber = -1;
    p->inUse = 1;
    return index;
}

// A page for a texture object, sized as the object unless given. -1, the object freed, when memory
// ran out.
int32_t PageFor(TextureObject* t, int32_t width, int32_t height) {
    const int32_t index = TakeSlot();
    if (index < 0) {
        FreeTexture(t);
        return -1;
    }
    TexturePage* p = s_Pages[index];
    p->texture = t;
    p->width = uint16_t(width);
    p->height = uint16_t(height);
    SetTextureSize(p, t->width, t->height);
    t->page = index;
    return index;
}

// The page of a fallback texture for a page that is not resident, or null.
TextureObject* FindFallback() {
    const int32_t sprite = TextureLoadManager_FallbackSprite();
    if (sprite >= 0) {
        const int32_t page = Sprite_GetFallbackPage(sprite);
        if (page >= 0 && GR_Texture_Prepare(page, 1, 1, 0, 0)) {
            TexturePage* p = GR_Texture_GetIfUsed(page);
            if (p && p->texture && !p->borrowed) return p->texture;
        }
    }
    if (s_FallbackImage && s_FallbackImage->entry && !GR_TPE_IsUnmapped(s_FallbackImage->entry)) {
        const int32_t page = s_FallbackImage->entry->page;
        if (GR_Texture_Prepare(page, 0, 1, 0, 0)) {
            TexturePage* p = GR_Texture_GetIfUsed(page);
            if (p && p->texture && !p->borrowed) return p->texture;
        }
    }
    return nullptr;
}

// An entry of the package sits 2-aligned inside it, 22 bytes long; anything else is refused.
TexturePageEntry* EntryAt(PackageReader& r, uint32_t offset, const char* what) {
    if (offset & 1u) {
        r.Fail("%s at offset %u is not 2-byte aligned", what, offset);
        return nullptr;
    }
    PackageReader e = r.Entry(offset, sizeof(TexturePageEntry));
    if (!e.Ok()) {
        r.Fail("%s at offset %u lies outside the package", what, offset);
        return nullptr;
    }
    return reinterpret_cast<TexturePageEntry*>(r.Package().base + offset);
}

}  // namespace

// ---- the table ---------------------------------------------------------------------------------

int32_t GR_Texture_Count() { return s_PageCount; }

// The page table's one look-up. Page records stay put until the table goes at the end of a game,
// but the texture object a page names is freed with it (a surface or sprite freed by script): the
// running built-in holds it from here, so that free waits until the built-in returns.
TexturePage* GR_Texture_GetIfUsed(int32_t index) {
    if (index < 0 || index >= s_PageCount || !s_Pages[index] || !s_Pages[index]->inUse) return nullptr;
    Guard_Hold();
    return s_Pages[index];
}

TextureObject* GR_TexturePage_Texture(const TexturePage* page) { return page ? page->texture : nullptr; }

int32_t GR_Texture_CreateEmpty(int32_t width, int32_t height, bool renderTarget, int32_t kind) {
    const int32_t format = kind == 1 ? 12 : kind == 2 ? 13 : 6;
    uint32_t flags = renderTarget ? ALLOC_RENDER_TARGET : 0;
    if (renderTarget && GR_SurfaceDepthEnabled) flags |= ALLOC_WITH_DEPTH;
    TextureObject* t = AllocateTexture(width, height, 0, flags, format);
    if (!t) return -1;
    return PageFor(t, width, height);
}

int32_t GR_Texture_CreateFromData(uint8_t* data, uint32_t length) {
    if (!data) return -1;
    TextureInfo info{};
    TextureObject* t = CreateTextureFromData(data, length, &info, 6, false);
    if (!t) return -1;
    return PageFor(t, info.width, info.height);
}

int32_t GR_Texture_CreateFromTextureObject(TextureObject* t, int32_t width, int32_t height) {
    if (!t) return -1;
    const int32_t index = TakeSlot();
    if (index < 0) return -1;
    TexturePage* p = s_Pages[index];
    p->texture = t;
    p->width = uint16_t(width);
    p->height = uint16_t(height);
    SetTextureSize(p, width, height);
    t->page = index;
    return index;
}

int32_t GR_Texture_CreateFromPixels(int32_t width, int32_t height, const uint8_t* data, int32_t length) {
    if (!data || width <= 0 || height <= 0 || length <= 0) return -1;
    TextureObject* t;
    if (int64_t(width) * height * 4 == length) {
        TextureInfo info{};
        t = CreateTextureFromRGBA(data, width, height, &info);
    } else {
        // An encoded image: the texture object keeps its own copy as its source.
        auto* copy = static_cast<uint8_t*>(MM_Alloc(size_t(length)));
        if (!copy) return -1;  // memory ran out
        std::memcpy(copy, data, size_t(length));
        t = CreateTextureFromData(copy, uint32_t(length), nullptr, 6, false);
    }
    if (!t) return -1;
    return PageFor(t, width, height);
}

int32_t GR_Texture_CreateFromBitmap32(const CBitmap32* bitmap) {
    if (!bitmap) return -1;
    int32_t bytes = 0;
    const uint32_t* pixels = bitmap->GetPixelArray(&bytes);
    return GR_Texture_CreateFromPixels(bitmap->GetWidth(), bitmap->GetHeight(),
                                       reinterpret_cast<const uint8_t*>(pixels),
                                       bitmap->GetWidth() * bitmap->GetHeight() * 4);
}

int32_t GR_Texture_CreateSharingBitmap32(const CBitmap32* bitmap) {
    if (!bitmap || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0) return -1;
    const uint32_t* pixels = bitmap->GetPixelArray(nullptr);
    if (!pixels) return -1;
    TextureInfo info{};
    TextureObject* t = CreateTextureSharingRGBA(reinterpret_cast<const uint8_t*>(pixels), bitmap->GetWidth(),
                                                bitmap->GetHeight(), &info);
    if (!t) return -1;
    return PageFor(t, bitmap->GetWidth(), bitmap->GetHeight());
}

int32_t GR_Texture_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* coverage) {
    if (!coverage || width <= 0 || height <= 0 || int64_t(width) * height > (int64_t(1) << 28)) return -1;
    const size_t n = size_t(width) * size_t(height);
    auto* rgba = static_cast<uint8_t*>(MM_Alloc(n * 4));
    for (size_t i = 0; i < n; ++i) {
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 0xFF;
        rgba[i * 4 + 3] = coverage[i];
    }
    int32_t index = GR_Texture_CreateEmpty(width, height, false, 4);
    TexturePage* p = index >= 0 ? GR_Texture_Get(index, 0, 1, 1, 1) : nullptr;
    if (!p || p->borrowed || !CopyPixelsToTexture(p->texture, width, height, rgba)) {
        if (index >= 0) GR_Texture_Free(index);
        index = -1;
    }
    MM_Free(rgba);
    return index;
}

int32_t GR_Texture_CreateFromTXTR(uint8_t* image, uint32_t length, bool mayScale) {
    const int32_t index = TakeSlot();
    if (index < 0) return -1;
    TexturePage* p = s_Pages[index];
    if (image) {
        TextureInfo info{};
        TextureObject* t = CreateTextureFromData(image, length, &info, 6, mayScale);
        if (!t) return index;  // memory ran out: the page holds no texture
        p->texture = t;
        p->width = uint16_t(info.width);
        p->height = uint16_t(info.height);
        SetTextureSize(p, info.width, info.height);
        t->page = index;
    } else {
        p->width = p->height = 1;
        SetTextureSize(p, 1, 1);
    }
    return index;
}

TexturePage* GR_Texture_Get(int32_t index, int32_t force, int32_t request, int32_t synchronous, int32_t allowGroup) {
    TexturePage* p = GR_Texture_GetIfUsed(index);
    if (!p) return nullptr;
    if (GR_Texture_Prepare(index, force, request, synchronous, allowGroup)) return p;
    if (p->texture && !p->borrowed) {
        ConsoleChannel.Printf("State error for texture %d\n", index);
        return p;
    }
    // The fallback's preparation may have grown the table: the record itself never moves.
    TextureObject* fallback = FindFallback();
    if (!fallback) return nullptr;
    p->texture = fallback;
    p->borrowed = 1;
    return p;
}

TextureObject* GR_Texture_GetTextureObject(int32_t index) {
    TexturePage* p = GR_Texture_GetIfUsed(index);
    return p && !p->borrowed ? p->texture : nullptr;
}

float GR_Texture_GetUVWidth(int32_t index) {
    TexturePage* p = GR_Texture_Get(index, 0, 0, 0, 1);
    return p ? float(p->width) * p->texelWidth : 1.0f;
}

float GR_Texture_GetUVHeight(int32_t index) {
    TexturePage* p = GR_Texture_Get(index, 0, 0, 0, 1);
    return p ? float(p->height) * p->texelHeight : 1.0f;
}

void GR_Texture_Preload(int32_t index) {
    TexturePage* p = GR_Texture_GetIfUsed(index);
    if (!p || !p->texture || p->borrowed) return;
    PreloadTextureHook(p->texture);
}

void GR_Texture_SetPriority(int32_t index, int32_t) {
    TexturePage* p = GR_Texture_Get(index, 0, 0, 0, 1);
    if (p && p->texture && !p->borrowed) SetTexturePriorityHook(p->texture);
}

void GR_Texture_Free(int32_t index) {
    if (index < 0 || index >= s_PageCount || !s_Pages[index]) return;
    TexturePage* p = s_Pages[index];
    if (p->texture && !p->borrowed) {
        // Pages that borrowed this texture as their fallback lose it with its owner: they borrow
        // again (or draw nothing) on their next look-up instead of keeping a freed texture.
        for (int32_t i = 0; i < s_PageCount; ++i) {
            TexturePage* q = s_Pages[i];
            if (q && q->borrowed && q->texture == p->texture) {
                q->texture = nullptr;
                q->borrowed = 0;
            }
        }
        FreeTexture(p->texture);
    }
    p->texture = nullptr;
    p->borrowed = 0;
    TextureGroup_ClearLoaded(p->group);
    if (p->entryNumber == -1) p->inUse = 0;
}

void GR_Texture_FreeAll() {
    for (int32_t i = 0; i < s_PageCount; ++i) GR_Texture_Free(i);
    GR_Texture_FreeTable();
    GR_Surface_FreeAll();
}

void GR_Texture_FreeTable() {
    for (int32_t i = 0; i < s_PageCount; ++i) MM_Free(s_Pages[i]);
    MM_Free(s_Pages);
    s_Pages = nullptr;
    s_PageCount = 0;
}

void GR_Texture_ReleaseAllGL(bool keepTargets) {
    // A render target's pixels live only in its GL texture: released, it would come back blank
    // (every surface emptied, and a target being drawn into drawing into a deleted framebuffer).
    for (TextureObject* t = Texture_ListHead(); t; t = t->next)
        if (!keepTargets || t->framebuffer == 0 || t->framebuffer == GL_NAME_NONE) ReleaseTextureGL(t);
}

int32_t GR_Texture_PageOfEntry(int32_t entryNumber) {
    return entryNumber >= 0 && entryNumber < s_EntryCount ? s_EntryPages[entryNumber] : -1;
}

bool GR_Texture_EntriesMapped() { return s_EntryPages != nullptr; }

// ---- page entries --------------------------------------------------------------------------------

bool GR_TPE_IsUnmapped(const TexturePageEntry* entry) { return Has(s_Unmapped, entry); }

void GR_TPE_Register(const TexturePageEntry* entry) {
    if (entry) Insert(s_Registered, entry);
}

void GR_TPE_Unregister(const TexturePageEntry* entry) {
    auto it = std::lower_bound(s_Registered.begin(), s_Registered.end(), entry);
    if (it != s_Registered.end() && *it == entry) s_Registered.erase(it);
}

const TexturePageEntry* GR_TPE_FromAddress(uint64_t value) {
    // A value is compared with the known addresses; it is never read through before it matches one.
    const auto* e = reinterpret_cast<const TexturePageEntry*>(uintptr_t(value));
    if (value == 0 || value == ~uint64_t(0)) return nullptr;
    return Has(s_KnownEntries, e) || Has(s_Registered, e) ? e : nullptr;
}

int32_t GR_Texture_FromScriptValue(int64_t value) {
    if (value == -1) return -1;
    if (value >= 0 && value < s_PageCount && GR_Texture_Prepare(int32_t(value), 0, 0, 0, 1)) return int32_t(value);
    const TexturePageEntry* e = GR_TPE_FromAddress(uint64_t(value));
    if (!e || GR_TPE_IsUnmapped(e)) return -1;
    return e->page;
}

int32_t GR_TPE_Count() { return int32_t(s_Entries.size()); }
TexturePageEntry* GR_TPE_Get(int32_t index) {
    return index >= 0 && index < int32_t(s_Entries.size()) ? s_Entries[size_t(index)] : nullptr;
}

// ---- chunk readers -------------------------------------------------------------------------------

bool TexturePageEntries_Load(uint8_t* data, uint32_t size, const PackageSpan& package) {
    PackageReader r = PackageReader::Chunk(package, "TPAG", data, size);
    // The page fields are rewritten once TXTR is read: a list that comes after it would keep TXTR
    // entry numbers where page indices belong.
    if (s_EntryPages) return r.Fail("the page entries come after the textures");
    const uint32_t count = r.U32();
    if (!r.Count(count, 4, "page entry offsets")) return false;
    // The entries are rewritten in place, so they must lie in this chunk, after its offset list:
    // an entry inside another chunk would change bytes that chunk's reader has already checked.
    const uint64_t first = uint64_t(r.Start()) + 4 + uint64_t(count) * 4, end = uint64_t(r.Start()) + r.Length();
    std::vector<TexturePageEntry*> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = r.U32();
        TexturePageEntry* e = EntryAt(r, offset, "page entry");
        if (!e) return false;
        if (offset < first || offset + uint64_t(sizeof(TexturePageEntry)) > end)
            return r.Fail("page entry %u at offset %u lies outside the page entry chunk", i, offset);
        entries.push_back(e);
    }
    s_Entries = std::move(entries);
    s_KnownEntries.assign(s_Entries.begin(), s_Entries.end());
    std::sort(s_KnownEntries.begin(), s_KnownEntries.end());
    s_Unmapped.clear();
    return true;
}

bool Textures_Load(uint8_t* data, uint32_t size, const PackageSpan& package) {
    PackageReader r = PackageReader::Chunk(package, "TXTR", data, size);
    // A second texture chunk would map the page fields again, taking page indices for entry numbers.
    if (s_EntryPages) return r.Fail("the package holds a second texture chunk");
    const uint32_t count = r.U32();
    if (!r.Count(count, 4, "texture offsets")) return false;
    struct Record {
        uint32_t flags, mips, length, width, height, numberInGroup, image;
    };
    // Every entry is checked before any page is made, so a refused chunk leaves no pages behind.
    std::vector<Record> records(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = r.U32();
        PackageReader e = r.Entry(at, 28);
        Record& rec = records[i];
        rec = Record{e.U32(), e.U32(), e.U32(), e.U32(), e.U32(), e.U32(), e.U32()};
        if (!e.Ok()) return false;
        const int16_t w = int16_t(rec.width & 0xFFFF), h = int16_t(rec.height & 0xFFFF);
        if (rec.image) {
            PackageReader img = e.Entry(rec.image, rec.length);
            if (!img.Ok()) return false;
            if (rec.length == 0) return r.Fail("texture %u has an image of 0 bytes", i);
            if (rec.mips > 16) return r.Fail("texture %u claims %u prebuilt mip levels", i, rec.mips);
        } else if (w <= 0 || h <= 0) {
            return r.Fail("external texture %u has a size of %d x %d", i, w, h);
        }
    }
    auto* entryPages = static_cast<int32_t*>(MM_AllocZero(sizeof(int32_t) * std::max<size_t>(count, 1)));
    if (!entryPages) return r.Fail("no memory for the page table of %u textures", count);
    s_EntryPages = entryPages;
    s_EntryCount = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const Record& rec = records[i];
        uint8_t* image = rec.image ? package.base + rec.image : nullptr;
        const int32_t index = GR_Texture_CreateFromTXTR(image, rec.length, (rec.flags & 1u) != 0);
        if (index < 0) return r.Fail("texture %u: no memory for its page", i);
        TexturePage* p = s_Pages[index];
        if (image && !p->texture) {
            GR_Texture_Free(index);
            return r.Fail("texture %u: no memory for its texture", i);
        }
        if (image && (p->texture->width <= 0 || p->texture->height <= 0 || p->texture->width > 0xFFFF ||
                      p->texture->height > 0xFFFF)) {
            // An image of no known kind, or of a size no page holds, leaves its page 0 x 0: what
            // draws from it draws nothing, and binding it reports the data once. The rest of the
            // game loads.
            RefuseTextureSource(p->texture);
            p->width = p->height = 0;
            SetTextureSize(p, 0, 0);
        }
        s_EntryPages[i] = index;
        s_EntryCount = int32_t(i) + 1;
        p->entryNumber = int32_t(i);
        p->numberInGroup = int32_t(rec.numberInGroup);
        p->prebuiltMips = int32_t(rec.mips);
        if (!p->texture) {
            const int16_t w = int16_t(rec.width & 0xFFFF), h = int16_t(rec.height & 0xFFFF);
            p->width = uint16_t(w);
            p->height = uint16_t(h);
            SetTextureSize(p, w, h);
        } else if (rec.mips) {
            p->texture->flags |= TEX_HAS_PREBUILT_MIPS;
            p->texture->mipCount = int32_t(rec.mips);
        }
    }
    // The page fields of the entries become page indices. A field that names no texture keeps its
    // value but is marked unmapped: it must never draw a page that later takes that index.
    // Each entry once, even when the list names it twice: a second rewrite would map a page index
    // as if it were a TXTR entry number.
    s_Unmapped.clear();
    s_KnownEntries.erase(std::unique(s_KnownEntries.begin(), s_KnownEntries.end()), s_KnownEntries.end());
    for (const TexturePageEntry* known : s_KnownEntries) {
        auto* e = const_cast<TexturePageEntry*>(known);
        int16_t page;
        std::memcpy(&page, &e->page, 2);
        if (page < 0 || page >= int32_t(count)) {
            ConsoleChannel.Printf("what!!!!\n");
            Insert(s_Unmapped, e);
            continue;
        }
        if (s_EntryPages[page] > INT16_MAX) {
            // A page index the 16-bit field cannot hold: the entry draws nothing.
            Insert(s_Unmapped, e);
            continue;
        }
        e->page = int16_t(s_EntryPages[page]);
    }
    TextureGroups_RemapPages();
    TextureGroups_AssignPages();
    return true;
}

bool EmbeddedImages_Load(uint8_t* data, uint32_t size, const PackageSpan& package) {
    PackageReader r = PackageReader::Chunk(package, "EMBI", data, size);
    const uint32_t version = r.U32();
    if (!r.Ok()) return false;
    if (version != 1) {
        // Another version is ignored: no embedded image is read from it and loading goes on.
        ConsoleChannel.Printf("EMBI: version %u is not read\n", version);
        return true;
    }
    const uint32_t count = r.U32();
    if (!r.Count(count, 8, "embedded images")) return false;
    auto* images = static_cast<EmbeddedImage*>(MM_AllocZero(sizeof(EmbeddedImage) * std::max<size_t>(count, 1)));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t name = r.U32(), entry = r.U32();
        images[i].name = r.Text(name, "embedded image name");
        images[i].entry = entry ? EntryAt(r, entry, "embedded image entry") : nullptr;
        if (!r.Ok()) {
            MM_Free(images);
            return false;
        }
    }
    MM_Free(s_Embedded);
    s_Embedded = images;
    s_EmbeddedCount = int32_t(count);
    s_FallbackImage = nullptr;
    return true;
}

void EmbeddedImage_FindFallback() {
    s_FallbackImage = nullptr;
    for (int32_t i = 0; i < s_EmbeddedCount; ++i)
        if (s_Embedded[i].name && std::strstr(s_Embedded[i].name, "fallbacktexture")) {
            s_FallbackImage = &s_Embedded[i];
            return;
        }
}

const EmbeddedImage* EmbeddedImage_Find(const char* name, bool substring) {
    if (!name) return nullptr;
    for (int32_t i = 0; i < s_EmbeddedCount; ++i) {
        const char* n = s_Embedded[i].name;
        if (n && (substring ? std::strstr(n, name) != nullptr : std::strcmp(n, name) == 0)) return &s_Embedded[i];
    }
    return nullptr;
}

const EmbeddedImage* EmbeddedImage_Fallback() { return s_FallbackImage; }

void Textures_FreePackageData() {
    MM_Free(s_EntryPages);
    s_EntryPages = nullptr;
    s_EntryCount = 0;
    s_Entries.clear();
    s_Entries.shrink_to_fit();
    s_KnownEntries.clear();
    s_KnownEntries.shrink_to_fit();
    s_Unmapped.clear();
    s_Unmapped.shrink_to_fit();
    s_Registered.clear();
    s_Registered.shrink_to_fit();
    MM_Free(s_Embedded);
    s_Embedded = nullptr;
    s_EmbeddedCount = 0;
    s_FallbackImage = nullptr;
}
