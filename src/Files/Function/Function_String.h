// The string built-ins of the general unit: character-wise inspection and editing, the text form
// of values, placeholder formatting, trimming, splitting, joining and walking, and the helpers both
// string files share (the bounded character step, the growing text builder).
#pragma once
#include <cstddef>
#include <cstdint>

#include "Platform/UTF8.h"

struct RValue;
class CInstance;

// ---- Entries for the general unit's registration table ----
#define STRING_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
STRING_BUILTIN(F_String);
STRING_BUILTIN(F_StringFormat);
STRING_BUILTIN(F_Chr);
STRING_BUILTIN(F_AnsiChar);
STRING_BUILTIN(F_Ord);
STRING_BUILTIN(F_StringLength);
STRING_BUILTIN(F_StringPos);
STRING_BUILTIN(F_StringPosExt);
STRING_BUILTIN(F_StringLastPos);
STRING_BUILTIN(F_StringLastPosExt);
STRING_BUILTIN(F_StringCopy);
STRING_BUILTIN(F_StringCharAt);
STRING_BUILTIN(F_StringOrdAt);
STRING_BUILTIN(F_StringByteLength);
STRING_BUILTIN(F_StringByteAt);
STRING_BUILTIN(F_StringSetByteAt);
STRING_BUILTIN(F_StringDelete);
STRING_BUILTIN(F_StringInsert);
STRING_BUILTIN(F_StringLower);
STRING_BUILTIN(F_StringUpper);
STRING_BUILTIN(F_StringRepeat);
STRING_BUILTIN(F_StringLetters);
STRING_BUILTIN(F_StringDigits);
STRING_BUILTIN(F_StringLettersDigits);
STRING_BUILTIN(F_StringReplace);
STRING_BUILTIN(F_StringReplaceAll);
STRING_BUILTIN(F_StringCount);
STRING_BUILTIN(F_StringHashToNewline);
STRING_BUILTIN(F_StringExt);
STRING_BUILTIN(F_StringTrimStart);
STRING_BUILTIN(F_StringTrimEnd);
STRING_BUILTIN(F_StringTrim);
STRING_BUILTIN(F_StringStartsWith);
STRING_BUILTIN(F_StringEndsWith);
STRING_BUILTIN(F_StringSplit);
STRING_BUILTIN(F_StringSplitExt);
STRING_BUILTIN(F_StringJoin);
STRING_BUILTIN(F_StringJoinExt);
STRING_BUILTIN(F_StringConcat);
STRING_BUILTIN(F_StringConcatExt);
STRING_BUILTIN(F_StringForeach);
#undef STRING_BUILTIN

// ---- Character walking ----
// The start of the character after the one at p (which is not the terminator), by the lead-byte step
// rule, but never past the terminator: a sequence cut short by the end stops at it.
inline const char* String_Next(const char* p) {
    const int32_t n = UTF8_StepLength(static_cast<uint8_t>(*p));
    for (int32_t i = 1; i < n; ++i)
        if (p[i] == 0) return p + i;
    return p + n;
}
// The code point of the character at p (0 at the terminator), reading no byte past the terminator.
uint32_t String_DecodeAt(const char* p);
// The start of the character before p, or null when p is the start of the text.
const char* String_Prev(const char* text, const char* p);

// ---- The growing text builder ----
// A memory-manager buffer that doubles when full and is always terminated; its three fields have the
// shape the value text writer (RValue_AppendText) appends to. Freed when it goes out of scope, so an
// error raised half-way leaks nothing.
class TextBuilder {
public:
    explicit TextBuilder(size_t reserve = 0);
    ~TextBuilder();
    TextBuilder(const TextBuilder&) = delete;
    TextBuilder& operator=(const TextBuilder&) = delete;

    void Append(const char* bytes, size_t count);
    void Append(const char* text);
    // The value's text form (strings unquoted at this level).
    void AppendValue(const RValue* value);
    // Drops bytes from the end.
    void Truncate(size_t length);
    size_t Length() const { return m_buffer ? static_cast<size_t>(m_pos - m_buffer) : 0; }
    const char* Text() const { return m_buffer ? m_buffer : ""; }
    char* Data() { return m_buffer; }
    // Stores the text in the result as a new string.
    void SetResult(RValue* result) const;

private:
    void Reserve(size_t needed);

    char* m_pos = nullptr;
    char* m_buffer = nullptr;
    int32_t m_capacity = 0;
};

// ---- Shared algorithms, also for other units ----
// Placeholder formatting: every "{i}" (i below count, in its plain decimal form) is replaced by texts[i];
// any other text, braces included, is copied unchanged.
void String_FormatPlaceholders(TextBuilder* out, const char* format, const char* const* texts, int32_t count);

// The characters string_foreach visits for a start position and a length (the array range rule after
// the position conversion): calls visit(user, character start, character byte length, 1-based position)
// for each one in visiting order.
using StringVisitor = void (*)(void* user, const char* character, int32_t bytes, int32_t position);
void String_ForeachRange(const char* text, double pos, double length, bool hasLength, StringVisitor visit, void* user);
