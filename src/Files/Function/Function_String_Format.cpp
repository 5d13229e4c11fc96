// String formatting, splitting and joining: the text form of values and placeholder formatting,
// trimming, prefix and suffix tests, splitting into arrays, joining and concatenating values and array
// ranges, and walking the characters of a range with a callback.
#include <cmath>
#include <cstring>

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Math_Families.h"
#include "Files/Function/Function_String.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include "Platform/RValue_Containers.h"
#include "Platform/ScriptArray.h"
#include "Platform/UTF8.h"

namespace {

// A memory-manager array that grows by doubling and is freed when it goes out of scope.
template <typename T>
class GrowList {
public:
    GrowList() = default;
    ~GrowList() { MM_Free(m_items); }
    GrowList(const GrowList&) = delete;
    GrowList& operator=(const GrowList&) = delete;

    bool Push(const T& item) {
        if (m_count == m_capacity) {
            const int32_t capacity = m_capacity < 8 ? 8 : m_capacity * 2;
            T* grown = static_cast<T*>(MM_ReAlloc(m_items, sizeof(T) * static_cast<size_t>(capacity)));
            if (!grown) return false;
            m_items = grown;
            m_capacity = capacity;
        }
        m_items[m_count++] = item;
        return true;
    }
    int32_t Count() const { return m_count; }
    T& operator[](int32_t i) { return m_items[i]; }

private:
    T* m_items = nullptr;
    int32_t m_count = 0;
    int32_t m_capacity = 0;
};

// The text forms of several values in one builder, found again by their offsets.
class TextList {
public:
    void Add(const RValue* value) {
        m_offsets.Push(m_text.Length());
        m_text.AppendValue(value);
        m_text.Append("", 1);  // keep each text terminated inside the shared buffer
    }
    void Add(const char* text) {
        m_offsets.Push(m_text.Length());
        m_text.Append(text, strlen(text) + 1);
    }
    int32_t Count() const { return m_offsets.Count(); }
    // Pointers into the builder: valid until the next Add.
    void Pointers(GrowList<const char*>* out) {
        for (int32_t i = 0; i < m_offsets.Count(); ++i) out->Push(m_text.Text() + m_offsets[i]);
    }

private:
    TextBuilder m_text;
    GrowList<size_t> m_offsets;
};

// One element of an array as a script reads it, released at the end of the scope. The text forms
// taken from elements run toString methods, which may resize the array being read: callers read the
// length again before every element, and an index past the end reads as undefined.
struct ElementValue {
    RValue value{};
    ElementValue(CScriptArray* array, int32_t index) {
        value.kind = KIND_UNDEFINED;
        if (index >= 0 && index < ScriptArray_Length(array)) ScriptArray_ReadElement(array, index, &value);
    }
    ~ElementValue() { RValue_Free(&value); }
    ElementValue(const ElementValue&) = delete;
    ElementValue& operator=(const ElementValue&) = delete;
};

// The placeholder index written at p ("{" digits "}" in plain decimal form), or -1.
int64_t PlaceholderAt(const char* p, size_t* length) {
    if (p[0] != '{' || p[1] < '0' || p[1] > '9') return -1;
    if (p[1] == '0' && p[2] != '}') return -1;  // "{01}" is not a placeholder
    int64_t index = 0;
    const char* q = p + 1;
    for (; *q >= '0' && *q <= '9'; ++q) {
        index = index * 10 + (*q - '0');
        if (index > INT32_MAX) return -1;
    }
    if (*q != '}') return -1;
    *length = static_cast<size_t>(q + 1 - p);
    return index;
}

}  // namespace

void String_FormatPlaceholders(TextBuilder* out, const char* format, const char* const* texts, int32_t count) {
    if (count <= 0) {
        out->Append(format);
        return;
    }
    const char* mark = format;
    const char* p = format;
    while (*p) {
        size_t length = 0;
        const int64_t index = PlaceholderAt(p, &length);
        if (index >= 0 && index < count) {
            out->Append(mark, static_cast<size_t>(p - mark));
            out->Append(texts[index]);
            p += length;
            mark = p;
        } else {
            p = String_Next(p);
        }
        while (*p && *p != '{') p = String_Next(p);
    }
    out->Append(mark);
}

