// The font table: every font of the running game by index, the package's FONT chunk first, then
// fonts that scripts add from font files or sprites. Indices are never reused by additions: a
// deleted slot stays empty and new fonts are appended.
#pragma once
#include <cstdint>

#include "Files/Font/Font_Class.h"

struct PackageSpan;
struct FT_LibraryRec_;

// Initialises FreeType (once) and empties the table.
void Font_Init();
// The FONT chunk: a count and that many record offsets (0: an empty slot). A bad record fails the
// load, naming the font.
bool Font_Load(uint8_t* data, uint32_t size, const PackageSpan& package, int32_t version);
// After every chunk is read: a package font's sheet entry must be one of the package's page entries.
bool Font_CheckEntries();
// Releases every font's texture and empties the table (end of game).
void Font_Free();

bool Font_Exists(int32_t index);
CFont* Font_Get(int32_t index);        // null out of range or empty
const char* Font_GetName(int32_t index);  // "<undefined>" when none
int32_t Font_Find(const char* name);   // -1 when none
int32_t Font_Count();                  // slots that hold a font
int32_t Font_TableLength();            // slots, empty ones included

int32_t Font_AddFile(const char* fileName, bool bold, bool italic, int32_t first, int32_t last, float size);
int32_t Font_AddSprite(int32_t sprite, int32_t first, bool proportional, int32_t separation);
int32_t Font_AddSpriteExt(int32_t sprite, const char* characters, bool proportional, int32_t separation);
bool Font_ReplaceSprite(int32_t index, int32_t sprite, int32_t first, bool proportional, int32_t separation);
bool Font_ReplaceSpriteExt(int32_t index, int32_t sprite, const char* characters, bool proportional,
                           int32_t separation);
bool Font_Delete(int32_t index);

// The FreeType library Font_Init made (null when it failed).
FT_LibraryRec_* Font_FreeTypeLibrary();
// Whether fonts added from files are antialiased (font_add_enable_aa); on at start.
bool Font_GetAddAntiAlias();
void Font_SetAddAntiAlias(bool enable);

