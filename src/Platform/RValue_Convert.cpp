// Conversions of script values to plain numbers, booleans, pointers and hashes, and the text-to-number
// parsers behind every conversion of a string, with one fixed message per failure.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "Files/Code/Code_Error.h"
#include "Files/Code/VM_Exec.h"
#include "Platform/Digest.h"
#include "Platform/RValue.h"
#include "Platform/RValue_Containers.h"
#include "Platform/Saturate.h"
#include "Platform/ScriptSemantics.h"

// ---- Text to number ----

// The printed form of an instance reference ("ref 100005") reads back as its number.
static const char* AfterRefPrefix(const char* text) { return strncmp(text, "ref ", 4) == 0 ? text + 4 : nullptr; }

// Leading blanks are skipped and trailing text is ignored, as strtod does, so "12abc" gives 12. On
// failure *out is left untouched, which lets callers preset a default.
bool String_ToReal(const char* text, double* out) {
    if (!text) return false;
    char* end;
    double d = strtod(text, &end);
    // Nothing was consumed, so the text does not start with a number. "ref 100005" lands here and
    // its second pass starts after the prefix, giving 100005; "ref " with no number behind it
    // still fails.
    if (end == text) {
        const char* rest = AfterRefPrefix(text);
        if (!rest) return false;
        d = strtod(rest, &end);
        if (end == rest) return false;
    }
    *out = d;
    return true;
}

// Parsing is decimal and stops at the first character that does not fit: "3.9" gives 3, while ".5"
// has no leading digit and fails. Text beyond the 64-bit range comes back as strtoll's limit and
// still counts as success.
bool String_ToInt64(const char* text, int64_t* out) {
    if (!text) return false;
    char* end;
    long long n = strtoll(text, &end, 10);
    if (end == text) return false;
    *out = n;
    return true;
}

// Parses at 64 bits and keeps the low 32, so the result wraps instead of clamping: "3000000000"
// gives -1294967296.
bool String_ToInt32(const char* text, int32_t* out) {
    int64_t n;
    if (!String_ToInt64(text, &n)) return false;
    *out = static_cast<int32_t>(static_cast<uint32_t>(n));
    return true;
}

// The return value tells whether the text was understood; the truth value goes to *out. Numbers
// are tried first, so "0.5" is false and "0.6" is true, and only text without a number is compared
// with the two words, in any letter case.
bool String_ParseBool(const char* text, bool* out) {
    double d;
    if (String_ToReal(text, &d)) {
        *out = d > 0.5;
        return true;
    }
    // A null text also fails String_ToReal and arrives here; it must not reach strcasecmp.
    if (!text) return false;
    if (strcasecmp(text, "true") == 0) return *out = true, true;
    if (strcasecmp(text, "false") == 0) return *out = false, true;
    return false;
}

// *failed is written on both outcomes and before any report, so the caller need not preset it. A
// null text counts as a failure and is printed as an empty string; with report 0 the flag is the
// only sign of it.
double String_ToRealChecked(const char* text, int report, bool* failed) {
    double d = 0.0;
    *failed = !String_ToReal(text, &d);
    if (*failed) {
        if (report) Error_Report("unable to convert string \"%s\" to float", text ? text : "");
        return 0.0;
    }
    return d;
}

bool String_ToBoolChecked(const char* text, int report, bool* failed) {
    bool b = false;
    *failed = !String_ParseBool(text, &b);
    if (*failed) {
        if (report) Error_Report("unable to convert string \"%s\" to bool", text ? text : "");
        return false;
    }
    return b;
}

int64_t String_ToInt64Checked(const char* text, int report, bool* failed) {
    int64_t n = 0;
    *failed = !String_ToInt64(text, &n);
    if (*failed) {
        if (report) Error_Report("unable to convert string \"%s\" to int64", text ? text : "");
        return 0;
    }
    return n;
}

// ---- Value conversions ----

