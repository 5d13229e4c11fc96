// Typed saved-game items: writers, readers of a checked save, and the checking walk.
#include "Files/Run/Run_SaveRecord.h"

#include <cstring>

#include "Files/Buffer/Buffer_Class.h"
#include "Platform/MemoryManager.h"
#include "Files/Variable/Variable_Access.h"
#include "Platform/RValue_Containers.h"

namespace {

// Arrays in a save nest at most this deep (the value reader's own bound).
constexpr int32_t kMaxNesting = 1024;
// Instance ids start here; lower numbers are object indices.
constexpr int32_t kFirstInstanceId = 100000;

// A value that the type cannot encode writes no item at all.
void PutInt(IBuffer* b, int32_t type, int64_t v) {
    BufferEncoded item;
    if (Buffer_EncodeInt64(type, v, item)) b->WriteItem(type, item);
}
void PutReal(IBuffer* b, int32_t type, double v) {
    BufferEncoded item;
    if (Buffer_EncodeNumber(type, v, item)) b->WriteItem(type, item);
}

// Returns 0 for a failed read, which looks the same as a stored 0; SaveCheck is what tells them
// apart. A real item loses its fraction, so 2.9 reads as 2.
int64_t GetInt(IBuffer* b, int32_t type) {
    BufferItem item;
    if (b->ReadItem(type, item) != BUFFER_OK) return 0;
    return item.kind == BufferItem::Real ? static_cast<int64_t>(item.real) : item.integer;
}
double GetReal(IBuffer* b, int32_t type) {
    BufferItem item;
    if (b->ReadItem(type, item) != BUFFER_OK) return 0.0;
    return item.kind == BufferItem::Real ? item.real : static_cast<double>(item.integer);
}

// Kinds a saved value may carry, and whether the value reader keeps their payload.
bool KnownKind(uint32_t kind) { return kind <= KIND_REF || kind == KIND_UNSET; }
// A pointer does take up bytes in the save, which ValueAt walks over, but its payload is dropped
// after reading.
bool PayloadFromFile(uint32_t kind) {
    return kind != KIND_OBJECT && kind != KIND_PTR && kind != KIND_ACCESSOR && kind != KIND_ITERATOR;
}

// Values whose payload would be an address from another run become undefined; only the kind's low
// bits are kept.
void Sanitise(RValue* v, int32_t depth) {
    const uint32_t kind = v->Kind();
    if (!KnownKind(kind) || !PayloadFromFile(kind)) {
        // The payload is overwritten and not released, because releasing it would follow an
        // address that means nothing in this run.
        v->v64 = 0;
        v->kind = KIND_UNDEFINED;
        return;
    }
    v->kind = kind;
    // Elements are cleaned in place, one level deeper for each nested array, and the depth limit
    // bounds the recursion.
    if (kind == KIND_ARRAY && v->pArray && depth < kMaxNesting) {
        RValue* elements = ScriptArray_Elements(v->pArray);
        for (int32_t i = 0, n = ScriptArray_Length(v->pArray); i < n; ++i) Sanitise(&elements[i], depth + 1);
    }
}

}  // namespace

void Save_U8(IBuffer* b, int32_t v) { PutInt(b, buffer_u8, v); }
void Save_S16(IBuffer* b, int32_t v) { PutInt(b, buffer_s16, v); }
void Save_S32(IBuffer* b, int32_t v) { PutInt(b, buffer_s32, v); }
void Save_U32(IBuffer* b, uint32_t v) { PutInt(b, buffer_u32, v); }
// The cast keeps all 64 bits, so values above INT64_MAX pass through the signed parameter as the
// same bit pattern.
void Save_U64(IBuffer* b, uint64_t v) { PutInt(b, buffer_u64, static_cast<int64_t>(v)); }
void Save_F32(IBuffer* b, double v) { PutReal(b, buffer_f32, v); }
void Save_F64(IBuffer* b, double v) { PutReal(b, buffer_f64, v); }
void Save_Text(IBuffer* b, const char* text) { b->WriteCString(text); }
void Save_Value(IBuffer* b, const RValue* v) { RValue_Serialise(v, b); }

int32_t Load_S16(IBuffer* b) { return static_cast<int32_t>(GetInt(b, buffer_s16)); }
int32_t Load_S32(IBuffer* b) { return static_cast<int32_t>(GetInt(b, buffer_s32)); }
uint32_t Load_U32(IBuffer* b) { return static_cast<uint32_t>(GetInt(b, buffer_u32)); }
float Load_F32(IBuffer* b) { return static_cast<float>(GetReal(b, buffer_f32)); }
double Load_F64(IBuffer* b) { return GetReal(b, buffer_f64); }
bool Load_Bool(IBuffer* b) { return Load_S32(b) > 0; }

char* Load_Text(IBuffer* b) {
    BufferItem item;
    // The fallback is a fresh copy too, so the caller owns and frees either result in the same
    // way.
    if (b->ReadItem(buffer_string, item) != BUFFER_OK || !item.text) return String_Duplicate("");
    // One byte more than the text, for the zero written after the copy. The result is null only if
    // memory runs out.
    char* copy = static_cast<char*>(MM_Alloc(static_cast<size_t>(item.length) + 1));
    if (!copy) return nullptr;
    memcpy(copy, item.text, static_cast<size_t>(item.length));
    copy[item.length] = 0;
    return copy;
}

// The value reader runs first and its result is then cleaned, so callers never see a payload of a
// refused kind.
void Load_Value(IBuffer* b, RValue* v) {
    RValue_Deserialise(v, b);
    Sanitise(v, 0);
}

// ---------------------------------------------------------------------------------------------
// Checking

