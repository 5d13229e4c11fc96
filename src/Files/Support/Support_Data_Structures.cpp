// Shared by every ds_* container: "DsMutex", the ds precision and the value comparison, the grid value
// operations, the value layouts and the text frame, the slot tables, storing, and the nesting cascade.
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsMutexLock.h"

#include <sched.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Files/Code/Code_Error.h"
#include "Files/Support/Support_DsGCProxy.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Code/Code_Guard.h"
#include "Files/Support/Support_Hold.h"
#include "Platform/GC.h"
#include "Platform/Mutex.h"
#include "Platform/OutputChannel.h"
#include "Platform/RValue_Containers.h"

DsSlotTable<CDsStack> g_DsStacks;
DsSlotTable<CDsQueue> g_DsQueues;
DsSlotTable<CDsList> g_DsLists;
DsSlotTable<CDsPriority> g_DsPriorities;
DsSlotTable<CDsMap> g_DsMaps;
DsSlotTable<CDsGrid> g_DsGrids;

DsLockState g_DsLockState;

namespace {

Mutex* TheDsMutex() {
    static Mutex* s_mutex = new Mutex("DsMutex");
    return s_mutex;
}

// The calling thread is the game thread, or becomes it when no thread is yet.
bool ClaimGameThread() {
    const void* game = g_DsLockState.gameThread.load(std::memory_order_relaxed);
    if (!game && g_DsLockState.gameThread.compare_exchange_strong(game, Ds_ThisThread())) return true;
    return game == Ds_ThisThread();
}

// Another thread is about to take "DsMutex": from now on the game thread takes it too, and this thread
// goes ahead once the game thread has left the lock-free section it may be in. Every caller waits, not
// only the one that set the mark: a later one may come while that section still runs.
void ShareWithOtherThreads() {
    DsLockState& s = g_DsLockState;
    if (!s.shared.load(std::memory_order_seq_cst)) s.shared.store(true, std::memory_order_seq_cst);
    for (int32_t tries = 0; s.gameInside.load(std::memory_order_seq_cst); ++tries) {
        if (tries < 100) sched_yield();
        else usleep(50);
    }
}

}  // namespace

Mutex* Ds_GetMutex() {
    if (!ClaimGameThread()) ShareWithOtherThreads();
    return TheDsMutex();
}

void DsLock::LockMutex() {
    const void* none = nullptr;
    if (!g_DsLockState.gameThread.load(std::memory_order_relaxed) &&
        g_DsLockState.gameThread.compare_exchange_strong(none, Ds_ThisThread()) && EnterLockFree()) {
        m_lockFree = true;
        return;
    }
    Ds_GetMutex()->Lock();
}

void DsLock::UnlockMutex() { TheDsMutex()->Unlock(); }

void Ds_ForgetOtherThreads() {
    g_DsLockState.shared.store(false);
    g_DsLockState.gameThread.store(nullptr);
}

DsMutexLock::DsMutexLock() { Ds_GetMutex()->Lock(); }
DsMutexLock::~DsMutexLock() { Ds_GetMutex()->Unlock(); }

void Ds_ReportMissing() { Error_Report("Data structure with index does not exist."); }

namespace {
// Kept out of the tables themselves: a table is read on every container built-in, and its few words
// stay as they were.
struct RetiredSlots {
    void* block;
    RetiredSlots* next;
};
RetiredSlots* s_RetiredSlots = nullptr;  // under the ds lock
}  // namespace

void Ds_RetireSlots(void* outgrown) {
    // The caller holds the ds lock. On the game thread no look-up is running (look-ups without a lock
    // run on the game thread alone), so every array outgrown may go. Another thread may have moved the
    // table while the game thread was reading it: that array is kept until the game thread grows one.
    if (g_DsLockState.gameThread.load(std::memory_order_relaxed) == Ds_ThisThread()) {
        MM_Free(outgrown);
        while (RetiredSlots* r = s_RetiredSlots) {
            s_RetiredSlots = r->next;
            MM_Free(r->block);
            MM_Free(r);
        }
        return;
    }
    if (!outgrown) return;
    auto* r = (RetiredSlots*)MM_Alloc(sizeof(RetiredSlots));
    if (!r) return;  // out of memory: the array is never freed, which is safe
    *r = RetiredSlots{outgrown, s_RetiredSlots};
    s_RetiredSlots = r;
}

int32_t Ds_RetiredSlotsCount() {
    DsLock lock;
    int32_t n = 0;
    for (const RetiredSlots* r = s_RetiredSlots; r; r = r->next) ++n;
    return n;
}

