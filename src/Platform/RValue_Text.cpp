// Values as text: the growing-buffer writer behind every value-to-string path, with nested arrays and
// structs and a visited set against containers that hold themselves; integers in any base; the
// shortest round-trip form of a double.
#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include "Files/Code/Code_Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue.h"
#include "Platform/RValue_Containers.h"

// ---- Writer state (main thread only) ----

static int32_t s_callDepth;
// Counts the containers now being written. Above 0, strings get quotes; past
// RVALUE_TEXT_NESTING_MAX, the next container is refused.
static int32_t s_containerDepth;
// Sorted by address so that lookups can use binary search. The block is kept between conversions;
// only the count is reset.
static const void** s_visited;
static int32_t s_visitedCount;
static int32_t s_visitedCapacity;

// First index whose address is above the container's (the count when there is none).
static int32_t VisitedSet_UpperBound(const void* container) {
    const void** end = s_visited + s_visitedCount;
    const void** it = std::upper_bound(s_visited, end, container, [](const void* a, const void* b) {
        return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    });
    return static_cast<int32_t>(it - s_visited);
}

// Returns the position to hand back to VisitedSet_RemoveAt. That position stays right only if
// later insertions are removed first, as nested scopes do.
int32_t VisitedSet_Insert(const void* container) {
    if (s_visitedCount >= s_visitedCapacity) {
        // Capacity runs 10, 15, 22, 33 and so on.
        int32_t capacity = s_visitedCapacity < 10 ? 10 : s_visitedCapacity * 3 / 2;
        auto* grown = static_cast<const void**>(MM_ReAlloc(s_visited, sizeof(void*) * capacity));
        if (!grown) return -1;  // not noted; its removal then finds nothing to take out
        s_visited = grown;
        s_visitedCapacity = capacity;
    }
    int32_t index = VisitedSet_UpperBound(container);
    // The ranges overlap, hence memmove. Inserting 0x20 into {0x10, 0x30} gives index 1 and shifts
    // one pointer up.
    memmove(s_visited + index + 1, s_visited + index, sizeof(void*) * (s_visitedCount - index));
    s_visited[index] = container;
    ++s_visitedCount;
    return index;
}

void VisitedSet_RemoveAt(int32_t index, const void* container) {
    if (index == -1) return;  // its insertion ran out of memory
    // A position that no longer holds this container is left alone, so another container's entry
    // is not removed by mistake.
    if (index < 0 || index >= s_visitedCount || s_visited[index] != container) {
        ConsoleChannel.Printf("This should not happen\n");
        return;
    }
    memmove(s_visited + index, s_visited + index + 1, sizeof(void*) * (s_visitedCount - index - 1));
    --s_visitedCount;
}

bool VisitedSet_Contains(const void* container) {
    // The upper bound lies just past an equal address, so a match can only be the entry before it.
    int32_t index = VisitedSet_UpperBound(container);
    return index > 0 && s_visited[index - 1] == container;
}

// ---- The growing buffer ----

static void AppendBytes(char** pos, char** buffer, int32_t* capacity, const char* piece, size_t length) {
    // The write position is kept as an offset because reallocation may move the block. With no
    // buffer yet, *pos is not read.
    size_t used = *buffer ? static_cast<size_t>(*pos - *buffer) : 0;
    size_t needed = used + length + 1;
    if (!*buffer || needed > static_cast<size_t>(*capacity)) {
        // Doubling keeps repeated small appends cheap. From capacity 0, a 3-byte piece needs 4 and
        // gets 5; 4 more bytes need 8 and get 10.
        size_t grown = std::max(static_cast<size_t>(std::max(*capacity, 0)) * 2, needed + 1);
        char* block = static_cast<char*>(MM_ReAlloc(*buffer, grown));
        // The piece is dropped, and the caller's buffer, capacity and position keep their values.
        if (!block) return;  // the out-of-memory report has been made
        memset(block + used, 0, grown - used);
        *buffer = block;
        *capacity = static_cast<int32_t>(grown);
        *pos = block + used;
    }
    memcpy(*pos, piece, length);
    *pos += length;
    **pos = '\0';
}

