// The tag built-ins of the resource family: each reads its asset and tag arguments and calls one
// operation of the tag manager.
#include "Files/Function/Function_Tags.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Tags/TagManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptArray_Results.h"

namespace {

// The texts a tag argument names; they live as long as the argument does.
struct TagList {
    // Stays null until TagArgs_Get stores a block here. Only the pointer array is owned, the texts
    // behind it are borrowed.
    const char** items = nullptr;
    int32_t count = 0;
    bool ok = false;
    TagList() = default;
    // Copying is deleted because two lists holding the same block would each free it.
    TagList(const TagList&) = delete;
    TagList& operator=(const TagList&) = delete;
    // Runs on every return path of a built-in, so the early returns after a read need no cleanup
    // of their own.
    ~TagList() { MM_Free(items); }
};

}  // namespace

// Both outputs are cleared before the kind is looked at, so a failed read leaves a null list and a
// count of zero, which the destructor of TagList can work with.
bool TagArgs_Get(const RValue* args, int32_t position, const char* name, const char*** tags, int32_t* count) {
    *tags = nullptr;
    *count = 0;
    const RValue& v = args[position];
    if (v.Kind() == KIND_STRING) {
        *tags = static_cast<const char**>(MM_Alloc(sizeof(char*)));
        (*tags)[0] = PZGS(args, position);
        *count = 1;
        return true;
    }
    if (v.Kind() == KIND_ARRAY) {
        CScriptArray* array = v.pArray;
        // A positive length without element storage is refused, since the loop below would read
        // through null. A length of 0 passes even without storage and gives an empty list with the
        // result true.
        if (!array || (array->length > 0 && !array->elements)) {
            ConsoleChannel.Printf("%s: array parameter %d invalid\n", name, position + 1);
            return false;
        }
        *tags = static_cast<const char**>(MM_Alloc(sizeof(char*) * size_t(array->length > 0 ? array->length : 1)));
        // The count moves only on a string, so the texts end up packed: ["a", 5, "b"] gives "a",
        // "b" and a count of 2. The block has a slot for each element, so skipped ones only leave
        // unused room at its end.
        for (int32_t i = 0; i < array->length; ++i)
            if (array->elements[i].Kind() == KIND_STRING) (*tags)[(*count)++] = PZGS(array->elements, i);
        return true;
    }
    ConsoleChannel.Printf("%s: parameter %d should be string or array of strings\n", name, position + 1);
    return false;
}

namespace {

// Hands the block straight to the list, which then frees it at the end of the caller's scope.
bool ReadTags(const RValue* args, int32_t position, const char* name, TagList* list) {
    list->ok = TagArgs_Get(args, position, name, &list->items, &list->count);
    return list->ok;
}

// The asset an argument names: a name (its kind from the lookup) or an index whose kind is the
// argument at kindAt, which must then be given. False when it raised.
bool ResolveAsset(const RValue* args, int32_t argc, int32_t kindAt, const char* name, int32_t* index, int32_t* kind) {
    *kind = ASSET_NONE;
    // With a name, a kind argument is not looked at even when given. The result is true whatever
    // the lookup answered, so callers get its index and kind unchecked.
    if (args[0].Kind() == KIND_STRING) {
        *index = Asset_Find(PZGS(args, 0), kind);
        return true;
    }
    // kindAt is a 0-based position, so the argument exists only when argc is greater. With kindAt
    // 2, an index and a tag alone (argc 2) raise, while a name and a tag pass above.
    if (argc <= kindAt) {
        Error_Report("%s() - asset type argument is required", name);
        return false;
    }
    *index = PZGI32(args, 0);
    *kind = PZGI32(args, kindAt);
    return true;
}

// Both bounds are inclusive. It raises the error itself, so a caller only has to return on false.
bool CountIn(int32_t argc, int32_t low, int32_t high, const char* name) {
    if (argc >= low && argc <= high) return true;
    Error_Report("%s() - wrong number of arguments", name);
    return false;
}

// Releases what the result held before the array overwrites it. Built-ins call this ahead of
// reading tags, so that a bad tag argument still answers with an empty array.
void NewEmptyArray(RValue* result) {
    RValue_Free(result);
    CreateRealArray(result, 0, nullptr);
}

enum class Change { Add, Remove, HasAll, HasAny };

// The shared body of the add, remove and has built-ins. name goes into the raised errors and
// tagName into the logged line about a bad tag argument.
void AssetTagChange(RValue* result, int32_t argc, const RValue* args, const char* name, const char* tagName,
                    Change change) {
    // Set first, so each early return below answers 0.
    RValue_SetReal(result, 0.0);
    if (!CountIn(argc, 2, 3, name)) return;
    int32_t index = -1, kind = ASSET_NONE;
    // The asset arguments are converted before the tags are read. In the other order a conversion
    // could run script code while the list already points at borrowed texts.
    if (!ResolveAsset(args, argc, 2, name, &index, &kind)) return;
    TagList tags;
    if (!ReadTags(args, 1, tagName, &tags)) return;
    bool done = false;
    switch (change) {
        case Change::Add: done = g_TagManager.AddAssetTags(index, kind, tags.items, tags.count); break;
        case Change::Remove: done = g_TagManager.RemoveAssetTags(index, kind, tags.items, tags.count); break;
        // HasAll and HasAny make the same query. The last argument chooses whether all tags are
        // required or one is enough.
        case Change::HasAll: done = g_TagManager.AssetHasTags(index, kind, tags.items, tags.count, true); break;
        case Change::HasAny: done = g_TagManager.AssetHasTags(index, kind, tags.items, tags.count, false); break;
    }
    RValue_SetReal(result, done ? 1.0 : 0.0);
}

}  // namespace