// ---- Precision ----

static double s_DsPrecision = 1e-08;

void Ds_SetPrecision(double precision) { s_DsPrecision = std::fabs(precision); }
double Ds_GetPrecision() { return s_DsPrecision; }

// ---- Comparison ----
// The pair of kinds picks one rule from a table; rows and columns are the kind classes below.

namespace {

enum CompareClass : uint8_t { C_REAL, C_BOOL, C_INT32, C_REF, C_INT64, C_STRING, C_ARRAY, C_UNDEF, C_PTR, C_OBJECT, C_UNSET, C_OTHER, C_COUNT };

CompareClass ClassOf(const RValue* v) {
    switch (v->Kind()) {
    case KIND_REAL: return C_REAL;
    case KIND_BOOL: return C_BOOL;
    case KIND_INT32: return C_INT32;
    case KIND_REF: return C_REF;
    case KIND_INT64: return C_INT64;
    case KIND_STRING: return C_STRING;
    case KIND_ARRAY: return C_ARRAY;
    case KIND_UNDEFINED: return C_UNDEF;
    case KIND_PTR: return C_PTR;
    case KIND_OBJECT: return C_OBJECT;
    case KIND_UNSET: return C_UNSET;
    default: return C_OTHER;
    }
}

inline int32_t WithEpsilon(double d, double e) {
    if (std::fabs(d) <= e) return 0;
    return d < 0 ? -1 : 1;
}
template <class T>
inline int32_t Exact(T a, T b) {
    return a == b ? 0 : (a < b ? -1 : 1);
}
// Truncation toward zero that never leaves the 64-bit range (NaN gives 0).
inline int64_t Trunc64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)d;
}
// The 32-bit value of an int32 or a ref (the instance id in the low word).
inline int32_t Low32(const RValue* v) { return v->v32; }
// The text of a string value; null when it has none.
inline const char* TextOf(const RValue* v) { return v->pString ? v->pString->text : nullptr; }

using CompareRule = int32_t (*)(const RValue* a, const RValue* b, double e);

int32_t RealReal(const RValue* a, const RValue* b, double e) {
    double d = a->val - b->val;
    if (std::isnan(d)) {
        if (std::isinf(a->val) && std::isinf(b->val)) return 0;
        d = 2 * e;
    }
    return WithEpsilon(d, e);
}
int32_t RealInt32(const RValue* a, const RValue* b, double e) { return WithEpsilon((float)a->val - (float)Low32(b), e); }
int32_t Int32Real(const RValue* a, const RValue* b, double e) { return WithEpsilon((float)Low32(a) - (float)b->val, e); }
int32_t RealInt64(const RValue* a, const RValue* b, double e) { return WithEpsilon(a->val - (double)b->v64, e); }
int32_t Int64Real(const RValue* a, const RValue* b, double e) { return WithEpsilon((double)a->v64 - b->val, e); }
int32_t BoolInt32(const RValue* a, const RValue* b, double) { return Exact<int64_t>(Trunc64(a->val), Low32(b)); }
int32_t Int32Bool(const RValue* a, const RValue* b, double) { return Exact<int64_t>(Low32(a), Trunc64(b->val)); }
int32_t BoolInt64(const RValue* a, const RValue* b, double) { return Exact<int64_t>(Trunc64(a->val), b->v64); }
int32_t Int64Bool(const RValue* a, const RValue* b, double) { return Exact<int64_t>(a->v64, Trunc64(b->val)); }
int32_t Int32Int32(const RValue* a, const RValue* b, double) { return Exact<int32_t>(Low32(a), Low32(b)); }
int32_t Payload64(const RValue* a, const RValue* b, double) { return Exact<int64_t>(a->v64, b->v64); }
int32_t Int32Int64(const RValue* a, const RValue* b, double) { return Exact<int64_t>(Low32(a), b->v64); }
int32_t Int64Int32(const RValue* a, const RValue* b, double) { return Exact<int64_t>(a->v64, Low32(b)); }

