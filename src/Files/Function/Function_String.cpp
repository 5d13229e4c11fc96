// Character-wise string built-ins: characters and codes, lengths, searching forward and backward,
// copying, inserting and deleting, bytes, case conversion, filtering, repeating, replacing, counting
// and number formatting; with the bounded character step and the text builder both string files use.
#include "Files/Function/Function_String.h"

#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/UTF8.h"

// ---------------------------------------------------------------------------------------------
// Character walking
// ---------------------------------------------------------------------------------------------

uint32_t String_DecodeAt(const char* p) {
    // Zero doubles as the end-of-text answer, which is how F_Ord gives 0 for an empty string.
    if (*p == 0) return 0;
    // Copy the character into a zero-padded scratch so a sequence cut short by the terminator is
    // decoded without reading past it.
    char scratch[4] = {0, 0, 0, 0};
    // The scratch holds four bytes, so this copy depends on String_Next stepping over no more than
    // four at a time.
    const size_t n = static_cast<size_t>(String_Next(p) - p);
    memcpy(scratch, p, n);
    const char* cursor = scratch;
    return UTF8_DecodeNext(&cursor);
}

// Steps back over continuation bytes (10xxxxxx) to the lead byte. In "aé" (61 C3 A9) a cursor at
// offset 3 moves to A9, then to C3, and returns offset 1. At the start of the text it returns
// null, which is what ends SearchBackward.
const char* String_Prev(const char* text, const char* p) {
    if (p <= text) return nullptr;
    --p;
    while (p > text && (static_cast<uint8_t>(*p) & 0xC0) == 0x80) --p;
    return p;
}

// ---------------------------------------------------------------------------------------------
// Text builder
// ---------------------------------------------------------------------------------------------

TextBuilder::TextBuilder(size_t reserve) {
    // The extra byte is for the terminator. A reserve of 0 allocates nothing until the first
    // append.
    if (reserve > 0) Reserve(reserve + 1);
}

TextBuilder::~TextBuilder() { MM_Free(m_buffer); }

// The size asked for is the whole buffer including the terminator, not the extra room. The block
// may move, so pointers into the old one must not be kept across a call. On failure the old text
// stays as it was and nothing is returned, so callers have to check the capacity themselves.
void TextBuilder::Reserve(size_t needed) {
    if (m_buffer && needed <= static_cast<size_t>(m_capacity)) return;
    // The length has to be taken before the block moves, since the write position points into the
    // old block and is rebuilt from this offset.
    const size_t used = Length();
    // Strings are counted in 32 bits: a text that cannot be held is an out-of-memory condition.
    if (needed >= static_cast<size_t>(INT32_MAX)) {
        Error_Report("string too long: %zu bytes", needed);
        return;
    }
    // Doubling keeps a long run of small appends from reallocating each time: with a capacity of
    // 100, a need of 101 grows to 200, while a need of 500 grows to exactly 500.
    size_t grown = std::max<size_t>(static_cast<size_t>(m_capacity) * 2, needed);
    // Doubling may pass the 32-bit capacity although the need itself fits, so the exact need is
    // used instead.
    if (grown >= static_cast<size_t>(INT32_MAX)) grown = needed;
    char* block = static_cast<char*>(MM_ReAlloc(m_buffer, grown));
    if (!block) return;
    m_buffer = block;
    m_capacity = static_cast<int32_t>(grown);
    m_pos = block + used;
    *m_pos = 0;
}

// The bytes must not lie inside this builder's own buffer, because Reserve may move that buffer
// before they are copied.
void TextBuilder::Append(const char* bytes, size_t count) {
    Reserve(Length() + count + 1);
    // Reserve can fail without saying so. A piece that does not fit is dropped whole, leaving the
    // earlier text terminated and intact.
    if (!m_buffer || Length() + count + 1 > static_cast<size_t>(m_capacity)) return;
    memcpy(m_pos, bytes, count);
    m_pos += count;
    *m_pos = 0;
}

void TextBuilder::Append(const char* text) { Append(text, strlen(text)); }

// The formatter receives the position, the buffer and the capacity by address so that it can
// update all three together if it grows the text. A buffer is made first so that the position it
// gets is a real one.
void TextBuilder::AppendValue(const RValue* value) {
    if (!m_buffer) Reserve(256);
    RValue_AppendText(&m_pos, &m_buffer, &m_capacity, value);
}

