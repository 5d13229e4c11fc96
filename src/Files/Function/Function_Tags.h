// The tag built-ins of the resource family (registered by Function_Resource_Init) and the reader of
// their tag arguments.
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

// The tag argument at `position`: a string gives a list of one, an array the texts of its string
// elements in order (other elements skipped). A bad argument logs a line naming the built-in and
// the 1-based position and gives no list (false). *tags is an MM block the caller frees; its texts
// belong to the argument.
bool TagArgs_Get(const RValue* args, int32_t position, const char* name, const char*** tags, int32_t* count);

void F_TagGetAssetIds(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TagGetAssets(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AssetGetTags(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AssetAddTags(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AssetRemoveTags(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AssetHasTags(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AssetHasAnyTag(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_AssetClearTags(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
