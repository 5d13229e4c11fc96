// The global built-in variables (registered by BuiltinVariable_RegisterGlobal after the instance
// entries) and the values of their own that other modules read.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

// Number of global built-in variables the registrar adds before the operating-system and rollback
// registrars run.
int32_t BuiltinVariable_GlobalCount();

// The size the glyph cache of a font rasterised at run time starts from (font_texture_page_size).
constexpr int32_t FONT_TEXTURE_PAGE_SIZE_DEFAULT = 1024;
extern int32_t g_FontTexturePageSize;

// Sets working_directory from the game package path the first time a game is loaded (nothing while
// one is set): the path up to and including its last '/' (else its last '\\'), or "" without either;
// a found directory is announced on the console.
void WorkingDirectory_Compute();

// instance_id[index]: the id of the index-th instance of the current room's active list (every
// instance in it, as listed), or -4 (noone) for an index outside it or without a room.
bool GV_InstanceID(CInstance* self, int32_t index, RValue* out);