// A text against a number: no precision, the sign of the exact difference.
int32_t TextReal(double x, double y) {
    double d = x - y;
    if (std::isnan(d)) return std::isinf(x) && std::isinf(y) ? 0 : 1;
    return d == 0 ? 0 : (d < 0 ? -1 : 1);
}
int32_t StringReal(const RValue* a, const RValue* b, double) {
    double x;
    return String_ToReal(TextOf(a), &x) ? TextReal(x, b->val) : 1;
}
int32_t RealString(const RValue* a, const RValue* b, double) {
    double y;
    return String_ToReal(TextOf(b), &y) ? TextReal(a->val, y) : 1;
}
int32_t StringBool(const RValue* a, const RValue* b, double) {
    bool x;
    return String_ParseBool(TextOf(a), &x) ? Exact<int64_t>(x ? 1 : 0, Trunc64(b->val)) : 1;
}
int32_t BoolString(const RValue* a, const RValue* b, double) {
    bool y;
    return String_ParseBool(TextOf(b), &y) ? Exact<int64_t>(Trunc64(a->val), y ? 1 : 0) : 1;
}
int32_t StringInt64(const RValue* a, const RValue* b, double) {
    int64_t x;
    return String_ToInt64(TextOf(a), &x) ? Exact<int64_t>(x, b->v64) : 1;
}
int32_t Int64String(const RValue* a, const RValue* b, double) {
    int64_t y;
    return String_ToInt64(TextOf(b), &y) ? Exact<int64_t>(a->v64, y) : 1;
}
int32_t StringInt32(const RValue* a, const RValue* b, double) {
    int64_t x;
    return String_ToInt64(TextOf(a), &x) ? Exact<int32_t>((int32_t)(uint32_t)x, Low32(b)) : 1;
}
int32_t Int32String(const RValue* a, const RValue* b, double) {
    int64_t y;
    return String_ToInt64(TextOf(b), &y) ? Exact<int32_t>(Low32(a), (int32_t)(uint32_t)y) : 1;
}
int32_t StringString(const RValue* a, const RValue* b, double) {
    const char* x = TextOf(a);
    const char* y = TextOf(b);
    if (x && y) {
        int32_t r = strcmp(x, y);
        return r == 0 ? 0 : (r < 0 ? -1 : 1);
    }
    // A string without text equals another without text and the empty text.
    const char* present = x ? x : y;
    return (!present || !*present) ? 0 : 1;
}
int32_t ArrayArray(const RValue* a, const RValue* b, double) { return a->pArray && a->pArray == b->pArray ? 0 : 1; }
int32_t ArrayUndef(const RValue* a, const RValue*, double) { return a->pArray ? 1 : 0; }
int32_t UndefArray(const RValue*, const RValue* b, double) { return b->pArray ? 1 : 0; }
int32_t One(const RValue*, const RValue*, double) { return 1; }
int32_t Zero(const RValue*, const RValue*, double) { return 0; }
int32_t MinusTwo(const RValue*, const RValue*, double) { return -2; }
// Pointers and structs by address: a lower first address gives 1.
int32_t ByAddress(const RValue* a, const RValue* b, double) {
    uintptr_t x = (uintptr_t)a->ptr, y = (uintptr_t)b->ptr;
    return x == y ? 0 : (x < y ? 1 : -1);
}
int32_t Unset(const RValue*, const RValue*, double) {
    Error_Report("Cannot compare unset variables");
    return 0;
}
int32_t Fallback(const RValue* a, const RValue*, double) { return a->Kind() == KIND_REAL ? -1 : 1; }

struct CompareTable {
    CompareRule rule[C_COUNT][C_COUNT];

    void Pair(std::initializer_list<CompareClass> as, std::initializer_list<CompareClass> bs, CompareRule r) {
        for (CompareClass a : as)
            for (CompareClass b : bs) rule[a][b] = r;
    }