static int64_t RealToInt64(double d) {
    // Casting NaN or an out-of-range double to an integer is undefined in C++, so these cases are
    // settled before the cast.
    if (std::isnan(d)) return 0;
    // As a double this constant rounds up to 2^63, the first value that no longer fits, hence >=
    // and not >.
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// Structs and methods convert through the struct layer's number conversion; the converted value is
// then converted again. A null object or a failed conversion gives 0.
static bool ObjectToNumber(const RValue* v, RValue* number, bool int64Flag) {
    // Callers pass an uninitialised RValue, so it is made a real 0 before anything can read its
    // kind.
    number->v64 = 0;
    number->flags = 0;
    number->kind = KIND_REAL;
    if (!v->pObj) return false;
    const int r = JS_ToNumber(number, v, int64Flag);
    VM_StopIfConversionThrew(r, number);  // a valueOf or toString that threw stops the caller
    // A string, array or object result is refused. The callers convert the result by calling
    // themselves again, and without an object there that recursion stops after one step.
    return r == 0 && !RValue_IsCounted(number);
}

// The messages of each converter, in the order: array, undefined, other kind (%d), unset.
struct ConvertMessages {
    const char* isArray;
    const char* isUndefined;
    // Used directly as the format string, so it must hold exactly one %d; the other messages are
    // printed through "%s".
    const char* wrongKind;
    const char* isUnset;
};
static const ConvertMessages s_int32Messages = {"I32 argument is array", "I32 argument is undefined",
                                                "I32 argument incorrect type %d", "I32 argument is unset"};
static const ConvertMessages s_int64Messages = {"INT64 argument is array", "I64 argument is undefined",
                                                "I64 argument incorrect type %d", "I64 argument is unset"};

// The shared failure of the integer converters; always 0.
static int64_t IntegerFailure(const ConvertMessages& m, const RValue* v) {
    switch (v->Kind()) {
    case KIND_ARRAY: Error_Report("%s", m.isArray); break;
    case KIND_UNDEFINED: Error_Report("%s", m.isUndefined); break;
    case KIND_UNSET: Error_Report("%s", m.isUnset); break;
    default: Error_Report(m.wrongKind, static_cast<int>(v->Kind())); break;
    }
    return 0;
}

int32_t RValue_ToInt32(const RValue* v) {
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: return Saturate_Int32(v->val);
    case KIND_STRING: {
        const char* text = RValue_GetText(v);
        int32_t n = 0;
        // A string value without text converts to 0 silently, unlike text that cannot be parsed,
        // which is reported.
        if (!text) return 0;
        if (!String_ToInt32(text, &n)) Error_Report("unable to convert string \"%s\" to integer", text);
        return n;
    }
    case KIND_PTR:
    // Keeps the low 32 bits: the int64 4294967301 becomes 5.
    case KIND_INT64: return static_cast<int32_t>(static_cast<uint32_t>(v->v64));
    case KIND_INT32:
    case KIND_REF: return v->v32;
    case KIND_OBJECT: {
        RValue number;
        return ObjectToNumber(v, &number, false) ? RValue_ToInt32(&number) : 0;
    }
    default: return static_cast<int32_t>(IntegerFailure(s_int32Messages, v));
    }
}

int64_t RValue_ToInt64(const RValue* v) {
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: return RealToInt64(v->val);
    case KIND_STRING: {
        const char* text = RValue_GetText(v);
        int64_t n = 0;
        if (!text) return 0;
        if (!String_ToInt64(text, &n)) Error_Report("unable to convert string \"%s\" to int64", text);
        return n;
    }
    case KIND_PTR:
    case KIND_INT64: return v->v64;
    case KIND_INT32:
    // Reading v32 instead of v64 leaves out RVALUE_REF_TAG in the high word and sign-extends the
    // rest, so a reference to no instance gives -1.
    case KIND_REF: return v->v32;
    case KIND_OBJECT: {
        RValue number;
        return ObjectToNumber(v, &number, true) ? RValue_ToInt64(&number) : 0;
    }
    default: return IntegerFailure(s_int64Messages, v);
    }
}

