// The UTF-8 routines every text walk of the run-time uses: step, decode, encode, count, find last
// and the white-space test. They trust the lead byte and never validate.
#pragma once
#include <cstdint>

// Byte length of the character whose lead byte is b: 1 below 0x80, 4 for 0xF0-0xF7, 3 when bit 5
// is set, else 2. Stray continuation bytes count as 2 (0x80-0x9F) or 3 (0xA0-0xBF) bytes.
inline int32_t UTF8_StepLength(uint8_t b) {
    if (b < 0x80) return 1;
    if ((b & 0xF8) == 0xF0) return 4;
    return (b & 0x20) ? 3 : 2;
}

// The code point of the character at *cursor; the cursor moves past it by the step rule.
uint32_t UTF8_DecodeNext(const char** cursor);
// Writes the 1-4 byte encoding of cp at *cursor (no terminator) and moves the cursor past it. Bits
// above bit 20 are dropped in the four-byte form.
void UTF8_EncodeChar(char** cursor, uint32_t cp);
// The number of encoded bytes of cp (1 to 4), as UTF8_EncodeChar writes them.
int32_t UTF8_EncodedLength(uint32_t cp);
// Characters of a NUL-terminated text: the bytes that are not continuation bytes. Null counts 0.
int32_t UTF8_Length(const char* text);
// The start of the last character equal to a or b, searching back from the terminator itself (so 0
// finds the terminator); null when none.
const char* UTF8_FindLastOf(const char* text, uint32_t a, uint32_t b);
// Whether the character at p is white space (tab to carriage return, space, the Unicode spaces and
// the zero-width characters U+200B-U+200D, U+2060, U+FEFF).
bool UTF8_IsWhiteSpace(const char* p);
bool UTF8_IsWhiteSpaceCode(uint32_t cp);
