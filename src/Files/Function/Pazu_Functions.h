// The platform built-in unit: its registrar, and the digest and encoding built-ins (Base64 of text,
// MD5 and SHA-1 of text, of its 16-bit units and of files in the save area or the bundle).
#pragma once
#include <cstdint>

struct RValue;
class CInstance;

// Enters the platform unit's names into the built-in function table in their fixed order: the video
// names of the shell, the device and system names, then the digest and encoding names. Members of
// families not built yet raise an error that names them.
void Function_Pazu_Init();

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