double RValue_ToReal(const RValue* v) {
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: return v->val;
    case KIND_STRING: {
        const char* text = RValue_GetText(v);
        double d = 0.0;
        if (!text) return 0.0;
        if (!String_ToReal(text, &d)) {
            Error_Report("unable to convert string \"%s\" to number", text);
            return 0.0;
        }
        return d;
    }
    case KIND_INT32:
    case KIND_REF: return v->v32;
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case KIND_INT64: return static_cast<double>(v->v64);
    case KIND_OBJECT: {
        RValue number;
        return ObjectToNumber(v, &number, false) ? RValue_ToReal(&number) : 0.0;
    }
    case KIND_UNSET: Error_Report("REAL argument is unset"); return 0.0;
    // Pointers, arrays, undefined and null all end here; unlike the integer converters, this one
    // accepts no pointer and prints the kind's name, not its number.
    default: Error_Report("REAL argument incorrect type %s", RValue_KindNameOf(v->kind)); return 0.0;
    }
}

bool RValue_ToBool(const RValue* v) {
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: return v->val > 0.5;
    case KIND_STRING: {
        const char* text = RValue_GetText(v);
        bool b = false;
        if (!text) return false;
        if (!String_ParseBool(text, &b)) {
            Error_Report("unable to convert string \"%s\" to bool", text);
            return false;
        }
        return b;
    }
    case KIND_PTR: return v->ptr != nullptr;
    case KIND_UNDEFINED: return false;
    // Any existing object is true; its valueOf or toString is not consulted, in contrast to the
    // numeric conversions.
    case KIND_OBJECT: return v->pObj != nullptr;
    case KIND_INT32:
    // Positive means true, so negative numbers are false, and so is the instance id -1.
    case KIND_REF: return v->v32 > 0;
    case KIND_INT64: return v->v64 > 0;
    case KIND_ARRAY: Error_Report("bool argument is array"); return false;
    case KIND_UNSET: Error_Report("bool argument is unset"); return false;
    default: Error_Report("bool argument incorrect type %d", static_cast<int>(v->Kind())); return false;
    }
}

intptr_t RValue_ToPointer(const RValue* v) {
    switch (v->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: return static_cast<intptr_t>(RealToInt64(v->val));
    case KIND_STRING: {
        const char* text = RValue_GetText(v);
        // Text is read as hexadecimal, with or without "0x": "ff" gives 255. Text without hex
        // digits gives 0 and no report.
        return text ? static_cast<intptr_t>(strtoll(text, nullptr, 16)) : 0;
    }
    case KIND_ARRAY:
    case KIND_PTR:
    case KIND_OBJECT:
    case KIND_INT64: return static_cast<intptr_t>(v->v64);
    case KIND_INT32:
    case KIND_REF: return v->v32;
    case KIND_UNDEFINED: Error_Report("PTR argument is undefined"); return 0;
    case KIND_UNSET: Error_Report("PTR argument is unset"); return 0;
    default: Error_Report("PTR argument incorrect type %d", static_cast<int>(v->Kind())); return 0;
    }
}

// Different values can share a hash, so a match still needs a comparison of the values themselves.
uint64_t RValue_Hash(const RValue* v) {
    switch (v->Kind()) {
    case KIND_REAL: return static_cast<uint32_t>(Saturate_Int32(v->val));
    case KIND_BOOL:
    case KIND_PTR:
    case KIND_OBJECT:
    case KIND_INT32:
    case KIND_REF:
    case KIND_INT64: return static_cast<uint32_t>(v->v64);
    // Hashes the characters, not the record's address, so equal texts held in separate records
    // hash alike.
    case KIND_STRING: return v->pString ? CRC32_CalcString(v->pString->text) : 0;
    // Arrays hash by the address of their element vector, not by contents: two arrays with equal
    // elements normally differ, and an empty array, having no vector, gives 0.
    case KIND_ARRAY: return v->pArray ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ScriptArray_Elements(v->pArray))) : 0;
    case KIND_UNDEFINED: return 1;
    case KIND_UNSET: Error_Report("HASH argument is unset"); return static_cast<uint32_t>(v->v64);
    default: return static_cast<uint32_t>(v->v64);
    }
}
