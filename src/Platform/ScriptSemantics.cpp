// The struct run-time: conversions, equality and comparison of mixed kinds, the property protocol of
// structs, new, typeof, instanceof, error structs and the try/catch/finally/throw built-ins.
#include "Platform/ScriptSemantics.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Code_Verify.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_MemberCells.h"
#include "Files/Code/VM_With.h"
#include "Files/Script/Script_Main.h"
#include "Platform/GC.h"
#include "Platform/Instance.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "Platform/OutputChannel.h"
#include "Platform/Saturate.h"
#include "Platform/ScriptArray.h"
#include "Platform/UTF8.h"

// Operators on values of mixed kinds first reduce structs to primitives through their valueOf and
// toString members, then work on numbers or texts. That step runs methods, so a throw has to
// travel back through the conversions and comparisons as JS_THROWING. Member access goes through
// per-object hooks found along the prototype chain, and a write uses the same reads to choose
// between storing a value and calling a setter. The built-ins, entered in the function table by
// JS_RegisterBuiltins, sit on top of both. Shared prototypes, the unhandled-exception handler and
// the constructor-name cache last until JS_Forget.
void F_ArrayCreate(RValue* result, CInstance*, CInstance*, int32_t argc, RValue* args);
void F_Method(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

namespace {

// Owns one reference to its value. While it holds an object, that object is also in the global
// set, so replacing the handler means leaving that set, handing over or releasing the value, and
// joining the set with the new one.
RValue s_unhandledHandler = {{0}, 0, KIND_UNDEFINED};
// Built on first request and registered as an engine root by the address of this variable; the
// root has to be removed before the pointer is cleared, as JS_Forget does.
CScriptObject* s_scriptSemanticsObjectPrototype = nullptr;
CScriptObject* s_referenceErrorPrototype = nullptr;

// Unset means no value at all, which is not the same as undefined. The property lookups use it for
// "no such member", so a member that holds undefined can still be told from a missing one.
inline RValue Unset() { return RValue{{0}, 0, KIND_UNSET}; }
// Writes over the target without releasing it. Use it on cells that hold nothing or a plain
// number; a string or other counted value must be freed first or its reference is lost.
inline void SetRawReal(RValue* out, double d) {
    out->val = d;
    out->flags = 0;
    out->kind = KIND_REAL;
}
inline void SetRawBool(RValue* out, bool b) {
    out->val = b ? 1.0 : 0.0;
    out->flags = 0;
    out->kind = KIND_BOOL;
}
// Structs travel as CInstance* wherever a self or other is passed, so this merely relabels the
// pointer. A CInstance* got this way may be no instance at all: check the object's kind before
// reading instance fields.
inline CScriptObject* AsObject(CInstance* i) { return reinterpret_cast<CScriptObject*>(i); }
inline CInstance* AsInstance(CScriptObject* o) { return reinterpret_cast<CInstance*>(o); }

// Kinds a conversion to primitive may end with. Objects, accessors and unset are not among them,
// which is why JS_ObjectToPrimitive goes on to the next method when a struct comes back.
bool IsPrimitiveKind(uint32_t k) {
    switch (k) {
    case KIND_REAL: case KIND_STRING: case KIND_UNDEFINED: case KIND_INT32: case KIND_INT64:
    case KIND_NULL: case KIND_BOOL: case KIND_REF: return true;
    default: return false;
    }
}
// Bool is left out on purpose of the callers: JS_LooseEquals turns a bool into a real before
// comparing, while JS_StrictEquals and SameValue add bool to their tests themselves.
bool IsNumericKind(uint32_t k) { return k == KIND_REAL || k == KIND_INT32 || k == KIND_INT64 || k == KIND_REF; }

// The numeric value of a number-like kind (ref: its id).
double NumericOf(const RValue* v) {
    switch (v->Kind()) {
    case KIND_REAL: case KIND_BOOL: return v->val;
    case KIND_INT32: return v->v32;
    case KIND_INT64: return (double)v->v64;
    case KIND_REF: return (double)(int32_t)(uint32_t)v->v64;
    default: return NAN;
    }
}

// Checks the pointer as well as the kind, because an object value may hold a null pointer. After a
// true result pObj can be read, and the built-ins cast it to CMethodObject on the strength of this
// test.
bool IsMethodValue(const RValue* v) {
    return v->Kind() == KIND_OBJECT && v->pObj && v->pObj->kind == OBJECT_KIND_METHOD;
}

// Script properties (accessor pairs made by "@@NewProperty@@").
bool IsScriptProperty(const RValue* v) {
    // Both kinds are accepted, since the pair may sit in a member as an accessor or as a plain
    // object value. The readers and writers below take member 0 of the pair as the getter and
    // member 1 as the setter.
    return (v->Kind() == KIND_OBJECT || v->Kind() == KIND_ACCESSOR) && v->pObj && v->pObj->kind == OBJECT_KIND_SCRIPTPROPERTY;
}

// White space the number conversion skips at either end of a text.
bool IsNumberBlank(uint32_t cp) {
    // Has to come before the general white-space test, whose answer would otherwise decide for
    // this code.
    if (cp == 0x85) return false;  // a C1 control below U+00A1 is not blank here
    if (UTF8_IsWhiteSpaceCode(cp)) return true;
    // Beyond ordinary white space these are characters with no visible shape: direction marks,
    // direction embeddings and overrides, and the invisible mathematical operators.
    return cp == 0x200E || cp == 0x200F || (cp >= 0x2061 && cp <= 0x2064) || (cp >= 0x202A && cp <= 0x202E);
}

// The text's number (NaN when it is none); hexadecimal texts may give an int64.
void TextToNumber(RValue* out, const char* text, bool asInt64) {
    const char* p = text ? text : "";
    const char* start = p;
    for (;;) {
        const char* c = start;
        uint32_t cp = UTF8_DecodeNext(&c);
        // The terminator decodes as 0 and ends the scan, so start cannot run past the text.
        if (cp == 0 || !IsNumberBlank(cp)) break;
        start = c;
    }
    const char* end = start + strlen(start);
    while (end > start) {  // trailing blanks: step back over whole characters
        // Bytes of the form 10xxxxxx continue a character, so q moves back to its first byte
        // before decoding. Testing the last byte alone would miss blanks that take several bytes.
        const char* q = end - 1;
        while (q > start && ((uint8_t)*q & 0xC0) == 0x80) --q;
        const char* c = q;
        if (!IsNumberBlank(UTF8_DecodeNext(&c))) break;
        end = q;
    }
    size_t n = (size_t)(end - start);
    if (n == 0) {
        SetRawReal(out, 0);
        return;
    }
    // At least one digit must follow the prefix. A bare "0x" falls through to the decimal parse,
    // which stops at the x and gives NaN.
    if (n > 2 && start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) {
        uint64_t value = 0;
        for (const char* q = start + 2; q < end; ++q) {
            int d;
            if (*q >= '0' && *q <= '9') d = *q - '0';
            else if (*q >= 'a' && *q <= 'f') d = *q - 'a' + 10;
            else if (*q >= 'A' && *q <= 'F') d = *q - 'A' + 10;
            else {
                SetRawReal(out, NAN);
                return;
            }
            // The sum is unsigned and wraps, so with more than 16 digits the low 64 bits remain.
            value = value * 16 + (uint64_t)d;
        }
        // "0x1F" gives the real 31, or an int64 when asked for. "0xFFFFFFFF" is 4294967295, above
        // the int32 limit, and becomes an int64 even when asInt64 is false, so callers must be
        // ready for either kind.
        if (asInt64 || value > (uint64_t)INT32_MAX) {
            out->v64 = (int64_t)value;
            out->flags = 0;
            out->kind = KIND_INT64;
        } else {
            SetRawReal(out, (double)value);
        }
        return;
    }
    auto is = [&](const char* word) { return n == strlen(word) && memcmp(start, word, n) == 0; };
    if (is("Infinity") || is("+Infinity")) return SetRawReal(out, INFINITY);
    if (is("-Infinity")) return SetRawReal(out, -INFINITY);
    char c0 = start[0];
    // Keeps strtod from accepting words of its own: an unsigned "inf" or "nan" begins with a
    // letter and is NaN here, while the exact spellings of Infinity were taken above.
    if (!(c0 == '+' || c0 == '-' || c0 == '.' || (c0 >= '0' && c0 <= '9'))) return SetRawReal(out, NAN);
    char local[128];
    // The parse needs a terminator right after the trimmed part, which the source text lacks when
    // blanks follow. Up to 127 bytes fit the local buffer with that terminator; a longer text is
    // copied to the heap and freed on both ways out.
    char* copy = n < sizeof local ? local : (char*)MM_Alloc(n + 1);
    memcpy(copy, start, n);
    copy[n] = 0;
    char* stop = nullptr;
    double d = strtod(copy, &stop);
    bool whole = stop == copy + n && stop != copy;
    if (whole && asInt64) {  // an integral text keeps every digit when an int64 is asked for
        char* istop = nullptr;
        errno = 0;
        long long i = strtoll(copy, &istop, 10);
        // A text that is not a plain integer or does not fit keeps the real found above. "12"
        // becomes int64 12, "1.5" stops strtoll at the point, and "9223372036854775808" sets
        // errno, being one past the largest int64.
        if (istop == copy + n && errno == 0) {
            if (copy != local) MM_Free(copy);
            out->v64 = (int64_t)i;
            out->flags = 0;
            out->kind = KIND_INT64;
            return;
        }
    }
    if (copy != local) MM_Free(copy);
    SetRawReal(out, whole ? d : NAN);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conversions

int JS_ToBoolean(RValue* out, const RValue* v) {
    bool b = false;
    switch (v->Kind()) {
    case KIND_REAL: case KIND_INT32: case KIND_INT64: case KIND_REF: {
        double d = NumericOf(v);
        b = d != 0 && !std::isnan(d);
        break;
    }
    case KIND_UNDEFINED: case KIND_NULL: break;
    case KIND_STRING: {
        const char* t = RValue_GetText(v);
        b = t && *t;
        break;
    }
    case KIND_OBJECT: b = true; break;
    case KIND_BOOL: b = v->val != 0; break;
    default: Error_Report("unhandled type (%d) for JS_ToBoolean", (int)v->Kind()); break;
    }
    SetRawBool(out, b);
    return JS_OK;
}

// Primitives and unset answer false quietly, as does a null object. An accessor or another kind is
// reported before the same answer, so this is not a silent probe for arbitrary cells.
bool JS_IsCallable(const RValue* v) {
    uint32_t k = v->Kind();
    if (IsPrimitiveKind(k) || k == KIND_UNSET) return false;
    if (k == KIND_OBJECT) return v->pObj && JS_IsMethodObject(v->pObj);
    Error_Report("unhandled type for JS_IsCallable %d", (int)k);
    return false;
}

// On success out owns its own reference to the value and the caller frees it. The old content of
// out is overwritten, not released. For an object the hint chooses which of its methods is asked
// first.
int F_JS_ToPrimitive(RValue* out, const RValue* value, int hint) {
    uint32_t k = value->Kind();
    if (IsPrimitiveKind(k)) {
        *out = RValue{{0}, 0, KIND_UNDEFINED};
        RValue_Copy(out, value);
        return JS_OK;
    }
    if (k == KIND_OBJECT && value->pObj) return JS_ObjectToPrimitive(value->pObj, out, hint);
    Error_Report("unhandled type for F_JS_ToPrimitive (%d)", (int)k);
    return JS_FAILED;
}

// Asks valueOf and toString in the order the hint sets and takes the first primitive either
// returns. With a number hint, a struct without valueOf whose toString returns "12" yields the
// text "12", which JS_ToNumber then reads as 12. JS_FAILED means neither gave a primitive,
// JS_THROWING that a call threw; out is written only on success.
int JS_ObjectToPrimitive(CScriptObject* object, RValue* out, int hint) {
    bool isDate = object->className && strcmp(object->className, "Date") == 0;
    // Without a definite hint an object of class "Date" prefers its text and others prefer their
    // number. An explicit number hint wins over the class.
    bool stringFirst = hint == JS_HINT_STRING || (hint != JS_HINT_NUMBER && isDate);
    const char* order[2] = {stringFirst ? "toString" : "valueOf", stringFirst ? "valueOf" : "toString"};
    for (const char* name : order) {
        RValue member = Unset();
        int r = JS_Get(object, &member, name);
        if (r == JS_THROWING) return r;
        // A member that is missing or holds something other than a method is passed over, so a
        // struct that stores a number under valueOf still gets its toString called.
        if (!IsMethodValue(&member)) {
            if (member.Kind() != KIND_OBJECT && !IsPrimitiveKind(member.Kind()) && member.Kind() != KIND_UNSET)
                Error_Report("unhandled type for JS_IsCallable %d", (int)member.Kind());
            RValue_Free(&member);
            continue;
        }
        RValue result = {{0}, 0, KIND_UNDEFINED};
        int called = JS_CallMethodValue(AsInstance(object), &result, &member, 0, nullptr);
        RValue_Free(&member);
        // The unwind flag is tested too, so that a pending throw is passed on and not mistaken for
        // an ordinary result. The next method must not be called while an unwind is under way.
        if (called == JS_THROWING || g_VMUnwind.active) {
            RValue_Free(&result);
            return JS_THROWING;
        }
        if (IsPrimitiveKind(result.Kind())) {
            *out = result;
            return JS_OK;
        }
        RValue_Free(&result);
    }
    return JS_FAILED;
}

namespace {
// JS_ToNumber; with keepInt64 an int64 (given, or a struct's primitive) stays an int64, so that the
// integer conversions reduce its own bits rather than the nearest double's (which beyond 2^53 lacks
// the low ones).
int ToNumberOf(RValue* out, const RValue* value, bool asInt64, bool keepInt64) {
    switch (value->Kind()) {
    case KIND_REAL: case KIND_BOOL: SetRawReal(out, value->val); return JS_OK;
    case KIND_INT32: SetRawReal(out, value->v32); return JS_OK;
    case KIND_REF: SetRawReal(out, (double)(int32_t)(uint32_t)value->v64); return JS_OK;
    case KIND_INT64:
        if (keepInt64) {
            out->v64 = value->v64;
            out->flags = 0;
            out->kind = KIND_INT64;
        } else {
            SetRawReal(out, (double)value->v64);
        }
        return JS_OK;
    case KIND_UNDEFINED: case KIND_NULL: SetRawReal(out, 0); return JS_OK;
    case KIND_STRING: TextToNumber(out, RValue_GetText(value), asInt64); return JS_OK;
    case KIND_OBJECT: {
        CScriptObject* o = value->pObj;
        // A null object counts as 0, as null and undefined do, while an instance stands for its id
        // without any of its methods being called.
        if (!o) {
            SetRawReal(out, 0);
            return JS_OK;
        }
        if (o->kind == OBJECT_KIND_INSTANCE) {
            SetRawReal(out, static_cast<CInstance*>(o)->id);
            return JS_OK;
        }
        // The recursion goes one level deep, because JS_ObjectToPrimitive succeeds only with a
        // primitive. The flags are handed on, so a struct whose toString gives "0x10" converts
        // like that text, to 16.
        RValue prim = Unset();
        int r = JS_ObjectToPrimitive(o, &prim, JS_HINT_NUMBER);
        if (r != JS_OK) return r;
        r = ToNumberOf(out, &prim, asInt64, keepInt64);
        RValue_Free(&prim);
        return r;
    }
    default:
        // A kind with no numeric reading is a failed conversion, not a silent success.
        return JS_FAILED;
    }
}

// The number the 32-bit conversions reduce: an int64 stays one (*isInt64), anything else is a real.
int IntegerSource(const RValue* value, RValue* n) {
    *n = Unset();
    // Decimal texts arrive as reals, but a large hexadecimal text may arrive as an int64 and then
    // takes the exact path: "0xFFFFFFFF" ends as -1 in JS_ToInt32 and as 4294967295 in
    // JS_ToUint32.
    return ToNumberOf(n, value, false, true);
}
}  // namespace

// The asInt64 flag affects texts; an int64 value comes out as the nearest real here. Since a large
// hexadecimal text can yield an int64 all the same, read the result through NumericOf or check its
// kind.
int JS_ToNumber(RValue* out, const RValue* value, bool asInt64) { return ToNumberOf(out, value, asInt64, false); }

// The result is a whole number in the int32 range, stored as a real. On a failed or throwing
// conversion out is not written and the code is passed on.
int JS_ToInt32(RValue* out, const RValue* value) {
    RValue n;
    int r = IntegerSource(value, &n);
    if (r != JS_OK) return r;
    if (n.Kind() == KIND_INT64) {
        // Its own low 32 bits: through a double, an int64 beyond 2^53 would lose them.
        SetRawReal(out, static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(n.v64)))));
        return JS_OK;
    }
    double d = NumericOf(&n);
    // NaN and the infinities become 0 before fmod, which has no finite answer for them.
    if (!std::isfinite(d) || d == 0) {
        SetRawReal(out, 0);
        return JS_OK;
    }
    // Truncate, reduce modulo 2^32, and map [2^31, 2^32) onto the negative range: 2^31 is -2^31.
    double m = std::fmod(std::trunc(d), 4294967296.0);
    // The remainder has the sign of its operand, so a negative one is lifted into the unsigned
    // range first. -1 becomes 4294967295 and then -1 again; 3000000000 becomes -1294967296;
    // 4294967298.7 is cut to 4294967298 and leaves 2.
    if (m < 0) m += 4294967296.0;
    if (m >= 2147483648.0) m -= 4294967296.0;
    SetRawReal(out, m);
    return JS_OK;
}