    CompareTable() {
        Pair({C_REAL, C_BOOL, C_INT32, C_REF, C_INT64, C_STRING, C_ARRAY, C_UNDEF, C_PTR, C_OBJECT, C_UNSET, C_OTHER},
             {C_REAL, C_BOOL, C_INT32, C_REF, C_INT64, C_STRING, C_ARRAY, C_UNDEF, C_PTR, C_OBJECT, C_UNSET, C_OTHER}, Fallback);
        Pair({C_REAL, C_BOOL}, {C_REAL, C_BOOL}, RealReal);
        Pair({C_REAL}, {C_INT32, C_REF}, RealInt32);
        Pair({C_INT32, C_REF}, {C_REAL}, Int32Real);
        Pair({C_REAL}, {C_INT64}, RealInt64);
        Pair({C_INT64}, {C_REAL}, Int64Real);
        Pair({C_BOOL}, {C_INT32, C_REF}, BoolInt32);
        Pair({C_INT32, C_REF}, {C_BOOL}, Int32Bool);
        Pair({C_BOOL}, {C_INT64}, BoolInt64);
        Pair({C_INT64}, {C_BOOL}, Int64Bool);
        Pair({C_INT32}, {C_INT32}, Int32Int32);
        Pair({C_REF}, {C_REF}, Payload64);
        Pair({C_INT64}, {C_INT64}, Payload64);
        Pair({C_INT32, C_REF}, {C_INT64}, Int32Int64);
        Pair({C_INT64}, {C_INT32, C_REF}, Int64Int32);
        Pair({C_STRING}, {C_REAL}, StringReal);
        Pair({C_REAL}, {C_STRING}, RealString);
        Pair({C_STRING}, {C_BOOL}, StringBool);
        Pair({C_BOOL}, {C_STRING}, BoolString);
        Pair({C_STRING}, {C_INT64}, StringInt64);
        Pair({C_INT64}, {C_STRING}, Int64String);
        Pair({C_STRING}, {C_INT32, C_REF}, StringInt32);
        Pair({C_INT32, C_REF}, {C_STRING}, Int32String);
        Pair({C_STRING}, {C_STRING}, StringString);
        Pair({C_ARRAY}, {C_REAL, C_BOOL, C_INT32, C_REF, C_INT64, C_STRING, C_PTR, C_OBJECT, C_OTHER}, One);
        Pair({C_REAL, C_BOOL, C_INT32, C_REF, C_INT64, C_STRING, C_PTR, C_OBJECT, C_OTHER}, {C_ARRAY}, One);
        Pair({C_ARRAY}, {C_ARRAY}, ArrayArray);
        Pair({C_ARRAY}, {C_UNDEF}, ArrayUndef);
        Pair({C_UNDEF}, {C_ARRAY}, UndefArray);
        Pair({C_UNDEF}, {C_UNDEF}, Zero);
        Pair({C_UNDEF}, {C_REAL, C_BOOL, C_INT32, C_INT64, C_REF, C_OBJECT}, MinusTwo);
        Pair({C_REAL, C_BOOL, C_INT32, C_INT64, C_REF, C_OBJECT}, {C_UNDEF}, MinusTwo);
        Pair({C_PTR}, {C_PTR}, ByAddress);
        Pair({C_OBJECT}, {C_OBJECT}, ByAddress);
        Pair({C_UNSET}, {C_REAL, C_BOOL, C_INT32, C_INT64, C_REF, C_ARRAY, C_OBJECT, C_UNSET}, Unset);
        Pair({C_REAL, C_BOOL, C_INT32, C_INT64, C_REF, C_ARRAY, C_OBJECT}, {C_UNSET}, Unset);
    }
};

const CompareTable s_CompareTable;

}  // namespace

int32_t RValue_Compare(const RValue* a, const RValue* b, double epsilon) {
    return s_CompareTable.rule[ClassOf(a)][ClassOf(b)](a, b, epsilon);
}

// ---- Grid value operations ----

static double AsReal(const RValue* v) { return v->Kind() == KIND_REAL ? v->val : RValue_ToReal(v); }

void DsGrid_ApplyOp(int32_t op, RValue* target, const RValue* operand) {
    uint32_t tk = target->Kind(), ok = operand->Kind();
    switch (op) {
    case DS_OP_SET:
        RValue_Copy(target, operand);
        break;
    case DS_OP_ADD:
        if (tk == KIND_STRING && ok == KIND_STRING) {
            const char* x = TextOf(target);
            const char* y = TextOf(operand);
            size_t lx = x ? strlen(x) : 0, ly = y ? strlen(y) : 0;
            char* joined = (char*)MM_Alloc(lx + ly + 1);
            if (!joined) return;
            if (lx) memcpy(joined, x, lx);
            if (ly) memcpy(joined + lx, y, ly);
            joined[lx + ly] = '\0';
            const MMOwned<char> ownedJoined(joined);  // freed however the string's making ends (it may raise)
            RValue_SetString(target, joined);
        } else if (tk != KIND_STRING && ok != KIND_STRING && tk != KIND_OBJECT && ok != KIND_OBJECT) {
            double sum = AsReal(target) + AsReal(operand);
            RValue_SetReal(target, sum);
        } else {
            RValue_Copy(target, operand);
        }
        break;
    case DS_OP_MULTIPLY:
        if (target->kind == KIND_STRING || operand->kind == KIND_STRING) return;
        {
            double product = AsReal(target) * AsReal(operand);
            RValue_SetReal(target, product);
        }
        break;
    default:
        break;
    }
}

// ---- Value layouts ----

