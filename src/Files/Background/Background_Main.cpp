// The background list and its lookups. Names are found by a linear search: games have few
// backgrounds and look them up rarely.
#include "Files/Background/Background_Main.h"

#include <cstring>

#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/Support/Support_NamedTable.h"
#include "Platform/MemoryManager.h"

namespace {

CBackground** s_Backgrounds = nullptr;
char** s_Names = nullptr;
int32_t s_Length = 0;

char* CopyText(const char* text) {
    const size_t n = std::strlen(text ? text : "");
    auto* copy = static_cast<char*>(MM_Alloc(n + 1));
    if (copy) std::memcpy(copy, text ? text : "", n + 1);
    return copy;  // null when memory ran out
}

void FreeSlot(int32_t i, bool freeTexture) {
    if (s_Backgrounds[i] && freeTexture) s_Backgrounds[i]->FreeTexture();
    Guard_Destroy(s_Backgrounds[i]);
    s_Backgrounds[i] = nullptr;
    MM_Free(s_Names[i]);
    s_Names[i] = nullptr;
}

void FreeTable(bool freeTextures) {
    for (int32_t i = 0; i < s_Length; ++i) FreeSlot(i, freeTextures);
    MM_Free(s_Backgrounds);
    MM_Free(s_Names);
    s_Backgrounds = nullptr;
    s_Names = nullptr;
    s_Length = 0;
}

// Sizes the table to length slots, the new ones empty. The length changes only once both arrays
// have the room: false, with the table as it was, when memory ran out.
[[nodiscard]] bool Resize(int32_t length) {
    if (length > s_Length) {
        if (!NamedTable_Grow(s_Backgrounds, s_Names, s_Length, length)) return false;
        s_Length = length;
        return true;
    }
    for (int32_t i = length; i < s_Length; ++i) FreeSlot(i, true);
    s_Length = length;  // a shrink keeps the larger blocks: it needs no memory
    return true;
}

}  // namespace

void Background_Init() { FreeTable(false); }

bool Background_Load(uint8_t* data, uint32_t size, const PackageSpan& package, bool newFormat) {
    PackageReader r = PackageReader::Chunk(package, "BGND", data, size);
    const uint32_t count = r.U32();
    if (!r.Count(count, 4, "background record offsets")) return false;
    if (!Resize(int32_t(count))) return r.Fail("no memory for the table of %u backgrounds", count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = r.U32();
        if (offset == 0) {
            FreeSlot(int32_t(i), true);
            continue;
        }
        // The name first, so that a bad record can be named.
        PackageReader head = r.Entry(offset, 4);
        const char* name = head.Text(head.U32(), "the background's name");
        if (!head.Ok())
            return r.Fail("background %u: its record or name at offset %u lies outside the package", i, offset);
        auto* background = new CBackground;
        if (!background->LoadFromChunk(package, offset, newFormat, name)) {
            Guard_Destroy(background);
            return false;
        }
        char* copy = CopyText(name);
        if (!copy) {
            Guard_Destroy(background);
            return r.Fail("background %u: no memory for its name", i);
        }
        FreeSlot(int32_t(i), true);
        s_Backgrounds[i] = background;
        s_Names[i] = copy;
    }
    return true;
}

bool Background_CheckEntries() {
    for (int32_t i = 0; i < s_Length; ++i) {
        const CBackground* b = s_Backgrounds[i];
        const TexturePageEntry* e = b ? b->Entry() : nullptr;
        if (e && !GR_TPE_FromAddress(uint64_t(reinterpret_cast<uintptr_t>(e))))
            return Code_LoadFailed("BGND background \"%.60s\": its entry is not one of the package's page entries",
                                   s_Names[i] ? s_Names[i] : "");
    }
    return true;
}

void Background_InitTextures() {
    for (int32_t i = 0; i < s_Length; ++i)
        if (CBackground* b = s_Backgrounds[i]) {
            b->CreateTexture();
            b->MakeTexturePageEntry();
        }
}

void Background_Free() { FreeTable(true); }

// The table's one look-up, resolved through the guard: a built-in that found a background holds it
// until it returns.
CBackground* Background_Get(int32_t index) {
    return Guard_Resolved(index >= 0 && index < s_Length ? s_Backgrounds[index] : nullptr);
}
bool Background_Exists(int32_t index) { return index >= 0 && index < s_Length && s_Backgrounds[index] != nullptr; }

const char* Background_GetName(int32_t index) {
    return Background_Exists(index) && s_Names[index] ? s_Names[index] : "<undefined>";
}

int32_t Background_Find(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < s_Length; ++i)
        if (s_Backgrounds[i] && s_Names[i] && std::strcmp(s_Names[i], name) == 0) return i;
    return -1;
}

int32_t Background_Count() { return s_Length; }

bool Background_GetSize(int32_t index, int32_t* width, int32_t* height) {
    const CBackground* b = index >= 0 && index < s_Length ? s_Backgrounds[index] : nullptr;
    if (!b) return false;
    *width = b->GetWidth();
    *height = b->GetHeight();
    return true;
}