// Only shortens, and counts in bytes. A length at or beyond the current one changes nothing, so a
// caller's unsigned subtraction that wraps to a huge number is ignored too.
void TextBuilder::Truncate(size_t length) {
    if (!m_buffer || length >= Length()) return;
    m_pos = m_buffer + length;
    *m_pos = 0;
}

void TextBuilder::SetResult(RValue* result) const { RValue_SetString(result, Text()); }

namespace {

// Turns a slice with no terminator of its own into a terminated string. With a count of 0 the
// append still allocates one byte and writes the terminator, giving an empty string.
void SetBytes(RValue* result, const char* bytes, size_t count) {
    TextBuilder text(count);
    text.Append(bytes, count);
    text.SetResult(result);
}

// Advances over `steps` characters, stopping at the terminator; *reached is the 1-based position of
// the character the cursor ends on. Returns false when the terminator came before the last step.
bool Advance(const char** cursor, int64_t steps, int64_t* reached = nullptr) {
    const char* p = *cursor;
    int64_t taken = 0;
    bool complete = true;
    // Zero or negative steps leave the cursor alone and count as complete. On "ab", 2 steps land
    // on the terminator and return true with position 3; 5 steps stop at the same place but return
    // false. The cursor is moved either way, so callers may ignore the return value to get
    // clamping.
    for (; taken < steps; ++taken) {
        if (*p == 0) {
            complete = false;
            break;
        }
        p = String_Next(p);
    }
    *cursor = p;
    if (reached) *reached = taken + 1;
    return complete;
}

// The comparison stops at the terminator, so a candidate near the end of the text fails without
// reading past it. An empty sub compares zero bytes and matches everywhere.
inline bool MatchAt(const char* p, const char* sub, size_t subLength) { return strncmp(p, sub, subLength) == 0; }

// Forward search from the cursor, whose position is `position`; the last cursor tried is `last`.
int64_t SearchForward(const char* p, int64_t position, const char* last, const char* sub, size_t subLength) {
    // Beyond the last cursor fewer bytes remain than the sub has, so no match is possible there.
    while (p <= last) {
        if (MatchAt(p, sub, subLength)) return position;
        if (*p == 0) break;
        p = String_Next(p);
        ++position;
    }
    return 0;
}

// Backward search from the cursor, whose position is `position`.
int64_t SearchBackward(const char* text, const char* p, int64_t position, const char* sub, size_t subLength) {
    // The match is tried before stepping, so the starting character itself counts. Position falls
    // by one per character, staying in step with the cursor.
    for (;;) {
        if (MatchAt(p, sub, subLength)) return position;
        p = String_Prev(text, p);
        if (!p) return 0;
        --position;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Characters and codes
// ---------------------------------------------------------------------------------------------

void F_Chr(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const uint32_t code = static_cast<uint32_t>(PZGI32(args, 0));
    // Four bytes is the longest UTF-8 sequence, and the fifth stays zero as the terminator. Code 0
    // skips the encoding and gives an empty string.
    char bytes[5] = {0, 0, 0, 0, 0};
    if (code != 0) {
        char* cursor = bytes;
        UTF8_EncodeChar(&cursor, code);
    }
    RValue_SetString(result, bytes);
}

void F_AnsiChar(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Only the low byte is kept, so 321 gives 65, 'A', and 256 gives an empty string. A value from
    // 128 to 255 makes a lone byte, which is not a complete UTF-8 character.
    const char bytes[2] = {static_cast<char>(PZGI32(args, 0) & 0xFF), 0};
    RValue_SetString(result, bytes);
}

void F_Ord(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, String_DecodeAt(PZGS(args, 0)));
}

void F_StringLength(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, UTF8_Length(PZGS(args, 0)));
}

void F_StringByteLength(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Counts bytes where F_StringLength counts characters: "é" is 2 here and 1 there.
    RValue_SetReal(result, static_cast<double>(strlen(PZGS(args, 0))));
}

// ---------------------------------------------------------------------------------------------
// Searching
// ---------------------------------------------------------------------------------------------

void F_StringPos(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Zero means not found. It is stored first so that the early return already has its answer and
    // the search only has to overwrite the number.
    RValue_SetReal(result, 0);
    const char* sub = PZGS(args, 0);
    const char* str = PZGS(args, 1);
    const size_t subLength = strlen(sub), strLength = strlen(str);
    // Without this test the unsigned subtraction below would wrap and put the last cursor far
    // outside the text.
    if (strLength < subLength) return;
    // For "cab" in "abcab" the last cursor is offset 5 - 3 = 2, and the match there is reported as
    // position 3. An empty sub matches at once and gives 1.
    result->val = double(SearchForward(str, 1, str + (strLength - subLength), sub, subLength));
}

void F_StringPosExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const char* sub = PZGS(args, 0);
    const char* str = PZGS(args, 1);
    const int32_t start = PZGI32(args, 2);
    const size_t subLength = strlen(sub), strLength = strlen(str);
    if (start < 0 || strLength < subLength) return;
    const char* p = str;
    int64_t position = 1;
    // A start of 0 or 1 searches from the first character. A start past the end leaves the cursor
    // on the terminator, beyond the last place a non-empty sub could fit, so the answer is 0.
    Advance(&p, int64_t(start) - 1, &position);
    result->val = double(SearchForward(p, position, str + (strLength - subLength), sub, subLength));
}

