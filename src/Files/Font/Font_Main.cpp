// The font table: the package's fonts, fonts added and replaced by scripts, lookups by index and
// name, and the end-of-game release.
#include "Files/Font/Font_Main.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Code/Code_Guard.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Runner/Runner_PackageReader.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_NamedTable.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/UTF8.h"

namespace {

CFont** s_Fonts = nullptr;
char** s_Names = nullptr;
int32_t s_Count = 0;
int32_t s_Capacity = 0;
FT_Library s_FreeType = nullptr;
bool s_AddAntiAlias = true;

void FreeTable() {
    for (int32_t i = 0; i < s_Count; ++i) {
        Guard_Destroy(s_Fonts[i]);
        MM_Free(s_Names[i]);
    }
    MM_Free(s_Fonts);
    MM_Free(s_Names);
    s_Fonts = nullptr;
    s_Names = nullptr;
    s_Count = s_Capacity = 0;
}

// Grows both arrays to capacity slots, the new ones empty. The capacity changes only once both have
// the room: false, with the table as it was, when memory ran out.
[[nodiscard]] bool Reserve(int32_t capacity) {
    if (capacity <= s_Capacity) return true;
    if (!NamedTable_Grow(s_Fonts, s_Names, s_Capacity, capacity)) return false;
    s_Capacity = capacity;
    return true;
}

// Appends the font to a new slot; an invalid font is destroyed and gives its index back.
int32_t Append(CFont* font) {
    if (!font->m_Valid) {
        Guard_Destroy(font);
        return -1;
    }
    bool room = true;
    try {
        room = s_Count < s_Capacity || Reserve(s_Count + 5);
    } catch (...) {
        Guard_Destroy(font);  // a refused growth raises: the font, in no slot, goes
        throw;
    }
    if (!room) {
        Guard_Destroy(font);
        return -1;
    }
    const int32_t index = s_Count++;
    s_Fonts[index] = font;
    char name[32];
    std::snprintf(name, sizeof name, "__newfont%d", index);
    s_Names[index] = pz_strdup(name);
    return index;
}

bool Replace(int32_t index, CFont* font) {
    if (!font->m_Valid) {
        Guard_Destroy(font);
        return false;
    }
    // A built-in may hold the old font below the script replacing it: it waits for that built-in.
    Guard_Destroy(s_Fonts[index]);
    s_Fonts[index] = font;
    // A replaced font keeps its slot's name; a slot emptied by a delete is named as an addition.
    if (!s_Names[index]) {
        char name[32];
        std::snprintf(name, sizeof name, "__newfont%d", index);
        s_Names[index] = pz_strdup(name);
    }
    return true;
}

// The characters first, first + 1, ... one per frame of the sprite, as UTF-8. Glyph codes are
// 16-bit, so characters past U+FFFF could never be looked up and are not made.
std::string FrameCharacters(int32_t sprite, int32_t first) {
    const int32_t frames = Sprite_GetFrameCount(sprite);
    std::string text;
    for (int64_t c = std::max(first, 0), end = int64_t(std::max(first, 0)) + frames; c < end && c <= 0xFFFF; ++c) {
        char buffer[8];
        char* at = buffer;
        UTF8_EncodeChar(&at, uint32_t(c));
        text.append(buffer, size_t(at - buffer));
    }
    return text;
}

CFont* SpriteFont(int32_t sprite, const char* characters, bool proportional, int32_t separation) {
    auto* font = new CFont;
    try {
        font->CFontFromSprite(sprite, characters, proportional, separation);
    } catch (...) {
        Guard_Destroy(font);  // a refused allocation raises part way through the making
        throw;
    }
    return font;
}

}  // namespace

void Font_Init() {
    if (!s_FreeType) {
        const FT_Error error = FT_Init_FreeType(&s_FreeType);
        if (error) {
            ConsoleChannel.Printf("Error while initialising FreeType %d\n", int(error));
            s_FreeType = nullptr;
        }
    }
    FreeTable();
}

FT_LibraryRec_* Font_FreeTypeLibrary() { return s_FreeType; }
bool Font_GetAddAntiAlias() { return s_AddAntiAlias; }
void Font_SetAddAntiAlias(bool enable) { s_AddAntiAlias = enable; }

