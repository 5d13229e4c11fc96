// Secure map files: a ds_map's JSON text in Base64 behind an 80-character tag derived from the
// device identifier, so a file loads back only on the device that wrote it. Tied to the device,
// not secret: anyone can decode and edit the content.
#pragma once
#include <cstdint>

class IBuffer;

// The device tag's three free choices: the position of the selector byte in the identifier, and
// the values combined with the selected byte when its position is odd or even.
struct SecureMapTagSettings {
    int32_t selectorPosition;
    uint8_t oddValue;
    uint8_t evenValue;
};
constexpr SecureMapTagSettings kSecureMapTagDefaults = {7, 0x5C, 0xA3};
// Replaces the settings (null restores the defaults). Files written under other settings no longer load.
void DsMap_SecureSetTagSettings(const SecureMapTagSettings* settings);

constexpr int32_t SECURE_MAP_TAG_LENGTH = 80;
// The largest Base64 part a load accepts; a bigger file or buffer is refused without being decoded.
constexpr int32_t SECURE_MAP_MAX_PAYLOAD = 64 * 1024 * 1024;

// The 80 lower-case hex digits (and a terminator) for the identifier text.
void DsMap_SecureDeviceTag(const char* identifier, char out[SECURE_MAP_TAG_LENGTH + 1]);
// True when the first 80 bytes equal the tag (a zero byte ends the comparison as a mismatch).
bool DsMap_SecureCheckTag(const uint8_t* bytes, const char* tag);

// The secure content of a map (index naming no map: "{ }") as a new memory-manager text.
char* DsMap_SecureContent(int32_t map);
// Content bytes (tag then Base64) to a new map index, or -1: foreign tag, oversized, not Base64 of a
// zero-terminated text, or not a JSON object.
int32_t DsMap_SecureDecode(const uint8_t* bytes, int64_t length);

// The four built-ins' work: 0 (save), the buffer write's result, or a new map index / -1.
int32_t DsMap_SecureSave(int32_t map, const char* name);
int32_t DsMap_SecureLoad(const char* name);
int32_t DsMap_SecureSaveBuffer(int32_t map, IBuffer* buffer);
int32_t DsMap_SecureLoadBuffer(IBuffer* buffer);

// The buffer of a script buffer index, from the buffer table; null when there is none.
IBuffer* Buffer_Get(int32_t index);
