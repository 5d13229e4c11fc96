// JSON conversion both ways: ds_maps with marked nested maps and lists, and script values (structs,
// arrays, 64-bit integers); json-c parses and holds the trees, our own writer gives the text form.
#pragma once
#include <cstdint>

struct RValue;
struct json_object;
class CDsMap;

// The JSON text form of a 64-bit integer that no double carries exactly: "@i64@" hex "$i64$".
constexpr const char* JSON_INT64_PREFIX = "@i64@";
constexpr const char* JSON_INT64_SUFFIX = "$i64$";

// Containers nested deeper than this are not converted: the one too deep becomes null and
// JSON_TakeTooDeep answers true (the built-ins then report an error).
constexpr int32_t JSON_NESTING_MAX = 512;

// A new json-c tree for the value (the caller releases it with json_object_put); null for JSON null.
// Holds "DsMutex" while it reads nested containers; a container met again on its own path is null.
json_object* JSON_FromRValue(const RValue* value);
// Whether a conversion since the last call met containers nested deeper than JSON_NESTING_MAX.
bool JSON_TakeTooDeep();
// The value of a tree (structs, arrays, reals, strings, 64-bit integers); null gives the pointer 0.
// An object of an unknown type leaves *out as it was.
void JSON_ToRValue(RValue* out, json_object* object);
// The JSON object of a map's entries in iteration order (keys in their text form). Under "DsMutex".
json_object* JSON_MapToObject(CDsMap* map);
// A new map (published in a free slot) holding the object's members, nested objects and arrays as
// marked maps and lists. -1 when the tree is not an object. Under "DsMutex".
int32_t JSON_ObjectToNewMap(json_object* object);
// Parses the text into a new map (target < 0: its index) or into the existing map of the target
// (members added, present keys kept; -1). -1 also for text that does not parse or is not an object.
int32_t JSON_DecodeToMap(const char* text, int32_t target);
// Replaces *text (freed) with a new copy of the map's JSON text when the index names a map; leaves
// it untouched otherwise.
void JSON_EncodeMapToText(int32_t index, char** text);

// The text form of a tree as a new memory-manager block: members as " \"name\": value", arrays
// "[ a, b ]", doubles with "%.32g" and ".0" when neither a point nor an exponent shows, infinities
// and NaN as the strings "infinity", "-infinity" and "nan". Null gives "null".
char* JSON_WriteText(json_object* object);

// json_decode: a new map from text, or from a number as the string member "default" ("%.2f").
// Texts that are not a JSON object become the map's "default" member: an array text as the parsed
// array, every other text (and an object text that does not parse) as the whole text, a string.
// -1 for an empty text.
int32_t JSON_DecodeText(const char* text);
int32_t JSON_DecodeNumber(double number);

// The built-ins (registered by the file family).
void F_JsonEncode(RValue* result, class CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JsonDecode(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JsonStringify(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JsonParse(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
