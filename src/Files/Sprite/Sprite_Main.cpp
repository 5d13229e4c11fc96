// The sprite table and its lookups.
#include "Files/Sprite/Sprite_Main.h"

#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/Sprite/Sprite_Vector.h"
#include "Files/Support/Support_NamedTable.h"
#include "Platform/HashMap.h"
#include "Platform/MemoryManager.h"
#include "Files/Code/Code_Guard.h"

namespace {

CSprite** s_Sprites = nullptr;
char** s_Names = nullptr;
int32_t s_Length = 0;
// Name -> index; keys are the texts of s_Names. Keys are compared, so two names whose hashes
// collide each find their own sprite.
// Made on first use and dropped with the table, so that no map outlives the memory manager.
StringHashMap<int32_t>* s_NameMap = nullptr;
// Changes whenever the table is emptied: work started for one table (downloads) carries it and
// leaves a later table alone.
uint32_t s_Generation = 1;

StringHashMap<int32_t>& NameMap() {
    if (!s_NameMap) s_NameMap = new StringHashMap<int32_t>(128);
    return *s_NameMap;
}

void DropNameMap() {
    delete s_NameMap;
    s_NameMap = nullptr;
}

char* CopyText(const char* text) {
    const size_t n = std::strlen(text ? text : "");
    auto* copy = static_cast<char*>(MM_Alloc(n + 1));
    if (copy) std::memcpy(copy, text ? text : "", n + 1);
    return copy;  // null when memory ran out
}

void FreeTable(bool freeTextures) {
    for (int32_t i = 0; i < s_Length; ++i) {
        if (s_Sprites[i] && freeTextures) s_Sprites[i]->FreeTextures();
        Guard_Destroy(s_Sprites[i]);
        s_Sprites[i] = nullptr;
        MM_Free(s_Names[i]);
        s_Names[i] = nullptr;
    }
    MM_Free(s_Sprites);
    MM_Free(s_Names);
    s_Sprites = nullptr;
    s_Names = nullptr;
    s_Length = 0;
}

// The slot's sprite without resolving it: for the table's own answers that hand out no pointer.
CSprite* SpriteSlot(int32_t index) { return index >= 0 && index < s_Length ? s_Sprites[index] : nullptr; }

// Grows the table to length slots, the new ones empty. The length changes only once both arrays
// have the room: false, with the table as it was, when memory ran out.
[[nodiscard]] bool GrowTable(int32_t length) {
    if (length <= s_Length) return true;
    if (!NamedTable_Grow(s_Sprites, s_Names, s_Length, length)) return false;
    s_Length = length;
    return true;
}

}  // namespace

void Sprite_Init() {
    ++s_Generation;
    FreeTable(false);
    DropNameMap();
}

bool Sprite_Load(uint8_t* data, uint32_t size, const PackageSpan& package, bool newFormat) {
    PackageReader r = PackageReader::Chunk(package, "SPRT", data, size);
    const uint32_t count = r.U32();
    if (!r.Count(count, 4, "sprite record offsets")) return false;
    const uint32_t chunkEnd = r.Start() + r.Length();
    // The vector sprites of one load share what their embedded bitmaps may decode to.
    VectorPixelBudget vectorPixels = VectorPixelBudget_Make();
    const SpriteLoadContext context{&package, chunkEnd, newFormat, &vectorPixels};
    const int32_t old = s_Length;
    if (int32_t(count) > old && !GrowTable(int32_t(count))) return r.Fail("no memory for the table of %u sprites", count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = r.U32();
        if (offset == 0) continue;
        // The name first, so that a bad record can be named.
        PackageReader head = r.Entry(offset, 4);
        const char* name = head.Text(head.U32(), "the sprite's name");
        if (!head.Ok()) return r.Fail("sprite %u: its record or name at offset %u lies outside the package", i, offset);
        auto* sprite = new CSprite;
        if (!sprite->LoadFromChunk(offset, context, name)) {
            Guard_Destroy(sprite);
            return false;
        }
        char* copy = CopyText(name);
        if (!copy) {
            Guard_Destroy(sprite);
            return r.Fail("sprite %u: no memory for its name", i);
        }
        if (s_Sprites[i]) {
            if (s_Names[i]) NameMap().Delete(s_Names[i]);
            Guard_Destroy(s_Sprites[i]);
        }
        MM_Free(s_Names[i]);
        s_Sprites[i] = sprite;
        s_Names[i] = copy;
        NameMap().Insert(s_Names[i], int32_t(i));
        sprite->m_Index = int32_t(i);
        sprite->m_pName = s_Names[i];
    }
    return true;
}

bool Sprite_CheckEntries() {
    for (int32_t i = 0; i < s_Length; ++i) {
        const CSprite* s = s_Sprites[i];
        if (!s || s->m_OwnedEntries || !s->m_ppEntries) continue;
        for (int32_t f = 0; f < s->m_EntryCount; ++f) {
            const TexturePageEntry* e = s->m_ppEntries[f];
            if (e && !GR_TPE_FromAddress(uint64_t(reinterpret_cast<uintptr_t>(e))))
                return Code_LoadFailed("SPRT sprite \"%.60s\": frame entry %d is not one of the package's page entries",
                                       s_Names[i] ? s_Names[i] : "", f);
        }
    }
    return true;
}

void Sprite_InitTextures() {
    for (int32_t i = 0; i < s_Length; ++i)
        if (CSprite* s = s_Sprites[i]) {
            s->CreateTextures();
            s->CreateFrameEntries();
        }
}

