// The sprite nine-slice built-ins of the resource family: make a nine-slice, read a sprite's (made
// and attached when it has none) and attach or detach one.
#pragma once
#include <cstdint>

class CInstance;
struct RValue;

void F_SpriteNineSliceCreate(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetNineSlice(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteSetNineSlice(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
