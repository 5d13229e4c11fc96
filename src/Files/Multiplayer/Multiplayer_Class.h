// The rollback state buffer's writer and reader, the bounded cursor the reader walks bytes with,
// and the check of what persistent managed instances refer to.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/RValue.h"

class CAnimationCurve;
class CAnimationCurveChannel;
class CCurvePoint;
class CInstance;
class CScriptObject;
class CScriptArray;
class IBuffer;

// The object reference written before an array's or a struct's contents.
enum ReferenceKind : uint8_t {
    REFERENCE_NEW = 0,
    REFERENCE_EXISTING = 1,
    REFERENCE_ROOT = 2,
    REFERENCE_UNTRACKED = 3,
};

// Arrays and structs nest at most this deep in a state, on writing and on reading (the bound of
// saved games): a deeper chain would exhaust the native stack.
constexpr int32_t ROLLBACK_MAX_NESTING = 1024;
// The least bytes of the items a count from the bytes counts: a count is refused when that many
// items could not fit in what is left.
constexpr int32_t ROLLBACK_RECORD_BYTES = 198;
constexpr int32_t ROLLBACK_MEMBER_BYTES = 8;
constexpr int32_t ROLLBACK_ELEMENT_BYTES = 4;
constexpr int32_t ROLLBACK_CHANNEL_BYTES = 13;
constexpr int32_t ROLLBACK_POINT_BYTES = 24;

// Restores the collector's root stack to its depth at construction, on every way out: instances read
// for a report stay roots until the report ends.
struct RollbackRootDepth {
    RollbackRootDepth();
    ~RollbackRootDepth();
    int32_t depth;
};

class RollbackSerializer {
public:
    // The instances being saved: an instance reference to one of them is written as its position.
    explicit RollbackSerializer(const std::vector<CInstance*>& instances);
    int WriteInstance(IBuffer* buffer, CInstance* instance);
    int WriteMembers(IBuffer* buffer, CInstance* root, CScriptObject* object, int32_t* count);
    int WriteValue(IBuffer* buffer, CInstance* root, const RValue* value);
    int WriteObjectRef(IBuffer* buffer, CInstance* root, CScriptObject* object);
    int WriteStruct(IBuffer* buffer, CInstance* root, const RValue* value);
    // A curve's channels and a channel's points are written inline, in full at each occurrence.
    int WriteCurveChannel(IBuffer* buffer, const CAnimationCurveChannel* channel);

private:
    int32_t m_nextRefId = 0;
    int32_t m_depth = 0;
    std::unordered_map<const void*, int32_t> m_refIds;
    std::map<int32_t, int32_t> m_indexOfId;
};

// Typed little-endian reads inside (data, size) that never read past the end: a failed read marks
// the cursor bad at the byte where it happened and gives 0 from then on.
class RollbackCursor {
public:
    RollbackCursor(const uint8_t* data, int32_t size, int32_t position) : m_data(data), m_size(size), m_pos(position) {}
    uint8_t U8();
    int32_t S16();
    int32_t S32();
    uint32_t U32();
    uint64_t U64();
    float F32();
    double F64();
    // A text ending in its NUL inside the data (pointing into it), or null.
    const char* Text();
    bool Skip(int32_t bytes);
    // `count` items of at least `least` bytes each fit in what is left.
    bool Fits(int32_t count, int32_t least);
    void Fail();
    bool Bad() const { return m_bad; }
    int32_t FailedAt() const { return m_failedAt; }
    int32_t Position() const { return m_pos; }
    int32_t Left() const { return m_size - m_pos; }

private:
    bool Take(int32_t n, void* out);
    const uint8_t* m_data;
    int32_t m_size;
    int32_t m_pos;
    bool m_bad = false;
    int32_t m_failedAt = 0;
};

class RollbackDeserializer {
public:
    // mapping: element i is the instance id of position i of the saved id list; empty when instance
    // references hold ids. untrusted: the bytes were not saved by this process (pointers are not
    // taken from them).
    RollbackDeserializer(RollbackCursor* in, std::vector<int32_t> mapping, bool untrusted);
    // 1 read, 0 stopped (malformed bytes: the cursor says where, or a reported error).
    int ReadInstance(CInstance* instance, bool bindObject);
    int ReadMember(CScriptObject* container, int32_t* lastId);
    int ReadValue(CScriptObject* container, RValue* destination);
    void ResolvePendingInstances();
    // Set while nothing read may be kept (an object the reader cannot make): no pending references.
    bool Malformed() const { return m_malformed; }

private:
    struct Made {
        CScriptObject* object;
        int32_t kind;
    };
    struct Pending {
        CScriptObject* container;
        RValue* destination;
        int32_t id;
        int32_t objectIndex;
    };
    // 1: nothing follows (existing, root, or an error), 0: the contents follow; *out the object.
    int ReadObjectRef(CScriptObject* container, CScriptObject** out, int32_t objectKind);
    int ReadStruct(CScriptObject* container, RValue* destination);
    int ReadArray(CScriptObject* container, RValue* destination);
    int ReadMembers(CScriptObject* container);
    int ReadCurve(CAnimationCurve* curve);
    int ReadCurveChannel(CAnimationCurveChannel* channel);
    int ReadCurvePoint(CCurvePoint* point);
    // Reports and gives false for a kind the reader cannot make.
    bool CreateObject(int32_t objectKind, uint8_t reference, CScriptObject* container, CScriptObject** made);
    bool Stop();

    RollbackCursor* m_in;
    std::vector<int32_t> m_mapping;
    bool m_untrusted;
    bool m_malformed = false;
    int32_t m_depth = 0;
    int32_t m_scratchDepth = 0;
    CInstance* m_root = nullptr;
    std::unordered_map<int32_t, Made> m_refs;
    std::vector<Pending> m_pending;
};

// The one list of the objects a struct value's reference (REFERENCE_NEW or REFERENCE_UNTRACKED) can
// make: false for a kind the reader cannot make. With `made`, the new object (null for a method, which
// the reader binds from the bytes that follow); without, only the answer, as the walk of bytes from
// elsewhere asks it.
bool Rollback_MakeObject(int32_t objectKind, uint8_t reference, CScriptObject** made);

// Walks a state's bytes as the reader would, changing nothing: true when the whole of it can be
// read back. On false the message is reported already.
bool Rollback_CheckInstances(const uint8_t* data, int32_t size, int32_t position, int32_t* end, bool withRoot);
bool Rollback_CheckValue(const uint8_t* data, int32_t size, int32_t position, int32_t* end);

class ManagedObjectGraph {
public:
    explicit ManagedObjectGraph(const std::vector<CInstance*>& instances);
    void CheckMembers(CInstance* instance);
    void CheckValue(CInstance* root, int32_t id, const RValue* value);
    void CheckStruct(CInstance* root, CScriptObject* object);
    void CheckArray(CInstance* root, int32_t id, CScriptArray* array);

private:
    std::unordered_set<const void*> m_visited;
    std::unordered_set<int32_t> m_managedIds;
};