namespace {

// Arrays being written around the current value, so that an array holding itself is written once.
struct WritePath {
    const CScriptArray* array;
    const WritePath* outer;
    int32_t depth;
};

bool PathHolds(const WritePath* path, const CScriptArray* array) {
    for (; path; path = path->outer)
        if (path->array == array) return true;
    return false;
}

void WriteValueAt(CStream* s, const RValue* v, const WritePath* path) {
    uint32_t kind = v->Kind();
    s->WriteInt32((int32_t)kind);
    switch (kind) {
    case KIND_REAL:
    case KIND_BOOL:
        s->WriteDouble(v->val);
        break;
    case KIND_STRING:
        s->WriteString(TextOf(v));
        break;
    case KIND_ARRAY: {
        CScriptArray* array = v->pArray;
        int32_t depth = path ? path->depth + 1 : 1;
        // An array inside itself, or nested deeper than a reader accepts, is written empty.
        if (array && (PathHolds(path, array) || depth > DS_MAX_VALUE_NESTING)) {
            ConsoleChannel.Printf("WriteValue: array nested in itself or too deeply, written empty\n");
            array = nullptr;
        }
        int32_t length = array ? ScriptArray_Length(array) : 0;
        RValue* elements = array ? ScriptArray_Elements(array) : nullptr;
        if (!elements) length = 0;
        s->WriteInt32(length);
        WritePath here{array, path, depth};
        for (int32_t i = 0; i < length; ++i) WriteValueAt(s, &elements[i], &here);
        break;
    }
    case KIND_PTR:
    case KIND_INT64:
    case KIND_REF:
        s->WriteInt64(v->v64);
        break;
    case KIND_INT32:
        s->WriteInt32(v->v32);
        break;
    case KIND_UNDEFINED:
        break;
    default:
        ConsoleChannel.Printf("Attempting to WriteValue for unsupported type %d\n", (int32_t)v->kind);
        break;
    }
}

// Kinds the first layout may carry as a bare kind: their zero payload is a harmless value. Anything
// else (structs, accessors, iterators, unknown kinds) becomes undefined.
bool BareKindIsSafe(uint32_t kind) {
    switch (kind) {
    case KIND_PTR:
    case KIND_UNDEFINED:
    case KIND_INT32:
    case KIND_INT64:
    case KIND_NULL:
    case KIND_BOOL:
        return true;
    default:
        return false;
    }
}

void ReadValueAt(RValue* v, CStream* s, int32_t mode, int32_t depth);

// A new array of `count` elements read one by one (the rows of a two-dimensional array pass rowMode).
// When the array cannot be made the elements are still read, so that the text stays aligned.
void ReadElements(RValue* v, CStream* s, int32_t count, int32_t mode, int32_t depth) {
    if (count < 0 || count > s->Remaining() / 4) {
        s->MarkOverrun();
        RValue_SetUndefined(v);
        return;
    }
    CScriptArray* array = ScriptArray_NewWithLength(count);
    RValue* elements = array ? ScriptArray_Elements(array) : nullptr;
    if (array) RValue_SetArrayAdopt(v, array);
    else RValue_SetUndefined(v);
    DsRootScope root(array ? ScriptArray_AsObject(array) : nullptr);
    for (int32_t i = 0; i < count && !s->Overrun(); ++i) {
        if (elements) {
            ReadValueAt(&elements[i], s, mode, depth + 1);
        } else {
            RValue scratch{};
            scratch.kind = KIND_UNDEFINED;
            ReadValueAt(&scratch, s, mode, depth + 1);
            RValue_Free(&scratch);
        }
    }
}

// An array of `rows` rows, each an int32 count and its values.
void ReadRows(RValue* v, CStream* s, int32_t rows, int32_t mode, int32_t depth) {
    if (rows < 0 || rows > s->Remaining() / 4) {
        s->MarkOverrun();
        RValue_SetUndefined(v);
        return;
    }
    CScriptArray* outer = ScriptArray_NewWithLength(rows);
    RValue* elements = outer ? ScriptArray_Elements(outer) : nullptr;
    if (outer) RValue_SetArrayAdopt(v, outer);
    else RValue_SetUndefined(v);
    DsRootScope root(outer ? ScriptArray_AsObject(outer) : nullptr);
    for (int32_t r = 0; r < rows && !s->Overrun(); ++r) {
        int32_t count = s->ReadInt32();
        RValue scratch{};
        scratch.kind = KIND_UNDEFINED;
        ReadElements(elements ? &elements[r] : &scratch, s, count, mode, depth + 1);
        RValue_Free(&scratch);
    }
}

void ReadValueAt(RValue* v, CStream* s, int32_t mode, int32_t depth) {
    RValue_SetUndefined(v);
    if (depth > DS_MAX_VALUE_NESTING) {
        s->MarkOverrun();
        return;
    }
    // Marks never come from a text: a forged mark would make a later clear destroy some other container.
    uint32_t kind = (uint32_t)s->ReadInt32() & KIND_MASK;
    if (mode == DS_LAYOUT_LEGACY) {
        s->ReadDouble();
        char* text = s->ReadString();
        const MMOwned<char> ownedText(text);  // freed however the string's making ends (it may raise)
        RValue_SetString(v, text);
        return;
    }
    switch (kind) {
    case KIND_REAL:
    case KIND_BOOL: {
        double d = s->ReadDouble();
        RValue_SetKindPayload(v, kind, 0);
        v->val = d;
        return;
    }
    case KIND_STRING: {
        char* text = s->ReadString();
        const MMOwned<char> ownedText(text);  // freed however the string's making ends (it may raise)
        RValue_SetString(v, text);
        return;
    }
    case KIND_ARRAY: {
        int32_t first = s->ReadInt32();
        if (mode == DS_LAYOUT_FIRST) {
            ReadRows(v, s, first, mode, depth);
        } else if (mode == DS_LAYOUT_SECOND) {
            if (first == 1) ReadElements(v, s, s->ReadInt32(), mode, depth);
            else ReadRows(v, s, first, mode, depth);
        } else {
            ReadElements(v, s, first, mode, depth);
        }
        return;
    }
    default:
        break;
    }
    if (mode == DS_LAYOUT_FIRST) {
        if (BareKindIsSafe(kind)) RValue_SetKindPayload(v, kind, 0);
        return;
    }
    switch (kind) {
    case KIND_PTR:
    case KIND_INT64:
    case KIND_REF:
        RValue_SetKindPayload(v, kind, s->ReadInt64());
        return;
    case KIND_INT32:
        RValue_SetInt32(v, s->ReadInt32());
        return;
    case KIND_UNDEFINED:
        return;
    default:
        ConsoleChannel.Printf("Attempting to ReadValue for unsupported type %d\n", (int32_t)kind);
        return;
    }
}

}  // namespace

