// The bundle's settings file, Info.json at the bundle root: the host's stand-in for the device's
// Info.plist. A JSON object whose keys are the plist's keys; strings, numbers, booleans and arrays
// of strings are read. A missing or malformed file reads as no keys (a malformed one says so once).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reads BUNDLE/Info.json, replacing what was read before. False when there is no usable file.
bool Host_Info_Load(const char* bundleDir);
// Replaces the settings with a JSON text (tests). False when it is not a JSON object.
bool Host_Info_LoadText(const char* text);
void Host_Info_Clear();

// A string value; numbers and booleans are given as their text. None when absent or another kind.
std::optional<std::string> Host_Info_GetString(const char* key);
// A number (also a boolean, 1 or 0, or a string holding a number). A value that is not finite (NaN,
// an infinity, a number too large for a double) counts as absent.
std::optional<double> Host_Info_GetNumber(const char* key);
// A number that fits a float: one beyond the float range counts as absent.
std::optional<float> Host_Info_GetFloat(const char* key);
// A number converted to an integer (toward zero) that fits int32; one outside counts as absent.
std::optional<int32_t> Host_Info_GetInt32(const char* key);
// The strings of an array value (other members skipped); none when absent or not an array.
std::optional<std::vector<std::string>> Host_Info_GetStringArray(const char* key);