void F_StringLastPos(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const char* sub = PZGS(args, 0);
    const char* str = PZGS(args, 1);
    const size_t subLength = strlen(sub), strLength = strlen(str);
    // An empty text has no last character: String_Prev would return null, and the search would
    // then read through it.
    if (strLength < subLength || strLength == 0) return;
    const char* last = String_Prev(str, str + strLength);
    // The search begins at the final character, whose position equals the character count. For
    // "an" in "banana" positions 6 and 5 fail and 4 matches.
    result->val = double(SearchBackward(str, last, UTF8_Length(str), sub, subLength));
}

void F_StringLastPosExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const char* sub = PZGS(args, 0);
    const char* str = PZGS(args, 1);
    const int32_t start = PZGI32(args, 2);
    const size_t subLength = strlen(sub), strLength = strlen(str);
    if (start < 0 || strLength < subLength) return;
    const char* p = str;
    int64_t position = start;
    // A start past the end is pulled back: on "abc" a start of 9 stops on the terminator with
    // position 4, and the search runs backward from there.
    if (start >= 2) Advance(&p, int64_t(start) - 1, &position);
    result->val = double(SearchBackward(str, p, position, sub, subLength));
}

void F_StringCount(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, 0);
    const char* sub = PZGS(args, 0);
    const char* str = PZGS(args, 1);
    const size_t subLength = strlen(sub);
    int64_t count = 0;
    // The step is one character, not the length of the sub, so overlapping matches count: "aa"
    // occurs twice in "aaa". An empty sub matches once per character.
    for (const char* p = str; *p; p = String_Next(p))
        if (MatchAt(p, sub, subLength)) ++count;
    result->val = double(count);
}

// ---------------------------------------------------------------------------------------------
// Copying, characters at positions, bytes
// ---------------------------------------------------------------------------------------------

void F_StringCopy(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* str = PZGS(args, 0);
    const int32_t index = PZGI32(args, 1);
    const int32_t count = std::max(PZGI32(args, 2), 0);
    const char* p = str;
    // An index below 2 means the first character, while one beyond the terminator gives an empty
    // string.
    if (index >= 2 && !Advance(&p, int64_t(index) - 1)) {
        RValue_SetString(result, "");
        return;
    }
    const char* end = p;
    // The return value is ignored on purpose of clamping: a count past the end copies what is
    // left. For "héllo", index 2 and count 3, the slice runs from byte 1 to byte 5, four bytes for
    // three characters.
    Advance(&end, count);
    SetBytes(result, p, static_cast<size_t>(end - p));
}

namespace {
// The cursor at a 1-based position; false when the text ended before the last step.
bool CharacterAt(const char* str, int32_t index, const char** cursor) {
    *cursor = str;
    return index < 2 || Advance(cursor, int64_t(index) - 1);
}
}  // namespace

void F_StringCharAt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* str = PZGS(args, 0);
    const char* p;
    // The separate terminator test is needed because an index one past the last character is still
    // reached successfully.
    if (!CharacterAt(str, PZGI32(args, 1), &p) || *p == 0) {
        RValue_SetString(result, "");
        return;
    }
    SetBytes(result, p, static_cast<size_t>(String_Next(p) - p));
}

void F_StringOrdAt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* str = PZGS(args, 0);
    const char* p;
    const bool reached = CharacterAt(str, PZGI32(args, 1), &p);
    // The two ends differ: on "abc" index 4 lands on the terminator and gives 0, while index 5 is
    // never reached and gives -1.
    RValue_SetReal(result, reached ? double(String_DecodeAt(p)) : -1.0);
}

