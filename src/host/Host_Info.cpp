// Info.json through json-c: the parsed object is kept for the process, looked up by key.
#include "host/Host_Info.h"

#include <json-c/json.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "Platform/OutputChannel.h"

namespace {

// Settings live in one json-c tree that this pointer owns. Loading replaces the whole tree, and
// each getter looks its key up through Find and converts the value. The numeric getters are
// stacked: AnyNumber converts, Host_Info_GetNumber drops non-finite results, and the float and
// int32 getters add their range checks. There is no lock, so a load or clear must not overlap a
// getter.
json_object* s_Info = nullptr;

// The result is borrowed from the tree: don't release it or keep it past the next clear. A JSON
// null is stored as a null pointer, so it reads as absent.
json_object* Find(const char* key) {
    json_object* value = nullptr;
    if (!s_Info || !key || !json_object_object_get_ex(s_Info, key, &value)) return nullptr;
    return value;
}

// Takes over the caller's reference. The old tree goes first, so a failed parse leaves no settings
// at all.
bool Take(json_object* parsed) {
    Host_Info_Clear();
    if (!parsed) return false;
    if (!json_object_is_type(parsed, json_type_object)) {
        json_object_put(parsed);
        return false;
    }
    s_Info = parsed;
    return true;
}

}  // namespace

bool Host_Info_Load(const char* bundleDir) {
    Host_Info_Clear();
    const std::string path = std::string(bundleDir ? bundleDir : ".") + "/Info.json";
    // Opened only to tell a missing file, which fails silently, from a malformed one, which prints
    // the message below.
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    fclose(file);
    if (Take(json_object_from_file(path.c_str()))) return true;
    ConsoleChannel.Printf("Info.json is not a JSON object: its settings are not used\n");
    return false;
}

bool Host_Info_LoadText(const char* text) { return Take(text ? json_tokener_parse(text) : nullptr); }

void Host_Info_Clear() {
    if (s_Info) json_object_put(s_Info);
    s_Info = nullptr;
}

std::optional<std::string> Host_Info_GetString(const char* key) {
    json_object* value = Find(key);
    if (!value) return std::nullopt;
    switch (json_object_get_type(value)) {
        case json_type_string:
            // The explicit length keeps text after an embedded NUL.
            return std::string(json_object_get_string(value), size_t(json_object_get_string_len(value)));
        case json_type_int:
        case json_type_double:
        case json_type_boolean:
            return std::string(json_object_get_string(value));
        default:
            return std::nullopt;
    }
}

namespace {

std::optional<double> AnyNumber(const char* key) {
    json_object* value = Find(key);
    if (!value) return std::nullopt;
    switch (json_object_get_type(value)) {
        case json_type_int:
        case json_type_double:
            return json_object_get_double(value);
        case json_type_boolean:
            return json_object_get_boolean(value) ? 1.0 : 0.0;
        case json_type_string: {
            const char* text = json_object_get_string(value);
            char* end = nullptr;
            errno = 0;
            const double number = strtod(text, &end);
            // The whole string must convert: "12px" stops at the p and is refused, as is "". errno
            // catches overflow such as "1e999".
            if (end == text || *end || errno) return std::nullopt;
            return number;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<double> Host_Info_GetNumber(const char* key) {
    const std::optional<double> number = AnyNumber(key);
    if (!number || !std::isfinite(*number)) return std::nullopt;
    return number;
}

std::optional<float> Host_Info_GetFloat(const char* key) {
    const std::optional<double> number = Host_Info_GetNumber(key);
    // Checked before narrowing, since converting an out-of-range double such as 1e39 is undefined.
    if (!number || std::fabs(*number) > double(std::numeric_limits<float>::max())) return std::nullopt;
    return float(*number);
}

std::optional<int32_t> Host_Info_GetInt32(const char* key) {
    const std::optional<double> number = Host_Info_GetNumber(key);
    // Truncated toward zero, as a conversion to an integer does; only then is it in range.
    if (!number) return std::nullopt;
    const double whole = std::trunc(*number);
    // A double holds both limits exactly: 2147483647.9 truncates and passes, 2147483648 is
    // refused.
    if (whole < double(INT32_MIN) || whole > double(INT32_MAX)) return std::nullopt;
    return int32_t(whole);
}

std::optional<std::vector<std::string>> Host_Info_GetStringArray(const char* key) {
    json_object* value = Find(key);
    if (!value || !json_object_is_type(value, json_type_array)) return std::nullopt;
    std::vector<std::string> out;
    const size_t n = json_object_array_length(value);
    for (size_t i = 0; i < n; ++i) {
        json_object* item = json_object_array_get_idx(value, i);
        // A null member comes back as a null pointer. Skipping closes gaps: ["a", 1, "b"] gives
        // "b" index 1.
        if (item && json_object_is_type(item, json_type_string)) out.emplace_back(json_object_get_string(item));
    }
    return out;
}
