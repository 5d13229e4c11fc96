// The platform built-in unit: its registrar, the device and system built-ins (model, display
// density, os_* queries and variables, orientation, URLs, the rating prompt, the clipboard, cloud and
// analytics), the plain functions the shell and other modules call, and the digest and encoding
// built-ins (Base64 of text, MD5 and SHA-1 of text, of its 16-bit units and of files in the save area
// or the bundle).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct RValue;
class CInstance;

// Enters the platform unit's names into the built-in function table in their fixed order: the video
// names of the shell, the device and system names, then the digest and encoding names. Members of
// families not built yet (video, input playback, release mode) raise an error that names them.
void Function_Pazu_Init();
// The names of other platforms' features, each bound to a fixed answer; the last names the
// platform registrar adds.
void Function_OtherPlatforms_Init();

void F_Base64Encode(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Base64Decode(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MD5StringUTF8(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MD5StringUnicode(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_MD5File(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SHA1StringUTF8(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SHA1StringUnicode(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_SHA1File(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// The text as the 16-bit units the unicode digests hash, little-endian: each code point's low 16 bits,
// and for one above 0xFFFF a second unit with bits 16-31. A new memory-manager block (free with MM_Free);
// *byteCount is its length in bytes.
uint8_t* Digest_UnicodeUnits(const char* text, int32_t* byteCount);


// The pause signal: the shell registers a pause (the application resigned active, or the view lost
// its window); the next frame's update makes os_is_paused true for that one frame.
void OS_RegisterPauseEvent();
void OS_UpdatePauseEvent();
bool OS_IsPausedThisFrame();
void F_OsIsPaused(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- The device model ----
struct DeviceModelEntry {
    const char* model;  // the "hw.machine" value
    int32_t dpi;
    int32_t kind;
};
constexpr int32_t DEVICE_MODEL_COUNT = 91;
extern const DeviceModelEntry g_DeviceModels[DEVICE_MODEL_COUNT];
// The row of the machine, null when it is not listed; looked up anew on every call.
const DeviceModelEntry* Device_FindModel();
// The model's device kind; 1 when the model is not listed.
int32_t Device_GetType();
// The model's density; an unlisted model gets 326 when the stored device kind is odd, else 163.
float Display_GetDPIX();
float Display_GetDPIY();
// The operating-system code of this platform: 3.
double Platform_GetOSType();

// ---- System version, locale, network ----
// "MAJOR.MINOR.PATCH" packed as (major << 24) | ((minor & 0xFFFF) << 12) | (patch & 0xFFF).
int32_t OS_GetVersionCode(const char* versionText);
int32_t OS_GetVersionCode();
// Worked out on first use and kept for the run.
const char* OS_GetLanguage();
const char* OS_GetRegion();
void OS_ForgetLocaleForTest();
bool OS_IsInternetAvailable();

// ---- Orientation, power, URLs, input ----
// Allowed orientations from the four flags (none allows all four); the view lays itself out again.
void OS_SetOrientationMask(bool landscape, bool portrait, bool landscapeFlipped, bool portraitFlipped);
void OS_RequestOrientationCorrection();
// The idle timer (the screen saver here) is disabled while the flag is false.
void OS_PowerSaveEnable(bool enable);
void Platform_OpenURL(const char* url);
// Raw window position of a pointer device; 0 outside 0 ... 9.
int32_t Input_GetRawMouseX(uint32_t device);
int32_t Input_GetRawMouseY(uint32_t device);
// The text the last rating prompt showed (tests).
const char* OS_LastRatingText();

// ---- Files, console, events ----
bool File_DirectoryExists(const char* path);
// A relative path joined to the working directory (the bundle without one), with ".", ".." and
// repeated separators resolved, copied into dest (at most length - 1 bytes, always terminated).
void Platform_ResolvePath(const char* path, char* dest, int32_t length);
void Platform_ConsoleWrite(const char* text);
void Platform_PostAsyncEvent(int32_t map, int32_t event);
// Always the "System Event" (75).
void Platform_PostSystemEvent(int32_t map);
void Platform_ErrorInit();
int32_t Platform_OnFreeAll(int32_t value);

// ---- Cloud and analytics back ends: nothing on this platform ----
void Cloud_Request(const char* data, const char* description);
void Cloud_Synchronise();
struct AnalyticsPair {
    const char* key;
    double value;
};
void Analytics_Event(const char* name);
void Analytics_EventExt(const char* name, const AnalyticsPair* pairs, int32_t count);

// ---- os_get_info ----
// The identifier text is cut to this many characters.
constexpr size_t kMaxDeviceIdText = 2047;
struct OSInfoEntry {
    std::string key;
    bool isText;
    std::string text;
    double real;
};
// The 16 system entries, in the order the map gets them.
std::vector<OSInfoEntry> OS_InfoEntries();
// A new ds_map: the 16 entries, the graphics keys (under "DsMutex"), "udid" unless the identifier is
// "NOT YET SUPPORTED", "is64bit". Its index.
int32_t OS_BuildInfoMap();

// ---- Clipboard built-ins (registered by the misc registrar) ----
void F_ClipboardHasText(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ClipboardGetText(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ClipboardSetText(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