// ---------------------------------------------------------------------------------------------
// string, string_ext
// ---------------------------------------------------------------------------------------------

void F_String(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) {
        RValue_SetString(result, "");
        return;
    }
    if (argc == 1 || args[0].Kind() != KIND_STRING) {
        TextBuilder text(256);
        text.AppendValue(&args[0]);
        text.SetResult(result);
        return;
    }
    // PZGS texts of other kinds live in the frame arena, so the pointers stay valid for the call.
    GrowList<const char*> texts;
    for (int32_t i = 1; i < argc; ++i) texts.Push(PZGS(args, i));
    TextBuilder text(256);
    String_FormatPlaceholders(&text, PZGS(args, 0), &texts[0], texts.Count());
    text.SetResult(result);
}

void F_StringExt(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (args[0].Kind() != KIND_STRING) {
        Error_Report("string_ext :: argument 0 is not a string");
        return;
    }
    if (args[1].Kind() != KIND_ARRAY) {
        Error_Report("string_ext :: argument 1 is not an array");
        return;
    }
    CScriptArray* array = args[1].pArray;
    TextList list;
    for (int32_t i = 0; i < ScriptArray_Length(array); ++i) {
        ElementValue element(array, i);
        list.Add(&element.value);
    }
    GrowList<const char*> texts;
    list.Pointers(&texts);
    TextBuilder text(256);
    String_FormatPlaceholders(&text, PZGS(args, 0), texts.Count() ? &texts[0] : nullptr, texts.Count());
    text.SetResult(result);
}

// ---------------------------------------------------------------------------------------------
// Trimming and prefix tests
// ---------------------------------------------------------------------------------------------

namespace {

const char* SkipLeadingSpace(const char* p) {
    while (*p && UTF8_IsWhiteSpaceCode(String_DecodeAt(p))) p = String_Next(p);
    return p;
}

// The end of the last character that is not white space (the start when there is none).
const char* EndOfContent(const char* start) {
    const char* end = start;
    for (const char* p = start; *p;) {
        const char* next = String_Next(p);
        if (!UTF8_IsWhiteSpaceCode(String_DecodeAt(p))) end = next;
        p = next;
    }
    return end;
}

void SetRange(RValue* result, const char* start, const char* end) {
    TextBuilder text(static_cast<size_t>(end - start));
    text.Append(start, static_cast<size_t>(end - start));
    text.SetResult(result);
}

}  // namespace

void F_StringTrimStart(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetString(result, SkipLeadingSpace(PZGS(args, 0)));
}

void F_StringTrimEnd(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* str = PZGS(args, 0);
    SetRange(result, str, EndOfContent(str));
}

void F_StringTrim(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* start = SkipLeadingSpace(PZGS(args, 0));
    SetRange(result, start, EndOfContent(start));
}

void F_StringStartsWith(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* str = PZGS(args, 0);
    const char* prefix = PZGS(args, 1);
    const size_t n = strlen(str), m = strlen(prefix);
    RValue_SetBool(result, m <= n && memcmp(str, prefix, m) == 0);
}

void F_StringEndsWith(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* str = PZGS(args, 0);
    const char* suffix = PZGS(args, 1);
    const size_t n = strlen(str), m = strlen(suffix);
    RValue_SetBool(result, m <= n && memcmp(str + (n - m), suffix, m) == 0);
}

// ---------------------------------------------------------------------------------------------
// Splitting
// ---------------------------------------------------------------------------------------------