static void AppendText(char** pos, char** buffer, int32_t* capacity, const char* text) {
    AppendBytes(pos, buffer, capacity, text, strlen(text));
}

// ---- Scoped writer state: restored on normal return and when an error unwinds through the writer ----

struct CallDepthScope {
    // Only the outermost conversion empties the visited set. A conversion started from a struct's
    // toString runs at a greater depth and still sees the containers open around it.
    CallDepthScope() {
        if (s_callDepth == 0) s_visitedCount = 0;
        ++s_callDepth;
    }
    ~CallDepthScope() { --s_callDepth; }
};

struct ContainerScope {
    // Without a call to Visit both defaults remain, so a refused or recursive container does not
    // remove the entry its outer occurrence made.
    int32_t index = -1;
    const void* container = nullptr;
    ContainerScope() { ++s_containerDepth; }
    void Visit(const void* c) {
        container = c;
        index = VisitedSet_Insert(c);
    }
    ~ContainerScope() {
        if (container) VisitedSet_RemoveAt(index, container);
        --s_containerDepth;
    }
};

// ---- Containers ----

// Each nested array or struct costs native stack: deeper data is refused with a script error rather
// than exhausting the stack. True when the container may be printed.
static bool DepthAllowed() {
    // The caller's ContainerScope has already counted this container, so exactly
    // RVALUE_TEXT_NESTING_MAX levels pass and the next one fails. Error_Report can return, so
    // callers must stop on false.
    if (s_containerDepth <= RVALUE_TEXT_NESTING_MAX) return true;
    Error_Report("Value nested too deeply to convert to text: more than %d arrays and structs inside each other",
                 RVALUE_TEXT_NESTING_MAX);
    return false;
}

static void AppendArray(char** pos, char** buffer, int32_t* capacity, const RValue* v) {
    ContainerScope scope;
    if (!DepthAllowed()) return;
    CScriptArray* array = v->pArray;
    // Only containers still open count as recursive: an array listed twice side by side prints in
    // full both times, while one holding itself prints the warning in place of the inner copy. A
    // null array takes this branch too.
    if (!array || VisitedSet_Contains(array)) {
        AppendText(pos, buffer, capacity, "\"Warning: recursive array found\"");
        return;
    }
    // Must follow the lookup above, or every array would find itself.
    scope.Visit(array);
    AppendText(pos, buffer, capacity, "[ ");
    // An element's toString may resize this array: the length is read again before every element.
    for (int32_t i = 0; i < ScriptArray_Length(array); ++i) {
        if (i > 0) AppendText(pos, buffer, capacity, ",");
        RValue element{};
        element.kind = KIND_UNDEFINED;
        ScriptArray_ReadElement(array, i, &element);
        // Frees the element at the end of each pass, and also when an error raised inside the
        // recursive call unwinds through here.
        struct Release {
            RValue* v;
            ~Release() { RValue_Free(v); }
        } release{&element};
        RValue_AppendText(pos, buffer, capacity, &element);
    }
    AppendText(pos, buffer, capacity, " ]");
}

static void AppendStruct(char** pos, char** buffer, int32_t* capacity, const RValue* v) {
    ContainerScope scope;
    if (!DepthAllowed()) return;
    CScriptObject* object = v->pObj;
    if (VisitedSet_Contains(object)) {
        AppendText(pos, buffer, capacity, "\"Warning: recursive struct found\"");
        return;
    }
    // Entered before toString runs, so converting the same struct again from inside that call
    // meets the warning instead of recursing.
    scope.Visit(object);
    RValue result{};
    result.kind = KIND_UNDEFINED;
    struct Release {
        RValue* v;
        ~Release() { RValue_Free(v); }
    } release{&result};
    if (ScriptObject_CallToString(object, &result)) {
        // The text is copied into the buffer while result still holds it; release frees it
        // afterwards. Nothing is added around it, neither quotes nor brackets.
        const char* text = RValue_GetText(&result);
        if (text) AppendText(pos, buffer, capacity, text);
    }
}

// ---- The writer ----