void F_StringByteAt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* str = PZGS(args, 0);
    // The index counts bytes and is clamped at both ends: on a 3-byte text 0 reads the first byte
    // and 99 the third.
    const int64_t index = std::max<int64_t>(PZGI32(args, 1), 1);
    const int64_t n = static_cast<int64_t>(strlen(str));
    // An empty text has no byte to give.
    RValue_SetReal(result, n == 0 ? 0.0 : double(static_cast<uint8_t>(str[std::min(index, n) - 1])));
}

void F_StringSetByteAt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* str = PZGS(args, 0);
    const int32_t index = PZGI32(args, 1);
    const int32_t byte = PZGI32(args, 2);
    const size_t n = strlen(str);
    TextBuilder copy(n);
    copy.Append(str, n);
    // The unchanged copy is stored before the range check, so the result already holds the
    // original text when the error is reported.
    copy.SetResult(result);
    if (index < 1 || static_cast<size_t>(index) > n) {
        Error_Report("string_set_byte_at : index beyond end of string");
        return;
    }
    // Only the low byte is stored. A zero ends the string at that point, since the result is set
    // from terminated text.
    copy.Data()[index - 1] = static_cast<char>(byte & 0xFF);
    copy.SetResult(result);
}

// ---------------------------------------------------------------------------------------------
// Deleting and inserting
// ---------------------------------------------------------------------------------------------

void F_StringDelete(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* str = PZGS(args, 0);
    const int32_t index = PZGI32(args, 1);
    const int32_t count = PZGI32(args, 2);
    const char* p = str;
    // Unlike F_StringCopy, an index of 0 or below is not moved to the first character; the text
    // comes back unchanged, as it does when the index lies beyond the end.
    if (index <= 0 || count <= 0 || (index >= 2 && !Advance(&p, int64_t(index) - 1))) {
        RValue_SetString(result, str);
        return;
    }
    const char* rest = p;
    // A count past the end removes everything from the index on. For "abcdef", index 3 and count
    // 2, the kept pieces are bytes 0 to 2 and 4 onward, giving "abef".
    Advance(&rest, count);
    const size_t n = strlen(str);
    TextBuilder text(n);
    text.Append(str, static_cast<size_t>(p - str));
    text.Append(rest);
    text.SetResult(result);
}

void F_StringInsert(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* sub = PZGS(args, 0);
    const char* str = PZGS(args, 1);
    const int32_t index = PZGI32(args, 2);
    const char* p = str;
    // The position is clamped: below 2 inserts in front, past the end appends. Inserting "X" into
    // "abc" at 2 splits after one byte and gives "aXbc".
    if (index >= 2) Advance(&p, int64_t(index) - 1);
    TextBuilder text(strlen(str) + strlen(sub));
    text.Append(str, static_cast<size_t>(p - str));
    text.Append(sub);
    text.Append(p);
    text.SetResult(result);
}

// ---------------------------------------------------------------------------------------------
// Case conversion
// ---------------------------------------------------------------------------------------------

namespace {

// The device's character classes, held in a locale object of our own rather than by switching the
// process locale, which other threads read while they format numbers. When the environment names no
// UTF-8 locale, the generic UTF-8 one gives the Unicode simple case mapping.
locale_t CaseLocale() {
    // The static is initialised once even if several threads arrive together, and the handle is
    // kept for the life of the process, so callers must not free it.
    static const locale_t s_locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
        if (l && strcmp(nl_langinfo_l(CODESET, l), "UTF-8") != 0) {
            freelocale(l);
            l = static_cast<locale_t>(nullptr);
        }
        if (!l) l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return s_locale;
}

// Decodes, maps and re-encodes one character at a time. One code maps to one code, so "ß" cannot
// become "SS".
template <bool ToUpper>
void ConvertCase(RValue* result, RValue* args) {
    const char* str = PZGS(args, 0);
    const locale_t locale = CaseLocale();
    // The source length is only a first guess, as the other case of a letter can take a different
    // number of bytes; the builder grows if needed.
    TextBuilder text(strlen(str));
    for (const char* p = str; *p; p = String_Next(p)) {
        const wint_t c = static_cast<wint_t>(String_DecodeAt(p));
        wint_t mapped = c;
        // The process-wide functions are used only when neither locale could be created.
        if (locale) {
            if (ToUpper ? iswlower_l(c, locale) : iswupper_l(c, locale))
                mapped = ToUpper ? towupper_l(c, locale) : towlower_l(c, locale);
        } else if (ToUpper ? iswlower(c) : iswupper(c)) {
            mapped = ToUpper ? towupper(c) : towlower(c);
        }
        // Unmapped characters are copied from the source bytes rather than re-encoded, so they
        // come out exactly as they went in.
        if (mapped == c) {
            text.Append(p, static_cast<size_t>(String_Next(p) - p));
            continue;
        }
        char bytes[4];
        char* cursor = bytes;
        UTF8_EncodeChar(&cursor, static_cast<uint32_t>(mapped));
        text.Append(bytes, static_cast<size_t>(cursor - bytes));
    }
    text.SetResult(result);
}

}  // namespace