void WriteValue(CStream* stream, const RValue* value) { WriteValueAt(stream, value, nullptr); }

void ReadValue(RValue* value, CStream* stream, int32_t mode) { ReadValueAt(value, stream, mode, 0); }

// ---- Text frame ----

void DsText_Begin(CStream* stream, int32_t family) { stream->WriteInt32(family * 100 + 3); }

int32_t DsText_Open(CStream* stream, const char* text, int32_t family, bool legacy) {
    stream->FromHex(text);
    int32_t id = stream->ReadInt32();
    static const int32_t kLayoutOf[] = {-1, DS_LAYOUT_FIRST, DS_LAYOUT_SECOND, DS_LAYOUT_CURRENT};
    // Wide arithmetic: the identifier is any int32 the text holds, and INT32_MIN - 300 would overflow.
    const int64_t ending = int64_t(id) - int64_t(family) * 100;
    if (ending < 1 || ending > 3) return -1;
    return legacy ? DS_LAYOUT_LEGACY : kLayoutOf[ending];
}

void DsText_Refuse(const char* reader, const char* reason) {
    ConsoleChannel.Printf("%s: text refused, %s; the container is unchanged\n", reader, reason);
}

bool DsText_CheckCount(CStream* stream, int64_t items, const char* reader) {
    if (items >= 0 && items <= DS_MAX_VALUE_SLOTS && items <= stream->Remaining() / 4 && !stream->Overrun()) return true;
    char reason[96];
    snprintf(reason, sizeof reason, "a count of %lld does not fit the %lld bytes left", (long long)items, (long long)stream->Remaining());
    DsText_Refuse(reader, reason);
    return false;
}

RValue* DsText_ReadValues(CStream* stream, int32_t count, int32_t layout, const char* reader) {
    if (!DsText_CheckCount(stream, count, reader)) return nullptr;
    RValue* values = (RValue*)MM_AllocZero(sizeof(RValue) * (size_t)(count > 0 ? count : 1));
    if (!values) return nullptr;
    int32_t read = 0;
    for (; read < count && !stream->Overrun(); ++read) {
        values[read].kind = KIND_UNDEFINED;
        ReadValue(&values[read], stream, layout);
    }
    if (stream->Overrun()) {
        Ds_ReleaseValues(values, read);
        DsText_Refuse(reader, "the text ends early or nests arrays too deeply");
        return nullptr;
    }
    return values;
}