void RValue_AppendText(char** pos, char** buffer, int32_t* capacity, const RValue* v) {
    CallDepthScope depth;
    char scratch[512];
    switch (v->Kind()) {
    case KIND_REAL: {
        double d = v->val;
        if (std::isnan(d)) {
            AppendText(pos, buffer, capacity, "NaN");
        } else if (std::isinf(d)) {
            AppendText(pos, buffer, capacity, d > 0 ? "inf" : "-inf");
        } else if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
                   static_cast<double>(static_cast<int64_t>(d)) == d) {
            // Whole values print without decimals, so 3.0 gives "3". The range test comes before
            // the cast because converting an out-of-range double is undefined; 2^63 itself is
            // excluded since int64 cannot hold it.
            snprintf(scratch, 256, "%lld", static_cast<long long>(d));
            AppendText(pos, buffer, capacity, scratch);
        } else {
            // 2.5 gives "2.50" and 0.001 gives "0.00". The largest doubles have 309 digits before
            // the point, which is why this case uses the full scratch size.
            snprintf(scratch, sizeof scratch, "%.2f", d);
            AppendText(pos, buffer, capacity, scratch);
        }
        break;
    }
    case KIND_STRING: {
        const char* text = RValue_GetText(v);
        if (!text) break;
        // A string on its own prints bare; inside a container it is quoted. Quotes within the text
        // are not escaped.
        if (s_containerDepth > 0) AppendText(pos, buffer, capacity, "\"");
        AppendText(pos, buffer, capacity, text);
        if (s_containerDepth > 0) AppendText(pos, buffer, capacity, "\"");
        break;
    }
    case KIND_ARRAY: AppendArray(pos, buffer, capacity, v); break;
    case KIND_PTR:
        if (!v->ptr) {
            AppendText(pos, buffer, capacity, "null");
        } else {
            snprintf(scratch, 256, "%p", v->ptr);
            AppendText(pos, buffer, capacity, scratch);
        }
        break;
    case KIND_UNDEFINED: AppendText(pos, buffer, capacity, "undefined"); break;
    case KIND_OBJECT:
        if (!v->pObj) AppendText(pos, buffer, capacity, "null");
        else AppendStruct(pos, buffer, capacity, v);
        break;
    case KIND_INT32:
        snprintf(scratch, 256, "%d", v->v32);
        AppendText(pos, buffer, capacity, scratch);
        break;
    case KIND_INT64:
        snprintf(scratch, 256, "%lld", static_cast<long long>(v->v64));
        AppendText(pos, buffer, capacity, scratch);
        break;
    case KIND_REF:
        snprintf(scratch, 256, "ref %d", v->v32);
        AppendText(pos, buffer, capacity, scratch);
        break;
    case KIND_BOOL: AppendText(pos, buffer, capacity, v->val != 0.0 ? "1" : "0"); break;
    // If the report returns, nothing is appended.
    case KIND_UNSET: Error_Report("STRING argument is unset"); break;
    default: break;  // vectors, accessors, null, iterators and unknown kinds have no text
    }
}

// Writes a value as if it sat inside a container, so a string comes out quoted. The call depth is
// not raised here, so an outermost call still clears the visited set.
void RValue_AppendElementText(char** pos, char** buffer, int32_t* capacity, const RValue* v) {
    struct Element {
        Element() { ++s_containerDepth; }
        ~Element() { --s_containerDepth; }
    } element;
    RValue_AppendText(pos, buffer, capacity, v);
}

// Raising the call depth first keeps the writer from treating this as an outermost call, so
// containers already in the visited set stay there.
void RValue_AppendNestedText(char** pos, char** buffer, int32_t* capacity, const RValue* v) {
    struct Nested {
        Nested() { ++s_callDepth; }
        ~Nested() { --s_callDepth; }
    } nested;
    RValue_AppendText(pos, buffer, capacity, v);
}

void RValue_AppendRaw(char** pos, char** buffer, int32_t* capacity, const char* text) {
    AppendText(pos, buffer, capacity, text);
}

// ---- Integers in a base ----

