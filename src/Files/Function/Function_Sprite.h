// The sprite members of the resource family (registered by Function_Resource_Init).
#pragma once
#include <cstdint>

// Declares a family of free functions that share one signature, so a single function-pointer type
// can hold any of them and one call path can serve them all. A caller passes a slot for the
// answer, two instances, and an argument array with its count; since the return type is void,
// whatever a function gives back has to travel through those pointers. Nothing here needs the
// layout of the two named types, so they are only forward-declared.
class CInstance;
// An incomplete type is enough for pointer parameters. A source file that indexes args or writes
// through result needs the full definition, because indexing depends on the size.
struct RValue;

// The args pointer carries no length, so argc is the only bound the signature gives on it.
// Changing one parameter list takes that function out of the shared pointer type.
void F_SpriteExists(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetName(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetNumber(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetWidth(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetHeight(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetXOffset(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetYOffset(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetBBoxMode(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetBBoxLeft(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetBBoxRight(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetBBoxTop(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteGetBBoxBottom(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteCollisionMask(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteSetOffset(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteSetBBoxMode(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteSetBBox(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteSetAlphaFromSprite(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteAdd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteCreateFromSurface(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteAddFromSurface(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteReplace(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteSaveStrip(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteDelete(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteDuplicate(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteAssign(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteMerge(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SpriteSave(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