namespace {

struct Piece {
    const char* start;
    size_t length;
};

struct SplitOptions {
    bool removeEmpty = false;
    bool maxGiven = false;
    double maxSplits = 2147483647.0;
};

SplitOptions ReadSplitOptions(const RValue* args, int32_t argc) {
    SplitOptions options;
    if (argc >= 3) options.removeEmpty = PZGB(args, 2);
    if (argc >= 4) {
        options.maxGiven = true;
        options.maxSplits = PZGR(args, 3);
    }
    return options;
}

// A new array of the current owner holding the pieces, filled from its last element down.
void SetPieces(RValue* result, GrowList<Piece>& pieces) {
    CScriptArray* array = FunctionMath_NewResultArray(result, pieces.Count());
    if (array->length != pieces.Count()) return;  // the out-of-memory report has been made
    for (int32_t i = pieces.Count() - 1; i >= 0; --i) {
        TextBuilder text(pieces[i].length);
        text.Append(pieces[i].start, pieces[i].length);
        text.SetResult(array->GetElement(i));
    }
}

// A one-element array holding the value itself.
void SetWhole(RValue* result, const RValue* value) {
    CScriptArray* array = FunctionMath_NewResultArray(result, 1);
    if (array->length == 1) FunctionMath_StoreCopy(array, 0, value);
}

void AddPiece(GrowList<Piece>& pieces, const char* start, const char* end, bool removeEmpty) {
    if (end == start && removeEmpty) return;
    pieces.Push(Piece{start, static_cast<size_t>(end - start)});
}

// Splits at the first of the delimiters that matches at each character start. A delimiter is tried
// only where it fits before the end; when none fits any more the scan ends.
void Split(const char* str, const char* const* delimiters, const size_t* lengths, int32_t count,
           const SplitOptions& options, GrowList<Piece>& pieces) {
    const size_t n = strlen(str);
    const char* end = str + n;
    const char* pieceStart = str;
    double splits = 0;
    const char* p = str;
    while (splits < options.maxSplits && *p) {
        bool fits = false;
        int32_t matched = -1;
        for (int32_t i = 0; i < count; ++i) {
            if (lengths[i] == 0 || lengths[i] > static_cast<size_t>(end - p)) continue;
            fits = true;
            if (memcmp(p, delimiters[i], lengths[i]) == 0) {
                matched = i;
                break;
            }
        }
        if (!fits) break;
        if (matched < 0) {
            p = String_Next(p);
            continue;
        }
        AddPiece(pieces, pieceStart, p, options.removeEmpty);
        splits += 1;
        p += lengths[matched];
        pieceStart = p;
    }
    AddPiece(pieces, pieceStart, end, options.removeEmpty);
}

}  // namespace

void F_StringSplit(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    const char* str = PZGS(args, 0);
    const char* delimiter = PZGS(args, 1);
    const SplitOptions options = ReadSplitOptions(args, argc);
    const size_t length = strlen(delimiter);
    if ((options.maxGiven && options.maxSplits <= 0) || length == 0) {
        SetWhole(result, &args[0]);
        return;
    }
    GrowList<Piece> pieces;
    Split(str, &delimiter, &length, 1, options, pieces);
    SetPieces(result, pieces);
}

void F_StringSplitExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (args[1].Kind() != KIND_ARRAY) {
        FunctionMath_NewResultArray(result, 0);
        Error_Report("string_split_ext :: argument 1 is not an array");
        return;
    }
    const char* str = PZGS(args, 0);
    const SplitOptions options = ReadSplitOptions(args, argc);
    CScriptArray* array = args[1].pArray;
    const int32_t count = array ? ScriptArray_Length(array) : 0;
    GrowList<Piece> pieces;
    if (count == 0) {
        AddPiece(pieces, str, str + strlen(str), options.removeEmpty);
        SetPieces(result, pieces);
        return;
    }
    if (options.maxGiven && options.maxSplits <= 0) {
        SetWhole(result, &args[0]);
        return;
    }
    TextList list;
    for (int32_t i = 0; i < ScriptArray_Length(array); ++i) {
        ElementValue element(array, i);
        list.Add(&element.value);
    }
    GrowList<const char*> delimiters;
    GrowList<size_t> lengths;
    list.Pointers(&delimiters);
    for (int32_t i = 0; i < list.Count(); ++i) lengths.Push(strlen(delimiters[i]));
    if (list.Count() == 0) {  // a toString emptied the array
        AddPiece(pieces, str, str + strlen(str), options.removeEmpty);
        SetPieces(result, pieces);
        return;
    }
    Split(str, &delimiters[0], &lengths[0], list.Count(), options, pieces);
    SetPieces(result, pieces);
}

// ---------------------------------------------------------------------------------------------
// Joining and concatenating
// ---------------------------------------------------------------------------------------------