bool Font_Load(uint8_t* data, uint32_t size, const PackageSpan& package, int32_t version) {
    PackageReader r = PackageReader::Chunk(package, "FONT", data, size);
    const uint32_t count = r.U32();
    if (!r.Count(count, 4, "font record offsets")) return false;
    const uint32_t chunkStart = r.Start(), chunkEnd = r.Start() + r.Length();
    FreeTable();
    if (!Reserve(int32_t(count))) return r.Fail("no memory for the table of %u fonts", count);
    s_Count = int32_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = r.U32();
        if (offset == 0) continue;
        auto* font = new CFont;
        if (!font->LoadFromChunk(package, offset, chunkStart, chunkEnd, version)) {
            Guard_Destroy(font);
            return false;
        }
        s_Fonts[i] = font;
        // The record's name was read (and checked) by LoadFromChunk.
        const char* name = package.Text(package.U32(offset));
        s_Names[i] = pz_strdup(name ? name : "");
    }
    return true;
}

bool Font_CheckEntries() {
    for (int32_t i = 0; i < s_Count; ++i) {
        const CFont* f = s_Fonts[i];
        if (!f || f->m_OwnsEntry || !f->m_pTPE) continue;
        if (!GR_TPE_FromAddress(uint64_t(reinterpret_cast<uintptr_t>(f->m_pTPE))))
            return Code_LoadFailed("FONT font \"%.60s\": its sheet entry is not one of the package's page entries",
                                   s_Names[i] ? s_Names[i] : "");
    }
    return true;
}

void Font_Free() {
    for (int32_t i = 0; i < s_Count; ++i)
        if (s_Fonts[i]) s_Fonts[i]->ReleaseTexture();
    Font_Init();
}

bool Font_Exists(int32_t index) { return index >= 0 && index < s_Count && s_Fonts[index] != nullptr; }
// The table's one look-up: a built-in that found a font holds it until it returns, whatever script
// it runs deletes or replaces.
CFont* Font_Get(int32_t index) { return Guard_Resolved(index >= 0 && index < s_Count ? s_Fonts[index] : nullptr); }
const char* Font_GetName(int32_t index) {
    return Font_Exists(index) && s_Names[index] ? s_Names[index] : "<undefined>";
}
int32_t Font_Find(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < s_Count; ++i)
        if (s_Fonts[i] && s_Names[i] && std::strcmp(s_Names[i], name) == 0) return i;
    return -1;
}
int32_t Font_Count() {
    int32_t n = 0;
    for (int32_t i = 0; i < s_Count; ++i) n += s_Fonts[i] != nullptr;
    return n;
}
int32_t Font_GetCount() { return Font_Count(); }
int32_t Font_TableLength() { return s_Count; }

int32_t Font_AddFile(const char* fileName, bool bold, bool italic, int32_t first, int32_t last, float size) {
    auto* font = new CFont;
    try {
        font->CFontFromFile(fileName ? fileName : "", bold, italic, first, last, size);
    } catch (...) {
        Guard_Destroy(font);  // a refused allocation raises part way through the making
        throw;
    }
    return Append(font);
}

int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation) {
    return Append(SpriteFont(sprite, FrameCharacters(sprite, first).c_str(), proportional, separation));
}

int32_t Font_AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation) {
    return Append(SpriteFont(sprite, characters, proportional, separation));
}

bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation) {
    if (index < 0 || index >= s_Count) return false;
    return Replace(index, SpriteFont(sprite, FrameCharacters(sprite, first).c_str(), proportional, separation));
}

bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                           int32_t separation) {
    if (index < 0 || index >= s_Count) return false;
    return Replace(index, SpriteFont(sprite, characters, proportional, separation));
}

bool Font_Delete(int32_t index) {
    if (!Font_Exists(index)) return false;
    CFont* font = s_Fonts[index];
    s_Fonts[index] = nullptr;
    // A built-in may hold the font below the script deleting it: it waits for that built-in.
    Guard_Destroy(font);
    MM_Free(s_Names[index]);
    s_Names[index] = nullptr;
    return true;
}