void F_TagGetAssetIds(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // A wrong count returns before the result is touched, while later failures leave the empty
    // array made next.
    if (!CountIn(argc, 2, 2, "tag_get_asset_ids")) return;
    NewEmptyArray(result);
    // The kind is converted first: the tags point into the array's texts, which its script may free.
    const int32_t kind = PZGI32(args, 1);
    TagList tags;
    if (!ReadTags(args, 0, "tag_get_asset_ids", &tags)) return;
    int32_t n = 0;
    int32_t* ids = g_TagManager.GetAssetIdsByTags(tags.items, kind, tags.count, &n);
    if (n > 0) {
        // Made in one piece: appending one by one grows the array for every id.
        auto* values = static_cast<double*>(MM_Alloc(sizeof(double) * size_t(n)));
        for (int32_t i = 0; i < n; ++i) values[i] = double(ids[i]);
        // The empty array from above is released before the filled one takes its place. With no
        // ids this block is skipped and the empty array is the answer.
        RValue_Free(result);
        CreateRealArray(result, n, values);
        MM_Free(values);
    }
    // The id block belongs to this function and is handed back whether or not it held any ids.
    MM_Free(ids);
}

void F_TagGetAssets(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CountIn(argc, 1, 1, "tag_get_assets")) return;
    NewEmptyArray(result);
    TagList tags;
    if (!ReadTags(args, 0, "tag_get_assets", &tags)) return;
    int32_t n = 0;
    const char** names = g_TagManager.GetAssetNamesByTags(tags.items, tags.count, &n);
    for (int32_t i = 0; i < n; ++i) {
        RValue v = {{0}, 0, KIND_UNDEFINED};
        RValue_SetString(&v, names[i]);
        ArrayAppendValue(result, &v);
        // v is built anew for each name, so it has to be released in each round.
        RValue_Free(&v);
    }
    // Frees the array of pointers only. The names themselves are not released here.
    MM_Free(names);
}

void F_AssetGetTags(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (!CountIn(argc, 1, 2, "asset_get_tags")) return;
    int32_t index = -1, kind = ASSET_NONE;
    if (!ResolveAsset(args, argc, 1, "asset_get_tags", &index, &kind)) return;
    NewEmptyArray(result);
    // A negative index is never looked up. The null list then stops the loop at once and the
    // result stays an empty array.
    const AssetTagList* list = index < 0 ? nullptr : g_TagManager.FindAssetTags(index, kind);
    for (int32_t i = 0; list && i < list->count; ++i) {
        RValue v = {{0}, 0, KIND_UNDEFINED};
        RValue_SetString(&v, list->tags[i]);
        ArrayAppendValue(result, &v);
        RValue_Free(&v);
    }
}

void F_AssetAddTags(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    AssetTagChange(result, argc, args, "asset_add_tags", "asset_add_tags", Change::Add);
}
void F_AssetRemoveTags(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    AssetTagChange(result, argc, args, "asset_remove_tags", "asset_remove_tags", Change::Remove);
}
void F_AssetHasTags(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    AssetTagChange(result, argc, args, "asset_has_tag", "asset_has_tag", Change::HasAll);
}
void F_AssetHasAnyTag(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    AssetTagChange(result, argc, args, "asset_has_any_tag", "asset_has_tag", Change::HasAny);
}

void F_AssetClearTags(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // An error below leaves this 0, the same answer as when the manager reports that nothing was
    // cleared.
    RValue_SetReal(result, 0.0);
    if (!CountIn(argc, 1, 2, "asset_clear_tags")) return;
    int32_t index = -1, kind = ASSET_NONE;
    if (!ResolveAsset(args, argc, 1, "asset_clear_tags", &index, &kind)) return;
    RValue_SetReal(result, g_TagManager.ClearAssetTags(index, kind) ? 1.0 : 0.0);
}