void Sprite_Free() {
    ++s_Generation;
    FreeTable(true);
    DropNameMap();
}

// The table's one look-up: what it finds is resolved through the guard, so a built-in that found a
// sprite holds it until it returns, whatever script it runs deletes or replaces.
CSprite* Sprite_Get(int32_t index) { return Guard_Resolved(SpriteSlot(index)); }
bool Sprite_Exists(int32_t index) { return SpriteSlot(index) != nullptr; }
const char* Sprite_GetName(int32_t index) {
    return Sprite_Exists(index) && s_Names[index] ? s_Names[index] : "<undefined>";
}
int32_t Sprite_Find(const char* name) { return name && s_NameMap ? s_NameMap->Get(name, -1) : -1; }

int32_t Sprite_Count() {
    int32_t n = 0;
    for (int32_t i = 0; i < s_Length; ++i) n += s_Sprites[i] != nullptr;
    return n;
}
int32_t Sprite_GetCount() { return Sprite_Count(); }
int32_t Sprite_TableLength() { return s_Length; }

// -1 (nothing taken, the table as it was) when memory ran out.
int32_t Sprite_Append(CSprite* sprite, const char* name) {
    const int32_t index = s_Length;
    char* copy = CopyText(name);
    if (!copy || !GrowTable(index + 1)) {
        MM_Free(copy);
        return -1;
    }
    s_Sprites[index] = sprite;
    s_Names[index] = copy;
    NameMap().Insert(s_Names[index], index);
    sprite->m_Index = index;
    sprite->m_pName = s_Names[index];
    return index;
}

int32_t Sprite_GetFrameCount(int32_t index) {
    const CSprite* s = SpriteSlot(index);
    return s ? s->m_NumFrames : 0;
}
int32_t Sprite_GetFallbackPage(int32_t sprite) {
    const CSprite* s = SpriteSlot(sprite);
    return s ? s->FirstPage() : -1;
}
float Sprite_GetPlaybackSpeed(int32_t sprite) {
    const CSprite* s = SpriteSlot(sprite);
    return s ? s->m_PlaybackSpeed : 0.0f;
}
int32_t Sprite_GetPlaybackSpeedType(int32_t sprite) {
    const CSprite* s = SpriteSlot(sprite);
    return s ? s->m_PlaybackSpeedType : 0;
}
bool Sprite_HasSequence(int32_t sprite) {
    const CSprite* s = SpriteSlot(sprite);
    return s && s->HasSequence();
}

uint32_t Sprite_Generation() { return s_Generation; }

// -1 (the table as it was) when memory ran out.
int32_t Sprite_NewSlot() {
    const int32_t index = s_Length;
    char name[256];
    std::snprintf(name, sizeof name, "__newsprite%d", index);
    MMOwned<char> copy(CopyText(name));  // freed if the table's growth or the sprite raises
    if (!copy || !GrowTable(index + 1)) return -1;
    auto* sprite = new CSprite;
    s_Names[index] = copy.release();
    sprite->m_Index = index;
    sprite->m_pName = s_Names[index];
    s_Sprites[index] = sprite;
    return index;
}

void Sprite_GiveBackSlot(int32_t index) {
    if (index < 0 || index != s_Length - 1) return;
    if (s_NameMap && s_Names[index] && s_NameMap->Get(s_Names[index], -1) == index) s_NameMap->Delete(s_Names[index]);
    Guard_Destroy(s_Sprites[index]);
    s_Sprites[index] = nullptr;
    MM_Free(s_Names[index]);
    s_Names[index] = nullptr;
    s_Length = index;
}

void Sprite_Publish(int32_t index) {
    CSprite* s = SpriteSlot(index);
    if (!s) return;
    if (!s_Names[index]) {
        char name[256];
        std::snprintf(name, sizeof name, "__newsprite%d", index);
        s_Names[index] = CopyText(name);
    }
    s->m_Index = index;
    s->m_pName = s_Names[index];
    NameMap().Insert(s_Names[index], index);
}

CSprite* Sprite_Place(int32_t index) {
    if (index < 0 || index >= s_Length) return nullptr;
    if (!s_Sprites[index]) {
        s_Sprites[index] = new CSprite;
        s_Sprites[index]->m_Index = index;
        s_Sprites[index]->m_pName = s_Names[index];
    }
    return s_Sprites[index];
}

void Sprite_StoreIdentity(int32_t index) {
    if (CSprite* s = SpriteSlot(index)) {
        s->m_Index = index;
        s->m_pName = s_Names[index];
    }
}

bool Sprite_Delete(int32_t index) {
    CSprite* s = SpriteSlot(index);
    if (!s) return false;
    s_Sprites[index] = nullptr;
    // Its name goes with the slot, now: the sprite keeps none while it waits.
    s->m_pName = nullptr;
    // A built-in that looked the sprite up may still be running below the script that deletes it:
    // the guard frees it (its destructor clears it) when that built-in returns.
    Guard_Destroy(s);
    // The map compares the texts, and only this slot's own entry goes: another sprite whose name
    // hashes alike, or that took the name since, keeps its entry.
    if (s_NameMap && s_Names[index] && s_NameMap->Get(s_Names[index], -1) == index) s_NameMap->Delete(s_Names[index]);
    MM_Free(s_Names[index]);
    s_Names[index] = nullptr;
    return true;
}