namespace {

// The text forms of the range's elements, with the delimiter after each but the last. A toString
// that shrinks the array ends the walk at the first element of the range that no longer exists.
void JoinRange(TextBuilder* text, CScriptArray* array, const ArrayRange& range, const char* delimiter) {
    for (int32_t k = 0; k < range.count; ++k) {
        const int32_t index = range.At(k);
        if (index < 0 || index >= ScriptArray_Length(array)) return;
        if (k > 0) text->Append(delimiter);
        ElementValue element(array, index);
        text->AppendValue(&element.value);
    }
}

}  // namespace

void F_StringJoin(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TextBuilder text(256);
    if (argc >= 2) {
        const char* delimiter = PZGS(args, 0);
        for (int32_t i = 1; i < argc; ++i) {
            if (i > 1) text.Append(delimiter);
            text.AppendValue(&args[i]);
        }
    }
    text.SetResult(result);
}

void F_StringJoinExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    TextBuilder text(256);
    if (argc >= 2) {
        if (args[1].Kind() != KIND_ARRAY) {
            Error_Report("string_build_ext :: argument 1 is not an array");
            return;
        }
        const char* delimiter = PZGS(args, 0);
        CScriptArray* array = args[1].pArray;
        JoinRange(&text, array, Array_ComputeRange(array, argc, args, 2), delimiter);
    }
    text.SetResult(result);
}

void F_StringConcat(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1) {
        Error_Report("string_contact :: needs at least 1 argument to operate on");
        return;
    }
    TextBuilder text(256);
    for (int32_t i = 0; i < argc; ++i) text.AppendValue(&args[i]);
    text.SetResult(result);
}

void F_StringConcatExt(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc < 1 || args[0].Kind() != KIND_ARRAY) {
        Error_Report("string_build_ext :: argument 0 is not an array");
        return;
    }
    CScriptArray* array = args[0].pArray;
    TextBuilder text(256);
    JoinRange(&text, array, Array_ComputeRange(array, argc, args, 1), "");
    text.SetResult(result);
}

// ---------------------------------------------------------------------------------------------
// Walking characters
// ---------------------------------------------------------------------------------------------

void String_ForeachRange(const char* text, double pos, double length, bool hasLength, StringVisitor visit, void* user) {
    const int32_t h = UTF8_Length(text);
    if (h == 0) return;
    // Script positions are 1-based; negative ones count from the end and stay as they are.
    const double start = pos > 0 ? pos - 1 : pos;
    const ArrayRange range = Array_ComputeRangeOf(h, start, hasLength ? length : double(h));
    const char* p = text;
    for (int32_t i = 0; i < range.start && *p; ++i) p = String_Next(p);
    int32_t position = range.start + 1;
    for (int32_t k = 0; k < range.count && p && *p; ++k) {
        visit(user, p, static_cast<int32_t>(String_Next(p) - p), position);
        if (range.step > 0) {
            p = String_Next(p);
        } else {
            p = String_Prev(text, p);
        }
        position += range.step;
    }
}

void F_StringForeach(RValue*, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    const char* str = PZGS(args, 0);
    const RValue* function = FunctionMath_FunctionArg(args, 1, true);
    if (!function) return;
    const double pos = argc > 2 ? PZGR(args, 2) : 1.0;
    const bool hasLength = argc > 3;
    const double length = hasLength ? PZGR(args, 3) : 0.0;
    // The text may be a frame-arena copy or the argument's own record: keep a copy of our own, since
    // the callback may change the variable that held it.
    TextBuilder copy(strlen(str));
    copy.Append(str);
    struct Call {
        CInstance* self;
        CInstance* other;
        const RValue* function;
    } call{self, other, function};
    String_ForeachRange(copy.Text(), pos, length, hasLength,
                        [](void* user, const char* character, int32_t bytes, int32_t position) {
                            const Call* c = static_cast<const Call*>(user);
                            ValueSlots<3> slots;  // the character, its position, the ignored answer
                            TextBuilder one(static_cast<size_t>(bytes));
                            one.Append(character, static_cast<size_t>(bytes));
                            one.SetResult(&slots[0]);
                            RValue_SetReal(&slots[1], position);
                            FunctionMath_Call(c->self, c->other, &slots[2], c->function, 2, &slots[0]);
                        },
                        &call);
}