char* IntToStringBase(int32_t value, char* buffer, int32_t base) {
    // '0' sits at index 35, with digit values rising in both directions from it. For -255 in base
    // 16 the remainders are -15 and -15, both reading 'f' at index 20, and the result is "-ff".
    static const char digits[] = "zyxwvutsrqponmlkjihgfedcba9876543210123456789abcdefghijklmnopqrstuvwxyz";
    char* p = buffer;
    // Any other base yields an empty string. The longest result, INT32_MIN in base 2, takes 34
    // bytes with sign and terminator.
    if (base >= 2 && base <= 36) {
        // Negative remainders index the mirrored half of the table, so the most negative value needs
        // no negation.
        int32_t n = value;
        // The body runs at least once, so 0 gives "0".
        do {
            *p++ = digits[35 + n % base];
            n /= base;
        } while (n != 0);
        if (value < 0) *p++ = '-';
    }
    *p = '\0';
    // Digits were produced lowest first, with the sign last.
    std::reverse(buffer, p);
    return buffer;
}

char* VM_IntToText(int32_t value, char* buffer, int32_t base) { return IntToStringBase(value, buffer, base); }

// ---- Shortest round-trip doubles ----

char* DoubleToShortestString(char* buffer, double value, int32_t precision, int32_t size) {
    // Too small a size returns null with the buffer untouched. On success the result points at the
    // terminator, not at the start of the text.
    if (size < std::max(precision, 0) + 10) return nullptr;
    char text[512];
    char* out = text;
    if (std::isnan(value)) {
        out += sprintf(out, "NaN");
    } else if (std::isinf(value)) {
        out += sprintf(out, value < 0 ? "-Infinity" : "Infinity");
    } else if (value == 0.0) {
        out += sprintf(out, std::signbit(value) ? "-0" : "0");
    } else {
        // Correctly rounded digits: the shortest that reads back, or at most `precision` significant.
        char sci[64];
        // to_chars counts digits after the point, hence precision - 1 for that many significant
        // digits.
        std::to_chars_result r = precision > 0
            ? std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific, precision - 1)
            : std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
        *r.ptr = '\0';
        char digits[40];
        int32_t n = 0;
        const char* s = sci;
        for (; *s && *s != 'e'; ++s)
            if (*s != '.') digits[n++] = *s;
        while (n > 1 && digits[n - 1] == '0') --n;  // the fixed-precision form may end in zeros
        // s stands on the 'e'. 1234.5 is "1.2345e+03", giving digits 12345, n = 5 and k = 4.
        int32_t k = atoi(s + 1) + 1;  // value = 0.d1d2...dn x 10^k
        if (value < 0) *out++ = '-';
        // Plain notation is kept down to 0.000001 (k = -5) and up to 20 padding zeros; 1e-7 and
        // 1e+21 take the exponent form.
        if (k < -5 || k > n + 20) {
            *out++ = digits[0];
            if (n > 1) {
                *out++ = '.';
                memcpy(out, digits + 1, n - 1);
                out += n - 1;
            }
            out += k >= 1 ? sprintf(out, "e+%d", k - 1) : sprintf(out, "e-%d", 1 - k);
        } else if (k <= 0) {
            *out++ = '0';
            *out++ = '.';
            // 0.05 has k = -1, so one zero goes between the point and the 5.
            memset(out, '0', -k);
            out += -k;
            memcpy(out, digits, n);
            out += n;
        } else if (k < n) {
            // The point falls among the digits: 12345 with k = 4 becomes "1234.5".
            memcpy(out, digits, k);
            out += k;
            *out++ = '.';
            memcpy(out, digits + k, n - k);
            out += n - k;
        } else {
            memcpy(out, digits, n);
            out += n;
            // 1200 has digits 12 and k = 4, so two zeros follow.
            memset(out, '0', k - n);
            out += k - n;
        }
    }
    *out = '\0';
    size_t length = static_cast<size_t>(out - text);
    // The text is built locally first, so a result that does not fit leaves the caller's buffer
    // unchanged.
    if (length + 1 > static_cast<size_t>(size)) return nullptr;
    memcpy(buffer, text, length + 1);
    return buffer + length;
}