void Ds_ReleaseValues(RValue* values, int32_t count) {
    if (!values) return;
    for (int32_t i = 0; i < count; ++i) RValue_Free(&values[i]);
    MM_Free(values);
}

// ---- Storing ----

void Ds_StoreCopy(CDsGCProxy** proxy, int32_t kind, void* container, RValue* slot, const RValue* value) {
    // Texts and numbers need no root: a producer thread filling a map with them then never touches the
    // collector's root stack, which belongs to the main thread.
    if (!Ds_NeedsProxy(value)) {
        RValue_Copy(slot, value);
        return;
    }
    if (!*proxy) *proxy = DsGCProxy_Create(kind, container);
    DsRootScope root(*proxy);
    RValue_Copy(slot, value);
}

void Ds_RefuseGrowth(int64_t slots) {
    // Past the limit the growth fails as an allocation that could not be made: a game can catch it.
    Error_Report("Memory allocation failed: Attempting to allocate %llu bytes\n",
                 (unsigned long long)slots * (unsigned long long)sizeof(RValue));
}

bool Ds_ResizeValues(RValue** values, int32_t oldSlots, int32_t slots) {
    if (slots > DS_MAX_VALUE_SLOTS) {
        Ds_RefuseGrowth(slots);
        return false;
    }
    for (int32_t i = slots; i < oldSlots; ++i) RValue_Free(&(*values)[i]);
    if (slots <= 0) {
        MM_Free(*values);
        *values = nullptr;
        return true;
    }
    RValue* grown = (RValue*)MM_ReAlloc(*values, sizeof(RValue) * (size_t)slots);
    if (!grown) return false;
    *values = grown;
    return true;
}

bool Ds_CopyValueArray(CDsGCProxy** proxy, int32_t kind, void* container, RValue** values, int32_t* capacity,
                       const RValue* source, int32_t sourceCapacity, bool sourceHasProxy) {
    if (!Ds_ResizeValues(values, *capacity, sourceCapacity)) return false;
    *capacity = sourceCapacity;
    if (sourceHasProxy && !*proxy) *proxy = DsGCProxy_Create(kind, container);
    for (int32_t i = 0; i < sourceCapacity; ++i) Ds_StoreValue(proxy, kind, container, &(*values)[i], &source[i]);
    return true;
}

void Ds_CopyOutAny(RValue* result, const RValue* stored, bool stripMarks) {
    RValue_Copy(result, stored);
    if (stripMarks) result->kind &= ~DS_MARKS;
}

// ---- The nesting cascade ----

namespace {

struct PendingDestroy {
    int32_t kind;
    void* container;
};

struct CascadeState {
    int32_t depth = 0;
    const void* inPlace = nullptr;  // the container cleared in place by the outermost clear
    PendingDestroy* pending = nullptr;
    int32_t pendingCount = 0;
    int32_t pendingCapacity = 0;
};
CascadeState s_Cascade;

void QueueDestroy(int32_t kind, void* container) {
    if (s_Cascade.pendingCount >= s_Cascade.pendingCapacity) {
        int32_t grown = s_Cascade.pendingCapacity ? s_Cascade.pendingCapacity * 2 : 16;
        auto* block = (PendingDestroy*)MM_ReAlloc(s_Cascade.pending, sizeof(PendingDestroy) * (size_t)grown);
        if (!block) return;  // out of memory: the detached container is leaked, never touched again
        s_Cascade.pending = block;
        s_Cascade.pendingCapacity = grown;
    }
    s_Cascade.pending[s_Cascade.pendingCount++] = {kind, container};
}

// The container index a marked value names. A mark on a value that is no number, or on a number
// outside the index range, names nothing (no error: marks are not checked when set).
bool MarkedIndex(const RValue* value, int32_t* index) {
    double d;
    switch (value->Kind()) {
    case KIND_REAL:
    case KIND_BOOL: d = value->val; break;
    case KIND_INT32:
    case KIND_REF: *index = value->v32; return true;
    case KIND_INT64: d = (double)value->v64; break;
    case KIND_STRING:
        if (!String_ToReal(TextOf(value), &d)) return false;
        break;
    default: return false;
    }
    if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
    *index = (int32_t)d;
    return true;
}

}  // namespace