bool SaveCheck::Item(int32_t type) {
    // After the first failure nothing more is read, so a walk can go on calling the checks and
    // test Ok() at the end.
    if (!Ok()) return false;
    BufferItem item;
    if (m_buffer->ReadItem(type, item) != BUFFER_OK) {
        Fail("the save ends early");
        return false;
    }
    // A text cut off by the end of the buffer still reads as an item, so its terminator needs a
    // test of its own.
    if (item.kind == BufferItem::Text && !item.terminated) {
        Fail("a text runs past the end of the save");
        return false;
    }
    return true;
}

// Reads the item twice: Item records a failure, then the position is put back and Load_S16 fetches
// the value with the conversion the loading pass uses. The other typed checks work the same way. A
// failure returns 0, so callers have to test Ok() before trusting a 0.
int32_t SaveCheck::S16() {
    const int32_t at = m_buffer->m_position;
    if (!Item(buffer_s16)) return 0;
    m_buffer->Seek(0, at);
    return Load_S16(m_buffer);
}

int32_t SaveCheck::S32() {
    const int32_t at = m_buffer->m_position;
    if (!Item(buffer_s32)) return 0;
    m_buffer->Seek(0, at);
    return Load_S32(m_buffer);
}

uint32_t SaveCheck::U32() {
    const int32_t at = m_buffer->m_position;
    if (!Item(buffer_u32)) return 0;
    m_buffer->Seek(0, at);
    return Load_U32(m_buffer);
}

float SaveCheck::F32() {
    const int32_t at = m_buffer->m_position;
    if (!Item(buffer_f32)) return 0;
    m_buffer->Seek(0, at);
    return Load_F32(m_buffer);
}

double SaveCheck::F64() {
    const int32_t at = m_buffer->m_position;
    if (!Item(buffer_f64)) return 0;
    m_buffer->Seek(0, at);
    return Load_F64(m_buffer);
}

void SaveCheck::Text() { Item(buffer_string); }

// Tested before any loop over the items, so a corrupt count cannot drive a huge walk. With 3000
// bytes left, 1000 items of at least 4 bytes need 4000 and are refused. The product is taken in 64
// bits so that it cannot overflow.
bool SaveCheck::Count(int32_t count, int32_t limit, int32_t minBytes) {
    if (!Ok()) return false;
    const int64_t left = static_cast<int64_t>(m_buffer->m_size) - m_buffer->m_position;
    if (count < 0 || count > limit || static_cast<int64_t>(count) * minBytes > (left < 0 ? 0 : left)) {
        Fail("a count in the save is impossible");
        return false;
    }
    return true;
}

void SaveCheck::Value() { ValueAt(0); }

// Walks one value: its kind, then the payload that kind has in the save. The cases have to match
// the value serialisation byte for byte, or every later item is read from the wrong place.
void SaveCheck::ValueAt(int32_t depth) {
    // The mask drops flag bits stored with the kind.
    const uint32_t kind = static_cast<uint32_t>(S32()) & KIND_MASK;
    if (!Ok()) return;
    if (!KnownKind(kind)) {
        Fail("a value of an unknown kind");
        return;
    }
    switch (kind) {
    case KIND_REAL:
    case KIND_BOOL: F64(); break;
    case KIND_STRING: Text(); break;
    case KIND_ARRAY: {
        const int32_t n = S32();
        // An array at depth 1022 passes and one at 1023 is refused, which also bounds the
        // recursion here.
        if (depth + 1 >= kMaxNesting) {
            Fail("arrays nested too deeply");
            return;
        }
        // Each element takes at least the 4 bytes of its kind. A failed read of the length also
        // stops here, since Count tests Ok() first.
        if (!Count(n, INT32_MAX, 4)) return;
        for (int32_t i = 0; i < n && Ok(); ++i) ValueAt(depth + 1);
        break;
    }
    case KIND_PTR:
    case KIND_INT64:
    case KIND_REF: Item(buffer_u64); break;
    case KIND_INT32: S32(); break;
    // The remaining known kinds are walked as a kind alone, with no payload.
    default: break;
    }
}

void SaveCheck::InstanceId(int32_t id) {
    if (!Ok()) return;
    // Ids below the first instance id would read as object indices; a repeated id would put two
    // instances under one entry of the id map.
    if (id < kFirstInstanceId) return Fail("an instance id below 100000");
    // insert reports false in second when the id is already in the set.
    if (!m_ids.insert(id).second) return Fail("two instances with the same id");
    if (id > m_highestId) m_highestId = id;
}

void SaveCheck::Fail(const char* reason) {
    // Only the pointer is kept, so the reason must outlive the check; the calls here pass
    // literals.
    if (!m_reason) m_reason = reason;
}

// ---------------------------------------------------------------------------------------------
// The global-variable block writes and reads its values through these: the byte form of the value
// serialisation, each value checked before it is read.

void RValue_Serialise(IBuffer* buffer, const RValue* value) { Save_Value(buffer, value); }

// Walks the value with a checker of its own, rewinds and only then reads it. On failure the buffer
// is back at the start of the value and out is untouched.
bool RValue_Deserialise(IBuffer* buffer, RValue* out) {
    const int32_t at = buffer->m_position;
    SaveCheck check(buffer);
    check.Value();
    buffer->Seek(0, at);
    if (!check.Ok()) return false;
    // Load_Value expects a slot that holds nothing, so the old value is released and cleared
    // first.
    RValue_Free(out);
    out->kind = KIND_UNDEFINED;
    out->v64 = 0;
    // This reaches the overload of RValue_Deserialise that takes the value first; the order of the
    // arguments is all that tells the two apart.
    Load_Value(buffer, out);
    return true;
}
