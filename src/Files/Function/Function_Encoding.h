// Base64 (standard alphabet, '=' padding, no line breaks) for the whole system: the base64 built-ins,
// buffer encoding, container texts, secure maps and the socket handshakes all use these three.
#pragma once
#include <cstdint>

// Writes the text of count bytes and a terminating zero. A destination smaller than the text and its
// terminator gets nothing: a console line reports the sizes.
void base64_encode(const void* bytes, int32_t count, char* dest, int32_t destSize);
// Decodes until the first '=' or character outside the alphabet, never writing beyond destSize bytes;
// with terminate, a zero follows the bytes when it fits. Returns the number of bytes decoded.
int32_t Base64_Decode(const char* text, int32_t destSize, uint8_t* dest, bool terminate);
// The number of bytes the text decodes to (0 for the empty text or a null one).
int32_t Base64_DecodedLength(const char* text);