void F_StringLower(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { ConvertCase<false>(result, args); }
void F_StringUpper(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { ConvertCase<true>(result, args); }

// ---------------------------------------------------------------------------------------------
// Filtering and repeating
// ---------------------------------------------------------------------------------------------

namespace {

// The values are separate bits, so they can be combined with | and tested one by one.
enum KeepMask { KEEP_LETTERS = 1, KEEP_DIGITS = 2 };

template <int Keep>
void KeepAscii(RValue* result, RValue* args) {
    const char* str = PZGS(args, 0);
    TextBuilder text(strlen(str));
    for (const char* p = str; *p; p = String_Next(p)) {
        const char c = *p;
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        // Testing the lead byte is enough, because ASCII values do not occur inside a multi-byte
        // UTF-8 sequence. Accented letters are dropped: "Añ7 b" gives "Ab" for letters, "7" for
        // digits and "A7b" for both.
        if (((Keep & KEEP_LETTERS) && letter) || ((Keep & KEEP_DIGITS) && digit)) text.Append(p, 1);
    }
    text.SetResult(result);
}

}  // namespace

void F_StringLetters(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { KeepAscii<KEEP_LETTERS>(result, args); }
void F_StringDigits(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { KeepAscii<KEEP_DIGITS>(result, args); }
void F_StringLettersDigits(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    KeepAscii<KEEP_LETTERS | KEEP_DIGITS>(result, args);
}

void F_StringRepeat(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* str = PZGS(args, 0);
    const int32_t count = PZGI32(args, 1);
    const size_t n = strlen(str);
    if (count < 1 || n == 0) {
        RValue_SetString(result, "");
        return;
    }
    // The product is taken in 64 bits: 3 bytes repeated 2,000,000,000 times is 6,000,000,000, past
    // the 32-bit range.
    const uint64_t total = uint64_t(n) * uint64_t(count);
    TextBuilder text(total);
    for (int32_t i = 0; i < count && text.Length() + n <= total; ++i) text.Append(str, n);
    text.SetResult(result);
}

// ---------------------------------------------------------------------------------------------
// Replacing
// ---------------------------------------------------------------------------------------------

namespace {

template <bool All>
void Replace(RValue* result, RValue* args) {
    const char* str = PZGS(args, 0);
    const char* sub = PZGS(args, 1);
    const char* replacement = PZGS(args, 2);
    const size_t subLength = strlen(sub);
    // An empty sub would match without moving the cursor, and replacing all would never finish.
    if (subLength == 0) {
        RValue_SetString(result, str);
        return;
    }
    TextBuilder text(strlen(str));
    // Marks the start of source text not yet copied, so a run between two matches is appended in
    // one piece.
    const char* mark = str;
    const char* p = str;
    while (*p) {
        if (*p != *sub || !MatchAt(p, sub, subLength)) {
            p = String_Next(p);
            continue;
        }
        text.Append(mark, static_cast<size_t>(p - mark));
        text.Append(replacement);
        // The scan resumes after the match in the source and does not look at the replacement.
        // Replacing all "aa" in "aaa" with "b" gives "ba", and replacing "a" with "aa" still ends.
        p += subLength;
        mark = p;
        if (!All) break;
    }
    // Copies the tail after the last replacement, or the whole text when nothing matched.
    text.Append(mark);
    text.SetResult(result);
}

}  // namespace

void F_StringReplace(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { Replace<false>(result, args); }
void F_StringReplaceAll(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) { Replace<true>(result, args); }

void F_StringHashToNewline(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* str = PZGS(args, 0);
    // Each '#' turned into a line break adds one byte, so the spare room covers sixteen of them
    // before the buffer has to grow.
    TextBuilder text(strlen(str) + 16);
    bool afterBackslash = false;
    for (const char* p = str; *p; p = String_Next(p)) {
        if (*p == '#') {
            if (afterBackslash) {
                text.Truncate(text.Length() - 1);  // the backslash gives way to the '#'
                text.Append("#", 1);
            } else {
                text.Append("\r\n", 2);
            }
            afterBackslash = false;
            continue;
        }
        // Only the character just before the '#' matters, and backslashes are not paired: two of
        // them followed by '#' leave one backslash and the '#'. A backslash before anything else
        // is kept.
        afterBackslash = *p == '\\';
        text.Append(p, static_cast<size_t>(String_Next(p) - p));
    }
    text.SetResult(result);
}

// ---------------------------------------------------------------------------------------------
// Number formatting
// ---------------------------------------------------------------------------------------------

// The longest answer of string_format (256 MiB).
constexpr int64_t kStringFormatMaxLength = int64_t(1) << 28;

// The result is sized to fit, whatever the width, the precision or the value's magnitude.
void F_StringFormat(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // A string argument is passed through as it is, with the width and precision ignored.
    if (args[0].Kind() == KIND_STRING) {
        RValue_Copy(result, &args[0]);
        return;
    }
    const double value = PZGR(args, 0);
    const int32_t total = PZGI32(args, 1);
    const int32_t decimals = PZGI32(args, 2);
    const int64_t d = std::max(decimals, 0);
    // The total covers only the part before the point; the decimals and the point are added to it.
    // For 3.14159 with 5 and 2 the width is 2 + 5 + 1 = 8, giving four spaces and "3.14". The sum
    // is 64-bit because two large 32-bit arguments would overflow.
    const int64_t width = d + std::max(total, 0) + (decimals >= 1 ? 1 : 0);
    // A double has at most kExactDecimals digits after the point (its smallest step is 2^-1074): the
    // library formats no more than that, and the rest are zeros written here. The C library sizes
    // its own work by the precision it is given, so an unbounded one costs gigabytes before the
    // length can be checked.
    constexpr int64_t kExactDecimals = 1080;
    const int64_t formatted = std::min(d, kExactDecimals);
    // With 2000 decimals, 1080 are formatted and 920 zeros are added. Infinity and NaN print as
    // words, which must not have zeros after them.
    const int64_t zeros = std::isfinite(value) ? d - formatted : 0;
    // This first call writes nothing and only measures; the count leaves out the terminator.
    const int body = snprintf(nullptr, 0, "%.*f", static_cast<int>(formatted), value);
    if (body < 0) {
        ConsoleChannel.Printf("string_format : result too long\n");
        RValue_SetString(result, "");
        return;
    }
    const int64_t digits = body + zeros;
    // The width is a minimum, so 12345 with a total of 2 keeps all five digits.
    const int64_t length = std::max<int64_t>(width, digits);
    // A width or a precision converted from a number past 32 bits wraps, to as much as 2^31 - 1: the
    // answer is refused before any of it is made, not committed a gigabyte at a time.
    if (length > kStringFormatMaxLength) {
        Error_Report("string_format : a result of %lld characters is longer than a formatted number may be (%lld)",
                     static_cast<long long>(length), static_cast<long long>(kStringFormatMaxLength));
        RValue_SetString(result, "");
        return;
    }
    char* text = static_cast<char*>(MM_Alloc(static_cast<size_t>(length) + 1));
    if (!text) {
        RValue_SetString(result, "");
        return;
    }
    const int64_t pad = length - digits;
    memset(text, ' ', static_cast<size_t>(pad));
    // This writes its own terminator right after the number, where the first added zero belongs,
    // so the zeros must be filled in afterward and the final terminator set last.
    snprintf(text + pad, static_cast<size_t>(body) + 1, "%.*f", static_cast<int>(formatted), value);
    memset(text + pad + body, '0', static_cast<size_t>(zeros));
    text[length] = 0;
    // Until this line the block has no owner, so a step added between the allocation and here must
    // not return or raise without freeing it.
    const MMOwned<char> owned(text);  // freed however the string's making ends (it may raise)
    RValue_SetString(result, text);
}