// Shares its source with JS_ToInt32 but keeps the low 32 bits unsigned: -1 gives 4294967295 and
// 4294967297 gives 1. The result is a real, which holds any uint32 exactly.
int JS_ToUint32(RValue* out, const RValue* value) {
    RValue n;
    int r = IntegerSource(value, &n);
    if (r != JS_OK) return r;
    if (n.Kind() == KIND_INT64) {
        SetRawReal(out, static_cast<double>(static_cast<uint32_t>(static_cast<uint64_t>(n.v64))));
        return JS_OK;
    }
    double d = NumericOf(&n);
    if (!std::isfinite(d) || d == 0) {
        SetRawReal(out, 0);
        return JS_OK;
    }
    // Through a saturating int64: a real at or beyond 2^63 is the int64 limit, whose low bits are
    // all ones.
    SetRawReal(out, static_cast<double>(static_cast<uint32_t>(static_cast<uint64_t>(Saturate_Int64(d)))));
    return JS_OK;
}

// Sets out to unset first without releasing it, so it must hold no counted value. On JS_OK the
// caller owns the text; when a struct's conversion fails or throws, out stays unset and the code
// is returned.
int JS_ToString(RValue* out, const RValue* value) {
    *out = Unset();
    switch (value->Kind()) {
    case KIND_REAL: case KIND_INT32: case KIND_INT64: case KIND_REF: {
        double d = NumericOf(value);
        if (std::isnan(d)) RValue_InitString(out, "NaN");
        else if (std::isinf(d)) RValue_InitString(out, d > 0 ? "Infinity" : "-Infinity");
        else if (d == 0) RValue_InitString(out, "0");
        else if (value->Kind() == KIND_INT64) {
            // Every digit: beyond 2^53 the nearest double would name a different integer.
            char buffer[32];
            snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value->v64));
            RValue_InitString(out, buffer);
        } else {
            // The one shortest form every number text of the struct layer shares (keys, concatenation).
            char buffer[256];
            if (!DoubleToShortestString(buffer, d, 0, sizeof buffer)) buffer[0] = '\0';
            RValue_InitString(out, buffer);
        }
        return JS_OK;
    }
    case KIND_STRING: RValue_Copy(out, value); return JS_OK;
    case KIND_UNDEFINED: RValue_InitString(out, "undefined"); return JS_OK;
    case KIND_NULL: RValue_InitString(out, "null"); return JS_OK;
    case KIND_BOOL: RValue_InitString(out, value->val != 0 ? "true" : "false"); return JS_OK;
    case KIND_OBJECT: {
        if (!value->pObj) {
            RValue_InitString(out, "null");
            return JS_OK;
        }
        RValue prim = Unset();
        int r = JS_ObjectToPrimitive(value->pObj, &prim, JS_HINT_STRING);
        if (r != JS_OK) return r;
        // The primitive is turned into text by the same rules, so a struct whose toString returns
        // the number 5 gives "5".
        r = JS_ToString(out, &prim);
        RValue_Free(&prim);
        return r;
    }
    default: RValue_InitString(out, "[[unknown]]"); return JS_OK;
    }
}