void Ds_DestroyMarked(const RValue* value) {
    uint32_t marks = value->kind & DS_MARKS;
    if (!marks) return;
    DsLock lock;
    int32_t index;
    if (!MarkedIndex(value, &index)) return;
    if (marks & DS_MARK_MAP) {
        CDsMap* map = g_DsMaps.Get(index);
        if (map && map != s_Cascade.inPlace) QueueDestroy(DS_KIND_MAP, g_DsMaps.Detach(index));
    } else {
        CDsList* list = g_DsLists.Get(index);
        if (list && list != s_Cascade.inPlace) QueueDestroy(DS_KIND_LIST, g_DsLists.Detach(index));
    }
}

namespace {
// A map whose destruction waits for the built-ins running: when it goes, the containers its marked
// values name go with it, but never the one whose clearing queued it (a list cleared in place that
// the map marks back), as when it goes at once. (A list keeps that container itself: cascadeSkip.)
struct DeferredMap {
    CDsMap* map;
    const void* inPlace;
};
void DestroyDeferredMap(void* record) {
    auto* d = static_cast<DeferredMap*>(record);
    {
        DsCascadeScope scope(d->inPlace);
        DsMap_DeleteDetached(d->map);
    }
    delete d;
}
}  // namespace

// The one way every container is freed: through the guard, so that a built-in still holding it
// (script it ran destroyed it) finds it whole until it returns.
void Ds_Dispose(int32_t kind, void* container) {
    if (!container) return;
    switch (kind) {
    case DS_KIND_MAP:
        if (Guard_Active() && s_Cascade.inPlace) {
            Guard_Release(DestroyDeferredMap, new DeferredMap{static_cast<CDsMap*>(container), s_Cascade.inPlace});
            break;
        }
        Guard_Release([](void* c) { DsMap_DeleteDetached(static_cast<CDsMap*>(c)); }, container);
        break;
    case DS_KIND_LIST: {
        auto* list = static_cast<CDsList*>(container);
        list->cascadeSkip = s_Cascade.inPlace;
        Guard_Destroy(list);
        break;
    }
    case DS_KIND_STACK: Guard_Destroy(static_cast<CDsStack*>(container)); break;
    case DS_KIND_QUEUE: Guard_Destroy(static_cast<CDsQueue*>(container)); break;
    case DS_KIND_PRIORITY: Guard_Destroy(static_cast<CDsPriority*>(container)); break;
    case DS_KIND_GRID: Guard_Release([](void* c) { DsGrid_DeleteDetached(static_cast<CDsGrid*>(c)); }, container); break;
    default: break;
    }
}

void DsMap_Discard(CDsMap* map) {
    if (map) Guard_Release([](void* c) { DsMap_DeleteDetached(static_cast<CDsMap*>(c)); }, map);
}

DsCascadeScope::DsCascadeScope(const void* clearedInPlace) {
    m_previousInPlace = s_Cascade.inPlace;
    if (s_Cascade.depth == 0 || clearedInPlace) s_Cascade.inPlace = clearedInPlace;
    ++s_Cascade.depth;
}

DsCascadeScope::~DsCascadeScope() {
    if (s_Cascade.depth == 1) {
        // Destroying one container may queue more; the depth stays up so none of them drains again.
        while (s_Cascade.pendingCount > 0) {
            PendingDestroy item = s_Cascade.pending[--s_Cascade.pendingCount];
            Ds_Dispose(item.kind, item.container);
        }
        MM_Free(s_Cascade.pending);
        s_Cascade.pending = nullptr;
        s_Cascade.pendingCapacity = 0;
    }
    --s_Cascade.depth;
    s_Cascade.inPlace = m_previousInPlace;
}

// ---- Collector marking ----

template <class T>
static void MarkContainer(void* container) {
    static_cast<const T*>(container)->MarkValues();
}

// Maps and grids register their own markers when their module starts.
static DsMarkValuesFn s_Markers[DS_KIND_PRIORITY + 1] = {
    nullptr, nullptr, MarkContainer<CDsList>, MarkContainer<CDsStack>, MarkContainer<CDsQueue>, nullptr, MarkContainer<CDsPriority>,
};

void Ds_SetMarker(int32_t kind, DsMarkValuesFn marker) {
    if (kind >= DS_KIND_MAP && kind <= DS_KIND_PRIORITY) s_Markers[kind] = marker;
}

DsMarkValuesFn Ds_GetMarker(int32_t kind) { return kind >= DS_KIND_MAP && kind <= DS_KIND_PRIORITY ? s_Markers[kind] : nullptr; }

void Ds_MarkValue(const RValue* value) { GC_MarkValue(value); }
