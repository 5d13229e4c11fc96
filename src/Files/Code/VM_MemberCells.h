// Member cells of objects kept by address for the interpreter's member reads and writes, and the
// epoch that keeps them honest.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

class CScriptObject;
struct RValue;

// Moves on whenever a member cell may stop being where it was: a member removed, or an object's
// members freed (the object itself freed, pooled or reset). A freed object whose address comes back
// thus never finds an old cell. Frees also happen on the collector thread, hence the atomic; it has
// 64 bits so that it never wraps.
extern std::atomic<uint64_t> g_MemberCellEpoch;
inline void VM_ForgetMemberCells() { g_MemberCellEpoch.fetch_add(1, std::memory_order_relaxed); }

// An entry answers only for the same object and id under the same epoch. Member additions leave
// existing cells where they are (a member map holds pointers to its cells), so they need not move
// the epoch.
struct VMMemberCell {
    CScriptObject* object;
    int32_t id;
    uint64_t epoch;
    RValue* cell;
};
constexpr size_t VM_MEMBER_CELLS = 512;
extern VMMemberCell g_VMMemberCells[VM_MEMBER_CELLS];
RValue* VM_MemberCellMiss(CScriptObject* object, int32_t id, VMMemberCell& entry, uint64_t epoch);

// The new own cell of member id of a struct that has no cell for it, made as a whole store of a
// plain value into it makes it (the struct's default kind there, neither counted nor an array, so
// the store is a byte copy); null, with nothing made, when that store would not make one (a native
// property of the same id on the prototype takes it) or is not as plain (not a struct, a default
// kind that is counted or an array). Built-in ids are the caller's to exclude.
RValue* VM_NewMemberCell(CScriptObject* object, int32_t id);

// The existing member cell of id in object (slot or member map; null when absent, none created),
// answered from the kept cells when it can. site picks the entry: an instruction's address keeps
// each access site in an entry of its own.
inline RValue* VM_MemberCell(CScriptObject* object, int32_t id, uintptr_t site) {
    VMMemberCell& e = g_VMMemberCells[(site >> 2) & (VM_MEMBER_CELLS - 1)];
    uint64_t epoch = g_MemberCellEpoch.load(std::memory_order_relaxed);
    if (e.object == object && e.id == id && e.epoch == epoch) return e.cell;
    return VM_MemberCellMiss(object, id, e, epoch);
}
