// The structs that descriptive built-ins (sprite, font and tile-set info, a glyph's cache position)
// hand back: made into a value, kept a collector root while their members are added, members added
// writable, enumerable and configurable.
#pragma once
#include <cstdint>

#include "Platform/GC.h"
#include "Platform/RValue.h"
#include "Platform/ScriptObject.h"

constexpr uint32_t INFO_MEMBER_ATTRIBUTES = RVALUE_ATTR_ENUMERABLE | RVALUE_ATTR_CONFIGURABLE | RVALUE_ATTR_WRITABLE;

// A new struct in `out`, a root of every collection while the scope lives: adding a member
// allocates, and an allocation may collect before the struct is anywhere a script can reach.
class InfoStruct {
public:
    explicit InfoStruct(RValue* out) : m_object(Make(out)), m_root(m_object) {}
    InfoStruct(const InfoStruct&) = delete;
    InfoStruct& operator=(const InfoStruct&) = delete;

    CScriptObject* get() const { return m_object; }
    CScriptObject* operator->() const { return m_object; }

private:
    static CScriptObject* Make(RValue* out) {
        RValue_NewStruct(out);
        return out->pObj;
    }
    CScriptObject* m_object;
    GCRootScope m_root;
};

// Adds `value` (an array or struct just made, owned by the temporary) as a member and drops the
// temporary's reference.
inline void Info_AddMemberAndRelease(CScriptObject* object, const char* name, RValue* value) {
    object->AddMemberValue(name, value, INFO_MEMBER_ATTRIBUTES);
    RValue_Free(value);
}