bool JS_IsNonFinite(const RValue* value) {
    // Tests the raw payload for a double whose exponent bits are all ones, which covers both
    // infinities and NaN. The kind is not looked at, so the answer has meaning only for a value
    // whose payload is a double.
    return ((uint64_t)value->v64 & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// ---------------------------------------------------------------------------------------------
// Comparisons

int JS_StrictEquals(const RValue* a, const RValue* b) {
    uint32_t ka = a->Kind(), kb = b->Kind();
    auto numberLike = [](uint32_t k) { return IsNumericKind(k) || k == KIND_BOOL; };
    // After this test either both kinds are the same or both are number-like, so the code below
    // can choose by the kind of a alone.
    if (ka != kb && !(numberLike(ka) && numberLike(kb))) return 0;
    if (IsNumericKind(ka) || ka == KIND_BOOL) {
        double x = NumericOf(a), y = NumericOf(b);
        if (std::isnan(x) || std::isnan(y)) return 0;
        return x == y;
    }
    switch (ka) {
    case KIND_UNDEFINED: case KIND_NULL: return 1;
    case KIND_STRING: {
        const char* x = RValue_GetText(a);
        const char* y = RValue_GetText(b);
        return strcmp(x ? x : "", y ? y : "") == 0;
    }
    case KIND_OBJECT: return a->pObj == b->pObj;
    default: return 0;
    }
}

// Writes real 1 or 0 and returns a status, because converting a struct can fail or throw. Each
// recursion replaces one side by something simpler, so it ends. Traced for true == "1": true
// becomes 1, then the text becomes 1, and the two reals compare equal.
int JS_LooseEquals(RValue* out, const RValue* a, const RValue* b) {
    uint32_t ka = a->Kind(), kb = b->Kind();
    auto finish = [&](bool eq) {
        SetRawReal(out, eq ? 1.0 : 0.0);
        return JS_OK;
    };
    if (ka == kb) {
        switch (ka) {
        case KIND_REAL: case KIND_STRING: case KIND_UNDEFINED: case KIND_NULL: case KIND_OBJECT: case KIND_BOOL:
            return finish(JS_StrictEquals(a, b) != 0);
        default: break;
        }
        if (!IsNumericKind(ka)) return finish(false);
    }
    bool nullishA = ka == KIND_UNDEFINED || ka == KIND_NULL, nullishB = kb == KIND_UNDEFINED || kb == KIND_NULL;
    // Undefined and null equal one another and not numbers: null == 0 reaches the final false,
    // although JS_ToNumber would turn null into 0.
    if (nullishA && nullishB) return finish(true);
    if (IsNumericKind(ka) && IsNumericKind(kb)) return finish(JS_StrictEquals(a, b) != 0);
    // Convert one side to a number and compare again.
    auto convertedCompare = [&](bool left) -> int {
        RValue n = Unset();
        if (JS_ToNumber(&n, left ? a : b, false) != JS_OK) {
            Error_Report(left ? "Failed to convert left-hand-side of == to a number."
                              : "Failed to convert right-hand-side of == to a number.");
            return JS_FAILED;
        }
        int r = left ? JS_LooseEquals(out, &n, b) : JS_LooseEquals(out, a, &n);
        RValue_Free(&n);
        return r;
    };
    // A text that is no number turns into NaN and so equals no number: "abc" == 5 is false, while
    // "5" == 5 is true.
    if (IsNumericKind(ka) && kb == KIND_STRING) return convertedCompare(false);
    if ((ka == KIND_STRING && IsNumericKind(kb)) || ka == KIND_BOOL) return convertedCompare(true);
    if (kb == KIND_BOOL) return convertedCompare(false);
    auto primitiveCompare = [&](bool left) -> int {
        RValue p = Unset();
        int r = JS_ObjectToPrimitive((left ? a : b)->pObj, &p, JS_HINT_NUMBER);
        if (r == JS_THROWING) return r;
        if (r != JS_OK) {
            Error_Report(left ? "Failed to convert left-hand-side of == to a primitive."
                              : "Failed to convert right-hand-side of == to a primitive.");
            return JS_FAILED;
        }
        r = left ? JS_LooseEquals(out, &p, b) : JS_LooseEquals(out, a, &p);
        RValue_Free(&p);
        return r;
    };
    // Only a text or number against a real object asks the object for a primitive. An object value
    // with a null pointer is screened out, as there is nothing to call, and the pair is unequal.
    bool simpleA = ka == KIND_STRING || IsNumericKind(ka), simpleB = kb == KIND_STRING || IsNumericKind(kb);
    if (simpleA && kb == KIND_OBJECT && b->pObj) return primitiveCompare(false);
    if (ka == KIND_OBJECT && a->pObj && simpleB) return primitiveCompare(true);
    return finish(false);
}

// Answers whether a is less than b: real 1 or 0, or undefined when either side is no number, which
// lets the caller tell "unordered" from "not less". With leftFirst false b is converted before a;
// the order can be observed because the conversions may run script methods.
int JS_RelationalCompare(RValue* out, const RValue* a, const RValue* b, bool leftFirst) {
    RValue pa = Unset(), pb = Unset();
    auto convert = [](RValue* dst, const RValue* src) {
        int r = F_JS_ToPrimitive(dst, src, JS_HINT_NUMBER);
        if (r == JS_FAILED) Error_Report("Comparison failed to convert left argument to primitive value.");
        return r;
    };
    int r;
    if (leftFirst) {
        if ((r = convert(&pa, a)) != JS_OK) return r;
        // The side already converted may own a string, so it is released before the failure or
        // throw is passed on.
        if ((r = convert(&pb, b)) != JS_OK) return RValue_Free(&pa), r;
    } else {
        if ((r = convert(&pb, b)) != JS_OK) return r;
        if ((r = convert(&pa, a)) != JS_OK) return RValue_Free(&pb), r;
    }
    // Two texts compare as text, even when both look like numbers: "10" is less than "9" by its
    // first character. With a number on either side both are converted, and "10" against 9 is not
    // less.
    if (pa.Kind() == KIND_STRING && pb.Kind() == KIND_STRING) {
        const char* x = RValue_GetText(&pa);
        const char* y = RValue_GetText(&pb);
        x = x ? x : "";
        y = y ? y : "";
        bool less;
        size_t lx = strlen(x), ly = strlen(y);
        // The length of the right text is used, so equal texts and an empty right side land here
        // with "not less". For "ab" against "abc" this test fails and the next one finds less.
        if (strncmp(x, y, ly) == 0) less = false;        // the right is a prefix of the left
        else if (strncmp(x, y, lx) == 0) less = true;    // the left is a prefix of the right
        else {
            uint32_t cx, cy;
            // Compares by decoded character. Neither text is a prefix of the other at this point,
            // so a differing character comes before both have ended. x and y point into the
            // converted values, which must stay unreleased until the loop is done.
            do {
                cx = UTF8_DecodeNext(&x);
                cy = UTF8_DecodeNext(&y);
            } while (cx == cy && cx != 0);
            less = cx < cy;
        }
        RValue_Free(&pa);
        RValue_Free(&pb);
        SetRawReal(out, less ? 1.0 : 0.0);
        return JS_OK;
    }
    RValue na = Unset(), nb = Unset();
    int ra = JS_ToNumber(&na, &pa, false), rb = JS_ToNumber(&nb, &pb, false);
    RValue_Free(&pa);
    RValue_Free(&pb);
    if (ra == JS_THROWING || rb == JS_THROWING) return JS_THROWING;
    // A primitive that cannot be read as a number counts as NaN and gives undefined, not an error.
    double x = ra == JS_OK ? NumericOf(&na) : NAN, y = rb == JS_OK ? NumericOf(&nb) : NAN;
    if (std::isnan(x) || std::isnan(y)) {
        *out = RValue{{0}, 0, KIND_UNDEFINED};
        return JS_OK;
    }
    SetRawReal(out, x < y ? 1.0 : 0.0);
    return JS_OK;
}

// ---------------------------------------------------------------------------------------------
// Property protocol

namespace {

// An object without a hook of its own borrows the nearest one up its prototype chain. The hook is
// still run on the object being asked, not on the one that supplied it.
JSGetOwnPropertyFn NearestGetHook(CScriptObject* o) {
    for (; o; o = o->prototype)
        if (o->getOwnProperty) return o->getOwnProperty;
    return nullptr;
}
JSDefineOwnPropertyFn NearestDefineHook(CScriptObject* o) {
    for (; o; o = o->prototype)
        if (o->defineOwnProperty) return o->defineOwnProperty;
    return JS_DefineOwnPropertyDefault;
}

// Stricter than JS_StrictEquals: the kinds must match, so int32 1 and real 1 differ, and
// redefining one as the other counts as a change. Accessors compare by address.
bool SameValue(const RValue* x, const RValue* y) {
    if (x->Kind() != y->Kind()) return false;
    switch (x->Kind()) {
    case KIND_UNDEFINED: case KIND_NULL: return true;
    case KIND_OBJECT: case KIND_ACCESSOR: return x->pObj == y->pObj;
    case KIND_STRING: {
        const char* a = RValue_GetText(x);
        const char* b = RValue_GetText(y);
        return strcmp(a ? a : "", b ? b : "") == 0;
    }
    default:
        if (IsNumericKind(x->Kind()) || x->Kind() == KIND_BOOL) return NumericOf(x) == NumericOf(y);
        return false;
    }
}

// Empty and null names are no index, nor is anything with a sign or point. This decides whether a
// name addresses an array element or an ordinary member.
bool IsDigits(const char* name) {
    if (!name || !*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool HasClass(CScriptObject* o, const char* name) { return o->className && strcmp(o->className, name) == 0; }

}  // namespace

// Walks from the object to the end of its prototype chain and stops at the first hook that gives
// something other than unset, so a member holding undefined hides an inherited one. The value is
// borrowed from the member cell by the default hook: copy it before keeping it, and do not free
// it.
void JS_GetPropertyByName(CScriptObject* object, RValue* out, const char* name) {
    *out = Unset();
    for (CScriptObject* o = object; o; o = o->prototype) {
        JSGetOwnPropertyFn hook = NearestGetHook(o);
        if (!hook) continue;
        hook(o, out, name);
        if (out->Kind() != KIND_UNSET) return;
    }
}

// Asks about the object alone. Its hook may come from a prototype, but no prototype's members are
// searched; JS_CanPut and JS_Put rely on that to tell own members from inherited ones.
void JS_GetOwnPropertyByName(CScriptObject* object, RValue* out, const char* name) {
    *out = Unset();
    if (JSGetOwnPropertyFn hook = NearestGetHook(object)) hook(object, out, name);
}

bool JS_HasPropertyByName(CScriptObject* object, const char* name) {
    RValue v;
    JS_GetPropertyByName(object, &v, name);
    return v.Kind() != KIND_UNSET;
}

// The reading counterpart of JS_Put: an accessor is resolved to its getter's result, with the
// object first asked as self even when the property was found on a prototype. An accessor without
// a callable getter reads as undefined; a missing member reads as unset. The caller owns what out
// receives.
int JS_Get(CScriptObject* object, RValue* out, const char* name) {
    RValue raw;
    JS_GetPropertyByName(object, &raw, name);
    if (IsScriptProperty(&raw)) {
        RValue* getter = raw.pObj->FindMember(0);
        *out = RValue{{0}, 0, KIND_UNDEFINED};
        if (getter && IsMethodValue(getter)) return JS_CallMethodValue(AsInstance(object), out, getter, 0, nullptr);
        return JS_OK;
    }
    *out = Unset();
    RValue_Copy(out, &raw);  // the hooks hand out raw members: take our own reference
    return JS_OK;
}

void JS_GetOwnPropertyDefault(CScriptObject* object, RValue* out, const char* name) {
    *out = Unset();
    if (!object->members) return;
    RValue* cell = object->FindMember(Variable_GetOrAddID(name));
    // Copies the cell's bits, attributes included, without taking a reference. The define and
    // write paths need those attributes in the low three flag bits.
    if (cell) *out = *cell;
}

// Stores true in out when the member is gone or was not there, false when it could not be removed.
// A removed member's cell stays in place and is marked unset, which is what the lookups treat as
// missing.
void JS_DeletePropertyDefault(CScriptObject* object, RValue* out, const char* name, bool strict) {
    *out = Unset();
    if (IsDigits(name) && (HasClass(object, "Array") || HasClass(object, "Arguments"))) {
        // These classes keep their elements in a separate struct held by member 1. An index past
        // its slot count stores false. An element in range becomes undefined and is not removed,
        // so the count stays and the following elements keep their positions.
        RValue* holderCell = object->FindMember(1);
        CScriptObject* holder = holderCell && holderCell->Kind() == KIND_OBJECT ? holderCell->pObj : nullptr;
        long index = atol(name);
        if (!holder || index < 0 || index >= (long)holder->slotCount) return SetRawBool(out, false);
        RValue* element = holder->FindOrAllocMember((int32_t)index);
        RValue_Free(element);
        element->kind = KIND_UNDEFINED;
        return SetRawBool(out, true);
    }
    SetRawBool(out, true);
    // Looks the name up without adding it: a name that has no variable id cannot name a member
    // here, and the deletion counts as done.
    int32_t id = Variable_GetID(name);
    RValue* cell = id >= 0 ? object->FindMember(id) : nullptr;
    if (!cell || cell->Kind() == KIND_UNSET) return;
    if (!(cell->flags & RVALUE_ATTR_CONFIGURABLE)) {
        SetRawBool(out, false);
        if (strict) Error_Report("Trying to delete a non-configurable variable in a strict mode script.");
        return;
    }
    RValue_Free(cell);
    cell->v64 = 0;
    cell->flags = 0;
    cell->kind = KIND_UNSET;
}

// Returns 1 when the property now has the wanted value and attributes, or nothing had to change. A
// refusal gives 0, or 2 when throwFlag is set, and leaves the member as it was. The low three bits
// of value's flags are the wanted attributes.
int JS_DefineOwnPropertyDefault(CScriptObject* object, const char* name, RValue* value, bool throwFlag) {
    const int refuse = throwFlag ? 2 : 0;
    GCRootScope root(object);
    RValue current = Unset();
    if (JSGetOwnPropertyFn hook = NearestGetHook(object)) hook(object, &current, name);
    uint32_t y = value->flags & 7;
    // A member holding undefined is treated like a missing one: the object must be extensible, and
    // the new attributes are taken without comparing the old ones.
    if (current.Kind() == KIND_UNSET || current.Kind() == KIND_UNDEFINED) {
        if (!object->IsExtensible()) return refuse;
        RValue* cell = object->GetMemberByName(name);
        RValue_Copy(cell, value);
        // The copy may bring flags of its own, so the three attribute bits are set after it. The
        // other flag bits stay as the copy left them.
        cell->flags = (cell->flags & ~7u) | y;
        return 1;
    }
    uint32_t x = current.flags & 7;
    if (value->Kind() == KIND_UNSET) return 1;
    // Comes before the refusals below, so repeating an existing definition succeeds even on a
    // locked property.
    if (SameValue(&current, value) && x == y) return 1;
    bool xConfigurable = (x & RVALUE_ATTR_CONFIGURABLE) != 0;
    if (!xConfigurable) {
        // A property that is not configurable can neither be made configurable again nor turned
        // enumerable. Without this check a second definition could lift the lock that
        // JS_DeletePropertyDefault respects.
        if (y & RVALUE_ATTR_CONFIGURABLE) return refuse;
        if ((y & RVALUE_ATTR_ENUMERABLE) && !(x & RVALUE_ATTR_ENUMERABLE)) return refuse;
    }
    bool xAccessor = IsScriptProperty(&current), yAccessor = IsScriptProperty(value);
    if (xAccessor != yAccessor) {
        if (!xConfigurable) return refuse;
        // When a plain value and an accessor trade places, the new writable bit is taken as given,
        // while enumerable and configurable survive only where the old property had them as well.
        y = (y & RVALUE_ATTR_WRITABLE) | (y & x & (RVALUE_ATTR_ENUMERABLE | RVALUE_ATTR_CONFIGURABLE));
    } else if (xAccessor) {
        Error_Report("these are both accessors i guess??");
        return refuse;
    } else if (!xConfigurable && !(x & RVALUE_ATTR_WRITABLE)) {
        // A plain value that is neither configurable nor writable is fixed: a different value or a
        // request to make it writable is refused. Dropping another attribute with the same value
        // still passes.
        if ((y & RVALUE_ATTR_WRITABLE) || !SameValue(&current, value)) return refuse;
    }
    int32_t id = Variable_GetID(name);
    if (id < 0) {
        // A hook may report a property whose name has no variable id yet. Adding by name creates
        // the id, which the cell access below needs.
        object->AddMemberValue(name, value, y);
        return 1;
    }
    RValue* cell = object->FindOrAllocMember(id);
    RValue_Copy(cell, value);
    cell->flags = (cell->flags & ~7u) | y;
    return 1;
}

// The nearest property decides. An own accessor needs a setter, an own value its writable bit.
// Failing that, a read-only inherited value blocks the write, so a struct cannot hide it with a
// member of its own. With nothing inherited, or undefined or an accessor there, the object must be
// extensible.
bool JS_CanPut(CScriptObject* object, const char* name) {
    RValue own;
    JS_GetOwnPropertyByName(object, &own, name);
    if (own.Kind() != KIND_UNSET) {
        if (IsScriptProperty(&own)) {
            RValue* setter = own.pObj->FindMember(1);
            return setter && setter->Kind() != KIND_UNSET && setter->Kind() != KIND_UNDEFINED;
        }
        return (own.flags & RVALUE_ATTR_WRITABLE) != 0;
    }
    if (!object->prototype) return object->IsExtensible();
    RValue inherited;
    JS_GetPropertyByName(object->prototype, &inherited, name);
    if (inherited.Kind() == KIND_UNSET || inherited.Kind() == KIND_UNDEFINED || IsScriptProperty(&inherited))
        return object->IsExtensible();
    return (inherited.flags & RVALUE_ATTR_WRITABLE) != 0;
}

// Either stores through the define hook or calls a setter. The value remains the caller's: the
// local copies share its payload without a reference of their own and are not released. A refused
// write is silent unless throwFlag is set.
void JS_Put(CScriptObject* object, const RValue* value, const char* name, bool throwFlag) {
    if (!JS_CanPut(object, name)) {
        if (throwFlag) Error_Report("NoMessage");
        return;
    }
    RValue own;
    JS_GetOwnPropertyByName(object, &own, name);
    RValue copy = *value;
    if (own.Kind() != KIND_UNSET && !IsScriptProperty(&own)) {
        // Writing a value must not change how the property is protected, so the present attributes
        // are put on the copy before it is defined again.
        copy.flags = (copy.flags & ~7u) | (own.flags & 7);
        NearestDefineHook(object)(object, name, &copy, throwFlag);
        return;
    }
    RValue property = own;
    // An inherited setter takes part only when the object has no own member of that name. It is
    // called with the object being written as self, so what it stores goes there and not to the
    // prototype.
    if (property.Kind() == KIND_UNSET && object->prototype) JS_GetPropertyByName(object->prototype, &property, name);
    if (IsScriptProperty(&property)) {
        RValue* setter = property.pObj->FindMember(1);
        if (setter && IsMethodValue(setter)) {
            RValue ignored = {{0}, 0, KIND_UNDEFINED};
            RValue arg = *value;
            JS_CallMethodValue(AsInstance(object), &ignored, setter, 1, &arg);
            RValue_Free(&ignored);
        }
        // The write ends here even when the setter is no method. Going on would put a plain value
        // in the accessor's place.
        return;
    }
    // A property made by plain assignment starts with all three attributes. An inherited value's
    // attributes are not taken over; JS_CanPut has already checked its writable bit.
    copy.flags = (copy.flags & ~7u) | 7u;
    NearestDefineHook(object)(object, name, &copy, throwFlag);
}

// ---------------------------------------------------------------------------------------------
// Shared objects

namespace {
// The collector is given the address of the slot and not the object, so the slot must outlive the
// registration; the callers pass file-level variables. The struct gets no prototype here, which
// makes it the end of a chain unless the caller sets one.
CScriptObject* MakeRootStruct(CScriptObject** slot, const char* className) {
    CScriptObject* o = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false);
    o->className = className;
    o->getOwnProperty = JS_GetOwnPropertyDefault;
    o->deleteProperty = JS_DeletePropertyDefault;
    o->defineOwnProperty = JS_DefineOwnPropertyDefault;
    *slot = o;
    GC_AddEngineRoot(slot);
    return o;
}

// The variable id of each constructor script's name, kept by script index: finding it by name hashes
// the text on every new. An entry holds while the script table holds the same script at its index
// and no name has changed its id (Variable_NamesGeneration). A game's end forgets them all: the next
// game's scripts may be made where this game's were, under names kept from a map no chunk renewed.
struct ConstructorName {
    // Script and index are both compared, together with the generation, so an entry goes stale
    // when another script takes the place or a name's id changes. The address of the entry also
    // serves as the key for the interpreter's kept member cell.
    const CScript* script = nullptr;
    int32_t index = -1;
    uint32_t generation = 0;
    int32_t var = -1;
};
// Each script index has one place, its remainder by 64. Scripts 5 and 69 share place 5 and push
// each other out, which costs a new name lookup and no wrong answer, since the index is compared.
constexpr uint32_t kConstructorNames = 64;
ConstructorName s_constructorNames[kConstructorNames];
}  // namespace

// The slot is filled before the method is added, so a request made while the built-in function is
// being created gets this same struct. Its toString is what lets plain structs be turned into
// text.
CScriptObject* JS_GetObjectPrototype() {
    if (!s_scriptSemanticsObjectPrototype) {
        MakeRootStruct(&s_scriptSemanticsObjectPrototype, "Object");
        s_scriptSemanticsObjectPrototype->AddMemberObject("toString",
                                                          JS_CreateBuiltinFunction(Struct_ToString, 0, false),
                                                          RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE);
    }
    return s_scriptSemanticsObjectPrototype;
}

CScriptObject* JS_GetReferenceErrorPrototype() {
    if (!s_referenceErrorPrototype) {
        MakeRootStruct(&s_referenceErrorPrototype, "ReferenceError");
        // Links to the object prototype so that reference errors find toString as plain structs
        // do.
        s_referenceErrorPrototype->prototype = JS_GetObjectPrototype();
    }
    return s_referenceErrorPrototype;
}

CScriptObject* JS_GetGlobalStruct() { return GC_GetGlobalObject(); }

RValue* JS_GetUnhandledExceptionHandler() { return &s_unhandledHandler; }

// For use while the global set still exists, since it takes the handler out of that set; JS_Forget
// serves the time after. The handler is left undefined, so calling this twice does no harm.
void JS_ForgetUnhandledExceptionHandler() {
    if (s_unhandledHandler.Kind() == KIND_OBJECT && s_unhandledHandler.pObj) ObjectSet_RemoveGlobal(s_unhandledHandler.pObj);
    RValue_Free(&s_unhandledHandler);
    s_unhandledHandler = RValue{{0}, 0, KIND_UNDEFINED};
}

void JS_Forget() {
    // A root is registered only when its prototype was built, so the pointer tells whether there
    // is one to remove. Clearing the pointers afterwards makes the next request build new
    // prototypes.
    if (s_scriptSemanticsObjectPrototype) GC_RemoveEngineRoot(&s_scriptSemanticsObjectPrototype);
    if (s_referenceErrorPrototype) GC_RemoveEngineRoot(&s_referenceErrorPrototype);
    s_scriptSemanticsObjectPrototype = s_referenceErrorPrototype = nullptr;
    // The global set may be gone by now (game end releases it first): the handler is only dropped.
    RValue_Free(&s_unhandledHandler);
    s_unhandledHandler = RValue{{0}, 0, KIND_UNDEFINED};
    for (ConstructorName& kept : s_constructorNames) kept = ConstructorName{};
}

// ---------------------------------------------------------------------------------------------
// Objects, errors, calls

namespace {
// A new struct of the language's object shape with the given prototype (possibly none), set as the
// pool hands the object over: `new` gives its constructor's at once rather than the plain objects'
// first.
CScriptObject* NewStructWithPrototype(CScriptObject* prototype) {
    CScriptObject* o = CScriptObject::NewPooled(0, KIND_UNSET, OBJECT_KIND_STRUCT, false, prototype);
    // NewPooled registers the object before this runs, the order its contract asks for. A
    // prototype set without the barrier could be missed by a collection that has already looked at
    // the new struct.
    GC_WriteBarrier(o, prototype);
    // The name is kept as a pointer, so whatever is assigned here has to outlive the struct;
    // literals do.
    o->className = "Object";
    o->getOwnProperty = JS_GetOwnPropertyDefault;
    o->deleteProperty = JS_DeletePropertyDefault;
    o->defineOwnProperty = JS_DefineOwnPropertyDefault;
    return o;
}
}  // namespace

CScriptObject* JS_CreateObject() { return NewStructWithPrototype(JS_GetObjectPrototype()); }

// Builds a struct with message, name and callstack members. The given class name goes into the
// name member, while the struct's own class is "Error" for each kind of error; what sets the kinds
// apart is the prototype and that member. Without arguments the message is empty.
void JS_CreateError(const char* className, CScriptObject* prototype, RValue* out, int32_t argc, RValue* args) {
    CScriptObject* e = NewStructWithPrototype(prototype);
    e->className = "Error";
    {
        // The error is held by no value until the end of the function, so it is rooted through the
        // conversions and allocations in between. Converting a struct argument can even run its
        // toString.
        GCRootScope root(e);
        RValue message = Unset();
        if (argc > 0) JS_ToString(&message, &args[0]);
        const char* text = RValue_GetText(&message);
        e->AddMemberString("message", text ? text : "", RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE);
        // The text pointer reads into this value, so the release must wait until the member has
        // its own copy.
        RValue_Free(&message);
        e->AddMemberString("name", className, RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE);
        // Only the call-stack lines, in one block: the rest of an error's texts is not read here.
        // The block goes back also when memory running out in the member's copy raises.
        const MMOwned<char> stack(Error_CallStackText());
        e->AddMemberString("callstack", stack ? stack.get() : "", RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE);
        CScriptObject* ctorHolder = JS_CreateObject();
        ctorHolder->AddMemberObject("constructor", e, RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE);
        // Member 0 leads to a helper struct whose constructor member points back at the error. The
        // two form a cycle, which a marking collector can free.
        RValue* zero = e->FindOrAllocMember(0);
        RValue_SetObject(zero, ctorHolder);
        zero->flags = RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE;
        GC_WriteBarrier(e, ctorHolder);
    }
    *out = Unset();
    RValue_SetObject(out, e);
}

namespace {
// Whether a running script has a try block that would take a thrown value.
bool AnyTryBlock() {
    for (VMExec* c = g_pCurrentExec; c; c = c->pParent)
        for (uint8_t* p = c->pFrame; p;) {
            auto* f = reinterpret_cast<VMFrame*>(p);
            for (VMTryRecord* t = f->pTry; t; t = t->pPrev)
                if (t->catchPC != -1 || t->finallyPC != -1) return true;
            if (f->prevFrame < 0 || !f->pCode) break;
            p = c->FromPos(f->prevFrame);
        }
    return false;
}
}  // namespace

// Choosing before building matters: without a try block no error struct is made. JS_Throw gets a
// value this function still owns and releases afterwards.
void JS_ThrowReferenceError(const char* message) {
    // With no try block to catch it the error is reported like any run-time error, with its message.
    if (!AnyTryBlock()) return Error_Report("%s", message);
    RValue text = Unset();
    RValue_InitString(&text, message);
    RValue error = Unset();
    JS_CreateError("ReferenceError", JS_GetReferenceErrorPrototype(), &error, 1, &text);
    RValue_Free(&text);
    JS_Throw(&error);
    RValue_Free(&error);
}

void JS_RaiseError(const char* message) { Error_Report("%s", message); }

// Returns after the call with JS_THROWING when an exception is pending. In that case out is not a
// usable result, but the caller still has to release it.
int JS_CallMethodValue(CInstance* self, RValue* out, const RValue* method, int32_t argc, RValue* args) {
    if (!IsMethodValue(method)) return 1;
    Method_Call(method->pObj, AsObject(self), out, argc, args);
    return g_VMUnwind.active ? JS_THROWING : JS_OK;
}

// For a method read out of a member: the call may replace or delete that member, so a copy of the
// method is held until it ends. The result is dropped and only the status is returned.
int JS_CallMethodMember(CScriptObject* holder, const RValue* member, CInstance* self, int32_t argc, RValue* args) {
    if (!member || !IsMethodValue(member)) return JS_FAILED;
    RValue method{{0}, 0, KIND_UNDEFINED};
    RValue_Copy(&method, member);
    RValue out{{0}, 0, KIND_UNSET};
    struct Release {
        RValue* method;
        RValue* out;
        int32_t rootDepth;
        // Runs on each way out, including a raised error, and after the return value is computed.
        // The root depth was noted before the pushes below, so it takes back exactly what was
        // pushed from here on.
        ~Release() {
            GC_RestoreRootDepth(rootDepth);
            RValue_Free(method);
            RValue_Free(out);
        }
    } release{&method, &out, GC_RootDepth()};
    if (holder) GC_PushRoot(holder);
    if (self) GC_PushRoot(AsObject(self));
    return JS_CallMethodValue(self, &out, &method, argc, args);
}

// Null reports "object", as does an object value with a null pointer; only methods report
// "function". The texts are literals and must not be freed.
const char* JS_TypeOf(const RValue* v) {
    switch (v->Kind()) {
    case KIND_REAL: case KIND_INT32: case KIND_INT64: case KIND_REF: return "number";
    case KIND_STRING: return "string";
    case KIND_UNDEFINED: case KIND_UNSET: return "undefined";
    case KIND_OBJECT: return IsMethodValue(v) ? "function" : "object";
    case KIND_NULL: return "object";
    case KIND_BOOL: return "boolean";
    default: return "[[unknown]]";
    }
}

// Relative targets need the running code's self and other. With no execution under way the current
// self stands in, and there is no other.
CInstance* GetFirstTargetInstance(int32_t target) {
    CInstance* self = g_pCurrentExec ? g_pCurrentExec->pSelf : g_pCurrentSelf;
    CInstance* other = g_pCurrentExec ? g_pCurrentExec->pOther : nullptr;
    return WithIterator_First(target, self, other);
}

// ---------------------------------------------------------------------------------------------
// The compiler's internal built-ins

namespace {

#define JS_BUILTIN(name) void name(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args)

// RValue_SetKindPayload releases the old value only when it holds one: a built-in's result slot, a
// constructor's ignored result and an unused holder mostly hold nothing, and `new` passes here for
// every struct it makes, so the release call is skipped for them.
void SetObjectResult(RValue* result, CScriptObject* object) {
    RValue_SetKindPayload(result, KIND_OBJECT, reinterpret_cast<intptr_t>(object));
}

// Releases a value going out of scope, without a call when it holds nothing.
void ReleaseLocal(RValue* v) { RValue_SetKindPayload(v, KIND_UNDEFINED, 0); }

// The global member holding a script's method: the cell of the variable its name is, made when
// missing (as GetMemberByKnownName makes it); null when the name is no variable.
RValue* ConstructorCell(CScriptObject* globals, int32_t id) {
    // Script ids begin at 100000, so 100005 is script 5.
    const int32_t index = id >= 100000 ? id - 100000 : -1;
    const CScript* script = Script_Get(index);
    ConstructorName& kept = s_constructorNames[uint32_t(index) % kConstructorNames];
    const uint32_t generation = Variable_NamesGeneration();
    if (!script || kept.script != script || kept.index != index || kept.generation != generation) {
        const int32_t var = Variable_GetID(Script_GetName(id));
        // Nothing is cached for a name without an id, so it can be found later once the variable
        // exists.
        if (var < 0) return nullptr;
        kept = ConstructorName{script, index, generation, var};
    }
    // The interpreter's kept member cells answer for the global cell while it stays where it is (they
    // forget it when a member is removed or the globals' members freed); the entry used is this
    // script's constructor-name entry's own.
    const int32_t var = kept.var;
    if (RValue* cell = VM_MemberCell(globals, var, reinterpret_cast<uintptr_t>(&kept))) return cell;
    if (globals->slots && uint32_t(var) < globals->slotCount) return &globals->slots[var];
    return globals->FindOrAllocMember(var);
}

// The script method a script index names: the global member named like the script (read where it
// is, for the call that follows at once), else one made into made and kept in a new global member;
// null when none can be made.
const RValue* ScriptConstructor(int32_t id, RValue* made) {
    CScriptObject* globals = JS_GetGlobalStruct();
    if (globals) {
        if (RValue* cell = ConstructorCell(globals, id)) {
            if (IsMethodValue(cell)) return cell;
        }
    }
    const char* name = Script_GetName(id);
    RValue methodArgs[2] = {{{0}, 0, KIND_UNDEFINED}, {{0}, 0, KIND_REAL}};
    methodArgs[1].val = id;
    F_Method(made, nullptr, nullptr, 2, methodArgs);
    if (!IsMethodValue(made)) return nullptr;
    // Keeping the method in a global lets the next `new` of this script find it through
    // ConstructorCell and not build another method object.
    if (globals) globals->AddMemberValue(name, made, RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE | RVALUE_ATTR_ENUMERABLE);
    return made;
}

JS_BUILTIN(F_JS_NewVSLObject) {
    (void)other;
    // The new struct is the constructor's self; the running self is its other. It is made once the
    // constructor is known, with the constructor's prototype from the start; each failure before
    // that makes it as a plain object, the call's result when the error is raised.
    auto fail = [result](const char* message, bool reference) {
        SetObjectResult(result, JS_CreateObject());
        if (reference) JS_ThrowReferenceError(message);
        else Error_Report("%s", message);
    };
    if (argc < 1 || args[0].Kind() == KIND_UNSET) {
        fail("Trying to find a constructor which does not exist", true);
        return;
    }
    RValue ctor = Unset();
    const RValue* first = &args[0];
    // Numbers from 100000 up are script ids and are resolved to a method. A smaller number is left
    // as it is and fails the method test below.
    if (first->Kind() != KIND_OBJECT && IsNumericKind(first->Kind()) && NumericOf(first) >= 100000) {
        // A global member found is read in place: nothing runs before the call takes the method
        // (which keeps it on the collector's root stack through the constructor). A number past
        // every id names no script, and is no function either.
        const double number = NumericOf(first);
        first = number <= INT32_MAX ? ScriptConstructor((int32_t)number, &ctor) : nullptr;
        if (!first) {
            RValue_Free(&ctor);
            fail("Trying to construct something that isn't a function", false);
            return;
        }
    }
    if (!IsMethodValue(first)) {
        RValue_Free(&ctor);
        fail("Trying to construct something that isn't a function", false);
        return;
    }
    auto* method = static_cast<CMethodObject*>(first->pObj);
    CScriptObject* object = NewStructWithPrototype(method->constructorPrototype);
    SetObjectResult(result, object);
    // The struct takes its class name from the constructor, and so does the shared prototype. The
    // name's pointer is shared with the method, not copied.
    if (method->script && method->name) {
        object->className = method->name;
        if (object->prototype) object->prototype->className = method->name;
    }
    // Checked after the struct is made and stored, so the call's result already holds the new
    // struct when the error is raised.
    if (!(method->flags & OBJFLAG_CONSTRUCTOR)) {
        RValue_Free(&ctor);
        Error_Report("target function for 'new' must be a constructor");
        return;
    }
    RValue ignored = {{0}, 0, KIND_UNDEFINED};
    // The result slot alone is not counted on to keep the struct: the constructor may run long and
    // allocate, so it is rooted for the whole call.
    GCRootScope root(object);
    JS_CallMethod(AsInstance(object), self, &ignored, first->pObj, argc - 1, args + 1, true);
    ReleaseLocal(&ignored);
    ReleaseLocal(&ctor);
}

JS_BUILTIN(F_JS_NewVSLArray) {
    (void)self;
    (void)other;
    RValue_Free(result);
    *result = Unset();
    CScriptArray* array = RValue_NewArray(result);
    if (!array || argc <= 0) return;
    // Sized once before filling, so each element address fetched below belongs to the final
    // storage. Without arguments the array stays empty.
    array->Resize(argc);
    for (int32_t i = 0; i < argc; ++i) RValue_Copy(array->GetElement(i), &args[i]);
}

JS_BUILTIN(F_JS_This) { (void)other; (void)argc; (void)args; SetObjectResult(result, AsObject(self)); }
JS_BUILTIN(F_JS_Other) { (void)self; (void)argc; (void)args; SetObjectResult(result, AsObject(other)); }
JS_BUILTIN(F_JS_Global) { (void)self; (void)other; (void)argc; (void)args; SetObjectResult(result, JS_GetGlobalStruct()); }
JS_BUILTIN(F_JS_Null) { (void)self; (void)other; (void)argc; (void)args; RValue_SetNull(result); }
// Unlike F_JS_Null this gives an object value with a null pointer. Both have the type "object" and
// count as 0, but their kinds differ, so JS_StrictEquals finds them unequal.
JS_BUILTIN(F_JS_NullObject) { (void)self; (void)other; (void)argc; (void)args; SetObjectResult(result, nullptr); }

JS_BUILTIN(F_JS_GetInstance) {
    (void)self;
    (void)other;
    SetObjectResult(result, argc > 0 ? AsObject(GetFirstTargetInstance(RValue_ToInt32(&args[0]))) : nullptr);
}

JS_BUILTIN(F_JS_TryHook) {
    (void)self;
    (void)other;
    (void)result;
    // Without both targets no record is pushed.
    if (argc < 2) return;
    VM_PushTryRecord(RValue_ToInt32(&args[0]), RValue_ToInt32(&args[1]), args, argc);
}
JS_BUILTIN(F_JS_TryUnhook) {
    (void)self;
    (void)other;
    (void)result;
    (void)argc;
    (void)args;
    // A finally block the unwinder resumed at begins with its try block already ended; compiled code
    // that ends it again there (the load-time check marks that call) must not end the enclosing one.
    const VMExec* vm = g_pCurrentExec;
    if (vm && vm->pWords && Code_UnhookEndsNothing(vm->pWords, vm->curOffset)) return;
    VM_PopTryRecord();
}

JS_BUILTIN(F_JS_Throw) {
    (void)self;
    (void)other;
    (void)result;
    RValue u = {{0}, 0, KIND_UNDEFINED};
    JS_Throw(argc > 0 ? &args[0] : &u);
}

JS_BUILTIN(F_JS_FinishCatch) {
    (void)self;
    (void)other;
    (void)result;
    (void)argc;
    (void)args;
    // The caught exception was never pending (a catch takes it as it begins).
    VM_FinishCatch();  // the try block ends with its catch
}

JS_BUILTIN(F_JS_FinishFinally) {
    (void)self;
    (void)other;
    (void)argc;
    (void)args;
    // Only the block the exception was left to ends by rethrowing it: this may be a function that
    // such a block called, or a try statement whose finally block nothing threw to (its entry is an
    // empty mark).
    if (!VM_TakeHeldException()) return;
    RValue_Free(result);
    *result = Unset();
    // The exception is handed out as the result before the unwinder moves control to the next
    // handler, and the slot is released first because the copy goes into an emptied cell.
    RValue_Copy(result, &g_VMException);
    JS_UnwindToHandler();
}

JS_BUILTIN(F_JS_Print) {
    (void)self;
    (void)other;
    (void)result;
    RValue text = Unset();
    if (argc > 0) JS_ToString(&text, &args[0]);
    const char* t = RValue_GetText(&text);
    ConsoleChannel.Printf("%s\n", t ? t : "");
    RValue_Free(&text);
}

JS_BUILTIN(F_JS_Fail) {
    (void)self;
    (void)other;
    (void)result;
    RValue text = Unset();
    if (argc > 0) JS_ToString(&text, &args[0]);
    const char* t = RValue_GetText(&text);
    char message[1024];
    // The text is moved to a local buffer so the value can be released before the error is raised.
    // A message longer than 1023 bytes is cut.
    snprintf(message, sizeof message, "%s", t ? t : "");
    RValue_Free(&text);
    Error_Report("%s", message);
}

JS_BUILTIN(F_JS_TypeOf) {
    (void)self;
    (void)other;
    RValue unset = Unset();
    RValue_SetString(result, JS_TypeOf(argc > 0 ? &args[0] : &unset));
}

// Works through the method's own construct hook, with the method passed as self. Unlike
// F_JS_NewVSLObject it takes no script id and makes no struct itself, so a method without that
// hook is an error.
JS_BUILTIN(F_JS_New) {
    (void)self;
    (void)other;
    if (argc < 1 || args[0].Kind() == KIND_UNSET) {
        JS_ThrowReferenceError("Trying to find a constructor which does not exist");
        return;
    }
    if (args[0].Kind() != KIND_OBJECT || !args[0].pObj) return Error_Report("Trying to construct something which isn't an object");
    if (!IsMethodValue(&args[0])) return Error_Report("Trying to construct something that isn't a function");
    auto* method = static_cast<CMethodObject*>(args[0].pObj);
    if (!method->construct) return Error_Report("Trying to construct something that does not have a constructor");
    GCRootScope root(method);
    method->construct(result, AsInstance(method), other, argc - 1, args + 1);
}

JS_BUILTIN(F_JS_Delete) {
    (void)self;
    (void)other;
    if (argc > 0) {
        // Releases the argument's own reference and leaves undefined behind, so a later release of
        // the arguments finds nothing to free a second time.
        RValue_Free(&args[0]);
        args[0] = RValue{{0}, 0, KIND_UNDEFINED};
    }
    RValue_SetUndefined(result);
}

// Swaps the handler and returns the previous one. Undefined clears it, a method is kept as it is,
// and a function index is wrapped in a method first. Invalid input is reported before anything
// changes, so the old handler stays in force.
JS_BUILTIN(F_JS_ExceptionUnhandledHandler) {
    (void)self;
    (void)other;
    if (argc < 1) return;
    const RValue* a = &args[0];
    RValue handler = {{0}, 0, KIND_UNDEFINED};
    switch (a->Kind()) {
    case KIND_REAL: case KIND_INT32: case KIND_INT64: case KIND_BOOL: {
        // A number no int32 holds (or NaN) names no function; it is reported as the nearest one.
        const double number = NumericOf(a);
        const int32_t index = Saturate_Int32(number);
        const bool fits = number >= double(INT32_MIN) && number <= double(INT32_MAX);
        // Accepts built-in functions from 0 up to the count and scripts from 100000 up. The range
        // test has to accompany it, because a number beyond int32 is saturated and might otherwise
        // pass as a real index.
        bool valid = fits && ((index >= 0 && index < g_BuiltinCount) || (index >= 100000 && Script_Exists(index)));
        if (!valid) return Error_Report("attempting to call invalid function with script index %d", index);
        RValue methodArgs[2] = {{{0}, 0, KIND_UNDEFINED}, *a};
        F_Method(&handler, nullptr, nullptr, 2, methodArgs);
        break;
    }
    case KIND_UNDEFINED: break;
    case KIND_OBJECT:
        if (!IsMethodValue(a)) return Error_Report("argument needs to be callable");
        RValue_Copy(&handler, a);
        break;
    case KIND_STRING: case KIND_NULL: case KIND_REF: case KIND_UNSET:
        return Error_Report("argument needs to be callable");
    default:
        Error_Report("unhandled type for JS_IsCallable %d", (int)a->Kind());
        return Error_Report("argument needs to be callable");
    }
    // The old handler leaves the global set, the new one joins it.
    if (s_unhandledHandler.Kind() == KIND_OBJECT && s_unhandledHandler.pObj) ObjectSet_RemoveGlobal(s_unhandledHandler.pObj);
    if (handler.Kind() == KIND_OBJECT && handler.pObj) ObjectSet_AddGlobal(handler.pObj);
    RValue_Free(result);
    *result = s_unhandledHandler;
    s_unhandledHandler = handler;
}

// instanceof: args[0] is the constructor (right-hand side), args[1] the value.
JS_BUILTIN(F_JS_InstanceOf) {
    (void)self;
    (void)other;
    RValue_Free(result);
    // False is stored before the checks, so the result is defined whichever of them ends the call.
    // A null object on the right gives this false without an error.
    SetRawBool(result, false);
    if (argc < 2 || args[1].Kind() == KIND_UNSET) return JS_ThrowReferenceError("lhs of instanceof does not exist");
    if (args[0].Kind() == KIND_UNSET) return JS_ThrowReferenceError("rhs of instanceof does not exist");
    if (args[0].Kind() != KIND_OBJECT) return Error_Report("Trying to look for instances of something which isn't an object");
    if (!args[0].pObj) return;
    if (!IsMethodValue(&args[0])) return Error_Report("Trying to find instances of something which isn't a function (2)");
    auto* method = static_cast<CMethodObject*>(args[0].pObj);
    if (!method->hasInstance) return Error_Report("Trying to find instances of something which isn't a function (1)");
    // The hook answers 1 for an instance and 2 when the value is no object; any other number means
    // false.
    int r = method->hasInstance(method, &args[1]);
    if (r == 2) return Error_Report("Left-hand side of instanceof is not an object");
    SetRawBool(result, r == 1);
}

JS_BUILTIN(F_JS_GlobalScope) { F_JS_Global(result, self, other, argc, args); }

JS_BUILTIN(F_JS_NewObject) {
    (void)self;
    (void)other;
    CScriptObject* object = JS_CreateObject();
    SetObjectResult(result, object);
    GCRootScope root(object);
    // Arguments come as name and value in turn, and a last name without a value is ignored: three
    // arguments make one member. Names go through JS_ToString, so the number 1 makes the member
    // "1".
    for (int32_t i = 0; i + 1 < argc; i += 2) {
        RValue name = Unset();
        JS_ToString(&name, &args[i]);
        const char* text = RValue_GetText(&name);
        if (text) object->AddMemberValue(text, &args[i + 1], 7);
        RValue_Free(&name);
    }
}

JS_BUILTIN(F_JS_NewProperty) {
    (void)self;
    (void)other;
    RValue u = {{0}, 0, KIND_UNDEFINED};
    CScriptObject* p = ScriptProperty_Create(argc > 0 ? &args[0] : &u, argc > 1 ? &args[1] : &u);
    // The raw fields are written below, so the old result has to be released here. A missing
    // getter or setter is passed on as undefined, which JS_CanPut treats as no setter.
    RValue_Free(result);
    result->pObj = p;
    result->flags = 0;
    result->kind = KIND_ACCESSOR;
}

JS_BUILTIN(F_JS_CopyStatic) {
    (void)other;
    (void)result;
    if (argc < 1 || !self) return;
    int32_t index = RValue_ToInt32(&args[0]);
    // Both forms are accepted: 5 and 100005 name the same script.
    if (index >= 100000) index -= 100000;
    CScript* script = Script_Get(index);
    CCode* code = script ? CScript::GetCode(script) : nullptr;
    if (!code) return;
    CScriptObject* statics = Function_GetStaticObject(100000 + index);
    CScriptObject* proto = AsObject(self)->prototype;
    if (statics && proto) {
        // The statics go above the constructor's prototype and not into the struct, so structs
        // sharing that prototype find them by ordinary inheritance, after their own members and
        // the prototype's.
        proto->prototype = statics;
        GC_WriteBarrier(proto, statics);
    }
}

#undef JS_BUILTIN

}  // namespace

// The third column is the argument count given to the function table. Some entries registered with
// 0, such as "@@NewVSLArray@@", take as many as they are given, so the bodies test argc
// themselves. Several failure names lead to one routine.
void JS_RegisterBuiltins() {
    static const struct {
        const char* name;
        BuiltinRoutine entry;
        int32_t argc;
    } table[] = {
        {"@@NewVSLObject@@", F_JS_NewVSLObject, 0},
        {"@@NewVSLArray@@", F_JS_NewVSLArray, 0},
        {"@@This@@", F_JS_This, 0},
        {"@@Global@@", F_JS_Global, 0},
        {"@@try_hook@@", F_JS_TryHook, 2},
        {"@@try_unhook@@", F_JS_TryUnhook, 0},
        {"@@throw@@", F_JS_Throw, 1},
        {"@@finish_catch@@", F_JS_FinishCatch, 0},
        {"@@finish_finally@@", F_JS_FinishFinally, 0},
        {"$PRINT", F_JS_Print, 1},
        {"$FAIL", F_JS_Fail, 1},
        {"$ERROR", F_JS_Fail, 1},
        {"ERROR", F_JS_Fail, 1},
        {"testFailed", F_JS_Fail, 1},
        {"@@typeof@@", F_JS_TypeOf, 1},
        {"@@new@@", F_JS_New, 1},
        {"@@delete@@", F_JS_Delete, 1},
        {"exception_unhandled_handler", F_JS_ExceptionUnhandledHandler, 1},
        {"@@instanceof@@", F_JS_InstanceOf, 2},
        {"@@Null@@", F_JS_Null, 0},
        {"@@NullObject@@", F_JS_NullObject, 0},
        {"@@Other@@", F_JS_Other, 0},
        {"@@GetInstance@@", F_JS_GetInstance, 1},
        {"@@GlobalScope@@", F_JS_GlobalScope, 0},
        {"@@NewObject@@", F_JS_NewObject, 0},
        {"@@NewProperty@@", F_JS_NewProperty, 0},
        {"@@CopyStatic@@", F_JS_CopyStatic, 1},
    };
    for (const auto& e : table) Function_Register(e.name, e.entry, e.argc, true);
}
