// The tile-set built-ins: a tile set's name, a struct describing it with its animated tiles, and
// its texture and texture coordinates. The layer family registers them.
#pragma once
#include <cstdint>

class CInstance;
struct RValue;

void F_TilesetGetName(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TilesetGetInfo(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TilesetGetTexture(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TilesetGetUVs(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
